#pragma once

// The vector paths' oversampled section, written once against a policy's vectors.
// Only the kernels (Kernels.cpp, and the tests' stage kernels) include this, to
// build it for each instruction set.

#include "engine/Engine.h"
#include "stages/HeatPipeline.h"

#include <algorithm>
#include <type_traits>

namespace dornik
{

/** What rides in the limiter's loop besides PUFF's band split, each a stage's run on
    the pairs of the tile as the limiter finishes them, while the stage would do no
    more than that in its own place (see processTiles()). Each takes the tile's pair i
    through step(); their states go back into their stages when they end. */
namespace riders
{
    /** GLUE's detector while GLUE is idle, on a copy of GLUE's input (glueIn). */
    class IdleDetector
    {
    public:
        IdleDetector (GlueCompressor& c, const float* glueInLeft, const float* glueInRight) noexcept
            : run (c), left (glueInLeft), right (glueInRight)
        {
        }

        __attribute__ ((always_inline)) inline void step (int i) noexcept { run.step (left[i], right[i]); }

    private:
        DetectorRun run;
        const float* const left;
        const float* const right;
    };

    /** The level matcher's measurement while GLUE and HEAT are idle: at each tick the
        same pair on both sides (its gain stays exactly 1, only the state moves). */
    class IdleLevel
    {
    public:
        IdleLevel (LoudnessPair& pair, const float* glueInLeft, const float* glueInRight, int firstTick, int tickMask) noexcept
            : run (pair), left (glueInLeft), right (glueInRight), first (firstTick), mask (tickMask)
        {
        }

        ~IdleLevel() { run.flush ([] (int, LoudnessRun::P) {}); }

        IdleLevel (const IdleLevel&) = delete;
        IdleLevel& operator= (const IdleLevel&) = delete;

        __attribute__ ((always_inline)) inline void step (int i) noexcept
        {
            if (i >= first && ((i - first) & mask) == 0)
                run.push (LoudnessRun::Q { (double) left[i], (double) right[i], (double) left[i], (double) right[i] }, [] (int, LoudnessRun::P) {});
        }

    private:
        LoudnessRun run;
        const float* const left;
        const float* const right;
        const int first, mask;
    };
} // namespace riders

/** The limiter on a tile of n pairs in place, handing each finished pair to PUFF's
    band split (its lowpass outputs kept with keepBands) and to each rider's step(). */
template <typename... Riders>
__attribute__ ((always_inline)) inline void limitTile (SafetyLimiter& limiter, const simd::Kernels& k, float* l, float* r, int n,
                                                      BandSplitRun& split, bool keepBands, Riders&... riders) noexcept
{
    const auto ride = [&] (auto keep) __attribute__ ((always_inline))
    {
        limiter.processRun (l, r, n, k.limiterGains, [&] (int i, float L, float R) __attribute__ ((always_inline))
        {
            split.step<decltype (keep)::value> (i, L, R);
            (riders.step (i), ...);
        });
    };
    if (keepBands)
        ride (std::true_type {});
    else
        ride (std::false_type {});
}

template <typename P>
inline bool Engine::heatChunk (float* left, float* right, int n, bool first) noexcept
{
    // While its ramp moves the stages change at every pair, so they run pair by
    // pair; at rest on the whole chunk.
    if (heatSmooth.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
            heat (left[i], right[i], first && i == 0);
        return false;
    }
    if (first)
        setHeat (tubeA, tubeB, heatSmooth.getNextValue());
    pathKernels->heat (tubeA, tubeB, left, right, n);   // processBoth() on the path's curve vectors
    return ! (tubeA.mix > 0.0f) && ! (tubeB.mix > 0.0f);
}

template <typename P>
inline float Engine::processTiles (float* left, float* right, int numSamples) noexcept
{
    float maxGainReduction = 0.0f;
    alignas (32) Bands bands;
    const simd::Kernels& k = *pathKernels;
    const int capacity = (int) preHeat.size() / 2;
    jassert (capacity > 0);   // prepare() sizes it when it picks a vector path

    // HEAT first over as much of the chunk as the prepared copy of its input holds
    // (all of it, unless the caller goes past the prepared buffer size): it depends on
    // nothing after it, and its pipeline then fills and drains once per chunk instead
    // of once per tile. The rest goes tile by tile.
    for (int from = 0; from < numSamples; from += capacity)
    {
        const int length = std::min (capacity, numSamples - from);
        float* const preLeft = preHeat.data();
        float* const preRight = preLeft + capacity;
        std::copy (left + from, left + from + length, preLeft);
        std::copy (right + from, right + from + length, preRight);
        const bool heatIdle = heatChunk<P> (left + from, right + from, length, from == 0);   // it passed the chunk unchanged

        // The ticks' held peaks of the tile after this one, when its detector ran ahead.
        alignas (32) float peaksAhead[tileSize + 4];
        bool detectedAhead = false;
        for (int start = from; start < from + length; start += tileSize)
        {
            const int n = std::min (tileSize, from + length - start);
            float* const l = left + start;
            float* const r = right + start;

            // GLUE, and the level matcher with it. While GLUE is idle nothing it
            // computes before the limiter depends on its detector, which then rides in
            // the limiter's loop on a copy of its input. If HEAT passed the chunk
            // unchanged too, the level matcher measures the same pairs on both sides
            // from the same state: its gain stays exactly 1, and its measurement rides
            // there as well. (A tile whose detector ran ahead takes GLUE's whole run:
            // the same bits, its detector already done.)
            const bool glueIsIdle = ! detectedAhead && glueIdle (compressor, glueSettings, glueSmooth);
            const bool levelIdle = glueIsIdle && heatIdle && levelMatcher.gain == 1.0f && levelMatcher.pair.symmetric();
            const int tickMask = compressor.factor - 1, firstTick = (compressor.factor - compressor.tick) & tickMask;
            alignas (32) float glueInLeft[tileSize], glueInRight[tileSize];
            if (glueIsIdle)
            {
                std::copy (l, l + n, glueInLeft);
                std::copy (r, r + n, glueInRight);
            }
            glueRun (compressor, glueSettings, glueSmooth, levelMatcher, l, r, preLeft + (start - from), preRight + (start - from), n,
                     maxGainReduction, ! glueIsIdle, ! levelIdle, detectedAhead ? peaksAhead : nullptr);

            // While GLUE works, the next tile's detector rides in this tile's limiter
            // loop, on that tile's input (HEAT's output, which nothing has touched yet):
            // the detector's recursion then overlaps the limiter's and the band
            // split's, instead of running alone in GLUE's next run. Not past a change
            // of attack or release, which reaches the detector at a tick of GLUE's own.
            const int nextN = std::min (tileSize, from + length - (start + n));
            const bool ahead = ! glueIsIdle && nextN > 0 && glueSettings.coefficientsCurrent();
            detectedAhead = ahead;

            // The limiter, handing each finished pair straight to PUFF's band split,
            // which runs whatever PUFF is (so switching it on starts from a settled
            // split); its lowpass outputs are kept for the shaping only while PUFF
            // shapes (some p > 0 ahead; only puffRun() moves its ramp) in three bands.
            const bool shaping = puffSmooth.isSmoothing() || puffSmooth.getTargetValue() > 0.0;
            {
                BandSplitRun split (bandSplit.data(), limiter.ceiling, bands);
                const bool keepBands = shaping && multiband;
                if (levelIdle)
                {
                    riders::IdleDetector detector (compressor, glueInLeft, glueInRight);
                    riders::IdleLevel level (levelMatcher.pair, glueInLeft, glueInRight, firstTick, tickMask);
                    limitTile (limiter, k, l, r, n, split, keepBands, detector, level);
                }
                else if (glueIsIdle)
                {
                    riders::IdleDetector detector (compressor, glueInLeft, glueInRight);
                    limitTile (limiter, k, l, r, n, split, keepBands, detector);
                }
                else if (ahead)
                {
                    TickPeaks next (compressor, l + n, r + n, nextN, (compressor.factor - compressor.tick) & tickMask, peaksAhead);
                    limitTile (limiter, k, l, r, n, split, keepBands, next);
                }
                else
                    limitTile (limiter, k, l, r, n, split, keepBands);
            }

            // PUFF's shaping, then the pad.
            if (shaping)
                k.puffShape (*this, l, r, n, bands);
            if (fractionalPad > 0)   // with no pad the ring is never read back before prepare clears it
                padRun (l, r, n);
        }
    }
    return maxGainReduction;
}

} // namespace dornik
