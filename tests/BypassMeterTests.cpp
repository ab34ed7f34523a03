/*
 * Checks that a bypassed TamselProcessor puts out its input delayed by the reported latency, bit
 * for bit, and that the gain-reduction and applied-gain meters keep to their ranges and hold still
 * while bypassed. The bypass tests feed a prepared signal in blocks to one processor, whose state
 * carries over, and compare the output with a delayed copy. The place of a parameter change
 * matters: BYPASS set before prepareToPlay needs no fade, while a change between blocks starts one
 * that must run out before samples or readings are compared. The delay ring is also tested by
 * itself.
 */
#include "TestHelpers.h"

using namespace tamsel::test;

namespace
{
const double bypassRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 };

// The end is exclusive, so slices (0, n) and (n, size) join without a gap or an overlap.
Stereo slice (const Stereo& s, int from, int to)
{
    return { { s.left.begin() + from, s.left.begin() + to }, { s.right.begin() + from, s.right.begin() + to } };
}
} // namespace

TEST (Bypass, AfterThirtyMillisecondsItIsTheDelayedInputAtEveryRate)
{
    for (double rate : bypassRates)
    {
        SCOPED_TRACE (rate);
        TamselProcessor p;
        for (auto [id, v] : { std::pair ("heat", 70.0f), std::pair ("glue", 60.0f), std::pair ("puff", 50.0f), std::pair ("output", 4.0f) })
            setParam (p, id, v);
        p.prepareToPlay (rate, 512);
        const int latency = p.getLatencySamples();
        const auto in = noise ((int) (rate * 0.2), 0.8f, 4);
        // Integer division rounds 50 ms down to whole blocks, so that no short block precedes the
        // switch: at 44.1 kHz, 2205 samples become 4 * 512 = 2048.
        const int switchAt = (int) (rate * 0.05) / 512 * 512;
        const auto before = run (p, slice (in, 0, switchAt), 512);
        setParam (p, "bypass", 1.0f);
        const auto after = run (p, slice (in, switchAt, in.size()), 512);

        // Made from the whole input, not from the second slice, so sample i of `after` lines up
        // with switchAt + i here.
        const auto dryL = delayed (in.left, latency), dryR = delayed (in.right, latency);
        const int fade = (int) (0.03 * rate);
        for (int i = fade; i < after.size(); ++i)
        {
            ASSERT_EQ (after.left[(size_t) i], dryL[(size_t) (switchAt + i)]) << i;
            ASSERT_EQ (after.right[(size_t) i], dryR[(size_t) (switchAt + i)]) << i;
        }
        // Without this, a processor that was dry from the start would pass the loop above as well.
        EXPECT_NE (before.left.back(), dryL[(size_t) switchAt - 1]) << "processed before the switch";
    }
}

TEST (Bypass, HostBypassAndBypassShareOneContinuousDryPath)
{
    for (double rate : bypassRates)
    {
        SCOPED_TRACE (rate);
        TamselProcessor p;
        // Set before prepareToPlay, so that the comparison below can start at sample 0 with no
        // fade to skip.
        setParam (p, "bypass", 1.0f);
        p.prepareToPlay (rate, 256);
        const auto in = noise (256 * 40, 0.5f, 9);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        Stereo out = in;
        for (int b = 0; b < 40; ++b)
        {
            buffer.copyFrom (0, 0, in.left.data() + b * 256, 256);
            buffer.copyFrom (1, 0, in.right.data() + b * 256, 256);
            // Blocks 1, 4, 7 and so on up to 37 take the host's entry point, each between calls of
            // processBlock. If the two kept separate delay histories, the output would break at
            // these seams.
            if (b % 3 == 1)
                p.processBlockBypassed (buffer, midi);   // the host's bypass
            else
                p.processBlock (buffer, midi);           // the plug-in's BYPASS, fully faded
            std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + 256, out.left.begin() + b * 256);
            std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + 256, out.right.begin() + b * 256);
        }
        EXPECT_EQ (out.left, delayed (in.left, p.getLatencySamples()));
        EXPECT_EQ (out.right, delayed (in.right, p.getLatencySamples()));
    }
}

TEST (Bypass, DelayRingDelaysByWholeSamplesAcrossAnyBlockSplit)
{
    // Delays shorter and longer than the blocks, blocks longer than the ring (whose
    // size is a power of two), and blocks of changing length (block 0: the lengths
    // below in turn, so that the ring wraps at every offset).
    struct Case
    {
        int delay, block;
    };
    const int changing[] = { 1, 37, 200, 5, 128, 64 };
    for (auto c : { Case { 0, 7 }, Case { 1, 1 }, Case { 5, 3 }, Case { 63, 100 }, Case { 64, 17 }, Case { 300, 512 }, Case { 100, 0 }, Case { 3, 0 } })
    {
        SCOPED_TRACE (testing::Message() << "delay " << c.delay << ", blocks of " << c.block);
        dornik::DelayRing ring;
        ring.prepare (c.delay);
        const auto in = noise (2000, 1.0f, 11);
        Stereo out = in;
        for (int start = 0, k = 0; start < 2000;)
        {
            const int block = c.block > 0 ? c.block : changing[k++ % 6];
            // Works in place on `out`. The last call is cut to what remains: blocks of 512 start
            // at 0, 512, 1024 and 1536, and the last takes 464 samples.
            ring.process (out.left.data() + start, out.right.data() + start, std::min (block, 2000 - start));
            start += block;
        }
        for (int i = 0; i < 2000; ++i)
        {
            // A freshly prepared ring holds silence, so the first `delay` samples are zero; with a
            // delay of 0 the input must come through unchanged.
            const float wantLeft = i < c.delay ? 0.0f : in.left[(size_t) (i - c.delay)];
            const float wantRight = i < c.delay ? 0.0f : in.right[(size_t) (i - c.delay)];
            ASSERT_EQ (out.left[(size_t) i], wantLeft) << "sample " << i;
            ASSERT_EQ (out.right[(size_t) i], wantRight) << "sample " << i;
        }
    }
}

TEST (Meters, GainReductionMeter)
{
    // Bounds for the highest reading of the whole run; where both are 0, the reading must be
    // exactly 0.
    const struct { const char* name; bool advanced; float glue; float minimum, maximum; } rows[] = {
        { "simple 100 % on a loud mix", false, 100.0f, 1.0f, 3.0f },
        { "advanced with GLUE at 0", true, 0.0f, 0.0f, 0.0f },
        { "advanced 100 %", true, 100.0f, 3.0f, 24.0f },
    };
    for (const auto& r : rows)
    {
        TamselProcessor p;
        setParam (p, "advanced", r.advanced ? 1.0f : 0.0f);
        setParam (p, "glue", r.glue);
        setParam (p, "threshold", -30.0f);
        setParam (p, "ratio", 8.0f);
        p.prepareToPlay (48000.0, 512);
        float highest = 0.0f;
        const auto in = sine (48000.0, 100.0, 0.9f, 48000 * 2);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // Whole blocks only: 96000 samples give 187 blocks, and the last 256 samples are left out.
        for (int start = 0; start + 512 <= in.size(); start += 512)
        {
            buffer.copyFrom (0, 0, in.left.data() + start, 512);
            buffer.copyFrom (1, 0, in.right.data() + start, 512);
            p.processBlock (buffer, midi);
            highest = std::max (highest, p.engine.grMeter.load());
        }
        EXPECT_GE (highest, r.minimum) << r.name;
        EXPECT_LE (highest, r.maximum) << r.name;
        // Where there is a range, its upper end is excluded, so a meter stuck at 24 fails. The row
        // with maximum 0 is skipped because 0 < 0 cannot hold.
        if (r.maximum > 0.0f)
        {
            EXPECT_LT (highest, r.maximum) << r.name;
        }
    }
}

TEST (Meters, AppliedGainSettlesOnOutputAndBothFreezeWhenFullyBypassed)
{
    TamselProcessor p;
    setParam (p, "glue", 100.0f);
    p.prepareToPlay (48000.0, 512);
    // Changed after prepareToPlay, so the gain has to glide there; the second of audio below is 20
    // time constants of 50 ms.
    setParam (p, "output", -6.0f);
    run (p, sine (48000.0, 200.0, 0.9f, 48000), 512);
    // The float one-pole stops moving once a step would be under half an ulp:
    // 50 ms at 48 kHz leaves it within 1.5e-4 of its target, about 0.001 dB.
    EXPECT_NEAR (p.appliedGainDb.load(), -6.0f, 0.002f);
    const float gr = p.engine.grMeter.load();
    // Makes sure that the freeze below is tested on a meter that shows something.
    EXPECT_GT (gr, 0.5f);

    setParam (p, "bypass", 1.0f);
    // 2048 samples are 42.7 ms, four blocks. The fade's 1440 samples end within the third, so the
    // fourth is fully bypassed before the frozen values are read.
    run (p, sine (48000.0, 200.0, 0.9f, 2048), 512);   // the 30 ms fade
    const float grFrozen = p.engine.grMeter.load(), gainFrozen = p.appliedGainDb.load();
    // A 12 dB move of OUTPUT and a much quieter signal would shift the meters if they were still
    // being updated.
    setParam (p, "output", 6.0f);
    run (p, noise (48000, 0.1f), 512);
    EXPECT_EQ (p.engine.grMeter.load(), grFrozen);
    EXPECT_EQ (p.appliedGainDb.load(), gainFrozen);

    // The host's bypass and empty blocks leave them alone as well.
    setParam (p, "bypass", 0.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    // BYPASS is off again and OUTPUT stands at 6 dB, so only the host's entry point can keep the
    // applied gain where it was.
    p.processBlockBypassed (buffer, midi);
    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);
    EXPECT_EQ (p.appliedGainDb.load(), gainFrozen);
}

TEST (Meters, AppliedGainHasASixtyDecibelFloor)
{
    TamselProcessor p;
    p.prepareToPlay (48000.0, 64);
    p.appliedGain = 1e-5f;                  // -100 dB, as far below the range as can be
    p.outputGain.setCurrentAndTargetValue (1e-5f);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    // pushParams sets OUTPUT's target back to 0 dB; the smoothed gain is still far below -60 dB.
    p.processBlock (buffer, midi);
    // Compared exactly, because the reading must be the floor itself; a gain of 1e-5 alone would
    // read 20 * log10 (1e-5) = -100 dB.
    EXPECT_EQ (p.appliedGainDb.load(), -60.0f);
}
