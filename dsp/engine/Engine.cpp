#include "engine/Engine.h"

#include <cmath>
#include <cstring>

namespace dornik
{

void Engine::prepare (double sampleRate, int samplesPerBlock)
{
    // Oversampling: 4x below 60 kHz, 2x below 120 kHz, none above.
    const int stages = stagesFor (sampleRate);
    const int factor = 1 << stages;
    const Path path = simd::resolve (requestedPath);
    preHeat.assign (2 * ((size_t) std::max (1, samplesPerBlock) << stages), 0.0f);   // before a vector path can run
    pathKernels = &simd::kernelsFor (path);
    oversampler.prepare (sampleRate, stages, samplesPerBlock, path);

    // The pad rounds the oversampler's latency up to a whole host sample.
    const double wholeLatency = std::ceil (oversampler.latency - 1e-6);
    fractionalPad = (int) std::lround ((wholeLatency - oversampler.latency) * factor);
    padLeft.fill (0.0f);
    padRight.fill (0.0f);
    padWrite = 0;

    // Limiter: 1 ms rounded up to whole host samples. Its rings hold at most
    // SafetyLimiter::maxLookahead oversampled samples (host rates up to about
    // 1 MHz); above that the lookahead is shortened to fit, which keeps peaks
    // safe (the gain ramp is only shorter) and is reported as latency.
    hostLookahead = juce::jmin ((int) std::ceil (0.001 * sampleRate), SafetyLimiter::maxLookahead / factor);
    limiter.ceiling = dornik::ceiling;
    limiter.limiterThreshold = dornik::limiterThreshold;
    limiter.prepare (hostLookahead * factor, oversampler.osRate);

    totalLatency = (int) wholeLatency + hostLookahead;

    // PUFF band split at the oversampled rate.
    for (auto& split : bandSplit)
        split.prepare (oversampler.osRate);
    const double g240 = bandSplit[0].lowCoeff, g2400 = bandSplit[0].highCoeff;
    midFactor = (1.0 - g240) * g2400 / (g2400 - g240);

    // HEAT's tube stages at the oversampled rate.
    tubeA.prepare (oversampler.osRate);
    tubeB.prepare (oversampler.osRate);

    // GLUE: coefficients of the mode in use, detector at the oversampled rate.
    compressor.prepare (glueSettings, sampleRate, oversampler.osRate, factor);

    // Internal level match: K-weighting at the host rate, where it measures.
    levelMatcher.prepare (sampleRate);

    // Ramps: each rests at its present target.
    heatSmooth.reset (oversampler.osRate, 0.05);
    glueSmooth.reset (sampleRate, 0.05);
    puffSmooth.reset (oversampler.osRate, 0.05);
    inputGain.reset (sampleRate, 0.02);
    heatSmooth.setCurrentAndTargetValue (heatSmooth.getTargetValue());
    glueSmooth.setCurrentAndTargetValue (glueSmooth.getTargetValue());
    puffSmooth.setCurrentAndTargetValue (puffSmooth.getTargetValue());
    inputGain.setCurrentAndTargetValue (inputGain.getTargetValue());

    oversampler.reset();
}

float Engine::processSectionReference (float* left, float* right, int numSamples) noexcept
{
    float maxGainReduction = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        const float inL = left[i];
        const float inR = right[i];
        float L = inL;
        float R = inR;
        heat (L, R, i == 0);
        glue (L, R, inL, inR);
        limiter.process (L, R);
        puff (L, R);
        pad (L, R);
        left[i] = L;
        right[i] = R;
        maxGainReduction = std::max (maxGainReduction, compressor.gainReduction);
    }
    return maxGainReduction;
}

void Engine::setTargets (const Targets& t) noexcept
{
    glueSettings.advanced = t.advanced;
    glueSettings.threshold = t.threshold;
    glueSettings.ratio = t.ratio;
    glueSettings.attack = t.attack;
    glueSettings.release = t.release;

    heatTarget = t.heat;
    heatSmooth.setTargetValue (t.heat);

    glueTarget = t.glue;
    glueSmooth.setTargetValue (t.glue);

    // PUFF: the blend ramps, the curve follows at once.
    puffTarget = t.puff;
    puffSmooth.setTargetValue ((double) t.puff);
    inflator.setAmount ((double) t.puff);

    inputGain.setTargetValue (t.inputGain);

    multiband = t.multiband;
}

void Engine::process (float* left, float* right, int n) noexcept
{
    // INPUT gain drives everything that follows.
    for (int j = 0; j < n; ++j)
    {
        const float g = inputGain.getNextValue();
        left[j] *= g;
        right[j] *= g;
    }

    // The oversampled section; without stages it works on the host buffer.
    float* osL = left;
    float* osR = right;
    if (oversampler.numStages > 0)
    {
        oversampler.up (left, right, n);
        osL = oversampler.topLeft();
        osR = oversampler.topRight();
    }

    const float maxGainReduction = processSection (osL, osR, n << oversampler.numStages);

    if (oversampler.numStages > 0)
        oversampler.down (left, right, n);

    grMeter.store (maxGainReduction);

    // Final safety clip: the down filters may overshoot a little.
    const float c = limiter.ceiling;
    for (int j = 0; j < n; ++j)
    {
        left[j] = juce::jlimit (-c, c, left[j]);
        right[j] = juce::jlimit (-c, c, right[j]);
    }
}

void Engine::padRun (float* left, float* right, int n) noexcept
{
    // pad() on n pairs: each output is the input fractionalPad pairs earlier, the
    // first ones from the ring; the ring then holds the newest inputs as pad() leaves it.
    const int d = fractionalPad, w = padWrite;
    float* const io[2] = { left, right };
    std::array<float, 16>* const rings[2] = { &padLeft, &padRight };
    for (int ch = 0; ch < 2; ++ch)
    {
        float* const x = io[ch];
        auto& ring = *rings[ch];
        const int keep = std::min (n, 16);
        alignas (16) float newest[16];
        std::copy (x + n - keep, x + n, newest);
        if (n > d)
            std::memmove (x + d, x, sizeof (float) * (size_t) (n - d));
        for (int i = 0; i < std::min (d, n); ++i)
            x[i] = ring[(size_t) ((w + i - d) & 15)];
        for (int j = 0; j < keep; ++j)
            ring[(size_t) ((w + n - keep + j) & 15)] = newest[j];
    }
    padWrite = (w + n) & 15;
}

} // namespace dornik
