// Offline processing: the real processor over audio in memory, in host-sized
// blocks, with its latency removed.
#include "Parts.h"

#include "PluginProcessor.h"

#include <algorithm>

namespace tamsel::render
{

void applySettings (TamselProcessor& p, const Settings& settings)
{
    // The state has to go first, or it would overwrite the single values set below.
    if (settings.state.has_value())
        p.setStateInformation (settings.state->getData(), (int) settings.state->getSize());
    for (const auto& [id, value] : settings.values)
    {
        auto* param = p.apvts.getParameter (id);
        if (param == nullptr)
            throw Failure { 2, "unknown parameter '" + id + "'" };
        // The parameter takes a normalised 0 to 1 value, so the one in its own unit is converted
        // first. An ID listed twice ends at its later value.
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
}

Audio process (const Audio& input, const Settings& settings, juce::MemoryBlock* savedState, const std::function<void (double)>& progress)
{
    TamselProcessor p;
    if (input.channels.size() == 1)
    {
        juce::AudioProcessor::BusesLayout monoIn;
        monoIn.inputBuses.add (juce::AudioChannelSet::mono());
        monoIn.outputBuses.add (juce::AudioChannelSet::stereo());
        p.setBusesLayout (monoIn);
    }
    // Settings go in before prepareToPlay, so the processor is prepared with them in place.
    applySettings (p, settings);

    // Must be above 0: the loop below advances by it.
    const int block = settings.blockSize;
    p.setNonRealtime (true);
    p.prepareToPlay (input.sampleRate, block);
    const int latency = p.getLatencySamples();

    const int64_t frames = input.frames();
    // With 1000 frames, a latency of 100 and blocks of 512, total is 1100 and the blocks are 512,
    // 512 and 76.
    const int64_t total = frames + latency;   // the tail carries the last input out
    Audio out;
    out.sampleRate = input.sampleRate;
    out.format = input.format;
    out.channels.assign (2, std::vector<float> ((size_t) frames));

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const size_t inChannels = input.channels.size();
    for (int64_t pos = 0; pos < total; pos += block)
    {
        const int n = (int) std::min<int64_t> (block, total - pos);
        buffer.setSize (2, n, false, false, true);
        // The buffer still holds the last block's output. Clearing it feeds silence after the
        // input ends and, for mono input, in the second channel.
        buffer.clear();
        for (size_t ch = 0; ch < inChannels; ++ch)
        {
            // In that example the second block copies 488 frames and the third none, as frames -
            // pos is negative there.
            const int available = (int) juce::jlimit<int64_t> (0, n, frames - pos);
            if (available > 0)
                buffer.copyFrom ((int) ch, 0, input.channels[ch].data() + pos, available);
        }
        p.processBlock (buffer, midi);

        for (int i = 0; i < n; ++i)
        {
            // The first latency samples fall below 0 and are dropped; with 100, output sample 100
            // becomes frame 0 and sample 1099 frame 999.
            const int64_t at = pos + i - latency;
            if (at >= 0 && at < frames)
                for (int ch = 0; ch < 2; ++ch)
                    out.channels[(size_t) ch][(size_t) at] = buffer.getSample (ch, i);
        }
        if (progress)
            progress ((double) (pos + n) / (double) total);
    }

    if (savedState != nullptr)
        p.getStateInformation (*savedState);
    return out;
}

} // namespace tamsel::render
