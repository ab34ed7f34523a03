#pragma once

#include "simd/Simd.h"

#include <cstddef>

namespace dornik
{

/** A second-order section in transposed direct form II, double precision.
    Coefficients are already divided by a0. The default is the identity. */
struct Biquad
{
    /** y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y; audio thread. */
    inline double process (double x) noexcept
    {
        return step (x, s1, s2, b0, b1, b2, a1, a2);
    }

    /** The same step on any double type (a scalar, or a vector of sections side by
        side), with the state held by the caller. */
    template <typename T>
    __attribute__ ((always_inline)) static inline T step (T x, T& s1, T& s2, T b0, T b1, T b2, T a1, T a2) noexcept
    {
        const T y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    /** The cookbook's second-order high-pass and low-pass, from cw = cos w and
        alpha = sin w / (2 Q), w = 2 pi f / rate; the state cleared. With
        a0 = 1 + alpha: b0 = b2 = (1 + cw) / 2 / a0 and b1 = -(1 + cw) / a0 for the
        high-pass, b0 = b2 = (1 - cw) / 2 / a0 and b1 = (1 - cw) / a0 for the
        low-pass; a1 = -2 cw / a0 and a2 = (1 - alpha) / a0 for both. Message thread. */
    static Biquad highPass (double cw, double alpha) noexcept
    {
        const double a0 = 1.0 + alpha;
        Biquad b;
        b.b0 = (1.0 + cw) / 2.0 / a0;
        b.b1 = -(1.0 + cw) / a0;
        b.b2 = b.b0;
        b.a1 = -2.0 * cw / a0;
        b.a2 = (1.0 - alpha) / a0;
        return b;
    }

    static Biquad lowPass (double cw, double alpha) noexcept   ///< see highPass()
    {
        const double a0 = 1.0 + alpha;
        Biquad b;
        b.b0 = (1.0 - cw) / 2.0 / a0;
        b.b1 = (1.0 - cw) / a0;
        b.b2 = b.b0;
        b.a1 = -2.0 * cw / a0;
        b.a2 = (1.0 - alpha) / a0;
        return b;
    }

    /** Clears the state; message thread (prepare). */
    void reset() noexcept { s1 = s2 = 0.0; }

    double b0 = 1.0, b1 = 0.0, b2 = 0.0;   ///< feed-forward coefficients; set by prepare
    double a1 = 0.0, a2 = 0.0;             ///< feedback coefficients; set by prepare
    double s1 = 0.0, s2 = 0.0;             ///< state; audio thread
};

/** Sections side by side, one per lane of a double vector D, with their
    coefficients and states in registers (vector paths): Biquad's step lane by lane.
    Gathered from the sections when made; the states go back with storeStates(). */
template <typename D>
struct BiquadLanes
{
    static constexpr size_t count = (size_t) simd::lanes<D>;

    /** One section per lane, in lane order. */
    explicit BiquadLanes (const Biquad* const (&sections)[count]) noexcept
    {
        for (size_t k = 0; k < count; ++k)
        {
            b0[k] = sections[k]->b0;
            b1[k] = sections[k]->b1;
            b2[k] = sections[k]->b2;
            a1[k] = sections[k]->a1;
            a2[k] = sections[k]->a2;
            s1[k] = sections[k]->s1;
            s2[k] = sections[k]->s2;
        }
    }

    /** Writes each lane's state back into its section. */
    void storeStates (Biquad* const (&sections)[count]) const noexcept
    {
        for (size_t k = 0; k < count; ++k)
        {
            sections[k]->s1 = s1[k];
            sections[k]->s2 = s2[k];
        }
    }

    /** One step on every lane; audio thread. */
    __attribute__ ((always_inline)) inline D process (D x) noexcept { return Biquad::step (x, s1, s2, b0, b1, b2, a1, a2); }

    D b0 {}, b1 {}, b2 {}, a1 {}, a2 {};   ///< coefficients, a section per lane
    D s1 {}, s2 {};                        ///< states, a section per lane
};

} // namespace dornik
