#pragma once

#include "maths/FloatMath.h"
#include "maths/Levels.h"
#include "primitives/Biquad.h"
#include "simd/Simd.h"
#include "simd/WriteBack.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace dornik
{

/** Below this magnitude tanh is its Pade approximant (tanhPade()); from it on, tanhOuter(). */
inline constexpr float padeLimit = 5.0f;

/** tanhPade()'s numerator and denominator, before its one division. */
template <typename T>
struct PadeTerms
{
    T num, den;   // x num(x^2) and den(x^2)
};

/** tanhPade()'s terms, so that a vector loop can start the next values' polynomials
    while this one's divides; on a float or on float vector lanes. */
template <typename T>
__attribute__ ((always_inline)) inline PadeTerms<T> padeTerms (T x) noexcept
{
    const T x2 = x * x;
    const T num = (((x2 + 990.0f) * x2 + 135135.0f) * x2 + 4729725.0f) * x2 + 34459424.0f;
    const T den = (((simd::constant<T> (45.0f) * x2 + 13860.0f) * x2 + 945945.0f) * x2 + 16216200.0f) * x2 + 34459424.0f;
    return { x * num, den };
}

/** tanh's [9/8] Pade approximant, x num(x^2) / den(x^2), in float arithmetic, on a
    float or on float vector lanes (within 1e-6 of tanh below |x| = 5, least
    accurate just below 5). 34459425 is not a float; its nearest, 34459424, stands
    in both places. */
template <typename T>
__attribute__ ((always_inline)) inline T tanhPade (T x) noexcept
{
    const PadeTerms<T> t = padeTerms (x);
    return t.num / t.den;
}

/** tanh from |x| = 5 on: the exponential form 1 - 2 / (e^2|x| + 1) up to 9, and
    exactly +-1 from 9 on, where tanh is 1 in float anyway; the sign of x. */
inline float tanhOuter (float x) noexcept
{
    const float a = std::abs (x);
    if (a >= 9.0f)
        return x < 0.0f ? -1.0f : 1.0f;
    const float t = std::abs (1.0f - 2.0f / (fmath::exp (2.0f * a) + 1.0f));
    return x < 0.0f ? -t : t;
}

/** tanh as a float rational function: tanhPade() below |x| = 5, tanhOuter() from
    there on. (The vector loop takes tanhPade() and puts tanhOuter() in its rare
    lanes at or beyond 5; see TubeStage::addedSignals().) */
inline float fastTanh (float x) noexcept
{
    return std::abs (x) >= padeLimit ? tanhOuter (x) : tanhPade (x);
}

/** Follows the positive part of a signal: 2 ms up, 60 ms down. */
struct EnvelopeFollower
{
    /** One step of the follower on the driven signal d, for a float or a float
        vector: e = r + (e - r) k with r = max(0, d) and k the attack coefficient
        while r rises above e, else the release; returns the new e.
        k is picked by the sign of e - r, which is negative exactly when r > e; where
        e - r is a zero or a NaN, k does not change the result. So the choice waits
        on the subtraction the step needs anyway, not on a comparison of its own,
        and r is one maximum: this recursion holds HEAT's loop. On Zen 5 a step
        takes 9.7 cycles where the comparisons took 10.8, and HEAT alone 5 % less. */
    template <typename T>
    __attribute__ ((always_inline)) static inline T step (T d, T& e, T attack, T release) noexcept
    {
        const T r = simd::positivePart (d);
        const T fall = e - r;
        const T k = simd::bySign (fall, attack, release);
        e = r + fall * k;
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
            const double cw = std::cos (w), alpha = std::sin (w) / 1.4142;
            b = isHighPass ? Biquad::highPass (cw, alpha) : Biquad::lowPass (cw, alpha);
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
        drive = dbToGain (8.0f * c * c + (8.0f * c + 4.0f));
        mix = (0.7f * c + 4.0f * c * c * c) / (1.0f + 0.7f * c + 4.0f * c * c * c);
        outGain = dbToGain (1.5f * c * c);
    }

    /** tanh biased by 0.35, shifted so that curve(0) = 0 and scaled so its slope
        there is 1. The bias makes the halves saturate differently; any thread. */
    static inline float curve (float v) noexcept
    {
        const auto& k = curveConstants();
        return curveOf (fastTanh (biased (v)), k.t0, k.invSlope);
    }

    /** curve()'s tanh argument, v + 0.35; on a float or on float vector lanes. */
    template <typename T>
    __attribute__ ((always_inline)) static inline T biased (T v) noexcept
    {
        return v + 0.35f;
    }

    /** curve() from the tanh of its argument t: (t - tanh(0.35)) / (1 - tanh(0.35)^2),
        with t0 = tanh(0.35) and invSlope the 1 / (1 - t0^2); on a float or on lanes. */
    template <typename T>
    __attribute__ ((always_inline)) static inline T curveOf (T t, T t0, T invSlope) noexcept
    {
        return (t - t0) * invSlope;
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
            const float t0 = fmath::tanh (0.35f);
            return CurveConstants { t0, 1.0f / (1.0f - t0 * t0) };
        }();
        return k;
    }

    /** The bias for the driven signal d: a quarter of its positive envelope e, after
        the follower's step; on a float or on lanes side by side. */
    template <typename T>
    __attribute__ ((always_inline)) static inline T bias (T d, T& e, T attack, T release) noexcept
    {
        return 0.25f * EnvelopeFollower::step (d, e, attack, release);
    }

    /** What the curve adds to the stage input x, from the driven signal d and the bias
        b: y = curve(d - b) - curve(-b), then y / drive - x (on vectors see
        addedSignals()). Subtracting curve(-b) removes the DC the moving bias would
        add; audio thread. */
    static inline float addedSignal (float d, float b, float driveT, float x) noexcept
    {
        return addedOf (curve (d - b), curve (-b), driveT, x);
    }

    /** addedSignal() from the two curve values; on a float or on lanes. */
    template <typename T>
    __attribute__ ((always_inline)) static inline T addedOf (T curveDriven, T curveBias, T driveT, T x) noexcept
    {
        return (curveDriven - curveBias) / driveT - x;
    }

    /** addedSignal() on float vectors V, out[i] from d[i], b[i] and x[i] for i < count
        (a positive multiple of the lane count), each lane with its own drive. The
        loop is skewed by one vector: the curves' polynomials of a vector are made
        before the previous vector's three divisions, so that both chains are in
        flight at once (each alone is far longer than its arithmetic takes to
        issue). The rare lanes whose tanh argument is 5 or more in magnitude, which
        the Pade form does not cover, take tanhOuter() one by one (outerLanes(),
        which visits only them); audio thread. */
    template <typename V>
    __attribute__ ((always_inline)) static inline void addedSignals (const float* d, const float* b, const float* x, float* out, int count, V driveV) noexcept
    {
        using namespace simd;
        constexpr int W = lanes<V>;
        const auto& k = curveConstants();
        const V t0 = splat<V> (k.t0), invSlope = splat<V> (k.invSlope), limit = splat<V> (padeLimit);
        struct Terms
        {
            PadeTerms<V> driven, bias;
            decltype (V {} < V {}) farDriven, farBias;
        };
        const auto terms = [&] (int i) __attribute__ ((always_inline))
        {
            const V bi = load<V> (b + i);
            const V u = biased (load<V> (d + i) - bi), w = biased (-bi);
            return Terms { padeTerms (u), padeTerms (w), atLeast (magnitude (u), limit), atLeast (magnitude (w), limit) };
        };
        const auto finish = [&] (const Terms& t, int i) __attribute__ ((always_inline))
        {
            V tanhDriven = t.driven.num / t.driven.den, tanhBias = t.bias.num / t.bias.den;
            if (__builtin_expect (anyLane (t.farDriven | t.farBias), 0))
            {
                alignas (64) float tanhs[2][(size_t) W];
                store (tanhs[0], tanhDriven);
                store (tanhs[1], tanhBias);
                outerLanes<W> (d + i, b + i, tanhs, laneBits (t.farDriven) | laneBits (t.farBias) << W);
                tanhDriven = load<V> (tanhs[0]);
                tanhBias = load<V> (tanhs[1]);
            }
            store (out + i, addedOf (curveOf (tanhDriven, t0, invSlope), curveOf (tanhBias, t0, invSlope), driveV, load<V> (x + i)));
        };
        Terms t = terms (0);
        for (int i = W; i < count; i += W)
        {
            const Terms next = terms (i);
            finish (t, i - W);
            t = next;
        }
        finish (t, count - W);
    }

    /** The tanh of the curves' arguments for the W values from d and b on, where they
        reach beyond the Pade form, in place of the Pade values in tanhs (the driven
        signal's row, then the bias's): the vector loop's way for its rare lanes, as
        fastTanh() does them. far has a bit for each such lane (the driven signal's
        lane k in bit k, the bias's in bit W + k), so only they are visited: no
        branch on each lane, which a loud mix would mispredict again and again. Out
        of line and built for the baseline instruction set, so it takes no vector by
        value (the kernels' wider vectors would not be passed the same way); audio
        thread. */
    template <int W>
    __attribute__ ((noinline, cold)) static void outerLanes (const float* d, const float* b, float (*tanhs)[(size_t) W], unsigned far) noexcept
    {
        static_assert (W <= 16, "both rows' bits in 32");
        for (; far != 0; far &= far - 1)
        {
            const int bit = __builtin_ctz (far), k = bit % W;
            if (bit < W)
                tanhs[0][k] = tanhOuter (biased (d[k] - b[k]));
            else
                tanhs[1][k] = tanhOuter (biased (-b[k]));
        }
    }

    /** The added signal a (a double holding a float, or lanes of them) through the
        filters: the high-pass, its output rounded to float as it is handed on, then
        the low-pass; on one channel's sections or on lanes of them side by side. */
    template <typename S, typename D>
    __attribute__ ((always_inline)) static inline D filtered (S& high, S& low, D a) noexcept
    {
        return low.process (simd::roundToFloat (high.process (a)));
    }

    /** The filtered added signal a mixed back onto the stage input x: (x + mix a) outGain. */
    template <typename T>
    __attribute__ ((always_inline)) static inline T mixBack (T x, T a, T mixT, T out) noexcept
    {
        return (x + mixT * a) * out;
    }

    /** One sample of channel ch; audio thread. With mix 0 the stage is off and
        nothing advances. */
    inline float process (int ch, float x) noexcept
    {
        if (! (mix > 0.0f))
            return x;

        // The bias follows the driven signal's positive envelope.
        const float d = drive * x;
        auto& env = envelope[ch];
        const float b = bias (d, env.value, env.attack, env.release);
        const float a = addedSignal (d, b, drive, x);
        return mixBack (x, (float) filtered (highPass[ch], lowPass[ch], (double) a), mix, outGain);
    }

    /** The envelope follower of both channels side by side in lanes 0 and 1 of a
        float vector, without branches, writing the driven signal and the bias of
        each pair for the curve; a run of samples at a time (vector paths). The
        envelopes go back into the stage when the run ends. */
    class EnvelopeRun
    {
    public:
        EnvelopeRun (TubeStage& s, float (*drivenOut)[tileSize], float (*biasOut)[tileSize]) noexcept
            : owner (s),
              attack { s.envelope[0].attack, s.envelope[1].attack, 0.0f, 0.0f },
              release { s.envelope[0].release, s.envelope[1].release, 0.0f, 0.0f },
              drive (simd::splat<simd::v4sf> (s.drive)),
              value { s.envelope[0].value, s.envelope[1].value, 0.0f, 0.0f },
              driven (drivenOut), biased (biasOut)
        {
        }

        ~EnvelopeRun()
        {
            owner.envelope[0].value = value[0];
            owner.envelope[1].value = value[1];
        }

        EnvelopeRun (const EnvelopeRun&) = delete;
        EnvelopeRun& operator= (const EnvelopeRun&) = delete;

        /** Pair i, the stage's input; audio thread. */
        __attribute__ ((always_inline)) inline void step (int i, float left, float right) noexcept
        {
            const simd::v4sf d = drive * simd::v4sf { left, right, 0.0f, 0.0f };
            const simd::v4sf b = bias (d, value, attack, release);
            driven[0][i] = d[0];
            driven[1][i] = d[1];
            biased[0][i] = b[0];
            biased[1][i] = b[1];
        }

    private:
        TubeStage& owner;
        simd::v4sf attack, release, drive, value;
        float (*driven)[tileSize];
        float (*biased)[tileSize];
    };

    /** addedSignal() on float vectors V for pairs 0 .. n - 1, x the stage input in left and right; audio thread. */
    template <typename V>
    __attribute__ ((always_inline)) inline void curvePass (const float* left, const float* right, int n,
                                                            const float (*driven)[tileSize], const float (*biased)[tileSize], float (*added)[tileSize]) const noexcept
    {
        using namespace simd;
        constexpr int W = lanes<V>;
        const V driveV = splat<V> (drive);
        const float* const io[2] = { left, right };
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* const x = io[ch];
            int i = n / W * W;
            if (i > 0)
                addedSignals (driven[ch], biased[ch], x, added[ch], i, driveV);
            for (; i < n; ++i)
                added[ch][i] = addedSignal (driven[ch][i], biased[ch][i], drive, x[i]);
        }
    }

    /** Both channels' filters side by side in double on the added signal, then the
        mix, with the states in registers, a pair at a time (vector paths). The
        filters' states go back into the stage when the run ends. */
    class FilterRun
    {
    public:
        using D = simd::v2df;

        explicit FilterRun (TubeStage& s) noexcept
            : owner (s), high ({ &s.highPass[0], &s.highPass[1] }), low ({ &s.lowPass[0], &s.lowPass[1] }), m (s.mix), out (s.outGain)
        {
        }

        ~FilterRun()
        {
            high.storeStates ({ &owner.highPass[0], &owner.highPass[1] });
            low.storeStates ({ &owner.lowPass[0], &owner.lowPass[1] });
        }

        FilterRun (const FilterRun&) = delete;
        FilterRun& operator= (const FilterRun&) = delete;

        /** Pair i in place: the stage input in left and right becomes its output; audio thread. */
        __attribute__ ((always_inline)) inline void step (int i, float* left, float* right, const float (*added)[tileSize]) noexcept
        {
            const D l = filtered (high, low, D { (double) added[0][i], (double) added[1][i] });
            left[i] = mixBack (left[i], (float) l[0], m, out);
            right[i] = mixBack (right[i], (float) l[1], m, out);
        }

    private:
        TubeStage& owner;
        BiquadLanes<D> high, low;   // left and right
        float m, out;               // the stage's mix and outGain
    };

    /** process() on n <= tileSize pairs in place, each step over the whole run:
        envelope, the curve on float vectors V, then the filters; bit for bit the
        same as pair by pair; audio thread. */
    template <typename V>
    __attribute__ ((always_inline)) inline void processRun (float* left, float* right, int n) noexcept
    {
        if (! (mix > 0.0f))
            return;
        alignas (32) float driven[2][tileSize], biased[2][tileSize], added[2][tileSize];
        {
            EnvelopeRun envelopes (*this, driven, biased);
            for (int i = 0; i < n; ++i)
                envelopes.step (i, left[i], right[i]);
        }
        curvePass<V> (left, right, n, driven, biased, added);
        FilterRun filters (*this);
        for (int i = 0; i < n; ++i)
            filters.step (i, left, right, added);
    }

    Biquad highPass[2];                ///< 8 Hz high-pass on the added signal, left and right; audio thread
    Biquad lowPass[2];                 ///< 12 kHz low-pass on the added signal, left and right; audio thread
    EnvelopeFollower envelope[2];      ///< bias envelope, left and right; audio thread
    float drive = 1.0f;                ///< linear gain into the curve; audio thread
    float mix = 0.0f;                  ///< 0..1 amount of the added signal, 0 = off; audio thread
    float outGain = 1.0f;              ///< linear gain after mixing; audio thread
};

/** The two stages from the HEAT curve value h: the first follows h, the second a
    smoothstep of h that starts when h passes 0.5 (about 77.9 % of the travel). */
inline void setHeat (TubeStage& a, TubeStage& b, float h) noexcept
{
    a.set (h);
    const float t = std::clamp (2.0f * h - 1.0f, 0.0f, 1.0f);
    b.set (t * t * (3.0f - 2.0f * t));
}

} // namespace dornik
