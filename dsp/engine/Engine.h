#pragma once

#include "maths/Levels.h"
#include "primitives/GainRamp.h"
#include "stages/GlueCompressor.h"
#include "stages/HalfbandOversampler.h"
#include "stages/Loudness.h"
#include "stages/Puff.h"
#include "stages/SafetyLimiter.h"
#include "stages/TubeStage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace dornik
{

/** The signal engine's state. The processor owns one by value and talks to it
    through prepare(), setTargets(), process(), latency() and the meters; prepare()
    sizes and resets it. Only the oversampler owns heap memory. */
struct Engine
{
    /** The parameter snapshot of one host buffer, in the engine's own units. */
    struct Targets
    {
        float heat = 0.0f;        ///< HEAT curve value h, 0..0.8
        float glue = 0.0f;        ///< GLUE amount, 0..1
        float puff = 0.0f;        ///< PUFF amount, 0..1
        float inputGain = 1.0f;   ///< INPUT, linear
        bool multiband = false;   ///< PUFF in three bands
        bool advanced = false;    ///< the compressor's Advanced mode
        float threshold = -30.0f; ///< dB, Advanced
        float ratio = 2.0f;       ///< x:1, Advanced
        float attack = 80.0f;     ///< ms, Advanced
        float release = 10.0f;    ///< ms, Advanced
    };

    /** Chooses the oversampling for the host rate and the code path for this CPU,
        designs, sizes, clears and computes every rate-dependent value; message
        thread, may allocate. */
    void prepare (double sampleRate, int samplesPerBlock);

    /** Takes a snapshot: the ramps head for its values, the PUFF curve and the
        compressor settings follow at once; audio thread (and prepare). */
    void setTargets (const Targets& t) noexcept;

    /** The chain up to the final clip on a chunk of n host samples (n at most the
        prepared buffer size) in place: INPUT gain, up, the oversampled section, down,
        the gain-reduction meter, the clip to the ceiling; audio thread. */
    void process (float* left, float* right, int n) noexcept;

    /** Latency of the processed path, host samples; any thread after prepare. */
    int latency() const noexcept { return totalLatency; }

    /** The largest compressor gain reduction of the last chunk, dB >= 0; any thread. */
    float gainReductionDb() const noexcept { return grMeter.load (std::memory_order_relaxed); }

    /** The output's loudness kernels on the prepared path (see simd::Kernels); audio thread. */
    const simd::Kernels& kernels() const noexcept { return *pathKernels; }

    /** Oversampling stages for a host rate: 2 (4x) below 60 kHz, 1 (2x) below 120 kHz, else 0. */
    static int stagesFor (double sampleRate) noexcept
    {
        return sampleRate < 60000.0 ? 2 : (sampleRate < 120000.0 ? 1 : 0);
    }

    /** The oversampled section on a whole chunk in place: HEAT, GLUE, level match,
        safety limiter, PUFF and the pad, per sample in that order; returns the
        largest compressor gain reduction (dB) seen over the chunk; audio thread. */
    float processSection (float* left, float* right, int numSamples) noexcept { return pathKernels->section (*this, left, right, numSamples); }

    /** The same, sample by sample through the per-pair helpers below: the
        reference the vector paths must match bit for bit; audio thread. */
    float processSectionReference (float* left, float* right, int numSamples) noexcept;

    /** The vector paths' section on a policy's vectors (engine/Kernels.cpp builds it
        for each instruction set); audio thread. */
    template <typename P>
    __attribute__ ((always_inline)) inline float processTiles (float* left, float* right, int numSamples) noexcept;

    /** HEAT on n pairs of a chunk from left and right on (first: they start the
        chunk, where the stages take the ramp's value) on a policy's vectors; true when
        it passed them unchanged; audio thread. */
    template <typename P>
    __attribute__ ((always_inline)) inline bool heatChunk (float* left, float* right, int n, bool first) noexcept;

    /** HEAT for one pair in place: tubeA then tubeB on each channel; audio thread.
        The stages' settings follow heatSmooth at the chunk start (first == true)
        and at every sample while it moves. */
    inline void heat (float& left, float& right, bool first) noexcept
    {
        if (first || heatSmooth.isSmoothing())
            setHeat (tubeA, tubeB, heatSmooth.getNextValue());
        left = tubeB.process (0, tubeA.process (0, left));
        right = tubeB.process (1, tubeA.process (1, right));
    }

    /** GLUE, then the internal level match, for one pair in place; audio thread.
        preLeft and preRight are the pair as it was before HEAT. */
    inline void glue (float& left, float& right, float preLeft, float preRight) noexcept
    {
        if (compressor.process (left, right, glueSettings, glueSmooth))
            levelMatcher.measure (preLeft, preRight, left, right, glueSettings.advanced);
        left *= levelMatcher.gain;
        right *= levelMatcher.gain;
    }

    /** The oversampled PUFF stage for one pair in place; audio thread. */
    inline void puff (float& left, float& right) noexcept
    {
        const double p = puffSmooth.getNextValue();
        const PuffCurve curve = puffCurve();
        left = curve.channel (bandSplit[0], left, p);
        right = curve.channel (bandSplit[1], right, p);
    }

    /** PUFF's curve as the snapshot and the ceiling set it; audio thread. */
    PuffCurve puffCurve() const noexcept { return { inflator, midFactor, multiband, (double) limiter.ceiling }; }

    /** pad() on n pairs in place; audio thread. */
    void padRun (float* left, float* right, int n) noexcept;

    /** Delays a pair by fractionalPad oversampled samples (0 passes it unchanged); audio thread. */
    inline void pad (float& left, float& right) noexcept
    {
        padLeft[(size_t) padWrite] = left;
        padRight[(size_t) padWrite] = right;
        const int read = (padWrite - fractionalPad) & 15;
        left = padLeft[(size_t) read];
        right = padRight[(size_t) read];
        padWrite = (padWrite + 1) & 15;
    }

    HalfbandOversampler oversampler;           ///< up and down passes; audio thread after prepare
    TubeStage tubeA;                           ///< HEAT's first tube stage; audio thread
    TubeStage tubeB;                           ///< HEAT's second stage, from about 78 % of the travel; audio thread
    SafetyLimiter limiter;                     ///< -0.3 dBFS lookahead limiter and clip; audio thread
    GlueSettings glueSettings;                 ///< GLUE settings, Advanced half from the snapshot; audio thread
    LevelMatcher levelMatcher;                 ///< keeps post-GLUE loudness near pre-HEAT loudness; audio thread
    GlueCompressor compressor;                 ///< GLUE state; audio thread

    float heatTarget = 0.0f;                   ///< HEAT curve value 0..0.8 of the latest snapshot; audio thread
    float glueTarget = 0.0f;                   ///< GLUE amount 0..1 of the latest snapshot; audio thread
    float puffTarget = 0.0f;                   ///< PUFF amount 0..1 of the latest snapshot; audio thread
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> heatSmooth;   ///< HEAT curve value, 50 ms at the oversampled rate; audio thread
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> glueSmooth;   ///< GLUE amount, 50 ms at the host rate; audio thread
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> puffSmooth;  ///< PUFF blend amount, 50 ms at the oversampled rate; audio thread
    GainRamp inputGain;                                                         ///< INPUT gain, linear, 20 ms at the host rate; audio thread

    Inflator inflator;                         ///< PUFF curve (curveA..curveD), follows the snapshot without a ramp; audio thread
    std::array<BandSplit, 2> bandSplit;        ///< PUFF band splits, left and right; audio thread
    double midFactor = 1.0;                    ///< K = (1 - G240) G2400 / (G2400 - G240), about 1.111; set by prepare
    bool multiband = false;                    ///< PUFF in three bands; audio thread (snapshot)

    std::atomic<float> grMeter { 0.0f };       ///< largest compressor gain reduction of the last chunk, dB >= 0; audio thread writes, editor reads

    std::array<float, 16> padLeft {}, padRight {}; ///< fractional latency pad rings; audio thread
    std::vector<float> preHeat;                ///< vector paths: the section's input before HEAT, left then right, a chunk each; sized by prepare, audio thread
    int padWrite = 0;                          ///< pad write index 0..15; audio thread
    int fractionalPad = 0;                     ///< pad length in oversampled samples, makes the latency whole; set by prepare

    int totalLatency = 0;                      ///< latency of the processed path, host samples; set by prepare

    Path requestedPath = Path::automatic;      ///< code path to use from the next prepare on (tests and benchmarks pick one); message thread
    int hostLookahead = 0;                     ///< limiter lookahead in host samples (1 ms, rounded up); set by prepare

private:
    const simd::Kernels* pathKernels = &simd::kernelsFor (Path::reference);   ///< the prepared path's kernels; set by prepare
};

} // namespace dornik
