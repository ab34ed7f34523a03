/*
 * Drives the processor with heavy settings and a deliberately harsh signal, and checks what comes
 * out sample by sample. allOn builds a prepared processor, torture makes the input, and run pushes
 * it through in blocks. One test looks for non-finite, subnormal or too loud samples at six sample
 * rates, the other for differences between block sizes.
 */
#include "TestHelpers.h"

using namespace tamsel::test;

namespace
{
const std::pair<const char*, float> everythingOn[] = {
    { "heat", 100.0f }, { "glue", 100.0f }, { "puff", 100.0f }, { "multiband", 1.0f }, { "input", 12.0f },
    { "threshold", -40.0f }, { "ratio", 20.0f }, { "attack", 0.1f }, { "release", 2.0f },
};

std::unique_ptr<TamselProcessor> allOn (double rate, bool advanced, int block)
{
    auto p = std::make_unique<TamselProcessor>();
    for (const auto& [id, v] : everythingOn)
        setParam (*p, id, v);
    setParam (*p, "advanced", advanced ? 1.0f : 0.0f);
    p->prepareToPlay (rate, block);
    return p;
}

/** Loud noise, silences, single spikes and a full-scale square: the worst a bus sees. */
Stereo torture (double rate)
{
    // The fixed seed gives the same signal on every call with one rate. Later loops overwrite
    // earlier ones, so their order matters: at 48 kHz n is 28800, silence covers 7200 to 9599, the
    // square 9600 to 14399, and the last eighth replaces noise and spikes from 25200.
    auto s = noise ((int) (rate * 0.6), 3.0f, 77);
    const size_t n = s.left.size();
    for (size_t i = n / 4; i < n / 3; ++i)
        s.left[i] = s.right[i] = 0.0f;
    for (size_t i = n / 3; i < n / 2; ++i)
        s.left[i] = s.right[i] = ((i / 50) % 2 == 0 ? 1.0f : -1.0f);
    for (size_t i = n / 2; i < n; i += 777)
        s.left[i] = 40.0f;
    for (size_t i = n - n / 8; i < n; ++i)
        s.left[i] = s.right[i] = 1e-30f * (float) (i % 3);   // below the float's normal range
    return s;
}
} // namespace

TEST (Stress, EverythingOnNeverPassesTheCeilingOrGoesNonFinite)
{
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (bool advanced : { false, true })
        {
            SCOPED_TRACE (juce::String (rate) + (advanced ? " advanced" : " simple"));
            auto p = allOn (rate, advanced, 512);
            const auto out = run (*p, torture (rate), 512);
            for (const auto* ch : { &out.left, &out.right })
                for (float v : *ch)
                {
                    ASSERT_TRUE (std::isfinite (v));
                    ASSERT_NE (std::fpclassify (v), FP_SUBNORMAL);
                    ASSERT_LE (std::abs (v), 0.96605086f);
                }
        }
}

TEST (Stress, EverythingOnAnyBlockSplitIsBitIdentical)
{
    for (bool advanced : { false, true })
    {
        const auto in = torture (48000.0);
        const auto expected = run (*allOn (48000.0, advanced, 512), in, 512);
        // Each processor is prepared for 512, so 4096 also covers blocks larger than announced,
        // while 7 and 511 cut across the 512 grid.
        for (int block : { 1, 7, 64, 511, 4096 })
        {
            const auto out = run (*allOn (48000.0, advanced, 512), in, block);
            EXPECT_EQ (out.left, expected.left) << block << (advanced ? " advanced" : " simple");
            EXPECT_EQ (out.right, expected.right) << block << (advanced ? " advanced" : " simple");
        }
    }
}
