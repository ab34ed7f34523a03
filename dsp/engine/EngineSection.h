#pragma once

// The vector paths' oversampled section, written once against a policy's vectors.
// Only the vector layer (Simd.cpp) includes this, to build it for each
// instruction set.

#include "engine/Engine.h"
#include "stages/LoudnessRun.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

namespace dornik
{

namespace section
{
    /** A pure function of two float vectors, f(x, y), remembered for the last lane
        of the last group computed: a group whose lanes all hold those inputs again
        (the same bits) gets that result in every lane without calling f. */
    struct Repeat
    {
        using v4sf = simd::v4sf;
        using v4si = simd::v4si;

        template <typename F>
        __attribute__ ((always_inline)) inline v4sf of (v4sf x, v4sf y, F&& f) noexcept
        {
            const v4si same = (simd::bitCast<v4si> (x) == lastX) & (simd::bitCast<v4si> (y) == lastY);
            if (simd::allLanes (same))
                return last;
            const v4sf r = f (x, y);
            lastX = simd::bitCast<v4si> (simd::splat<v4sf> (x[3]));
            lastY = simd::bitCast<v4si> (simd::splat<v4sf> (y[3]));
            last = simd::splat<v4sf> (r[3]);
            return r;
        }

        // NaN bits: no input of ours is NaN, so the first group is always computed.
        v4si lastX = simd::splat<v4si> (-1), lastY = simd::splat<v4si> (-1);
        v4sf last {};
    };

    /** The rows of lowpass outputs for lanes<D> pairs from the first on, turned
        into one vector per output: 240 Hz left, right, 2.4 kHz left, right. */
    template <typename D>
    __attribute__ ((always_inline)) inline void columns (const double (*rows)[4], D (&out)[4]) noexcept
    {
        using simd::v2df;
        using simd::v4df;
        if constexpr (simd::lanes<D> == 2)
        {
            const v2df a0 = simd::load<v2df> (rows[0]), b0 = simd::load<v2df> (rows[0] + 2);
            const v2df a1 = simd::load<v2df> (rows[1]), b1 = simd::load<v2df> (rows[1] + 2);
            out[0] = __builtin_shufflevector (a0, a1, 0, 2);
            out[1] = __builtin_shufflevector (a0, a1, 1, 3);
            out[2] = __builtin_shufflevector (b0, b1, 0, 2);
            out[3] = __builtin_shufflevector (b0, b1, 1, 3);
        }
        else if constexpr (simd::lanes<D> == 4)
        {
            const v4df r0 = simd::load<v4df> (rows[0]), r1 = simd::load<v4df> (rows[1]);
            const v4df r2 = simd::load<v4df> (rows[2]), r3 = simd::load<v4df> (rows[3]);
            const v4df t0 = __builtin_shufflevector (r0, r1, 0, 4, 2, 6), t1 = __builtin_shufflevector (r0, r1, 1, 5, 3, 7);
            const v4df t2 = __builtin_shufflevector (r2, r3, 0, 4, 2, 6), t3 = __builtin_shufflevector (r2, r3, 1, 5, 3, 7);
            out[0] = __builtin_shufflevector (t0, t2, 0, 1, 4, 5);
            out[1] = __builtin_shufflevector (t1, t3, 0, 1, 4, 5);
            out[2] = __builtin_shufflevector (t0, t2, 2, 3, 6, 7);
            out[3] = __builtin_shufflevector (t1, t3, 2, 3, 6, 7);
        }
        else
        {
            static_assert (simd::lanes<D> == 8);
            v4df low[4], high[4];
            columns (rows, low);
            columns (rows + 4, high);
            for (int k = 0; k < 4; ++k)
                out[k] = __builtin_shufflevector (low[k], high[k], 0, 1, 2, 3, 4, 5, 6, 7);
        }
    }
} // namespace section

inline bool Engine::glueIdle() const noexcept
{
    const auto& c = compressor;
    return ! glueSmooth.isSmoothing() && glueSmooth.getTargetValue() == 0.0f
        && c.gainReduction == 0.0f && c.gain == 1.0f && c.gainStep == 0.0f
        && glueSettings.activeAttack() == glueSettings.cachedAttack && glueSettings.activeRelease() == glueSettings.cachedRelease;
}

inline void Engine::glueBlock (float* left, float* right, const float* preLeft, const float* preRight, int n, float& maxGainReduction, bool detect, bool measure) noexcept
{
    // GLUE in passes, each with its state in locals: the detector over the run,
    // noting the held peak at each tick; the gain computer's reductions for all
    // ticks side by side (they depend only on the peak and the GLUE ramp); the
    // smoothing of the reduction tick by tick; the target gains side by side; then
    // the gain ramp over the run, with the level matcher at its ticks.
    using simd::v4sf;
    alignas (32) float tickPeak[tileSize + 4], tickAmount[tileSize + 4], tickReduction[tileSize + 4], tickTarget[tileSize + 4];

    auto& c = compressor;
    const int factor = c.factor, tickMask = factor - 1;   // the factor is 1, 2 or 4
    const int firstTick = (factor - c.tick) & tickMask;
    const int ticks = n > firstTick ? (n - firstTick + tickMask) / factor : 0;
    const float reductionBefore = c.gainReduction;

    if (detect)
    {
        // A change of attack or release reaches the coefficients at the first tick,
        // after that tick's detector step: the detector's release changes there.
        const bool change = ticks > 0 && (glueSettings.activeAttack() != glueSettings.cachedAttack
                                          || glueSettings.activeRelease() != glueSettings.cachedRelease);
        DetectorRun detector (c);
        const auto pass = [&] (int from, int to) __attribute__ ((always_inline))
        {
            for (int i = from; i < to; ++i)
            {
                detector.step (left[i], right[i]);
                if (((i - firstTick) & tickMask) == 0 && i >= firstTick)
                    tickPeak[(i - firstTick) / factor] = detector.heldPeak();
            }
        };
        const int split = change ? firstTick + 1 : n;
        pass (0, split);
        if (change)
        {
            c.updateCoefficients (glueSettings, false);
            detector.followRelease();
        }
        pass (split, n);
    }

    if (ticks > 0)
    {
        for (int t = 0; t < ticks; ++t)
            tickAmount[t] = glueSmooth.getNextValue();
        for (int t = ticks; t < (ticks + 3) / 4 * 4; ++t)
            tickPeak[t] = tickAmount[t] = 0.0f;   // lanes past the end: computed, never used

        // Without a limit (simple mode, GLUE near 0) nothing is reduced: skip the curve.
        // Idle (no detector pass here) every amount is 0, which reduces nothing in either mode.
        const bool advanced = glueSettings.advanced;
        const bool noLimit = ! detect
                          || (! advanced && glueSettings.simpleMaxReduction * tickAmount[0] <= 0.0001f
                              && glueSettings.simpleMaxReduction * tickAmount[ticks - 1] <= 0.0001f);
        // The held peak and the amount often stay the same for many ticks (the peak
        // is held for 20 ms), and with them the reduction once it has settled: a
        // group of four ticks whose inputs all equal the last ones computed gets
        // that result again, bit for bit, without the curve or the exponential.
        const auto reduction = [&] (v4sf peak, v4sf amount) __attribute__ ((always_inline))
        {
            return GlueCompressor::targetReduction (peak, amount, glueSettings);
        };
        section::Repeat reductions, targets;
        for (int t = 0; t < ticks; t += 4)
            simd::store (tickReduction + t, noLimit ? v4sf {} : reductions.of (simd::load<v4sf> (tickPeak + t), simd::load<v4sf> (tickAmount + t), reduction));

        for (int t = 0; t < ticks; ++t)
        {
            c.smooth (tickReduction[t]);
            tickReduction[t] = c.gainReduction;
        }

        const auto target = [&] (v4sf r, v4sf amount) __attribute__ ((always_inline))
        {
            return GlueCompressor::targetGain (r, amount, glueSettings);
        };
        for (int t = 0; t < ticks; t += 4)
            simd::store (tickTarget + t, targets.of (simd::load<v4sf> (tickReduction + t), simd::load<v4sf> (tickAmount + t), target));
    }

    // The meter: the largest reduction any sample saw, the previous one included
    // for the samples before the first tick.
    float maxReduction = maxGainReduction;
    if (n > 0 && firstTick > 0)
        maxReduction = std::max (maxReduction, reductionBefore);
    for (int t = 0; t < ticks; ++t)
        maxReduction = std::max (maxReduction, tickReduction[t]);
    maxGainReduction = maxReduction;

    // At unity with every target 1 the ramp stays at exactly 1: only the ticks' pairs are needed.
    bool unity = c.gain == 1.0f && c.gainStep == 0.0f;
    for (int t = 0; t < ticks && unity; ++t)
        unity = tickTarget[t] == 1.0f;
    if (unity && ! measure)
    {
        c.tick = (c.tick + n) & tickMask;
        return;   // the level matcher's gain stays exactly 1, its measurement is the caller's
    }
    // The ramp and the level match in one loop, tick by tick: at each tick the
    // level matcher measures the pair after GLUE against the pair before HEAT, its
    // recursions beside the ramp's. The meter hands a tick's levels out two ticks
    // later (its stages are skewed); the level gain, which holds from a tick to
    // the next, follows two ticks after that, so the ratio's division and root
    // wait in none of the recursions. The loop only notes each pair's ramp gain
    // and level gain; a pass over the run then applies both, (x ramp) level as
    // pair by pair, on vectors.
    constexpr int lag = 4;
    alignas (32) double tickLevels[2][tileSize];
    alignas (32) float rampGains[tileSize], levelGains[tileSize];
    LoudnessRun loudness (levelMatcher.pair);
    const auto keepLevels = [&] (int u, LoudnessRun::P levels) __attribute__ ((always_inline))
    {
        tickLevels[0][u] = levels[0];
        tickLevels[1][u] = levels[1];
    };
    const float lo = LevelMatcher::lowest, hi = glueSettings.advanced ? LevelMatcher::maxGainAdvanced : LevelMatcher::maxGainSimple;
    float g = levelMatcher.gain;
    const auto run = [&] (auto ramp, auto oversampling) __attribute__ ((always_inline))
    {
        constexpr bool moving = decltype (ramp)::value;
        constexpr int F = decltype (oversampling)::value;
        float gain = c.gain, gainStep = c.gainStep;
        // The ramp's step on pair i (nothing at unity), its gain noted.
        const auto step = [&] (int i) __attribute__ ((always_inline))
        {
            if constexpr (moving)
            {
                gain = gain + gainStep;
                rampGains[i] = gain;
            }
        };
        // The level gain of tick u (held while the levels are too low for a ratio),
        // noted for its pairs.
        const auto level = [&] (int u) __attribute__ ((always_inline))
        {
            g = LoudnessPair::ratioOf (tickLevels[0][u], tickLevels[1][u], lo, hi, g);
            const int from = firstTick + u * F;
            if (from + F <= n)
                for (int k = from; k < from + F; ++k)
                    levelGains[k] = g;
            else
                for (int k = from; k < n; ++k)
                    levelGains[k] = g;
        };
        // Pairs before the first tick: the ramp, and the level gain held from before.
        int i = 0;
        for (; i < std::min (n, firstTick); ++i)
        {
            step (i);
            levelGains[i] = g;
        }
        // Tick by tick: the tick's pair, then the pairs up to the next tick.
        for (int t = 0; t < ticks; ++t, i += F)
        {
            if constexpr (moving)
                GlueCompressor::rampTo (tickTarget[t], gain, gainStep, F);
            step (i);
            const float tickLeft = moving ? left[i] * gain : left[i], tickRight = moving ? right[i] * gain : right[i];
            loudness.push (LoudnessRun::Q { (double) preLeft[i], (double) preRight[i], (double) tickLeft, (double) tickRight }, keepLevels);
            if (i + F <= n)
                for (int k = 1; k < F; ++k)
                    step (i + k);
            else
                for (int k = 1; i + k < n; ++k)
                    step (i + k);
            if (t >= lag)
                level (t - lag);
        }
        loudness.flush (keepLevels);
        for (int u = std::max (0, ticks - lag); u < ticks; ++u)
            level (u);
        c.gain = gain;
        c.gainStep = gainStep;

        // Both gains on the run.
        using simd::v4sf;
        const auto apply = [&] (auto x, int k) __attribute__ ((always_inline))
        {
            using T = decltype (x);
            const auto at = [k] (const float* a) __attribute__ ((always_inline))
            {
                if constexpr (std::is_same_v<T, float>)
                    return a[k];
                else
                    return simd::load<T> (a + k);
            };
            if constexpr (moving)
                return x * at (rampGains) * at (levelGains);
            else
                return x * at (levelGains);
        };
        int k = 0;
        for (; k + 4 <= n; k += 4)
        {
            simd::store (left + k, apply (simd::load<v4sf> (left + k), k));
            simd::store (right + k, apply (simd::load<v4sf> (right + k), k));
        }
        for (; k < n; ++k)
        {
            left[k] = apply (left[k], k);
            right[k] = apply (right[k], k);
        }
    };
    const auto runAt = [&] (auto ramp) __attribute__ ((always_inline))
    {
        if (factor == 4)
            run (ramp, std::integral_constant<int, 4> {});
        else if (factor == 2)
            run (ramp, std::integral_constant<int, 2> {});
        else
            run (ramp, std::integral_constant<int, 1> {});
    };
    if (unity)
        runAt (std::false_type {});   // the ramp stays at exactly 1
    else
        runAt (std::true_type {});
    levelMatcher.gain = g;
    c.tick = (c.tick + n) & tickMask;
}

template <typename D>
inline void Engine::puffBlock (float* left, float* right, int n, const Bands& bands) noexcept
{
    using namespace simd;
    // The amount: constant at rest (the ramp's value, which getNextValue() would
    // return at every sample without moving), else the ramp's values sample by sample.
    alignas (32) double amount[tileSize];
    const bool ramping = puffSmooth.isSmoothing();
    const double resting = puffSmooth.getTargetValue();
    if (ramping)
        for (int i = 0; i < n; ++i)
            amount[i] = puffSmooth.getNextValue();
    const auto amountAt = [&] (int i) __attribute__ ((always_inline))
    {
        return ramping ? load<D> (amount + i) : splat<D> (resting);
    };

    // The normalised pair n is the limiter's output over the ceiling, as the band
    // split computed it; in three bands they follow from n and the two lowpass
    // outputs, which the split keeps only then. Both channels go through one
    // iteration, so that their divisions and curves overlap.
    constexpr int W = lanes<D>;
    using F = typename LanesOf<D>::Float;
    const auto normalised = [this] (auto x) __attribute__ ((always_inline))
    {
        using T = decltype (toDouble (x));
        return toDouble (x) / constant<T> ((double) limiter.ceiling);
    };
    // The shaped output of the normalised value norm, with the band split's 240 Hz
    // and 2.4 kHz lowpass outputs of the same samples in three bands.
    const auto shape = [&] (auto threeBands, auto norm, auto low240, auto low2400, auto p) __attribute__ ((always_inline))
    {
        using T = decltype (p);
        if constexpr (! decltype (threeBands)::value)
            return puffed (norm, norm, norm, norm, p);
        else
        {
            T low, mid, high;
            BandSplit::bandsOf (norm, low240, low2400, low, mid, high);
            return puffed (norm, low, mid, high, p);
        }
    };
    // Pairs i .. i + W - 1.
    const auto group = [&] (auto threeBands, int i) __attribute__ ((always_inline))
    {
        const D p = amountAt (i);
        const D normLeft = normalised (load<F> (left + i)), normRight = normalised (load<F> (right + i));
        D lows[4] {};
        if constexpr (decltype (threeBands)::value)
            section::columns (bands + i, lows);
        const auto outLeft = shape (threeBands, normLeft, lows[0], lows[2], p);
        const auto outRight = shape (threeBands, normRight, lows[1], lows[3], p);
        if (! ramping)
        {
            store (left + i, outLeft);
            store (right + i, outRight);
        }
        else
            for (int lane = 0; lane < W; ++lane)
                if (p[lane] > 0.0)   // a ramp down to 0 passes its last samples unshaped
                {
                    left[i + lane] = outLeft[lane];
                    right[i + lane] = outRight[lane];
                }
    };
    const auto run = [&] (auto threeBands) __attribute__ ((always_inline))
    {
        int i = 0;
        for (; i + W <= n; i += W)
            group (threeBands, i);
        for (; i < n; ++i)
        {
            const double p = ramping ? amount[i] : resting;
            if (! (p > 0.0))
                continue;
            // The rows are written only in three bands.
            const auto low = [&] (int k) __attribute__ ((always_inline))
            {
                if constexpr (decltype (threeBands)::value)
                    return bands[i][k];
                else
                    return 0.0;
            };
            left[i] = shape (threeBands, normalised (left[i]), low (0), low (2), p);
            right[i] = shape (threeBands, normalised (right[i]), low (1), low (3), p);
        }
    };
    if (multiband)
        run (std::true_type {});
    else
        run (std::false_type {});
}

template <typename P>
inline float Engine::processTiles (float* left, float* right, int numSamples) noexcept
{
    float maxGainReduction = 0.0f;
    alignas (32) Bands bands;
    const simd::Kernels& k = *pathKernels;
    const int capacity = (int) preHeat.size() / 2;
    jassert (capacity > 0);   // prepare() sizes it when it picks a vector path

    // HEAT first over as much of the run as the prepared copy of its input holds
    // (the whole chunk, unless the caller goes past the prepared block size): it
    // depends on nothing after it, and its pipeline then fills and drains once per
    // piece instead of once per tile. The rest goes tile by tile.
    for (int from = 0; from < numSamples; from += capacity)
    {
        const int length = std::min (capacity, numSamples - from);
        float* const preLeft = preHeat.data();
        float* const preRight = preLeft + capacity;
        std::copy (left + from, left + from + length, preLeft);
        std::copy (right + from, right + from + length, preRight);

        // HEAT: while its ramp moves the stages change at every sample, so they run
        // pair by pair; at rest on whole runs. heatIdle: it passed the run unchanged.
        bool heatIdle = false;
        if (heatSmooth.isSmoothing())
        {
            for (int i = 0; i < length; ++i)
                heat (left[from + i], right[from + i], from + i == 0);
        }
        else
        {
            if (from == 0)
                setHeat (tubeA, tubeB, heatSmooth.getNextValue());
            heatIdle = ! (tubeA.mix > 0.0f) && ! (tubeB.mix > 0.0f);
            processBoth<typename P::F> (tubeA, tubeB, left + from, right + from, length);
        }

        for (int start = from; start < from + length; start += tileSize)
        {
            const int n = std::min (tileSize, from + length - start);
            float* const l = left + start;
            float* const r = right + start;
            const float* const pl = preLeft + (start - from);
            const float* const pr = preRight + (start - from);

            // While GLUE is idle nothing it computes before the limiter depends on its
            // detector, which then runs later, inside the limiter's loop on a copy of
            // its input, beside the band split's recursion. If HEAT passed the run
            // unchanged too, the level matcher measures the same pairs on both sides from
            // the same state: its gain stays exactly 1, and its measurement moves there as well.
            const bool idle = glueIdle();
            const bool levelIdle = idle && heatIdle && levelMatcher.gain == 1.0f && levelMatcher.pair.symmetric();
            const int tickMask = compressor.factor - 1, firstTick = (compressor.factor - compressor.tick) & tickMask;
            alignas (32) float glueInLeft[tileSize], glueInRight[tileSize];
            if (idle)
            {
                std::copy (l, l + n, glueInLeft);
                std::copy (r, r + n, glueInRight);
            }
            glueBlock (l, r, pl, pr, n, maxGainReduction, ! idle, ! levelIdle);

            // The limiter hands each finished pair straight to PUFF's band split, which
            // runs whatever PUFF is (so switching it on starts from a settled split);
            // its lowpass outputs are kept for the shaping only while PUFF shapes (some
            // p > 0 ahead; only puffBlock() moves its ramp) in three bands.
            const bool shaping = puffSmooth.isSmoothing() || puffSmooth.getTargetValue() > 0.0;
            {
                BandSplitRun split (bandSplit.data(), limiter.ceiling, bands);
                // The detector and the level matcher are taken out (and written back)
                // only for the runs that step them here.
                std::optional<DetectorRun> detector;
                std::optional<LoudnessRun> loudness;
                if (idle)
                    detector.emplace (compressor);
                if (levelIdle)
                    loudness.emplace (levelMatcher.pair);
                const auto limit = [&] (auto keep, auto detect, auto level) __attribute__ ((always_inline))
                {
                    limiter.processBlock (l, r, n, k.limiterGains, [&] (int i, float L, float R) __attribute__ ((always_inline))
                    {
                        split.step<decltype (keep)::value> (i, L, R);
                        if constexpr (decltype (detect)::value)
                            detector->step (glueInLeft[i], glueInRight[i]);
                        if constexpr (decltype (level)::value)
                            if (i >= firstTick && ((i - firstTick) & tickMask) == 0)
                                loudness->push (LoudnessRun::Q { (double) glueInLeft[i], (double) glueInRight[i], (double) glueInLeft[i], (double) glueInRight[i] },
                                                [] (int, LoudnessRun::P) {});
                    });
                };
                using yes = std::true_type;
                using no = std::false_type;
                const auto withSplit = [&] (auto detect, auto level) __attribute__ ((always_inline))
                {
                    if (shaping && multiband)   // the lowpass outputs are needed in three bands only
                        limit (yes {}, detect, level);
                    else
                        limit (no {}, detect, level);
                };
                if (levelIdle)
                    withSplit (yes {}, yes {});
                else if (idle)
                    withSplit (yes {}, no {});
                else
                    withSplit (no {}, no {});
                if (loudness)
                    loudness->flush ([] (int, LoudnessRun::P) {});   // only the measurement counts here
            }
            if (shaping)
                k.puffShape (*this, l, r, n, bands);
            if (fractionalPad > 0)   // with no pad the ring is never read back before prepare clears it
                padBlock (l, r, n);
        }
    }
    return maxGainReduction;
}

} // namespace dornik
