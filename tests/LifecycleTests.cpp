#include "TestHelpers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

using namespace tamsel::test;

namespace
{
std::unique_ptr<TamselProcessor> busy (double rate, int block)
{
    auto p = std::make_unique<TamselProcessor>();
    for (auto [id, v] : { std::pair ("heat", 80.0f), std::pair ("glue", 70.0f), std::pair ("puff", 60.0f),
                          std::pair ("multiband", 1.0f), std::pair ("match", 1.0f) })
        setParam (*p, id, v);
    p->prepareToPlay (rate, block);
    return p;
}

// Subnormals need their own check because std::isfinite accepts them; an exact zero classifies as
// FP_ZERO and passes.
bool allFinite (const Stereo& s)
{
    for (const auto* ch : { &s.left, &s.right })
        for (float v : *ch)
            if (! std::isfinite (v) || std::fpclassify (v) == FP_SUBNORMAL)
                return false;
    return true;
}
} // namespace

TEST (Faults, NonFiniteInputEntersAsSilence)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (float value : bad)
    {
        SCOPED_TRACE (value);
        auto in = noise (48000, 0.7f, 19);
        auto zeroed = in;
        // Left is bad in all 50 samples, right only where i divides by 3, from 10002 to 10047, so
        // some pairs arrive with one good channel, which zeroed keeps.
        for (size_t i = 10000; i < 10050; ++i)
        {
            in.left[i] = value;
            zeroed.left[i] = 0.0f;
            if (i % 3 == 0)
            {
                in.right[i] = value;
                zeroed.right[i] = 0.0f;
            }
        }
        auto p = busy (48000.0, 512);
        auto reference = busy (48000.0, 512);
        const auto out = run (*p, in, 512);
        EXPECT_TRUE (allFinite (out));
        // Exactly what silence in their place gives: the chain is not poisoned.
        EXPECT_EQ (out.left, run (*reference, zeroed, 512).left);
        EXPECT_TRUE (std::isfinite (p->appliedGainDb.load()));

        // The host's bypass too.
        auto q = busy (48000.0, 512);
        // The bypass delays by the latency, 108 samples at 48 kHz, so the bad sample 5 is due out
        // at 113, inside this one buffer.
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        buffer.setSample (0, 5, value);
        juce::MidiBuffer midi;
        q->processBlockBypassed (buffer, midi);
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
    }
}

TEST (Faults, FiniteInputIsUntouchedByTheGuard)
{
    // Extremes that are still numbers: the largest float, the smallest normal and a subnormal.
    auto p = std::make_unique<TamselProcessor>();
    setParam (*p, "bypass", 1.0f);
    p->prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 0, std::numeric_limits<float>::max());
    buffer.setSample (0, 1, -std::numeric_limits<float>::min());
    buffer.setSample (1, 2, -0.0f);
    juce::MidiBuffer midi;
    p->processBlockBypassed (buffer, midi);
    juce::AudioBuffer<float> tail (2, 200);
    tail.clear();
    p->processBlockBypassed (tail, midi);
    const int latency = p->getLatencySamples();
    // The first sample went in 64 samples before tail began, so with a latency of 108 it leaves at
    // tail index 44 and the second at 45.
    EXPECT_EQ (tail.getSample (0, latency - 64), std::numeric_limits<float>::max());
    EXPECT_EQ (tail.getSample (0, latency - 63), -std::numeric_limits<float>::min());
}

TEST (Faults, ProcessingBeforePreparationGivesSilenceAtOnce)
{
    // A host that calls before prepareToPlay: no hang, no crash, silence out; both
    // callbacks, the empty block and one longer than any chunk.
    for (const bool hostBypass : { false, true })
        for (const int n : { 0, 1, 4096 })
        {
            SCOPED_TRACE (testing::Message() << (hostBypass ? "processBlockBypassed" : "processBlock") << ", " << n << " samples");
            TamselProcessor p;
            setParam (p, "heat", 60.0f);
            const auto in = noise (n, 0.5f, 3);
            juce::AudioBuffer<float> buffer (2, n);
            buffer.copyFrom (0, 0, in.left.data(), n);
            buffer.copyFrom (1, 0, in.right.data(), n);
            juce::MidiBuffer midi;
            // The call gets its own thread so that it can be timed; launch::async forces this,
            // since a deferred call would never report ready.
            auto call = std::async (std::launch::async, [&]
            {
                if (hostBypass)
                    p.processBlockBypassed (buffer, midi);
                else
                    p.processBlock (buffer, midi);
            });
            if (call.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
            {
                // A hang is the fault itself; end here rather than wait on it for ever.
                std::fprintf (stderr, "the callback before prepareToPlay has not returned after 10 s\n");
                // The destructor of a future from std::async waits for its call, so returning from
                // the test would hang as well; _Exit leaves without running destructors.
                std::_Exit (1);
            }
            EXPECT_EQ (buffer.getMagnitude (0, n), 0.0f);
        }
}

TEST (Faults, PreparingAgainAndChangingRateOrBlockMidSession)
{
    const auto in = noise (30000, 1.1f, 23);
    const struct { const char* name; double rate; int block; bool release; int latency; } steps[] = {
        { "first", 48000.0, 512, false, 108 },
        { "again, same", 48000.0, 512, false, 108 },
        { "new rate, no release", 96000.0, 128, false, 145 },
        { "smaller block", 96000.0, 32, false, 145 },
        { "after release", 44100.0, 1024, true, 105 },
        { "high rate", 192000.0, 4096, true, 192 },
        { "back", 48000.0, 1, false, 108 },
    };
    // This instance carries its past into each step, while its parameters stay the same as those
    // of fresh.
    auto p = busy (48000.0, 512);
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        if (s.release)
            p->releaseResources();
        p->prepareToPlay (s.rate, s.block);
        EXPECT_EQ (p->getLatencySamples(), s.latency);

        // Only p gets this empty block, so the comparison below also shows that it changes
        // nothing.
        juce::AudioBuffer<float> empty (2, 0);
        juce::MidiBuffer midi;
        p->processBlock (empty, midi);

        // A fresh instance prepared the same way makes the same sound: nothing stale survives.
        auto fresh = busy (s.rate, s.block);
        // Half the prepared block plus 3 gives uneven chunks, 259 for 512; for a prepared block of
        // 1 it gives 3, more than was announced.
        const auto a = run (*p, in, std::max (1, s.block / 2 + 3));
        const auto b = run (*fresh, in, std::max (1, s.block / 2 + 3));
        EXPECT_EQ (a.left, b.left);
        EXPECT_TRUE (allFinite (a));
    }
}

TEST (Faults, SilenceAfterLoudPassageHasNoDenormals)
{
    auto p = busy (44100.0, 256);
    auto loud = noise (44100, 3.0f, 29);
    run (*p, loud, 256);
    std::vector<float> silence (44100 * 3, 0.0f);
    const auto out = run (*p, { silence, silence }, 256);
    EXPECT_TRUE (allFinite (out));
    // The last of 132300 silent samples must be exactly zero, so a tail that has merely become
    // very small fails.
    EXPECT_EQ (out.left.back(), 0.0f);
}

TEST (Faults, SettingsMovedWhileRunningRestWhereAPrepareWouldPutThem)
{
    // A host restarts a plug-in (deactivate and activate: prepareToPlay) around an
    // export or a session load. After a moment of silence the sound must not depend on
    // whether the settings were in place at the last prepare or moved while it ran: a
    // null test between two renders of one session must null exactly. GLUE's make-up
    // ramp and the applied OUTPUT gain once came to rest a few ulps off their targets,
    // where they landed depending on the way they came.
    const struct { const char* id; float value; } settings[] = {
        { "glue", 50.0f }, { "glue", 70.0f }, { "glue", 33.3f }, { "output", -0.9f }, { "output", 5.3f }, { "input", 1.7f },
    };
    const auto in = noise (24000, 0.5f, 41);
    const Stereo silence { std::vector<float> (48000, 0.0f), std::vector<float> (48000, 0.0f) };
    for (const double rate : { 48000.0, 96000.0, 192000.0 })   // 4x, 2x and no oversampling
        for (const auto& s : settings)
        {
            SCOPED_TRACE (testing::Message() << s.id << " " << s.value << " at " << rate);
            TamselProcessor inPlace, moved;
            setParam (inPlace, s.id, s.value);
            inPlace.prepareToPlay (rate, 512);
            moved.prepareToPlay (rate, 512);
            run (moved, silence, 512);
            setParam (moved, s.id, s.value);
            for (auto* p : { &inPlace, &moved })
                run (*p, silence, 512);
            const auto a = run (inPlace, in, 512), b = run (moved, in, 512);
            EXPECT_EQ (a.left, b.left);
            EXPECT_EQ (a.right, b.right);
        }
}
