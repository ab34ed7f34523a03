#pragma once

#include "maths/FloatMath.h"

namespace dornik
{

/** -0.3 dBFS, 10^(-0.3/20), the float 0x3F774F1C. Nothing the chain produces
    before OUTPUT may exceed it: the safety limiter, PUFF and the final clip hold it. */
inline constexpr float ceiling = 0.96605086f;

/** +1.7 dBFS, 10^(1.7/20): the safety limiter pulls peaks above it down to it. */
inline constexpr float limiterThreshold = 1.2161860f;

/** The exponent of dbToGain(): dB ln(10)/20 in float, 0.115129255 being ln(10)/20
    rounded to float; on a float or on float lanes. */
template <typename T>
__attribute__ ((always_inline)) inline T dbToExponent (T dB) noexcept
{
    return dB * 0.115129255f;
}

/** dB to gain the way the chain does everywhere: e^(dB ln(10)/20) by our correctly
    rounded exponential of dbToExponent(), so the gain is the same float on every
    machine. On a float or on float lanes. */
template <typename T>
__attribute__ ((always_inline)) inline T dbToGain (T dB) noexcept
{
    return fmath::exp (dbToExponent (dB));
}

/** Gain to dB the way the chain's detectors do: 8.685889 = 20 / ln 10, times our
    correctly rounded logarithm. On a float or on float lanes. */
template <typename T>
__attribute__ ((always_inline)) inline T gainToDb (T gain) noexcept
{
    return 8.685889f * fmath::log (gain);
}

} // namespace dornik
