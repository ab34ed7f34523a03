#include "TestHelpers.h"

#include "engine/Engine.h"
#include "stages/Loudness.h"

#include <complex>

using namespace tamsel::test;

namespace
{
double magnitudeDb (const dornik::Biquad& b, double freq, double rate)
{
    const auto z1 = std::polar (1.0, -2.0 * M_PI * freq / rate);
    const auto z2 = z1 * z1;
    return 20.0 * std::log10 (std::abs ((b.b0 + b.b1 * z1 + b.b2 * z2) / (1.0 + b.a1 * z1 + b.a2 * z2)));
}

/** The level matcher fed a pre signal and a post signal scaled by postGain. */
float settleMatcher (float postGain, bool advanced)
{
    dornik::LevelMatcher m;
    m.prepare (48000.0);
    const auto x = noise (48000 * 8, 0.3f, 31);
    for (int i = 0; i < x.size(); ++i)
        m.measure (x.left[(size_t) i], x.right[(size_t) i], postGain * x.left[(size_t) i], postGain * x.right[(size_t) i], advanced);
    return m.gain;
}
} // namespace

TEST (LevelMatch, KWeightingFollowsTheLoudnessStandard)
{
    // The standard's two sections at 48 kHz, as published there.
    dornik::Biquad stage1, stage2;
    stage1.b0 = 1.53512485958697; stage1.b1 = -2.69169618940638; stage1.b2 = 1.19839281085285;
    stage1.a1 = -1.69065929318241; stage1.a2 = 0.73248077421585;
    stage2.b0 = 1.0; stage2.b1 = -2.0; stage2.b2 = 1.0;
    stage2.a1 = -1.99004745483398; stage2.a2 = 0.99007225036621;

    dornik::KWeighting k;
    k.prepare (48000.0);
    // Our sections are the cookbook shelf (slope 1) and high-pass. The high-pass
    // and both ends of the shelf sit within 0.05 dB of the standard; in the
    // shelf's transition the cookbook curve rises later, by up to 0.49 dB at
    // 1.7 kHz (measured here: 0.06 dB at 500 Hz, 0.26 at 1 kHz, 0.48 at 1681 Hz,
    // 0.41 at 2 kHz, 0.08 at 4 kHz). Both matchers weight both of their signals
    // alike, so this shifts what they compare only for spectra that differ there.
    const struct { double f, tolerance; } rows[] = {
        { 20.0, 0.05 }, { 30.0, 0.05 }, { 38.0, 0.05 }, { 50.0, 0.05 }, { 100.0, 0.05 }, { 200.0, 0.05 },
        { 500.0, 0.1 }, { 1000.0, 0.3 }, { 1681.0, 0.5 }, { 2000.0, 0.45 }, { 4000.0, 0.1 },
        { 8000.0, 0.05 }, { 12000.0, 0.05 }, { 16000.0, 0.05 }, { 20000.0, 0.05 },
    };
    for (const auto& r : rows)
    {
        const double ours = magnitudeDb (k.shelf, r.f, 48000.0) + magnitudeDb (k.highPass, r.f, 48000.0);
        const double reference = magnitudeDb (stage1, r.f, 48000.0) + magnitudeDb (stage2, r.f, 48000.0);
        EXPECT_NEAR (ours, reference, r.tolerance) << r.f << " Hz";
    }
    EXPECT_NEAR (magnitudeDb (k.shelf, 20000.0, 48000.0), 4.0, 0.1) << "+4 dB shelf";
}

TEST (LevelMatch, GainsAndLimitsByMode)
{
    const struct { const char* name; float postDb; bool advanced; float expectedDb; } rows[] = {
        { "6 dB louder, simple", 6.0f, false, -6.0f },
        { "6 dB louder, advanced", 6.0f, true, -6.0f },
        { "6 dB quieter, simple: +4 dB at most", -6.0f, false, 4.0f },
        { "6 dB quieter, advanced", -6.0f, true, 6.0f },
        { "20 dB louder: -12 dB at most", 20.0f, true, -12.0f },
        { "30 dB quieter, advanced: +24 dB at most", -30.0f, true, 24.0f },
    };
    for (const auto& r : rows)
        EXPECT_NEAR (20.0f * std::log10 (settleMatcher (std::pow (10.0f, r.postDb / 20.0f), r.advanced)), r.expectedDb, 0.01f) << r.name;
}

TEST (LevelMatch, StaysExactlyOneAtRest)
{
    TamselProcessor p;
    p.prepareToPlay (48000.0, 256);
    const auto in = noise (48000, 0.7f, 2);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int start = 0; start + 256 <= in.size(); start += 256)
    {
        buffer.copyFrom (0, 0, in.left.data() + start, 256);
        buffer.copyFrom (1, 0, in.right.data() + start, 256);
        p.processBlock (buffer, midi);
        ASSERT_EQ (p.engine.levelMatcher.gain, 1.0f);
    }
}

TEST (LevelMatch, KeepsTheLoudnessOfAGluedChain)
{
    // Advanced GLUE squeezing 12 dB off a loud mix: the match restores the level.
    const auto in = sine (48000.0, 220.0, 0.5f, 48000 * 6);
    std::unique_ptr<TamselProcessor> p[2];
    float level[2] {};
    for (int k = 0; k < 2; ++k)
    {
        p[k] = std::make_unique<TamselProcessor>();
        if (k == 1)
            for (auto [id, v] : { std::pair ("advanced", 1.0f), std::pair ("glue", 100.0f), std::pair ("threshold", -30.0f), std::pair ("ratio", 4.0f) })
                setParam (*p[k], id, v);
        p[k]->prepareToPlay (48000.0, 512);
        const auto out = run (*p[k], in, 512);
        level[k] = peak (out.left, out.size() - 4800);
    }
    EXPECT_GT (p[1]->engine.compressor.gainReduction, 10.0f);
    EXPECT_NEAR (20.0f * std::log10 (level[1] / level[0]), 0.0f, 0.5f);
}

TEST (LevelMatch, MatchInputLevelFollowsTheDryLoudnessAndHoldsInSilence)
{
    TamselProcessor p;
    setParam (p, "match", 1.0f);
    setParam (p, "input", 3.0f);   // processed 3 dB louder than the dry input
    setParam (p, "output", 9.0f);  // has no effect while MATCH is on
    p.prepareToPlay (48000.0, 512);
    run (p, sine (48000.0, 440.0, 0.3f, 48000 * 6), 512);
    EXPECT_NEAR (p.appliedGainDb.load(), -3.0f, 0.05f);

    const float settled = p.appliedGainDb.load();
    std::vector<float> silence (48000 * 2, 0.0f);
    run (p, { silence, silence }, 512);
    EXPECT_NEAR (p.appliedGainDb.load(), settled, 1e-3f) << "held through silence";

    // Switching MATCH off glides back to OUTPUT.
    setParam (p, "match", 0.0f);
    run (p, sine (48000.0, 440.0, 0.3f, 48000), 512);
    EXPECT_NEAR (p.appliedGainDb.load(), 9.0f, 0.01f);
}
