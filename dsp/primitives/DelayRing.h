#pragma once

#include <algorithm>
#include <vector>

namespace dornik
{

/** Delays a stereo signal by a whole number of samples: one ring per channel, a
    power of two long, so the positions wrap with a mask. Out of silence the first
    `delay` outputs are 0; after that each output is the input `delay` samples
    earlier. The loop is inline, so the dry path costs a store and a load per sample. */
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
        position = 0;
    }

    /** Fills the rings with silence; message thread (or the audio thread: no allocation). */
    void reset() noexcept
    {
        for (auto& r : ring)
            std::fill (r.begin(), r.end(), 0.0f);
        position = 0;
    }

    /** Delays n samples of both channels in place; audio thread. */
    void process (float* left, float* right, int n) noexcept
    {
        float* const io[2] = { left, right };
        for (int ch = 0; ch < 2; ++ch)
        {
            float* const x = io[ch];
            float* const r = ring[ch].data();
            int w = position;
            for (int i = 0; i < n; ++i, ++w)
            {
                r[w & mask] = x[i];             // written first, so a delay of 0 reads it straight back
                x[i] = r[(w - delay) & mask];
            }
        }
        position = (position + n) & mask;
    }

    /** The delay in samples; set by prepare. */
    int getDelay() const noexcept { return delay; }

private:
    std::vector<float> ring[2];
    int delay = 0, mask = 0, position = 0;
};

} // namespace dornik
