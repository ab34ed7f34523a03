#pragma once

// Tests that run once for every vector path, each named after it; a path that this
// build or CPU cannot run is reported as skipped, with its name and why.

#include "simd/Simd.h"

#include <gtest/gtest.h>

#include <ostream>

namespace dornik
{
/** Paths print as their names in test listings. */
inline void PrintTo (Path path, std::ostream* os) { *os << simd::nameOf (path); }
} // namespace dornik

namespace tamsel::test
{

/** A test on one vector path: GetParam(). */
class VectorPath : public testing::TestWithParam<dornik::Path>
{
};

/** Skips the running test, saying why, when this build or CPU cannot run the path. */
#define skipUnlessThisCpuRuns(path)                                                                             \
    if (! dornik::simd::runs (path))                                                                             \
        GTEST_SKIP() << dornik::simd::nameOf (path)                                                              \
                     << (dornik::simd::builtFor (path) ? ": this CPU does not report its instructions"           \
                                                      : ": not an instruction set of this build's architecture")

/** Instantiates the tests of a VectorPath fixture for every vector path. */
#define TAMSEL_INSTANTIATE_FOR_VECTOR_PATHS(fixture)                                                           \
    INSTANTIATE_TEST_SUITE_P (Paths, fixture,                                                                  \
                              testing::Values (dornik::Path::sse2, dornik::Path::avx2, dornik::Path::avx512,    \
                                               dornik::Path::neon),                                            \
                              [] (const testing::TestParamInfo<dornik::Path>& path)                            \
                              { return std::string (dornik::simd::nameOf (path.param)); })

} // namespace tamsel::test
