#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

/** The offline renderer behind tamsel-render: files in and out through
    libsndfile, the real processor in host-sized blocks with its latency removed,
    and a loudness report measured with libebur128. */
namespace tamsel::render
{

/** Audio held in memory: channels of float samples and what the file was. */
struct Audio
{
    std::vector<std::vector<float>> channels;
    double sampleRate = 0.0;
    int format = 0;        ///< libsndfile major format and subtype of the source
    int64_t frames() const { return channels.empty() ? 0 : (int64_t) channels[0].size(); }
};

/** Loudness and peaks of one signal, and its curves over time for the plot. */
struct Measurement
{
    double samplePeakDb = -INFINITY, truePeakDb = -INFINITY, integratedLufs = -INFINITY, rangeLu = 0.0;
    double seconds = 0.0, sampleRate = 0.0;
    std::vector<float> shortTerm;     ///< LUFS every 100 ms (3 s window), -inf before enough audio
    std::vector<float> peakEnvelope;  ///< dBFS, the largest sample of every 100 ms
};

/** A failure with its exit code: 2 for a usage error, 1 for everything else. */
struct Failure
{
    int exitCode;
    juce::String message;
};

/** What to do with the processor before rendering. */
struct Settings
{
    std::vector<std::pair<juce::String, float>> values;   ///< parameter ID and value in its own unit
    std::optional<juce::MemoryBlock> state;               ///< a saved state chunk, applied first
    int blockSize = 512;
};

/** Reads a WAV, AIFF or FLAC file (mono or stereo, 44.1 to 384 kHz, 16/24/32-bit
    integer or 32-bit float); throws Failure. */
Audio readFile (const juce::File& file);

/** Writes stereo audio in the source's major format, 24-bit unless the source was
    float; through a temporary file renamed into place, so that OUT is either the
    whole new file or untouched. Throws Failure. */
void writeFile (const juce::File& file, const Audio& audio, int sourceFormat);

/** Runs the processor over the input: prepared for its rate and the block size,
    fed in blocks, the tail flushed and the reported latency removed, so the result
    is stereo and exactly as long as the input. savedState receives the state used. */
Audio process (const Audio& input, const Settings& settings, juce::MemoryBlock* savedState = nullptr,
               const std::function<void (double)>& progress = {});

/** Measures one signal with libebur128 in a single pass. */
Measurement measure (const Audio& audio);

/** The report, as text or JSON. */
juce::String report (const juce::String& inName, const Measurement& in, const juce::String& outName, const Measurement& out, bool json);

/** Draws short-term loudness and peak envelopes of both signals into a PNG; throws Failure. */
void plot (const juce::File& png, const Measurement& in, const Measurement& out, const juce::String& title);

/** The demo: 20 seconds of drums, bass and chords at 48 kHz, the same every time. */
Audio demoMix();

/** The whole command line; returns the exit code. */
int run (const juce::StringArray& args);

} // namespace tamsel::render
