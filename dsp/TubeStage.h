#pragma once

#include "Biquad.h"

#include <algorithm>
#include <cmath>

namespace dornik
{

/** tanh as a float rational function: the [9/8] Pade approximant below |x| = 5
    (within 1e-6 of tanh there, least accurate just below 5), the exponential form
    up to 9, and exactly +-1 from 9 on, where tanh is 1 in float anyway. */
inline float fastTanh (float x) noexcept
{
    const float a = std::abs (x);
    if (a >= 9.0f)
        return x < 0.0f ? -1.0f : 1.0f;
    if (a >= 5.0f)
    {
        const float t = std::abs (1.0f - 2.0f / (std::exp (2.0f * a) + 1.0f));
        return x < 0.0f ? -t : t;
    }
    // 34459425 is not a float; its nearest, 34459424, stands in both places.
    const float x2 = x * x;
    const float num = (((x2 + 990.0f) * x2 + 135135.0f) * x2 + 4729725.0f) * x2 + 34459424.0f;
    const float den = (((45.0f * x2 + 13860.0f) * x2 + 945945.0f) * x2 + 16216200.0f) * x2 + 34459424.0f;
    return x * num / den;
}

/** Follows the positive part of a signal: 2 ms up, 60 ms down. */
struct EnvelopeFollower
{
    float value = 0.0f;     ///< envelope, linear; audio thread
    float attack = 0.0f;    ///< one-pole coefficient while rising, exp(-1 / (0.002 s * osRate)); set by prepare
    float release = 0.0f;   ///< one-pole coefficient while falling, exp(-1 / (0.06 s * osRate)); set by prepare
};

/** One tube stage of HEAT, both channels: the signal is driven into a biased
    tanh, only what the curve adds is kept, band-limited to 8 Hz .. 12 kHz and
    mixed back onto the dry signal, which always passes. */
struct TubeStage
{
    /** Designs the filters at the oversampled rate and clears everything; message thread. */
    void prepare (double osRate) noexcept
    {
        const auto design = [osRate] (Biquad& b, double f, bool isHighPass)
        {
            // Cookbook second-order sections, Q = 1/1.4142 (Butterworth).
            const double w = 2.0 * 3.14159265358979323846 * f / osRate;
            const double cw = std::cos (w), sw = std::sin (w);
            const double alpha = sw / 1.4142;
            const double a0 = 1.0 + alpha;
            if (isHighPass)
            {
                b.b0 = (1.0 + cw) / 2.0 / a0;
                b.b1 = -(1.0 + cw) / a0;
                b.b2 = (1.0 + cw) / 2.0 / a0;
            }
            else
            {
                b.b0 = (1.0 - cw) / 2.0 / a0;
                b.b1 = (1.0 - cw) / a0;
                b.b2 = (1.0 - cw) / 2.0 / a0;
            }
            b.a1 = -2.0 * cw / a0;
            b.a2 = (1.0 - alpha) / a0;
            b.reset();
        };
        for (int ch = 0; ch < 2; ++ch)
        {
            design (highPass[ch], 8.0, true);     // keeps the added signal free of DC
            design (lowPass[ch], 12000.0, false); // keeps its products out of the top octave
            envelope[ch].value = 0.0f;
            envelope[ch].attack = (float) std::exp (-1.0 / (0.002 * osRate));
            envelope[ch].release = (float) std::exp (-1.0 / (0.06 * osRate));
        }
        curve (0.0f); // the curve's constants are made here, not on the audio thread
    }

    /** Sets drive, mix and output gain from a curve value c (h for the first
        stage, the smoothstep u for the second); audio thread.
        drive = 10^((4 + 8c + 8c^2)/20), mix = (0.7c + 4c^3)/(1 + 0.7c + 4c^3),
        outGain = 10^(1.5c^2/20). */
    void set (float c) noexcept
    {
        drive = std::exp ((8.0f * c * c + (8.0f * c + 4.0f)) * 0.115129255f);
        mix = (0.7f * c + 4.0f * c * c * c) / (1.0f + 0.7f * c + 4.0f * c * c * c);
        outGain = std::exp (1.5f * c * c * 0.115129255f);
    }

    /** tanh biased by 0.35, shifted so that curve(0) = 0 and scaled so its slope
        there is 1. The bias makes the halves saturate differently; any thread. */
    static float curve (float v) noexcept
    {
        static const float t0 = std::tanh (0.35f);
        static const float invSlope = 1.0f / (1.0f - t0 * t0);
        return (fastTanh (v + 0.35f) - t0) * invSlope;
    }

    /** One sample of channel ch; audio thread. With mix 0 the stage is off and
        nothing advances. */
    inline float process (int ch, float x) noexcept
    {
        if (! (mix > 0.0f))
            return x;

        const float d = drive * x;

        // The bias follows the driven signal's positive envelope.
        auto& env = envelope[ch];
        const float r = std::max (0.0f, d);
        const float k = r > env.value ? env.attack : env.release;
        env.value = r + (env.value - r) * k;
        const float b = 0.25f * env.value;

        // Subtracting curve(-b) removes the DC the moving bias would add.
        const float y = curve (d - b) - curve (-b);
        float a = y / drive - x;
        a = (float) highPass[ch].process ((double) a);
        a = (float) lowPass[ch].process ((double) a);
        return (x + mix * a) * outGain;
    }

    Biquad highPass[2];                ///< 8 Hz high-pass on the added signal, left and right; audio thread
    Biquad lowPass[2];                 ///< 12 kHz low-pass on the added signal, left and right; audio thread
    EnvelopeFollower envelope[2];      ///< bias envelope, left and right; audio thread
    float drive = 1.0f;                ///< linear gain into the curve; audio thread
    float mix = 0.0f;                  ///< 0..1 amount of the added signal, 0 = off; audio thread
    float outGain = 1.0f;              ///< linear gain after mixing; audio thread
};

/** The two stages from the HEAT curve value h: the first follows h, the second a
    smoothstep of h that starts when h passes 0.5 (about 77.9 % of the travel). */
inline void setHeat (TubeStage& a, TubeStage& b, float h) noexcept
{
    a.set (h);
    const float t = std::clamp (2.0f * h - 1.0f, 0.0f, 1.0f);
    b.set (t * t * (3.0f - 2.0f * t));
}

} // namespace dornik
