#pragma once

#include "Biquad.h"
#include "FloatMath.h"
#include "Simd.h"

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
        return ratioOf (s2Ref, s2Meas, lo, hi, fallback);
    }

    /** The same for given smoothed levels (reference, measured). */
    static inline float ratioOf (double ref, double meas, float lo, float hi, float fallback) noexcept
    {
        if (ref > 1e-14 && meas > 1e-14)
            return std::clamp ((float) std::sqrt (ref / meas), lo, hi);
        return fallback;
    }

    /** measure() then ratio() for each of n <= tileSize samples (vector paths): the
        four filters side by side in one 4-lane double vector, the two smoothers in a
        2-lane one, and the ratios of the whole run afterwards. ratios[i] is
        the clamped ratio after sample i, or NaN where ratio() would fall back (a
        null ratios only measures);
        the same bits as sample by sample; audio thread. */
    __attribute__ ((always_inline)) inline void measureRun (const float* xL, const float* xR, const float* yL, const float* yR,
                                                            int n, float lo, float hi, float* ratios) noexcept;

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

/** A loudness pair's measure() with the four filters side by side in one 4-lane
    double vector and the two smoothers in a 2-lane one, the states in registers,
    a sample at a time (vector paths); the same bits as measure(). */
struct LoudnessRun
{
    using Q = simd::v4df;
    using P = simd::v2df;

    explicit LoudnessRun (const LoudnessPair& pair) noexcept
        : sb0 (lanes (pair, &KWeighting::shelf, &Biquad::b0)), sb1 (lanes (pair, &KWeighting::shelf, &Biquad::b1)),
          sb2 (lanes (pair, &KWeighting::shelf, &Biquad::b2)), sa1 (lanes (pair, &KWeighting::shelf, &Biquad::a1)),
          sa2 (lanes (pair, &KWeighting::shelf, &Biquad::a2)),
          hb0 (lanes (pair, &KWeighting::highPass, &Biquad::b0)), hb1 (lanes (pair, &KWeighting::highPass, &Biquad::b1)),
          hb2 (lanes (pair, &KWeighting::highPass, &Biquad::b2)), ha1 (lanes (pair, &KWeighting::highPass, &Biquad::a1)),
          ha2 (lanes (pair, &KWeighting::highPass, &Biquad::a2)),
          ss1 (lanes (pair, &KWeighting::shelf, &Biquad::s1)), ss2 (lanes (pair, &KWeighting::shelf, &Biquad::s2)),
          hs1 (lanes (pair, &KWeighting::highPass, &Biquad::s1)), hs2 (lanes (pair, &KWeighting::highPass, &Biquad::s2)),
          s1 { pair.s1Ref, pair.s1Meas }, s2 { pair.s2Ref, pair.s2Meas }, c (simd::splat<P> (pair.c))
    {
    }

    /** One reference pair against one measured pair; returns the smoothed levels
        (reference, measured); audio thread. */
    __attribute__ ((always_inline)) inline P step (float xL, float xR, float yL, float yR) noexcept
    {
        const Q x { (double) xL, (double) xR, (double) yL, (double) yR };
        const Q shelved = simd::roundToFloat (Biquad::step (x, ss1, ss2, sb0, sb1, sb2, sa1, sa2));
        const Q w = simd::roundToFloat (Biquad::step (shelved, hs1, hs2, hb0, hb1, hb2, ha1, ha2));
        const Q sq = w * w;
        const P p { sq[0] + sq[1], sq[2] + sq[3] };
        if (p[0] > 1e-12 || p[1] > 1e-12)
        {
            s1 = p + (s1 - p) * c;
            s2 = s1 + (s2 - s1) * c;
        }
        return s2;
    }

    /** Stores the states back into the pair. */
    void finish (LoudnessPair& pair) const noexcept
    {
        KWeighting* const k[4] = { &pair.refLeft, &pair.refRight, &pair.measLeft, &pair.measRight };
        for (int j = 0; j < 4; ++j)
        {
            k[j]->shelf.s1 = ss1[j];
            k[j]->shelf.s2 = ss2[j];
            k[j]->highPass.s1 = hs1[j];
            k[j]->highPass.s2 = hs2[j];
        }
        pair.s1Ref = s1[0];
        pair.s1Meas = s1[1];
        pair.s2Ref = s2[0];
        pair.s2Meas = s2[1];
    }

    __attribute__ ((always_inline)) static inline Q lanes (const LoudnessPair& pair, Biquad KWeighting::*section, double Biquad::*m) noexcept
    {
        return Q { (pair.refLeft.*section).*m, (pair.refRight.*section).*m, (pair.measLeft.*section).*m, (pair.measRight.*section).*m };
    }

    Q sb0, sb1, sb2, sa1, sa2, hb0, hb1, hb2, ha1, ha2;   // shelf and high-pass coefficients, four lanes
    Q ss1, ss2, hs1, hs2;                                 // their states
    P s1, s2;                                             // smoothers, reference and measured
    P c;                                                  // smoothing coefficient
};

inline void LoudnessPair::measureRun (const float* xL, const float* xR, const float* yL, const float* yR,
                                      int n, float lo, float hi, float* ratios) noexcept
{
    alignas (32) double levels[2][tileSize];
    LoudnessRun run (*this);
    for (int i = 0; i < n; ++i)
    {
        const auto s2 = run.step (xL[i], xR[i], yL[i], yR[i]);
        levels[0][i] = s2[0];
        levels[1][i] = s2[1];
    }
    run.finish (*this);

    if (ratios == nullptr)
        return;

    // The ratios after the recursion, where their divisions and square roots
    // (exact roundings, so the same bits) overlap instead of waiting in line.
    for (int i = 0; i < n; ++i)
        ratios[i] = ratioOf (levels[0][i], levels[1][i], lo, hi, std::numeric_limits<float>::quiet_NaN());
}

/** A run of the output's level match (vector paths): each dry pair measured
    against the output pair, the applied gain g eased towards their ratio,
    g = t + (g - t) c (t held at g while the levels are too low for a ratio), and
    the output y g (1 - b) + dry b for a fixed bypass mix b. The same bits as
    measure(), ratio() and the one-pole pair by pair. One loop, with the gain a
    few pairs behind the measurement: the ratio's division and root between them
    stay out of both recursions' way. Returns the applied gain after the run;
    audio thread. */
__attribute__ ((always_inline)) inline float matchRun (LoudnessPair& meter, const float* dryL, const float* dryR, float* l, float* r,
                                                       int n, float lo, float hi, float gain, float coeff, float bypass) noexcept
{
    constexpr int lag = 4;
    alignas (32) double levels[2][tileSize];
    const float wet = 1.0f - bypass;
    const auto apply = [&] (int j)
    {
        const float target = LoudnessPair::ratioOf (levels[0][j], levels[1][j], lo, hi, gain);
        gain = target + (gain - target) * coeff;
        l[j] = l[j] * gain * wet + dryL[j] * bypass;
        r[j] = r[j] * gain * wet + dryR[j] * bypass;
    };

    LoudnessRun run (meter);
    for (int i = 0; i < n; ++i)
    {
        const auto s2 = run.step (dryL[i], dryR[i], l[i], r[i]);
        levels[0][i] = s2[0];
        levels[1][i] = s2[1];
        if (i >= lag)
            apply (i - lag);
    }
    run.finish (meter);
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
        gain = pair.ratio (0.25118864f, advanced ? maxGainAdvanced : maxGainSimple, gain);
    }

    static inline const float maxGainAdvanced = fmath::exp (2.7631021f);   // +24 dB
    static inline const float maxGainSimple = fmath::exp (0.46051702f);    // +4 dB

    LoudnessPair pair;    ///< reference = section input, measured = after GLUE; audio thread
    float gain = 1.0f;    ///< linear gain after GLUE; audio thread
};

} // namespace dornik
