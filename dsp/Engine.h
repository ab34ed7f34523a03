#pragma once

#include "GlueCompressor.h"
#include "HalfbandOversampler.h"
#include "Levels.h"
#include "Loudness.h"
#include "Puff.h"
#include "SafetyLimiter.h"
#include "TubeStage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace dornik
{

/** The signal engine's state. The processor owns one by value and drives its
    per-sample work from processBlock; prepare() sizes and resets it. Only the
    oversampler owns heap memory. */
struct Engine
{
    /** Chooses the oversampling for the host rate, designs, sizes, clears and
        computes every rate-dependent value; message thread, may allocate. */
    void prepare (double sampleRate, int samplesPerBlock);

    /** Oversampling stages for a host rate: 2 (4x) below 60 kHz, 1 (2x) below 120 kHz, else 0. */
    static int stagesFor (double sampleRate) noexcept
    {
        return sampleRate < 60000.0 ? 2 : (sampleRate < 120000.0 ? 1 : 0);
    }

    /** The oversampled section on a whole chunk in place: HEAT, GLUE, level match,
        safety limiter, PUFF and the pad, per sample in that order; returns the
        largest compressor gain reduction (dB) seen over the chunk; audio thread. */
    float processSection (float* left, float* right, int numSamples) noexcept;

    /** The same, sample by sample through the per-pair helpers below: the
        reference the vector paths must match bit for bit; audio thread. */
    float processSectionReference (float* left, float* right, int numSamples) noexcept;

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
        left = puffChannel (bandSplit[0], left, p);
        right = puffChannel (bandSplit[1], right, p);
    }

    /** pad() on n pairs in place; audio thread. */
    void padBlock (float* left, float* right, int n) noexcept;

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
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> inputGain; ///< INPUT gain, linear, 20 ms at the host rate; audio thread

    Inflator inflator;                         ///< PUFF curve (curveA..curveD), follows the snapshot without a ramp; audio thread
    std::array<BandSplit, 2> bandSplit;        ///< PUFF band splits, left and right; audio thread
    double midFactor = 1.0;                    ///< K = (1 - G240) G2400 / (G2400 - G240), about 1.111; set by prepare
    bool multiband = false;                    ///< PUFF in three bands; audio thread (snapshot)

    std::atomic<float> grMeter { 0.0f };       ///< largest compressor gain reduction of the last chunk, dB >= 0; audio thread writes, editor reads

    std::array<float, 16> padLeft {}, padRight {}; ///< fractional latency pad rings; audio thread
    int padWrite = 0;                          ///< pad write index 0..15; audio thread
    int fractionalPad = 0;                     ///< pad length in oversampled samples, makes the latency whole; set by prepare

    int totalLatency = 0;                      ///< latency of the processed path, host samples; set by prepare

    Path requestedPath = Path::automatic;      ///< code path to use from the next prepare on (tests and benchmarks pick one); message thread
    Path path = Path::reference;               ///< the path in use, resolved by prepare; audio thread reads
    int hostLookahead = 0;                     ///< limiter lookahead in host samples (1 ms, rounded up); set by prepare

    /** The vector paths' section on float vectors F and double vectors D; widest:
        PUFF's shaping and the limiter's gains through their AVX-512 functions. */
    template <typename F, typename D, bool widest = false>
    __attribute__ ((always_inline)) inline float processTiles (float* left, float* right, int numSamples) noexcept;

private:
    /** GLUE and the level match on n <= tileSize pairs, pre the pairs from before HEAT;
        the detector only with detect, and at unity the level matcher's measurement
        only with measure (always inlined, so each vector path builds it for its own
        instruction set). */
    __attribute__ ((always_inline)) inline void glueBlock (float* left, float* right, const float* preLeft, const float* preRight, int n, float& maxGainReduction, bool detect, bool measure) noexcept;

    /** True while GLUE stays at exactly unity over the next run whatever its detector
        finds: the amount at 0 without a ramp, no reduction left, the gain at 1 and
        no change of attack or release pending; glueBlock() may then leave the
        detector to the caller. */
    inline bool glueIdle() const noexcept;

    /** PUFF's shaping on n <= tileSize pairs on vectors D, from their bands (the
        normalised pair, low, mid, high, per channel). */
    template <typename D>
    __attribute__ ((always_inline)) inline void puffBlock (float* left, float* right, int n, const double (*bands)[2][tileSize]) noexcept;

    /** puffBlock() on 8-lane double vectors, built for AVX-512 (the widest path only). */
    void puffBlockWidest (float* left, float* right, int n, const double (*bands)[2][tileSize]) noexcept;

    inline float puffChannel (BandSplit& split, float x, double p) noexcept
    {
        const double n = (double) x / (double) limiter.ceiling;
        double low, mid, high;
        split.split (n, low, mid, high);   // always, so switching on starts from a settled split
        if (p <= 0.0)
            return x;
        return (float) (std::clamp (inflate (n, low, mid, high, p), -1.0, 1.0) * (double) limiter.ceiling);
    }

    /** The PUFF curve on the normalised signal n or its bands, for a double or a
        double vector: f(low) + f(K mid) / K + f(high) in three bands, else f(n). */
    template <typename T>
    __attribute__ ((always_inline)) inline T inflate (T n, T low, T mid, T high, T p) const noexcept
    {
        return multiband ? inflator.shape (low, p) + inflator.shape (midFactor * mid, p) / midFactor + inflator.shape (high, p)
                         : inflator.shape (n, p);
    }
};

/** A loudness pair's measure() and ratio (lo, hi) over n <= tileSize samples on a
    path's vectors, pair by pair on the reference path; ratios[i] is NaN where the
    levels are too low for a ratio (the caller's gain holds); with ratios null it
    only measures; audio thread. */
void measureLoudness (Path path, LoudnessPair& pair, const float* xL, const float* xR, const float* yL, const float* yR,
                      int n, float lo, float hi, float* ratios) noexcept;

/** matchRun() on a path's vectors (not the reference path, which the caller
    runs pair by pair); returns the applied gain after the run; audio thread. */
float matchLoudness (Path path, LoudnessPair& meter, const float* dryL, const float* dryR, float* l, float* r,
                     int n, float lo, float hi, float gain, float coeff, float bypass) noexcept;

} // namespace dornik
