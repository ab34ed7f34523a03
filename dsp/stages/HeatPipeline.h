#pragma once

// HEAT's two tube stages on a run of pairs, as a pipeline over blocks of pairs, so
// that the recursions of different blocks overlap (vector paths).

#include "stages/TubeStage.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace dornik
{

/** Where each step of the pipeline works, in blocks behind the block whose envelopes
    it starts (block k in iteration k). Each iteration is one loop over the slots for
    the envelopes and the filters, whose recursions must not wait on each other,
    then the curves' vector loop over the slots the envelopes have just filled:

      iteration k:  A envelope k, A filters k-1, B envelope k-2, B filters k-3 | A curve k, B curve k-2

    A's filters take its curve's output of the iteration before; B's envelope takes
    A's output, which A's filters wrote an iteration before; B's filters take B's
    curve of the iteration before. The curves follow the envelopes in their own
    iteration: with the curves an iteration later as well (lags 1 and 4), the
    pipeline took two blocks longer to fill and drain, which cost 2 % everything on
    at host buffers of 16 to 64 samples on Zen 5 and gained nothing at 512. */
namespace heatLag
{
    inline constexpr int curve = 0;                          ///< A's curve: A's envelopes of this iteration, after them
    inline constexpr int filters = curve + 1;                ///< A's filters and mix: A's curve of the iteration before
    inline constexpr int secondEnvelope = filters + 1;       ///< B's envelopes: A's output of the iteration before
    inline constexpr int secondCurve = secondEnvelope;       ///< B's curve, after its envelopes
    inline constexpr int secondFilters = secondCurve + 1;    ///< B's filters and mix
    static_assert (filters == 1 && secondEnvelope == 2 && secondFilters == 3);
} // namespace heatLag

/** Pairs in one block of the pipeline, in long runs and in short ones (see longRun). The pipeline
    fills and drains over three blocks (with both stages), in which its recursions wait
    as long as in a whole iteration; shorter blocks make that shorter, longer ones
    spread an iteration's fixed work (the curves' vector loop, the slot sets' indices)
    over more pairs. 8 or 16 of each stage's lanes fill a slot set of 32 or 64 floats,
    whole vectors on every path. */
inline constexpr int heatBlockLength = 16;
inline constexpr int heatShortBlockLength = 8;

/** The first stage, or both, on n pairs in place (vector paths), as a
    pipeline over blocks of S pairs, so that the recursions of different blocks run
    side by side in one 4-lane vector: the lanes hold the first stage's left and
    right, then the second stage's. In the same loop the envelopes run on block k
    (first stage) and block k - 2 (second stage, on the first stage's output), the
    filters and the mix on blocks k - 1 and k - 3; the curves on vectors V follow,
    on the slots the envelopes filled (heatLag).
    What one iteration's envelopes make stays in that 4-lane order ("slots", one per
    pair position of the block) for the curve and the filters, which take whole
    slots, each lane with its own stage's drive; so nothing is shuffled between
    the channels' rows on the way. Every lane does the arithmetic of its own stage
    and channel in its own order, so the result is bit for bit the stages one after
    the other, pair by pair; audio thread. */
template <typename V, bool both, int S>
__attribute__ ((always_inline)) inline void heatPipeline (TubeStage& a, TubeStage& b, float* left, float* right, int n) noexcept
{
    using namespace simd;
    using Q = v4df;
    using yes = std::true_type;
    using no = std::false_type;
    constexpr int W = lanes<V>;
    static_assert (4 * S % W == 0, "a slot set is whole vectors");
    static_assert (S % 4 == 0, "outputsOf() takes four slots at a time");
    // Slots of the last two iterations (the envelopes' and the curves' now, the
    // filters' one back): driven signal, bias, stage input and added signal, 4 lanes
    // per pair position.
    constexpr int sets = heatLag::filters + 1;
    constexpr size_t slotFloats = 4 * (size_t) S;
    alignas (32) float driven[sets][slotFloats], biased[sets][slotFloats], input[sets][slotFloats], added[sets][slotFloats];
    // The first stage's output of the last two blocks, left and right per pair: the
    // second stage's input.
    alignas (16) float firstOut[2][2 * (size_t) S];
    // A whole block's output slots, the last stage's lanes written to the run after
    // the loop four pairs at a time (see filters).
    alignas (16) float outSlots[4 * (size_t) S];

    const v4sf attack { a.envelope[0].attack, a.envelope[1].attack, b.envelope[0].attack, b.envelope[1].attack };
    const v4sf release { a.envelope[0].release, a.envelope[1].release, b.envelope[0].release, b.envelope[1].release };
    const v4sf drive { a.drive, a.drive, b.drive, b.drive };
    const v4sf mix { a.mix, a.mix, b.mix, b.mix };
    const v4sf out { a.outGain, a.outGain, b.outGain, b.outGain };
    V driveV {};
    for (int k = 0; k < W; ++k)
        driveV[k] = drive[k & 3];

    // The states in registers, written back into both stages when the run ends (the
    // second stage's lanes are unchanged when it does not run).
    v4sf value { a.envelope[0].value, a.envelope[1].value, b.envelope[0].value, b.envelope[1].value };
    BiquadLanes<Q> high ({ &a.highPass[0], &a.highPass[1], &b.highPass[0], &b.highPass[1] });
    BiquadLanes<Q> low ({ &a.lowPass[0], &a.lowPass[1], &b.lowPass[0], &b.lowPass[1] });
    const WriteBack states ([&]
    {
        high.storeStates ({ &a.highPass[0], &a.highPass[1], &b.highPass[0], &b.highPass[1] });
        low.storeStates ({ &a.lowPass[0], &a.lowPass[1], &b.lowPass[0], &b.lowPass[1] });
        for (int ch = 0; ch < 2; ++ch)
        {
            a.envelope[ch].value = value[ch];
            b.envelope[ch].value = value[2 + ch];
        }
    });

    // Where only one stage has a pair to do, the other's lanes keep their state.
    const auto firstLanes = v4sf {} < v4sf { 1.0f, 1.0f, 0.0f, 0.0f };
    const auto firstLanesQ = Q {} < Q { 1.0, 1.0, 0.0, 0.0 };

    // Slot s of iteration slot set e: the envelopes of the first stage's pair i and
    // the second stage's pair j (its input from block set f of firstOut).
    const auto envelope = [&] (auto doA, auto doB, int e, int f, int s, int i) __attribute__ ((always_inline))
    {
        constexpr bool A = decltype (doA)::value, B = decltype (doB)::value;
        const v4sf x { A ? left[i] : 0.0f, A ? right[i] : 0.0f, B ? firstOut[f][2 * s] : 0.0f, B ? firstOut[f][2 * s + 1] : 0.0f };
        const v4sf before = value;
        const v4sf d = drive * x;
        const v4sf bs = TubeStage::bias (d, value, attack, release);
        if constexpr (A && ! B)
            value = firstLanes ? value : before;
        if constexpr (B && ! A)
            value = firstLanes ? before : value;
        store (driven[e] + 4 * s, d);
        store (biased[e] + 4 * s, bs);
        store (input[e] + 4 * s, x);
    };

    // Slot s of slot set c: the filters and the mix of the first stage's pair i
    // (its output to block set f of firstOut, or in place when it is the only
    // stage) and the second stage's pair j, in place; or, slotted, the whole slot
    // to outSlots instead of the run, for outputsOf() to write. (Two lanes' stores to
    // the run take two shuffles and two stores a pair; outputsOf() takes one
    // shuffle a pair: HEAT alone 4 % less on Zen 5.)
    const auto filters = [&] (auto doA, auto doB, auto slotted, int c, int f, int s, int i, int j) __attribute__ ((always_inline))
    {
        constexpr bool A = decltype (doA)::value, B = decltype (doB)::value, toSlots = decltype (slotted)::value;
        const Q h1 = high.s1, h2 = high.s2, l1 = low.s1, l2 = low.s2;
        const v4sf in = load<v4sf> (added[c] + 4 * s);
        const Q l = TubeStage::filtered (high, low, Q { in[0], in[1], in[2], in[3] });   // widened in one conversion
        if constexpr (A != B)
        {
            const auto keep = A ? ~firstLanesQ : firstLanesQ;
            high.s1 = keep ? h1 : high.s1;
            high.s2 = keep ? h2 : high.s2;
            low.s1 = keep ? l1 : low.s1;
            low.s2 = keep ? l2 : low.s2;
        }
        const v4sf y = TubeStage::mixBack (load<v4sf> (input[c] + 4 * s), toFloat (l), mix, out);
        if constexpr (A && both)
            store (firstOut[f] + 2 * s, __builtin_shufflevector (y, y, 0, 1));
        if constexpr (toSlots)
            store (outSlots + 4 * s, y);
        else if constexpr (A && ! both)
        {
            left[i] = y[0];
            right[i] = y[1];
        }
        else if constexpr (B)
        {
            left[j] = y[2];
            right[j] = y[3];
        }
    };

    // The last stage's outputs of a whole block from outSlots to the run from pair
    // i on: its lanes (the second stage's 2 and 3, else the first's 0 and 1) of
    // four slots at a time, as four left and four right values.
    const auto outputsOf = [&] (int i) __attribute__ ((always_inline))
    {
        constexpr int lane = both ? 2 : 0;
        for (int s = 0; s < S; s += 4)
        {
            const v4sf q0 = load<v4sf> (outSlots + 4 * s), q1 = load<v4sf> (outSlots + 4 * s + 4);
            const v4sf q2 = load<v4sf> (outSlots + 4 * s + 8), q3 = load<v4sf> (outSlots + 4 * s + 12);
            const v4sf first = __builtin_shufflevector (q0, q1, lane, lane + 4, lane + 1, lane + 5);   // left, left, right, right
            const v4sf second = __builtin_shufflevector (q2, q3, lane, lane + 4, lane + 1, lane + 5);
            store (left + i + s, __builtin_shufflevector (first, second, 0, 1, 4, 5));
            store (right + i + s, __builtin_shufflevector (first, second, 2, 3, 6, 7));
        }
    };

    // Pairs in block k (none outside the run).
    const auto count = [n] (int k) __attribute__ ((always_inline)) { return k >= 0 && k * S < n ? (n - k * S < S ? n - k * S : S) : 0; };

    const int blocks = (n + S - 1) / S;
    constexpr int filterLag = heatLag::filters, envelopeLag = heatLag::secondEnvelope, secondFilterLag = heatLag::secondFilters;
    for (int k = 0, e = 0; k < blocks + (both ? secondFilterLag : filterLag); ++k, e = e == sets - 1 ? 0 : e + 1)
    {
        // Slot sets: the envelopes fill e and the curves then work on it, the filters
        // on the one filled an iteration ago.
        const int c = e, g = e == 0 ? sets - 1 : e - 1;
        const int e0 = k * S, f0 = (k - filterLag) * S, f1 = (k - secondFilterLag) * S;
        // The first stage's output: written for block k - 2, read for block k - 3.
        const int fw = (k - filterLag) & 1, fr = (k - envelopeLag) & 1;
        if (count (k) == S && k >= (both ? secondFilterLag : filterLag))
        {
            // Blocks before a whole block k are whole.
            for (int s = 0; s < S; ++s)
            {
                envelope (yes {}, std::integral_constant<bool, both> {}, e, fr, s, e0 + s);
                filters (yes {}, std::integral_constant<bool, both> {}, yes {}, g, fw, s, f0 + s, f1 + s);
            }
            outputsOf (both ? f1 : f0);
        }
        else
        {
            // The run's ends, where the two stages' blocks differ in length; slots
            // that neither stage fills are cleared, so the curves see no stale lanes.
            const int cA = count (k), cB = both ? count (k - envelopeLag) : 0;
            for (int s = 0; s < S; ++s)
            {
                if (s < cA && s < cB)
                    envelope (yes {}, yes {}, e, fr, s, e0 + s);
                else if (s < cA)
                    envelope (yes {}, no {}, e, fr, s, e0 + s);
                else if (s < cB)
                    envelope (no {}, yes {}, e, fr, s, 0);
                else
                {
                    store (driven[e] + 4 * s, v4sf {});
                    store (biased[e] + 4 * s, v4sf {});
                    store (input[e] + 4 * s, v4sf {});
                }
            }
            const int fA = count (k - filterLag), fB = both ? count (k - secondFilterLag) : 0;
            for (int s = 0; s < std::max (fA, fB); ++s)
            {
                if (s < fA && s < fB)
                    filters (yes {}, yes {}, no {}, g, fw, s, f0 + s, f1 + s);
                else if (s < fA)
                    filters (yes {}, no {}, no {}, g, fw, s, f0 + s, 0);
                else
                    filters (no {}, yes {}, no {}, g, fw, s, 0, f1 + s);
            }
        }

        // The curves of the slots just filled.
        // (Whole vectors: past the used slots the arrays hold cleared slots, whose
        // results nothing reads.)
        if (const int used = std::max (count (k - heatLag::curve), both ? count (k - heatLag::secondCurve) : 0); used > 0)
            TubeStage::addedSignals (driven[c], biased[c], input[c], added[c], (4 * used + W - 1) / W * W, driveV);
    }
}

/** Runs shorter than shortRun pairs skip the pipeline and go stage by stage; runs
    shorter than longRun<V> take the pipeline's short blocks. HEAT alone on noise,
    both stages, ns per pair on Zen 5 (tamsel_heat_bench, bench/HeatRunsBench.cpp),
    curves on 8 lanes (AVX2's code) and on 16 (the AVX-512 path's):

      pairs                16    24    32    48    64    96   256   384   512   768  1024
      8 lanes:
        stage by stage   14.0  12.8  13.1  13.1  13.4  13.4  13.4  13.4  13.2  13.2  13.4
        blocks of 8      16.7  13.2  11.5   9.8   8.9   8.1   7.0   6.7   6.7   6.5   6.5
        blocks of 16     19.0  17.1  16.4  13.4  11.4   9.6   7.1   6.6   6.4   6.2   6.1
      16 lanes:
        stage by stage   15.4  17.4  12.9  12.4  12.1  12.1  12.0  12.0  12.0  12.0  12.0
        blocks of 8      17.0  13.2  11.3   9.3   8.3   7.3   6.1   5.8   5.8   5.6   5.6
        blocks of 16     19.3  16.6  15.7  12.4  10.4   8.5   6.0   5.5   5.3   5.2   5.0

    (48 kHz at 4x: a host buffer of 32 samples is 128 pairs, one of 512 is 2048.) The
    switches were set before the envelope's step and the outputs' stores got cheaper;
    since then, on 8 lanes blocks of 16 are 2 to 4 % ahead between 384 and 768 pairs,
    where short blocks still run: left for a family 25 (AVX2) machine to settle. */
inline constexpr int shortRun = 24;
template <typename V>
inline constexpr int longRun = simd::lanes<V> == 16 ? 384 : 768;

/** The pipeline for the first stage or both, with the block length for a run of n pairs. */
template <typename V, int S>
__attribute__ ((always_inline)) inline void heatPipelineOf (TubeStage& a, TubeStage& b, float* left, float* right, int n) noexcept
{
    if (b.mix > 0.0f)
        heatPipeline<V, true, S> (a, b, left, right, n);
    else
        heatPipeline<V, false, S> (a, b, left, right, n);
}

/** Both stages on n pairs in place (vector paths): through the pipeline when the
    run is long enough, else stage by stage, a tile at a time; audio thread. */
template <typename V>
__attribute__ ((always_inline)) inline void processBoth (TubeStage& a, TubeStage& b, float* left, float* right, int n) noexcept
{
    if (n < shortRun || ! (a.mix > 0.0f))
    {
        for (int start = 0; start < n; start += tileSize)
        {
            const int m = std::min (tileSize, n - start);
            a.processRun<V> (left + start, right + start, m);
            b.processRun<V> (left + start, right + start, m);
        }
    }
    else if (n < longRun<V>)
        heatPipelineOf<V, heatShortBlockLength> (a, b, left, right, n);
    else
        heatPipelineOf<V, heatBlockLength> (a, b, left, right, n);
}

} // namespace dornik
