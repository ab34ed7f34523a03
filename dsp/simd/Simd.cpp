// The vector layer's own source: which paths this CPU runs, and which one a request
// gets. (Each path's kernels are built for its instruction set in engine/Kernels.cpp.)

#include "simd/Simd.h"

#include <cstring>

#if DORNIK_X86 && defined (_MSC_VER)
 #include <intrin.h>
#endif

namespace dornik::simd
{

namespace
{
#if DORNIK_X86 && defined (_MSC_VER)
    // clang-cl links no runtime that __builtin_cpu_supports needs: ask CPUID and the
    // OS's saved register state (XGETBV) directly.
    bool cpuid (int leaf, int sub, int reg, int bit) noexcept
    {
        int r[4];
        __cpuidex (r, leaf, sub);
        return (r[reg] >> bit) & 1;
    }

    bool osSaves (unsigned long long state) noexcept
    {
        return cpuid (1, 0, 2, 27) && (_xgetbv (0) & state) == state;   // OSXSAVE, then the state bits
    }

    bool cpuHasAvx2() noexcept { return cpuid (1, 0, 2, 28) && cpuid (7, 0, 1, 5) && osSaves (0x6); }

    bool cpuHasAvx512() noexcept
    {
        return cpuHasAvx2() && cpuid (7, 0, 1, 16) && cpuid (7, 0, 1, 17) && cpuid (7, 0, 1, 30) && cpuid (7, 0, 1, 31)
            && osSaves (0xe6);   // F, DQ, BW, VL; the opmask and upper ZMM state
    }
#elif DORNIK_X86
    bool cpuHasAvx2() noexcept { return __builtin_cpu_supports ("avx2"); }

    bool cpuHasAvx512() noexcept
    {
        return cpuHasAvx2() && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
            && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512bw");
    }
#endif

} // namespace

bool builtFor (Path path) noexcept
{
    switch (path)
    {
        case Path::automatic:
        case Path::reference: return true;
        case Path::sse2:
        case Path::avx2:
        case Path::avx512: return DORNIK_X86 == 1;
        case Path::neon: return DORNIK_ARM64 == 1;
    }
    return false;
}

bool runs (Path path) noexcept
{
    if (! builtFor (path))
        return false;
   #if DORNIK_X86
    if (path == Path::avx2)
        return cpuHasAvx2();
    if (path == Path::avx512)
        return cpuHasAvx512();
   #endif
    return true;
}

Path resolve (Path requested) noexcept
{
    if (requested != Path::automatic && runs (requested))
        return requested;
    for (auto path : { Path::avx512, Path::avx2, Path::sse2, Path::neon })
        if (runs (path))
            return path;
    return Path::reference;
}

const char* nameOf (Path path) noexcept
{
    switch (path)
    {
        case Path::automatic: return "automatic";
        case Path::reference: return "reference";
        case Path::sse2: return "sse2";
        case Path::avx2: return "avx2";
        case Path::avx512: return "avx512";
        case Path::neon: return "neon";
    }
    return "?";
}

std::optional<Path> pathNamed (const char* name) noexcept
{
    for (auto path : allPaths)
        if (std::strcmp (name, nameOf (path)) == 0)
            return path;
    return std::nullopt;
}

} // namespace dornik::simd
