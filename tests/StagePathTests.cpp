// Each stage's vector run on each vector path against its scalar form, pair by pair:
// the same input and state must give the same bits, and leave the same state.
#include "StageKernels.h"
#include "TestHelpers.h"
#include "VectorPaths.h"
#include "stages/HeatPipeline.h"

#include <cstring>

using namespace tamsel::test;
using namespace dornik;

namespace
{
testing::AssertionResult sameBits (const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (std::memcmp (a + i, b + i, sizeof (float)) != 0)
            return testing::AssertionFailure() << "first difference at pair " << i << ": " << a[i] << " against " << b[i];
    return testing::AssertionSuccess();
}

/** Noise with bursts far over full scale and stretches of near silence and silence:
    every branch of the stages (the tanh's outer lanes, the limiter's attacks and
    calm passages, the compressor's holds) gets its turn. */
Stereo material (int length, unsigned seed, int phaseLength = 500)
{
    auto x = noise (length, 0.5f, seed);
    for (int i = 0; i < length; ++i)
    {
        const int phase = (i / phaseLength) % 5;
        const float scale = phase == 1 ? 5.0f : (phase == 3 ? 1e-4f : (phase == 4 && (2 * i / phaseLength) % 2 == 0 ? 0.0f : 1.0f));
        x.left[(size_t) i] *= scale;
        x.right[(size_t) i] *= scale * 0.7f;
    }
    return x;
}

/** The moving state of a stage, to compare two copies of it. */
std::vector<double> stateOf (const TubeStage& s)
{
    std::vector<double> v;
    for (int ch = 0; ch < 2; ++ch)
        v.insert (v.end(), { s.highPass[ch].s1, s.highPass[ch].s2, s.lowPass[ch].s1, s.lowPass[ch].s2, (double) s.envelope[ch].value });
    return v;
}

std::vector<double> stateOf (const GlueCompressor& c)
{
    return { c.heldPeak, (double) c.holdCounter, (double) c.tick, c.gain, c.gainStep, c.gainReduction };
}

std::vector<double> stateOf (const LoudnessPair& p)
{
    std::vector<double> v { p.s1Ref, p.s1Meas, p.s2Ref, p.s2Meas };
    for (const auto* k : { &p.refLeft, &p.refRight, &p.measLeft, &p.measRight })
        v.insert (v.end(), { k->shelf.s1, k->shelf.s2, k->highPass.s1, k->highPass.s2 });
    return v;
}

/** Calls run (start, n) over pairs 0 .. total - 1 in runs of random length, up to
    longest, now and then a tiny one (shorter than a vector, than a tick); stops at a
    fatal failure. */
template <typename Run>
void inRuns (int total, int longest, unsigned seed, Run&& run)
{
    juce::Random lengths ((juce::int64) seed);
    for (int start = 0; start < total && ! testing::Test::HasFatalFailure();)
    {
        const int n = std::min (total - start, lengths.nextInt (4) == 0 ? 1 + lengths.nextInt (6) : 1 + lengths.nextInt (longest));
        run (start, n);
        start += n;
    }
}

/** A test on one vector path, with that path's stage kernels (skipped where this
    build or CPU cannot run it). */
class StagePath : public VectorPath
{
protected:
    void SetUp() override
    {
        skipUnlessThisCpuRuns (GetParam());
        kernels = stageKernelsFor (GetParam());
        ASSERT_NE (kernels, nullptr);
    }

    const StageKernels* kernels = nullptr;
};
} // namespace

TEST_P (StagePath, HeatPipelineEqualsTheStagesPairByPairForEveryLength)
{
    const auto& k = *kernels;
    const auto in = material (2200, 3, 60);   // loud, far over, quiet and silent stretches within each length
    struct Case
    {
        const char* name;
        float heat;   // 0.45: the first stage alone; 0.8: both
        decltype (StageKernels::heatPipeline) run;
    };
    const Case cases[] = { { "pipeline, first stage", 0.45f, k.heatPipeline },
                           { "pipeline, both stages", 0.8f, k.heatPipeline },
                           { "pipeline in short blocks, first stage", 0.45f, k.heatPipelineShort },
                           { "pipeline in short blocks, both stages", 0.8f, k.heatPipelineShort },
                           { "schedule, first stage", 0.45f, k.heatBoth },
                           { "schedule, both stages", 0.8f, k.heatBoth } };
    // Every length up to 600, then lengths about the schedule's switch to long blocks and a long run.
    std::vector<int> lengths;
    for (int n = 1; n <= 600; ++n)
        lengths.push_back (n);
    for (const int switchAt : { longRun<simd::v8sf>, longRun<simd::v16sf> })
        for (int n = switchAt - 3; n <= switchAt + 3; ++n)
            lengths.push_back (n);
    lengths.push_back (2048 + 13);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Engine e;
        e.prepare (48000.0, 512);
        setHeat (e.tubeA, e.tubeB, c.heat);
        ASSERT_GT (e.tubeA.mix, 0.0f);
        ASSERT_EQ (e.tubeB.mix > 0.0f, c.heat > 0.5f);
        // Warmed up, so that the envelopes and filters start from a state of their own.
        for (int i = 0; i < 64; ++i)
        {
            float l = in.left[(size_t) i], r = in.right[(size_t) i];
            e.tubeB.process (0, e.tubeA.process (0, l));
            e.tubeB.process (1, e.tubeA.process (1, r));
        }
        for (const int n : lengths)
        {
            TubeStage a = e.tubeA, b = e.tubeB, refA = e.tubeA, refB = e.tubeB;
            std::vector<float> l (in.left.begin() + 64, in.left.begin() + 64 + n), r (in.right.begin() + 64, in.right.begin() + 64 + n);
            std::vector<float> refL = l, refR = r;
            c.run (a, b, l.data(), r.data(), n);
            for (int i = 0; i < n; ++i)
            {
                refL[(size_t) i] = refB.process (0, refA.process (0, refL[(size_t) i]));
                refR[(size_t) i] = refB.process (1, refA.process (1, refR[(size_t) i]));
            }
            ASSERT_TRUE (sameBits (l.data(), refL.data(), n) && sameBits (r.data(), refR.data(), n)) << "length " << n;
            ASSERT_EQ (stateOf (a), stateOf (refA)) << "the first stage's state after " << n;
            ASSERT_EQ (stateOf (b), stateOf (refB)) << "the second stage's state after " << n;
        }
    }
}

TEST_P (StagePath, GlueRunEqualsTheCompressorAndLevelMatcherPairByPair)
{
    const auto& k = *kernels;
    struct Case
    {
        const char* name;
        double rate;
        bool advanced;
        float from, to;   // the GLUE amount's ramp
    };
    const Case cases[] = {
        { "simple, GLUE up from 0", 48000.0, false, 0.0f, 1.0f },
        { "simple, at rest", 96000.0, false, 0.8f, 0.8f },
        { "advanced, down to 0", 48000.0, true, 1.0f, 0.0f },
        { "advanced, no oversampling", 192000.0, true, 0.6f, 0.6f },
    };
    unsigned seed = 20;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Engine e;
        e.glueSettings.advanced = c.advanced;
        e.glueSettings.threshold = -24.0f;
        e.glueSettings.ratio = 6.0f;
        e.glueSettings.attack = 1.0f;
        e.glueSettings.release = 60.0f;
        e.glueSmooth.setCurrentAndTargetValue (c.from);
        e.prepare (c.rate, 512);
        e.glueSmooth.setTargetValue (c.to);
        const int factor = e.compressor.factor;
        const auto in = material (12000, seed++);

        GlueCompressor vc = e.compressor, rc = e.compressor;
        GlueSettings vs = e.glueSettings, rs = e.glueSettings;
        StageKernels::Ramp va = e.glueSmooth, ra = e.glueSmooth;
        LevelMatcher vm = e.levelMatcher, rm = e.levelMatcher;
        std::vector<float> l = in.left, r = in.right, refL = in.left, refR = in.right;
        // Pre-HEAT pairs: a quieter copy, so that the level matcher has work to do.
        std::vector<float> pre (in.left.size());
        for (size_t i = 0; i < pre.size(); ++i)
            pre[i] = 0.5f * in.right[i];
        float largest = 0.0f;
        inRuns ((int) l.size(), tileSize, seed, [&] (int start, int n)
        {
            float maxV = 0.0f, maxR = 0.0f;
            k.glue (vc, vs, va, vm, l.data() + start, r.data() + start, pre.data() + start, in.left.data() + start, n, maxV);
            for (int i = start; i < start + n; ++i)
            {
                if (rc.process (refL[(size_t) i], refR[(size_t) i], rs, ra))
                    rm.measure (pre[(size_t) i], in.left[(size_t) i], refL[(size_t) i], refR[(size_t) i], rs.advanced);
                refL[(size_t) i] *= rm.gain;
                refR[(size_t) i] *= rm.gain;
                maxR = std::max (maxR, rc.gainReduction);
            }
            ASSERT_TRUE (sameBits (l.data() + start, refL.data() + start, n) && sameBits (r.data() + start, refR.data() + start, n))
                << "run of " << n << " from pair " << start << " (" << factor << "x)";
            ASSERT_EQ (maxV, maxR) << "the run's largest reduction, from pair " << start;
            largest = std::max (largest, maxR);
        });
        if (HasFatalFailure())
            return;
        EXPECT_EQ (stateOf (vc), stateOf (rc));
        EXPECT_EQ (stateOf (vm.pair), stateOf (rm.pair));
        EXPECT_EQ (vm.gain, rm.gain);
        EXPECT_EQ (va.getCurrentValue(), ra.getCurrentValue());
        EXPECT_GT (largest, 0.5f) << "GLUE reduced nothing, so the case compares little";
        EXPECT_NE (rm.gain, 1.0f) << "the level matcher never moved";
    }
}

TEST_P (StagePath, LimiterRunEqualsTheLimiterPairByPair)
{
    const auto& k = *kernels;
    // Lookaheads of 1 ms at 192 kHz (48 kHz at 4x) and at 96 kHz, and shorter than
    // the calm passages' groups of four.
    for (const int lookahead : { 192, 96, 3, 1 })
    {
        SCOPED_TRACE (lookahead);
        SafetyLimiter run, scalar;
        // A release of 150 ms at 2 kHz (300 pairs), so that the gain state is back at 0 dB
        // and the calm way idle within each quiet stretch.
        run.prepare (lookahead, 2000.0);
        scalar.prepare (lookahead, 2000.0);
        const auto in = material (30000, (unsigned) lookahead, 2000);
        std::vector<float> l = in.left, r = in.right, refL = in.left, refR = in.right, outL (l.size()), outR (r.size());
        bool calm = false, limiting = false;
        inRuns ((int) l.size(), 700, (unsigned) lookahead, [&] (int start, int n)
        {
            k.limiter (run, l.data() + start, r.data() + start, n, outL.data() + start, outR.data() + start);
            for (int i = start; i < start + n; ++i)
                scalar.process (refL[(size_t) i], refR[(size_t) i]);
            calm = calm || run.idle();
            limiting = limiting || run.gainDb < -1.0f;
        });
        EXPECT_TRUE (calm && limiting) << "the case must take both the calm and the limiting way";
        EXPECT_TRUE (sameBits (l.data(), refL.data(), (int) l.size()));
        EXPECT_TRUE (sameBits (r.data(), refR.data(), (int) r.size()));
        EXPECT_TRUE (sameBits (outL.data(), l.data(), (int) l.size())) << "the pairs handed on are the pairs written";
        EXPECT_TRUE (sameBits (outR.data(), r.data(), (int) r.size()));
        EXPECT_LE (std::max (peak (l), peak (r)), ceiling);
        // The rings, the queue, the sum and the gain state it leaves: the same pairs
        // from both through the next stretch, far over and back, pair by pair.
        const auto next = material (3 * lookahead + 1200, 77, 300);
        for (size_t i = 0; i < next.left.size(); ++i)
        {
            float a = next.left[i], b = next.right[i], x = a, y = b;
            run.process (a, b);
            scalar.process (x, y);
            ASSERT_TRUE (sameBits (&a, &x, 1) && sameBits (&b, &y, 1)) << "pair " << i << " after the runs";
        }
    }
}

TEST_P (StagePath, PuffRunEqualsTheBandSplitAndCurvePairByPair)
{
    const auto& k = *kernels;
    struct Case
    {
        const char* name;
        bool multiband;
        double from, to;   // the PUFF amount's ramp
    };
    const Case cases[] = { { "one band at rest", false, 1.0, 1.0 }, { "three bands at rest", true, 0.7, 0.7 },
                           { "three bands, up from 0", true, 0.0, 1.0 }, { "one band, down to 0", false, 1.0, 0.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Engine e;
        e.prepare (48000.0, 512);
        e.multiband = c.multiband;
        e.inflator.setAmount (std::max (c.from, c.to));
        StageKernels::DoubleRamp va, ra;
        va.reset (e.oversampler.osRate, 0.002);   // short, so that a ramp ends inside the case
        va.setCurrentAndTargetValue (c.from);
        va.setTargetValue (c.to);
        ra = va;
        std::array<BandSplit, 2> vs = e.bandSplit, rs = e.bandSplit;
        const PuffCurve curve = e.puffCurve();
        const auto in = material (3000, 9);
        std::vector<float> l = in.left, r = in.right, refL = in.left, refR = in.right;
        for (auto* x : { &l, &r, &refL, &refR })
            for (auto& v : *x)
                v = std::clamp (v, -ceiling, ceiling);   // PUFF sees the limiter's output
        const std::vector<float> clipped = l;
        inRuns ((int) l.size(), tileSize, 4, [&] (int start, int n)
        {
            k.puff (curve, va, vs.data(), ceiling, l.data() + start, r.data() + start, n);
            for (int i = start; i < start + n; ++i)
            {
                const double p = ra.getNextValue();
                refL[(size_t) i] = curve.channel (rs[0], refL[(size_t) i], p);
                refR[(size_t) i] = curve.channel (rs[1], refR[(size_t) i], p);
            }
            ASSERT_TRUE (sameBits (l.data() + start, refL.data() + start, n) && sameBits (r.data() + start, refR.data() + start, n))
                << "run of " << n << " from pair " << start;
        });
        if (HasFatalFailure())
            return;
        for (size_t ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (vs[ch].lowState, rs[ch].lowState) << ch;
            EXPECT_EQ (vs[ch].highState, rs[ch].highState) << ch;
        }
        EXPECT_FALSE (sameBits (refL.data(), clipped.data(), (int) l.size())) << "PUFF changed nothing";
    }
}

TEST_P (StagePath, LoudnessRunsEqualTheMeterPairByPair)
{
    // The output's measurement and MATCH, through the engine's own kernels for the
    // path, against the reference path's, which are the meter pair by pair.
    const auto& path = simd::kernelsFor (GetParam());
    const auto& reference = simd::kernelsFor (Path::reference);
    ASSERT_EQ (path.path, GetParam());
    const float lo = LevelMatcher::lowest, hi = LevelMatcher::maxGainAdvanced;
    const auto dry = material (20000, 31, 1500);
    std::vector<float> wetL (dry.left.size()), wetR (dry.right.size());
    for (size_t i = 0; i < wetL.size(); ++i)
    {
        wetL[i] = 0.3f * dry.left[i];   // about 10 dB down, a little of the other channel in one
        wetR[i] = 0.3f * dry.right[i] + 0.05f * dry.left[i];
    }
    for (const float bypass : { 0.0f, 0.5f })
    {
        SCOPED_TRACE (bypass);
        LoudnessPair measured, measuredRef, matched, matchedRef;
        for (auto* pair : { &measured, &measuredRef, &matched, &matchedRef })
            pair->prepare (48000.0);
        std::vector<float> ratios (wetL.size()), ratiosRef (wetL.size());
        std::vector<float> l = wetL, r = wetR, refL = wetL, refR = wetR;
        float gain = 1.0f, gainRef = 1.0f, largest = 1.0f;
        inRuns ((int) wetL.size(), tileSize, 6, [&] (int start, int n)
        {
            const float* const xL = dry.left.data() + start;
            const float* const xR = dry.right.data() + start;
            path.measureLoudness (measured, xL, xR, wetL.data() + start, wetR.data() + start, n, lo, hi, ratios.data() + start);
            reference.measureLoudness (measuredRef, xL, xR, wetL.data() + start, wetR.data() + start, n, lo, hi, ratiosRef.data() + start);
            gain = path.matchLoudness (matched, xL, xR, l.data() + start, r.data() + start, n, lo, hi, gain, 0.999f, bypass);
            gainRef = reference.matchLoudness (matchedRef, xL, xR, refL.data() + start, refR.data() + start, n, lo, hi, gainRef, 0.999f, bypass);
            ASSERT_TRUE (sameBits (ratios.data() + start, ratiosRef.data() + start, n)) << "ratios, run of " << n << " from " << start;
            ASSERT_TRUE (sameBits (l.data() + start, refL.data() + start, n) && sameBits (r.data() + start, refR.data() + start, n))
                << "MATCH's output, run of " << n << " from " << start;
            ASSERT_EQ (gain, gainRef) << "the applied gain after the run from " << start;
            largest = std::max (largest, gainRef);
        });
        if (HasFatalFailure())
            return;
        EXPECT_EQ (stateOf (measured), stateOf (measuredRef));
        EXPECT_EQ (stateOf (matched), stateOf (matchedRef));
        EXPECT_GT (largest, 2.0f) << "MATCH never made up the level, so the case compares little";
    }
}

TAMSEL_INSTANTIATE_FOR_VECTOR_PATHS (StagePath);
