#pragma once

#include "simd/Simd.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace dornik
{

/** Splits one channel into low, mid and high bands with two trapezoidal
    (topology-preserving) one-pole lowpasses at 240 Hz and 2.4 kHz. The bands sum
    back to the input exactly: mid is what the other two leave. All double. */
struct BandSplit
{
    /** Sets both coefficients g/(1+g), g = tan(pi f / osRate), and clears; message thread. */
    void prepare (double osRate) noexcept
    {
        lowCoeff = coefficient (240.0, osRate);
        highCoeff = coefficient (2400.0, osRate);
        reset();
    }

    /** Clears both states; message thread. */
    void reset() noexcept { lowState = highState = 0.0; }

    /** One-pole coefficient G = g / (1 + g) with g = tan(pi f / rate). */
    static double coefficient (double f, double rate) noexcept
    {
        const double g = std::tan (pi * f / rate);
        return g / (1.0 + g);
    }

    /** Splits n (normalised to +-1) into the three bands; audio thread. */
    inline void split (double n, double& low, double& mid, double& high) noexcept
    {
        step (n, lowState, highState, lowCoeff, highCoeff, low, mid, high);
    }

    /** One trapezoidal one-pole lowpass step on the input n with state z and
        coefficient G, on a double or on lanes side by side: v = (n - z) G,
        l = v + z, z = l + v; returns l. */
    template <typename T>
    __attribute__ ((always_inline)) static inline T onePole (T n, T& z, T G) noexcept
    {
        const T v = (n - z) * G;
        const T l = v + z;
        z = l + v;
        return l;
    }

    /** The three bands of n from the two lowpass outputs: low is the 240 Hz one,
        high = n - the 2.4 kHz one, mid = (n - low) - high. */
    template <typename T>
    __attribute__ ((always_inline)) static inline void bandsOf (T n, T low240, T low2400, T& low, T& mid, T& high) noexcept
    {
        low = low240;
        high = n - low2400;
        mid = (n - low) - high;
    }

    /** The split on any double type (a scalar, or both channels in a vector), with
        the states held by the caller. */
    template <typename T>
    __attribute__ ((always_inline)) static inline void step (T n, T& lowState, T& highState, T lowCoeff, T highCoeff, T& low, T& mid, T& high) noexcept
    {
        const T l240 = onePole (n, lowState, lowCoeff);
        const T l2400 = onePole (n, highState, highCoeff);
        bandsOf (n, l240, l2400, low, mid, high);
    }

    static constexpr double pi = 3.14159265358979323846;

    double lowCoeff = 0.0;    ///< G240; set by prepare
    double lowState = 0.0;    ///< z240; audio thread
    double highCoeff = 0.0;   ///< G2400; set by prepare
    double highState = 0.0;   ///< z2400; audio thread
};

/** Both channels' band splits side by side, pair by pair over a run, with the
    states in registers (vector paths): the two one-poles of both channels go in
    one 4-lane double vector (the 240 Hz states of left and right, then the 2.4 kHz
    ones), since both take the same three steps. Each pair is first normalised to
    +-1 by the ceiling; with keep, the pair's four lowpass outputs are stored
    with one store for the shaping (the normalised pair and the bands follow from
    them and the pair). The states go back into the splits when the run ends. */
class BandSplitRun
{
public:
    using P = simd::v2df;
    using Q = simd::v4df;

    BandSplitRun (BandSplit* splitsToRun, float clipLevel, Bands& bandsOut) noexcept
        : splits (splitsToRun), ceil (simd::splat<P> ((double) clipLevel)),
          coeff { splitsToRun[0].lowCoeff, splitsToRun[1].lowCoeff, splitsToRun[0].highCoeff, splitsToRun[1].highCoeff },
          state { splitsToRun[0].lowState, splitsToRun[1].lowState, splitsToRun[0].highState, splitsToRun[1].highState },
          bands (bandsOut)
    {
    }

    ~BandSplitRun()
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            splits[ch].lowState = state[ch];
            splits[ch].highState = state[2 + ch];
        }
    }

    BandSplitRun (const BandSplitRun&) = delete;
    BandSplitRun& operator= (const BandSplitRun&) = delete;

    /** Pair i of the run (i < tileSize); audio thread. BandSplit::step() lane by
        lane; with keep, the two lowpass outputs are kept for the shaping. */
    template <bool keep>
    __attribute__ ((always_inline)) inline void step (int i, float left, float right) noexcept
    {
        const P x = P { (double) left, (double) right } / ceil;
        const Q l = BandSplit::onePole (Q (__builtin_shufflevector (x, x, 0, 1, 0, 1)), state, coeff);
        if constexpr (keep)
            simd::store (bands[i], l);
    }

private:
    BandSplit* const splits;   // left and right
    const P ceil;
    const Q coeff;             // 240 Hz left and right, then 2.4 kHz left and right
    Q state;                   // in the same order
    Bands& bands;              // 240 Hz and 2.4 kHz lowpass outputs
};

/** The PUFF curve: raises everything between 0 and full scale while keeping 0 and
    1 where they are, blended with the unshaped signal by the PUFF amount. */
struct Inflator
{
    /** The curve for a magnitude a >= 0, on a double or on double lanes: a cubic
        with a quartic correction below 1, a parabola falling back from 1 to 0
        between 1 and 2, and 0 beyond. */
    template <typename T>
    __attribute__ ((always_inline)) inline T poly (T a) const noexcept
    {
        const T a2 = a * a;
        const T a3 = a2 * a;
        const T a4 = a3 * a;
        // 2 x is written x + x: the same exact value, from an adder rather than a multiplier.
        const T below = curveA * a + curveB * a2 + curveC * a3 - curveD * (a2 - (a3 + a3) + a4);
        const T between = (a + a) - a * a;
        return a < 1.0 ? below : (a < 2.0 ? between : simd::constant<T> (0.0));
    }

    /** f(b) = (1 - p) b + p sign(b) poly(|b|) for the blend amount p in 0..1, on a
        double or on double lanes; audio thread. */
    template <typename T>
    __attribute__ ((always_inline)) inline T shape (T b, T p) const noexcept
    {
        // p sign(b) is p or -p exactly, so it is chosen rather than multiplied.
        const T signedP = b < 0.0 ? -p : p;
        return (1.0 - p) * b + signedP * poly (simd::magnitude (b));
    }

    /** Sets the curve for the PUFF amount p (0..1): with k = 20 p,
        A = 0.01k + 1.5, B = -0.02k, C = 0.01k - 0.5, D = 2.5e-5 k^2 - 0.0025k + 0.0625,
        so that poly(0) = 0 and poly(1) = 1 for every p; audio thread (snapshot). */
    void setAmount (double p) noexcept
    {
        const double k = 20.0 * p;
        curveA = 0.01 * k + 1.5;
        curveB = -0.02 * k;
        curveC = 0.01 * k - 0.5;
        curveD = 2.5e-5 * k * k - 0.0025 * k + 0.0625;
    }

    double curveA = 1.5;      ///< linear coefficient; audio thread
    double curveB = 0.0;      ///< quadratic coefficient; audio thread
    double curveC = -0.5;     ///< cubic coefficient; audio thread
    double curveD = 0.0625;   ///< weight of the quartic correction a^2 (1 - a)^2; audio thread
};

/** PUFF's output for a normalised sample n (or lanes of them) and its bands at
    amount p: the curve, f(low) + f(K mid) / K + f(high) in three bands, else f(n),
    clipped to +-1 and back to the ceiling, as float. A view of the engine's PUFF
    settings for one run; audio thread. */
struct PuffCurve
{
    const Inflator& inflator;   ///< the curve f
    double midFactor;           ///< K = (1 - G240) G2400 / (G2400 - G240), about 1.111
    bool multiband;             ///< three bands
    double ceiling;             ///< the limiter's ceiling, linear

    template <typename T>
    __attribute__ ((always_inline)) inline T inflate (T n, T low, T mid, T high, T p) const noexcept
    {
        return multiband ? inflator.shape (low, p) + inflator.shape (midFactor * mid, p) / midFactor + inflator.shape (high, p)
                         : inflator.shape (n, p);
    }

    template <typename T>
    __attribute__ ((always_inline)) inline auto puffed (T n, T low, T mid, T high, T p) const noexcept
    {
        return simd::toFloat (simd::clamp (inflate (n, low, mid, high, p), -1.0, 1.0) * ceiling);
    }

    /** PUFF on one sample x of a channel at amount p, its band split stepped always
        (so that switching PUFF on starts from a settled split): the scalar form of
        BandSplitRun and puffRun(); audio thread. */
    inline float channel (BandSplit& split, float x, double p) const noexcept
    {
        const double n = (double) x / ceiling;
        double low, mid, high;
        split.split (n, low, mid, high);
        if (p <= 0.0)
            return x;
        return puffed (n, low, mid, high, p);
    }
};

/** The rows of lowpass outputs for lanes<D> pairs from the first on, turned
    into one vector per output: 240 Hz left, right, 2.4 kHz left, right. */
template <typename D>
__attribute__ ((always_inline)) inline void bandColumns (const double (*rows)[4], D (&out)[4]) noexcept
{
    using simd::v2df;
    using simd::v4df;
    if constexpr (simd::lanes<D> == 2)
    {
        const v2df a0 = simd::load<v2df> (rows[0]), b0 = simd::load<v2df> (rows[0] + 2);
        const v2df a1 = simd::load<v2df> (rows[1]), b1 = simd::load<v2df> (rows[1] + 2);
        out[0] = __builtin_shufflevector (a0, a1, 0, 2);
        out[1] = __builtin_shufflevector (a0, a1, 1, 3);
        out[2] = __builtin_shufflevector (b0, b1, 0, 2);
        out[3] = __builtin_shufflevector (b0, b1, 1, 3);
    }
    else if constexpr (simd::lanes<D> == 4)
    {
        const v4df r0 = simd::load<v4df> (rows[0]), r1 = simd::load<v4df> (rows[1]);
        const v4df r2 = simd::load<v4df> (rows[2]), r3 = simd::load<v4df> (rows[3]);
        const v4df t0 = __builtin_shufflevector (r0, r1, 0, 4, 2, 6), t1 = __builtin_shufflevector (r0, r1, 1, 5, 3, 7);
        const v4df t2 = __builtin_shufflevector (r2, r3, 0, 4, 2, 6), t3 = __builtin_shufflevector (r2, r3, 1, 5, 3, 7);
        out[0] = __builtin_shufflevector (t0, t2, 0, 1, 4, 5);
        out[1] = __builtin_shufflevector (t1, t3, 0, 1, 4, 5);
        out[2] = __builtin_shufflevector (t0, t2, 2, 3, 6, 7);
        out[3] = __builtin_shufflevector (t1, t3, 2, 3, 6, 7);
    }
    else
    {
        static_assert (simd::lanes<D> == 8);
        v4df low[4], high[4];
        bandColumns (rows, low);
        bandColumns (rows + 4, high);
        for (int k = 0; k < 4; ++k)
            out[k] = __builtin_shufflevector (low[k], high[k], 0, 1, 2, 3, 4, 5, 6, 7);
    }
}

/** PUFF's shaping on n <= tileSize pairs in place (vector paths), on double vectors D,
    from the limiter's output and, in three bands, the band split's lowpass outputs
    of the same pairs; the same bits as PuffCurve::puffed() pair by pair, the amount
    from its ramp puffSmooth, for the caller to run only while PUFF shapes (its ramp
    moving, or resting above 0: at rest at 0 the pairs would be rounded through the
    curve for nothing); audio thread. */
template <typename D, typename Ramp>
__attribute__ ((always_inline)) inline void puffRun (const PuffCurve& curve, Ramp& puffSmooth, float* left, float* right, int n, const Bands& bands) noexcept
{
    using namespace simd;
    // The amount: constant at rest (the ramp's value, which getNextValue() would
    // return at every sample without moving), else the ramp's values sample by sample.
    alignas (32) double amount[tileSize];
    const bool ramping = puffSmooth.isSmoothing();
    const double resting = puffSmooth.getTargetValue();
    if (ramping)
        for (int i = 0; i < n; ++i)
            amount[i] = puffSmooth.getNextValue();
    const auto amountAt = [&] (int i) __attribute__ ((always_inline))
    {
        return ramping ? load<D> (amount + i) : splat<D> (resting);
    };

    // The normalised pair n is the limiter's output over the ceiling, as the band
    // split computed it; in three bands they follow from n and the two lowpass
    // outputs, which the split keeps only then. Both channels go through one
    // iteration, so that their divisions and curves overlap.
    constexpr int W = lanes<D>;
    using F = typename LanesOf<D>::Float;
    const auto normalised = [&curve] (auto x) __attribute__ ((always_inline))
    {
        using T = decltype (toDouble (x));
        return toDouble (x) / constant<T> (curve.ceiling);
    };
    // The shaped output of the normalised value norm, with the band split's 240 Hz
    // and 2.4 kHz lowpass outputs of the same samples in three bands.
    const auto shape = [&] (auto threeBands, auto norm, auto low240, auto low2400, auto p) __attribute__ ((always_inline))
    {
        using T = decltype (p);
        if constexpr (! decltype (threeBands)::value)
            return curve.puffed (norm, norm, norm, norm, p);
        else
        {
            T low, mid, high;
            BandSplit::bandsOf (norm, low240, low2400, low, mid, high);
            return curve.puffed (norm, low, mid, high, p);
        }
    };
    // Pairs i .. i + W - 1.
    const auto group = [&] (auto threeBands, int i) __attribute__ ((always_inline))
    {
        const D p = amountAt (i);
        const D normLeft = normalised (load<F> (left + i)), normRight = normalised (load<F> (right + i));
        D lows[4] {};
        if constexpr (decltype (threeBands)::value)
            bandColumns (bands + i, lows);
        const auto outLeft = shape (threeBands, normLeft, lows[0], lows[2], p);
        const auto outRight = shape (threeBands, normRight, lows[1], lows[3], p);
        if (! ramping)
        {
            store (left + i, outLeft);
            store (right + i, outRight);
        }
        else
            for (int lane = 0; lane < W; ++lane)
                if (p[lane] > 0.0)   // a ramp down to 0 passes its last samples unshaped
                {
                    left[i + lane] = outLeft[lane];
                    right[i + lane] = outRight[lane];
                }
    };
    const auto run = [&] (auto threeBands) __attribute__ ((always_inline))
    {
        int i = 0;
        for (; i + W <= n; i += W)
            group (threeBands, i);
        for (; i < n; ++i)
        {
            const double p = ramping ? amount[i] : resting;
            if (! (p > 0.0))
                continue;
            // The rows are written only in three bands.
            const auto low = [&] (int k) __attribute__ ((always_inline))
            {
                if constexpr (decltype (threeBands)::value)
                    return bands[i][k];
                else
                    return 0.0;
            };
            left[i] = shape (threeBands, normalised (left[i]), low (0), low (2), p);
            right[i] = shape (threeBands, normalised (right[i]), low (1), low (3), p);
        }
    };
    if (curve.multiband)
        run (std::true_type {});
    else
        run (std::false_type {});
}

} // namespace dornik
