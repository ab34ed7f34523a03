#include "stages/HalfbandOversampler.h"

#include <cmath>
#include <cstdint>

namespace dornik
{

void HalfbandOversampler::Fir::sizeHistories (int maxInputs)
{
    historyRoom = maxInputs + historySlack();
    for (int ch = 0; ch < 2; ++ch)
    {
        history[ch].assign ((size_t) (centre + historyRoom), 0.0f);
        oddHistory[ch].assign ((size_t) (delayLength + 1 + historyRoom), 0.0f);
        historyAt[ch] = 0;
    }
}

void HalfbandOversampler::Fir::init (const juce::dsp::FIR::Coefficients<float>& c)
{
    const auto n = (int) c.getFilterOrder() + 1;   // the number of taps
    const float* raw = c.getRawCoefficients();
    taps.assign (raw, raw + n);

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
        historyAt[ch] = 0;
        windowPos[ch] = 0;
        delayPos[ch] = delayLength;
    }
}

void HalfbandOversampler::prepare (double hostRate, int stageCount, int maxChunkSize, Path path)
{
    kernels = &simd::kernelsFor (path);
    numStages = stageCount;
    osRate = hostRate * (double) (1 << stageCount);
    stages.resize ((size_t) stageCount);

    latency = 0.0;
    sums.assign ((size_t) (juce::jmax (1, maxChunkSize) << juce::jmax (0, stageCount - 1)), 0.0f);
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

        const auto length = (size_t) juce::jmax (1, maxChunkSize) << (k + 1);
        // The passes step through both channels side by side. Two chunks whose
        // addresses agree in their low 12 bits make the CPU take a load from one
        // for a store to the other (4K aliasing) and wait; the right chunk starts
        // 2 KB past a multiple of 4 KB from the left one, and the left one on a
        // cache line, wherever the allocator puts the storage.
        constexpr size_t line = 16, page = 1024;   // in floats
        const size_t gap = (page / 2 + page - length % page) % page;
        stage.storage.assign (2 * length + gap + line, 0.0f);
        const auto offset = (line - (reinterpret_cast<std::uintptr_t> (stage.storage.data()) / sizeof (float)) % line) % line;
        stage.left = stage.storage.data() + offset;
        stage.right = stage.left + length + gap;
        stage.length = (int) length;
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
        out[j] = e + delay[pos] * centreTap;
        delay[pos] = in[2 * j + 1];
        pos = pos == 0 ? fir.delayLength : pos - 1;
    }
    fir.delayPos[ch] = pos;
}

void HalfbandOversampler::upReference (const float* left, const float* right, int n) noexcept
{
    upPass (left, right, n, upStage);
}

void HalfbandOversampler::downReference (float* left, float* right, int n) noexcept
{
    downPass (left, right, n, downStage);
}

} // namespace dornik
