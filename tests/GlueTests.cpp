/*
 * Drives the compressor of a prepared engine directly, sample pair by sample pair, and checks its
 * gain, reduction, peak hold and coefficients against closed formulas. The tests run at 48 kHz
 * with factor 4, so the compressor sees 192000 pairs a second while its gain computer works once
 * per four. The fixture offers two ways in: the full path through process, or the gain computer
 * alone on a peak that is written in by hand.
 */
#include "TestHelpers.h"

#include "engine/Engine.h"

using namespace tamsel::test;

namespace
{
// Each instance has its own engine, so no held peak, reduction or gain carries over between tests
// or table rows.
struct Glue
{
    std::unique_ptr<dornik::Engine> engine = std::make_unique<dornik::Engine>();

    Glue (float amount, bool advanced = false, float threshold = -30.0f, float ratio = 2.0f, float attack = 80.0f, float release = 10.0f)
    {
        auto& s = engine->glueSettings;
        s.advanced = advanced;
        s.threshold = threshold;
        s.ratio = ratio;
        s.attack = attack;
        s.release = release;
        // Sets current and target value together, so the amount applies in full from the first
        // sample with no ramp. This and the settings precede prepare because some tests read
        // coefficients before any step.
        engine->glueSmooth.setCurrentAndTargetValue (amount);
        engine->prepare (48000.0, 64); // factor 4
    }

    dornik::GlueCompressor& comp() { return engine->compressor; }

    /** One oversampled pair through the compressor; returns the gain applied. */
    float step (float x)
    {
        float l = x, r = -x;
        comp().process (l, r, engine->glueSettings, engine->glueSmooth);
        return comp().gain;
    }

    /** A sine of the given peak at the oversampled rate for some seconds. */
    void sine (float peakLevel, double seconds, double freq = 500.0)
    {
        const int n = (int) (seconds * 192000.0);
        for (int i = 0; i < n; ++i)
            step (peakLevel * (float) std::sin (2.0 * M_PI * freq * i / 192000.0));
    }

    /** Repeats the gain computer on a held peak until the reduction settles. */
    float settledReduction (float heldPeak)
    {
        // The peak is rewritten before each pass, which keeps the detector's hold and release out
        // of the result. At one pass per host sample, 200000 passes are about 4.2 s, some 52 times
        // the default 80 ms attack.
        for (int i = 0; i < 200000; ++i)
        {
            comp().heldPeak = heldPeak;
            comp().computeGain (engine->glueSettings, engine->glueSmooth.getNextValue());
        }
        return comp().gainReduction;
    }
};

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }
} // namespace

TEST (Glue, ZeroInSimpleModeDoesNothing)
{
    Glue g (0.0f);
    juce::Random random (3);
    for (int i = 0; i < 100000; ++i)
    {
        ASSERT_EQ (g.step (4.0f * (random.nextFloat() - 0.5f)), 1.0f);
        ASSERT_EQ (g.comp().gainReduction, 0.0f);
    }
}

TEST (Glue, FullSimpleGlueOnASineTwentyDecibelsOver)
{
    // At 500 Hz a crest comes every 1 ms, well inside the 20 ms hold, so the sine counts as a
    // steady -10 dB peak. Two seconds are 25 attack times.
    Glue g (1.0f);
    g.sine (dbToGain (-10.0f), 2.0);
    // 3 tanh(10/3) = 2.99 dB of reduction, 1.5 dB of make-up, -1.49 dB net.
    EXPECT_NEAR (g.comp().gainReduction, 3.0f * std::tanh (10.0f / 3.0f), 0.01f);
    EXPECT_LT (g.comp().gainReduction, 3.0f);
    EXPECT_NEAR (20.0f * std::log10 (g.comp().gain), -1.49f, 0.02f);
}

TEST (Glue, ReductionTable)
{
    // Expected values follow from dB over the threshold times (1 - 1/R): 10 dB over at 4:1 gives
    // 7.5, then the tanh limit. Advanced depth scales the limited result, while in simple mode the
    // amount sets the ceiling itself: at 50 % it is 1.5 dB, and 14 dB over -24 at 2:1 gives 7.
    const struct { const char* name; float amount; bool advanced; float threshold, ratio, peakDb, expected, tolerance; } rows[] = {
        // The knee: a peak at the threshold, (1 - 1/R) * 9 / 12 = 0.375 dB at 2:1, then 24 tanh(r / 24).
        { "knee at threshold", 1.0f, true, -20.0f, 2.0f, -20.0f, 24.0f * std::tanh (0.375f / 24.0f), 1e-3f },
        { "below the knee", 1.0f, true, -20.0f, 2.0f, -23.5f, 0.0f, 0.0f },
        { "above the knee", 1.0f, true, -20.0f, 4.0f, -10.0f, 24.0f * std::tanh (7.5f / 24.0f), 1e-3f },
        { "ratio 1", 1.0f, true, -40.0f, 1.0f, 0.0f, 0.0f, 0.0f },
        { "advanced glue 0", 0.0f, true, -40.0f, 20.0f, 0.0f, 0.0f, 0.0f },
        { "30 dB over at 20:1", 1.0f, true, -30.0f, 20.0f, 0.0f, 24.0f * std::tanh (28.5f / 24.0f), 1e-2f },
        { "depth 50 %", 0.5f, true, -30.0f, 20.0f, 0.0f, 0.5f * 24.0f * std::tanh (28.5f / 24.0f), 1e-2f },
        { "simple 100 %", 1.0f, false, 0.0f, 0.0f, -10.0f, 3.0f * std::tanh (10.0f / 3.0f), 1e-3f },
        { "simple 50 %, threshold -24", 0.5f, false, 0.0f, 0.0f, -10.0f, 1.5f * std::tanh (7.0f / 1.5f), 1e-3f },
    };
    for (const auto& r : rows)
    {
        Glue g (r.amount, r.advanced, r.threshold, r.ratio);
        const float reduction = g.settledReduction (dbToGain (r.peakDb));
        EXPECT_NEAR (reduction, r.expected, r.tolerance) << r.name;
        EXPECT_LT (reduction, r.advanced ? 24.0f : 3.0f) << r.name;
    }
}

TEST (Glue, MakeUpOnlyInSimpleMode)
{
    Glue simple (1.0f);
    simple.settledReduction (0.0001f);
    // settledReduction never calls process, so the gain has not travelled yet; gain plus four
    // steps is where it would land.
    EXPECT_NEAR (simple.comp().gainStep * 4.0f + simple.comp().gain, dbToGain (1.5f), 1e-5f);

    Glue advanced (1.0f, true, -10.0f);
    advanced.settledReduction (0.0001f);
    EXPECT_EQ (advanced.comp().gainStep, 0.0f);
    EXPECT_EQ (advanced.comp().gain, 1.0f);
}

TEST (Glue, ShortTransientIsHeldForTwentyMilliseconds)
{
    Glue g (1.0f);
    const int hold = (int) std::lround (0.02 * 192000.0);
    EXPECT_EQ (g.comp().holdLength, hold);
    for (int i = 0; i < 96; ++i)  // a 0.5 ms burst
        g.step (0.9f);
    // The hold counts from the last burst sample: all 3840 silent steps must still show 0.9, and
    // the next one decays by a single release factor.
    for (int i = 0; i < hold; ++i)
    {
        g.step (0.0f);
        ASSERT_EQ (g.comp().heldPeak, 0.9f) << i;
    }
    g.step (0.0f);
    EXPECT_LT (g.comp().heldPeak, 0.9f);
    EXPECT_NEAR (g.comp().heldPeak, 0.9f * g.comp().detectorRelease, 1e-7f);
}

TEST (Glue, GainMovesInFactorEqualStepsBetweenHostSamples)
{
    Glue g (1.0f);
    // Attack on a loud sine: the gain falls; within each host sample the step is constant.
    for (int host = 0; host < 2000; ++host)
    {
        const float start = g.comp().gain;
        float steps[4];
        for (int k = 0; k < 4; ++k)
        {
            g.step (0.8f * (float) std::sin (0.01 * (host * 4 + k)));
            steps[k] = g.comp().gainStep;
        }
        ASSERT_EQ (steps[0], steps[1]);
        ASSERT_EQ (steps[1], steps[2]);
        ASSERT_EQ (steps[2], steps[3]);
        ASSERT_NEAR (g.comp().gain, start + 4.0f * steps[0], 1e-6f);
    }
    // A gain stuck at 1 would pass every check above with steps of zero.
    EXPECT_NE (g.comp().gain, 1.0f);
}

TEST (Glue, CoefficientsFollowOnlyTheAttackAndReleaseInUse)
{
    Glue g (1.0f, false, -30.0f, 2.0f, 5.0f, 300.0f);
    const float simpleAttack = g.comp().attackCoeff;
    EXPECT_FLOAT_EQ (simpleAttack, (float) std::exp (-1.0 / (48000.0 * 0.08)));
    EXPECT_FLOAT_EQ (g.comp().releaseCoeff, (float) std::exp (-1.0 / (48000.0 * 0.01)));
    EXPECT_FLOAT_EQ (g.comp().detectorRelease, (float) std::exp (-1.0 / (0.01 * 192000.0)));

    g.engine->glueSettings.attack = 1.0f; // Advanced values do not matter in simple mode
    g.step (0.1f);
    EXPECT_EQ (g.comp().attackCoeff, simpleAttack);

    g.engine->glueSettings.advanced = true;
    // Four steps span one whole host sample, so the gain computer runs once and picks up the
    // changed settings.
    for (int i = 0; i < 4; ++i)
        g.step (0.1f);
    EXPECT_FLOAT_EQ (g.comp().attackCoeff, (float) std::exp (-1.0 / (48000.0 * 0.001)));
    EXPECT_FLOAT_EQ (g.comp().releaseCoeff, (float) std::exp (-1.0 / (48000.0 * 0.3)));
    EXPECT_EQ (g.engine->glueSettings.cachedAttack, 1.0f);

    g.engine->glueSettings.attack = 0.01f; // floored at 0.1 ms
    for (int i = 0; i < 4; ++i)
        g.step (0.1f);
    // With the floor the coefficient is exp(-1/4.8), about 0.81; 0.01 ms taken literally would
    // give about 0.12.
    EXPECT_FLOAT_EQ (g.comp().attackCoeff, (float) std::exp (-1.0 / (48000.0 * 0.0001)));
}
