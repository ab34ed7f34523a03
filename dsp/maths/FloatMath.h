#pragma once

#include "simd/Simd.h"

#include <type_traits>

namespace dornik::fmath
{

// exp, log and tanh of a float, for the gain computers that run them on every
// sample or tick. Each is evaluated in double, with an error of a few double ulps,
// and rounded once to float: the result is the correctly rounded float except when
// the exact value lies within about 1e-15 (relative) of a rounding boundary between
// two floats. The same code serves a scalar double and double vectors lane by lane,
// in the same operations, so the scalar reference path and the vector paths give
// the same bits on every machine (no library variant, no fused multiply-add).

namespace detail
{
    template <typename T> struct IntOf;
    // Unsigned, so that the bit arithmetic wraps instead of overflowing, whatever
    // lanes a caller computes and then discards (NaN included).
    template <> struct IntOf<double> { using type = unsigned long long; };
    template <> struct IntOf<simd::v2df> { using type = simd::v2du; };
    template <> struct IntOf<simd::v4df> { using type = simd::v4du; };
    template <> struct IntOf<simd::v8df> { using type = simd::v8du; };

    using simd::constant;

    // ln 2 in two parts (Cody and Waite): the high part has 21 trailing zero bits,
    // so k * ln2hi is exact for every |k| below 2^20.
    inline constexpr double ln2hi = 0x1.62e42fee00000p-1;
    inline constexpr double ln2lo = 0x1.a39ef35793c76p-33;
    // Adding 1.5 * 2^52 rounds a double to an integer (to nearest, ties to even)
    // and leaves that integer in the low bits of the sum.
    inline constexpr double roundShift = 0x1.8p52;

    /** a + b x, the pairs of Estrin's scheme. The series below are evaluated by
        that scheme (pairs of terms, then pairs of pairs with x^2, x^4, x^8) rather
        than by Horner's rule: their depth is four multiply-adds instead of one per
        term, so a series does not wait on itself term by term. */
    template <typename T>
    __attribute__ ((always_inline)) inline T pair (T x, double a, double b) noexcept
    {
        return x * b + a;
    }
} // namespace detail

/** e^x for x in double (lanes), clamped to [-104, 89], the range whose results a
    float can tell apart: x = k ln 2 + r with |r| <= ln2 / 2, e^r by its Taylor
    series to r^13 (the first term left out is below 5e-18), times 2^k. */
template <typename T>
__attribute__ ((always_inline)) inline T expDouble (T x) noexcept
{
    using namespace detail;
    using I = typename IntOf<T>::type;
    x = x < -104.0 ? constant<T> (-104.0) : x;
    x = x > 89.0 ? constant<T> (89.0) : x;
    const T shifted = x * 1.4426950408889634 + roundShift;   // 1 / ln 2
    const T kd = shifted - roundShift;
    const I n = simd::bitCast<I> (shifted) - simd::bitCast<I> (constant<T> (roundShift));
    const T r = (x - kd * ln2hi) - kd * ln2lo;

    constexpr double f2 = 2.0, f3 = f2 * 3, f4 = f3 * 4, f5 = f4 * 5, f6 = f5 * 6, f7 = f6 * 7, f8 = f7 * 8,
                     f9 = f8 * 9, f10 = f9 * 10, f11 = f10 * 11, f12 = f11 * 12, f13 = f12 * 13;
    const T r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const T first = (pair (r, 1.0, 1.0) + pair (r, 1.0 / f2, 1.0 / f3) * r2) + (pair (r, 1.0 / f4, 1.0 / f5) + pair (r, 1.0 / f6, 1.0 / f7) * r2) * r4;
    const T rest = (pair (r, 1.0 / f8, 1.0 / f9) + pair (r, 1.0 / f10, 1.0 / f11) * r2) + pair (r, 1.0 / f12, 1.0 / f13) * r4;
    const T p = first + rest * r8;
    const T scale = simd::bitCast<T> ((n + constant<I> (1023ull)) << 52);   // 2^k, k within [-151, 129]
    return p * scale;
}

/** ln x for x > 0 in double (lanes, normal numbers): x = 2^e m with m in
    [sqrt(1/2), sqrt(2)], ln m = 2 atanh(s), s = (m - 1)/(m + 1), |s| <= 0.172, by
    its series to s^25 (the first term left out is below 1e-19). */
template <typename T>
__attribute__ ((always_inline)) inline T logDouble (T x) noexcept
{
    using namespace detail;
    using I = typename IntOf<T>::type;
    const I bits = simd::bitCast<I> (x);
    I e = ((bits >> 52) & constant<I> (0x7ffull)) - constant<I> (1023ull);
    T m = simd::bitCast<T> ((bits & constant<I> (0x000fffffffffffffull)) | constant<I> (0x3ff0000000000000ull));
    const auto high = m > 1.4142135623730951;
    m = high ? m * 0.5 : m;
    e = high ? e + constant<I> (1ull) : e;
    const T ed = simd::bitCast<T> (e + simd::bitCast<I> (constant<T> (roundShift))) - roundShift;   // e as a double (wraps to negative)

    const T s = (m - 1.0) / (m + 1.0);
    const T w = s * s, w2 = w * w, w4 = w2 * w2, w8 = w4 * w4;
    const T first = (pair (w, 1.0, 1.0 / 3) + pair (w, 1.0 / 5, 1.0 / 7) * w2) + (pair (w, 1.0 / 9, 1.0 / 11) + pair (w, 1.0 / 13, 1.0 / 15) * w2) * w4;
    const T rest = (pair (w, 1.0 / 17, 1.0 / 19) + pair (w, 1.0 / 21, 1.0 / 23) * w2) + constant<T> (1.0 / 25) * w4;
    const T p = first + rest * w8;
    return ed * ln2hi + (ed * ln2lo + 2.0 * s * p);
}

/** tanh y in double (lanes): below |y| = 0.55 as sinh / cosh by their Taylor series
    (to y^15 and y^16), above as 1 - 2 / (e^2|y| + 1); the sign of y. */
template <typename T>
__attribute__ ((always_inline)) inline T tanhDouble (T y) noexcept
{
    using namespace detail;
    const T a = y < 0.0 ? -y : y;
    const T a2 = a * a;

    constexpr double f2 = 2.0, f3 = f2 * 3, f4 = f3 * 4, f5 = f4 * 5, f6 = f5 * 6, f7 = f6 * 7, f8 = f7 * 8, f9 = f8 * 9,
                     f10 = f9 * 10, f11 = f10 * 11, f12 = f11 * 12, f13 = f12 * 13, f14 = f13 * 14, f15 = f14 * 15, f16 = f15 * 16;
    const auto near = [&]() __attribute__ ((always_inline))
    {
        const T x2 = a2 * a2, x4 = x2 * x2, x8 = x4 * x4;
        const T sh = ((pair (a2, 1.0, 1.0 / f3) + pair (a2, 1.0 / f5, 1.0 / f7) * x2)
                      + (pair (a2, 1.0 / f9, 1.0 / f11) + pair (a2, 1.0 / f13, 1.0 / f15) * x2) * x4) * a;
        const T ch = ((pair (a2, 1.0, 1.0 / f2) + pair (a2, 1.0 / f4, 1.0 / f6) * x2)
                      + (pair (a2, 1.0 / f8, 1.0 / f10) + pair (a2, 1.0 / f12, 1.0 / f14) * x2) * x4) + constant<T> (1.0 / f16) * x8;
        return sh / ch;
    };
    const auto far = [&]() __attribute__ ((always_inline))
    {
        const T twice = a + a;
        const T e = expDouble (twice > 40.0 ? constant<T> (40.0) : twice);   // tanh 20 is 1 in double
        return 1.0 - 2.0 / (e + 1.0);
    };

    // Only the forms some lane needs are evaluated.
    const auto small = a < 0.55;
    T t;
    if constexpr (std::is_same_v<T, double>)
        t = small ? near() : far();
    else if (! simd::anyLane (small))
        t = far();
    else if (! simd::anyLane (~small))
        t = near();
    else
        t = small ? near() : far();
    return y < 0.0 ? -t : t;
}

/** The float functions, on a float or on float vector lanes: the double function of
    the widened value, rounded once. */
template <typename T>
__attribute__ ((always_inline)) inline T exp (T x) noexcept { return simd::toFloat (expDouble (simd::toDouble (x))); }
template <typename T>
__attribute__ ((always_inline)) inline T log (T x) noexcept { return simd::toFloat (logDouble (simd::toDouble (x))); }
template <typename T>
__attribute__ ((always_inline)) inline T tanh (T x) noexcept { return simd::toFloat (tanhDouble (simd::toDouble (x))); }

/** e^d for a small step d (|d| <= 2^-10) in double (lanes): 1 + d + d^2/2 + d^3/6
    + d^4/24; the first term left out, d^5/120, is below 1e-17. For carrying e^x
    from one x to the next close by, e^(x + d) = e^x e^d. */
template <typename T>
__attribute__ ((always_inline)) inline T expStep (T d) noexcept
{
    using namespace detail;
    const T d2 = d * d;
    return (pair (d, 1.0, 1.0) + pair (d, 1.0 / 2, 1.0 / 6) * d2) + constant<T> (1.0 / 24) * (d2 * d2);
}

/** For double lanes y within margin double steps (ulps) of a value v: true in each
    lane where y and v might round to different floats, false where they surely round
    alike. Rounding to float drops 29 bits of the mantissa; the two roundings differ
    only if a midpoint between two floats (those bits at 2^28) lies between y and v,
    that is only if y's dropped bits are within margin of 2^28 (for values in the
    range of normal floats). */
template <typename T>
__attribute__ ((always_inline)) inline auto maybeRoundsApart (T y, unsigned long long margin) noexcept
{
    using I = typename detail::IntOf<T>::type;
    constexpr unsigned long long dropped = (1ull << 29) - 1, half = 1ull << 28;
    return ((simd::bitCast<I> (y) & detail::constant<I> (dropped)) + detail::constant<I> (margin - half)) < detail::constant<I> (2 * margin);
}

/** 10^x = e^(x ln 10). ln 10 in two parts: the high one has 28 trailing zero bits,
    so x * ln10hi is exact for every float x, and the low part carries the rest. */
inline float exp10 (float x) noexcept
{
    constexpr double ln10hi = 0x1.26bb1bp+1, ln10lo = 0x1.76aaa2b05ba96p-24;
    return (float) expDouble ((double) x * ln10hi + (double) x * ln10lo);
}

/** log10 x = ln x / ln 10, for x > 0. */
inline float log10 (float x) noexcept { return (float) (logDouble ((double) x) / 2.302585092994046); }

} // namespace dornik::fmath
