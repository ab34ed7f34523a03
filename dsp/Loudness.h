#pragma once

#include "Biquad.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>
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

    /** measure() then ratio() for each of n <= tileSize samples (vector paths): the
        four filters side by side in one 4-lane double vector, the two smoothers in a
        2-lane one, and the ratios of the whole run afterwards. ratios[i] is
        the clamped ratio after sample i, or NaN where ratio() would fall back (a
        null ratios only measures);
        the same bits as sample by sample; audio thread. */
    __attribute__ ((always_inline)) inline void measureRun (const float* xL, const float* xR, const float* yL, const float* yR,
                                                            int n, float lo, float hi, float* ratios) noexcept
    {
        using namespace simd;
        using Q = v4df;
        KWeighting* const k[4] = { &refLeft, &refRight, &measLeft, &measRight };
        const auto lanesOf = [&k] (Biquad KWeighting::*section, double Biquad::*m) __attribute__ ((always_inline))
        {
            return Q { (k[0]->*section).*m, (k[1]->*section).*m, (k[2]->*section).*m, (k[3]->*section).*m };
        };
        const Q sb0 = lanesOf (&KWeighting::shelf, &Biquad::b0), sb1 = lanesOf (&KWeighting::shelf, &Biquad::b1);
        const Q sb2 = lanesOf (&KWeighting::shelf, &Biquad::b2), sa1 = lanesOf (&KWeighting::shelf, &Biquad::a1);
        const Q sa2 = lanesOf (&KWeighting::shelf, &Biquad::a2);
        const Q hb0 = lanesOf (&KWeighting::highPass, &Biquad::b0), hb1 = lanesOf (&KWeighting::highPass, &Biquad::b1);
        const Q hb2 = lanesOf (&KWeighting::highPass, &Biquad::b2), ha1 = lanesOf (&KWeighting::highPass, &Biquad::a1);
        const Q ha2 = lanesOf (&KWeighting::highPass, &Biquad::a2);
        Q ss1 = lanesOf (&KWeighting::shelf, &Biquad::s1), ss2 = lanesOf (&KWeighting::shelf, &Biquad::s2);
        Q hs1 = lanesOf (&KWeighting::highPass, &Biquad::s1), hs2 = lanesOf (&KWeighting::highPass, &Biquad::s2);
        v2df s1 { s1Ref, s1Meas }, s2 { s2Ref, s2Meas };
        const v2df cc = splat<v2df> (c);

        alignas (32) double levels[2][tileSize];
        for (int i = 0; i < n; ++i)
        {
            const Q x { (double) xL[i], (double) xR[i], (double) yL[i], (double) yR[i] };
            const Q shelved = roundToFloat (Biquad::step (x, ss1, ss2, sb0, sb1, sb2, sa1, sa2));
            const Q w = roundToFloat (Biquad::step (shelved, hs1, hs2, hb0, hb1, hb2, ha1, ha2));
            const Q sq = w * w;
            const v2df p { sq[0] + sq[1], sq[2] + sq[3] };
            if (p[0] > 1e-12 || p[1] > 1e-12)
            {
                s1 = p + (s1 - p) * cc;
                s2 = s1 + (s2 - s1) * cc;
            }
            levels[0][i] = s2[0];
            levels[1][i] = s2[1];
        }
        for (int j = 0; j < 4; ++j)
        {
            k[j]->shelf.s1 = ss1[j];
            k[j]->shelf.s2 = ss2[j];
            k[j]->highPass.s1 = hs1[j];
            k[j]->highPass.s2 = hs2[j];
        }
        s1Ref = s1[0];
        s1Meas = s1[1];
        s2Ref = s2[0];
        s2Meas = s2[1];

        if (ratios == nullptr)
            return;

        // The ratios after the recursion, where their divisions and square roots
        // (exact roundings, so the same bits) overlap instead of waiting in line.
        for (int i = 0; i < n; ++i)
        {
            const double ref = levels[0][i], meas = levels[1][i];
            ratios[i] = ref > 1e-14 && meas > 1e-14 ? std::clamp ((float) std::sqrt (ref / meas), lo, hi)
                                                    : std::numeric_limits<float>::quiet_NaN();
        }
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

    /** measure() on n <= tileSize ticks (vector paths); gains[t] is the gain after tick t. */
    __attribute__ ((always_inline)) inline void measureRun (const float* preL, const float* preR, const float* postL, const float* postR,
                                                            int n, bool advanced, float* gains) noexcept
    {
        pair.measureRun (preL, preR, postL, postR, n, 0.25118864f, advanced ? maxGainAdvanced : maxGainSimple, gains);
        float g = gain;
        for (int t = 0; t < n; ++t)
        {
            g = gains[t] == gains[t] ? gains[t] : g;   // NaN: the levels are too low yet, the gain holds
            gains[t] = g;
        }
        gain = g;
    }

    static inline const float maxGainAdvanced = std::exp (2.7631021f);   // +24 dB
    static inline const float maxGainSimple = std::exp (0.46051702f);    // +4 dB

    LoudnessPair pair;    ///< reference = section input, measured = after GLUE; audio thread
    float gain = 1.0f;    ///< linear gain after GLUE; audio thread
};

} // namespace dornik
