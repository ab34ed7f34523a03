/*
 * Checks the puff stage from the inside out: first the curve and the band split on their own, then
 * the stage inside an Engine, and last the parameter through a whole TamselProcessor. The Engine
 * tests call puff directly, one sample at a time, so the sines they feed it are made at the
 * oversampled rate, 192 kHz for a 48 kHz engine. An Engine carries state from sample to sample, so
 * levels are compared on a fresh one for each signal.
 */
#include "TestHelpers.h"

#include "engine/Engine.h"

using namespace tamsel::test;

namespace
{
std::unique_ptr<dornik::Engine> engineWithPuff (double rate, float puff, bool multiband)
{
    auto e = std::make_unique<dornik::Engine>();
    // Current and target value are set together, so no ramp is left to run. The amount goes from 0
    // to 1 here, while the parameter in the last test goes up to 100.
    e->puffSmooth.setCurrentAndTargetValue ((double) puff);
    e->prepare (rate, 64);
    e->inflator.setAmount ((double) puff);
    e->multiband = multiband;
    return e;
}

std::vector<float> puffMono (dornik::Engine& e, const std::vector<float>& in)
{
    std::vector<float> out (in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        float l = in[i], r = in[i];
        e.puff (l, r);
        out[i] = l;
    }
    return out;
}
} // namespace

TEST (Puff, CurveCoefficientsAndShape)
{
    const struct { double p, a, b, c, d; } rows[] = { { 0.0, 1.5, 0.0, -0.5, 0.0625 }, { 1.0, 1.7, -0.4, -0.3, 0.0225 } };
    for (const auto& r : rows)
    {
        dornik::Inflator inf;
        inf.setAmount (r.p);
        EXPECT_NEAR (inf.curveA, r.a, 1e-15);
        EXPECT_NEAR (inf.curveB, r.b, 1e-15);
        EXPECT_NEAR (inf.curveC, r.c, 1e-15);
        EXPECT_NEAR (inf.curveD, r.d, 1e-15);
    }

    for (double p : { 0.0, 0.1, 0.37, 0.5, 0.9, 1.0 })
    {
        dornik::Inflator inf;
        inf.setAmount (p);
        // The ends stay where they are and the curve lies above the straight line between them:
        // levels in between rise, the peak does not.
        EXPECT_NEAR (inf.poly (1.0), 1.0, 1e-12) << p;
        EXPECT_EQ (inf.poly (0.0), 0.0) << p;
        for (double a = 0.05; a < 1.0; a += 0.05)
            EXPECT_GT (inf.poly (a), a) << p << " at " << a;
    }

    dornik::Inflator full;
    full.setAmount (1.0);
    EXPECT_NEAR (full.poly (0.5), 0.7111, 1e-4);
    EXPECT_NEAR (full.poly (0.25), 0.3945, 1e-4);
    // Beyond 1 the parabola 2a - a^2 falls back to 0 at 2, and it is 0 further on.
    EXPECT_EQ (full.poly (1.5), 0.75);
    EXPECT_EQ (full.poly (2.0), 0.0);
    EXPECT_EQ (full.poly (3.0), 0.0);
    EXPECT_EQ (full.shape (-1.5, 1.0), -0.75);
    EXPECT_EQ (full.shape (-0.5, 0.0), -0.5);
}

TEST (Puff, BandsSumToTheInput)
{
    for (double osRate : { 96000.0, 176400.0, 192000.0, 384000.0 })
    {
        dornik::BandSplit split;
        split.prepare (osRate);
        juce::Random random (9);
        for (int i = 0; i < 20000; ++i)
        {
            const double n = 2.0 * random.nextDouble() - 1.0;
            double low, mid, high;
            split.split (n, low, mid, high);
            ASSERT_NEAR (low + mid + high, n, 1e-15);
        }
        // 1.111 is 1 / (1 - 240/2400): the result follows the ratio of the two frequencies,
        // whatever the rate.
        const double g240 = dornik::BandSplit::coefficient (240.0, osRate), g2400 = dornik::BandSplit::coefficient (2400.0, osRate);
        EXPECT_NEAR ((1.0 - g240) * g2400 / (g2400 - g240), 1.111, 0.001) << osRate;
    }
}

TEST (Puff, ZeroIsBitIdenticalToItsInput)
{
    for (bool multiband : { false, true })
    {
        auto e = engineWithPuff (48000.0, 0.0f, multiband);
        const auto in = noise (20000, 0.96605086f, 4).left;
        // Compared without a tolerance: with multiband on, even the rounding in a sum of three
        // bands could fail here.
        EXPECT_EQ (puffMono (*e, in), in) << multiband;
    }
}

TEST (Puff, SingleBandSines)
{
    auto e = engineWithPuff (48000.0, 1.0f, false);
    const auto full = sine (192000.0, 997.0, 0.96605086f, 96000).left;
    const auto out = puffMono (*e, full);
    EXPECT_NEAR (peak (out), 0.96605086f, 1e-6f);
    EXPECT_LE (peak (out), 0.96605086f);
    EXPECT_GT (rms (out, 0), rms (full, 0) * 1.1);

    auto e2 = engineWithPuff (48000.0, 1.0f, false);
    const auto half = sine (192000.0, 997.0, 0.5f * 0.96605086f, 96000).left;
    // Half the ceiling enters the curve as 0.5 and leaves as 0.7111; 20 log10 (0.7111 / 0.5) is
    // 3.06 dB.
    EXPECT_NEAR (20.0 * std::log10 (peak (puffMono (*e2, half)) / peak (half)), 3.06, 0.01);
}

TEST (Puff, MultibandNeverExceedsTheCeiling)
{
    auto e = engineWithPuff (44100.0, 1.0f, true);
    juce::Random random (17);
    std::vector<float> in (200000);
    for (size_t i = 0; i < in.size(); ++i) // square-ish bursts with steps that make the bands overshoot
        in[i] = ((i / 300) % 2 == 0 ? 0.96605086f : -0.96605086f) * (random.nextFloat() < 0.98f ? 1.0f : -1.0f);
    const auto out = puffMono (*e, in);
    // Together the two checks say that the output reaches the ceiling exactly and never passes it.
    EXPECT_LE (peak (out), 0.96605086f);
    EXPECT_EQ (peak (out), 0.96605086f);
}

TEST (Puff, RampsOverFiftyMillisecondsAtTheOversampledRate)
{
    TamselProcessor p;
    p.prepareToPlay (48000.0, 512);
    // The change comes after prepareToPlay, so the block runs through a ramp from 0 towards 1. It
    // lasts 0.05 s at 4 x 48000 Hz, which is 9600 steps.
    setParam (p, "puff", 100.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    // 512 host samples are 2048 oversampled steps of a 9600-step ramp.
    EXPECT_NEAR (p.engine.puffSmooth.getCurrentValue(), 2048.0 / 9600.0, 1e-9);
    EXPECT_EQ (p.engine.inflator.curveA, 1.7) << "the curve follows at once";
}
