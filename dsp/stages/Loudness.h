#pragma once

#include "maths/FloatMath.h"
#include "primitives/Biquad.h"
#include "simd/Simd.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

namespace dornik
{

/** The two filter stages of the BS.1770 loudness weighting as cookbook biquads at
    the host rate: a +4 dB high shelf near 1681 Hz, then a high-pass near 38 Hz. */
struct KWeighting
{
    /** Sets both sections for a host rate and clears them; message thread. */
    void prepare (double sr) noexcept
    {
        {
            const double w = 10562.034501368884 / sr;        // 2 pi 1681 Hz
            const double A = 1.2589254117941673;             // 10^(4/40): +4 dB
            const double cw = std::cos (w);
            const double alpha = std::sin (w) / 1.4142;
            const double t = 2.244036908603927 * alpha;      // 2 sqrt(A) alpha
            const double P = (A + 1.0) + (A - 1.0) * cw;
            const double Q = (A + 1.0) * cw + (A - 1.0);
            const double U = (A - 1.0) - (A + 1.0) * cw;
            const double S = (A + 1.0) - (A - 1.0) * cw;
            const double a0 = S + t;
            shelf.b0 = A * (P + t) / a0;
            shelf.b1 = -2.0 * A * Q / a0;
            shelf.b2 = A * (P - t) / a0;
            shelf.a1 = 2.0 * U / a0;
            shelf.a2 = (S - t) / a0;
        }
        {
            const double w = 238.76104167282426 / sr;        // 2 pi 38 Hz
            highPass = Biquad::highPass (std::cos (w), std::sin (w));   // Q = 0.5
        }
        reset();
    }

    void reset() noexcept { shelf.reset(); highPass.reset(); }

    /** One weighted value, rounded to float after each section; audio thread. */
    inline float process (float x) noexcept
    {
        return (float) weigh (shelf, highPass, (double) x);
    }

    /** The weighting of x on a pair of sections (one channel's, or several side by
        side in lanes): the shelf, then the high-pass, each output rounded to float
        as it is handed on. */
    template <typename S, typename D>
    __attribute__ ((always_inline)) static inline D weigh (S& shelfSection, S& highPassSection, D x) noexcept
    {
        return highPassed (highPassSection, shelved (shelfSection, x));
    }

    /** weigh()'s first half: the shelf's output, rounded to float. */
    template <typename S, typename D>
    __attribute__ ((always_inline)) static inline D shelved (S& shelfSection, D x) noexcept
    {
        return simd::roundToFloat (shelfSection.process (x));
    }

    /** weigh()'s second half: the high-pass output of the shelved signal, rounded to float. */
    template <typename S, typename D>
    __attribute__ ((always_inline)) static inline D highPassed (S& highPassSection, D shelvedX) noexcept
    {
        return simd::roundToFloat (highPassSection.process (shelvedX));
    }

    Biquad shelf;      ///< +4 dB high shelf; audio thread
    Biquad highPass;   ///< 38 Hz high-pass; audio thread
};

/** The loudness smoothers' step for a new power p, on a double or on lanes side by
    side: two cascaded one-poles, s1 = p + (s1 - p) c, s2 = s1 + (s2 - s1) c. */
template <typename T>
__attribute__ ((always_inline)) inline void smoothPower (T p, T& s1, T& s2, T c) noexcept
{
    s1 = p + (s1 - p) * c;
    s2 = s1 + (s2 - s1) * c;
}

/** A smoothed gain's step towards a target: g = t + (g - t) c. */
__attribute__ ((always_inline)) inline float ease (float gain, float target, float coeff) noexcept
{
    return target + (gain - target) * coeff;
}

/** ease() towards a target that holds still (OUTPUT's gain). A few ulps from the
    target, t + (g - t) c rounds back to g and the gain would rest there for good, at
    a value that depends on the way it came (from a prepare, or at the end of a ramp):
    two renders of the same settings would differ. So a step that moves the gain no
    more puts it on the target itself, a jump of a few ulps. (MATCH's target follows
    the measured loudness, whose own state carries the history; it eases plainly.) */
__attribute__ ((always_inline)) inline float easeTo (float gain, float target, float coeff) noexcept
{
    const float next = ease (gain, target, coeff);
    return next == gain ? target : next;
}

/** The output's crossfade: the processed sample times its gain, faded against the dry
    one by the bypass position b (0 processed, 1 dry): x g (1 - b) + dry b. */
__attribute__ ((always_inline)) inline float crossfade (float x, float dry, float gain, float b) noexcept
{
    return x * gain * (1.0f - b) + dry * b;
}

/** Smoothed K-weighted power of a reference pair and a measured pair: the squares
    of both channels summed, then two cascaded 500 ms one-poles. Silence (both
    powers at or below 1e-12) holds the levels instead of dragging them down. */
struct LoudnessPair
{
    /** Sets the filters and the smoothing for a host rate and clears; message thread. */
    void prepare (double sr) noexcept
    {
        for (auto* k : { &refLeft, &refRight, &measLeft, &measRight })
            k->prepare (sr);
        c = std::exp (-1.0 / (0.5 * sr));
        s1Ref = s1Meas = s2Ref = s2Meas = 0.0;
    }

    /** True when a pair's powers move the levels: either is above the silence gate. */
    static inline bool audible (double pRef, double pMeas) noexcept { return pRef > 1e-12 || pMeas > 1e-12; }

    /** Measures one reference pair against one measured pair; audio thread. */
    inline void measure (float xL, float xR, float yL, float yR) noexcept
    {
        const float kL = refLeft.process (xL), kR = refRight.process (xR);
        const float mL = measLeft.process (yL), mR = measRight.process (yR);
        const double pRef = (double) kL * kL + (double) kR * kR;
        const double pMeas = (double) mL * mL + (double) mR * mR;
        if (audible (pRef, pMeas))
        {
            smoothPower (pRef, s1Ref, s2Ref, c);
            smoothPower (pMeas, s1Meas, s2Meas, c);
        }
    }

    /** sqrt(reference / measured) as a float clamped to [lo, hi], or fallback while
        either level is still (near) zero; audio thread. */
    inline float ratio (float lo, float hi, float fallback) const noexcept
    {
        return ratioOf (s2Ref, s2Meas, lo, hi, fallback);
    }

    /** The same for given smoothed levels (reference, measured). */
    static inline float ratioOf (double ref, double meas, float lo, float hi, float fallback) noexcept
    {
        if (ref > 1e-14 && meas > 1e-14)
            return std::clamp ((float) std::sqrt (ref / meas), lo, hi);
        return fallback;
    }

    /** True when the measured side's filters and smoothers are in exactly the state
        of the reference side's: measuring the same pair on both sides then keeps
        them so, and the ratio is exactly 1 (or falls back); audio thread. */
    bool symmetric() const noexcept
    {
        const auto same = [] (const KWeighting& a, const KWeighting& b)
        {
            const double x[4] = { a.shelf.s1, a.shelf.s2, a.highPass.s1, a.highPass.s2 };
            const double y[4] = { b.shelf.s1, b.shelf.s2, b.highPass.s1, b.highPass.s2 };
            return std::memcmp (x, y, sizeof (x)) == 0;
        };
        const double ref[2] = { s1Ref, s2Ref }, meas[2] = { s1Meas, s2Meas };
        return same (refLeft, measLeft) && same (refRight, measRight) && std::memcmp (ref, meas, sizeof (ref)) == 0;
    }

    KWeighting refLeft, refRight, measLeft, measRight;   ///< weighting of the four signals; audio thread
    double s1Ref = 0.0, s1Meas = 0.0;                    ///< first smoothing stage; audio thread
    double s2Ref = 0.0, s2Meas = 0.0;                    ///< second smoothing stage; audio thread
    double c = 0.0;                                      ///< smoothing coefficient exp(-1 / (0.5 s * sr)); set by prepare
};

/** The output's measurement over n samples, pair by pair in the written order (the
    reference path's kernel): measure(), then ratio() into ratios[i] with NaN where
    it would fall back (a null ratios only measures); audio thread. */
inline void measurePairs (LoudnessPair& pair, const float* xL, const float* xR, const float* yL, const float* yR,
                          int n, float lo, float hi, float* ratios) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        pair.measure (xL[i], xR[i], yL[i], yR[i]);
        if (ratios != nullptr)
            ratios[i] = pair.ratio (lo, hi, std::numeric_limits<float>::quiet_NaN());
    }
}

/** The output's level match over n samples with OUTPUT and the bypass fade at rest,
    pair by pair in the written order (the reference path's kernel): each dry pair
    measured against the output pair, the applied gain eased towards their ratio,
    g = t + (g - t) c (t held at g while the levels are too low for a ratio), and
    the output crossfaded with a fixed bypass position b. Returns the applied gain
    after the run; audio thread. */
inline float matchPairs (LoudnessPair& meter, const float* dryL, const float* dryR, float* l, float* r,
                         int n, float lo, float hi, float gain, float coeff, float bypass) noexcept
{
    for (int j = 0; j < n; ++j)
    {
        meter.measure (dryL[j], dryR[j], l[j], r[j]);
        gain = ease (gain, meter.ratio (lo, hi, gain), coeff);
        l[j] = crossfade (l[j], dryL[j], gain, bypass);
        r[j] = crossfade (r[j], dryR[j], gain, bypass);
    }
    return gain;
}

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

    /** How many samples a gain that follows the levels runs behind the samples pushed:
        push() hands a sample's levels out two pushes later (its stages are skewed by
        one sample each), and the gain waits two more, so that the ratio's division
        and root between them wait in neither recursion. */
    static constexpr int gainLag = 4;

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
template <typename Pair>   // a template, so that only its callers, the kernels built per instruction set, build its vectors
__attribute__ ((always_inline)) inline void measureRun (Pair& pair, const float* xL, const float* xR, const float* yL, const float* yR,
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
template <typename Pair>   // a template, so that only its callers, the kernels built per instruction set, build its vectors
__attribute__ ((always_inline)) inline float matchRun (Pair& meter, const float* dryL, const float* dryR, float* l, float* r,
                                                       int n, float lo, float hi, float gain, float coeff, float bypass) noexcept
{
    constexpr int lag = LoudnessRun::gainLag;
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

/** The internal level match: keeps the loudness after HEAT and GLUE near the
    loudness before them. -12 dB at most down; up to +4 dB in simple mode, where
    GLUE's own make-up is part of the sound, and up to +24 dB in Advanced mode. */
struct LevelMatcher
{
    void prepare (double sr) noexcept { pair.prepare (sr); gain = 1.0f; }

    /** On the tick: measures pre-HEAT against post-GLUE and updates the gain; audio thread. */
    inline void measure (float preL, float preR, float postL, float postR, bool advanced) noexcept
    {
        pair.measure (preL, preR, postL, postR);
        gain = pair.ratio (lowest, advanced ? maxGainAdvanced : maxGainSimple, gain);
    }

    static constexpr float lowest = 0.25118864f;                                  // -12 dB
    static inline const float maxGainAdvanced = fmath::exp (2.7631021f);   // +24 dB
    static inline const float maxGainSimple = fmath::exp (0.46051702f);    // +4 dB

    LoudnessPair pair;    ///< reference = section input, measured = after GLUE; audio thread
    float gain = 1.0f;    ///< linear gain after GLUE; audio thread
};

} // namespace dornik
