#include "TestHelpers.h"

#include "engine/Engine.h"
#include "stages/HalfbandOversampler.h"
#include "VectorPaths.h"

#include <complex>
#include <cstdint>

using namespace tamsel::test;
using dornik::HalfbandOversampler;

namespace
{
/** Amplitude of the component at freq in a steady signal, by correlation over a
    whole number of its periods (the tones below are coherent with the window). */
double amplitudeAt (const std::vector<float>& x, size_t from, size_t count, double freq, double rate)
{
    std::complex<double> sum;
    // The phase counts from the window's start rather than from sample 0; that only rotates the
    // sum, and the magnitude taken below ignores it.
    for (size_t i = 0; i < count; ++i)
        sum += (double) x[from + i] * std::polar (1.0, -2.0 * M_PI * freq * (double) i / rate);
    // A real tone of amplitude A splits into halves at plus and minus freq, so the sum has
    // magnitude A * count / 2.
    return 2.0 * std::abs (sum) / (double) count;
}

// The floor turns an amplitude of exactly 0 into -400 dB instead of minus infinity.
double db (double gain) { return 20.0 * std::log10 (std::max (gain, 1e-20)); }

/** Up, pad at the top rate as the engine does, and down: the round trip of the chain's section. */
std::vector<float> roundTrip (dornik::Engine& engine, const std::vector<float>& in, int block)
{
    std::vector<float> out (in.size());
    std::vector<float> right (in.size());
    auto& os = engine.oversampler;
    for (size_t start = 0; start < in.size(); start += (size_t) block)
    {
        // The last chunk may be short: 8000 samples in blocks of 333 leave 8.
        const int n = (int) std::min ((size_t) block, in.size() - start);
        std::copy (in.begin() + (long) start, in.begin() + (long) start + n, out.begin() + (long) start);
        std::copy (in.begin() + (long) start, in.begin() + (long) start + n, right.begin() + (long) start);
        os.up (out.data() + start, right.data() + start, n);
        // The shift binds tighter than the comparison, so the loop covers n times 2 to the power
        // numStages pairs, 1332 for 333 samples and two stages. The pad has to run between up()
        // and down(), because it delays by whole top-rate samples, which are fractions of a host
        // sample.
        for (int i = 0; i < n << os.numStages; ++i)
            engine.pad (os.topLeft()[i], os.topRight()[i]);
        os.down (out.data() + start, right.data() + start, n);
    }
    return out;
}
} // namespace

TEST (Oversampler, FactorAndLatencyByRate)
{
    // The reported latency is osLatency + pad / 2^stages + lookahead, in host samples: at 48 kHz
    // 59.5 + 2/4 + 48 = 108. The pad exists to make that sum whole. The lookahead is 1 ms rounded
    // up to a host sample, 44.1 to 45, before it is scaled to the top rate. The rows at 59999 and
    // 119999 sit just below the rates where a stage is dropped.
    const struct { double rate; int stages; double osLatency; int pad; int lookahead; int reported; } rows[] = {
        {  44100.0, 2, 59.5, 2,  45, 105 },
        {  48000.0, 2, 59.5, 2,  48, 108 },
        {  60000.0, 1, 49.0, 0,  60, 109 },
        {  88200.0, 1, 49.0, 0,  89, 138 },
        {  96000.0, 1, 49.0, 0,  96, 145 },
        { 120000.0, 0,  0.0, 0, 120, 120 },
        { 176400.0, 0,  0.0, 0, 177, 177 },
        { 192000.0, 0,  0.0, 0, 192, 192 },
        {  59999.0, 2, 59.5, 2,  60, 120 },
        { 119999.0, 1, 49.0, 0, 120, 169 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.rate);
        TamselProcessor p;
        p.prepareToPlay (r.rate, 512);
        EXPECT_EQ (p.engine.oversampler.numStages, r.stages);
        EXPECT_EQ (p.engine.oversampler.osRate, r.rate * (1 << r.stages));
        EXPECT_EQ (p.engine.oversampler.latency, r.osLatency);
        EXPECT_EQ (p.engine.fractionalPad, r.pad);
        // The limiter runs at the top rate and counts its lookahead there: 45 host samples become
        // 180 with two stages.
        EXPECT_EQ (p.engine.limiter.lookahead, r.lookahead << r.stages);
        EXPECT_EQ (p.getLatencySamples(), r.reported);

        // No parameter moves it.
        for (const char* id : { "heat", "glue", "puff", "input", "multiband", "advanced", "output", "bypass", "match" })
            setParam (p, id, p.apvts.getParameter (id)->getNormalisableRange().end);
        // Preparing again with every listed parameter at its maximum, and with another block size,
        // shows that neither enters the latency.
        p.prepareToPlay (r.rate, 64);
        EXPECT_EQ (p.getLatencySamples(), r.reported);
    }
}

TEST (Oversampler, FilterLengthsAndDerivedFields)
{
    HalfbandOversampler os;
    os.prepare (48000.0, 2, 64);
    ASSERT_EQ (os.stages.size(), 2u);

    // The lengths follow from n: size is 4n + 3, centre 2n + 1 and delayLength n. A symmetric
    // filter delays by its centre, so stage 0 costs 59 + 39 = 98 samples at twice the host rate,
    // or 49 host samples, and stage 1 costs 25 + 17 = 42 at four times, or 10.5. Together they
    // make the 59.5 expected above.
    const struct { const HalfbandOversampler::Fir* fir; int size, n, evenCount, centre, delayLength, branchLength; } rows[] = {
        { &os.stages[0].up,   119, 29, 30, 59, 29, 60 },
        { &os.stages[0].down,  79, 19, 20, 39, 19, 40 },
        { &os.stages[1].up,    51, 12, 13, 25, 12, 26 },
        { &os.stages[1].down,  35,  8,  9, 17,  8, 18 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.size);
        const auto& f = *r.fir;
        EXPECT_EQ (f.size, r.size);
        EXPECT_EQ ((int) f.taps.size(), r.size);
        EXPECT_EQ (f.evenCount, r.evenCount);
        EXPECT_EQ ((int) f.evenTaps.size(), r.evenCount);
        EXPECT_EQ (f.centre, r.centre);
        EXPECT_EQ (f.delayLength, r.delayLength);
        EXPECT_EQ (f.branchLength, r.branchLength);
        EXPECT_EQ (f.size, 4 * r.n + 3);
        EXPECT_EQ ((int) f.window[0].size(), 2 * r.branchLength);
        EXPECT_EQ ((int) f.delay[1].size(), r.delayLength + 1);
        EXPECT_EQ (f.delayPos[0], r.delayLength);

        // Halfband: the centre tap is exactly 0.5, every other odd tap is 0, the taps are symmetric.
        EXPECT_EQ (f.taps[(size_t) f.centre], 0.5f);
        for (int i = 1; i < f.size; i += 2)
        {
            if (i != f.centre)
            {
                EXPECT_EQ (f.taps[(size_t) i], 0.0f) << i;
            }
        }
        for (int i = 0; i < f.size; ++i)
            EXPECT_EQ (f.taps[(size_t) i], f.taps[(size_t) (f.size - 1 - i)]) << i;
        // Only the first half of the even taps is stored, 30 of 60 for the longest filter; the
        // other half is its mirror image, so the exact symmetry checked above is essential.
        for (int j = 0; j < f.evenCount; ++j)
            EXPECT_EQ (f.evenTaps[(size_t) j], f.taps[(size_t) (2 * j)]);
    }
    // A stage's length counts samples at its own output rate: 64 host samples become 128, then
    // 256.
    EXPECT_EQ (os.stages[0].length, 128);
    EXPECT_EQ (os.stages[1].length, 256);
}

TEST (Oversampler, ChannelChunksDoNotAliasIn4K)
{
    // The passes load one channel right after storing the other: the chunks start
    // on cache lines, 2 KB apart modulo 4 KB, whatever the block size.
    for (const int block : { 1, 32, 256, 512, 1000, 1024, 2048 })
    {
        HalfbandOversampler os;
        os.prepare (48000.0, 2, block);
        for (const auto& stage : os.stages)
        {
            // A load whose low 12 address bits match those of a recent store can be held up as if
            // it depended on it. Half of 4096 is the greatest distance two chunks can keep from
            // that.
            const auto left = reinterpret_cast<std::uintptr_t> (stage.left), right = reinterpret_cast<std::uintptr_t> (stage.right);
            EXPECT_EQ (left % 64, 0u) << block;
            EXPECT_EQ ((right - left) % 4096, 2048u) << block;
            // The offset alone would allow overlap. With a block of 2048, stage 1 needs 32768
            // bytes per channel, a multiple of 4096, so right must start at least 34816 bytes
            // after left.
            EXPECT_GE (right - left, sizeof (float) * (size_t) stage.length) << block;
            EXPECT_LE (right + sizeof (float) * (size_t) stage.length, reinterpret_cast<std::uintptr_t> (stage.storage.data() + stage.storage.size())) << block;
        }
    }
}

TEST (Oversampler, PolyphaseEqualsTheFullFilter)
{
    // Up: the zero-stuffed signal (x2) through the full FIR. Down: the full FIR,
    // then every second sample.
    HalfbandOversampler os;
    os.prepare (96000.0, 1, 256);
    const auto in = noise (256, 1.0f, 21);
    auto left = in.left;
    auto right = in.right;
    os.up (left.data(), right.data(), 256);
    const auto& up = os.stages[0].up.taps;
    for (int m = 0; m < 512; ++m)
    {
        double y = 0.0;
        // Odd distances fall on stuffed zeros and are skipped: for m = 5, taps 1, 3 and 5 meet
        // inputs 2, 1 and 0. Negative positions count as silence, the state after prepare(). The
        // factor 2 restores the level that the inserted zeros halve.
        for (int k = 0; k < (int) up.size(); ++k)
            if (m - k >= 0 && (m - k) % 2 == 0)
                y += (double) up[(size_t) k] * 2.0 * in.left[(size_t) ((m - k) / 2)];
        // The tolerance covers rounding, as the model sums in double while the stage holds floats.
        ASSERT_NEAR (os.stages[0].left[(size_t) m], y, 1e-5) << m;
    }

    // Copied before down() runs, so the model's input does not depend on what down() leaves in the
    // stage buffer.
    const std::vector<float> high (os.stages[0].left, os.stages[0].left + 512);
    os.down (left.data(), right.data(), 256);
    const auto& down = os.stages[0].down.taps;
    for (int j = 0; j < 256; ++j)
    {
        double y = 0.0;
        // The even outputs are the ones kept. This matters for the delay: the 98 samples of one
        // stage's round trip then land exactly on output 49.
        for (int k = 0; k < (int) down.size(); ++k)
            if (2 * j - k >= 0)
                y += (double) down[(size_t) k] * high[(size_t) (2 * j - k)];
        ASSERT_NEAR (left[(size_t) j], y, 1e-5) << j;
    }
}

TEST (Oversampler, ImpulseOfOneStagePeaksFortyNineSamplesLater)
{
    HalfbandOversampler os;
    os.prepare (96000.0, 1, 256);
    std::vector<float> left (256, 0.0f), right (256, 0.0f);
    left[0] = right[0] = 1.0f;
    os.up (left.data(), right.data(), 256);
    os.down (left.data(), right.data(), 256);
    // Compares magnitudes, so a negative lobe larger than the main peak would be found too.
    const auto peakAt = std::max_element (left.begin(), left.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }) - left.begin();
    EXPECT_EQ (peakAt, 49);
    EXPECT_EQ (left, right);
}

TEST (Oversampler, ResetForgetsThePast)
{
    for (int stages : { 1, 2 })
    {
        HalfbandOversampler fresh, used;
        fresh.prepare (48000.0, stages, 128);
        used.prepare (48000.0, stages, 128);
        auto junk = noise (128, 1.0f, 2);
        // The junk passes through both directions, because up and down filters each have a history
        // that reset() must clear.
        used.up (junk.left.data(), junk.right.data(), 128);
        used.down (junk.left.data(), junk.right.data(), 128);
        used.reset();

        auto a = noise (128, 0.7f, 3), b = a;
        fresh.up (a.left.data(), a.right.data(), 128);
        fresh.down (a.left.data(), a.right.data(), 128);
        used.up (b.left.data(), b.right.data(), 128);
        used.down (b.left.data(), b.right.data(), 128);
        EXPECT_EQ (a.left, b.left) << stages;
        EXPECT_EQ (a.right, b.right) << stages;
    }
}

TEST (Oversampler, RoundTripIsTheLatencyWithinTheRipple)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        dornik::Engine engine;
        engine.prepare (rate, 333);
        // Rounds 59.5 up to 60, the half sample being supplied by the pad. The small subtraction
        // keeps a latency of 49 from becoming 50 through rounding error.
        const int delay = (int) std::ceil (engine.oversampler.latency - 1e-6);
        const auto in = sine (rate, 1000.0, 0.9f, 8000).left;
        const auto out = roundTrip (engine, in, 333);
        float worst = 0.0f;
        // Starts late enough to leave out the filters' filling up, and keeps i - delay from going
        // below zero.
        for (size_t i = 500; i < in.size(); ++i)
            worst = std::max (worst, std::abs (out[i] - in[i - (size_t) delay]));
        // The equiripple halfbands ripple by about their stop-band level (-75 dB and below).
        EXPECT_LT (worst, 0.9f * 2e-3f);
    }
}

TEST (Oversampler, ImagesAndAliasesAreRejected)
{
    // 48 kHz with two stages. Tones sit on whole bins of the analysis windows.
    const double rate = 48000.0, top = 192000.0;
    // A bin is 23.4375 Hz wide both for 2048 samples at 48 kHz and for 8192 at 192 kHz. The tone
    // is bin 43 in either window, and its images fall on bins 2005, 4053 and 4139, so none leaks
    // into another's measurement.
    const double tone = 43.0 * rate / 2048.0; // 1007.8 Hz

    // Images: a 1 kHz tone raised to 192 kHz leaves copies around 48 and 96 kHz.
    {
        HalfbandOversampler os;
        os.prepare (rate, 2, 4096);
        auto in = sine (rate, tone, 1.0f, 4096);
        os.up (in.left.data(), in.right.data(), 4096);
        const std::vector<float> high (os.topLeft(), os.topLeft() + 16384);
        // The second half of the 16384 raised samples is measured, after the filters have settled.
        const double wanted = amplitudeAt (high, 8192, 8192, tone, top);
        const double image1 = amplitudeAt (high, 8192, 8192, rate - tone, top);
        const double image2 = amplitudeAt (high, 8192, 8192, 2.0 * rate - tone, top);
        const double image3 = amplitudeAt (high, 8192, 8192, 2.0 * rate + tone, top);
        EXPECT_NEAR (wanted, 1.0, 1e-3);
        // Measured here: -112.9 dB at 47 kHz (stage 0, a -90 dB design) and -97.8 dB
        // at 95 and 97 kHz (stage 1, -80 dB); the bounds are the designs' levels.
        EXPECT_LT (db (image1 / wanted), -90.0);
        EXPECT_LT (db (image2 / wanted), -80.0);
        EXPECT_LT (db (image3 / wanted), -80.0);
    }

    // Aliases: tones above the host's Nyquist made at 192 kHz must not fold back.
    for (const double bin : { 1280.0, 1600.0, 3000.0 }) // 30, 37.5 and 70.3 kHz
    {
        SCOPED_TRACE (bin);
        const double freq = bin * top / 8192.0;
        HalfbandOversampler os;
        os.prepare (rate, 2, 4096);
        const auto high = sine (top, freq, 1.0f, 16384).left;
        // Writes straight into the top-rate buffers in place of up(), so the tone meets only the
        // down filters.
        std::copy (high.begin(), high.end(), os.topLeft());
        std::copy (high.begin(), high.end(), os.topRight());
        std::vector<float> left (4096), right (4096);
        os.down (left.data(), right.data(), 4096);
        // Picks whichever mirror lies below 24 kHz: 30 kHz gives 48 - 30 = 18. For 70.3125 kHz the
        // remainder is 22.3125, whose mirror of 25.6875 is too high, so the remainder itself is
        // used.
        const double folded = std::abs (rate - std::fmod (freq, rate)) < rate / 2 ? rate - std::fmod (freq, rate) : std::fmod (freq, rate);
        // Measured here: -86.1 dB (30 kHz folding to 18 kHz), -93.9 dB (37.5 to 10.5 kHz),
        // -99.6 dB (70.3 to 22.3 kHz); the bound is stage 0's -75 dB down design.
        EXPECT_LT (db (amplitudeAt (left, 2048, 2048, folded, rate)), -75.0) << "alias at " << folded << " Hz";
    }
}

namespace
{
// Adds nothing to its base; it gives the parameterised tests below a suite name of their own.
class OversamplerPath : public VectorPath
{
};
} // namespace

TEST_P (OversamplerPath, GivesTheReferenceBits)
{
    // Chunks of every length mod 64 (AVX-512 sums groups of four 16-lane vectors) and a
    // full one exercise the vector bodies and their scalar tails; each path must
    // reproduce the sample-by-sample sums bit for bit.
    skipUnlessThisCpuRuns (GetParam());
    for (int stages : { 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << "stages " << stages);
        HalfbandOversampler reference, vector;
        reference.prepare (48000.0, stages, 97);
        vector.prepare (48000.0, stages, 97, GetParam());
        const auto in = noise (4000, 1.0f, 31);
        auto refL = in.left, refR = in.right, vecL = in.left, vecR = in.right;
        juce::Random lengths (7);
        for (int start = 0; start < 4000;)
        {
            // Every start divisible by 3 takes the full 97 samples, the others 1 to 97, and the
            // last chunk is cut to end at 4000. The fixed seed makes a failure repeatable.
            const int n = std::min (start % 3 == 0 ? 97 : 1 + lengths.nextInt (97), 4000 - start);
            reference.up (refL.data() + start, refR.data() + start, n);
            vector.up (vecL.data() + start, vecR.data() + start, n);
            // Stage k holds n * 2^(k + 1) samples. Comparing before down() ties a mismatch to one
            // stage of the way up; as the top signals are then known to be equal, a difference in
            // the final arrays comes from the way down.
            for (size_t k = 0; k < reference.stages.size(); ++k)
                for (int i = 0; i < n << (k + 1); ++i)
                {
                    ASSERT_EQ (reference.stages[k].left[(size_t) i], vector.stages[k].left[(size_t) i]);
                    ASSERT_EQ (reference.stages[k].right[(size_t) i], vector.stages[k].right[(size_t) i]);
                }
            reference.down (refL.data() + start, refR.data() + start, n);
            vector.down (vecL.data() + start, vecR.data() + start, n);
            start += n;
        }
        EXPECT_EQ (refL, vecL);
        EXPECT_EQ (refR, vecR);
    }
}

// A TEST_P runs only for the parameters an instantiation gives it; skipUnlessThisCpuRuns() then
// handles paths this CPU lacks.
TAMSEL_INSTANTIATE_FOR_VECTOR_PATHS (OversamplerPath);
