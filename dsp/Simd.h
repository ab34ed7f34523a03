#pragma once

#include <cstring>
#include <type_traits>
#include <utility>

namespace dornik
{

/** Which code runs the per-sample work. Every path gives the same bits: the vector
    paths only compute independent values side by side (both channels, separate
    filters, outputs of a FIR at different times), never reorder a sum. */
enum class Path
{
    automatic,   ///< the widest path this CPU runs (chosen in prepare)
    reference,   ///< plain scalar code, sample by sample, in the written order
    baseline,    ///< 128-bit vectors (SSE2, which every x86-64 CPU has)
    wide,        ///< 256-bit vectors (AVX2), only where the CPU reports it
    widest       ///< the wide path with PUFF's shaping and the limiter's gains on 512-bit vectors (AVX-512), only where the CPU reports it
};

/** The vector paths work through the oversampled chunk in tiles of at most this
    many samples, with their intermediate values in fixed arrays on the stack. */
inline constexpr int tileSize = 256;

namespace simd
{
// Every function that takes or returns a vector is always inlined, the wide ones
// only into functions built for AVX2 and the 512-bit ones only into those built for
// AVX-512, so no 256- or 512-bit vector crosses a call and the ABI note GCC gives
// for such functions does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

    typedef float v4sf __attribute__ ((vector_size (16)));
    typedef float v8sf __attribute__ ((vector_size (32)));
    typedef double v2df __attribute__ ((vector_size (16)));
    typedef double v4df __attribute__ ((vector_size (32)));
    typedef float v2sf __attribute__ ((vector_size (8)));
    typedef double v8df __attribute__ ((vector_size (64)));
    typedef unsigned long long v2du __attribute__ ((vector_size (16)));
    typedef unsigned long long v4du __attribute__ ((vector_size (32)));
    typedef unsigned long long v8du __attribute__ ((vector_size (64)));

    /** Each lane rounded to float (lane counts 2, 4 and 8). */
    __attribute__ ((always_inline)) inline v2sf toFloat (v2df x) noexcept { return __builtin_convertvector (x, v2sf); }
    __attribute__ ((always_inline)) inline v4sf toFloat (v4df x) noexcept { return __builtin_convertvector (x, v4sf); }
    __attribute__ ((always_inline)) inline v8sf toFloat (v8df x) noexcept { return __builtin_convertvector (x, v8sf); }

    /** Each lane rounded to float and widened back, as (double) (float) x does. Written
        with __builtin_convertvector: GCC 12 folds the lane-by-lane casts of a vector
        away, which would skip the rounding. */
    __attribute__ ((always_inline)) inline v2df roundToFloat (v2df x) noexcept
    {
        return __builtin_convertvector (__builtin_convertvector (x, v2sf), v2df);
    }

    __attribute__ ((always_inline)) inline v4df roundToFloat (v4df x) noexcept
    {
        return __builtin_convertvector (__builtin_convertvector (x, v4sf), v4df);
    }

    /** Number of lanes of a vector type (float, double or the masks they compare to). */
    template <typename V>
    constexpr int lanes = (int) (sizeof (V) / sizeof (std::remove_reference_t<decltype (std::declval<V&>()[0])>));

    /** Unaligned load and store of a whole vector. */
    template <typename V, typename T>
    __attribute__ ((always_inline)) inline V load (const T* p) noexcept
    {
        V v;
        std::memcpy (&v, p, sizeof (V));
        return v;
    }

    template <typename V, typename T>
    __attribute__ ((always_inline)) inline void store (T* p, V v) noexcept
    {
        std::memcpy (p, &v, sizeof (V));
    }

    /** Every lane set to x (no arithmetic, so -0 and NaN pass as they are). */
    template <typename V, typename T>
    __attribute__ ((always_inline)) inline V splat (T x) noexcept
    {
        V v {};
        for (int i = 0; i < lanes<V>; ++i)
            v[i] = x;
        return v;
    }

    /** The same bits seen as another type of the same size. */
    template <typename To, typename From>
    __attribute__ ((always_inline)) inline To bitCast (From x) noexcept
    {
        static_assert (sizeof (To) == sizeof (From));
        To y;
        std::memcpy (&y, &x, sizeof (To));
        return y;
    }

    /** True when any lane of a comparison's mask (16 or 32 bytes) is set: the two
        halves of a wide mask OR-ed, then the lanes' sign bits in one instruction. */
    template <typename M>
    __attribute__ ((always_inline)) inline bool anyLane (M mask) noexcept
    {
        static_assert (sizeof (M) == 16 || sizeof (M) == 32);
        typedef int v4si __attribute__ ((vector_size (16)));
        v4si bits;
        std::memcpy (&bits, &mask, 16);
        if constexpr (sizeof (M) == 32)
        {
            v4si high;
            std::memcpy (&high, reinterpret_cast<const char*> (&mask) + 16, 16);
            bits |= high;
        }
        return __builtin_ia32_movmskps (bitCast<v4sf> (bits)) != 0;
    }

    /** True when this CPU runs the wide path. */
    bool cpuHasWide() noexcept;

    /** True when this CPU runs the widest path (AVX-512 F, VL, DQ and BW besides the wide path's). */
    bool cpuHasWidest() noexcept;

    /** The path prepare() settles on for a request: the widest this CPU runs at most. */
    inline Path resolve (Path requested) noexcept
    {
        if (requested == Path::automatic || (requested == Path::widest && ! cpuHasWidest()))
            requested = cpuHasWidest() ? Path::widest : Path::wide;
        if (requested == Path::wide && ! cpuHasWide())
            return Path::baseline;
        return requested;
    }

    /** True on the paths that run the 256-bit code (the widest adds to it). */
    inline bool isWide (Path path) noexcept
    {
        return path == Path::wide || path == Path::widest;
    }
} // namespace simd

} // namespace dornik
