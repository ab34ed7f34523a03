#pragma once

#include "Biquad.h"

#include <algorithm>
#include <cmath>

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
            const double cw = std::cos (w);
            const double alpha = std::sin (w);               // Q = 0.5
            const double a0 = 1.0 + alpha;
            highPass.b0 = (1.0 + cw) / 2.0 / a0;
            highPass.b1 = -(1.0 + cw) / a0;
            highPass.b2 = highPass.b0;
            highPass.a1 = -2.0 * cw / a0;
            highPass.a2 = (1.0 - alpha) / a0;
        }
        reset();
    }

    void reset() noexcept { shelf.reset(); highPass.reset(); }

    /** One weighted value, rounded to float after each section; audio thread. */
    inline float process (float x) noexcept
    {
        const float s = (float) shelf.process ((double) x);
        return (float) highPass.process ((double) s);
    }

    Biquad shelf;      ///< +4 dB high shelf; audio thread
    Biquad highPass;   ///< 38 Hz high-pass; audio thread
};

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

    /** Measures one reference pair against one measured pair; audio thread. */
    inline void measure (float xL, float xR, float yL, float yR) noexcept
    {
        const float kL = refLeft.process (xL), kR = refRight.process (xR);
        const float mL = measLeft.process (yL), mR = measRight.process (yR);
        const double pRef = (double) kL * kL + (double) kR * kR;
        const double pMeas = (double) mL * mL + (double) mR * mR;
        if (pRef > 1e-12 || pMeas > 1e-12)
        {
            s1Ref = pRef + (s1Ref - pRef) * c;
            s2Ref = s1Ref + (s2Ref - s1Ref) * c;
            s1Meas = pMeas + (s1Meas - pMeas) * c;
            s2Meas = s1Meas + (s2Meas - s1Meas) * c;
        }
    }

    /** sqrt(reference / measured) as a float clamped to [lo, hi], or fallback while
        either level is still (near) zero; audio thread. */
    inline float ratio (float lo, float hi, float fallback) const noexcept
    {
        if (s2Ref > 1e-14 && s2Meas > 1e-14)
            return std::clamp ((float) std::sqrt (s2Ref / s2Meas), lo, hi);
        return fallback;
    }

    KWeighting refLeft, refRight, measLeft, measRight;   ///< weighting of the four signals; audio thread
    double s1Ref = 0.0, s1Meas = 0.0;                    ///< first smoothing stage; audio thread
    double s2Ref = 0.0, s2Meas = 0.0;                    ///< second smoothing stage; audio thread
    double c = 0.0;                                      ///< smoothing coefficient exp(-1 / (0.5 s * sr)); set by prepare
};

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
        gain = pair.ratio (0.25118864f, advanced ? maxGainAdvanced : maxGainSimple, gain);
    }

    static inline const float maxGainAdvanced = std::exp (2.7631021f);   // +24 dB
    static inline const float maxGainSimple = std::exp (0.46051702f);    // +4 dB

    LoudnessPair pair;    ///< reference = section input, measured = after GLUE; audio thread
    float gain = 1.0f;    ///< linear gain after GLUE; audio thread
};

} // namespace dornik
