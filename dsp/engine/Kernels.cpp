// Each vector path's kernels, built here for its instruction set (named by the
// vector layer, simd/Simd.h); the stage code they instantiate is the same for every
// path.
// The kernels below instantiate always-inlined helpers that take and return 256- and
// 512-bit vectors, some of them inside the SSE2 kernels; GCC and Clang note that
// such vectors are passed differently without AVX (GCC compiles the helpers at the
// end of this file, outside any function built for AVX). None of them crosses a
// real call (every kernel takes pointers), so the note says nothing about this
// code; it is silenced in this file only.
#if defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "engine/Engine.h"
#include "engine/Schedule.h"

namespace dornik::simd
{

namespace
{
/** HEAT, PUFF's shaping, the limiter's gains and the oversampler's passes on the
    vectors of policy P, built for the instruction set target. */
#define DORNIK_WIDE_KERNELS(P, target)                                                                                          \
    target void heat (TubeStage& a, TubeStage& b, float* l, float* r, int n) noexcept { processBoth<P::Curve> (a, b, l, r, n); } \
    target void puffShape (Engine& e, float* l, float* r, int n, const Bands& b) noexcept { puffRun<P::Shape> (e.puffCurve(), e.puffSmooth, l, r, n, b); } \
    target void limiterGains (const float* g, float* out, int n) noexcept { SafetyLimiter::gainsOf<P::Gain> (g, out, n); }       \
    target void up (HalfbandOversampler& o, const float* l, const float* r, int n) noexcept { o.upVector<P::Halfband> (l, r, n); } \
    target void down (HalfbandOversampler& o, float* l, float* r, int n) noexcept { o.downVector<P::Halfband> (l, r, n); }

/** The kernels of one vector path, each an out-of-line function built for the
    path's instruction set (target). Everything a kernel calls is inlined into it,
    so it all runs on that instruction set, but for a few rare scalar paths kept out
    of line on purpose (TubeStage::outerLanes), which take no vectors by value. */
#define DORNIK_PATH_KERNELS(name, P, target)                                                                                    \
    namespace name                                                                                                              \
    {                                                                                                                           \
        target float section (Engine& e, float* l, float* r, int n) noexcept { return e.processTiles<P> (l, r, n); }            \
        DORNIK_WIDE_KERNELS (P, target)                                                                                         \
        target void measure (LoudnessPair& pair, const float* xL, const float* xR, const float* yL, const float* yR, int n,     \
                             float lo, float hi, float* ratios) noexcept                                                        \
        {                                                                                                                       \
            measureRun (pair, xL, xR, yL, yR, n, lo, hi, ratios);                                                               \
        }                                                                                                                       \
        target float match (LoudnessPair& meter, const float* dryL, const float* dryR, float* l, float* r, int n, float lo,     \
                            float hi, float gain, float coeff, float bypass) noexcept                                           \
        {                                                                                                                       \
            return matchRun (meter, dryL, dryR, l, r, n, lo, hi, gain, coeff, bypass);                                          \
        }                                                                                                                       \
        constexpr Kernels kernels { P::path, section, heat, puffShape, limiterGains, up, down, measure, match };                     \
    }

#if DORNIK_X86
    DORNIK_PATH_KERNELS (sse2, Sse2, )
    DORNIK_PATH_KERNELS (avx2, Avx2, DORNIK_TARGET_AVX2)
    // AVX-512 only in its wide kernels: PUFF's shaping and the limiter's gains eight
    // lanes each, HEAT's curves and the oversampler's sums sixteen (on Zen 5 a
    // division takes as long on 16 lanes as on 8, and the sums halve; see
    // docs/performance.md); the rest is AVX2's. Built whole for AVX-512,
    // GCC 12's loop vectoriser got the section wrong (the level matcher's measured
    // smoother lost its update on the first pair; the path tests catch that).
    namespace avx512
    {
        DORNIK_WIDE_KERNELS (Avx512, DORNIK_TARGET_AVX512)
        constexpr Kernels kernels { Avx512::path, avx2::section, heat, puffShape, limiterGains, up, down, avx2::measure, avx2::match };
    }
#else
    DORNIK_PATH_KERNELS (neon, Neon, )
#endif

    namespace reference
    {
        float section (Engine& e, float* l, float* r, int n) noexcept { return e.processSectionReference (l, r, n); }
        void up (HalfbandOversampler& o, const float* l, const float* r, int n) noexcept { o.upReference (l, r, n); }
        void down (HalfbandOversampler& o, float* l, float* r, int n) noexcept { o.downReference (l, r, n); }
        constexpr Kernels kernels { Path::reference, section, nullptr, nullptr, nullptr, up, down, measurePairs, matchPairs };
    }
} // namespace

const Kernels& kernelsFor (Path resolved) noexcept
{
    switch (resolved)
    {
       #if DORNIK_X86
        case Path::sse2: return sse2::kernels;
        case Path::avx2: return avx2::kernels;
        case Path::avx512: return avx512::kernels;
        case Path::neon: break;
       #else
        case Path::sse2:
        case Path::avx2:
        case Path::avx512: break;
        case Path::neon: return neon::kernels;
       #endif
        case Path::automatic:
        case Path::reference: break;
    }
    return reference::kernels;
}

} // namespace dornik::simd
