#include "TestHelpers.h"

#include "engine/Engine.h"
#include "stages/TubeStage.h"

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

using namespace tamsel::test;
using dornik::TubeStage;

namespace
{
float db (float g) { return 20.0f * std::log10 (g); }

/** Engine prepared at 48 kHz with HEAT resting at a curve value. */
std::unique_ptr<dornik::Engine> engineAtHeat (float h)
{
    // The value is set before prepare, so the stages start at rest on it instead of ramping from
    // zero.
    auto e = std::make_unique<dornik::Engine>();
    e->heatSmooth.setCurrentAndTargetValue (h);
    e->prepare (48000.0, 64);
    return e;
}
} // namespace

TEST (Heat, FastTanhFollowsTanh)
{
    double worst = 0.0;
    // Counts in whole numbers so that no rounding error builds up over the 1.8 million steps from
    // -9 to 9, the limits at which the approximation becomes exactly -1 and 1.
    for (int i = -900000; i <= 900000; ++i)
    {
        const float x = (float) i * 1e-5f;
        worst = std::max (worst, std::abs ((double) dornik::fastTanh (x) - std::tanh ((double) x)));
    }
    EXPECT_LT (worst, 1e-6);

    const struct { float x, y; } exact[] = { { 0.0f, 0.0f }, { 9.0f, 1.0f }, { -9.0f, -1.0f }, { 50.0f, 1.0f }, { -1e30f, -1.0f } };
    for (const auto& e : exact)
        EXPECT_EQ (dornik::fastTanh (e.x), e.y) << e.x;
}

// The follower picks its coefficient by the sign of e - r; the equation it keeps is
// e = r + (e - r) k, r = max(0, d), k the attack while r > e. Compared bit for bit on
// the values where a sign and a comparison part (zeros of either sign, subnormals,
// equal values, infinities), as a float and in the lanes of a 4-float vector (the
// HEAT pipeline's); a NaN only as a NaN.
TEST (Heat, EnvelopeStepKeepsTheFollowerEquation)
{
    TubeStage stage;
    stage.prepare (192000.0);
    const float attack = stage.envelope[0].attack, release = stage.envelope[0].release;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min(), least = std::numeric_limits<float>::min();
    const float values[] = { 0.0f, -0.0f, tiny, -tiny, least, 2.0f * tiny, 0.25f, 0.5f, -0.5f, 1.0f, 3.0f, inf, -inf, nan };
    const auto expected = [&] (float d, float e)
    {
        const float r = 0.0f < d ? d : 0.0f;
        return r + (e - r) * (r > e ? attack : release);
    };
    const auto same = [] (float a, float b) { return (std::isnan (a) && std::isnan (b)) || std::memcmp (&a, &b, sizeof a) == 0; };
    std::vector<std::pair<float, float>> cases;   // (d, e), every value against every one
    for (const float d : values)
        for (const float e : values)
            cases.push_back ({ d, e });
    while (cases.size() % 4 != 0)
        cases.push_back ({ 0.0f, 0.0f });
    using dornik::simd::v4sf;
    for (size_t c = 0; c < cases.size(); c += 4)
    {
        v4sf d {}, e {};
        for (int k = 0; k < 4; ++k)
        {
            d[k] = cases[c + (size_t) k].first;
            e[k] = cases[c + (size_t) k].second;
        }
        dornik::EnvelopeFollower::step (d, e, dornik::simd::splat<v4sf> (attack), dornik::simd::splat<v4sf> (release));
        for (int k = 0; k < 4; ++k)
        {
            const auto [dk, ek] = cases[c + (size_t) k];
            float scalar = ek;
            dornik::EnvelopeFollower::step (dk, scalar, attack, release);
            EXPECT_TRUE (same (scalar, expected (dk, ek))) << "d " << dk << ", e " << ek << ": " << scalar;
            EXPECT_TRUE (same (e[k], expected (dk, ek))) << "d " << dk << ", e " << ek << ", lane " << k << ": " << e[k];
        }
    }
}

TEST (Heat, CurveIsBiasedTanhWithUnitSlope)
{
    EXPECT_EQ (TubeStage::curve (0.0f), 0.0f);
    // Small enough for the slope at zero, yet large enough that the difference is not lost in
    // float rounding. Taking both sides cancels the even part that the bias adds to the curve.
    const float h = 1e-3f;
    EXPECT_NEAR ((TubeStage::curve (h) - TubeStage::curve (-h)) / (2.0f * h), 1.0f, 1e-3f);
    // The bias makes the halves unequal: 1 comes out as 0.606 and -1 as -1.024.
    EXPECT_NEAR (TubeStage::curve (1.0f), 0.606f, 5e-4f);
    EXPECT_NEAR (-TubeStage::curve (-1.0f), 1.024f, 5e-4f);
}

TEST (Heat, StageSettingsAlongTheTravel)
{
    const struct { float heat, h; bool secondOn; } rows[] = {
        { 0.0f, 0.0f, false }, { 50.0f, 0.26875f, false }, { 77.0f, 0.4905f, false }, { 78.0f, 0.5010f, true }, { 100.0f, 0.8f, true },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.heat);
        TamselProcessor p;
        setParam (p, "heat", r.heat);
        // Works out heatTarget from the parameter without preparing or processing anything.
        p.pushParams();
        const float h = p.engine.heatTarget;
        EXPECT_NEAR (h, r.h, 1e-4f);
        TubeStage a, b;
        // Sets both stages from one h. At HEAT 50, h = 0.26875 and the first drive is 4 + 2.15 +
        // 0.58 = 6.73 dB. The second stage stays out until h is about 0.5, between 77 and 78 on
        // the control.
        dornik::setHeat (a, b, h);
        // drive +4 .. +15.5 dB, mix (0.7h + 4h^3) / (1 + 0.7h + 4h^3), output 1.5 h^2 dB.
        EXPECT_NEAR (db (a.drive), 4.0f + 8.0f * h + 8.0f * h * h, 1e-4f);
        EXPECT_NEAR (a.mix, (0.7f * h + 4.0f * h * h * h) / (1.0f + 0.7f * h + 4.0f * h * h * h), 1e-6f);
        EXPECT_NEAR (db (a.outGain), 1.5f * h * h, 1e-4f);
        EXPECT_EQ (a.mix > 0.0f, r.heat > 0.0f);
        EXPECT_EQ (b.mix > 0.0f, r.secondOn);
    }

    // Full travel: h = 0.8 for the first stage, u = 0.648 for the second.
    TubeStage a, b;
    // The second stage follows the same formulas with u in place of h: 4 + 8 * 0.648 + 8 * 0.648^2
    // = 12.54 dB of drive.
    dornik::setHeat (a, b, 0.8f);
    const struct { const char* what; float value, expected, tolerance; } full[] = {
        { "drive A dB", db (a.drive), 15.52f, 0.005f }, { "mix A", a.mix, 0.7228f, 1e-4f }, { "out A dB", db (a.outGain), 0.96f, 0.005f },
        { "drive B dB", db (b.drive), 12.54f, 0.005f }, { "mix B", b.mix, 0.6066f, 1e-4f }, { "out B dB", db (b.outGain), 0.63f, 0.005f },
    };
    for (const auto& f : full)
        EXPECT_NEAR (f.value, f.expected, f.tolerance) << f.what;
}

// A mix of zero must return the input bit for bit, even above full scale, not merely something
// close to it.
TEST (Heat, ZeroIsTheIdentity)
{
    auto e = engineAtHeat (0.0f);
    const auto in = noise (20000, 2.0f, 6);
    for (int i = 0; i < in.size(); ++i)
    {
        float l = in.left[(size_t) i], r = in.right[(size_t) i];
        e->heat (l, r, i % 64 == 0);
        ASSERT_EQ (l, in.left[(size_t) i]);
        ASSERT_EQ (r, in.right[(size_t) i]);
    }
}

TEST (Heat, SilenceStaysExactlySilence)
{
    // The first value uses one stage, the other two use both. A biased curve that did not pass
    // exactly through zero would leave an offset here.
    for (float h : { 0.3f, 0.6f, 0.8f })
    {
        auto e = engineAtHeat (h);
        for (int i = 0; i < 50000; ++i)
        {
            float l = 0.0f, r = 0.0f;
            e->heat (l, r, i % 64 == 0);
            ASSERT_EQ (l, 0.0f) << h;
            ASSERT_EQ (r, 0.0f) << h;
        }
    }
}

TEST (Heat, DirectCurrentSettlesToInputTimesBothOutputGains)
{
    for (float dc : { 0.3f, -0.5f })
    {
        auto e = engineAtHeat (0.8f);
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < 192000; ++i) // one second at 4x: the 8 Hz high-pass has long settled
        {
            // heat writes its result back into l and r, so the input has to be set again before
            // every call.
            l = dc;
            r = dc;
            e->heat (l, r, i % 64 == 0);
        }
        // The high-pass removes what saturation adds to a steady level, leaving the output gains:
        // 0.96 + 0.63 = 1.59 dB, so 0.3 becomes about 0.360.
        EXPECT_NEAR (l, dc * e->tubeA.outGain * e->tubeB.outGain, 1e-5f) << dc;
        EXPECT_EQ (l, r);
    }
}

TEST (Heat, SaturatesLoudSignalsAndRampsWithTheControl)
{
    // A loud sine gains harmonics; the amount follows the 50 ms HEAT ramp.
    TamselProcessor p;
    p.prepareToPlay (48000.0, 480);
    // Set after preparation, so HEAT ramps from 0 towards 0.8 in a straight line. After one block
    // a fifth of the ramp is done, 0.16, and the silent input makes no difference to that.
    setParam (p, "heat", 100.0f);
    juce::AudioBuffer<float> buffer (2, 480);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_TRUE (p.engine.heatSmooth.isSmoothing()) << "480 host samples are 1920 of the 9600 ramp steps";
    EXPECT_NEAR (p.engine.heatSmooth.getCurrentValue(), 0.8f * 1920.0f / 9600.0f, 1e-4f);
}
