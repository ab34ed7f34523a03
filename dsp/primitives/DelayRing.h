#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

namespace dornik
{

/** Delays a stereo signal by a whole number of samples: one ring per channel, a
    power of two long, so the positions wrap with a mask. Out of silence the first
    `delay` outputs are 0; after that each output is the input `delay` samples
    earlier. A run moves whole stretches (at most two copies for a wrap), not one
    sample at a time through the mask. */
class DelayRing
{
public:
    /** Sets the delay (samples, >= 0), sizes the rings and clears; message thread, allocates. */
    void prepare (int delaySamples)
    {
        delay = std::max (0, delaySamples);
        int size = 1;
        while (size < delay + 1)
            size *= 2;
        mask = size - 1;
        for (auto& r : ring)
            r.assign ((size_t) size, 0.0f);
        earlier.assign ((size_t) delay, 0.0f);
        position = 0;
    }

    /** Fills the rings with silence; message thread (or the audio thread: no allocation). */
    void reset() noexcept
    {
        for (auto& r : ring)
            std::fill (r.begin(), r.end(), 0.0f);
        position = 0;
    }

    /** Delays n samples of both channels in place; audio thread. Sample by sample the
        ring would take each input at position w + i, then give the output from
        w + i - delay. The same as a run: the first min (n, delay) outputs are the ring's
        (inputs of earlier runs, read before this run's writes reach them), the rest are
        this run's inputs delay samples back, and the ring keeps the last inputs it
        holds room for (earlier ones of a longer run would be written over in it). */
    void process (float* left, float* right, int n) noexcept
    {
        if (delay == 0 || n <= 0)
            return;
        const int size = mask + 1, fromRing = std::min (n, delay), kept = std::min (n, size);
        float* const io[2] = { left, right };
        for (int ch = 0; ch < 2; ++ch)
        {
            float* const x = io[ch];
            float* const r = ring[ch].data();
            const auto fromRingAt = [&] (float* to, int at, int count)
            {
                at &= mask;
                const int first = std::min (count, size - at);
                std::memcpy (to, r + at, sizeof (float) * (size_t) first);
                std::memcpy (to + first, r, sizeof (float) * (size_t) (count - first));
            };
            const auto toRingAt = [&] (const float* from, int at, int count)
            {
                at &= mask;
                const int first = std::min (count, size - at);
                std::memcpy (r + at, from, sizeof (float) * (size_t) first);
                std::memcpy (r, from + first, sizeof (float) * (size_t) (count - first));
            };
            fromRingAt (earlier.data(), position - delay, fromRing);
            toRingAt (x + (n - kept), position + (n - kept), kept);
            if (n > delay)
                std::memmove (x + delay, x, sizeof (float) * (size_t) (n - delay));
            std::memcpy (x, earlier.data(), sizeof (float) * (size_t) fromRing);
        }
        position = (position + n) & mask;
    }

    /** The delay in samples; set by prepare. */
    int getDelay() const noexcept { return delay; }

private:
    std::vector<float> ring[2];
    std::vector<float> earlier;   // a run's first outputs, taken from the ring before its inputs go in
    int delay = 0, mask = 0, position = 0;
};

} // namespace dornik
