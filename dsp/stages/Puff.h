#pragma once

#include "simd/Simd.h"

#include <algorithm>
#include <cmath>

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

} // namespace dornik
