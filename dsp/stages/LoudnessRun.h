#pragma once

// The loudness meters' vector kernels: a pair's four weighting filters side by side
// in lanes. Only the vector layer includes this, to build them for each
// instruction set.

#include "stages/Loudness.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace dornik
{

/** A loudness pair's measure() with the four filters side by side in one 4-lane
    double vector and the two smoothers in a 2-lane one, the states in registers,
    samples pushed one at a time through stages skewed by a sample each (vector
    paths); the same bits as measure(). The states go back into the pair when the
    run ends. */
class LoudnessRun
{
public:
    using Q = simd::v4df;
    using P = simd::v2df;

    explicit LoudnessRun (LoudnessPair& pair) noexcept
        : owner (pair),
          shelf ({ &pair.refLeft.shelf, &pair.refRight.shelf, &pair.measLeft.shelf, &pair.measRight.shelf }),
          highPass ({ &pair.refLeft.highPass, &pair.refRight.highPass, &pair.measLeft.highPass, &pair.measRight.highPass }),
          s1 { pair.s1Ref, pair.s1Meas }, s2 { pair.s2Ref, pair.s2Meas }, c (simd::splat<P> (pair.c))
    {
    }

    /** Stores the states back into the pair (after flush(), when samples were pushed). */
    ~LoudnessRun()
    {
        assert (pushed == 0);   // a sample pushed and never flushed would be lost
        shelf.storeStates ({ &owner.refLeft.shelf, &owner.refRight.shelf, &owner.measLeft.shelf, &owner.measRight.shelf });
        highPass.storeStates ({ &owner.refLeft.highPass, &owner.refRight.highPass, &owner.measLeft.highPass, &owner.measRight.highPass });
        owner.s1Ref = s1[0];
        owner.s1Meas = s1[1];
        owner.s2Ref = s2[0];
        owner.s2Meas = s2[1];
    }

    LoudnessRun (const LoudnessRun&) = delete;
    LoudnessRun& operator= (const LoudnessRun&) = delete;

    /** LoudnessPair::measure() skewed by stage, for samples that come one at a time: push() takes
        the next sample's four inputs (reference left, right, measured left, right)
        and runs the shelf on it, the high-pass on the sample before and the powers
        and smoothers on the one before that, handing that sample's levels to
        then (index, levels), the index counting the samples pushed from 0. So the
        three recursions run side by side, without one sample's whole chain
        through them in the way. flush() hands the last two; audio thread. */
    template <typename Then>
    __attribute__ ((always_inline)) inline void push (Q x, Then&& then) noexcept
    {
        const Q nextShelved = KWeighting::shelved (shelf, x);
        if (pushed >= 1)
        {
            const Q nextWeighted = KWeighting::highPassed (highPass, shelvedBefore);
            if (pushed >= 2)
                then (pushed - 2, smoothed (weightedBefore));
            weightedBefore = nextWeighted;
        }
        shelvedBefore = nextShelved;
        ++pushed;
    }

    template <typename Then>
    __attribute__ ((always_inline)) inline void flush (Then&& then) noexcept
    {
        if (pushed >= 2)
            then (pushed - 2, smoothed (weightedBefore));
        if (pushed >= 1)
            then (pushed - 1, smoothed (KWeighting::highPassed (highPass, shelvedBefore)));
        pushed = 0;
    }

    /** push() on samples 0 .. n - 1, the inputs of sample i from in (i), then flush(); audio thread. */
    template <typename In, typename Then>
    __attribute__ ((always_inline)) inline void steps (int n, In&& in, Then&& then) noexcept
    {
        for (int i = 0; i < n; ++i)
            push (in (i), then);
        flush (then);
    }

private:
    /** The powers of the weighted signals w into the smoothers; returns the levels. */
    __attribute__ ((always_inline)) inline P smoothed (Q w) noexcept
    {
        const Q sq = w * w;
        const P p { sq[0] + sq[1], sq[2] + sq[3] };
        if (LoudnessPair::audible (p[0], p[1]))
            smoothPower (p, s1, s2, c);
        return s2;
    }

    LoudnessPair& owner;
    BiquadLanes<Q> shelf, highPass;   // the four signals' sections: reference left and right, measured left and right
    P s1, s2;                         // smoothers, reference and measured
    P c;                              // smoothing coefficient
    Q shelvedBefore {}, weightedBefore {};   // push(): the last sample's shelf output, the one before's weighted signal
    int pushed = 0;                   // push(): samples pushed since the last flush()
};

/** measurePairs() on the vector paths: the four filters side by side in one 4-lane
    double vector, the two smoothers in a 2-lane one, and the ratios of the whole run
    afterwards, for n <= tileSize samples; the same bits; audio thread. */
__attribute__ ((always_inline)) inline void measureRun (LoudnessPair& pair, const float* xL, const float* xR, const float* yL, const float* yR,
                                                        int n, float lo, float hi, float* ratios) noexcept
{
    alignas (32) double levels[2][tileSize];
    {
        LoudnessRun run (pair);
        run.steps (n, [&] (int i) __attribute__ ((always_inline)) { return LoudnessRun::Q { (double) xL[i], (double) xR[i], (double) yL[i], (double) yR[i] }; },
                   [&] (int i, LoudnessRun::P s2) __attribute__ ((always_inline))
                   {
                       levels[0][i] = s2[0];
                       levels[1][i] = s2[1];
                   });
    }

    if (ratios == nullptr)
        return;

    // The ratios after the recursion, where their divisions and square roots
    // (exact roundings, so the same bits) overlap instead of waiting in line.
    for (int i = 0; i < n; ++i)
        ratios[i] = LoudnessPair::ratioOf (levels[0][i], levels[1][i], lo, hi, std::numeric_limits<float>::quiet_NaN());
}

/** matchPairs() on the vector paths, for n <= tileSize samples, the same bits. One loop, with the gain a
    few pairs behind the measurement: the ratio's division and root between them
    stay out of both recursions' way. Returns the applied gain after the run;
    audio thread. */
__attribute__ ((always_inline)) inline float matchRun (LoudnessPair& meter, const float* dryL, const float* dryR, float* l, float* r,
                                                       int n, float lo, float hi, float gain, float coeff, float bypass) noexcept
{
    constexpr int lag = 4;
    alignas (32) double levels[2][tileSize];
    const auto apply = [&] (int j)
    {
        gain = ease (gain, LoudnessPair::ratioOf (levels[0][j], levels[1][j], lo, hi, gain), coeff);
        l[j] = crossfade (l[j], dryL[j], gain, bypass);
        r[j] = crossfade (r[j], dryR[j], gain, bypass);
    };

    {
        // Sample i is measured (its output read) before apply() reaches it.
        LoudnessRun run (meter);
        run.steps (n, [&] (int i) __attribute__ ((always_inline)) { return LoudnessRun::Q { (double) dryL[i], (double) dryR[i], (double) l[i], (double) r[i] }; },
                   [&] (int i, LoudnessRun::P s2) __attribute__ ((always_inline))
                   {
                       levels[0][i] = s2[0];
                       levels[1][i] = s2[1];
                       if (i >= lag)
                           apply (i - lag);
                   });
    }
    for (int j = std::max (0, n - lag); j < n; ++j)
        apply (j);
    return gain;
}

} // namespace dornik
