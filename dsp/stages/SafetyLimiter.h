#pragma once

#include "primitives/SlidingMinimum.h"
#include "maths/FloatMath.h"
#include "maths/Levels.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace dornik
{

/** The -0.3 dBFS safety stage: a lookahead peak limiter to +1.7 dBFS followed by a
    hard clip at -0.3 dBFS. Overs up to +1.7 dBFS are clipped outright; larger ones
    are first limited, so the clip never takes more than 2 dB. Fixed-size rings, no
    allocation.

    Each oversampled pair goes through these steps, which the code below names by
    number:
     1. its peak, the larger of |left| and |right|;
     2. the gain it wants: limiterThreshold / peak above the threshold, else 1;
     3. that gain onto the back of the sliding-minimum queue, once every queued
        gain at least as large is taken off the back (none of those can be a
        window's minimum again);
     4. out of the queue's front, the entry older than the window of
        lookahead + 1 pairs;
     5. the window's minimum: the gain at the queue's front;
     6. the moving average of the last lookahead minima, which turns each drop into
        a ramp that lands exactly on the peak as it leaves the delay;
     7. that average in dB as the target, with an instant attack: the gain state
        drops to a lower target at once;
     8. the release: back up towards a higher target with the 150 ms coefficient in
        dB, snapping to 0 dB once above snapDb;
     9. the linear gain of the state, exactly 1 at 0 dB;
    10. the pair lookahead pairs back out of the delay ring,
    11. and this pair into it;
    12. the delayed pair times the gain, clipped to the ceiling. */
class SafetyLimiter
{
public:
    static constexpr int ringSize = 1024;
    /** The longest lookahead the rings hold without overrun: between steps the
        sliding-minimum queue keeps up to lookahead + 1 entries, and must not look
        full then (head == tail reads as empty), so lookahead + 2 <= 1024. (Within a
        step a push may fill it for a moment, until the oldest entry leaves; nothing
        asks whether it is empty in between.) */
    static constexpr int maxLookahead = ringSize - 2;

    /** Sets the lookahead (oversampled samples, 1 .. maxLookahead) and the release, and clears; message thread. */
    void prepare (int lookaheadSamples, double osRate) noexcept
    {
        lookahead = std::clamp (lookaheadSamples, 1, maxLookahead);
        // The rings run on the smallest power of two of at least lookahead + 2 slots
        // (see maxLookahead): 256 of the 1024 at 48 kHz, so that the slots in use
        // stay in the first-level cache.
        int slotsInUse = 2;
        while (slotsInUse < lookahead + 2)
            slotsInUse *= 2;
        mask = slotsInUse - 1;
        releaseCoeff = (float) std::exp (-1.0 / (0.15 * osRate));
        reset();
    }

    /** Clears rings, queue, sum and gain state; message thread. */
    void reset() noexcept
    {
        slots.fill ({ 0.0f, 0.0f, 1.0f, 1.0f });
        minima.clear();
        head = tail = w = calm = 0;
        runningSum = (double) lookahead;
        gainDb = 0.0f;
    }

    /** Limits and clips one stereo pair in place, delayed by lookahead samples; audio thread. */
    inline void process (float& left, float& right) noexcept
    {
        Cursor c (*this);
        applyGain (advance (c, left, right), left, right);
    }

    /** process() on n pairs in place, bit for bit, handing each finished pair to then
        (index, left, right) as soon as it is made, so that the next stage's
        recursion can overlap the gains, which a path's kernel computes; audio
        thread. Each run of pairs first goes through the serial part (sliding
        minimum, average, gain state), which leaves the delayed pairs in place and
        notes each pair's gain state; the gains and the clip follow over the whole
        run, so the exponentials do not wait on the recursion. While the window
        holds nothing to limit (no over in it, its sum exactly its length), the
        serial part is only the delay and the release of the gain state. */
    template <typename Then>
    __attribute__ ((always_inline)) inline void processRun (float* left, float* right, int n, void (*gainsKernel) (const float*, float*, int) noexcept,
                                                            Then&& then) noexcept
    {
        for (int start = 0; start < n; start += tileSize)
            processTile (left + start, right + start, std::min (tileSize, n - start), gainsKernel,
                        [&then, start] (int i, float L, float R) __attribute__ ((always_inline)) { then (start + i, L, R); });
    }

    /** gains[i] = gainOf (gainDbs[i]) for n pairs, bit for bit, on vectors G where
        they fill one (the paths' kernels); audio thread.

        Lane k of each vector carries e^x (x the exponent of the pair's gain state,
        in double) on from the pair W before it, e^x = e^x0 e^(x - x0)
        (fmath::expStep()), a third of the work of an exponential: while the gain
        releases, x moves by about 1e-4 over W pairs. x - x0 is exact for two floats
        this close (unless one is below 2^-38, where its rounding is far below the
        result's ulp), and a step's series and product add less than 3 ulps of
        relative error (half an ulp at each of its four roundings that count), so a
        chain of at most chainLength steps from an exponential of its own stays
        within 2 (3 chainLength + 2) = 388 ulps of fmath::expDouble() (the factor 2
        from relative error to ulps). Where a lane is within margin of a midpoint
        between two floats (fmath::maybeRoundsApart(), about one lane in 250,000),
        or moved by 2^-10 or more (an attack), the vector takes the exponential and
        its chains start anew. */
    template <typename G>
    __attribute__ ((always_inline)) static inline void gainsOf (const float* gainDbs, float* gains, int n) noexcept
    {
        using D = decltype (simd::toDouble (G {}));
        constexpr int W = simd::lanes<G>;
        constexpr int chainLength = 64;
        constexpr unsigned long long margin = 1ull << 10;   // above 388 ulps, with room
        const G one = simd::splat<G> (1.0f);
        D x0 {}, e0 {};              // the last vector's exponents and e^x0, in double
        int steps = chainLength;     // vectors since the last exponential
        int i = 0;
        for (; i + W <= n; i += W)
        {
            const G stateDb = simd::load<G> (gainDbs + i);
            const auto reduced = stateDb < 0.0f;
            if (! simd::anyLane (reduced))
            {
                simd::store (gains + i, one);
                continue;
            }
            const D x = simd::toDouble (dbToExponent (stateDb));
            const D d = x - x0;
            D e {};
            bool careful = steps >= chainLength || ! simd::allLanes (simd::magnitude (d) < 0x1p-10);
            if (! careful)
            {
                e = e0 * fmath::expStep (d);
                careful = simd::anyLane (fmath::maybeRoundsApart (e, margin) | (x < -87.0));   // normal floats only
                ++steps;
            }
            if (careful)
            {
                e = fmath::expDouble (x);
                steps = 0;
            }
            x0 = x;
            e0 = e;
            simd::store (gains + i, reduced ? simd::toFloat (e) : one);
        }
        for (; i < n; ++i)
            gains[i] = gainOf (gainDbs[i]);
    }

    /** True while quiet pairs take the delay-only way through processRun(); any thread (tests). */
    bool idle() const noexcept
    {
        return gainDb == 0.0f && isCalm (head, tail, calm, runningSum);
    }

    float ceiling = dornik::ceiling;                   ///< clip level, -0.3 dBFS; also the final clip's; read by the audio thread
    float limiterThreshold = dornik::limiterThreshold; ///< limiting level, +1.7 dBFS; read by the audio thread
    int lookahead = 1;                        ///< delay in oversampled samples; set by prepare
    float releaseCoeff = 0.0f;                ///< exp(-1 / (0.15 s * osRate)), 150 ms; set by prepare
    float gainDb = 0.0f;                      ///< smoothed gain, dB <= 0; audio thread

private:
    /** A releasing gain state above this (dB) is taken as exactly 0 dB: the release
        would otherwise creep towards 0 for good, with an exponential per sample. */
    static constexpr float snapDb = -1e-6f;

    /** The moving parts of the state, copied into locals for a run of samples so
        that they stay in registers, and written back when the run ends. */
    class Cursor
    {
    public:
        explicit Cursor (SafetyLimiter& l) noexcept
            : owner (l), head (l.head), tail (l.tail), w (l.w), runningSum (l.runningSum), gainDb (l.gainDb), calm (l.calm)
        {
        }

        ~Cursor()
        {
            owner.head = head;
            owner.tail = tail;
            owner.w = w;
            owner.runningSum = runningSum;
            owner.gainDb = gainDb;
            owner.calm = calm;
        }

        Cursor (const Cursor&) = delete;
        Cursor& operator= (const Cursor&) = delete;

    private:
        SafetyLimiter& owner;

    public:
        int head, tail, w;
        double runningSum;
        float gainDb;
        int calm;   // how many of the latest window minima were 1 in a row (at most ringSize)
    };

    /** True when the next pairs, if none is above limiterThreshold, leave the sum
        and the minimum as they are and aim the gain state at 0 dB: the queue holds
        one entry of gain 1, the last lookahead window minima were all 1, and the
        average they give is not below the limiting test. */
    inline bool isCalm (int atHead, int atTail, int calmCount, double sum) const noexcept
    {
        return Minima::holdsOne (atHead, atTail, mask) && slots[(size_t) minima.front (atHead)].gain == 1.0f
            && calmCount >= lookahead && ! (sum / (double) lookahead < 0.999999999);
    }

    /** processRun() on a tile, n <= tileSize pairs. */
    template <typename Then>
    __attribute__ ((always_inline)) inline void processTile (float* left, float* right, int n, void (*gainsKernel) (const float*, float*, int) noexcept,
                                                             Then&& then) noexcept
    {
        // The pairs and the levels go through locals: the stores to the pairs could
        // alias them, which would have them read back from memory after each store.
        const float threshold = limiterThreshold, clip = ceiling;
        alignas (32) float gainDbs[tileSize];
        {
            Cursor c (*this);
            for (int i = 0; i < n;)
            {
                if (isCalm (c.head, c.tail, c.calm, c.runningSum))
                {
                    // Every desired gain is 1: the queue keeps one entry, the newest; the
                    // window minimum is 1 and the sum stays; the target is 0 dB. A slot's
                    // wanted gain is read only while the queue holds it, so only the
                    // newest one's is written, with the queue's entry, once after the loop.
                    // Whole groups of four pairs first, then a pair at a time. (Trying
                    // groups again after each single pair, past a wrap of the ring, cost
                    // more at rest than it gained.)
                    const int from = i;
                    i = calmGroups (c, left, right, i, n, threshold, gainDbs);
                    for (; i < n; ++i)
                    {
                        float l = left[i], r = right[i];
                        if (std::max (std::abs (l), std::abs (r)) > threshold)
                            break;
                        slots[(size_t) c.w].minimum = 1.0f;
                        delay (c, l, r);
                        left[i] = l;
                        right[i] = r;
                        releaseToZero (c);
                        gainDbs[i] = c.gainDb;
                    }
                    if (i > from)
                    {
                        const int newest = (c.w - 1) & mask;
                        slots[(size_t) newest].gain = 1.0f;
                        minima.holdOnly (c.head, newest);
                    }
                    c.calm = std::min (c.calm + (i - from), ringSize);
                    if (i == n)
                        break;
                }
                gainDbs[i] = advance (c, left[i], right[i]);
                ++i;
            }
        }

        // The gains of the run, then the gain and the clip.
        alignas (32) float gains[tileSize];
        gainsKernel (gainDbs, gains, n);
        for (int i = 0; i < n; ++i)
        {
            float l = left[i], r = right[i];
            scaleAndClip (gains[i], clip, l, r);
            left[i] = l;
            right[i] = r;
            then (i, l, r);
        }
    }

    /** The calm loop's steps for whole groups of four pairs from pair i on, while no
        pair of a group is above the threshold and neither the group's slots nor the
        delayed ones wrap around the ring: the delay as vector moves, each slot
        written whole with its wanted gain kept, and the gain state's release pair
        by pair. Returns the first pair not done; audio thread. */
    __attribute__ ((always_inline)) inline int calmGroups (Cursor& c, float* left, float* right, int i, int n, float threshold,
                                                           float* gainDbs) noexcept
    {
        using simd::v4sf;
        if (lookahead < 4)
            return i;   // a pair would read a slot written earlier in its group
        static_assert (sizeof (Slot) == sizeof (v4sf), "a slot is one vector of four floats");
        const v4sf limit = simd::splat<v4sf> (threshold);
        for (; i + 4 <= n; i += 4)
        {
            const int old = (c.w - lookahead) & mask;
            if (c.w + 4 > mask + 1 || old + 4 > mask + 1)
                break;
            const v4sf l = simd::load<v4sf> (left + i), r = simd::load<v4sf> (right + i);
            const v4sf al = simd::magnitude (l), ar = simd::magnitude (r);
            const v4sf peak = al < ar ? ar : al;   // std::max (|l|, |r|) lane by lane
            if (simd::anyLane (peak > limit))
                break;
            Slot* const in = slots.data() + c.w;
            const Slot* const out = slots.data() + old;
            // The delayed pairs out (lanes left, right, gain, minimum of four slots).
            const v4sf o0 = simd::load<v4sf> (out), o1 = simd::load<v4sf> (out + 1);
            const v4sf o2 = simd::load<v4sf> (out + 2), o3 = simd::load<v4sf> (out + 3);
            const v4sf lo01 = __builtin_shufflevector (o0, o1, 0, 4, 1, 5), lo23 = __builtin_shufflevector (o2, o3, 0, 4, 1, 5);
            // The new pairs in, each slot's wanted gain kept, its window minimum 1.
            const v4sf one = simd::splat<v4sf> (1.0f);
            const v4sf lr01 = __builtin_shufflevector (l, r, 0, 4, 1, 5), lr23 = __builtin_shufflevector (l, r, 2, 6, 3, 7);
            const v4sf g01 = __builtin_shufflevector (simd::load<v4sf> (in), simd::load<v4sf> (in + 1), 2, 6, 2, 6);
            const v4sf g23 = __builtin_shufflevector (simd::load<v4sf> (in + 2), simd::load<v4sf> (in + 3), 2, 6, 2, 6);
            const v4sf gm01 = __builtin_shufflevector (g01, one, 0, 4, 1, 4), gm23 = __builtin_shufflevector (g23, one, 0, 4, 1, 4);
            simd::store (in, __builtin_shufflevector (lr01, gm01, 0, 1, 4, 5));
            simd::store (in + 1, __builtin_shufflevector (lr01, gm01, 2, 3, 6, 7));
            simd::store (in + 2, __builtin_shufflevector (lr23, gm23, 0, 1, 4, 5));
            simd::store (in + 3, __builtin_shufflevector (lr23, gm23, 2, 3, 6, 7));
            simd::store (left + i, __builtin_shufflevector (lo01, lo23, 0, 1, 4, 5));
            simd::store (right + i, __builtin_shufflevector (lo01, lo23, 2, 3, 6, 7));
            releaseFour (c, gainDbs + i);
            c.w = (c.w + 4) & mask;
        }
        return i;
    }

    /** Steps 10 and 11: the delayed pair out, the new pair in (at the cursor's write position, which moves on). */
    inline void delay (Cursor& c, float& left, float& right) noexcept
    {
        const int old = (c.w - lookahead) & mask;
        const float outLeft = slots[(size_t) old].left;
        const float outRight = slots[(size_t) old].right;
        slots[(size_t) c.w].left = left;
        slots[(size_t) c.w].right = right;
        c.w = (c.w + 1) & mask;
        left = outLeft;
        right = outRight;
    }

    /** Steps 1-8, 10 and 11 for one pair: leaves the delayed pair in left and right
        and returns the new gain state (dB). */
    inline float advance (Cursor& c, float& left, float& right) noexcept
    {
        // 1-2: the gain this pair wants, one for both channels.
        const float p = std::max (std::abs (left), std::abs (right));
        const float g = p > limiterThreshold ? limiterThreshold / p : 1.0f;
        slots[(size_t) c.w].gain = g;

        // 3-5: sliding minimum over the last lookahead + 1 pairs.
        const float m = minima.push (c.head, c.tail, mask, c.w, lookahead, g,
                                     [this] (int at) __attribute__ ((always_inline)) { return slots[(size_t) at].gain; });
        c.calm = m < 1.0f ? 0 : std::min (c.calm + 1, ringSize);

        // 6: a moving average of the minima turns each step into a ramp that
        // lands exactly on the peak when it leaves the delay.
        const int old = (c.w - lookahead) & mask;
        c.runningSum += (double) (m - slots[(size_t) old].minimum);
        slots[(size_t) c.w].minimum = m;
        // Once the whole window is back at 1 its sum is exactly lookahead. The float
        // differences added above round, so after a limited peak the sum can end a
        // few millionths short, which would hold a tiny gain reduction (and a log
        // and an exp per sample) for good; take the exact value instead.
        if (c.calm >= lookahead)
            c.runningSum = (double) lookahead;
        const double a = c.runningSum / (double) lookahead;

        // 7-8: instant attack, 150 ms release in dB, snapping to 0 dB.
        const float target = a < 0.999999999 ? gainToDb (std::max ((float) a, 1e-9f)) : 0.0f;
        release (c, target);

        delay (c, left, right);
        return c.gainDb;
    }

    /** Step 8: the gain state follows a target (dB) down at once and back up with the release. */
    inline void release (Cursor& c, float target) const noexcept
    {
        if (c.gainDb > target)
        {
            c.gainDb = target;
        }
        else if (c.gainDb < 0.0f)
        {
            c.gainDb = target + (c.gainDb - target) * releaseCoeff;
            if (c.gainDb > snapDb)
                c.gainDb = 0.0f;
        }
    }

    /** releaseToZero() four times, each state noted in out[0..3]. The products
        g k alone carry from pair to pair: once one of them is above snapDb all
        later ones are too (each is at most as far from 0 as the one before, since
        0 < k < 1), so snapping each of them to 0 there, off the chain, gives the
        same states as snapping the chain itself. At 0 dB nothing moves. */
    __attribute__ ((always_inline)) inline void releaseFour (Cursor& c, float* out) const noexcept
    {
        float g = c.gainDb;
        if (g == 0.0f)
        {
            for (int k = 0; k < 4; ++k)
                out[k] = 0.0f;
            return;
        }
        for (int k = 0; k < 4; ++k)
        {
            g = g * releaseCoeff;
            out[k] = g > snapDb ? 0.0f : g;
        }
        c.gainDb = out[3];
    }

    /** release (c, 0.0f) in one multiply instead of three dependent steps: with the
        target at 0 dB, 0 + (g - 0) k is g k exactly, since g - 0 is g, and adding 0
        to g k changes nothing unless g k is -0 (a negative state is at least about
        5e-7 dB away from 0, and k is near 1, so the product never is). */
    inline void releaseToZero (Cursor& c) const noexcept
    {
        if (c.gainDb < 0.0f)
        {
            c.gainDb = c.gainDb * releaseCoeff;
            if (c.gainDb > snapDb)
                c.gainDb = 0.0f;
        }
    }

    /** Steps 9 and 12: a delayed pair times the gain of its state, then the clip. */
    inline void applyGain (float stateDb, float& left, float& right) const noexcept
    {
        scaleAndClip (gainOf (stateDb), ceiling, left, right);
    }

    /** Step 9: the linear gain of a gain state (dB), exactly 1 at 0 dB (gainsOf()
        gives the same on vectors). */
    __attribute__ ((always_inline)) static inline float gainOf (float stateDb) noexcept
    {
        return stateDb < 0.0f ? dbToGain (stateDb) : 1.0f;
    }

    /** Step 12 after the gain: the pair times a linear gain, clipped to the ceiling clip. */
    static inline void scaleAndClip (float gain, float clip, float& left, float& right) noexcept
    {
        left = std::clamp (left * gain, -clip, clip);
        right = std::clamp (right * gain, -clip, clip);
    }

    /** One position of the rings: the delayed pair, the gain that pair wants and
        the window minimum noted there, side by side so that a step touches one line. */
    struct Slot
    {
        float left, right, gain, minimum;
    };

    std::array<Slot, ringSize> slots {};      // the rings, masked to the slots in use
    using Minima = SlidingMinimum<ringSize>;
    Minima minima;                            // the wanted gains' sliding minimum, over slot positions
    int mask = ringSize - 1;                  // slots in use - 1 (a power of two - 1); set by prepare
    int head = 0, tail = 0, w = 0;
    double runningSum = 0.0;
    int calm = 0;
};

} // namespace dornik
