// One hour of loud, dynamic stereo at 48 kHz through two instances in lockstep,
// with the same random automation every block: nothing leaves above the ceiling,
// nothing is NaN, infinite or subnormal, the meters stay in range, and both
// instances produce the same output to the bit.
#include "TestHelpers.h"

using namespace tamsel::test;

TEST (Soak, OneHourOfAutomatedAudio)
{
    const double rate = 48000.0;
    const int block = 512;
    const long long total = (long long) (rate * 3600.0);
    const char* const automated[] = { "heat", "glue", "puff", "input", "multiband", "advanced", "threshold", "ratio", "attack", "release" };

    TamselProcessor a, b;
    a.prepareToPlay (rate, block);
    b.prepareToPlay (rate, block);

    juce::Random signal (2026), automation (7);
    juce::AudioBuffer<float> bufA (2, block), bufB (2, block);
    juce::MidiBuffer midi;
    float lowpass[2] {}, envelope = 0.5f;
    long long bad = 0, over = 0, mismatch = 0;
    float grMax = 0.0f;

    for (long long start = 0; start < total; start += block)
    {
        // Loud and dynamic: filtered noise under a level that wanders over 40 dB,
        // with kicks every half second and the odd burst far over full scale.
        if (start % (long long) (rate * 2.0) == 0)
            envelope = 0.02f + 3.0f * signal.nextFloat() * signal.nextFloat();
        for (int i = 0; i < block; ++i)
        {
            const long long n = start + i;
            const double t = (double) (n % 24000) / rate;
            const float kick = t < 0.15 ? (float) (std::exp (-t * 25.0) * std::sin (2.0 * M_PI * 55.0 * t)) : 0.0f;
            for (int ch = 0; ch < 2; ++ch)
            {
                lowpass[ch] = 0.8f * lowpass[ch] + 0.2f * (signal.nextFloat() * 2.0f - 1.0f);
                const float v = envelope * (lowpass[ch] * 2.0f + kick);
                bufA.setSample (ch, i, v);
                bufB.setSample (ch, i, v);
            }
        }

        for (const char* id : automated)
        {
            const float value = automation.nextFloat();
            a.apvts.getParameter (id)->setValueNotifyingHost (value);
            b.apvts.getParameter (id)->setValueNotifyingHost (value);
        }
        a.processBlock (bufA, midi);
        b.processBlock (bufB, midi);

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = bufA.getReadPointer (ch);
            const float* y = bufB.getReadPointer (ch);
            for (int i = 0; i < block; ++i)
            {
                bad += (std::isfinite (x[i]) && std::fpclassify (x[i]) != FP_SUBNORMAL) ? 0 : 1;
                over += std::abs (x[i]) > 0.96605086f ? 1 : 0;   // OUTPUT stays at 0 dB: this is the chain's own level
                mismatch += x[i] != y[i] ? 1 : 0;
            }
        }
        const float gr = a.engine.grMeter.load();
        grMax = std::max (grMax, gr);
        ASSERT_TRUE (gr >= 0.0f && gr < 24.0f) << gr;
        ASSERT_EQ (a.appliedGainDb.load(), 0.0f);
    }
    EXPECT_EQ (bad, 0);
    EXPECT_EQ (over, 0);
    EXPECT_EQ (mismatch, 0);
    EXPECT_GT (grMax, 1.0f) << "the compressor did work";
}
