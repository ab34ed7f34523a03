#pragma once

#include "blocks/Biquad.h"
#include "maths/FloatMath.h"
#include "simd/Simd.h"

#include <algorithm>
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
