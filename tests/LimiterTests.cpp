#include "TestHelpers.h"

#include "engine/Engine.h"
#include "stages/SafetyLimiter.h"
#include "VectorPaths.h"

#include <cstring>
#include <functional>
#include <random>

using namespace tamsel::test;
using dornik::SafetyLimiter;

namespace
{
/** A limiter prepared as the engine prepares it for a host rate. */
SafetyLimiter limiterFor (double rate)
{
    dornik::Engine engine;
    engine.prepare (rate, 64);
    return engine.limiter;
}

std::vector<float> runMono (SafetyLimiter& lim, const std::vector<float>& in)
{
    std::vector<float> out (in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        float l = in[i], r = in[i];
        lim.process (l, r);
        EXPECT_EQ (l, r);
        out[i] = l;
    }
    return out;
}

const double allRates[] = { 44100.0, 48000.0, 60000.0, 88200.0, 96000.0, 120000.0, 176400.0, 192000.0 };
} // namespace

TEST (Limiter, DelayIsTheLookahead)
{
    const struct { double rate; int lookahead; } rows[] = {
        { 44100.0, 180 }, { 48000.0, 192 }, { 96000.0, 192 }, { 192000.0, 192 }, { 88200.0, 178 }, { 176400.0, 177 },
    };
    for (const auto& r : rows)
    {
        auto lim = limiterFor (r.rate);
        EXPECT_EQ (lim.lookahead, r.lookahead) << r.rate;
        std::vector<float> in (600, 0.0f);
        in[5] = 0.5f;
        in[6] = -0.25f;
        const auto out = runMono (lim, in);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ (out[i], i >= (size_t) r.lookahead ? in[i - (size_t) r.lookahead] : 0.0f) << r.rate << " @ " << i;
    }
}

TEST (Limiter, NothingEverLeavesAboveTheCeiling)
{
    for (double rate : allRates)
    {
        SCOPED_TRACE (rate);
        auto lim = limiterFor (rate);
        const int length = (int) rate / 2;
        juce::Random random (42);
        std::vector<float> in ((size_t) length);
        for (int i = 0; i < length; ++i)
        {
            const int section = i * 4 / length;
            if (section == 0)      // +20 dBFS noise bursts every 10 ms
                in[(size_t) i] = ((i / 480) % 2 == 0 ? 10.0f : 0.1f) * (2.0f * random.nextFloat() - 1.0f);
            else if (section == 1) // lone spikes amid quiet noise
                in[(size_t) i] = (i % 997 == 0 ? 30.0f : 0.05f * random.nextFloat());
            else if (section == 2) // a full-scale square wave
                in[(size_t) i] = (i / 37) % 2 == 0 ? 1.0f : -1.0f;
            else                   // a loud square wave
                in[(size_t) i] = (i / 211) % 2 == 0 ? 8.0f : -8.0f;
        }
        const auto out = runMono (lim, in);
        EXPECT_LE (peak (out), 0.96605086f);
        EXPECT_EQ (peak (out), 0.96605086f);
    }
}

TEST (Limiter, BelowPlusOnePointSevenItOnlyClips)
{
    auto lim = limiterFor (48000.0);
    const auto in = sine (192000.0, 1000.0, 1.2f, 20000).left; // +1.6 dBFS
    const auto out = runMono (lim, in);
    for (size_t i = (size_t) lim.lookahead; i < out.size(); ++i)
        ASSERT_EQ (out[i], std::clamp (in[i - (size_t) lim.lookahead], -0.96605086f, 0.96605086f)) << i;
    EXPECT_EQ (lim.gainDb, 0.0f);
}

TEST (Limiter, SingleSampleOverIsRampedDownAheadAndReleased)
{
    // A +6 dBFS sample (1.9953) on a steady 0.5 carrier shows the gain on the carrier.
    const double rate = 48000.0, osRate = 192000.0;
    auto lim = limiterFor (rate);
    const int la = lim.lookahead;
    const int t0 = 1000;
    std::vector<float> in ((size_t) (t0 + la + 4 * (int) osRate), 0.5f);
    in[(size_t) t0] = 1.9953f;
    const auto out = runMono (lim, in);

    const auto gainAt = [&] (int i) { return out[(size_t) (i + la)] / 0.5f; };
    const float floorGain = 1.2161860f / 1.9953f;
    // The gain starts falling when the over enters, lookahead samples before it leaves...
    EXPECT_EQ (gainAt (t0 - la - 1), 1.0f);
    EXPECT_LT (gainAt (t0 - la), 1.0f);
    // ...falls as a straight line (the average of the window minima)...
    EXPECT_NEAR (gainAt (t0 - la / 2 - 1), 1.0f - 0.5f * (1.0f - floorGain), 1e-4f);
    EXPECT_NEAR (gainAt (t0 - 1), floorGain, 1e-4f);
    // ...and is fully down when it leaves; the limited sample is then clipped.
    EXPECT_EQ (out[(size_t) (t0 + la)], 0.96605086f);

    // Release: 150 ms time constant in dB, then exactly unity.
    const float downDb = 20.0f * std::log10 (gainAt (t0 + 1));
    EXPECT_NEAR (downDb, 20.0f * std::log10 (floorGain), 0.01f);
    const int tau = (int) (0.15 * osRate);
    EXPECT_NEAR (20.0f * std::log10 (gainAt (t0 + 1 + tau)), downDb * std::exp (-1.0f), 0.03f);
    EXPECT_EQ (out.back(), 0.5f) << "released all the way to exactly 0 dB";
    EXPECT_EQ (lim.gainDb, 0.0f);
}

TEST (Limiter, GainStateSnapsToExactlyZero)
{
    auto lim = limiterFor (48000.0);
    std::vector<float> in (5000, 0.0f);
    in[10] = 4.0f;
    runMono (lim, in);
    EXPECT_LT (lim.gainDb, -1.0f);
    // Feed silence until the state is released: it ends on exactly 0, never on a tiny negative.
    float previous = lim.gainDb;
    for (int i = 0; i < 4000000 && lim.gainDb < 0.0f; ++i)
    {
        float l = 0.0f, r = 0.0f;
        lim.process (l, r);
        ASSERT_GE (lim.gainDb, previous);
        if (lim.gainDb < 0.0f)
        {
            ASSERT_LE (lim.gainDb, -1e-6f);
        }
        previous = lim.gainDb;
    }
    EXPECT_EQ (lim.gainDb, 0.0f);
}

TEST (Limiter, VeryHighRatesShortenTheLookaheadToFitTheRings)
{
    // The rings hold 1022 samples of lookahead; beyond about 1 MHz the lookahead
    // is shortened and reported, and the rings are never overrun.
    const struct { double rate; int lookahead; int latency; } rows[] = {
        { 1000000.0, 1000, 1000 }, { 1022000.0, 1022, 1022 }, { 1536000.0, 1022, 1022 }, { 4000000.0, 1022, 1022 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.rate);
        TamselProcessor p;
        p.prepareToPlay (r.rate, 256);
        EXPECT_EQ (p.engine.limiter.lookahead, r.lookahead);
        EXPECT_EQ (p.getLatencySamples(), r.latency);

        // Slowly rising wanted gains keep every entry in the minimum queue: the
        // case that fills it. The delay and the ceiling must still hold.
        auto lim = p.engine.limiter;
        std::vector<float> in (8192);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (i % 2 == 0 ? 1.0f : -1.0f) * (20.0f - 18.0f * (float) (i % 4096) / 4096.0f);
        const auto out = runMono (lim, in);
        EXPECT_LE (peak (out), 0.96605086f);
        EXPECT_EQ (out[(size_t) r.lookahead - 1], 0.0f);
        EXPECT_NE (out[(size_t) r.lookahead], 0.0f);
    }
}

TEST (Limiter, RunsOfPairsMatchPairByPairThroughQuietAndLoudStretches)
{
    // Quiet, an over that is limited, its 150 ms release in dB down to the snap to
    // 0 dB, then quiet again: processRun takes its delay-only way while idle (in
    // groups of four pairs where the ring allows) and must give the same bits as
    // process() pair by pair everywhere. Idle again after the release also shows
    // that the window's sum came back to exactly its length, so no residual gain
    // reduction is left behind. Lookaheads: 48 kHz's, too short for a group (a pair
    // would read a slot written earlier in its group), the shortest a group takes,
    // and windows that reach around the ring so that a group's delayed slots lie
    // just past the ones it writes or among them.
    const int second = 192000;   // oversampled samples per second at 48 kHz
    const auto quiet = noise (4 * second, 0.9f, 5);
    for (const int lookahead : { 192, 3, 4, 6, 252, 254 })
    {
        SCOPED_TRACE (lookahead);
        SafetyLimiter pairWise, runs;
        pairWise.prepare (lookahead, second);
        runs.prepare (lookahead, second);
        std::vector<float> left = quiet.left, right = quiet.right;
        for (int i = second; i < second + 100; ++i)
            left[(size_t) i] *= 3.0f;   // up to about +8.6 dBFS on the left only
        for (int i = second / 2 + 1001; i < second / 2 + 1041; ++i)
            right[(size_t) i] *= 2.5f;  // and earlier on the right only

        auto refL = left, refR = right;
        for (size_t i = 0; i < refL.size(); ++i)
            pairWise.process (refL[i], refR[i]);

        // The gains through this CPU's widest path; the path tests cover the others.
        const auto gains = dornik::simd::kernelsFor (dornik::simd::resolve (dornik::Path::automatic)).limiterGains;
        juce::Random lengths (3);
        bool idleBefore = false, busyDuring = false, idleAfter = false;
        for (int start = 0; start < (int) left.size();)
        {
            const int n = std::min (1 + lengths.nextInt (300), (int) left.size() - start);
            if (start > 2000 && start < second)
                idleBefore = idleBefore || runs.idle();
            if (start > second + 200 && start < second + 20000)
                busyDuring = busyDuring || ! runs.idle();
            if (start > 3 * second + second / 2)   // the release has snapped back to 0 dB
                idleAfter = idleAfter || runs.idle();
            runs.processRun (left.data() + start, right.data() + start, n, gains, [] (int, float, float) {});
            start += n;
        }
        EXPECT_TRUE (idleBefore);
        EXPECT_TRUE (busyDuring);
        EXPECT_TRUE (idleAfter);
        EXPECT_EQ (0, std::memcmp (refL.data(), left.data(), left.size() * sizeof (float)));
        EXPECT_EQ (0, std::memcmp (refR.data(), right.data(), right.size() * sizeof (float)));
        EXPECT_LE (peak (refL), dornik::ceiling);

        // Unity gain once released: the output is the delayed input, clipped, exactly.
        for (int i = 3 * second + second / 2; i < 4 * second; ++i)
            ASSERT_EQ (refL[(size_t) i], std::clamp (quiet.left[(size_t) (i - lookahead)], -dornik::ceiling, dornik::ceiling)) << i;
    }
}

namespace
{
class LimiterGains : public VectorPath
{
};

/** Gain states (dB) as the limiter makes them at 192 kHz: each falls at once to a
    new depth where the case says so, else releases towards 0 with the 150 ms
    coefficient, snapping to 0 above -1e-6 dB. */
std::vector<float> gainStates (int n, const std::function<float (int, float, std::mt19937&)>& depthAt)
{
    const float k = (float) std::exp (-1.0 / (0.15 * 192000.0));
    std::mt19937 random (11);
    std::vector<float> states ((size_t) n);
    float g = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float depth = depthAt (i, g, random);
        if (depth < g)
            g = depth;
        else if (g < 0.0f)
        {
            g = g * k;
            g = g > -1e-6f ? 0.0f : g;
        }
        states[(size_t) i] = g;
    }
    return states;
}
} // namespace

TEST_P (LimiterGains, EachPairsGainIsItsExponentialBitForBit)
{
    // The vector paths carry each lane's exponential on from the pair a vector
    // before; every gain must still be the one exponential of its own state gives.
    skipUnlessThisCpuRuns (GetParam());
    const auto gainsOf = dornik::simd::kernelsFor (GetParam()).limiterGains;
    struct Case
    {
        const char* name;
        std::function<float (int, float, std::mt19937&)> depthAt;
    };
    const Case cases[] = {
        { "one release from -6 dB", [] (int i, float, std::mt19937&) { return i == 0 ? -6.0f : 0.0f; } },
        { "one release from -60 dB, steps near the chain's limit", [] (int i, float, std::mt19937&) { return i == 0 ? -60.0f : 0.0f; } },
        { "one release from -180 dB, the deepest", [] (int i, float, std::mt19937&) { return i == 0 ? -180.0f : 0.0f; } },
        { "attacks of random depth at random times",
          [] (int, float, std::mt19937& r) { return r() % 300 == 0 ? -(float) (r() % 4000) / 100.0f : 0.0f; } },
        { "small attacks every few pairs", [] (int i, float g, std::mt19937&) { return i % 7 == 0 ? g - 0.01f : 0.0f; } },
        { "stretches at 0 dB between releases", [] (int i, float, std::mt19937&) { return i % 5000 == 1000 ? -0.5f : 0.0f; } },
    };
    const int length = 1 << 19;
    std::mt19937 sizes (5);
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::vector<float> states = gainStates (length, c.depthAt);
        std::vector<float> gains ((size_t) length);
        // Runs of any length, the limiter's 256 pairs and longer ones, so that
        // chains run their longest, restart and end on lanes left over.
        for (int start = 0; start < length;)
        {
            const int n = std::min (length - start, (int) (sizes() % 3 == 0 ? 256 : 1 + sizes() % 1000));
            gainsOf (states.data() + start, gains.data() + start, n);
            start += n;
        }
        for (int i = 0; i < length; ++i)
        {
            const float s = states[(size_t) i];
            const float want = s < 0.0f ? dornik::dbToGain (s) : 1.0f;
            ASSERT_EQ (0, std::memcmp (&want, &gains[(size_t) i], sizeof (float))) << "pair " << i << ", state " << s << " dB";
        }
    }
}

TAMSEL_INSTANTIATE_FOR_VECTOR_PATHS (LimiterGains);
