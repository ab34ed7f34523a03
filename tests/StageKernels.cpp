// The stages' vector runs built per instruction set, as engine/Kernels.cpp builds the
// engine's (see the note there on -Wpsabi: every kernel here takes pointers too).
#if defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "StageKernels.h"

#include "engine/Schedule.h"

namespace tamsel::test
{
namespace
{
    using namespace dornik;

/** The kernels of policy P, the section's (GLUE, the limiter, PUFF's split) built for
    section, the wide kernels' (HEAT, the limiter's gains, PUFF's shaping) for wide: the
    AVX-512 path runs its section on AVX2, as the engine does. */
#define TAMSEL_STAGE_KERNELS(name, P, SectionP, section, wide)                                                             \
    namespace name                                                                                                         \
    {                                                                                                                      \
        wide void heatPipeline (TubeStage& a, TubeStage& b, float* l, float* r, int n) noexcept                         \
        {                                                                                                                  \
            heatPipelineOf<P::Curve, heatBlockLength> (a, b, l, r, n);                                                  \
        }                                                                                                                  \
        wide void heatPipelineShort (TubeStage& a, TubeStage& b, float* l, float* r, int n) noexcept                    \
        {                                                                                                                  \
            heatPipelineOf<P::Curve, heatShortBlockLength> (a, b, l, r, n);                                             \
        }                                                                                                                  \
        wide void heatBoth (TubeStage& a, TubeStage& b, float* l, float* r, int n) noexcept                             \
        {                                                                                                                  \
            processBoth<P::Curve> (a, b, l, r, n);                                                                      \
        }                                                                                                                  \
        section void glue (GlueCompressor& c, GlueSettings& s, StageKernels::Ramp& amount, LevelMatcher& m, float* l,     \
                           float* r, const float* pl, const float* pr, int n, float& maxReduction) noexcept                \
        {                                                                                                                  \
            glueRun (c, s, amount, m, l, r, pl, pr, n, maxReduction, true, true);                                          \
        }                                                                                                                  \
        wide void gains (const float* g, float* out, int n) noexcept { SafetyLimiter::gainsOf<P::Gain> (g, out, n); }      \
        section void limiter (SafetyLimiter& lim, float* l, float* r, int n, float* outL, float* outR) noexcept           \
        {                                                                                                                  \
            lim.processRun (l, r, n, gains, [&] (int i, float L, float R) {                                              \
                outL[i] = L;                                                                                               \
                outR[i] = R;                                                                                               \
            });                                                                                                            \
        }                                                                                                                  \
        wide void shape (const PuffCurve& curve, StageKernels::DoubleRamp& amount, float* l, float* r, int n,             \
                         const Bands& bands) noexcept                                                                      \
        {                                                                                                                  \
            puffRun<P::Shape> (curve, amount, l, r, n, bands);                                                             \
        }                                                                                                                  \
        section void puff (const PuffCurve& curve, StageKernels::DoubleRamp& amount, BandSplit* splits, float ceiling,    \
                           float* l, float* r, int n) noexcept                                                             \
        {                                                                                                                  \
            alignas (32) Bands bands;                                                                                      \
            {                                                                                                              \
                BandSplitRun split (splits, ceiling, bands);                                                               \
                for (int i = 0; i < n; ++i)                                                                                \
                    split.step<true> (i, l[i], r[i]);                                                                      \
            }                                                                                                              \
            if (amount.isSmoothing() || amount.getTargetValue() > 0.0) /* as the schedule asks it */                       \
                shape (curve, amount, l, r, n, bands);                                                                     \
        }                                                                                                                  \
        constexpr StageKernels kernels { heatPipeline, heatPipelineShort, heatBoth, glue, limiter, puff };                         \
    }

#if DORNIK_X86
    // Each line expands to a namespace with the same function names, ending in one constexpr
    // table. SSE2 leaves section and wide empty, so its functions are built for whatever target
    // the file itself is compiled for. The table is filled by position and its three HEAT entries
    // share one signature, so reordering those fields in StageKernels alone would still compile
    // and hand a test the wrong pipeline.
    TAMSEL_STAGE_KERNELS (sse2, simd::Sse2, simd::Sse2, , )
    TAMSEL_STAGE_KERNELS (avx2, simd::Avx2, simd::Avx2, DORNIK_TARGET_AVX2, DORNIK_TARGET_AVX2)
    TAMSEL_STAGE_KERNELS (avx512, simd::Avx512, simd::Avx2, DORNIK_TARGET_AVX2, DORNIK_TARGET_AVX512)
#else
    TAMSEL_STAGE_KERNELS (neon, simd::Neon, simd::Neon, , )
#endif
} // namespace

// Picking a table takes the address of a constant and asks nothing about the CPU. A caller must
// know first that the processor can run the path, or a call through one of the pointers may stop
// on an illegal instruction; StagePath::SetUp therefore skips before it calls here, then asserts
// that the result is not null. The table has static storage, so the pointer stays valid for the
// whole program and nobody frees it.
const StageKernels* stageKernelsFor (Path path) noexcept
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when Path gains a value. Both halves of the conditional name the same four vector
    // paths, so the switch handles the same values on each platform.
    switch (path)
    {
       #if DORNIK_X86
        // The sse2, avx2 and avx512 namespaces exist only where DORNIK_X86 holds, so these returns
        // must stay under the same condition as the expansions above.
        case Path::sse2: return &sse2::kernels;
        case Path::avx2: return &avx2::kernels;
        // This table mixes two targets: HEAT's three entries are AVX-512 code, while glue, limiter
        // and puff are entered as AVX2 code. The limiter then calls gains through a pointer and
        // puff calls shape after its split, and both of those are AVX-512 again, so the CPU needs
        // both sets.
        case Path::avx512: return &avx512::kernels;
        // An x86 build has no neon namespace, so naming neon::kernels here would not compile; the
        // case ends in null instead.
        case Path::neon: break;
       #else
        // Without DORNIK_X86 the roles swap: these three have no table and share one break.
        case Path::sse2:
        case Path::avx2:
        case Path::avx512: break;
        case Path::neon: return &neon::kernels;
       #endif
        // automatic is not resolved to a concrete path here, so a test must pass the path it
        // means. reference has no vector run to offer: the stage tests compute their scalar side
        // themselves, calling the stages pair by pair.
        case Path::automatic:
        case Path::reference: break;
    }
    // Reached by the breaks above, and also by a Path value outside the enumerators, which matches
    // no case.
    return nullptr;
}

} // namespace tamsel::test
