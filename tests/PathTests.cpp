// The vector code paths against the plain sample-by-sample reference: the same
// signal, settings and automation through each must give the same bits.
#include "TestHelpers.h"
#include "VectorPaths.h"

#include <cstring>

using namespace tamsel::test;

namespace
{
struct Move
{
    int atSample;
    const char* id;
    float value;
};

/** Noise with a kick-like burst and a stretch of silence, loud enough to reach the limiter. */
Stereo programme (double rate, int length, unsigned seed)
{
    auto x = noise (length, 0.6f, seed);
    for (int i = 0; i < length; ++i)
    {
        const double t = std::fmod ((double) i / rate, 0.4);
        const float kick = t < 0.1 ? (float) (1.6 * std::exp (-t * 25.0) * std::sin (2.0 * M_PI * 60.0 * t)) : 0.0f;
        const bool silent = i > length * 3 / 4 && i < length * 7 / 8;
        x.left[(size_t) i] = silent ? 0.0f : x.left[(size_t) i] + kick;
        x.right[(size_t) i] = silent ? 0.0f : x.right[(size_t) i] * 0.5f + kick;
    }
    return x;
}

/** Runs the programme through a processor on one path, in blocks of random length,
    applying each move at the first block boundary at or after its sample. */
Stereo render (dornik::Path path, double rate, const std::vector<Move>& settings, const std::vector<Move>& moves, const Stereo& in, unsigned seed)
{
    TamselProcessor p;
    p.engine.requestedPath = path;
    for (const auto& m : settings)
        setParam (p, m.id, m.value);
    p.prepareToPlay (rate, 300);
    EXPECT_EQ (p.engine.kernels().path, path) << "prepare ran another path than the one asked for";
    Stereo out = in;
    juce::Random blocks (seed);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int start = 0; start < (int) in.left.size();)
    {
        while (next < moves.size() && moves[next].atSample <= start)
        {
            setParam (p, moves[next].id, moves[next].value);
            ++next;
        }
        // Now and then a tiny block, so the vector code's short runs (shorter than a
        // vector, than the pad ring, than a tick) are compared too.
        const int length = blocks.nextInt (5) == 0 ? 1 + blocks.nextInt (5) : 1 + blocks.nextInt (700);
        const int n = std::min (length, (int) in.left.size() - start);
        juce::AudioBuffer<float> buffer (2, n);
        buffer.copyFrom (0, 0, in.left.data() + start, n);
        buffer.copyFrom (1, 0, in.right.data() + start, n);
        p.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.left.begin() + start);
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + n, out.right.begin() + start);
        start += n;
    }
    return out;
}

testing::AssertionResult sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return testing::AssertionFailure() << "lengths " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return testing::AssertionFailure() << "first difference at sample " << i << ": " << a[i] << " against " << b[i];
    return testing::AssertionSuccess();
}
} // namespace

TEST_P (VectorPath, MatchesTheReferenceBitForBit)
{
    skipUnlessThisCpuRuns (GetParam());
    struct Case
    {
        const char* name;
        double rate;
        std::vector<Move> settings;
        std::vector<Move> moves;
    };
    const std::vector<Case> cases = {
        { "rest", 48000.0, {}, {} },
        { "heat", 48000.0, { { 0, "heat", 100 } }, {} },
        { "glue", 48000.0, { { 0, "glue", 100 } }, {} },
        { "puff", 48000.0, { { 0, "puff", 100 } }, {} },
        { "puff multiband", 48000.0, { { 0, "puff", 100 }, { 0, "multiband", 1 } }, {} },
        { "everything on", 44100.0, { { 0, "heat", 100 }, { 0, "glue", 100 }, { 0, "puff", 100 }, { 0, "multiband", 1 }, { 0, "match", 1 } }, {} },
        { "heat and puff single band, driven", 96000.0, { { 0, "heat", 85 }, { 0, "puff", 60 }, { 0, "input", 9 } }, {} },
        { "advanced glue", 192000.0, { { 0, "advanced", 1 }, { 0, "glue", 70 }, { 0, "threshold", -40 }, { 0, "ratio", 8 }, { 0, "attack", 0.1f }, { 0, "release", 400 } }, {} },
        { "automation of every macro", 48000.0, {},
          { { 3000, "heat", 70 }, { 5000, "puff", 100 }, { 7000, "glue", 100 }, { 9000, "multiband", 1 }, { 12000, "heat", 100 },
            { 15000, "puff", 0 }, { 16000, "input", 12 }, { 20000, "advanced", 1 }, { 22000, "bypass", 1 }, { 26000, "bypass", 0 },
            { 30000, "heat", 20 }, { 31000, "puff", 35 }, { 33000, "glue", 0 } } },
        // GLUE from idle: its detector ran inside another loop while GLUE was at 0,
        // and the reduction it then starts from depends on the held peak smoothly.
        { "glue from idle, advanced", 48000.0, { { 0, "advanced", 1 }, { 0, "threshold", -12 }, { 0, "ratio", 4 }, { 0, "release", 400 } },
          { { 7000, "glue", 100 } } },
        // MATCH with the output gain and the bypass fade moving and settling between.
        { "match through output and bypass moves", 48000.0, { { 0, "match", 1 }, { 0, "glue", 60 }, { 0, "heat", 40 } },
          { { 6000, "output", -6 }, { 12000, "bypass", 1 }, { 16000, "bypass", 0 }, { 22000, "match", 0 }, { 26000, "match", 1 } } },
        { "automation at 88.2 kHz", 88200.0, { { 0, "puff", 50 }, { 0, "multiband", 1 } },
          { { 2000, "heat", 100 }, { 8000, "heat", 0 }, { 11000, "puff", 0 }, { 14000, "glue", 60 }, { 20000, "match", 1 } } },
    };
    unsigned seed = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto in = programme (c.rate, 40000, seed);
        const auto reference = render (dornik::Path::reference, c.rate, c.settings, c.moves, in, seed);
        const auto out = render (GetParam(), c.rate, c.settings, c.moves, in, seed);
        EXPECT_TRUE (sameBits (reference.left, out.left));
        EXPECT_TRUE (sameBits (reference.right, out.right));
        // The settings must change the sound, or the comparison proves little.
        if (! c.settings.empty() || ! c.moves.empty())
        {
            EXPECT_FALSE (sameBits (reference.left, render (dornik::Path::reference, c.rate, {}, {}, in, seed).left));
        }
        ++seed;
    }
}

TEST_P (VectorPath, MatchesTheReferenceOnRandomSettingsAndAutomation)
{
    skipUnlessThisCpuRuns (GetParam());
    const char* ids[] = { "heat", "glue", "puff", "input", "output", "match", "advanced", "threshold", "ratio", "attack", "release", "multiband" };
    TamselProcessor ranges;
    for (unsigned seed = 100; seed < 106; ++seed)
    {
        SCOPED_TRACE (seed);
        juce::Random random ((juce::int64) seed);
        const auto value = [&] (const char* id) { return ranges.apvts.getParameter (id)->convertFrom0to1 (random.nextFloat()); };
        std::vector<Move> settings, moves;
        for (const char* id : ids)
            settings.push_back ({ 0, id, value (id) });
        for (int k = 0; k < 8; ++k)
        {
            const char* id = ids[random.nextInt (juce::numElementsInArray (ids))];
            moves.push_back ({ 2000 + k * 3500 + random.nextInt (3000), id, value (id) });
        }
        const double rate = std::array<double, 4> { 44100.0, 48000.0, 96000.0, 192000.0 }[(size_t) random.nextInt (4)];
        const auto in = programme (rate, 32000, seed);
        const auto reference = render (dornik::Path::reference, rate, settings, moves, in, seed);
        const auto out = render (GetParam(), rate, settings, moves, in, seed);
        EXPECT_TRUE (sameBits (reference.left, out.left));
        EXPECT_TRUE (sameBits (reference.right, out.right));
    }
}

TAMSEL_INSTANTIATE_FOR_VECTOR_PATHS (VectorPath);
