#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tamsel::test
{

/** Sets a parameter by ID to a value in its own unit, as a host would. */
inline void setParam (TamselProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline float getParam (TamselProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

/** A stereo signal held as two vectors. */
struct Stereo
{
    std::vector<float> left, right;
    int size() const { return (int) left.size(); }
};

inline Stereo sine (double rate, double freq, float amplitude, int length)
{
    Stereo s { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    for (int i = 0; i < length; ++i)
        s.left[(size_t) i] = s.right[(size_t) i] = amplitude * (float) std::sin (2.0 * M_PI * freq * i / rate);
    return s;
}

/** Deterministic noise, different on the two channels. */
inline Stereo noise (int length, float amplitude, unsigned seed = 1)
{
    juce::Random random ((juce::int64) seed);
    Stereo s { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    for (int i = 0; i < length; ++i)
    {
        s.left[(size_t) i]  = amplitude * (2.0f * random.nextFloat() - 1.0f);
        s.right[(size_t) i] = amplitude * (2.0f * random.nextFloat() - 1.0f);
    }
    return s;
}

/** Runs a whole signal through the processor in host blocks of the given size. */
inline Stereo run (TamselProcessor& p, const Stereo& in, int blockSize)
{
    Stereo out = in;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < in.size(); start += blockSize)
    {
        const int n = std::min (blockSize, in.size() - start);
        buffer.setSize (2, n, false, false, true);
        buffer.copyFrom (0, 0, in.left.data() + start, n);
        buffer.copyFrom (1, 0, in.right.data() + start, n);
        p.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.left.begin() + start);
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, out.right.begin() + start);
    }
    return out;
}

inline float peak (const std::vector<float>& x, int from = 0)
{
    float m = 0.0f;
    for (size_t i = (size_t) from; i < x.size(); ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}

/** The input as the dry path delivers it: delayed by the reported latency. */
inline std::vector<float> delayed (const std::vector<float>& x, int latency)
{
    std::vector<float> y (x.size(), 0.0f);
    for (size_t i = (size_t) latency; i < x.size(); ++i)
        y[i] = x[i - (size_t) latency];
    return y;
}

/** RMS of x over [from, to), to the end when to is 0. */
inline double rms (const std::vector<float>& x, size_t from, size_t to = 0)
{
    if (to == 0)
        to = x.size();
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

} // namespace tamsel::test
