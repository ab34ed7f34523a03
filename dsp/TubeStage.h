#pragma once

#include "Biquad.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>

namespace dornik
{

/** tanh as a float rational function: the [9/8] Pade approximant below |x| = 5
    (within 1e-6 of tanh there, least accurate just below 5), the exponential form
    up to 9, and exactly +-1 from 9 on, where tanh is 1 in float anyway. */
inline float fastTanh (float x) noexcept
{
    const float a = std::abs (x);
    if (a >= 9.0f)
        return x < 0.0f ? -1.0f : 1.0f;
    if (a >= 5.0f)
    {
        const float t = std::abs (1.0f - 2.0f / (std::exp (2.0f * a) + 1.0f));
        return x < 0.0f ? -t : t;
    }
    // 34459425 is not a float; its nearest, 34459424, stands in both places.
    const float x2 = x * x;
    const float num = (((x2 + 990.0f) * x2 + 135135.0f) * x2 + 4729725.0f) * x2 + 34459424.0f;
    const float den = (((45.0f * x2 + 13860.0f) * x2 + 945945.0f) * x2 + 16216200.0f) * x2 + 34459424.0f;
    return x * num / den;
}

/** fastTanh on every lane of a float vector, bit for bit: the rational branch in
    vector arithmetic, lanes at or beyond 5 in magnitude (rare) redone one by one. */
template <typename V>
__attribute__ ((always_inline)) inline V fastTanh (V x) noexcept
{
    using namespace simd;
    const V x2 = x * x;
    const V num = (((x2 + 990.0f) * x2 + 135135.0f) * x2 + 4729725.0f) * x2 + 34459424.0f;
    const V den = (((splat<V> (45.0f) * x2 + 13860.0f) * x2 + 945945.0f) * x2 + 16216200.0f) * x2 + 34459424.0f;
    V y = x * num / den;
    const auto far = (x >= 5.0f) | (x <= -5.0f);
    if (anyLane (far))
        for (int k = 0; k < lanes<V>; ++k)
            if (far[k] != 0)
                y[k] = fastTanh (x[k]);
    return y;
}

/** Follows the positive part of a signal: 2 ms up, 60 ms down. */
struct EnvelopeFollower
{
    /** One step of the follower on the driven signal d, for a float or a float
        vector: e = r + (e - r) k with r = max(0, d) and k the attack coefficient
        while r rises above e, else the release; returns the new e. */
    template <typename T>
    __attribute__ ((always_inline)) static inline T step (T d, T& e, T attack, T release) noexcept
    {
        const T zero {};
        const T r = zero < d ? d : zero;   // std::max (0.0f, d)
        const T k = r > e ? attack : release;
        e = r + (e - r) * k;
        return e;
    }

    float value = 0.0f;     ///< envelope, linear; audio thread
    float attack = 0.0f;    ///< one-pole coefficient while rising, exp(-1 / (0.002 s * osRate)); set by prepare
    float release = 0.0f;   ///< one-pole coefficient while falling, exp(-1 / (0.06 s * osRate)); set by prepare
};

/** One tube stage of HEAT, both channels: the signal is driven into a biased
    tanh, only what the curve adds is kept, band-limited to 8 Hz .. 12 kHz and
    mixed back onto the dry signal, which always passes. */
struct TubeStage
{
    /** Designs the filters at the oversampled rate and clears everything; message thread. */
    void prepare (double osRate) noexcept
    {
        const auto design = [osRate] (Biquad& b, double f, bool isHighPass)
        {
            // Cookbook second-order sections, Q = 1/1.4142 (Butterworth).
            const double w = 2.0 * 3.14159265358979323846 * f / osRate;
            const double cw = std::cos (w), sw = std::sin (w);
            const double alpha = sw / 1.4142;
            const double a0 = 1.0 + alpha;
            if (isHighPass)
            {
                b.b0 = (1.0 + cw) / 2.0 / a0;
                b.b1 = -(1.0 + cw) / a0;
                b.b2 = (1.0 + cw) / 2.0 / a0;
            }
            else
            {
                b.b0 = (1.0 - cw) / 2.0 / a0;
                b.b1 = (1.0 - cw) / a0;
                b.b2 = (1.0 - cw) / 2.0 / a0;
            }
            b.a1 = -2.0 * cw / a0;
            b.a2 = (1.0 - alpha) / a0;
            b.reset();
        };
        for (int ch = 0; ch < 2; ++ch)
        {
            design (highPass[ch], 8.0, true);     // keeps the added signal free of DC
            design (lowPass[ch], 12000.0, false); // keeps its products out of the top octave
            envelope[ch].value = 0.0f;
            envelope[ch].attack = (float) std::exp (-1.0 / (0.002 * osRate));
            envelope[ch].release = (float) std::exp (-1.0 / (0.06 * osRate));
        }
        curve (0.0f); // the curve's constants are made here, not on the audio thread
    }

    /** Sets drive, mix and output gain from a curve value c (h for the first
        stage, the smoothstep u for the second); audio thread.
        drive = 10^((4 + 8c + 8c^2)/20), mix = (0.7c + 4c^3)/(1 + 0.7c + 4c^3),
        outGain = 10^(1.5c^2/20). */
    void set (float c) noexcept
    {
        drive = std::exp ((8.0f * c * c + (8.0f * c + 4.0f)) * 0.115129255f);
        mix = (0.7f * c + 4.0f * c * c * c) / (1.0f + 0.7f * c + 4.0f * c * c * c);
        outGain = std::exp (1.5f * c * c * 0.115129255f);
    }

    /** tanh biased by 0.35, shifted so that curve(0) = 0 and scaled so its slope
        there is 1. The bias makes the halves saturate differently; any thread. */
    static float curve (float v) noexcept
    {
        const auto& k = curveConstants();
        return (fastTanh (v + 0.35f) - k.t0) * k.invSlope;
    }

    /** curve() on every lane of a float vector, bit for bit; audio thread. */
    template <typename V>
    __attribute__ ((always_inline)) static V curve (V v) noexcept
    {
        const auto& k = curveConstants();
        return (fastTanh (v + 0.35f) - k.t0) * k.invSlope;
    }

    /** tanh(0.35) and the slope correction 1 / (1 - tanh(0.35)^2) of curve(). */
    struct CurveConstants
    {
        float t0, invSlope;
    };

    static const CurveConstants& curveConstants() noexcept
    {
        static const CurveConstants k = []
        {
            const float t0 = std::tanh (0.35f);
            return CurveConstants { t0, 1.0f / (1.0f - t0 * t0) };
        }();
        return k;
    }

    /** One sample of channel ch; audio thread. With mix 0 the stage is off and
        nothing advances. */
    inline float process (int ch, float x) noexcept
    {
        if (! (mix > 0.0f))
            return x;

        const float d = drive * x;

        // The bias follows the driven signal's positive envelope.
        auto& env = envelope[ch];
        const float b = 0.25f * EnvelopeFollower::step (d, env.value, env.attack, env.release);

        // Subtracting curve(-b) removes the DC the moving bias would add.
        const float y = curve (d - b) - curve (-b);
        float a = y / drive - x;
        a = (float) highPass[ch].process ((double) a);
        a = (float) lowPass[ch].process ((double) a);
        return (x + mix * a) * outGain;
    }

    /** The envelope follower of both channels side by side in lanes 0 and 1 of a
        float vector, without branches, writing the driven signal and the bias of
        each pair for the curve; a run of samples at a time (vector paths). */
    struct EnvelopeRun
    {
        EnvelopeRun (const TubeStage& s, float (*drivenOut)[tileSize], float (*biasOut)[tileSize]) noexcept
            : attack { s.envelope[0].attack, s.envelope[1].attack, 0.0f, 0.0f },
              release { s.envelope[0].release, s.envelope[1].release, 0.0f, 0.0f },
              drive (simd::splat<simd::v4sf> (s.drive)),
              value { s.envelope[0].value, s.envelope[1].value, 0.0f, 0.0f },
              driven (drivenOut), bias (biasOut)
        {
        }

        /** Pair i, the stage's input; audio thread. */
        __attribute__ ((always_inline)) inline void step (int i, float left, float right) noexcept
        {
            using simd::v4sf;
            const v4sf d = drive * v4sf { left, right, 0.0f, 0.0f };
            const v4sf b = 0.25f * EnvelopeFollower::step (d, value, attack, release);
            driven[0][i] = d[0];
            driven[1][i] = d[1];
            bias[0][i] = b[0];
            bias[1][i] = b[1];
        }

        /** Stores the envelopes back into the stage. */
        void finish (TubeStage& s) const noexcept
        {
            s.envelope[0].value = value[0];
            s.envelope[1].value = value[1];
        }

        simd::v4sf attack, release, drive, value;
        float (*driven)[tileSize];
        float (*bias)[tileSize];
    };

    /** The curve on float vectors V for n pairs: added = (curve(d - b) - curve(-b)) / drive - x,
        x the stage input in left and right; audio thread. */
    template <typename V>
    __attribute__ ((always_inline)) inline void curvePass (const float* left, const float* right, int n,
                                                            const float (*driven)[tileSize], const float (*bias)[tileSize], float (*added)[tileSize]) const noexcept
    {
        using namespace simd;
        constexpr int W = lanes<V>;
        const V driveV = splat<V> (drive);
        const float* const io[2] = { left, right };
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* const x = io[ch];
            int i = 0;
            for (; i + W <= n; i += W)
            {
                const V d = load<V> (driven[ch] + i), b = load<V> (bias[ch] + i);
                const V y = curve (d - b) - curve (-b);
                store (added[ch] + i, y / driveV - load<V> (x + i));
            }
            for (; i < n; ++i)
            {
                const float d = driven[ch][i], b = bias[ch][i];
                const float y = curve (d - b) - curve (-b);
                added[ch][i] = y / drive - x[i];
            }
        }
    }

    /** Both channels' filters side by side in double on the added signal, then the
        mix, in place; each output pair also goes to then (i, left, right); audio thread. */
    template <typename Then>
    __attribute__ ((always_inline)) inline void filterPass (float* left, float* right, int n, const float (*added)[tileSize], Then&& then) noexcept
    {
        using D = simd::v2df;
        const auto pair = [] (const Biquad* f, double Biquad::*m) { return D { f[0].*m, f[1].*m }; };
        const D hb0 = pair (highPass, &Biquad::b0), hb1 = pair (highPass, &Biquad::b1), hb2 = pair (highPass, &Biquad::b2);
        const D ha1 = pair (highPass, &Biquad::a1), ha2 = pair (highPass, &Biquad::a2);
        const D lb0 = pair (lowPass, &Biquad::b0), lb1 = pair (lowPass, &Biquad::b1), lb2 = pair (lowPass, &Biquad::b2);
        const D la1 = pair (lowPass, &Biquad::a1), la2 = pair (lowPass, &Biquad::a2);
        D hs1 = pair (highPass, &Biquad::s1), hs2 = pair (highPass, &Biquad::s2);
        D ls1 = pair (lowPass, &Biquad::s1), ls2 = pair (lowPass, &Biquad::s2);
        const float m = mix, out = outGain;
        for (int i = 0; i < n; ++i)
        {
            const D a { (double) added[0][i], (double) added[1][i] };
            const D h = Biquad::step (a, hs1, hs2, hb0, hb1, hb2, ha1, ha2);
            const D l = Biquad::step (simd::roundToFloat (h), ls1, ls2, lb0, lb1, lb2, la1, la2);
            const float L = (left[i] + m * (float) l[0]) * out;
            const float R = (right[i] + m * (float) l[1]) * out;
            left[i] = L;
            right[i] = R;
            then (i, L, R);
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            highPass[ch].s1 = hs1[ch];
            highPass[ch].s2 = hs2[ch];
            lowPass[ch].s1 = ls1[ch];
            lowPass[ch].s2 = ls2[ch];
        }
    }

    /** process() on n <= tileSize pairs in place, each step over the whole run:
        envelope, the curve on float vectors V, then the filters; bit for bit the
        same as pair by pair; audio thread. */
    template <typename V>
    __attribute__ ((always_inline)) inline void processBlock (float* left, float* right, int n) noexcept
    {
        if (! (mix > 0.0f))
            return;
        alignas (32) float driven[2][tileSize], bias[2][tileSize], added[2][tileSize];
        EnvelopeRun envelopes (*this, driven, bias);
        for (int i = 0; i < n; ++i)
            envelopes.step (i, left[i], right[i]);
        envelopes.finish (*this);
        curvePass<V> (left, right, n, driven, bias, added);
        filterPass (left, right, n, added, [] (int, float, float) {});
    }

    Biquad highPass[2];                ///< 8 Hz high-pass on the added signal, left and right; audio thread
    Biquad lowPass[2];                 ///< 12 kHz low-pass on the added signal, left and right; audio thread
    EnvelopeFollower envelope[2];      ///< bias envelope, left and right; audio thread
    float drive = 1.0f;                ///< linear gain into the curve; audio thread
    float mix = 0.0f;                  ///< 0..1 amount of the added signal, 0 = off; audio thread
    float outGain = 1.0f;              ///< linear gain after mixing; audio thread
};

/** Both stages on n <= tileSize pairs in place (vector paths): the second
    stage's envelope runs inside the first stage's filter loop, so that the two
    recursions overlap; audio thread. */
template <typename V>
__attribute__ ((always_inline)) inline void processBoth (TubeStage& a, TubeStage& b, float* left, float* right, int n) noexcept
{
    if (! (a.mix > 0.0f && b.mix > 0.0f))
    {
        a.processBlock<V> (left, right, n);
        b.processBlock<V> (left, right, n);
        return;
    }
    alignas (32) float driven[2][tileSize], bias[2][tileSize], added[2][tileSize];
    TubeStage::EnvelopeRun first (a, driven, bias);
    for (int i = 0; i < n; ++i)
        first.step (i, left[i], right[i]);
    first.finish (a);
    a.curvePass<V> (left, right, n, driven, bias, added);

    alignas (32) float drivenB[2][tileSize], biasB[2][tileSize];
    TubeStage::EnvelopeRun second (b, drivenB, biasB);
    a.filterPass (left, right, n, added, [&second] (int i, float L, float R) { second.step (i, L, R); });
    second.finish (b);
    b.curvePass<V> (left, right, n, drivenB, biasB, added);
    b.filterPass (left, right, n, added, [] (int, float, float) {});
}

/** The two stages from the HEAT curve value h: the first follows h, the second a
    smoothstep of h that starts when h passes 0.5 (about 77.9 % of the travel). */
inline void setHeat (TubeStage& a, TubeStage& b, float h) noexcept
{
    a.set (h);
    const float t = std::clamp (2.0f * h - 1.0f, 0.0f, 1.0f);
    b.set (t * t * (3.0f - 2.0f * t));
}

} // namespace dornik
