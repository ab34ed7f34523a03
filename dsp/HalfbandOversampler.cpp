/*
 * Raises a stereo block to the oversampled rate and brings it back, splitting each filter into an
 * even branch of symmetric products and a lone centre tap. prepare() designs the filters and sizes
 * the buffers; up() then fills the stage buffers from the host side outwards, and down() walks
 * back through the same buffers, overwriting them on the way. Both directions run either sample by
 * sample on a ring window or in vectors over a linear history, each with its own state. The vector
 * passes share one scratch buffer, so stages and channels must run one after another.
 */
#include "HalfbandOversampler.h"

#include <cmath>
#include <cstring>

namespace dornik
{

namespace
{
    /** The even-branch sums of m consecutive outputs, out[i] = sum over j of
        h[j] * (hist[lead + i - j] + hist[i + j]), lead = 2n + 1: for each output the
        products are added in increasing j into a float starting at 0, as the
        sample-by-sample code does; only different outputs share a vector. */
    template <typename V>
    __attribute__ ((always_inline)) inline void evenSums (const float* hist, const float* h, int count, int lead, float* out, int m) noexcept
    {
        using namespace simd;
        constexpr int W = lanes<V>;
        constexpr int G = 4;   // independent accumulators hide the adder's latency
        int i = 0;
        // Three loops of falling width cover any m without reading past the chunk's newest input:
        // with eight lanes and m = 45, this one yields outputs 0 to 31, the next 32 to 39 and the
        // scalar one 40 to 44.
        for (; i + G * W <= m; i += G * W)
        {
            V acc[G] = {};
            for (int j = 0; j < count; ++j)
            {
                const V hj = splat<V> (h[j]);
                for (int g = 0; g < G; ++g)
                    acc[g] += hj * (load<V> (hist + lead + i + g * W - j) + load<V> (hist + i + g * W + j));
            }
            for (int g = 0; g < G; ++g)
                store (out + i + g * W, acc[g]);
        }
        for (; i + W <= m; i += W)
        {
            V acc = {};
            for (int j = 0; j < count; ++j)
                acc += splat<V> (h[j]) * (load<V> (hist + lead + i - j) + load<V> (hist + i + j));
            store (out + i, acc);
        }
        for (; i < m; ++i)
        {
            float sum = 0.0f;
            for (int j = 0; j < count; ++j)
                sum += h[j] * (hist[lead + i - j] + hist[i + j]);
            out[i] = sum;
        }
    }

    void evenSumsBaseline (const float* hist, const float* h, int count, int lead, float* out, int m) noexcept
    {
        evenSums<simd::v4sf> (hist, h, count, lead, out, m);
    }

    // Inlining the template here compiles its body for AVX2, so this may run only where
    // cpuHasWide() is true. The attribute does not add FMA; fusing the products into the sums
    // would change the rounding and part the result from the scalar code.
    __attribute__ ((target ("avx2"))) void evenSumsWide (const float* hist, const float* h, int count, int lead, float* out, int m) noexcept
    {
        evenSums<simd::v8sf> (hist, h, count, lead, out, m);
    }
} // namespace

bool simd::cpuHasWide() noexcept
{
    return __builtin_cpu_supports ("avx2");
}

bool simd::cpuHasWidest() noexcept
{
    // The AVX2 test comes first, so a true result here implies cpuHasWide() as well.
    return cpuHasWide() && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
        && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512bw");
}

// Reads centre and delayLength, so init() must have run for the current taps. The leading part of
// each buffer carries old inputs between chunks; the rest takes the new chunk.
void HalfbandOversampler::Fir::sizeHistories (int maxInputs)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        history[ch].assign ((size_t) (centre + maxInputs), 0.0f);
        oddHistory[ch].assign ((size_t) (delayLength + 1 + maxInputs), 0.0f);
    }
}

void HalfbandOversampler::Fir::init (const juce::dsp::FIR::Coefficients<float>& c)
{
    const auto n = (int) c.getFilterOrder() + 1;   // the number of taps
    const float* raw = c.getRawCoefficients();
    taps.assign (raw, raw + n);

    // For 11 taps: centre 5, delayLength 2, evenCount 3, branchLength 6. The even branch is taps
    // 0, 2, 4, 6, 8, 10, and symmetry leaves only the first three to store.
    size = n;
    centre = n / 2;
    delayLength = centre / 2;
    evenCount = (n / 2 + 1) / 2;
    branchLength = (n - 1) / 2 + 1;

    evenTaps.resize ((size_t) evenCount);
    for (int j = 0; j < evenCount; ++j)
        evenTaps[(size_t) j] = taps[(size_t) (2 * j)];

    for (int ch = 0; ch < 2; ++ch)
    {
        // Two copies let pushEven() read branchLength values in a row from any write position,
        // with no wrap inside the sum.
        window[ch].assign ((size_t) (2 * branchLength), 0.0f);
        delay[ch].assign ((size_t) (delayLength + 1), 0.0f);
    }
    reset();
}

void HalfbandOversampler::Fir::reset() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill (window[ch].begin(), window[ch].end(), 0.0f);
        std::fill (delay[ch].begin(), delay[ch].end(), 0.0f);
        std::fill (history[ch].begin(), history[ch].end(), 0.0f);
        std::fill (oddHistory[ch].begin(), oddHistory[ch].end(), 0.0f);
        // Both positions count down. pushEven() takes 0 as branchLength, so the first value lands
        // in the last slot of each copy.
        windowPos[ch] = 0;
        delayPos[ch] = delayLength;
    }
}

void HalfbandOversampler::prepare (double hostRate, int stageCount, int maxBlockSize)
{
    numStages = stageCount;
    osRate = hostRate * (double) (1 << stageCount);
    stages.resize ((size_t) stageCount);

    // Summed over the stages, so it restarts here. Up and down filters of 11 and 7 taps in stage 0
    // would add (11 + 7 - 2) * 0.5 / 2 = 4 host samples.
    latency = 0.0;
    // Room for the largest even-branch run, the last stage's low-rate count: 512 samples and two
    // stages give 1024. The inner jmax keeps the shift from going negative when there are no
    // stages.
    sums.assign ((size_t) (juce::jmax (1, maxBlockSize) << juce::jmax (0, stageCount - 1)), 0.0f);
    for (int k = 0; k < stageCount; ++k)
    {
        auto& stage = stages[(size_t) k];
        // Stage 0's images and aliases fall nearest the audio band, so it is the
        // sharpest: transition 0.05 / 0.06 of its rate, stop band -90 / -75 dB;
        // later stages get twice the transition width and 10 dB less rejection.
        const float s = k == 0 ? 0.5f : 1.0f;
        const auto upDesign   = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (s * 0.1f,  (float) (10 * k - 90));
        const auto downDesign = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (s * 0.12f, (float) (10 * k - 75));
        stage.up.init (*upDesign);
        stage.down.init (*downDesign);

        const auto length = (size_t) juce::jmax (1, maxBlockSize) << (k + 1);
        stage.left.assign (length, 0.0f);
        stage.right.assign (length, 0.0f);
        // Both directions feed the even branch one value per low-rate sample, hence half the
        // high-rate length. Must follow init(), which sets the lead sizes.
        stage.up.sizeHistories ((int) length / 2);
        stage.down.sizeHistories ((int) length / 2);

        // Each FIR delays by (N - 1) / 2 samples of its stage's high rate.
        latency += (double) (stage.up.size + stage.down.size - 2) * 0.5 / (double) (1 << (k + 1));
    }
    reset();
}

void HalfbandOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.up.reset();
        stage.down.reset();
    }
}

void HalfbandOversampler::upStage (Fir& fir, const float* in, float* out, int n, int ch) noexcept
{
    const float centreTap = fir.taps[(size_t) fir.centre];
    for (int i = 0; i < n; ++i)
    {
        // Zero-stuffing halves the level; writing 2x restores it.
        out[2 * i] = fir.pushEven (ch, 2.0f * in[i]);
        // Must follow pushEven(), which has just moved windowPos to the newest value. The window
        // already holds doubled inputs, so this branch needs no gain of its own.
        out[2 * i + 1] = fir.delayedEven (ch) * centreTap;
    }
}

void HalfbandOversampler::downStage (Fir& fir, const float* in, float* out, int n, int ch) noexcept
{
    const float centreTap = fir.taps[(size_t) fir.centre];
    float* const delay = fir.delay[ch].data();
    int pos = fir.delayPos[ch];
    for (int j = 0; j < n; ++j)
    {
        // Even inputs meet the even branch; odd ones reach the centre tap n + 1 outputs later.
        const float e = fir.pushEven (ch, in[2 * j]);
        // Reading the slot before overwriting it makes the ring of delayLength + 1 slots delay by
        // its full length. With delayLength 2 the slots go 2, 1, 0, 2, so the odd input of output
        // 0 is used at output 3.
        out[j] = e + delay[pos] * centreTap;
        delay[pos] = in[2 * j + 1];
        pos = pos == 0 ? fir.delayLength : pos - 1;
    }
    fir.delayPos[ch] = pos;
}

// Gives the same samples as upStage(), but n may not exceed the maxInputs given to
// sizeHistories(), as nothing here checks it.
void HalfbandOversampler::upStageVector (Fir& fir, const float* in, float* out, int n, int ch) noexcept
{
    float* const hist = fir.history[ch].data();
    const int lead = fir.centre;
    for (int i = 0; i < n; ++i)
        hist[lead + i] = 2.0f * in[i];   // zero-stuffing halves the level; writing 2x restores it

    float* const e = sums.data();
    (simd::isWide (path) ? evenSumsWide : evenSumsBaseline) (hist, fir.evenTaps.data(), fir.evenCount, lead, e, n);

    const float centreTap = fir.taps[(size_t) fir.centre];
    // delayed[i] is the input delayLength places before input i, what delayedEven() returns in the
    // sample-by-sample pass.
    const float* const delayed = hist + lead - fir.delayLength;
    for (int i = 0; i < n; ++i)
    {
        out[2 * i] = e[i];
        out[2 * i + 1] = delayed[i] * centreTap;
    }
    // Keeps the newest lead inputs for the next chunk, once the centre tap has read them. The
    // ranges overlap when n < lead, so memcpy would not do: with lead 5 and n 2, entries 2 to 6
    // move to 0 to 4.
    std::memmove (hist, hist + n, sizeof (float) * (size_t) lead);
}

void HalfbandOversampler::downStageVector (Fir& fir, const float* in, float* out, int n, int ch) noexcept
{
    float* const hist = fir.history[ch].data();
    float* const odd = fir.oddHistory[ch].data();
    const int lead = fir.centre;
    const int oddLead = fir.delayLength + 1;
    for (int j = 0; j < n; ++j)
    {
        hist[lead + j] = in[2 * j];
        odd[oddLead + j] = in[2 * j + 1];
    }

    float* const e = sums.data();
    (simd::isWide (path) ? evenSumsWide : evenSumsBaseline) (hist, fir.evenTaps.data(), fir.evenCount, lead, e, n);

    // Odd inputs reach the centre tap n + 1 outputs later.
    const float centreTap = fir.taps[(size_t) fir.centre];
    // odd[j] lies oddLead places before the odd input of output j. With delayLength 2, out[4]
    // takes in[3] from this chunk, while out[0] to out[2] take values carried over from the last.
    for (int j = 0; j < n; ++j)
        out[j] = e[j] + odd[j] * centreTap;
    std::memmove (hist, hist + n, sizeof (float) * (size_t) lead);
    std::memmove (odd, odd + n, sizeof (float) * (size_t) oddLead);
}

void HalfbandOversampler::up (const float* left, const float* right, int n) noexcept
{
    for (size_t k = 0; k < stages.size(); ++k)
    {
        auto& stage = stages[k];
        const float* inL = k == 0 ? left : stages[k - 1].left.data();
        const float* inR = k == 0 ? right : stages[k - 1].right.data();
        // Low-rate samples entering stage k: for n = 64, stage 0 turns 64 into 128 and stage 1
        // turns 128 into 256.
        const int count = n << k;
        // The reference pass keeps its past in window and delay, the vector pass in history and
        // oddHistory. Changing path without a reset would resume from stale samples.
        if (path == Path::reference)
        {
            upStage (stage.up, inL, stage.left.data(), count, 0);
            upStage (stage.up, inR, stage.right.data(), count, 1);
        }
        else
        {
            upStageVector (stage.up, inL, stage.left.data(), count, 0);
            upStageVector (stage.up, inR, stage.right.data(), count, 1);
        }
    }
}

void HalfbandOversampler::down (float* left, float* right, int n) noexcept
{
    // Testing before the decrement keeps the unsigned index from wrapping in the body; with no
    // stages the loop is skipped and the caller's samples stay as they are.
    for (size_t k = stages.size(); k-- > 0;)
    {
        auto& stage = stages[k];
        // Each stage writes into the buffer that the next lower one reads, so the order must run
        // from the top rate down.
        float* outL = k == 0 ? left : stages[k - 1].left.data();
        float* outR = k == 0 ? right : stages[k - 1].right.data();
        const int count = n << k;
        if (path == Path::reference)
        {
            downStage (stage.down, stage.left.data(), outL, count, 0);
            downStage (stage.down, stage.right.data(), outR, count, 1);
        }
        else
        {
            downStageVector (stage.down, stage.left.data(), outL, count, 0);
            downStageVector (stage.down, stage.right.data(), outR, count, 1);
        }
    }
}

} // namespace dornik
