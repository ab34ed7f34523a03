// Our own exp, log, tanh, exp10 and log10 against the double library functions
// rounded to float, over a sweep of every float range they serve.
// The four-lane forms work in 256-bit double vectors, which this file's SSE2 code
// passes between inlined helpers; GCC's note that such vectors are passed
// differently since GCC 4.6 concerns no real call here.
#if defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "maths/FloatMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

namespace
{
std::uint32_t bitsOf (float f)
{
    std::uint32_t u;
    std::memcpy (&u, &f, sizeof u);
    return u;
}

float fromBits (std::uint32_t u)
{
    float f;
    std::memcpy (&f, &u, sizeof f);
    return f;
}

/** A function of ours over one float range of a single sign, with its four-lane
    form where it has one, against the double library function. */
struct Sweep
{
    const char* name;
    float from, to;
    float (*mine) (float);
    dornik::simd::v4sf (*lanes) (dornik::simd::v4sf);
    double (*exact) (double);
};

const Sweep sweeps[] = {
    { "ExpBelowZeroInFloatsAndLanes", -104.0f, -0.0f, dornik::fmath::exp, dornik::fmath::exp, [] (double x) { return std::exp (x); } },
    { "ExpAboveZeroInFloatsAndLanes", 0.0f, 88.0f, dornik::fmath::exp, dornik::fmath::exp, [] (double x) { return std::exp (x); } },
    { "LogInFloatsAndLanes", 1e-9f, 1e6f, dornik::fmath::log, dornik::fmath::log, [] (double x) { return std::log (x); } },
    { "TanhAboveZeroInFloatsAndLanes", 0.0f, 30.0f, dornik::fmath::tanh, dornik::fmath::tanh, [] (double x) { return std::tanh (x); } },
    { "TanhBelowZeroInFloatsAndLanes", -30.0f, -0.0f, dornik::fmath::tanh, dornik::fmath::tanh, [] (double x) { return std::tanh (x); } },
    // OUTPUT's gain and the applied-gain meter: scalar only.
    { "Exp10BelowZeroInFloats", -40.0f, -0.0f, dornik::fmath::exp10, nullptr, [] (double x) { return std::pow (10.0, x); } },
    { "Exp10AboveZeroInFloats", 0.0f, 38.0f, dornik::fmath::exp10, nullptr, [] (double x) { return std::pow (10.0, x); } },
    { "Log10InFloats", 1e-9f, 1e6f, dornik::fmath::log10, nullptr, [] (double x) { return std::log10 (x); } },
};

class FloatSweep : public testing::TestWithParam<Sweep>
{
};

void PrintTo (const Sweep& sweep, std::ostream* os) { *os << sweep.name; }
} // namespace

TEST_P (FloatSweep, CorrectlyRounded)
{
    // Every 211th float of the range, and where the function has a vector form,
    // the same bits from its lanes.
    const Sweep& c = GetParam();
    std::uint32_t a = bitsOf (c.from), b = bitsOf (c.to);
    if (a > b)
        std::swap (a, b);
    long values = 0, differ = 0;
    for (std::uint64_t u = a; u <= b; u += 211)
    {
        const float x = fromBits ((std::uint32_t) u);
        const float mine = c.mine (x), want = (float) c.exact ((double) x);
        ++values;
        if (bitsOf (mine) != bitsOf (want))
        {
            // Only where the exact value sits on a rounding boundary, by one step.
            ++differ;
            ASSERT_LE (std::abs ((long) bitsOf (mine) - (long) bitsOf (want)), 1) << x;
        }
        if (c.lanes == nullptr)
            continue;
        // Beside the ends of the range, so that lanes of different forms meet.
        const dornik::simd::v4sf v = c.lanes (dornik::simd::v4sf { x, c.from, x, c.to });
        ASSERT_EQ (bitsOf (v[2]), bitsOf (mine)) << x;
        ASSERT_EQ (bitsOf (v[0]), bitsOf (mine)) << x;
        ASSERT_EQ (bitsOf (v[3]), bitsOf (c.mine (c.to))) << x;
    }
    EXPECT_GT (values, 100000);
    EXPECT_LE (differ * 1000000, values) << differ << " of " << values;
}

INSTANTIATE_TEST_SUITE_P (FloatMath, FloatSweep, testing::ValuesIn (sweeps),
                          [] (const testing::TestParamInfo<Sweep>& sweep) { return std::string (sweep.param.name); });

TEST (FloatMath, ExactPointsAndDistinctLanes)
{
    EXPECT_EQ (dornik::fmath::exp (0.0f), 1.0f);
    EXPECT_EQ (dornik::fmath::exp (-104.0f), 0.0f);
    EXPECT_EQ (dornik::fmath::log (1.0f), 0.0f);
    EXPECT_EQ (dornik::fmath::tanh (0.0f), 0.0f);
    EXPECT_EQ (dornik::fmath::tanh (9.5f), 1.0f);
    EXPECT_EQ (dornik::fmath::tanh (-1000.0f), -1.0f);
    EXPECT_EQ (dornik::fmath::exp10 (0.0f), 1.0f);
    EXPECT_EQ (dornik::fmath::exp10 (1.0f), 10.0f);
    EXPECT_EQ (dornik::fmath::log10 (100.0f), 2.0f);
    const auto v = dornik::fmath::exp (dornik::simd::v4sf { 0.0f, 1.0f, -1.0f, 2.0f });
    EXPECT_EQ (v[0], 1.0f);
    EXPECT_EQ (v[1], dornik::fmath::exp (1.0f));
    EXPECT_EQ (v[2], dornik::fmath::exp (-1.0f));
    EXPECT_EQ (v[3], dornik::fmath::exp (2.0f));
}
