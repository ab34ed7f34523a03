#pragma once

#include "Levels.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace dornik
{

/** The -0.3 dBFS safety stage: a lookahead peak limiter to +1.7 dBFS followed by a
    hard clip at -0.3 dBFS. Overs up to +1.7 dBFS are clipped outright; larger ones
    are first limited, so the clip never takes more than 2 dB. Fixed-size rings, no
    allocation. */
class SafetyLimiter
{
public:
    static constexpr int ringSize = 1024;
    static constexpr int mask = ringSize - 1;
    /** The longest lookahead the rings hold without overrun: the sliding-minimum
        queue keeps up to lookahead + 1 entries, and must never look full (head ==
        tail reads as empty), so lookahead + 1 < 1024. */
    static constexpr int maxLookahead = ringSize - 2;

    /** Sets the lookahead (oversampled samples, 1 .. maxLookahead) and the release, and clears; message thread. */
    void prepare (int lookaheadSamples, double osRate) noexcept
    {
        lookahead = std::clamp (lookaheadSamples, 1, maxLookahead);
        releaseCoeff = (float) std::exp (-1.0 / (0.15 * osRate));
        reset();
    }

    /** Clears rings, queue, sum and gain state; message thread. */
    void reset() noexcept
    {
        delayLeft.fill (0.0f);
        delayRight.fill (0.0f);
        gainRing.fill (1.0f);
        minRing.fill (1.0f);
        queue.fill (0);
        head = tail = w = 0;
        runningSum = (double) lookahead;
        gainDb = 0.0f;
    }

    /** The moving parts of the state, copied into locals for a run of samples so
        that they stay in registers. */
    struct Cursor
    {
        int head, tail, w;
        double runningSum;
        float gainDb;
    };

    /** Limits and clips one stereo pair in place, delayed by lookahead samples; audio thread. */
    inline void process (float& left, float& right) noexcept
    {
        Cursor c { head, tail, w, runningSum, gainDb };
        step (c, left, right);
        save (c);
    }

    /** process() on n pairs in place; audio thread. */
    inline void processBlock (float* left, float* right, int n) noexcept
    {
        Cursor c { head, tail, w, runningSum, gainDb };
        for (int i = 0; i < n; ++i)
            step (c, left[i], right[i]);
        save (c);
    }

    float ceiling = dornik::ceiling;                   ///< clip level, -0.3 dBFS; also the final clip's; read by the audio thread
    float limiterThreshold = dornik::limiterThreshold; ///< limiting level, +1.7 dBFS; read by the audio thread
    int lookahead = 1;                        ///< delay in oversampled samples; set by prepare
    float releaseCoeff = 0.0f;                ///< exp(-1 / (0.15 s * osRate)), 150 ms; set by prepare
    float gainDb = 0.0f;                      ///< smoothed gain, dB <= 0; audio thread

private:
    inline void save (const Cursor& c) noexcept
    {
        head = c.head;
        tail = c.tail;
        w = c.w;
        runningSum = c.runningSum;
        gainDb = c.gainDb;
    }

    /** One pair through the limiter and the clip. */
    inline void step (Cursor& c, float& left, float& right) noexcept
    {
        // 1-2: the gain this pair wants, one for both channels.
        const float p = std::max (std::abs (left), std::abs (right));
        const float g = p > limiterThreshold ? limiterThreshold / p : 1.0f;
        gainRing[(size_t) c.w] = g;

        // 3-5: sliding minimum over the last lookahead + 1 samples (monotonic queue).
        while (c.head != c.tail && gainRing[(size_t) queue[(size_t) ((c.tail - 1) & mask)]] >= g)
            c.tail = (c.tail - 1) & mask;
        queue[(size_t) c.tail] = c.w;
        c.tail = (c.tail + 1) & mask;
        if (((c.w - queue[(size_t) c.head]) & mask) > lookahead)
            c.head = (c.head + 1) & mask;
        const float m = gainRing[(size_t) queue[(size_t) c.head]];

        // 6: a moving average of the minima turns each step into a ramp that
        // lands exactly on the peak when it leaves the delay.
        const int old = (c.w - lookahead) & mask;
        c.runningSum += (double) (m - minRing[(size_t) old]);
        minRing[(size_t) c.w] = m;
        const double a = c.runningSum / (double) lookahead;

        // 7-8: instant attack, 150 ms release in dB, snapping to 0 dB.
        // 8.685889 = 20 / ln 10.
        const float target = a < 0.999999999 ? 8.685889f * std::log (std::max ((float) a, 1e-9f)) : 0.0f;
        if (c.gainDb > target)
        {
            c.gainDb = target;
        }
        else if (c.gainDb < 0.0f)
        {
            c.gainDb = target + (c.gainDb - target) * releaseCoeff;
            if (c.gainDb > -1e-6f)
                c.gainDb = 0.0f;
        }

        // 9-11: the delayed pair times the gain; store the new pair.
        const float gain = c.gainDb < 0.0f ? std::exp (c.gainDb * 0.115129255f) : 1.0f;
        const float outLeft = delayLeft[(size_t) old] * gain;
        const float outRight = delayRight[(size_t) old] * gain;
        delayLeft[(size_t) c.w] = left;
        delayRight[(size_t) c.w] = right;
        c.w = (c.w + 1) & mask;

        // 12: the clip.
        left = std::clamp (outLeft, -ceiling, ceiling);
        right = std::clamp (outRight, -ceiling, ceiling);
    }

    std::array<float, ringSize> delayLeft {}, delayRight {}, gainRing {}, minRing {};
    std::array<int, ringSize> queue {};
    int head = 0, tail = 0, w = 0;
    double runningSum = 0.0;
};

} // namespace dornik
