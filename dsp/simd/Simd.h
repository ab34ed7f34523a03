#pragma once

// The vector layer. Everything that depends on the instruction set lives here and
// in Simd.cpp (and the functions engine/Kernels.cpp builds with its targets): the vector types and their lane tests, the instruction sets the
// stages are built for (one policy type each, and the target each is built with),
// the CPU detection and the choice of path, and the form of the table of kernels
// that prepare() fills (engine/Kernels.cpp builds one per path). The stages
// themselves are written once against a policy (its float and double vectors) and
// never ask which machine they run on.

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#if defined (__x86_64__) || defined (_M_X64)
 #define DORNIK_X86 1
 #define DORNIK_ARM64 0
 // The instruction sets of the wider paths, for the functions built for them.
 #define DORNIK_TARGET_AVX2 __attribute__ ((target ("avx2")))
 #define DORNIK_TARGET_AVX512 __attribute__ ((target ("avx2,avx512f,avx512vl,avx512dq,avx512bw")))
#elif defined (__aarch64__) || defined (_M_ARM64)
 #define DORNIK_X86 0
 #define DORNIK_ARM64 1
 #include <arm_neon.h>
#else
 #error "the vector layer knows x86-64 and arm64"
#endif

namespace dornik
{

/** Which code runs the per-sample work. Every path gives the same bits: the vector
    paths only compute independent values side by side (both channels, separate
    filters, outputs of a FIR at different times), never reorder a sum. */
enum class Path
{
    automatic,   ///< the widest path this CPU runs (chosen in prepare)
    reference,   ///< plain scalar code, sample by sample, in the written order
    sse2,        ///< 128-bit vectors, x86-64 (every such CPU has SSE2)
    avx2,        ///< 256-bit vectors, x86-64 CPUs that report AVX2
    avx512,      ///< the AVX2 path with HEAT's curves, PUFF's shaping, the limiter's gains and the oversampler on 512-bit vectors, CPUs that report AVX-512
    neon         ///< 128-bit vectors, arm64 (every such CPU has NEON)
};

/** The vector paths work through the oversampled chunk in tiles of at most this
    many pairs, with their intermediate values in fixed arrays on the stack (HEAT
    runs over the whole chunk first; its input's copy is sized by prepare). */
inline constexpr int tileSize = 256;

/** A tile's PUFF band-split outputs, pair by pair: the 240 Hz lowpass of the left
    and the right channel, then the 2.4 kHz one of each, as the split computes
    them side by side (one store per pair). The normalised pair and the three
    bands follow from them and the limiter's output (BandSplit::bandsOf). */
using Bands = double[tileSize][4];

struct Engine;
class HalfbandOversampler;
struct LoudnessPair;
struct TubeStage;

namespace simd
{
    typedef float v2sf __attribute__ ((vector_size (8)));
    typedef float v4sf __attribute__ ((vector_size (16)));
    typedef float v8sf __attribute__ ((vector_size (32)));
    typedef float v16sf __attribute__ ((vector_size (64)));
    typedef double v2df __attribute__ ((vector_size (16)));
    typedef double v4df __attribute__ ((vector_size (32)));
    typedef double v8df __attribute__ ((vector_size (64)));
    typedef int v4si __attribute__ ((vector_size (16)));
    typedef unsigned long long v2du __attribute__ ((vector_size (16)));
    typedef unsigned long long v4du __attribute__ ((vector_size (32)));
    typedef unsigned long long v8du __attribute__ ((vector_size (64)));

    /** True for the vector types of this layer, false for a plain float or double. */
    template <typename T>
    constexpr bool isVector = ! std::is_arithmetic_v<T>;

    /** The float vector with a double vector's lanes, and the other way round. */
    template <typename T> struct LanesOf;
    template <> struct LanesOf<double> { using Float = float; using Double = double; };
    template <> struct LanesOf<float> { using Float = float; using Double = double; };
    template <> struct LanesOf<v2df> { using Float = v2sf; using Double = v2df; };
    template <> struct LanesOf<v2sf> { using Float = v2sf; using Double = v2df; };
    template <> struct LanesOf<v4df> { using Float = v4sf; using Double = v4df; };
    template <> struct LanesOf<v4sf> { using Float = v4sf; using Double = v4df; };
    template <> struct LanesOf<v8df> { using Float = v8sf; using Double = v8df; };
    template <> struct LanesOf<v8sf> { using Float = v8sf; using Double = v8df; };

    // The conversions below are templates, as is everything here that takes or
    // gives a vector: only the kernels that use them build them, each for its own
    // instruction set.

    /** A value, or each lane, converted to the type To as a cast converts it (to
        floating point rounded to nearest). */
    template <typename To, typename From>
    __attribute__ ((always_inline)) inline To convert (From x) noexcept
    {
        if constexpr (isVector<From> && sizeof (To) == 2 * sizeof (From))
        {
            // Widening float lanes to double, exact: lane by lane, which GCC 12 turns
            // into one instruction where __builtin_convertvector gives two halves and
            // a shuffle to join them.
            To r {};   // every lane is written below; the braces only quiet a compiler warning
            static_assert (sizeof (To) / sizeof (r[0]) == sizeof (From) / sizeof (x[0])
                               && std::is_same_v<std::remove_reference_t<decltype (x[0])>, float>
                               && std::is_same_v<std::remove_reference_t<decltype (r[0])>, double>,
                           "only float lanes widen to double lanes here");
            for (int k = 0; k < (int) (sizeof (To) / sizeof (r[0])); ++k)
                r[k] = x[k];
            return r;
        }
        else if constexpr (isVector<From>)
            return __builtin_convertvector (x, To);
        else
            return (To) x;
    }

    /** Each lane (or a value) rounded to float, and widened to double. */
    template <typename D>
    __attribute__ ((always_inline)) inline auto toFloat (D x) noexcept { return convert<typename LanesOf<D>::Float> (x); }
    template <typename F>
    __attribute__ ((always_inline)) inline auto toDouble (F x) noexcept { return convert<typename LanesOf<F>::Double> (x); }

    /** Each lane (or a value) rounded to float and widened back, as (double) (float) x
        does. The rounding is __builtin_convertvector's: GCC 12 folds lane-by-lane
        casts double to float to double of a vector away, which would skip it. The
        widening back is exact, so convert() does it lane by lane. */
    template <typename D>
    __attribute__ ((always_inline)) inline D roundToFloat (D x) noexcept
    {
        return toDouble (toFloat (x));
    }

    /** Number of lanes of a vector type (float, double or the masks they compare to); 1 for a scalar. */
    template <typename V>
    constexpr int lanes = [] {
        if constexpr (isVector<V>)
            return (int) (sizeof (V) / sizeof (std::remove_reference_t<decltype (std::declval<V&>()[0])>));
        else
            return 1;
    }();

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

    /** Every lane set to x (no arithmetic, so -0 and NaN pass as they are): x in
        lane 0, then a shuffle of lane 0 to all; GCC 12 makes that one broadcast,
        where at -O3 it turns a loop of lane writes into a chain of lane inserts. */
    template <typename V, typename T, size_t... lane>
    __attribute__ ((always_inline)) inline V splatLanes (T x, std::index_sequence<lane...>) noexcept
    {
        V v {};
        v[0] = x;
        return __builtin_shufflevector (v, v, (lane * 0)...);
    }

    template <typename V, typename T>
    __attribute__ ((always_inline)) inline V splat (T x) noexcept
    {
        return splatLanes<V> (x, std::make_index_sequence<(size_t) lanes<V>> {});
    }

    /** A constant of type T: the value itself for a scalar, every lane set to it for a vector. */
    template <typename T, typename U>
    __attribute__ ((always_inline)) inline T constant (U v) noexcept
    {
        if constexpr (isVector<T>)
            return splat<T> (v);
        else
            return (T) v;
    }

    /** |x| of a float or double, or of each lane: the sign bit cleared, as std::abs does. */
    template <typename T>
    __attribute__ ((always_inline)) inline T magnitude (T x) noexcept;

    /** x limited to [lo, hi] as std::clamp (x, lo, hi) does it, x < lo ? lo : (hi < x ? hi : x),
        on a value or lane by lane. */
    template <typename T, typename U>
    __attribute__ ((always_inline)) inline T clamp (T x, U lo, U hi) noexcept
    {
        return x < lo ? constant<T> (lo) : (hi < x ? constant<T> (hi) : x);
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

    /** 0 < x ? x : 0 (std::max (0.0f, x)) on a float or lane by lane: NaN and -0 give +0.
        On 4 float lanes one instruction of every x86-64 or arm64 CPU (maxps gives its
        second operand unless the first is greater; fmaxnm the number beside a NaN),
        where GCC 12 makes the comparison and a mask of it. */
    template <typename T>
    __attribute__ ((always_inline)) inline T positivePart (T x) noexcept
    {
        const T zero {};
        if constexpr (std::is_same_v<T, v4sf>)
        {
           #if DORNIK_X86
            return __builtin_ia32_maxps (x, zero);
           #else
            return vmaxnmq_f32 (x, zero);
           #endif
        }
        else
            return zero < x ? x : zero;
    }

    /** a where m's sign bit is set, else b; on floats or lane by lane (float lanes).
        GCC makes it one blend where the instruction set has one (AVX), which reads
        the sign bit itself. */
    template <typename T>
    __attribute__ ((always_inline)) inline T bySign (T m, T a, T b) noexcept
    {
        if constexpr (isVector<T>)
        {
            using Mask = decltype (m < m);
            return bitCast<Mask> (m) < Mask {} ? a : b;
        }
        else
            return std::signbit (m) ? a : b;
    }

    template <typename T>
    __attribute__ ((always_inline)) inline T magnitude (T x) noexcept
    {
        if constexpr (! isVector<T>)
        {
            return std::abs (x);
        }
        else
        {
            using Mask = decltype (x < x);
            using Lane = std::remove_reference_t<decltype (std::declval<Mask&>()[0])>;
            return bitCast<T> (bitCast<Mask> (x) & ~splat<Mask> (std::numeric_limits<Lane>::min()));   // all but the sign bit
        }
    }

    /** The 16-byte lanes of a comparison's mask (16, 32 or 64 bytes) OR-ed (any) or
        AND-ed (all) into one 16-byte vector. */
    template <bool all, typename M>
    __attribute__ ((always_inline)) inline v4si folded (M mask) noexcept
    {
        static_assert (sizeof (M) % 16 == 0);
        v4si bits;
        std::memcpy (&bits, &mask, 16);
        for (size_t at = 16; at < sizeof (M); at += 16)
        {
            v4si more;
            std::memcpy (&more, reinterpret_cast<const char*> (&mask) + at, 16);
            bits = all ? (bits & more) : (bits | more);
        }
        return bits;
    }

    /** True when any lane of a comparison's mask is set; one instruction on each
        architecture once the halves are folded. */
    template <typename M>
    __attribute__ ((always_inline)) inline bool anyLane (M mask) noexcept
    {
        const v4si bits = folded<false> (mask);
       #if DORNIK_X86
        return __builtin_ia32_movmskps (bitCast<v4sf> (bits)) != 0;
       #else
        return vmaxvq_u32 (bitCast<uint32x4_t> (bits)) != 0;
       #endif
    }

    namespace detail
    {
        template <typename V, size_t... I>
        __attribute__ ((always_inline)) inline auto lowHalf (V x, std::index_sequence<I...>) noexcept { return __builtin_shufflevector (x, x, I...); }
        template <typename V, size_t... I>
        __attribute__ ((always_inline)) inline auto highHalf (V x, std::index_sequence<I...>) noexcept { return __builtin_shufflevector (x, x, (I + sizeof... (I))...); }
        template <typename H, size_t... I>
        __attribute__ ((always_inline)) inline auto joined (H low, H high, std::index_sequence<I...>) noexcept { return __builtin_shufflevector (low, high, I...); }

        /** b as a V: itself, or a value in every lane. */
        template <typename V, typename U>
        __attribute__ ((always_inline)) inline V like (U b) noexcept
        {
            if constexpr (std::is_same_v<U, V>)
                return b;
            else
                return constant<V> (b);
        }

        /** cmp (a, b) lane by lane, 64-byte vectors as their two 32-byte halves. */
        template <typename V, typename Cmp>
        __attribute__ ((always_inline)) inline auto compared (V a, V b, Cmp cmp) noexcept
        {
            if constexpr (isVector<V> && sizeof (V) == 64)
            {
                constexpr size_t half = (size_t) lanes<V> / 2;
                const auto h = std::make_index_sequence<half> {};
                return joined (cmp (lowHalf (a, h), lowHalf (b, h)), cmp (highHalf (a, h), highHalf (b, h)), std::make_index_sequence<2 * half> {});
            }
            else
                return cmp (a, b);
        }
    } // namespace detail

    /** a < b and a >= b on values or lane by lane (b a value or of a's type), the mask
        as the comparison gives it. 64-byte vectors are compared as their two 32-byte
        halves: in a function not itself built for AVX-512 (a helper inlined into a
        kernel that is), GCC 12 turns some 64-byte comparisons (unsigned 64-bit lanes,
        or lanes whose masks only feed a test of all or any) into one scalar
        comparison per lane, where the halves stay one or two instructions each. */
    template <typename V, typename U>
    __attribute__ ((always_inline)) inline auto less (V a, U b) noexcept
    {
        return detail::compared (a, detail::like<V> (b), [] (auto x, auto y) __attribute__ ((always_inline)) { return x < y; });
    }

    template <typename V, typename U>
    __attribute__ ((always_inline)) inline auto atLeast (V a, U b) noexcept
    {
        return detail::compared (a, detail::like<V> (b), [] (auto x, auto y) __attribute__ ((always_inline)) { return x >= y; });
    }

    /** The lanes of a comparison's mask (of 4-byte lanes, 16, 32 or 64 bytes) as the
        bits of an integer, lane k in bit k. */
    template <typename M>
    __attribute__ ((always_inline)) inline unsigned laneBits (M mask) noexcept
    {
        static_assert (sizeof (M) % 16 == 0 && sizeof (mask[0]) == 4);
        unsigned bits = 0;
        for (size_t at = 0; at < sizeof (M); at += 16)
        {
            v4si chunk;
            std::memcpy (&chunk, reinterpret_cast<const char*> (&mask) + at, 16);
           #if DORNIK_X86
            const unsigned four = (unsigned) __builtin_ia32_movmskps (bitCast<v4sf> (chunk));
           #else
            const uint32x4_t weights = { 1, 2, 4, 8 };
            const unsigned four = vaddvq_u32 (vandq_u32 (bitCast<uint32x4_t> (chunk), weights));
           #endif
            bits |= four << (at / 4);
        }
        return bits;
    }

    /** True when every lane of a comparison's mask is set. */
    template <typename M>
    __attribute__ ((always_inline)) inline bool allLanes (M mask) noexcept
    {
        const v4si bits = folded<true> (mask);
       #if DORNIK_X86
        return __builtin_ia32_movmskps (bitCast<v4sf> (bits)) == 15;
       #else
        return vminvq_u32 (bitCast<uint32x4_t> (bits)) != 0;
       #endif
    }

    /** An instruction set the stages are built for: the float vectors F the section
        runs on, and the vectors of the kernels it runs beside or calls out of line:
        HEAT's curves (floats, Curve), PUFF's shaping (doubles, Shape), the limiter's
        gains (floats, Gain) and the oversampler's filter sums (floats, Halfband).
        engine/Kernels.cpp builds each path's kernels (below) for its set; AVX-512
        differs from AVX2 only in those four, so only they use its registers. */
    template <Path p, typename FloatVector, typename CurveVector, typename ShapeVector, typename GainVector, typename HalfbandVector>
    struct Policy
    {
        using F = FloatVector;
        using Curve = CurveVector;
        using Shape = ShapeVector;
        using Gain = GainVector;
        using Halfband = HalfbandVector;
        static constexpr Path path = p;
    };

    using Sse2 = Policy<Path::sse2, v4sf, v4sf, v2df, v4sf, v4sf>;
    using Avx2 = Policy<Path::avx2, v8sf, v8sf, v4df, v4sf, v8sf>;
    using Avx512 = Policy<Path::avx512, v8sf, v16sf, v8df, v8sf, v16sf>;
    using Neon = Policy<Path::neon, v4sf, v4sf, v2df, v4sf, v4sf>;

    /** What a path runs through a function pointer, each built for its instruction
        set: the oversampled section and the kernels it calls out of line, the
        oversampler's passes, and the output's loudness kernels. The reference path's
        table holds the plain code. */
    struct Kernels
    {
        Path path;
        /** The oversampled section on a chunk in place; returns the largest gain reduction (dB). */
        float (*section) (Engine&, float* left, float* right, int n) noexcept;
        /** HEAT's two tube stages on n pairs in place, the ramp at rest (vector paths; processBoth()). */
        void (*heat) (TubeStage& a, TubeStage& b, float* left, float* right, int n) noexcept;
        /** PUFF's shaping of n <= tileSize pairs in place from their bands (vector paths). */
        void (*puffShape) (Engine&, float* left, float* right, int n, const Bands& bands) noexcept;
        /** The safety limiter's linear gains of n gain states (dB) (vector paths). */
        void (*limiterGains) (const float* gainDbs, float* gains, int n) noexcept;
        /** The oversampler's up pass over n host samples, and its down pass back to them. */
        void (*up) (HalfbandOversampler&, const float* left, const float* right, int n) noexcept;
        void (*down) (HalfbandOversampler&, float* left, float* right, int n) noexcept;
        /** LoudnessPair::measure() and ratio() over a run (ratios may be null). */
        void (*measureLoudness) (LoudnessPair&, const float* xL, const float* xR, const float* yL, const float* yR,
                                 int n, float lo, float hi, float* ratios) noexcept;
        /** MATCH over a run with OUTPUT and the bypass fade at rest; returns the applied gain after it. */
        float (*matchLoudness) (LoudnessPair&, const float* dryL, const float* dryR, float* l, float* r,
                                int n, float lo, float hi, float gain, float coeff, float bypass) noexcept;
    };

    /** True when this build's architecture has a path (reference and automatic always). */
    bool builtFor (Path path) noexcept;

    /** True when this build and this CPU run a path (reference and automatic always). */
    bool runs (Path path) noexcept;

    /** The path prepare() settles on for a request: the request where this CPU runs
        it, else the widest path it does run. */
    Path resolve (Path requested) noexcept;

    /** The kernels of a resolved path; message thread (prepare). */
    const Kernels& kernelsFor (Path resolved) noexcept;

    /** The path's name, as the bench and the tests spell it. */
    const char* nameOf (Path path) noexcept;

    /** The path of a name nameOf() gives, if any. */
    std::optional<Path> pathNamed (const char* name) noexcept;

    /** Every path, automatic first. */
    inline constexpr Path allPaths[] = { Path::automatic, Path::reference, Path::sse2, Path::avx2, Path::avx512, Path::neon };
} // namespace simd

} // namespace dornik
