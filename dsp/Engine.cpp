#include "Engine.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace dornik
{

void Engine::prepare (double sampleRate, int samplesPerBlock)
{
    // Oversampling: 4x below 60 kHz, 2x below 120 kHz, none above.
    const int stages = stagesFor (sampleRate);
    const int factor = 1 << stages;
    path = simd::resolve (requestedPath);
    oversampler.path = path;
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

namespace
{
    /** A pure function of two float vectors, f(x, y), remembered for the last lane
        of the last group computed: a group whose lanes all hold those inputs again
        (the same bits) gets that result in every lane without calling f. */
    struct Repeat
    {
        using v4sf = simd::v4sf;
        using v4si = int __attribute__ ((vector_size (16)));

        template <typename F>
        __attribute__ ((always_inline)) inline v4sf of (v4sf x, v4sf y, F&& f) noexcept
        {
            const v4si same = (simd::bitCast<v4si> (x) == lastX) & (simd::bitCast<v4si> (y) == lastY);
            if (__builtin_ia32_movmskps (simd::bitCast<v4sf> (same)) == 15)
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
} // namespace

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
                    tickPeak[(i - firstTick) / factor] = detector.peak;
            }
        };
        const int split = change ? firstTick + 1 : n;
        pass (0, split);
        if (change)
        {
            c.updateCoefficients (glueSettings, false);
            detector.release = c.detectorRelease;
        }
        pass (split, n);
        detector.finish (c);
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
        Repeat reductions, targets;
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
    // recursion beside the ramp's. Its gain holds from a tick to the next; it is
    // applied two ticks behind the measurement, so the ratio's division and root
    // wait in neither recursion.
    constexpr int lag = 2;
    alignas (32) double tickLevels[2][tileSize];
    LoudnessRun loudness (levelMatcher.pair);
    const float lo = 0.25118864f, hi = glueSettings.advanced ? LevelMatcher::maxGainAdvanced : LevelMatcher::maxGainSimple;
    float g = levelMatcher.gain;
    const auto run = [&] (auto ramp, auto oversampling) __attribute__ ((always_inline))
    {
        constexpr bool moving = decltype (ramp)::value;
        constexpr int F = decltype (oversampling)::value;
        float gain = c.gain, gainStep = c.gainStep;
        // The ramp's step on pair i (nothing at unity).
        const auto step = [&] (int i) __attribute__ ((always_inline))
        {
            if constexpr (moving)
            {
                gain = gain + gainStep;
                left[i] = left[i] * gain;
                right[i] = right[i] * gain;
            }
        };
        // The level gain of tick u (held while the levels are too low for a ratio)
        // on its pairs.
        const auto level = [&] (int u) __attribute__ ((always_inline))
        {
            g = LoudnessPair::ratioOf (tickLevels[0][u], tickLevels[1][u], lo, hi, g);
            const int from = firstTick + u * F;
            if (from + F <= n)
                for (int k = from; k < from + F; ++k)
                {
                    left[k] = left[k] * g;
                    right[k] = right[k] * g;
                }
            else
                for (int k = from; k < n; ++k)
                {
                    left[k] = left[k] * g;
                    right[k] = right[k] * g;
                }
        };
        // Pairs before the first tick: the ramp, then the level gain held from before.
        int i = 0;
        for (; i < std::min (n, firstTick); ++i)
        {
            step (i);
            left[i] = left[i] * g;
            right[i] = right[i] * g;
        }
        // Tick by tick: the tick's pair, then the pairs up to the next tick.
        for (int t = 0; t < ticks; ++t, i += F)
        {
            if constexpr (moving)
                gainStep = (tickTarget[t] - gain) / (float) F;
            step (i);
            const auto levels = loudness.step (preLeft[i], preRight[i], left[i], right[i]);
            tickLevels[0][t] = levels[0];
            tickLevels[1][t] = levels[1];
            if (i + F <= n)
                for (int k = 1; k < F; ++k)
                    step (i + k);
            else
                for (int k = 1; i + k < n; ++k)
                    step (i + k);
            if (t >= lag)
                level (t - lag);
        }
        for (int u = std::max (0, ticks - lag); u < ticks; ++u)
            level (u);
        c.gain = gain;
        c.gainStep = gainStep;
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
    loudness.finish (levelMatcher.pair);
    levelMatcher.gain = g;
    c.tick = (c.tick + n) & tickMask;
}

template <typename D>
inline void Engine::puffBlock (float* left, float* right, int n, const double (*bands)[2][tileSize]) noexcept
{
    using namespace simd;
    // The amount: constant at rest, else the ramp's values sample by sample.
    alignas (32) double amount[tileSize];
    const bool ramping = puffSmooth.isSmoothing();
    for (int i = 0; i < n; ++i)
        amount[i] = puffSmooth.getNextValue();

    constexpr int W = lanes<D>;
    const double ceil = (double) limiter.ceiling;
    float* const io[2] = { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        float* const x = io[ch];
        int i = 0;
        for (; i + W <= n; i += W)
        {
            const D p = load<D> (amount + i);
            const D y = inflate (load<D> (bands[0][ch] + i), load<D> (bands[1][ch] + i), load<D> (bands[2][ch] + i), load<D> (bands[3][ch] + i), p);
            const auto out = toFloat ((y < -1.0 ? splat<D> (-1.0) : (1.0 < y ? splat<D> (1.0) : y)) * ceil);
            if (! ramping)
                store (x + i, out);
            else
                for (int lane = 0; lane < W; ++lane)
                    if (p[lane] > 0.0)   // a ramp down to 0 passes its last samples unshaped
                        x[i + lane] = out[lane];
        }
        for (; i < n; ++i)
        {
            const double p = amount[i];
            if (! (p > 0.0))
                continue;
            x[i] = (float) (std::clamp (inflate (bands[0][ch][i], bands[1][ch][i], bands[2][ch][i], bands[3][ch][i], p), -1.0, 1.0) * ceil);
        }
    }
}

void Engine::padBlock (float* left, float* right, int n) noexcept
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

namespace
{
    // What the limiter's last loop does with PUFF's band split, pair by pair.
    constexpr int splitOnly = 0;    // the split's recursion alone (PUFF at 0)
    constexpr int keepBands = 1;    // and the bands kept for the shaping after the loop
    constexpr int splitLater = 2;   // nothing: the next run's HEAT pipeline takes the split
} // namespace

template <typename F, typename D, bool widest>
inline float Engine::processTiles (float* left, float* right, int numSamples) noexcept
{
    float maxGainReduction = 0.0f;
    alignas (32) float preLeft[tileSize], preRight[tileSize];
    alignas (32) double bands[4][2][tileSize];

    // PUFF's band split, its shaping and the latency pad of a finished run (the
    // limiter's output in place) whose split waits for the next run's HEAT
    // pipeline, where its recursion overlaps the stages'.
    float* waitingLeft = nullptr;
    float* waitingRight = nullptr;
    int waiting = 0;
    // PUFF shapes (some p > 0 ahead); only puffBlock() moves its ramp.
    const auto shaping = [this] { return puffSmooth.isSmoothing() || puffSmooth.getTargetValue() > 0.0; };
    const auto finishWaiting = [&] (BandSplitRun& split) __attribute__ ((always_inline))
    {
        split.finish (bandSplit.data());
        if (shaping())
        {
            if constexpr (widest)
                puffBlockWidest (waitingLeft, waitingRight, waiting, bands);
            else
                puffBlock<D> (waitingLeft, waitingRight, waiting, bands);
        }
        if (fractionalPad > 0)   // with no pad the ring is never read back before prepare clears it
            padBlock (waitingLeft, waitingRight, waiting);
        waiting = 0;
    };

    for (int start = 0; start < numSamples; start += tileSize)
    {
        const int n = std::min (tileSize, numSamples - start);
        float* const l = left + start;
        float* const r = right + start;
        std::copy (l, l + n, preLeft);
        std::copy (r, r + n, preRight);

        // HEAT: while its ramp moves the stages change at every sample, so they
        // run pair by pair; at rest on whole runs. heatIdle: it passed the run unchanged.
        bool heatIdle = false;
        {
            BandSplitRun split (bandSplit.data(), limiter.ceiling, bands);
            const bool keep = shaping();
            const auto splitWaiting = [&] (int i) __attribute__ ((always_inline))
            {
                if (keep)
                    split.step<true> (i, waitingLeft[i], waitingRight[i]);
                else
                    split.step<false> (i, waitingLeft[i], waitingRight[i]);
            };
            if (heatSmooth.isSmoothing())
            {
                for (int i = 0; i < waiting; ++i)
                    splitWaiting (i);
                for (int i = 0; i < n; ++i)
                    heat (l[i], r[i], start + i == 0);
            }
            else
            {
                if (start == 0)
                    setHeat (tubeA, tubeB, heatSmooth.getNextValue());
                heatIdle = ! (tubeA.mix > 0.0f) && ! (tubeB.mix > 0.0f);
                processBoth<F> (tubeA, tubeB, l, r, n, splitWaiting, waiting);
            }
            if (waiting > 0)
                finishWaiting (split);
        }

        // While GLUE is idle nothing it computes before the limiter depends on its
        // detector, which then runs later, inside the limiter's last loop on a copy
        // of its input, beside the band split's recursion. If HEAT passed the run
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
        glueBlock (l, r, preLeft, preRight, n, maxGainReduction, ! idle, ! levelIdle);

        // The limiter hands each finished pair straight to PUFF's band split, which
        // runs whatever PUFF is; the shaping only where some p > 0. When the next
        // run goes through HEAT's pipeline, the split waits for it instead.
        const int next = std::min (tileSize, numSamples - start - tileSize);
        const bool wait = next > 0 && ! heatSmooth.isSmoothing() && pipelines (tubeA, next);
        BandSplitRun split (bandSplit.data(), limiter.ceiling, bands);
        DetectorRun detector (compressor);
        LoudnessRun loudness (levelMatcher.pair);
        const auto limit = [&] (auto keep, auto detect, auto level) __attribute__ ((always_inline))
        {
            // With nothing to hand each pair to, the limiter scales and clips on vectors.
            constexpr bool alone = decltype (keep)::value == splitLater && ! decltype (detect)::value && ! decltype (level)::value;
            if constexpr (alone)
                limiter.processBlock<widest> (l, r, n);
            else
            {
                limiter.processBlock<widest> (l, r, n, [&] (int i, float L, float R) __attribute__ ((always_inline))
                {
                    if constexpr (decltype (keep)::value != splitLater)
                        split.step<decltype (keep)::value == keepBands> (i, L, R);
                    if constexpr (decltype (detect)::value)
                        detector.step (glueInLeft[i], glueInRight[i]);
                    if constexpr (decltype (level)::value)
                        if (i >= firstTick && ((i - firstTick) & tickMask) == 0)
                            loudness.step (glueInLeft[i], glueInRight[i], glueInLeft[i], glueInRight[i]);
                });
            }
        };
        using yes = std::true_type;
        using no = std::false_type;
        const auto withSplit = [&] (auto detect, auto level) __attribute__ ((always_inline))
        {
            if (wait)
                limit (std::integral_constant<int, splitLater> {}, detect, level);
            else if (shaping())
                limit (std::integral_constant<int, keepBands> {}, detect, level);
            else
                limit (std::integral_constant<int, splitOnly> {}, detect, level);
        };
        if (levelIdle)
            withSplit (yes {}, yes {});
        else if (idle)
            withSplit (yes {}, no {});
        else
            withSplit (no {}, no {});
        if (idle)
            detector.finish (compressor);
        if (levelIdle)
            loudness.finish (levelMatcher.pair);
        waitingLeft = l;
        waitingRight = r;
        waiting = n;
        if (! wait)
            finishWaiting (split);
    }
    return maxGainReduction;
}

#define DORNIK_WIDEST __attribute__ ((target ("avx2,avx512f,avx512vl,avx512dq,avx512bw"), noinline))

DORNIK_WIDEST void Engine::puffBlockWidest (float* left, float* right, int n, const double (*bands)[2][tileSize]) noexcept
{
    puffBlock<simd::v8df> (left, right, n, bands);
}

DORNIK_WIDEST void SafetyLimiter::gainsWidest (const float* gainDbs, float* gains, int n) noexcept
{
    gainsOf<simd::v8sf> (gainDbs, gains, n);
}

#undef DORNIK_WIDEST

namespace
{
    void loudnessBaseline (LoudnessPair& pair, const float* xL, const float* xR, const float* yL, const float* yR, int n, float lo, float hi, float* ratios) noexcept
    {
        pair.measureRun (xL, xR, yL, yR, n, lo, hi, ratios);
    }

    __attribute__ ((target ("avx2"))) void loudnessWide (LoudnessPair& pair, const float* xL, const float* xR, const float* yL, const float* yR, int n, float lo, float hi, float* ratios) noexcept
    {
        pair.measureRun (xL, xR, yL, yR, n, lo, hi, ratios);
    }

    float matchBaseline (LoudnessPair& meter, const float* dryL, const float* dryR, float* l, float* r, int n, float lo, float hi, float gain, float coeff, float bypass) noexcept
    {
        return matchRun (meter, dryL, dryR, l, r, n, lo, hi, gain, coeff, bypass);
    }

    __attribute__ ((target ("avx2"))) float matchWide (LoudnessPair& meter, const float* dryL, const float* dryR, float* l, float* r, int n, float lo, float hi, float gain, float coeff, float bypass) noexcept
    {
        return matchRun (meter, dryL, dryR, l, r, n, lo, hi, gain, coeff, bypass);
    }

    float sectionBaseline (Engine& e, float* left, float* right, int n) noexcept
    {
        return e.processTiles<simd::v4sf, simd::v2df> (left, right, n);
    }

    __attribute__ ((target ("avx2"))) float sectionWide (Engine& e, float* left, float* right, int n) noexcept
    {
        return e.processTiles<simd::v8sf, simd::v4df> (left, right, n);
    }

    // The widest path is the wide one with two loops of independent lanes on 512-bit
    // vectors, each in a function of its own (above): only there may the compiler
    // use AVX-512, so everything else is the wide path's code. (Built whole for
    // AVX-512, GCC 12's loop vectoriser got this function wrong: the level matcher's
    // measured smoother lost its update on the first pair. The path tests catch that.)
    __attribute__ ((target ("avx2"))) float sectionWidest (Engine& e, float* left, float* right, int n) noexcept
    {
        return e.processTiles<simd::v8sf, simd::v4df, true> (left, right, n);
    }
} // namespace

void measureLoudness (Path path, LoudnessPair& pair, const float* xL, const float* xR, const float* yL, const float* yR,
                      int n, float lo, float hi, float* ratios) noexcept
{
    switch (path)
    {
        case Path::wide:
        case Path::widest: loudnessWide (pair, xL, xR, yL, yR, n, lo, hi, ratios); return;
        case Path::baseline: loudnessBaseline (pair, xL, xR, yL, yR, n, lo, hi, ratios); return;
        case Path::reference:
        case Path::automatic: break;
    }
    const float fallback = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < n; ++i)
    {
        pair.measure (xL[i], xR[i], yL[i], yR[i]);
        if (ratios != nullptr)
            ratios[i] = pair.ratio (lo, hi, fallback);
    }
}

float matchLoudness (Path path, LoudnessPair& meter, const float* dryL, const float* dryR, float* l, float* r,
                     int n, float lo, float hi, float gain, float coeff, float bypass) noexcept
{
    jassert (simd::isWide (path) || path == Path::baseline);
    return simd::isWide (path) ? matchWide (meter, dryL, dryR, l, r, n, lo, hi, gain, coeff, bypass)
                              : matchBaseline (meter, dryL, dryR, l, r, n, lo, hi, gain, coeff, bypass);
}

float Engine::processSection (float* left, float* right, int numSamples) noexcept
{
    switch (path)
    {
        case Path::wide: return sectionWide (*this, left, right, numSamples);
        case Path::widest: return sectionWidest (*this, left, right, numSamples);
        case Path::baseline: return sectionBaseline (*this, left, right, numSamples);
        case Path::reference:
        case Path::automatic: break;
    }
    return processSectionReference (left, right, numSamples);
}

} // namespace dornik
