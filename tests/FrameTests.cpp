/*
 * Drives a whole processor with noise, sines and steady levels and checks what surrounds the sound
 * stages: channel layout, block splitting, the ceiling, gain order, ramps, both kinds of bypass
 * and preparation. The order of calls matters throughout. Input, output or bypass set before
 * prepareToPlay is in force from the first sample, while a change made afterwards starts a ramp at
 * the next block. A processor keeps its filters, delays and ramps from one run to the next, so
 * several tests use a first run to settle it and compare only the second.
 */
#include "TestHelpers.h"

#include <cstring>

using namespace tamsel::test;

namespace
{
// At this rate the 20 ms gain ramps take 960 samples and the 30 ms bypass fade takes 1440, the
// counts used below.
constexpr double rate = 48000.0;

// Leaves the parameters at their defaults, so a setParam on the result begins a ramp. Tests that
// need a value at rest from the start build their own processor and set it before preparing.
std::unique_ptr<TamselProcessor> prepared (int blockSize, double sampleRate = rate)
{
    auto p = std::make_unique<TamselProcessor>();
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}
} // namespace

TEST (Frame, MonoInputGivesIdenticalChannels)
{
    TamselProcessor p;
    juce::AudioProcessor::BusesLayout monoIn;
    monoIn.inputBuses.add (juce::AudioChannelSet::mono());
    monoIn.outputBuses.add (juce::AudioChannelSet::stereo());
    // The layout has to be accepted before prepareToPlay, which then prepares for one input
    // channel and two outputs.
    ASSERT_TRUE (p.setBusesLayout (monoIn));
    ASSERT_EQ (p.getTotalNumInputChannels(), 1);
    p.prepareToPlay (rate, 256);
    setParam (p, "input", 6.0f);

    auto in = noise (4096, 0.9f);
    std::fill (in.right.begin(), in.right.end(), 0.123f); // what a host may leave in the unused channel
    const auto out = run (p, in, 256);
    EXPECT_EQ (out.left, out.right);
    EXPECT_GT (peak (out.left), 0.5f);

    // The host's bypass too.
    juce::AudioBuffer<float> buffer (2, 64);
    // Left climbs from 0 to 0.63 and right holds -1, so the buffer as handed over cannot supply
    // the equality checked below.
    for (int i = 0; i < 64; ++i) { buffer.setSample (0, i, 0.01f * (float) i); buffer.setSample (1, i, -1.0f); }
    juce::MidiBuffer midi;
    p.processBlockBypassed (buffer, midi);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
}

// A host may send more samples than it announced. The output must then be the same bits as with
// blocks of the prepared size, so filters, delays and ramps have to carry on across the internal
// splits without a seam.
TEST (Frame, LongerBlocksThanPreparedMatchPreparedBlocks)
{
    const auto in = noise (10000, 1.4f, 3);
    for (int preparedSize : { 1, 64, 512 })
    {
        auto reference = prepared (preparedSize);
        // Set after preparation, so both gain ramps are still running in the first 960 samples and
        // a ramp tied to block boundaries would show as a difference.
        setParam (*reference, "input", 7.5f);
        setParam (*reference, "output", -3.0f);
        const auto expected = run (*reference, in, preparedSize);

        // The first size leaves a remainder of one sample: prepared for 64, a block of 193 is
        // three full pieces and a single sample.
        for (int hostBlock : { preparedSize * 3 + 1, 4096 })
        {
            auto p = prepared (preparedSize);
            setParam (*p, "input", 7.5f);
            setParam (*p, "output", -3.0f);
            const auto out = run (*p, in, hostBlock);
            EXPECT_EQ (out.left, expected.left) << "prepared " << preparedSize << ", host block " << hostBlock;
            EXPECT_EQ (out.right, expected.right) << "prepared " << preparedSize << ", host block " << hostBlock;
        }
    }
}

// The ceiling is -0.3 dB, 10^(-0.3/20) = 0.96605. The peak is compared for equality, so one sample
// a single float step above it fails at any of the four rates.
TEST (Frame, FullScaleSinePeaksExactlyAtTheCeiling)
{
    for (double sr : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto p = prepared (512, sr);
        const auto out = run (*p, sine (sr, 997.0, 1.0f, (int) sr / 2), 512);
        EXPECT_EQ (peak (out.left), 0.96605086f) << sr;
        EXPECT_EQ (peak (out.right), 0.96605086f) << sr;
    }
    // Pins the constant to its bit pattern, so that a change in its last bit is noticed even if
    // the decimal literals above are edited along with it.
    juce::uint32 bits = 0;
    std::memcpy (&bits, &dornik::ceiling, sizeof (bits));
    EXPECT_EQ (bits, 0x3F774F1Cu);
}

// The clip holds the sine at -0.3 dB and OUTPUT is added to that: 12 dB gives a peak of 11.7 dB,
// above full scale. With the gain ahead of the clip, the +12 row would stay at -0.3 dB.
TEST (Frame, OutputGainComesAfterTheClip)
{
    const struct { float outputDb, expectedPeakDb; } rows[] = { { 12.0f, 11.7f }, { -6.0f, -6.3f }, { 0.0f, -0.3f } };
    for (const auto& r : rows)
    {
        TamselProcessor p;
        setParam (p, "output", r.outputDb);
        p.prepareToPlay (rate, 512);
        const auto out = run (p, sine (rate, 440.0, 1.0f, 24000), 512);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (peak (out.left)), r.expectedPeakDb, 0.01f) << r.outputDb;
        EXPECT_NEAR (p.appliedGainDb.load(), r.outputDb, 1e-4f);
    }
}

// Output index latency + n belongs to input sample n, so the ramp is read with the latency added.
// Sample 479 is the 480th step, half of -12 dB.
TEST (Frame, InputRampsOverTwentyMilliseconds)
{
    auto p = prepared (480);
    const int latency = p->getLatencySamples();
    std::vector<float> dc (4800, 0.5f);
    run (*p, { dc, dc }, 480); // settle the filters on the steady level
    setParam (*p, "input", -12.0f);
    const auto out = run (*p, { dc, dc }, 480);
    // Multiplicative over 960 samples: halfway in dB at sample 480, all the way at 960.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (out.left[(size_t) (latency + 479)] / 0.5f), -6.0f, 0.05f);
    // 240 samples after the end of the ramp, which gives the filters time to settle on 0.5 *
    // 10^(-12/20) = 0.1256.
    EXPECT_NEAR (out.left[(size_t) (latency + 1200)], 0.5f * 0.25118864f, 1e-3f);
    // The last output that belongs to an input from before the ramp; it must still be at the old
    // level.
    EXPECT_NEAR (out.left[(size_t) latency - 1], 0.5f, 1e-3f);
}

TEST (Frame, BypassCrossfadesToTheDelayedInputInThirtyMilliseconds)
{
    const int fade = 1440; // 0.03 s at 48 kHz
    auto p = std::make_unique<TamselProcessor>();
    setParam (*p, "output", 6.0f);
    p->prepareToPlay (rate, 256);
    const auto in = noise (9600, 0.5f, 11);
    // Ten blocks played first, so that bypass is switched on in a running processor with filled
    // delays.
    run (*p, { { in.left.begin(), in.left.begin() + 2560 }, { in.right.begin(), in.right.begin() + 2560 } }, 256);

    setParam (*p, "bypass", 1.0f);
    const Stereo rest { { in.left.begin() + 2560, in.left.end() }, { in.right.begin() + 2560, in.right.end() } };
    const auto out = run (*p, rest, 256);

    // The expected signal is built from rest alone and knows nothing of the 2560 samples before
    // it. The exact comparison can therefore only begin once those have left the delay, which they
    // have by the end of the fade.
    const auto dryL = delayed (rest.left, p->getLatencySamples());
    const auto dryR = delayed (rest.right, p->getLatencySamples());
    // While fading, the output is neither signal; from 30 ms on it is exactly the dry one.
    EXPECT_NE (out.left[fade / 2], dryL[fade / 2]);
    for (size_t i = fade; i < out.left.size(); ++i)
    {
        ASSERT_EQ (out.left[i], dryL[i]) << i;
        ASSERT_EQ (out.right[i], dryR[i]) << i;
    }

    // Switching back crossfades to the processed signal again, 6 dB up.
    setParam (*p, "bypass", 0.0f);
    const auto back = run (*p, rest, 256);
    // Skips the fade and then the latency, because the delays still hold the end of the previous
    // pass and those samples have no counterpart in rest.
    const size_t from = (size_t) (fade + p->getLatencySamples()), to = back.left.size();
    EXPECT_NEAR (juce::Decibels::gainToDecibels (rms (back.left, from, to) / rms (rest.left, from, to)), 6.0, 0.3);
}

// With bypass set before preparation the fade already rests on the dry side, so the processed path
// does not run at all: its ramps keep their new targets without moving and the gain meter keeps
// its value.
TEST (Frame, FullBypassFreezesTheProcessedPath)
{
    TamselProcessor p;
    setParam (p, "bypass", 1.0f);
    p.prepareToPlay (rate, 128);
    const float dbBefore = p.appliedGainDb.load();
    setParam (p, "input", -12.0f);
    setParam (p, "output", 12.0f);
    const auto in = noise (4800, 0.5f);
    const auto out = run (p, in, 128);
    EXPECT_EQ (out.left, delayed (in.left, p.getLatencySamples()));
    EXPECT_EQ (p.appliedGainDb.load(), dbBefore);
    // The run is 4800 samples, five times the length of these ramps, so a ramp that advanced would
    // have finished.
    EXPECT_TRUE (p.engine.inputGain.isSmoothing()) << "no ramp advances while fully bypassed";
    EXPECT_TRUE (p.outputGain.isSmoothing());
}

TEST (Frame, HostBypassPlaysTheDelayedInput)
{
    auto p = prepared (512);
    const auto in = noise (2048, 1.5f);
    // One call of 2048 samples on a processor prepared for 512, so this bypass has to cope with
    // long blocks as well.
    juce::AudioBuffer<float> buffer (2, in.size());
    buffer.copyFrom (0, 0, in.left.data(), in.size());
    buffer.copyFrom (1, 0, in.right.data(), in.size());
    juce::MidiBuffer midi;
    p->processBlockBypassed (buffer, midi);
    const auto expected = delayed (in.left, p->getLatencySamples());
    for (int i = 0; i < in.size(); ++i)
        ASSERT_EQ (buffer.getSample (0, i), expected[(size_t) i]) << i;
}

// Two processors share the same history and the same pending changes, and only one gets an empty
// block. That block may pick up the new targets but must not move a ramp, a filter or the meter,
// so both then play the same bits.
TEST (Frame, ZeroLengthBlockChangesOnlyRampTargets)
{
    const auto in = noise (4800, 0.8f, 5);
    auto reference = prepared (256);
    auto p = prepared (256);
    for (auto* proc : { reference.get(), p.get() })
    {
        run (*proc, in, 256);
        setParam (*proc, "output", -9.0f);
        setParam (*proc, "input", 4.0f);
    }
    const float dbBefore = p->appliedGainDb.load();

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p->processBlock (empty, midi);
    EXPECT_EQ (p->appliedGainDb.load(), dbBefore);
    EXPECT_NEAR (p->outputGain.getTargetValue(), juce::Decibels::decibelsToGain (-9.0f), 1e-5f);
    EXPECT_TRUE (p->outputGain.isSmoothing());

    const auto a = run (*reference, in, 256);
    const auto b = run (*p, in, 256);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (Frame, PreparationSetsRampLengthsAndRestsEveryRamp)
{
    TamselProcessor p;
    setParam (p, "input", 6.0f);
    setParam (p, "output", -6.0f);
    p.prepareToPlay (rate, 512);
    EXPECT_FALSE (p.engine.inputGain.isSmoothing());
    EXPECT_FALSE (p.outputGain.isSmoothing());
    EXPECT_FALSE (p.bypassFade.isSmoothing());
    EXPECT_NEAR (p.appliedGain, juce::Decibels::decibelsToGain (-6.0f), 1e-6f);
    // A time constant of 2400 samples, 50 ms at 48 kHz.
    EXPECT_FLOAT_EQ (p.appliedGainCoeff, (float) std::exp (-1.0 / 2400.0));
    EXPECT_EQ (p.dryBuffer.getNumChannels(), 2);
    EXPECT_EQ (p.dryBuffer.getNumSamples(), 512);

    // Ramp lengths in samples: a step of the target takes exactly that many samples.
    const struct { const char* id; float to; int samples; } rows[] = { { "bypass", 1.0f, 1440 }, { "output", 6.0f, 960 } };
    for (const auto& r : rows)
    {
        TamselProcessor q;
        q.prepareToPlay (rate, 4096);
        setParam (q, r.id, r.to);
        // One sample short of the full ramp, then a single sample more: bypass must still be
        // moving after 1439 samples and at rest after 1440. This catches a ramp that is off by one
        // in either direction.
        juce::AudioBuffer<float> buffer (2, r.samples - 1);
        buffer.clear();
        juce::MidiBuffer midi;
        q.processBlock (buffer, midi);
        const bool moving = juce::String (r.id) == "bypass" ? q.bypassFade.isSmoothing() : q.outputGain.isSmoothing();
        EXPECT_TRUE (moving) << r.id;
        buffer.setSize (2, 1);
        q.processBlock (buffer, midi);
        const bool stillMoving = juce::String (r.id) == "bypass" ? q.bypassFade.isSmoothing() : q.outputGain.isSmoothing();
        EXPECT_FALSE (stillMoving) << r.id;
    }

    // An announced block size of 0 is raised to 1, so the dry buffer is never without room for a
    // sample.
    TamselProcessor empty;
    empty.prepareToPlay (rate, 0);
    EXPECT_EQ (empty.dryBuffer.getNumSamples(), 1);
}
