#pragma once

#include "maths/FloatMath.h"

#include <cmath>

namespace dornik
{

/** A gain that glides to its target in equal ratios (a straight line in dB), over a
    fixed number of samples, as the INPUT and OUTPUT gains do: on a new target,

        step = e^((ln |target| - ln |current|) / steps)

    and each sample multiplies the gain by step; the last sample lands on the target.
    The step is taken from fmath's exp and log, which are arithmetic only, so every
    C library (glibc, MinGW's, Apple's) gives the same step, to the bit. Gains are
    never zero. Not thread-safe: the audio thread owns it (preparation included). */
class GainRamp
{
public:
    /** Sets the ramp's length: seconds at sampleRate, in whole samples; keeps the values. */
    void reset (double sampleRate, double seconds) noexcept
    {
        steps = (int) std::floor (seconds * sampleRate);
        setCurrentAndTargetValue (target);
    }

    /** Jumps to gain (linear, > 0): no ramp. */
    void setCurrentAndTargetValue (float gain) noexcept
    {
        target = current = gain;
        countdown = 0;
    }

    /** Starts a ramp from where the gain is now to gain (linear, > 0). */
    void setTargetValue (float gain) noexcept
    {
        if (gain == target)
            return;
        if (steps <= 0)
        {
            setCurrentAndTargetValue (gain);
            return;
        }
        target = gain;
        countdown = steps;
        step = fmath::exp ((fmath::log (std::abs (target)) - fmath::log (std::abs (current))) / (float) countdown);
    }

    /** The gain for the next sample (linear). */
    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;
        --countdown;
        current = countdown > 0 ? current * step : target;
        return current;
    }

    bool isSmoothing() const noexcept { return countdown > 0; }   ///< true while ramping; audio thread
    float getTargetValue() const noexcept { return target; }      ///< linear; audio thread
    float getCurrentValue() const noexcept { return current; }    ///< linear; audio thread

private:
    float current = 1.0f, target = 1.0f, step = 1.0f;
    int steps = 0, countdown = 0;
};

} // namespace dornik
