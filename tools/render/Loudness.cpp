// Loudness and peaks through libebur128, in one pass, with the curves for the plot.
#include "Render.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tamsel::render
{

namespace
{
// A gain of 0, digital silence, gives -inf, the value Measurement starts from; 0.5 gives about
// -6.02.
double toDb (double gain) { return gain > 0.0 ? 20.0 * std::log10 (gain) : -INFINITY; }
} // namespace

Measurement measure (const Audio& audio)
{
    Measurement m;
    m.sampleRate = audio.sampleRate;
    m.seconds = (double) audio.frames() / audio.sampleRate;
    const auto channels = (unsigned) audio.channels.size();
    // LRA mode includes the short-term mode and true-peak mode the sample-peak one, so the calls
    // below need no further flags. The deleter takes the address of its own copy because
    // ebur128_destroy wants a pointer to the pointer.
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> st (
        ebur128_init (channels, (unsigned long) audio.sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK),
        [] (ebur128_state* s) { ebur128_destroy (&s); });
    if (st == nullptr)
        throw Failure { 1, "cannot start the loudness measurement" };
    // Set before any frames go in, since the blocks are weighted as they arrive. Counting the one
    // channel twice reads about 3 LU higher.
    if (channels == 1)
        ebur128_set_channel (st.get(), 0, EBUR128_DUAL_MONO);

    // One pass in 100 ms hops: the short-term loudness and the peak of each hop
    // are taken on the way for the plot.
    const auto hop = (int64_t) std::lround (audio.sampleRate / 10.0);
    std::vector<float> interleaved ((size_t) (hop * channels));
    for (int64_t pos = 0; pos < audio.frames(); pos += hop)
    {
        // The last hop may be short: at 48 kHz a hop is 4800 frames, so 10000 frames go in as
        // 4800, 4800 and 400.
        const auto n = std::min (hop, audio.frames() - pos);
        float hopPeak = 0.0f;
        for (int64_t i = 0; i < n; ++i)
            for (unsigned ch = 0; ch < channels; ++ch)
            {
                const float v = audio.channels[ch][(size_t) (pos + i)];
                interleaved[(size_t) (i * channels + ch)] = v;
                hopPeak = std::max (hopPeak, std::abs (v));
            }
        ebur128_add_frames_float (st.get(), interleaved.data(), (size_t) n);

        double shortTerm = -INFINITY;
        // The window is full only after 3 s, so the first 29 entries stay -inf and the 30th is the
        // first real one.
        if ((double) (pos + n) >= 3.0 * audio.sampleRate)
            ebur128_loudness_shortterm (st.get(), &shortTerm);
        // Both curves get one entry per hop, whatever its value, so an index means the same time
        // in each.
        m.shortTerm.push_back ((float) shortTerm);
        m.peakEnvelope.push_back ((float) toDb (hopPeak));
    }

    double samplePeak = 0.0, truePeak = 0.0;
    for (unsigned ch = 0; ch < channels; ++ch)
    {
        double v = 0.0;
        if (ebur128_sample_peak (st.get(), ch, &v) == EBUR128_SUCCESS)
            samplePeak = std::max (samplePeak, v);
        if (ebur128_true_peak (st.get(), ch, &v) == EBUR128_SUCCESS)
            truePeak = std::max (truePeak, v);
    }
    m.samplePeakDb = toDb (samplePeak);
    m.truePeakDb = toDb (truePeak);
    double value = 0.0;
    // The fields are set only on success; otherwise they keep Measurement's defaults.
    if (ebur128_loudness_global (st.get(), &value) == EBUR128_SUCCESS)
        m.integratedLufs = value;
    if (ebur128_loudness_range (st.get(), &value) == EBUR128_SUCCESS)
        m.rangeLu = value;
    return m;
}

} // namespace tamsel::render
