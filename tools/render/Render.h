#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

/** The offline renderer behind tamsel-render: files in and out through
    libsndfile (Files.cpp), the real processor in host-sized blocks with its latency
    removed (Process.cpp), loudness measured with libebur128 (Loudness.cpp), the
    INPUT search for a target loudness (InputSearch.cpp, TargetRender.cpp), the
    report (Report.cpp), the plot (Plot.cpp), the demo (Demo.cpp), and the command
    line (CommandLine.cpp) with what it runs (Batch.cpp). */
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

/** What a file's extension stands for when it is written: the container, its
    coding (0: 24-bit, or 32-bit float where the source was float and the container
    holds it), whether the coding is lossy, and the rates it takes (empty: any). */
struct OutFormat
{
    const char* extension;
    int major;
    int subtype;
    bool lossy;
    std::vector<int> rates;
};

/** The formats tamsel-render writes, by extension: .wav .aif .aiff .flac .ogg .opus .mp3. */
const std::vector<OutFormat>& outFormats();

/** The format a file's extension names (case aside), if one of outFormats(). */
std::optional<OutFormat> outFormatOf (const juce::File& file);

/** Lossy quality, 0 (smallest) to 10 (best). */
inline constexpr double defaultQuality = 8.0;

/** Reads a WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3 file (mono or stereo, 44.1 to
    384 kHz, 16/24/32-bit integer or 32-bit float where the format has samples);
    throws Failure. */
Audio readFile (const juce::File& file);

/** Writes stereo audio in the format the file's extension names: WAV and AIFF in
    32-bit float where the source was float, else 24-bit; FLAC in 24-bit; Ogg Vorbis,
    Opus and MP3 at a quality of 0 to 10. Through a temporary file renamed into
    place, so that OUT is either the whole new file or untouched. Throws Failure
    (exit code 2 for an extension or rate the format cannot take). */
void writeFile (const juce::File& file, const Audio& audio, int sourceFormat, double quality = defaultQuality);

/** Runs the processor over the input: prepared for its rate and the block size,
    fed in blocks, the tail flushed and the reported latency removed, so the result
    is stereo and exactly as long as the input. savedState receives the state used. */
Audio process (const Audio& input, const Settings& settings, juce::MemoryBlock* savedState = nullptr,
               const std::function<void (double)>& progress = {});

/** Measures one signal with libebur128 in a single pass; a mono signal as dual mono
    (counted in both channels, as EBU R 128 meters do), so that it reads as the
    same audio in stereo does. */
Measurement measure (const Audio& audio);

/** A render whose INPUT was searched for a target loudness. */
struct Targeted
{
    Audio output;           ///< the render that came closest
    float inputDb = 0.0f;   ///< the INPUT it had, dB, on the parameter's 0.1 dB steps
    double lufs = 0.0;      ///< its integrated loudness
    int renders = 0;        ///< how many renders the search took
    bool reached = false;   ///< within 0.1 LU of the target
    juce::MemoryBlock state;   ///< the state that render used
};

/** One render of an INPUT search: its output, integrated loudness and state. */
struct Trial
{
    Audio output;
    double lufs = 0.0;
    juce::MemoryBlock state;
};

/** The search behind renderToTarget: from startDb, INPUTs on the parameter's 0.1 dB
    steps (within -12 to +12 dB), each rendered by render, until one gives target
    within 0.1 LU or no untried step is left between the closest ones found; the
    closest render is kept. Louder INPUT must give louder OUT. */
Targeted searchInput (float startDb, double target, const std::function<Trial (float inputDb)>& render);

/** Renders with the INPUT (within -12 to +12 dB, 0.1 dB steps) that brings OUT's
    integrated loudness to target within 0.1 LU, everything else as settings say;
    where no INPUT does, the closest render. A search on the renders' loudness that
    takes a few renders, and the same ones for the same input every time. */
Targeted renderToTarget (const Audio& input, const Settings& settings, double target);

/** The report, as text or JSON. */
juce::String report (const juce::String& inName, const Measurement& in, const juce::String& outName, const Measurement& out, bool json);

/** Draws short-term loudness and peak envelopes of both signals into a PNG; throws Failure. */
void plot (const juce::File& png, const Measurement& in, const Measurement& out, const juce::String& title);

/** The demo: 20 seconds of drums, bass and chords at 48 kHz, the same every time. */
Audio demoMix();

/** The whole command line; returns the exit code. */
int run (const juce::StringArray& args);

} // namespace tamsel::render
