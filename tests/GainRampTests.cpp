#include "primitives/GainRamp.h"
#include "maths/Levels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** e^((ln to - ln from) / steps), each function correctly rounded: the logs in
    double rounded to float, their difference over the steps in float, as the ramp
    forms it, then e^ in double rounded once. */
float exactStep (float from, float to, int steps)
{
    const float lnFrom = (float) std::log ((double) from), lnTo = (float) std::log ((double) to);
    return (float) std::exp ((double) ((lnTo - lnFrom) / (float) steps));
}
} // namespace

TEST (GainRamp, GlidesInEqualRatiosAndLandsOnItsTarget)
{
    // INPUT and OUTPUT moves, 20 ms at the host rate. The first two are moves for
    // which glibc's float exp rounds the step the other way (by one ulp): the ramp's
    // step must not depend on which C library the build has.
    const struct { float fromDb, toDb; double rate; } rows[] = {
        { 11.48f, -5.5f, 48000.0 }, { -11.41f, 6.06f, 48000.0 }, { 0.0f, 12.0f, 44100.0 }, { -12.0f, 0.0f, 96000.0 },
        { 3.0f, 3.5f, 192000.0 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << r.fromDb << " to " << r.toDb << " dB at " << r.rate);
        const float from = dornik::dbToGain (r.fromDb), to = dornik::dbToGain (r.toDb);
        const int steps = (int) std::floor (0.02 * r.rate);
        const float step = exactStep (from, to, steps);

        dornik::GainRamp ramp;
        ramp.reset (r.rate, 0.02);
        ramp.setCurrentAndTargetValue (from);
        ramp.setTargetValue (to);
        float expected = from;
        for (int i = 1; i < steps; ++i)
        {
            ASSERT_TRUE (ramp.isSmoothing()) << i;
            expected *= step;
            ASSERT_EQ (ramp.getNextValue(), expected) << i;
        }
        EXPECT_EQ (ramp.getNextValue(), to);
        EXPECT_FALSE (ramp.isSmoothing());
        EXPECT_EQ (ramp.getNextValue(), to);
    }
}

TEST (GainRamp, NewTargetsRampFromWhereTheGainIs)
{
    dornik::GainRamp ramp;
    ramp.reset (48000.0, 0.02);
    ramp.setCurrentAndTargetValue (1.0f);
    ramp.setTargetValue (4.0f);
    for (int i = 0; i < 480; ++i)
        ramp.getNextValue();
    const float halfway = ramp.getCurrentValue();
    EXPECT_NEAR (halfway, 2.0f, 1e-4f);   // half the steps, half the dB

    ramp.setTargetValue (4.0f);           // the same target: the ramp goes on
    ramp.getNextValue();
    EXPECT_EQ (ramp.getCurrentValue(), halfway * exactStep (1.0f, 4.0f, 960));

    ramp.setTargetValue (0.5f);           // a new one: 960 steps from here
    const float from = ramp.getCurrentValue();
    EXPECT_EQ (ramp.getNextValue(), from * exactStep (from, 0.5f, 960));
    int left = 1;
    while (ramp.isSmoothing())
    {
        ramp.getNextValue();
        ++left;
    }
    EXPECT_EQ (left, 960);
    EXPECT_EQ (ramp.getCurrentValue(), 0.5f);

    // Preparing again puts the gain on its target; no length means no ramp.
    ramp.setTargetValue (2.0f);
    ramp.getNextValue();
    ramp.reset (96000.0, 0.02);
    EXPECT_FALSE (ramp.isSmoothing());
    EXPECT_EQ (ramp.getCurrentValue(), 2.0f);
    ramp.reset (48000.0, 0.0);
    ramp.setTargetValue (3.0f);
    EXPECT_FALSE (ramp.isSmoothing());
    EXPECT_EQ (ramp.getNextValue(), 3.0f);
}
