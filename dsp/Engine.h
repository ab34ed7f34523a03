#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace dornik
{

/** -0.3 dBFS, 10^(-0.3/20), the float 0x3F774F1C. Nothing the chain produces
    before OUTPUT may exceed it: the safety stages and the final clip hold it. */
inline constexpr float ceiling = 0.96605086f;

/** Converts dB to a gain the way the chain does everywhere: expf (dB * ln(10)/20).
    0.115129255 is ln(10)/20 rounded to float. */
inline float dbToGain (float dB) noexcept { return std::exp (dB * 0.115129255f); }

/** The signal engine's state. The processor owns one by value and drives its
    per-sample work from processBlock; prepareToPlay sizes and resets it. */
struct Engine
{
    /** INPUT gain as a linear factor, ramped over 20 ms; audio thread (target set by pushParams). */
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> inputGain;

    /** Largest compressor gain reduction of the last processed chunk, dB >= 0; written by the audio thread, read by the editor. */
    std::atomic<float> grMeter { 0.0f };

    /** Latency of the processed path, host samples; set by prepareToPlay, read by the audio thread. */
    int totalLatency = 0;
};

} // namespace dornik
