#include "Engine.h"

#include <cmath>

namespace dornik
{

void Engine::prepare (double sampleRate, int samplesPerBlock)
{
    // Oversampling: 4x below 60 kHz, 2x below 120 kHz, none above.
    const int stages = stagesFor (sampleRate);
    const int factor = 1 << stages;
    oversampler.prepare (sampleRate, stages, samplesPerBlock);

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

} // namespace dornik
