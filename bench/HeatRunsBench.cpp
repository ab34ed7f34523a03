// HEAT alone on runs of a given length, each way the schedule could take them:
// stage by stage, the pipeline in blocks of 8 and in blocks of 16, both stages at
// HEAT's full travel, on noise. The figures behind shortRun and longRun
// (stages/HeatPipeline.h); ns per pair, the best of five passes.
//
//   tamsel_heat_bench [--level SIGMA]     (the noise's standard deviation, 0.1 unless given)
#if defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"   // as in engine/Kernels.cpp: the kernels take pointers
#endif

#include "stages/HeatPipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using namespace dornik;
using Run = void (*) (TubeStage&, TubeStage&, float*, float*, int) noexcept;

/** The three ways on the curve vectors V, built for the instruction set target. */
#define TAMSEL_HEAT_WAYS(name, V, target)                                                                          \
    namespace name                                                                                                 \
    {                                                                                                              \
        target void stages (TubeStage& a, TubeStage& b, float* l, float* r, int n) noexcept                        \
        {                                                                                                          \
            for (int start = 0; start < n; start += tileSize)                                                      \
            {                                                                                                      \
                const int m = std::min (tileSize, n - start);                                                      \
                a.processRun<V> (l + start, r + start, m);                                                         \
                b.processRun<V> (l + start, r + start, m);                                                         \
            }                                                                                                      \
        }                                                                                                          \
        target void shortBlocks (TubeStage& a, TubeStage& b, float* l, float* r, int n) noexcept                   \
        {                                                                                                          \
            heatPipelineOf<V, heatShortBlockLength> (a, b, l, r, n);                                               \
        }                                                                                                          \
        target void longBlocks (TubeStage& a, TubeStage& b, float* l, float* r, int n) noexcept                    \
        {                                                                                                          \
            heatPipelineOf<V, heatBlockLength> (a, b, l, r, n);                                                    \
        }                                                                                                          \
    }

#if DORNIK_X86
// Each expansion yields a namespace of three functions with the Run signature, so table() can take
// them as plain pointers. The instruction set is set per function, not for the whole file, which
// is why one program can hold both versions and choose at run time.
TAMSEL_HEAT_WAYS (lanes8, simd::v8sf, DORNIK_TARGET_AVX2)
TAMSEL_HEAT_WAYS (lanes16, simd::v16sf, DORNIK_TARGET_AVX512)
#else
TAMSEL_HEAT_WAYS (lanes4, simd::v4sf, )
#endif

double nsPerPair (Run run, int n, float sigma)
{
    TubeStage a, b;
    // 192 kHz is the rate the engine gives these stages for a 48 kHz host: below 60 kHz it
    // oversamples by 4.
    a.prepare (192000.0);
    b.prepare (192000.0);
    setHeat (a, b, 1.0f);
    // The seed is fixed, so each way and each length starts on the same noise and a shorter run is
    // a prefix of a longer one.
    std::mt19937 random (1);
    std::normal_distribution<float> noise (0.0f, sigma);
    std::vector<float> inL ((size_t) n), inR ((size_t) n), l ((size_t) n), r ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        inL[(size_t) i] = noise (random);
        inR[(size_t) i] = noise (random);
    }
    // Keeps the work per pass near 20 million pairs whatever the length: 1250000 calls at n = 16,
    // 9765 at n = 2048. n must be above 0.
    const int repeats = std::max (1, 20000000 / n);
    double best = 1e30;
    // Interruptions can only add time, so the fastest pass is the nearest to the code's own cost.
    // The stages keep their state from one pass to the next.
    for (int pass = 0; pass < 5; ++pass)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < repeats; ++k)
        {
            // The ways work in place, so without a fresh copy each call would process the previous
            // call's output. The copies are inside the timed span and add the same work to each
            // way.
            std::copy (inL.begin(), inL.end(), l.begin());
            std::copy (inR.begin(), inR.end(), r.begin());
            run (a, b, l.data(), r.data(), n);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Seconds per pass to ns per pair: 0.1 s at n = 16 is 0.1 / 1250000 / 16 * 1e9 = 5 ns.
        best = std::min (best, took.count() / repeats / n * 1e9);
    }
    return best;
}

void table (const char* name, Path path, Run stages, Run shortBlocks, Run longBlocks, float sigma)
{
    // Has to come before any call through the pointers: an instruction the CPU lacks would end the
    // program. Returning here still lets main go on to the next table.
    if (! simd::runs (path))
    {
        std::printf ("%s: this CPU does not run it\n", name);
        return;
    }
    std::printf ("%s, ns per pair:\n%-16s", name, "pairs");
    // Only the stage-by-stage way cuts a run into tiles of tileSize; the two pipeline ways get all
    // n pairs in one call.
    const int lengths[] = { 16, 24, 32, 48, 64, 96, 128, 256, 384, 512, 768, 1024, 2048 };
    for (const int n : lengths)
        std::printf ("%7d", n);
    // The labels are plain text and do not follow heatShortBlockLength and heatBlockLength if
    // those change.
    const struct { const char* name; Run run; } ways[] = { { "stage by stage", stages }, { "blocks of 8", shortBlocks }, { "blocks of 16", longBlocks } };
    for (const auto& way : ways)
    {
        std::printf ("\n%-16s", way.name);
        // Each figure takes about 100 million pairs (five passes of 20 million), so the 39 figures
        // of a table need some 20 s at 5 ns per pair.
        for (const int n : lengths)
            std::printf ("%7.2f", nsPerPair (way.run, n, sigma));
    }
    std::printf ("\n");
}
} // namespace

int main (int argc, char** argv)
{
    float sigma = 0.1f;
    // Other arguments are ignored, as is a --level with nothing after it; if it is given twice,
    // the last one counts.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--level") == 0 && i + 1 < argc)
            sigma = (float) std::atof (argv[++i]);
    std::printf ("HEAT alone, both stages at full travel, 192 kHz, noise of sigma %.2f\n", (double) sigma);
#if DORNIK_X86
    // The path and the namespace must name the same instruction set, since table() checks only the
    // path before it calls the functions.
    table ("curves on 8 lanes (AVX2)", Path::avx2, lanes8::stages, lanes8::shortBlocks, lanes8::longBlocks, sigma);
    table ("curves on 16 lanes (AVX-512)", Path::avx512, lanes16::stages, lanes16::shortBlocks, lanes16::longBlocks, sigma);
#else
    table ("curves on 4 lanes (NEON)", Path::neon, lanes4::stages, lanes4::shortBlocks, lanes4::longBlocks, sigma);
#endif
    return 0;
}
