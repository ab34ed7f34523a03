/*
 * Checks how parameter values become engine targets, how long the ramps last, and what the chain
 * puts out for sines, noise and spikes at up to eight sample rates. The helper preparedWith sets
 * the parameters first and then calls prepareToPlay, so ramps start at rest and the output begins
 * from a known state. Some tests read engine fields directly; the others push a signal through run
 * and compare the result with the delayed input, with the ceiling of 0.96605086 or with a second
 * processor.
 */
#include "TestHelpers.h"

using namespace tamsel::test;

namespace
{
const double allRates[] = { 44100.0, 48000.0, 60000.0, 88200.0, 96000.0, 120000.0, 176400.0, 192000.0 };

std::unique_ptr<TamselProcessor> preparedWith (double rate, int block, std::initializer_list<std::pair<const char*, float>> params)
{
    auto p = std::make_unique<TamselProcessor>();
    for (const auto& [id, v] : params)
        setParam (*p, id, v);
    p->prepareToPlay (rate, block);
    return p;
}
} // namespace

TEST (Chain, SnapshotValues)
{
    // Each row moves one control and expects the other targets to stay at 0, or at 1 for the input
    // gain. HEAT is not linear: 50 gives 0.26875, not half of 0.8. INPUT is in dB: 12 gives
    // 10^(12/20), about 3.981.
    const struct { const char* id; float value; float heat, glue, puff, input; } rows[] = {
        { "heat", 100.0f, 0.8f, 0.0f, 0.0f, 1.0f },
        { "heat", 50.0f, 0.26875f, 0.0f, 0.0f, 1.0f },
        { "heat", 0.0f, 0.0f, 0.0f, 0.0f, 1.0f },
        { "glue", 37.0f, 0.0f, 0.37f, 0.0f, 1.0f },
        { "puff", 64.0f, 0.0f, 0.0f, 0.64f, 1.0f },
        { "input", 12.0f, 0.0f, 0.0f, 0.0f, 3.981072f },
        { "input", -12.0f, 0.0f, 0.0f, 0.0f, 0.2511886f },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (juce::String (r.id) + " " + juce::String (r.value));
        TamselProcessor p;
        setParam (p, r.id, r.value);
        // Called without prepareToPlay or audio, so the checks read ramp targets rather than
        // current values.
        p.pushParams();
        EXPECT_FLOAT_EQ (p.engine.heatTarget, r.heat);
        EXPECT_FLOAT_EQ (p.engine.heatSmooth.getTargetValue(), r.heat);
        EXPECT_FLOAT_EQ (p.engine.glueTarget, r.glue);
        EXPECT_FLOAT_EQ (p.engine.puffTarget, r.puff);
        EXPECT_FLOAT_EQ ((float) p.engine.puffSmooth.getTargetValue(), r.puff);
        EXPECT_NEAR (p.engine.inputGain.getTargetValue(), r.input, 1e-5f);
    }
    TamselProcessor p;
    setParam (p, "multiband", 1.0f);
    p.pushParams();
    EXPECT_TRUE (p.engine.multiband);
}

TEST (Chain, RampLengthsAtFortyEightKilohertz)
{
    // A ramp's length shows as the number of steps before it rests.
    const auto stepsToRest = [] (auto& smoothed, auto target)
    {
        smoothed.setTargetValue (target);
        int steps = 0;
        while (smoothed.isSmoothing())
        {
            smoothed.getNextValue();
            ++steps;
        }
        return steps;
    };
    auto p = preparedWith (48000.0, 512, {});
    // Divided by 48000 the step counts give the ramp times: 9600 is 200 ms, 2400 is 50 ms, 960 is
    // 20 ms and 1440 is 30 ms.
    EXPECT_EQ (stepsToRest (p->engine.heatSmooth, 0.5f), 9600);
    EXPECT_EQ (stepsToRest (p->engine.puffSmooth, 0.5), 9600);
    EXPECT_EQ (stepsToRest (p->engine.glueSmooth, 0.5f), 2400);
    EXPECT_EQ (stepsToRest (p->engine.inputGain, 2.0f), 960);
    EXPECT_EQ (stepsToRest (p->outputGain, 2.0f), 960);
    EXPECT_EQ (stepsToRest (p->bypassFade, 1.0f), 1440);
}

TEST (Chain, PreparationRestsEveryRamp)
{
    auto p = preparedWith (48000.0, 256, { { "heat", 80.0f }, { "glue", 50.0f }, { "puff", 70.0f }, { "input", 5.0f } });
    EXPECT_FALSE (p->engine.heatSmooth.isSmoothing());
    EXPECT_FALSE (p->engine.glueSmooth.isSmoothing());
    EXPECT_FALSE (p->engine.puffSmooth.isSmoothing());
    EXPECT_FALSE (p->engine.inputGain.isSmoothing());
    // PUFF is smoothed in double but comes from a float, so the expected value is 0.7f widened,
    // which differs from the double 0.7.
    EXPECT_EQ (p->engine.puffSmooth.getCurrentValue(), (double) 0.7f);
}

TEST (Chain, AtRestItIsTheDelayedInput)
{
    for (double rate : allRates)
    {
        SCOPED_TRACE (rate);
        auto p = preparedWith (rate, 512, {});
        const int latency = p->getLatencySamples();
        const auto in = sine (rate, 1000.0, 0.8f, (int) rate / 4);
        const auto out = run (*p, in, 512);
        float worst = 0.0f;
        // Skips the latency and 500 samples more, so the chain's start-up does not count towards
        // the worst error.
        for (size_t i = (size_t) latency + 500; i < in.left.size(); ++i)
            worst = std::max (worst, std::abs (out.left[i] - in.left[i - (size_t) latency]));
        // Exact without oversampling; within the halfbands' ripple with it.
        if (p->engine.oversampler.numStages == 0)
            EXPECT_EQ (worst, 0.0f);
        else
            EXPECT_LT (worst, 2e-3f);
        EXPECT_EQ (out.left, out.right);
    }
}

TEST (Chain, FullScaleSinePeaksExactlyAtTheCeiling)
{
    for (double rate : allRates)
    {
        for (bool multiband : { false, true })
        {
            SCOPED_TRACE (juce::String (rate) + (multiband ? " multiband" : ""));
            auto p = preparedWith (rate, 512, { { "puff", 100.0f }, { "multiband", multiband ? 1.0f : 0.0f } });
            const auto out = run (*p, sine (rate, 997.0, 1.0f, (int) rate / 4), 512);
            // With PUFF at 100 the peak may fall up to 2e-4 short of the ceiling but must not pass
            // it; with default settings, below, it must hit it exactly. The ceiling is
            // 10^(-0.3/20), 0.3 dB under full scale.
            EXPECT_LE (peak (out.left), 0.96605086f);
            EXPECT_NEAR (peak (out.left), 0.96605086f, 2e-4f);
            auto q = preparedWith (rate, 512, {});
            EXPECT_EQ (peak (run (*q, sine (rate, 997.0, 1.0f, (int) rate / 4), 512).left), 0.96605086f);
        }
    }
}

TEST (Chain, AnyBlockSplitIsBitIdentical)
{
    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        // make_pair decays the names to const char*, so this is the very initializer_list type
        // preparedWith takes, and its array lives as long as the variable.
        const auto settings = { std::make_pair ("puff", 80.0f), std::make_pair ("multiband", 1.0f), std::make_pair ("input", 9.0f) };
        const auto in = noise (12000, 0.9f, 8);
        auto reference = preparedWith (rate, 512, settings);
        const auto expected = run (*reference, in, 512);
        // 4096 is eight times the prepared block size, and 7 and 511 do not divide 12000, so no
        // state may depend on where a block ends.
        for (int block : { 1, 7, 64, 511, 4096 })
        {
            auto p = preparedWith (rate, 512, settings);
            const auto out = run (*p, in, block);
            EXPECT_EQ (out.left, expected.left) << block;
            EXPECT_EQ (out.right, expected.right) << block;
        }
    }
}

TEST (Chain, PreparingTwiceIsPreparingOnce)
{
    const auto in = noise (6000, 1.2f, 12);
    auto once = preparedWith (48000.0, 256, { { "puff", 50.0f } });
    auto twice = preparedWith (48000.0, 256, { { "puff", 50.0f } });
    run (*twice, in, 256); // leave some history behind
    // Anything that survived from the noise, in a filter, delay line or ramp, would make b differ
    // from a.
    twice->prepareToPlay (48000.0, 256);
    twice->prepareToPlay (48000.0, 256);
    const auto a = run (*once, in, 256);
    const auto b = run (*twice, in, 256);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (Chain, LoudInputIsHeldAtTheCeilingAtEveryRate)
{
    for (double rate : allRates)
    {
        auto p = preparedWith (rate, 256, { { "input", 12.0f }, { "puff", 100.0f }, { "multiband", 1.0f } });
        auto in = noise ((int) rate / 4, 4.0f, 5);
        for (size_t i = 0; i < in.left.size(); i += 1000)
            in.left[i] = 60.0f; // lone spikes
        const auto out = run (*p, in, 256);
        // A higher peak would be an overshoot and a lower one would mean the ceiling is not
        // reached. With 12 dB of INPUT a spike of 60 arrives as about 239.
        EXPECT_EQ (std::max (peak (out.left), peak (out.right)), 0.96605086f) << rate;
    }
}
