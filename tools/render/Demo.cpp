// The demo mix: drums, bass and chords made by arithmetic, the same every time.
#include "Render.h"

#include <sndfile.h>   // the format the demo is written in (a constant, no library call)

#include <cmath>

namespace tamsel::render
{

Audio demoMix()
{
    const double rate = 48000.0;
    const int frames = (int) (20.0 * rate);
    Audio a;
    a.sampleRate = rate;
    a.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    a.channels.assign (2, std::vector<float> ((size_t) frames, 0.0f));
    auto& L = a.channels[0];
    auto& R = a.channels[1];

    uint32_t seed = 0x7a3c51u;   // a fixed generator, so every run makes the same mix
    const auto noise = [&seed] { seed = seed * 1664525u + 1013904223u; return (float) ((double) (seed >> 8) / 8388608.0 - 1.0); };
    const double beat = 0.5;     // 120 BPM
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    const auto mtof = [] (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); };

    // Am, F, C, G, one chord a bar of four beats.
    const int roots[] = { 45, 41, 48, 43 };
    const int chords[4][3] = { { 57, 60, 64 }, { 57, 60, 65 }, { 55, 60, 64 }, { 55, 59, 62 } };

    float hatState = 0.0f, snareState = 0.0f;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const int beatIndex = (int) (t / beat);
        const double inBeat = t - beatIndex * beat;
        const int bar = beatIndex / 4;
        const int chord = bar % 4;
        double l = 0.0, r = 0.0;

        // Kick on 1 and 3, and an extra push before 3 in every other bar.
        const double eighth = beat / 2.0;
        const int eighthIndex = (int) (t / eighth);
        const double inEighth = t - eighthIndex * eighth;
        const bool kickHere = (beatIndex % 2 == 0 && inBeat < eighth) || (bar % 2 == 1 && eighthIndex % 8 == 3);
        if (kickHere)
        {
            const double kt = beatIndex % 2 == 0 && inBeat < eighth ? inBeat : inEighth;
            const double phase = twoPi * (48.0 * kt + (110.0 / 30.0) * (1.0 - std::exp (-30.0 * kt)));
            const double k = 0.9 * std::exp (-7.0 * kt) * std::sin (phase);
            l += k;
            r += k;
        }

        // Snare on 2 and 4: a tone and a burst of filtered noise.
        const float n = noise();
        snareState = 0.6f * snareState + 0.4f * n;
        if (beatIndex % 2 == 1)
        {
            const double env = std::exp (-18.0 * inBeat);
            const double s = env * (0.35 * std::sin (twoPi * 190.0 * inBeat) + 0.55 * (n - snareState));
            l += 0.9 * s;
            r += s;
        }

        // Hats on every eighth: bright noise, a little to the right.
        const float h = n - hatState;
        hatState = n;
        const double hat = 0.12 * std::exp (-60.0 * inEighth) * h;
        l += 0.7 * hat;
        r += hat;

        // Bass: the root in eighths, a soft square through a gentle curve.
        const double bassFreq = mtof (roots[chord]);
        const double bassEnv = std::exp (-3.0 * inEighth) * std::min (1.0, inEighth * 200.0);
        const double bass = 0.35 * bassEnv * std::tanh (2.5 * std::sin (twoPi * bassFreq * t));
        l += bass;
        r += bass;

        // Chords: three detuned voices, a few harmonics each, swelling every bar.
        const double inBar = t - bar * 4.0 * beat;
        const double padEnv = std::min (1.0, inBar * 2.0) * (0.75 + 0.25 * std::cos (twoPi * inBar / 2.0));
        for (int v = 0; v < 3; ++v)
        {
            const double f = mtof (chords[chord][v]);
            double padL = 0.0, padR = 0.0;
            for (int harmonic = 1; harmonic <= 5; ++harmonic)
            {
                const double weight = 1.0 / (harmonic * harmonic);
                padL += weight * std::sin (twoPi * f * 0.998 * harmonic * t);
                padR += weight * std::sin (twoPi * f * 1.002 * harmonic * t + 0.3 * v);
            }
            l += 0.06 * padEnv * padL;
            r += 0.06 * padEnv * padR;
        }

        L[(size_t) i] = (float) l;
        R[(size_t) i] = (float) r;
    }

    // A finished mix peaks just under full scale.
    float highest = 0.0f;
    for (const auto* ch : { &L, &R })
        for (float v : *ch)
            highest = std::max (highest, std::abs (v));
    const float gain = 0.89f / highest;
    for (auto* ch : { &L, &R })
        for (auto& v : *ch)
            v *= gain;
    return a;
}

} // namespace tamsel::render
