#pragma once

#include "simd/Simd.h"

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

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

    /** a + b x, the pairs of Estrin's scheme. */
    template <typename T>
    __attribute__ ((always_inline)) inline T pair (T x, double a, double b) noexcept
    {
        return x * b + a;
    }

    /** One level of Estrin's scheme: neighbours v[2i] + v[2i+1] xp, an odd last one
        carried up as it is, until one value is left (xp squared at each level). */
    template <typename T, size_t N, size_t... I>
    __attribute__ ((always_inline)) inline T estrinLevels (const std::array<T, N>& v, T xp, std::index_sequence<I...>) noexcept
    {
        if constexpr (N == 1)
            return v[0];
        else
        {
            const std::array<T, (N + 1) / 2> next = [&]() __attribute__ ((always_inline))
            {
                if constexpr (N % 2 == 1)
                    return std::array<T, (N + 1) / 2> { (v[2 * I] + v[2 * I + 1] * xp)..., v[N - 1] };
                else
                    return std::array<T, (N + 1) / 2> { (v[2 * I] + v[2 * I + 1] * xp)... };
            }();
            return estrinLevels (next, xp * xp, std::make_index_sequence<(N + 1) / 4> {});
        }
    }

    template <typename T, typename Series, size_t... I>
    __attribute__ ((always_inline)) inline T estrinOf (T x, std::index_sequence<I...>) noexcept
    {
        constexpr size_t N = Series::c.size();
        if constexpr (N % 2 == 1)
            return estrinLevels (std::array<T, (N + 1) / 2> { pair (x, Series::c[2 * I], Series::c[2 * I + 1])..., simd::constant<T> (Series::c[N - 1]) },
                                 x * x, std::make_index_sequence<(N + 1) / 4> {});
        else
            return estrinLevels (std::array<T, N / 2> { pair (x, Series::c[2 * I], Series::c[2 * I + 1])... }, x * x,
                                 std::make_index_sequence<N / 4> {});
    }
    /** 1 / k! */
    constexpr double inverseFactorial (int k) noexcept
    {
        double f = 1.0;
        for (int i = 2; i <= k; ++i)
            f *= i;
        return 1.0 / f;
    }

    /** e^r's Taylor series to r^13. */
    struct ExpSeries
    {
        static constexpr std::array<double, 14> c { 1.0, 1.0, inverseFactorial (2), inverseFactorial (3), inverseFactorial (4),
                                                    inverseFactorial (5), inverseFactorial (6), inverseFactorial (7), inverseFactorial (8),
                                                    inverseFactorial (9), inverseFactorial (10), inverseFactorial (11), inverseFactorial (12),
                                                    inverseFactorial (13) };
    };

    /** atanh(s) / s in w = s^2: 1 + w/3 + w^2/5 + ... + w^12/25. */
    struct AtanhSeries
    {
        static constexpr std::array<double, 13> c { 1.0, 1.0 / 3, 1.0 / 5, 1.0 / 7, 1.0 / 9, 1.0 / 11, 1.0 / 13, 1.0 / 15, 1.0 / 17,
                                                    1.0 / 19, 1.0 / 21, 1.0 / 23, 1.0 / 25 };
    };

    /** sinh(a) / a and cosh(a) in a^2, to a^15 and a^16. */
    struct SinhSeries
    {
        static constexpr std::array<double, 8> c { 1.0, inverseFactorial (3), inverseFactorial (5), inverseFactorial (7),
                                                   inverseFactorial (9), inverseFactorial (11), inverseFactorial (13), inverseFactorial (15) };
    };

    struct CoshSeries
    {
        static constexpr std::array<double, 9> c { 1.0, inverseFactorial (2), inverseFactorial (4), inverseFactorial (6), inverseFactorial (8),
                                                   inverseFactorial (10), inverseFactorial (12), inverseFactorial (14), inverseFactorial (16) };
    };

    /** e^d's Taylor series to d^4, for a small step d. */
    struct StepSeries
    {
        static constexpr std::array<double, 5> c { 1.0, 1.0, 1.0 / 2, 1.0 / 6, 1.0 / 24 };
    };
} // namespace detail

/** c[0] + c[1] x + ... + c[N-1] x^(N-1), the coefficients Series::c, by Estrin's
    scheme rather than Horner's rule: pairs of terms c[2i] + c[2i+1] x, then pairs
    of pairs with x^2, then with x^4, x^8, so that a series of 14 terms is four
    multiply-adds deep instead of 13 and does not wait on itself term by term; on a
    double or on double lanes. */
template <typename Series, typename T>
__attribute__ ((always_inline)) inline T estrin (T x) noexcept
{
    return detail::estrinOf<T, Series> (x, std::make_index_sequence<Series::c.size() / 2> {});
}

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

    const T p = estrin<ExpSeries> (r);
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
    const T p = estrin<AtanhSeries> (s * s);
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

    const auto near = [&]() __attribute__ ((always_inline))
    {
        const T sh = estrin<SinhSeries> (a2) * a;
        const T ch = estrin<CoshSeries> (a2);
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
    return estrin<StepSeries> (d);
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
    return simd::less ((simd::bitCast<I> (y) & detail::constant<I> (dropped)) + detail::constant<I> (margin - half), detail::constant<I> (2 * margin));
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
