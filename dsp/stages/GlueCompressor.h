#pragma once

#include "maths/FloatMath.h"
#include "maths/Levels.h"
#include "simd/Simd.h"
#include "stages/Loudness.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace dornik
{

/** The compressor's settings: fixed values of simple mode, the Advanced values
    copied from the parameters, and the attack and release the coefficients were
    last computed from. */
struct GlueSettings
{
    float simpleAttack = 80.0f;        ///< ms, simple mode: slow attack lets transients through
    float simpleRelease = 10.0f;       ///< ms, simple mode
    float simpleThreshold = -30.0f;    ///< dB, simple mode's threshold at GLUE 100 %
    float simpleRatio = 2.0f;          ///< x:1, simple mode
    float simpleMaxReduction = 3.0f;   ///< dB, simple mode's limit at GLUE 100 %
    bool advanced = false;             ///< Advanced mode; audio thread (snapshot)
    float threshold = -30.0f;          ///< dB, Advanced; audio thread (snapshot)
    float ratio = 2.0f;                ///< x:1, Advanced; audio thread (snapshot)
    float attack = 80.0f;              ///< ms, Advanced; audio thread (snapshot)
    float release = 10.0f;             ///< ms, Advanced; audio thread (snapshot)
    float cachedAttack = -1.0f;        ///< ms the coefficients were computed from; audio thread
    float cachedRelease = -1.0f;       ///< ms the coefficients were computed from; audio thread

    float activeAttack() const noexcept { return advanced ? attack : simpleAttack; }
    float activeRelease() const noexcept { return advanced ? release : simpleRelease; }
    /** True when the coefficients were computed from the attack and release in use (no change pending). */
    bool coefficientsCurrent() const noexcept { return activeAttack() == cachedAttack && activeRelease() == cachedRelease; }
};

/** GLUE: a feed-forward, stereo-linked peak compressor. The peak-hold detector
    runs at the oversampled rate; the gain computer, its smoothing and the make-up
    run once per host sample on the tick, and the gain is interpolated linearly
    over the oversampled samples in between. */
struct GlueCompressor
{
    /** Stores the rates, computes the coefficients of the active mode and clears; message thread. */
    void prepare (GlueSettings& settings, double sampleRate, double oversampledRate, int oversampling) noexcept
    {
        hostRate = sampleRate;
        osRate = oversampledRate;
        factor = oversampling;
        updateCoefficients (settings, true);
        holdLength = (int) std::lround (0.02 * osRate);   // 20 ms
        gainReduction = 0.0f;
        heldPeak = 0.0f;
        holdCounter = 0;
        tick = 0;
        gain = 1.0f;
        gainStep = 0.0f;
    }

    /** Recomputes the coefficients when the attack or release in use changed (or always when forced). */
    void updateCoefficients (GlueSettings& settings, bool force) noexcept
    {
        const float a = settings.activeAttack(), r = settings.activeRelease();
        if (! force && a == settings.cachedAttack && r == settings.cachedRelease)
            return;
        settings.cachedAttack = a;
        settings.cachedRelease = r;
        const double ta = (double) std::max (a, 0.1f) * 0.001;
        const double tr = (double) std::max (r, 0.1f) * 0.001;
        attackCoeff = (float) std::exp (-1.0 / (hostRate * ta));
        releaseCoeff = (float) std::exp (-1.0 / (hostRate * tr));
        detectorRelease = (float) std::exp (-1.0 / (tr * osRate));
    }

    /** Compresses one oversampled pair in place; returns true on the tick sample,
        where the level matcher measures next; audio thread. */
    template <typename Ramp>
    inline bool process (float& left, float& right, GlueSettings& settings, Ramp& glueSmooth) noexcept
    {
        detect (std::max (std::abs (left), std::abs (right)), heldPeak, holdCounter);

        const bool isTick = tick == 0;
        if (isTick)
            computeGain (settings, glueSmooth.getNextValue());

        gain = gain + gainStep;
        left *= gain;
        right *= gain;
        tick = (tick + 1) % factor;
        return isTick;
    }

    /** Sets the gain ramp from one tick to the next: step = (target - gain) / factor,
        added at every oversampled sample. Rounding leaves the ramp a few ulps off
        its target, and once the step is below half an ulp of the gain it is lost
        and the gain would rest there for good, at a value that depends on the way
        it came (after a prepare, or after a ramp): two renders of the same settings
        would differ. So a step that moves the gain no more puts the gain on the
        target itself, a jump of at most a few ulps. On the tick; audio thread. */
    static inline void rampTo (float target, float& gain, float& step, int factor) noexcept
    {
        step = (target - gain) / (float) factor;
        if (gain + step == gain)
        {
            gain = target;
            step = 0.0f;
        }
    }

    /** The detector's step for the peak p of one pair, on state held by the caller:
        a new peak is held for 20 ms, then decays with the release. Written without
        branches (the same values as if / else if / else); audio thread. */
    inline void detect (float p, float& peak, int& counter) const noexcept
    {
        detect (p, peak, counter, detectorRelease, holdLength);
    }

    /** The same step with the release and the hold length held by the caller too. */
    static inline void detect (float p, float& peak, int& counter, float release, int hold) noexcept
    {
        const bool rise = p >= peak, holding = counter > 0;
        const float decayed = std::max (peak * release, p);
        peak = rise ? p : (holding ? peak : decayed);
        counter = rise ? hold : (holding ? counter - 1 : counter);
    }

    /** The gain computer, once per host sample, for the GLUE amount g (0..1). */
    inline void computeGain (GlueSettings& settings, float g) noexcept
    {
        updateCoefficients (settings, false);
        const float r = targetReduction (heldPeak, g, settings);
        smooth (r);
        rampTo (targetGain (gainReduction, g, settings), gain, gainStep, factor);
    }

    /** The target reduction r (dB) for a held peak and a GLUE amount g, on a float
        or on float vector lanes (ticks side by side). */
    template <typename T>
    __attribute__ ((always_inline)) static inline T targetReduction (T peak, T g, const GlueSettings& settings) noexcept
    {
        // Simple mode: GLUE lowers the threshold from -18 to -30 dB and raises the
        // limit from 0 to 3 dB at 2:1. Advanced: the parameters, 24 dB at most.
        const bool advanced = settings.advanced;
        const T threshold = advanced ? simd::constant<T> (settings.threshold) : -18.0f + g * (settings.simpleThreshold + 18.0f);
        const T ratio = simd::constant<T> (advanced ? std::clamp (settings.ratio, 1.0f, 20.0f) : settings.simpleRatio);
        const T maxReduction = advanced ? simd::constant<T> (24.0f) : settings.simpleMaxReduction * g;

        const T level = gainToDb (peak < 1e-9f ? simd::constant<T> (1e-9f) : peak);
        const T over = level - threshold;
        const T slope = 1.0f - 1.0f / ratio;
        const T twice = 2.0f * over;
        const T knee = slope * ((over + 3.0f) * (over + 3.0f)) / 12.0f;   // 6 dB soft knee
        T r = twice <= -6.0f ? simd::constant<T> (0.0f) : (twice >= 6.0f ? slope * over : knee);

        r = maxReduction * fmath::tanh (r / maxReduction); // approaches the limit, never reaches it
        if (advanced)
            r = r * g;                                       // GLUE as depth

        // No reduction without a limit, a peak, or (Advanced) depth.
        r = peak > 0.0f ? r : simd::constant<T> (0.0f);
        return advanced ? (g <= 0.0f ? simd::constant<T> (0.0f) : r) : (maxReduction <= 0.0001f ? simd::constant<T> (0.0f) : r);
    }

    /** The gain reduction's smoothing towards r: attack while it rises, else release. */
    inline void smooth (float r) noexcept
    {
        const float coeff = r > gainReduction ? attackCoeff : releaseCoeff;
        gainReduction = r + (gainReduction - r) * coeff;
    }

    /** The gain the ramp heads for from a smoothed gain reduction (dB) at GLUE amount
        g: the make-up (simple mode: half the limit) minus the reduction, as a linear
        factor, or exactly 1 when there is neither; on a float or on float vector
        lanes (ticks side by side, the exponential only when some lane needs it). */
    template <typename T>
    __attribute__ ((always_inline)) static inline T targetGain (T reduction, T g, const GlueSettings& settings) noexcept
    {
        if constexpr (! simd::isVector<T>)
        {
            const float makeUp = settings.advanced ? 0.0f : settings.simpleMaxReduction * g / 2.0f;
            return (makeUp > 0.0f || reduction > 1e-6f) ? dbToGain (makeUp - reduction) : 1.0f;
        }
        else
        {
            const T makeUp = settings.advanced ? T {} : settings.simpleMaxReduction * g / 2.0f;
            const auto moves = (makeUp > 0.0f) | (reduction > 1e-6f);
            const T one = simd::splat<T> (1.0f);
            return simd::anyLane (moves) ? (moves ? dbToGain (makeUp - reduction) : one) : one;
        }
    }

    float attackCoeff = 0.0f;          ///< gain-reduction smoother while rising, at the host rate; audio thread
    float releaseCoeff = 0.0f;         ///< gain-reduction smoother while falling, at the host rate; audio thread
    float gainReduction = 0.0f;        ///< smoothed reduction, dB >= 0; audio thread (meter source)
    float heldPeak = 0.0f;             ///< detector output, linear; audio thread
    float detectorRelease = 0.0f;      ///< held peak's decay per oversampled sample; audio thread
    int holdLength = 0;                ///< oversampled samples of hold, 20 ms; set by prepare
    int holdCounter = 0;               ///< hold samples left; audio thread
    int factor = 1;                    ///< oversampling factor; set by prepare
    int tick = 0;                      ///< 0 .. factor - 1, 0 on the tick; audio thread
    double hostRate = 48000.0;         ///< Hz; set by prepare
    double osRate = 48000.0;           ///< Hz; set by prepare
    float gain = 1.0f;                 ///< interpolated linear gain on both channels; audio thread
    float gainStep = 0.0f;             ///< added to gain at every oversampled sample; audio thread
};

/** The compressor's detector over a run of pairs, with its state and constants in
    locals, so that it can run inside another stage's loop (vector paths). The state
    goes back into the compressor when the run ends. */
class DetectorRun
{
public:
    explicit DetectorRun (GlueCompressor& c) noexcept
        : owner (c), release (c.detectorRelease), hold (c.holdLength), peak (c.heldPeak), counter (c.holdCounter)
    {
    }

    ~DetectorRun()
    {
        owner.heldPeak = peak;
        owner.holdCounter = counter;
    }

    DetectorRun (const DetectorRun&) = delete;
    DetectorRun& operator= (const DetectorRun&) = delete;

    /** One pair as the compressor's input; audio thread. */
    __attribute__ ((always_inline)) inline void step (float left, float right) noexcept
    {
        GlueCompressor::detect (std::max (std::abs (left), std::abs (right)), peak, counter, release, hold);
    }

    /** The held peak after the last step, linear. */
    float heldPeak() const noexcept { return peak; }

    /** Takes the compressor's detector release again (after a change of release). */
    void followRelease() noexcept { release = owner.detectorRelease; }

private:
    GlueCompressor& owner;
    float release;   ///< the compressor's detectorRelease
    const int hold;  ///< the compressor's holdLength
    float peak;      ///< held peak, linear
    int counter;     ///< hold samples left
};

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


/** True while GLUE stays at exactly unity over the next run whatever its detector
    finds: the amount at 0 without a ramp, no reduction left, the gain at 1 and no
    change of attack or release pending; glueRun() may then leave the detector to the
    caller; audio thread. */
template <typename Ramp>
inline bool glueIdle (const GlueCompressor& c, const GlueSettings& glueSettings, const Ramp& glueSmooth) noexcept
{
    return ! glueSmooth.isSmoothing() && glueSmooth.getTargetValue() == 0.0f
        && c.gainReduction == 0.0f && c.gain == 1.0f && c.gainStep == 0.0f
        && glueSettings.coefficientsCurrent();
}

/** The detector over a run of pairs, noting the held peak at each tick (the first
    at pair firstTick, then every factor pairs) in peaks: the detector pass of a
    later glueRun(), run ahead inside another stage's loop (see processTiles()),
    for runs with no change of attack or release pending. The state goes back into
    the compressor when it ends; audio thread. */
class TickPeaks
{
public:
    TickPeaks (GlueCompressor& c, const float* inLeft, const float* inRight, int pairs, int firstTick, float* peaksOut) noexcept
        : run (c), left (inLeft), right (inRight), n (pairs), first (firstTick), mask (c.factor - 1),
          shift (c.factor == 4 ? 2 : (c.factor == 2 ? 1 : 0)), peaks (peaksOut)
    {
    }

    /** Pair i of the run (nothing from pair n on); audio thread. */
    __attribute__ ((always_inline)) inline void step (int i) noexcept
    {
        if (i >= n)
            return;
        run.step (left[i], right[i]);
        if (i >= first && ((i - first) & mask) == 0)
            peaks[(i - first) >> shift] = run.heldPeak();
    }

private:
    DetectorRun run;
    const float* const left;
    const float* const right;
    const int n, first, mask, shift;
    float* const peaks;
};

/** GLUE and the level match on n <= tileSize pairs in place (vector paths), pre the
    pairs from before HEAT, the same bits as GlueCompressor::process() and
    LevelMatcher::measure() pair by pair: the detector only with detect (else the
    caller runs it), from the held peaks of the ticks in peaksAhead when the caller
    ran it ahead (TickPeaks; tileSize + 4 floats, written past the ticks), and at
    unity the level matcher's measurement only with measure (else the caller's, its
    gain then exactly 1); maxGainReduction takes the largest reduction of the run
    (dB); audio thread. */
template <typename Ramp>
__attribute__ ((always_inline)) inline void glueRun (GlueCompressor& c, GlueSettings& glueSettings, Ramp& glueSmooth, LevelMatcher& levelMatcher,
                                                    float* left, float* right, const float* preLeft, const float* preRight, int n,
                                                    float& maxGainReduction, bool detect, bool measure, float* peaksAhead = nullptr) noexcept
{
    // GLUE in passes, each with its state in locals: the detector over the run,
    // noting the held peak at each tick; the gain computer's reductions for all
    // ticks side by side (they depend only on the peak and the GLUE ramp); the
    // smoothing of the reduction tick by tick; the target gains side by side; then
    // the gain ramp over the run, with the level matcher at its ticks.
    using simd::v4sf;
    alignas (32) float tickPeaks[tileSize + 4], tickAmount[tileSize + 4], tickReduction[tileSize + 4], tickTarget[tileSize + 4];
    float* const tickPeak = peaksAhead != nullptr ? peaksAhead : tickPeaks;

    const int factor = c.factor, tickMask = factor - 1;   // the factor is 1, 2 or 4
    const int firstTick = (factor - c.tick) & tickMask;
    const int ticks = n > firstTick ? (n - firstTick + tickMask) / factor : 0;
    const float reductionBefore = c.gainReduction;

    if (detect && peaksAhead == nullptr)
    {
        // A change of attack or release reaches the coefficients at the first tick,
        // after that tick's detector step: the detector's release changes there.
        const bool change = ticks > 0 && ! glueSettings.coefficientsCurrent();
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
    // recursions beside the ramp's. The meter hands a tick's levels out two ticks
    // later (its stages are skewed); the level gain, which holds from a tick to
    // the next, follows two ticks after that, so the ratio's division and root
    // wait in none of the recursions. The loop only notes each pair's ramp gain
    // and level gain; a pass over the run then applies both, (x ramp) level as
    // pair by pair, on vectors.
    constexpr int lag = LoudnessRun::gainLag;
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

} // namespace dornik
