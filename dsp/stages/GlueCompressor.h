#pragma once

#include "maths/FloatMath.h"
#include "maths/Levels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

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

} // namespace dornik
