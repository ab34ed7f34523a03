/*
 * Runs audio files through the plug-in's processor offline, measures them before and after, and
 * reports the result as text, JSON or a picture. The entry point turns the arguments into options
 * and picks a single render, a batch or the demo. All three end in the same chain for one file:
 * read, process or search for a loudness, write, read back, measure. Errors travel as Failure with
 * an exit code up to the entry point, except in a batch, where a worker stores them with its file.
 * Every render builds its own processor, so the batch's threads share little more than the lock
 * around opening files, a work counter and a table with one slot per file.
 */
#include "Render.h"

#include "PluginProcessor.h"
#include "Widgets.h"

#include <ebur128.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tamsel::render
{

namespace
{
// A gain of 0.5 gives about -6.02 dB. Zero gives -inf instead of an error, and the reports below
// are ready for that value.
double toDb (double gain) { return gain > 0.0 ? 20.0 * std::log10 (gain) : -INFINITY; }

juce::String name (const juce::File& f) { return f.getFileName(); }

/** Owns an open libsndfile handle. */
struct SoundFile
{
    // Whoever closes the handle by hand must set it back to null, or the destructor closes it a
    // second time.
    SNDFILE* handle = nullptr;
    ~SoundFile() { if (handle != nullptr) sf_close (handle); }
};

/** A sibling of target that no one else uses, for writing before the rename. */
juce::File temporarySibling (const juce::File& target)
{
    // out.wav is written as ".out.wav.part", with a number added if that name is taken. Staying in
    // the same folder keeps it on the same file system, which rename needs.
    return target.getParentDirectory().getNonexistentChildFile ("." + target.getFileName() + ".part", "", false);
}

// On POSIX, rename replaces the target in one step, so a reader finds the old file or the complete
// new one. If it fails, the temporary file is removed and the old target stays.
void commit (const juce::File& temp, const juce::File& target)
{
    if (std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        temp.deleteFile();
        throw Failure { 1, "cannot write " + target.getFullPathName() };
    }
}
} // namespace

//==============================================================================
const std::vector<OutFormat>& outFormats()
{
    // Of the rates read (44.1 to 384 kHz), Opus codes only 48 kHz (its others are
    // 8 to 24 kHz), MP3 (MPEG-1 Layer III) 44.1 and 48 kHz (and 32).
    static const std::vector<OutFormat> formats {
        { "wav", SF_FORMAT_WAV, 0, false, {} },
        { "aif", SF_FORMAT_AIFF, 0, false, {} },
        { "aiff", SF_FORMAT_AIFF, 0, false, {} },
        { "flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24, false, {} },
        { "ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, true, {} },
        { "opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, true, { 48000 } },
        { "mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, true, { 44100, 48000 } },
    };
    // The table is built on the first call. C++ lets one thread do that while others wait, so
    // batch workers can read it without a lock.
    return formats;
}

// Case does not matter: "Mix.WAV" is looked up as "wav". A name without an extension, or with one
// that is not in the table, gives nullopt.
std::optional<OutFormat> outFormatOf (const juce::File& file)
{
    const auto extension = file.getFileExtension().trimCharactersAtStart (".").toLowerCase();
    for (const auto& f : outFormats())
        if (extension == f.extension)
            return f;
    return std::nullopt;
}

namespace
{
// Built from the table, so error messages follow when a format is added.
juce::String writableExtensions()
{
    juce::StringArray list;
    for (const auto& f : outFormats())
        list.add (juce::String (".") + f.extension);
    return list.joinIntoString (" ");
}

// 48000 gives "48" and 44100 gives "44.1".
juce::String kiloHertz (int rate)
{
    return juce::String (rate / 1000.0, rate % 1000 == 0 ? 0 : 1);
}

/** libsndfile's last error for an open that failed; its message for a null handle is
    global, so the open and the message go together under one lock. */
std::mutex openLock;
} // namespace

// Loads the whole file into memory as one float vector per channel and refuses what the renderer
// does not take, before any samples are decoded. The source's format is kept with the audio,
// because writeFile chooses the sample format by it.
Audio readFile (const juce::File& file)
{
    if (! file.existsAsFile())
        throw Failure { 1, "cannot read " + file.getFullPathName() + ": no such file" };

    // libsndfile wants the struct zeroed before opening for reading.
    SF_INFO info {};
    SoundFile f;
    {
        const std::lock_guard<std::mutex> lock (openLock);
        f.handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        if (f.handle == nullptr)
            throw Failure { 1, "cannot read " + file.getFullPathName() + ": " + juce::String (sf_strerror (nullptr)).trim() };
    }

    // One integer holds both the container and the sample encoding; the two masks take them apart.
    const int major = info.format & SF_FORMAT_TYPEMASK, sub = info.format & SF_FORMAT_SUBMASK;
    const bool pcm = sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_FLOAT;
    const bool coded = (major == SF_FORMAT_OGG && (sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS))
                    || (major == SF_FORMAT_MPEG && (sub == SF_FORMAT_MPEG_LAYER_I || sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III));
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_AIFF && major != SF_FORMAT_FLAC && ! coded)
        throw Failure { 1, name (file) + ": unsupported file format (WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3 only)" };
    // This test is for sample formats alone, since coded streams have no fixed bit depth. An 8-bit
    // or 64-bit WAV ends here.
    if (! coded && ! pcm)
        throw Failure { 1, name (file) + ": unsupported sample format (16, 24 or 32-bit integer, or 32-bit float)" };
    if (info.channels < 1 || info.channels > 2)
        throw Failure { 1, name (file) + ": unsupported channel count " + juce::String (info.channels) + " (mono or stereo only)" };
    if (info.samplerate < 44100 || info.samplerate > 384000)
        throw Failure { 1, name (file) + ": unsupported sample rate " + juce::String (info.samplerate) + " Hz (44.1 to 384 kHz)" };

    // Coded streams are read to their end (their headers may only estimate the
    // length); sample formats must hold as many frames as their header says.
    std::vector<float> interleaved;
    // Room for 65536 frames, which in stereo means 131072 floats.
    std::vector<float> chunk ((size_t) (65536 * info.channels));
    for (;;)
    {
        // The count is in frames, not samples. A short read marks the end: 100000 frames arrive as
        // 65536 and 34464. A file of exactly 65536 frames takes one more read, which returns 0.
        const auto got = sf_readf_float (f.handle, chunk.data(), 65536);
        interleaved.insert (interleaved.end(), chunk.begin(), chunk.begin() + (long) (got * info.channels));
        if (got < 65536)
            break;
    }
    // The cast applies to the size, which is then divided by the channels to give frames.
    const auto frames = (sf_count_t) interleaved.size() / info.channels;
    // A read error ends the loop just as the end of the file does, so for sample formats this
    // comparison catches that as well.
    if (! coded && frames != info.frames)
        throw Failure { 1, name (file) + ": the file is shorter than its header says" };

    Audio a;
    a.sampleRate = info.samplerate;
    a.format = info.format;
    a.channels.assign ((size_t) info.channels, std::vector<float> ((size_t) frames));
    // Takes the interleaved samples apart: in stereo, the right sample of frame 3 is at 3 * 2 + 1
    // = 7.
    for (sf_count_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < info.channels; ++ch)
            a.channels[(size_t) ch][(size_t) i] = interleaved[(size_t) (i * info.channels + ch)];
    return a;
}

// Shared by the argument check and the write, so both refuse an extension in the same words.
juce::String unwritable (const juce::File& file)
{
    return "cannot write " + file.getFileName() + ": OUT's extension names its format, and these are written: " + writableExtensions();
}

/** OUT's format from its extension, if it can hold audio at this rate; a usage
    error (exit 2) that says why if not. */
OutFormat writableFormat (const juce::File& file, int rate)
{
    const auto format = outFormatOf (file);
    if (! format.has_value())
        throw Failure { 2, unwritable (file) };
    // An empty list means the format sets no limit on the rate. Audio at 96 kHz for an .mp3 is
    // refused here, with 44.1 and 48 named as the rates it takes.
    if (! format->rates.empty() && std::find (format->rates.begin(), format->rates.end(), rate) == format->rates.end())
    {
        juce::StringArray rates;
        for (int r : format->rates)
            rates.add (kiloHertz (r));
        throw Failure { 2, "cannot write " + file.getFileName() + ": ." + format->extension + " takes " + rates.joinIntoString (", ")
                               + " kHz, and the audio is at " + kiloHertz (rate) + " kHz" };
    }
    return *format;
}

// Writes to a temporary sibling and renames it at the end, so a failure on the way leaves an
// existing file untouched. The channels must be equally long. From sourceFormat it takes just one
// fact, whether the source was 32-bit float.
void writeFile (const juce::File& file, const Audio& audio, int sourceFormat, double quality)
{
    const int rate = (int) audio.sampleRate;
    const auto format = writableFormat (file, rate);

    const bool isFloat = (sourceFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = (int) audio.channels.size();
    // Subtype 0 in the table leaves the choice to the source: float stays float, everything else
    // becomes 24-bit. A source read from Ogg or MP3 has no float subtype, so a WAV made from it is
    // 24-bit too.
    info.format = format.major | (format.subtype != 0 ? format.subtype : (isFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24));

    // The folder is not made here. A batch creates its own before any worker gets this far.
    if (! file.getParentDirectory().isDirectory())
        throw Failure { 1, "cannot write " + file.getFullPathName() + ": no such folder" };

    const auto temp = temporarySibling (file);
    {
        SoundFile f;
        {
            const std::lock_guard<std::mutex> lock (openLock);
            f.handle = sf_open (temp.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
            if (f.handle == nullptr)
            {
                // A failed open can leave an empty file behind.
                temp.deleteFile();
                throw Failure { 1, "cannot write " + file.getFullPathName() + ": " + juce::String (sf_strerror (nullptr)).trim() };
            }
        }
        if (format.lossy)
        {
            // Quality 10 is the codec's best, 0 its smallest. libsndfile's compression
            // level runs the other way; for Opus it is a bitrate, and its lower half
            // (above 256 kb/s in stereo) buys nothing audible, so 10 stops there.
            if (format.major == SF_FORMAT_MPEG)
            {
                // With a variable bit rate, the level set below steers the quality. Both commands
                // have to come before the first frame is written.
                int mode = SF_BITRATE_MODE_VARIABLE;
                sf_command (f.handle, SFC_SET_BITRATE_MODE, &mode, sizeof (mode));
            }
            // Quality 8 gives q = 0.8, so a level of 0.2, or 0.875 - 0.3 = 0.575 for Opus. Quality
            // 10 gives 0 and 0.5, quality 0 gives 1 and 0.875.
            const double q = std::clamp (quality, 0.0, 10.0) / 10.0;
            double level = format.subtype == SF_FORMAT_OPUS ? 0.875 - 0.375 * q : 1.0 - q;
            sf_command (f.handle, SFC_SET_COMPRESSION_LEVEL, &level, sizeof (level));
        }
        else
        {
            sf_command (f.handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);   // overs clip instead of wrapping
            // No PEAK chunk: it carries the time of writing, and a render of the same
            // file with the same settings must give the same bytes.
            sf_command (f.handle, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        }

        const auto frames = audio.frames();
        const int channels = info.channels;
        std::vector<float> interleaved ((size_t) (frames * channels));
        for (int64_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                interleaved[(size_t) (i * channels + ch)] = audio.channels[(size_t) ch][(size_t) i];
        const bool wrote = sf_writef_float (f.handle, interleaved.data(), frames) == frames;
        // Closing writes out buffered data and the final header, so its result counts as much as
        // the write's.
        const bool closed = sf_close (f.handle) == 0;   // closed whatever the write did
        // Cleared before the throw below, which runs the destructor.
        f.handle = nullptr;
        if (! wrote || ! closed)
        {
            temp.deleteFile();
            throw Failure { 1, "cannot write " + file.getFullPathName() + ": the disk refused the data" };
        }
        f.handle = nullptr;
    }
    // The final name appears only now, with the file complete and closed.
    commit (temp, file);
}

//==============================================================================
namespace
{
/** A saved state first, then the --set values in order. */
void applySettings (TamselProcessor& p, const Settings& settings)
{
    if (settings.state.has_value())
        p.setStateInformation (settings.state->getData(), (int) settings.state->getSize());
    // For a repeated ID the last value wins. renderToTarget relies on this when it appends its own
    // INPUT behind the user's.
    for (const auto& [id, value] : settings.values)
    {
        auto* param = p.apvts.getParameter (id);
        if (param == nullptr)
            throw Failure { 2, "unknown parameter '" + id + "'" };
        // The value comes in the parameter's own unit, while the host interface takes a position
        // from 0 to 1.
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
}
} // namespace

// Runs the whole input through a fresh processor and removes its latency, so output frame i
// belongs to input frame i. The result is stereo and as long as the input. The input needs one or
// two channels and the block size must be at least 1, or the loop would not advance. If progress
// is given, it gets the fraction done after each block, ending at 1.
Audio process (const Audio& input, const Settings& settings, juce::MemoryBlock* savedState, const std::function<void (double)>& progress)
{
    TamselProcessor p;
    // The bus layout has to be settled before prepareToPlay; mono goes in on one channel and comes
    // out on two.
    if (input.channels.size() == 1)
    {
        juce::AudioProcessor::BusesLayout monoIn;
        monoIn.inputBuses.add (juce::AudioChannelSet::mono());
        monoIn.outputBuses.add (juce::AudioChannelSet::stereo());
        p.setBusesLayout (monoIn);
    }
    applySettings (p, settings);

    const int block = settings.blockSize;
    // Layout, settings and offline mode are all in place before the processor prepares.
    p.setNonRealtime (true);
    p.prepareToPlay (input.sampleRate, block);
    // Read once, after prepareToPlay. The alignment below counts on it staying the same for the
    // whole run.
    const int latency = p.getLatencySamples();

    const int64_t frames = input.frames();
    // With 1000 frames, a latency of 64 and blocks of 512, total is 1064 and the blocks are 512,
    // 512 and 40. The last input frame, 999, comes out at position 1063.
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
        // The last argument reuses the memory when the final block is shorter.
        buffer.setSize (2, n, false, false, true);
        // The buffer still holds the previous block's output. Clearing it gives silence in the
        // second channel of a mono input and after the input's end.
        buffer.clear();
        for (size_t ch = 0; ch < inChannels; ++ch)
        {
            // The input frames left for this block: at position 512 of 700 there are 188. In the
            // tail the difference is zero or negative and nothing is copied.
            const int available = (int) juce::jlimit<int64_t> (0, n, frames - pos);
            if (available > 0)
                buffer.copyFrom ((int) ch, 0, input.channels[ch].data() + pos, available);
        }
        p.processBlock (buffer, midi);

        for (int i = 0; i < n; ++i)
        {
            // With a latency of 64, the first 64 samples fall at negative positions and are
            // dropped; sample 64 of the first block becomes output frame 0.
            const int64_t at = pos + i - latency;
            if (at >= 0 && at < frames)
                for (int ch = 0; ch < 2; ++ch)
                    out.channels[(size_t) ch][(size_t) at] = buffer.getSample (ch, i);
        }
        if (progress)
            progress ((double) (pos + n) / (double) total);
    }

    // Taken from the processor that did the rendering, so the chunk holds the settings that were
    // in force, from the saved state and the single values together.
    if (savedState != nullptr)
        p.getStateInformation (*savedState);
    return out;
}

//==============================================================================
Measurement measure (const Audio& audio)
{
    Measurement m;
    m.sampleRate = audio.sampleRate;
    m.seconds = (double) audio.frames() / audio.sampleRate;
    const auto channels = (unsigned) audio.channels.size();
    // The true peak mode includes the sample peak and the range mode includes the short-term
    // loudness, so the calls below need no further flags. The library's destroy function takes a
    // pointer to the pointer, hence the small deleter around it.
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> st (
        ebur128_init (channels, (unsigned long) audio.sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK),
        [] (ebur128_state* s) { ebur128_destroy (&s); });
    if (st == nullptr)
        throw Failure { 1, "cannot start the loudness measurement" };
    // A mono file plays from two loudspeakers. Counted as a single channel it would read about 3
    // LU lower than the same signal in stereo, and that would show up as a false gain between a
    // mono IN and its stereo OUT.
    if (channels == 1)
        ebur128_set_channel (st.get(), 0, EBUR128_DUAL_MONO);

    // One pass in 100 ms hops: the short-term loudness and the peak of each hop
    // are taken on the way for the plot.
    const auto hop = (int64_t) std::lround (audio.sampleRate / 10.0);
    std::vector<float> interleaved ((size_t) (hop * channels));
    for (int64_t pos = 0; pos < audio.frames(); pos += hop)
    {
        // The last hop may be shorter than the others.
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
        // The short-term window is 3 seconds long, so the hops before it has filled are kept as
        // -inf and the plot leaves them out. At 48 kHz the first real value comes with hop 30, at
        // 144000 frames.
        if ((double) (pos + n) >= 3.0 * audio.sampleRate)
            ebur128_loudness_shortterm (st.get(), &shortTerm);
        // Both lists get one entry per hop, which lets the plot work out the time from the index
        // alone.
        m.shortTerm.push_back ((float) shortTerm);
        m.peakEnvelope.push_back ((float) toDb (hopPeak));
    }

    // The loudest channel decides both peaks.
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
    // Silence gives -inf here rather than an error. If a call fails, the member keeps its default.
    if (ebur128_loudness_global (st.get(), &value) == EBUR128_SUCCESS)
        m.integratedLufs = value;
    if (ebur128_loudness_range (st.get(), &value) == EBUR128_SUCCESS)
        m.rangeLu = value;
    return m;
}

//==============================================================================
Targeted renderToTarget (const Audio& input, const Settings& settings, double target)
{
    // Where the search starts: the INPUT the settings give (a state, then --set).
    float start = 0.0f;
    {
        TamselProcessor p;
        applySettings (p, settings);
        start = p.apvts.getRawParameterValue ("input")->load();
    }

    // INPUT in tenths of a dB, its parameter's steps, from -120 to +120.
    const auto step = [] (double db) { return (int) std::lround (std::clamp (db, -12.0, 12.0) * 10.0); };
    std::map<int, double> loudness;   // every INPUT tried and what it gave
    Targeted best;
    // Renders and measures one INPUT, notes its loudness and keeps the result if it is the best so
    // far. INPUT is added behind the user's values, so it overrides theirs in this copy of the
    // settings.
    const auto renderAt = [&] (int tenths)
    {
        auto s = settings;
        s.values.emplace_back ("input", (float) tenths / 10.0f);
        juce::MemoryBlock used;
        auto output = process (input, s, &used);
        const double lufs = measure (output).integratedLufs;
        loudness[tenths] = lufs;
        ++best.renders;
        // The first render is kept whatever it gave, so there is an output to write even if the
        // target is out of reach. On a tie the earlier render stays.
        const bool closer = best.renders == 1 || std::abs (lufs - target) < std::abs (best.lufs - target)
                         || (! std::isfinite (best.lufs) && std::isfinite (lufs));
        if (closer)
        {
            // Moved, not copied: no more than the best output and the current one are in memory.
            best.output = std::move (output);
            best.state = std::move (used);
            best.inputDb = (float) tenths / 10.0f;
            best.lufs = lufs;
        }
        return lufs;
    };

    // Louder INPUT, louder OUT: the steps go by the secant of the last two renders
    // (the first by 1 dB per LU), within the narrowest bracket found, until OUT is
    // within 0.1 LU, or no step is left untried between the brackets or at the ends.
    int at = step (start);
    double lufs = renderAt (at);
    // At most 12 rounds after the first render, so 13 renders in all.
    for (int round = 0; round < 12; ++round)
    {
        // A silent render gives -inf, from which no next step can be worked out.
        if (! std::isfinite (lufs) || std::abs (lufs - target) <= 0.1)
            break;
        // The starting values lie one step outside the range and mean that no render has landed on
        // that side yet. Say the target is -14 and INPUT 0 gave -18: below is 0 and above stays
        // 121. If 4.0 dB then gives -13, above becomes 40.
        int below = -121, above = 121;   // the bracket: INPUTs known too quiet and too loud
        for (const auto& [t, l] : loudness)
        {
            if (l < target)
                below = std::max (below, t);
            else
                above = std::min (above, t);
        }
        double slope = 1.0;   // LU per dB
        // With a single render there is no secant yet and the slope stays 1: from -18 LUFS at 0 dB
        // towards -14, the next try is 4.0 dB.
        if (loudness.size() >= 2)
        {
            // Across the bracket, or where all lie on one side, the two nearest the target.
            int a = below, b = above;
            if (above > 120)
            {
                // All renders were too quiet, so the line goes through the two highest INPUTs
                // tried.
                a = std::prev (loudness.end(), 2)->first;
                b = std::prev (loudness.end())->first;
            }
            else if (below < -120)
            {
                // All were too loud, so it goes through the two lowest.
                a = loudness.begin()->first;
                b = std::next (loudness.begin())->first;
            }
            // The keys are tenths, so their distance is divided by 10 to get dB. In the example
            // above, (-13 + 18) / 4.0 is 1.25 LU per dB.
            slope = (loudness[b] - loudness[a]) / ((b - a) / 10.0);
            // Written as a negated test so that a negative slope or NaN is caught too. At 0.05,
            // one LU short asks for 20 dB more, which step() limits to the range.
            if (! (slope > 0.05))
                slope = 0.05;   // a flat stretch: big steps
        }
        if (below + 1 > above - 1)
            break;   // the brackets are neighbours: nothing left between them
        // Goes along that slope from the last render: 4.0 + (-14 + 13) / 1.25 = 3.2 dB, so 32.
        int next = step ((double) at / 10.0 + (target - lufs) / slope);
        // Keeps the try strictly inside the bracket, here 1 to 39, so a poor slope cannot lead
        // back to an INPUT already known to be too quiet or too loud.
        next = std::clamp (next, below + 1, above - 1);
        if (next < -120 || next > 120 || loudness.count (next) != 0)
            break;   // out of range, or nothing left between the brackets
        at = next;
        lufs = renderAt (at);
    }
    // Judged by the best render, which need not be the last.
    best.reached = std::isfinite (best.lufs) && std::abs (best.lufs - target) <= 0.1;
    return best;
}

//==============================================================================
namespace
{
// For text output, which can show infinity; JSON goes through jsonNumber instead.
juce::String number (double v, int decimals)
{
    return std::isfinite (v) ? juce::String (v, decimals) : juce::String (v < 0 ? "-inf" : "inf");
}

// Empty when either side is infinite, as with a silent file, because the difference would say
// nothing. A negative number brings its own sign, so just the plus is added.
juce::String difference (double a, double b, const char* unit)
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return "";
    const double d = b - a;
    return (d >= 0.0 ? "+" : "") + juce::String (d, 2) + " " + unit;
}

// JSON has no infinity or NaN. An empty var is written as null, and other values are rounded to
// three decimals.
juce::var jsonNumber (double v) { return std::isfinite (v) ? juce::var (std::round (v * 1000.0) / 1000.0) : juce::var(); }

juce::var jsonOf (const juce::String& fileName, const Measurement& m)
{
    // The var returned below takes over this object and counts its references, so there is no
    // delete.
    auto* o = new juce::DynamicObject();
    o->setProperty ("file", fileName);
    o->setProperty ("sampleRate", m.sampleRate);
    o->setProperty ("seconds", jsonNumber (m.seconds));
    o->setProperty ("samplePeakDbfs", jsonNumber (m.samplePeakDb));
    o->setProperty ("truePeakDbfs", jsonNumber (m.truePeakDb));
    o->setProperty ("integratedLufs", jsonNumber (m.integratedLufs));
    o->setProperty ("loudnessRangeLu", jsonNumber (m.rangeLu));
    return juce::var (o);
}
} // namespace

juce::String report (const juce::String& inName, const Measurement& in, const juce::String& outName, const Measurement& out, bool json)
{
    if (json)
    {
        // renderFiles and renderBatch parse this text again to add "target" to the top-level
        // object, so the root must remain an object.
        auto* root = new juce::DynamicObject();
        root->setProperty ("in", jsonOf (inName, in));
        root->setProperty ("out", jsonOf (outName, out));
        auto* diff = new juce::DynamicObject();
        // Two silent files give -inf minus -inf, which is NaN and turns into null.
        diff->setProperty ("samplePeakDb", jsonNumber (out.samplePeakDb - in.samplePeakDb));
        diff->setProperty ("truePeakDb", jsonNumber (out.truePeakDb - in.truePeakDb));
        diff->setProperty ("integratedLu", jsonNumber (out.integratedLufs - in.integratedLufs));
        diff->setProperty ("loudnessRangeLu", jsonNumber (out.rangeLu - in.rangeLu));
        root->setProperty ("difference", juce::var (diff));
        return juce::JSON::toString (juce::var (root), false) + "\n";
    }

    const auto row = [] (const juce::String& label, const juce::String& a, const juce::String& b, const juce::String& d)
    {
        // Padding does not shorten: a name longer than its 14 characters pushes the rest of its
        // line to the right.
        return label.paddedRight (' ', 18) + a.paddedLeft (' ', 14) + b.paddedLeft (' ', 14) + d.paddedLeft (' ', 12) + "\n";
    };
    juce::String s;
    s << row ("", "IN", "OUT", "OUT - IN");
    s << row ("file", inName, outName, "");
    s << row ("sample rate", juce::String ((int) in.sampleRate) + " Hz", juce::String ((int) out.sampleRate) + " Hz", "");
    s << row ("length", juce::String (in.seconds, 3) + " s", juce::String (out.seconds, 3) + " s", "");
    s << row ("sample peak", number (in.samplePeakDb, 2) + " dBFS", number (out.samplePeakDb, 2) + " dBFS", difference (in.samplePeakDb, out.samplePeakDb, "dB"));
    s << row ("true peak", number (in.truePeakDb, 2) + " dBFS", number (out.truePeakDb, 2) + " dBFS", difference (in.truePeakDb, out.truePeakDb, "dB"));
    s << row ("integrated", number (in.integratedLufs, 1) + " LUFS", number (out.integratedLufs, 1) + " LUFS", difference (in.integratedLufs, out.integratedLufs, "LU"));
    s << row ("loudness range", number (in.rangeLu, 1) + " LU", number (out.rangeLu, 1) + " LU", difference (in.rangeLu, out.rangeLu, "LU"));
    return s;
}

//==============================================================================
void plot (const juce::File& png, const Measurement& in, const Measurement& out, const juce::String& title)
{
    using tamsel::Ink;
    const int width = 1200, height = 720;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (Ink::paper);

    g.setColour (Ink::ink);
    g.setFont (tamsel::font (26.0f));
    g.drawText (title, 70, 14, width - 140, 34, juce::Justification::centredLeft);

    // The lower limit keeps xAt from dividing by zero for an empty file. IN's length sets the time
    // axis for both curves.
    const double seconds = std::max (in.seconds, 0.1);
    // Draws one panel, with its grid, labels, frame and two curves. The value range lo to hi fills
    // the height of the area, and step is the distance between the horizontal lines.
    const auto drawPanel = [&] (juce::Rectangle<float> area, const char* axisLabel, float lo, float hi, float step,
                                const std::vector<float>& a, const std::vector<float>& b)
    {
        const auto xAt = [&] (double t) { return area.getX() + (float) (t / seconds) * area.getWidth(); };
        // Screen coordinates grow downwards, so the height is taken off the bottom edge. In a
        // 270-pixel panel from -40 to 0, a value of -20 lies 135 pixels up. Values outside the
        // range stick to the edge.
        const auto yAt = [&] (float v) { return area.getBottom() - (juce::jlimit (lo, hi, v) - lo) / (hi - lo) * area.getHeight(); };

        // Grid and axes with labels.
        g.setFont (tamsel::font (14.0f));
        // The small allowance keeps the top line if the repeated float additions end slightly
        // above hi.
        for (float v = lo; v <= hi + 1e-3f; v += step)
        {
            g.setColour (Ink::ink.withAlpha (0.12f));
            g.drawHorizontalLine ((int) yAt (v), area.getX(), area.getRight());
            g.setColour (Ink::ink);
            g.drawText (juce::String ((int) v), juce::Rectangle<float> (area.getX() - 56.0f, yAt (v) - 8.0f, 48.0f, 16.0f), juce::Justification::centredRight);
        }
        // Keeps the time labels from crowding: 20 seconds get a line every 2, three minutes one
        // every 30.
        const double tStep = seconds > 120.0 ? 30.0 : (seconds > 40.0 ? 10.0 : (seconds > 8.0 ? 2.0 : 0.5));
        for (double t = 0.0; t <= seconds + 1e-9; t += tStep)
        {
            g.setColour (Ink::ink.withAlpha (0.12f));
            g.drawVerticalLine ((int) xAt (t), area.getY(), area.getBottom());
            g.setColour (Ink::ink);
            g.drawText (juce::String (t, tStep < 1.0 ? 1 : 0) + " s", juce::Rectangle<float> (xAt (t) - 30.0f, area.getBottom() + 4.0f, 60.0f, 16.0f), juce::Justification::centred);
        }
        g.setColour (Ink::ink);
        g.drawRect (area, 2.0f);
        g.saveState();
        // A quarter turn about the label's own centre makes the text read upwards. The saved state
        // around it keeps the rotation from reaching the curves.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, area.getX() - 62.0f, area.getCentreY()));
        g.drawText (axisLabel, juce::Rectangle<float> (area.getX() - 62.0f - 120.0f, area.getCentreY() - 10.0f, 240.0f, 20.0f), juce::Justification::centred);
        g.restoreState();

        // The curves: IN in ink, OUT in orange, 100 ms apart.
        const auto curve = [&] (const std::vector<float>& values, juce::Colour colour, float thickness)
        {
            juce::Path path;
            bool started = false;
            for (size_t i = 0; i < values.size(); ++i)
            {
                // Infinite values, and those more than 20 dB below the panel, break the curve. In
                // the upper panel, -50 still runs along the bottom edge, while -61 leaves a gap.
                if (! std::isfinite (values[i]) || values[i] < lo - 20.0f)
                {
                    // The next value opens a new sub-path, so no line is drawn across the gap.
                    started = false;
                    continue;
                }
                // Entry i covers the hop that ends at (i + 1) * 0.1 seconds, and its point is
                // drawn at that end.
                const juce::Point<float> pt (xAt (0.1 * (double) (i + 1)), yAt (values[i]));
                if (started)
                    path.lineTo (pt);
                else
                    path.startNewSubPath (pt);
                started = true;
            }
            g.setColour (colour);
            g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        };
        curve (a, Ink::ink, 2.0f);
        // OUT is drawn second and lies on top where the curves meet.
        curve (b, Ink::accent, 2.5f);
    };

    // Both panels have the same left edge and width, so a moment in one stands directly above the
    // same moment in the other.
    drawPanel ({ 90.0f, 80.0f, 1070.0f, 270.0f }, "short-term loudness (LUFS)", -40.0f, 0.0f, 5.0f, in.shortTerm, out.shortTerm);
    drawPanel ({ 90.0f, 400.0f, 1070.0f, 270.0f }, "peak per 100 ms (dBFS)", -30.0f, 0.0f, 5.0f, in.peakEnvelope, out.peakEnvelope);

    // Legend.
    g.setFont (tamsel::font (16.0f));
    g.setColour (Ink::ink);
    g.fillRect (900, 26, 28, 4);
    g.drawText ("IN", 934, 18, 60, 20, juce::Justification::centredLeft);
    g.setColour (Ink::accent);
    g.fillRect (990, 26, 28, 4);
    g.setColour (Ink::ink);
    g.drawText ("OUT", 1024, 18, 60, 20, juce::Justification::centredLeft);

    const auto temp = temporarySibling (png);
    {
        // The inner block closes the stream before commit renames the file.
        juce::FileOutputStream stream (temp);
        juce::PNGImageFormat format;
        if (! stream.openedOk() || ! format.writeImageToStream (image, stream))
        {
            temp.deleteFile();
            throw Failure { 1, "cannot write " + png.getFullPathName() };
        }
    }
    commit (temp, png);
}

//==============================================================================
Audio demoMix()
{
    const double rate = 48000.0;
    // 20 seconds at 48 kHz are 960000 frames.
    const int frames = (int) (20.0 * rate);
    Audio a;
    a.sampleRate = rate;
    a.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    a.channels.assign (2, std::vector<float> ((size_t) frames, 0.0f));
    auto& L = a.channels[0];
    auto& R = a.channels[1];

    uint32_t seed = 0x7a3c51u;   // a fixed generator, so every run makes the same mix
    // Unsigned arithmetic wraps at 32 bits by definition, which the generator needs. The upper 24
    // bits, divided by 2^23 and shifted down, give values from -1 to just under 1.
    const auto noise = [&seed] { seed = seed * 1664525u + 1013904223u; return (float) ((double) (seed >> 8) / 8388608.0 - 1.0); };
    const double beat = 0.5;     // 120 BPM
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    // Turns a MIDI note into its frequency: note 69 is 440 Hz, note 57 an octave lower is 220 Hz.
    const auto mtof = [] (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); };

    // Am, F, C, G, one chord a bar of four beats.
    const int roots[] = { 45, 41, 48, 43 };
    // MIDI notes, with a row per chord in the order of the roots and a column per voice.
    const int chords[4][3] = { { 57, 60, 64 }, { 57, 60, 65 }, { 55, 60, 64 }, { 55, 59, 62 } };

    // These carry the noise filters from sample to sample, so they live outside the loop.
    float hatState = 0.0f, snareState = 0.0f;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        // At t = 2.75 s, beatIndex is 5, inBeat 0.25 s, bar 1 and chord 1, the F. Four chords last
        // 8 seconds, so the 20 seconds end halfway through the third round.
        const int beatIndex = (int) (t / beat);
        const double inBeat = t - beatIndex * beat;
        const int bar = beatIndex / 4;
        const int chord = bar % 4;
        double l = 0.0, r = 0.0;

        // Kick on 1 and 3, and an extra push before 3 in every other bar.
        const double eighth = beat / 2.0;
        const int eighthIndex = (int) (t / eighth);
        const double inEighth = t - eighthIndex * eighth;
        // Beats are counted from 0, so the even ones are 1 and 3. Eighth number 3 of a bar is the
        // one just before beat 3.
        const bool kickHere = (beatIndex % 2 == 0 && inBeat < eighth) || (bar % 2 == 1 && eighthIndex % 8 == 3);
        if (kickHere)
        {
            // The time since this particular kick began, whichever of the two rules set it off.
            const double kt = beatIndex % 2 == 0 && inBeat < eighth ? inBeat : inEighth;
            // The phase is the integral of a falling pitch, 48 + 110 * exp(-30 t): it starts at
            // 158 Hz and settles at 48. Multiplying the momentary pitch by the time instead would
            // bend the sweep wrongly.
            const double phase = twoPi * (48.0 * kt + (110.0 / 30.0) * (1.0 - std::exp (-30.0 * kt)));
            const double k = 0.9 * std::exp (-7.0 * kt) * std::sin (phase);
            l += k;
            r += k;
        }

        // Snare on 2 and 4: a tone and a burst of filtered noise.
        const float n = noise();
        // A one-pole low-pass; the snare uses what it takes away, the bright part. It runs for
        // every sample, hit or not, so its state is settled when a hit starts.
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
        // The second factor fades each note in over 5 ms, which avoids a click at its start.
        const double bassEnv = std::exp (-3.0 * inEighth) * std::min (1.0, inEighth * 200.0);
        // tanh flattens the tops of the sine. The sine runs on the overall time, not on the time
        // within the note.
        const double bass = 0.35 * bassEnv * std::tanh (2.5 * std::sin (twoPi * bassFreq * t));
        l += bass;
        r += bass;

        // Chords: three detuned voices, a few harmonics each, swelling every bar.
        const double inBar = t - bar * 4.0 * beat;
        // Fades in over half a second, then moves between full level and half of it: the cosine
        // has a period of 2 seconds, one bar, and is lowest in the middle.
        const double padEnv = std::min (1.0, inBar * 2.0) * (0.75 + 0.25 * std::cos (twoPi * inBar / 2.0));
        for (int v = 0; v < 3; ++v)
        {
            const double f = mtof (chords[chord][v]);
            double padL = 0.0, padR = 0.0;
            for (int harmonic = 1; harmonic <= 5; ++harmonic)
            {
                // The harmonics fall with the square of their number: 1, 1/4, 1/9, 1/16 and 1/25.
                const double weight = 1.0 / (harmonic * harmonic);
                // Left is tuned slightly flat and right slightly sharp: for 220 Hz, 219.56 and
                // 220.44. The slow drift between them gives the width.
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
    // Brings the highest peak of both channels to 0.89, about -1 dBFS. One gain for both keeps the
    // stereo balance.
    const float gain = 0.89f / highest;
    for (auto* ch : { &L, &R })
        for (auto& v : *ch)
            v *= gain;
    return a;
}

//==============================================================================
namespace
{
// The limits given here are checked separately in parse, so a change of one needs the other.
const char* const usage =
    "usage: tamsel-render IN OUT [options]\n"
    "       tamsel-render -o DIR IN... [options]\n"
    "       tamsel-render            (no arguments: render the built-in demo here)\n"
    "\n"
    "Runs Tamsel over audio files (WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3; mono or\n"
    "stereo; 44.1 to 384 kHz) and writes each OUT in stereo at IN's rate, lined up with\n"
    "IN sample for sample, in the format OUT's extension names: .wav .aif .aiff (24-bit,\n"
    "or 32-bit float when IN was float), .flac (24-bit), .ogg (Vorbis), .opus, .mp3.\n"
    "\n"
    "options:\n"
    "  --set ID=VALUE       set a parameter in its own unit (repeatable), e.g. --set heat=60\n"
    "                       IDs: heat glue puff input multiband advanced threshold ratio\n"
    "                            attack release output bypass match (switches: 0 or 1)\n"
    "  --state FILE         start from a saved state chunk (applied before --set)\n"
    "  --save-state FILE    write the state that was used (one IN only)\n"
    "  --block N            host block size, 1 to 65536 (default 512)\n"
    "  --quality Q          lossy OUT (.ogg .opus .mp3): 0 (smallest) to 10 (best), default 8\n"
    "  --target-lufs L      find the INPUT (-12 to +12 dB, 0.1 dB steps) that brings OUT's\n"
    "                       integrated loudness to L LUFS (-70 to 0) within 0.1 LU;\n"
    "                       OUTPUT stays as set\n"
    "  -o, --output-dir DIR render every IN into DIR under its own name (made if missing)\n"
    "  --ext EXT            with -o: write OUT with this extension (and format), not IN's\n"
    "  --jobs N             with -o: files rendered at once, 1 to 64 (default: one per core)\n"
    "  --plot PNG           draw short-term loudness and peaks of IN and OUT (one IN only)\n"
    "  --json               print the report (with -o: the summary) as JSON\n"
    "  --version            print the version\n"
    "  --help               this text\n"
    "\n"
    "exit codes: 0 done, 1 a file could not be read or written (with -o: any file failed),\n"
    "2 wrong usage\n";

/** Parses a --set value for a parameter: a number inside its range. */
float parseValue (const juce::String& id, const juce::String& text, juce::RangedAudioParameter& param)
{
    const auto t = text.trim();
    const auto lower = t.toLowerCase();
    // Switches also take words, in any case; everything else has to be a number.
    if (dynamic_cast<juce::AudioParameterBool*> (&param) != nullptr)
    {
        if (lower == "1" || lower == "on" || lower == "true")
            return 1.0f;
        if (lower == "0" || lower == "off" || lower == "false")
            return 0.0f;
        throw Failure { 2, "value '" + text + "' for " + id + " is not a switch value (0 or 1)" };
    }
    // Points into t, which therefore has to live until the number has been checked.
    const auto* start = t.toRawUTF8();
    char* end = nullptr;
    const double v = std::strtod (start, &end);
    // strtod stops at the first character it cannot use: for "60%" end is left on the percent sign
    // and the value is refused. It would also accept "inf" and "nan", which isfinite turns away.
    if (t.isEmpty() || end == start || *end != '\0' || ! std::isfinite (v))
        throw Failure { 2, "value '" + text + "' for " + id + " is not a number" };
    const auto& range = param.getNormalisableRange();
    // Both ends of the range are allowed.
    if (v < range.start || v > range.end)
        throw Failure { 2, "value " + t + " for " + id + " is outside " + juce::String (range.start) + " to " + juce::String (range.end) };
    return (float) v;
}

/** A number for an option, within [lo, hi]. */
double parseNumber (const juce::String& option, const juce::String& text, double lo, double hi)
{
    // The same strict reading as in parseValue, with limits given by the caller and included: a
    // quality of 10 passes, 10.1 does not.
    const auto t = text.trim();
    const auto* start = t.toRawUTF8();
    char* end = nullptr;
    const double v = std::strtod (start, &end);
    if (t.isEmpty() || end == start || *end != '\0' || ! std::isfinite (v) || v < lo || v > hi)
        throw Failure { 2, option + " takes a number from " + juce::String (lo) + " to " + juce::String (hi) + ", not '" + text + "'" };
    return v;
}

// What a run needs to know, filled by parse or by renderDemo. With outDir set there may be many
// inputs and out stays unset; without it there is exactly one input, and out is its target.
struct Options
{
    juce::Array<juce::File> inputs;
    juce::File out;                      // one IN: its OUT
    std::optional<juce::File> outDir;    // -o: every OUT in here
    std::optional<juce::String> ext;     // --ext, without the point
    int jobs = 0;                        // 0: one per core
    std::optional<juce::File> plotFile, stateFile, saveStateFile;
    std::optional<double> targetLufs;
    double quality = defaultQuality;
    // Holds the --set values and the block size. The content of the state file is added later by
    // settingsOf.
    Settings settings;
    bool json = false;
};

// Turns the arguments into Options or throws a Failure with exit code 2. Options and file names
// may come in any order, so the rules on what goes together are checked after the loop, when
// everything is known. No audio or state file is opened here.
Options parse (const juce::StringArray& args)
{
    Options o;
    TamselProcessor reference;   // knows the IDs and ranges
    juce::StringArray positional;
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        juce::String value;
        // The split is at the first equals sign, so "--set=heat=60" becomes the option --set with
        // the value "heat=60".
        const bool hasInline = arg.startsWith ("--") && arg.containsChar ('=');   // --block=256
        if (hasInline)
        {
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
        }
        // Call it once per option, because it moves i past the value it takes. The next argument
        // is taken as it stands, even with a leading minus; otherwise "--target-lufs -14" could
        // not work.
        const auto needValue = [&] () -> juce::String
        {
            if (hasInline)
                return value;
            if (i + 1 >= args.size())
                throw Failure { 2, arg + " needs a value" };
            return args[++i];
        };

        if (arg == "--set")
        {
            const auto pair = needValue();
            if (! pair.containsChar ('='))
                throw Failure { 2, "--set takes ID=VALUE, not '" + pair + "'" };
            const auto id = pair.upToFirstOccurrenceOf ("=", false, false).trim();
            auto* param = reference.apvts.getParameter (id);
            if (param == nullptr)
                throw Failure { 2, "unknown parameter '" + id + "' (see --help for the IDs)" };
            // The range is checked against the reference processor now, so a bad value is refused
            // before any file is read.
            o.settings.values.emplace_back (id, parseValue (id, pair.fromFirstOccurrenceOf ("=", false, false), *param));
        }
        else if (arg == "--state")
            o.stateFile = cwd.getChildFile (needValue());
        else if (arg == "--save-state")
            o.saveStateFile = cwd.getChildFile (needValue());
        else if (arg == "--plot")
            o.plotFile = cwd.getChildFile (needValue());
        else if (arg == "--block")
        {
            const auto text = needValue().trim();
            // Digits alone rule out signs and fractions, and the length limit keeps the conversion
            // from overflowing an int.
            if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 6 || text.getIntValue() < 1 || text.getIntValue() > 65536)
                throw Failure { 2, "--block takes a whole number from 1 to 65536, not '" + text + "'" };
            o.settings.blockSize = text.getIntValue();
        }
        else if (arg == "--quality")
            o.quality = parseNumber (arg, needValue(), 0.0, 10.0);
        else if (arg == "--target-lufs")
            o.targetLufs = parseNumber (arg, needValue(), -70.0, 0.0);
        else if (arg == "-o" || arg == "--output-dir")
            o.outDir = cwd.getChildFile (needValue());
        else if (arg == "--ext")
        {
            const auto text = needValue().trim().trimCharactersAtStart (".");
            // The extension is looked up by way of a made-up file name, so it follows the same
            // table and rules as a real OUT.
            if (! outFormatOf (juce::File ("x." + text)).has_value())
                throw Failure { 2, "--ext takes one of " + writableExtensions() + ", not '" + text + "'" };
            o.ext = text;
        }
        else if (arg == "--jobs")
        {
            const auto text = needValue().trim();
            if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 2 || text.getIntValue() < 1 || text.getIntValue() > 64)
                throw Failure { 2, "--jobs takes a whole number from 1 to 64, not '" + text + "'" };
            o.jobs = text.getIntValue();
        }
        else if (arg == "--json")
            o.json = true;
        else if (arg.startsWith ("-") && arg != "-")
            throw Failure { 2, "unknown option '" + arg + "' (see --help)" };
        else
            positional.add (arg);
    }

    // The batch has its own rules and returns here; what follows applies to a single IN and OUT.
    if (o.outDir.has_value())
    {
        if (positional.isEmpty())
            throw Failure { 2, "-o DIR takes at least one IN (see --help)" };
        if (o.plotFile.has_value() || o.saveStateFile.has_value())
            throw Failure { 2, "--plot and --save-state take one IN and OUT, not -o" };
        for (const auto& p : positional)
            o.inputs.add (cwd.getChildFile (p));
        return o;
    }
    // --jobs accepts nothing below 1, so 0 means it was not given.
    if (o.ext.has_value() || o.jobs != 0)
        throw Failure { 2, "--ext and --jobs go with -o DIR (see --help)" };
    if (positional.size() != 2)
        throw Failure { 2, "expected IN and OUT (see --help)" };
    o.inputs.add (cwd.getChildFile (positional[0]));
    o.out = cwd.getChildFile (positional[1]);
    // The finished file is renamed over OUT, which would replace the source.
    if (o.inputs[0] == o.out)
        throw Failure { 2, "OUT must not be IN" };
    // Here just the extension can be judged. Whether the format takes the rate is checked once IN
    // has been read.
    if (! outFormatOf (o.out).has_value())
        throw Failure { 2, unwritable (o.out) };
    return o;
}

/** A progress bar on stderr, only for a terminal. */
std::function<void (double)> progressBar (bool show)
{
    // An empty function means no progress; process tests for that before it calls.
    if (! show)
        return {};
    // The last percentage lives inside the lambda, so the bar is redrawn only when the number
    // changes, however small the blocks are.
    return [last = -1] (double done) mutable
    {
        const int percent = (int) (done * 100.0);
        if (percent == last)
            return;
        last = percent;
        // The bar is 40 characters wide: 55% fills 22.
        const int filled = percent * 40 / 100;
        std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(), std::string ((size_t) (40 - filled), ' ').c_str(), percent);
        // At the end the line is overwritten with 60 spaces, enough to cover the 47 characters of
        // the bar, so the report starts on a clean line.
        if (percent >= 100)
            std::fprintf (stderr, "\r%60s\r", "");
        std::fflush (stderr);
    };
}

/** The settings with the saved state read in. */
Settings settingsOf (const Options& o)
{
    auto settings = o.settings;
    if (o.stateFile.has_value())
    {
        juce::MemoryBlock chunk;
        if (! o.stateFile->loadFileAsData (chunk))
            throw Failure { 1, "cannot read " + o.stateFile->getFullPathName() };
        // Checked here because applySettings hands the chunk to the processor without looking at a
        // result. A file that is not a state stops the run before any rendering.
        if (TamselProcessor::parseStateChunk (chunk.getData(), (int) chunk.getSize()) == nullptr)
            throw Failure { 1, o.stateFile->getFileName() + " is not a saved Tamsel state" };
        settings.state = chunk;
    }
    return settings;
}

/** One IN rendered to one OUT, measured as it was read and as it was written. */
struct Outcome
{
    juce::File in, out;
    Measurement mIn, mOut;
    std::optional<Targeted> target;   // the search's result, the audio moved out
    juce::MemoryBlock state;          // the state used
    juce::String error;               // a failure's message (batches go on)
};

// Takes one file through the whole chain and throws Failure if a step fails. The settings must
// come from settingsOf, since those inside the options lack the saved state.
Outcome renderOne (const juce::File& inFile, const juce::File& outFile, const Options& o, const Settings& settings,
                   const std::function<void (double)>& progress)
{
    Outcome r { inFile, outFile, {}, {}, {}, {}, {} };
    const auto input = readFile (inFile);
    // Called for its checks alone; the returned format is not needed yet.
    writableFormat (outFile, (int) input.sampleRate);   // before the work, not after it
    Audio output;
    if (o.targetLufs.has_value())
    {
        // The search renders several times and does not report progress.
        auto found = renderToTarget (input, settings, *o.targetLufs);
        output = std::move (found.output);
        r.state = std::move (found.state);
        // Audio and state have been moved out by now, so what is kept is INPUT, loudness, render
        // count and whether the target was reached.
        r.target = std::move (found);
    }
    else
        output = process (input, settings, &r.state, progress);
    writeFile (outFile, output, input.format, o.quality);
    r.mIn = measure (input);
    r.mOut = measure (readFile (outFile));   // what was written: 24-bit, or a lossy OUT as it was coded
    if (r.target.has_value())
    {
        // The search measured its renders before they were written; the report
        // gives what the file holds.
        r.target->lufs = r.mOut.integratedLufs;
        // The same 0.1 LU as in the search. A lossy OUT can miss it even though the render itself
        // was within it.
        r.target->reached = std::isfinite (r.target->lufs) && std::abs (r.target->lufs - *o.targetLufs) <= 0.1;
    }
    return r;
}

juce::String signedDb (double v) { return (v >= 0.0 ? "+" : "") + juce::String (v, 1) + " dB"; }

juce::String targetLine (const Targeted& t, double target)
{
    return "target " + juce::String (target, 1) + " LUFS: INPUT " + signedDb (t.inputDb) + " gives " + number (t.lufs, 2)
         + " LUFS (" + juce::String (t.renders) + (t.renders == 1 ? " render)" : " renders)");
}

/** Where the target was out of reach: the closest render was written; say so. */
void warnUnreached (const Outcome& r, double target)
{
    // Goes to stderr, so JSON on stdout stays readable by a program. The exit code is not
    // affected: a render that missed the target still counts as done.
    if (r.target.has_value() && ! r.target->reached)
        std::fprintf (stderr, "tamsel-render: %s: target %.1f LUFS is out of reach; the closest, INPUT %s, gives %s LUFS, written\n",
                      r.in.getFileName().toRawUTF8(), target, signedDb (r.target->inputDb).toRawUTF8(),
                      number (r.target->lufs, 2).toRawUTF8());
}

// A loudness that is not finite appears as null, through jsonNumber.
juce::var targetJson (const Targeted& t, double target)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("lufs", jsonNumber (target));
    o->setProperty ("inputDb", jsonNumber (t.inputDb));
    o->setProperty ("reachedLufs", jsonNumber (t.lufs));
    o->setProperty ("reached", t.reached);
    o->setProperty ("renders", t.renders);
    return juce::var (o);
}

// Handles a single IN and OUT. Failures are thrown up to run, so a return means everything asked
// for was written.
int renderFiles (const Options& o)
{
    // Read first, so a bad state file is reported before IN is loaded.
    const auto settings = settingsOf (o);
    const auto& in = o.inputs[0];
    const bool showProgress = isatty (STDERR_FILENO) != 0;
    const auto r = renderOne (in, o.out, o, settings, progressBar (showProgress));

    // OUT is already in place by now. If the state or the plot cannot be written, the run ends
    // with exit code 1 but OUT remains.
    if (o.saveStateFile.has_value())
    {
        const auto temp = temporarySibling (*o.saveStateFile);
        if (! temp.replaceWithData (r.state.getData(), r.state.getSize()))
            throw Failure { 1, "cannot write " + o.saveStateFile->getFullPathName() };
        commit (temp, *o.saveStateFile);
    }
    if (o.plotFile.has_value())
        plot (*o.plotFile, r.mIn, r.mOut, "Tamsel   IN " + in.getFileName() + "   OUT " + o.out.getFileName());

    auto text = report (in.getFileName(), r.mIn, o.out.getFileName(), r.mOut, o.json);
    if (r.target.has_value())
    {
        if (o.json)
        {
            // The report is parsed back so that "target" can be added beside its other entries,
            // then turned into text again.
            auto json = juce::JSON::parse (text);
            json.getDynamicObject()->setProperty ("target", targetJson (*r.target, *o.targetLufs));
            text = juce::JSON::toString (json, false) + "\n";
        }
        else
            text << targetLine (*r.target, *o.targetLufs) << "\n";
    }
    std::fputs (text.toRawUTF8(), stdout);
    if (o.targetLufs.has_value())
        warnUnreached (r, *o.targetLufs);
    return 0;
}

/** -o DIR IN...: every IN rendered into DIR, several at once, each on its own; one
    summary of all, a failed file named with its error (the others go on). */
int renderBatch (const Options& o)
{
    const auto settings = settingsOf (o);
    const auto& dir = *o.outDir;
    // Filled completely before the threads start. The workers hold references into it, which
    // growing the vector would invalidate.
    std::vector<Outcome> outcomes;
    for (const auto& in : o.inputs)
    {
        // "a.flac" becomes "a.ogg" with --ext ogg. Without --ext the name stays, and so does the
        // format.
        const auto name = o.ext.has_value() ? in.getFileNameWithoutExtension() + "." + *o.ext : in.getFileName();
        const auto out = dir.getChildFile (name);
        // Names are compared before the folder is made or anything is rendered. one/kick.wav and
        // two/kick.wav collide, and with --ext mp3 so do kick.wav and kick.flac; the later render
        // would replace the earlier one.
        for (const auto& earlier : outcomes)
            if (earlier.out == out)
                throw Failure { 2, earlier.in.getFileName() + " and " + in.getFileName() + " would both be written to " + out.getFullPathName() };
        outcomes.push_back ({ in, out, {}, {}, {}, {}, {} });
    }
    if (! dir.isDirectory() && ! dir.createDirectory())
        throw Failure { 1, "cannot make the folder " + dir.getFullPathName() };

    const int files = (int) outcomes.size();
    // hardware_concurrency may return 0 when the number is unknown, which counts as 1. There are
    // no more jobs than files: three files on eight cores use three.
    const int jobs = std::min (files, o.jobs > 0 ? o.jobs : (int) std::max (1u, std::thread::hardware_concurrency()));
    const bool terminal = isatty (STDERR_FILENO) != 0;
    std::atomic<int> next { 0 };
    // Guards the count of finished files and keeps the lines on the terminal from mixing.
    std::mutex lock;
    int finished = 0;
    const auto work = [&]
    {
        // The atomic counter gives every index to exactly one worker, and a worker that finishes
        // early simply takes the next file.
        for (int i = next++; i < files; i = next++)
        {
            // No lock is needed for the slot, because no other worker gets this index.
            auto& r = outcomes[(size_t) i];
            try
            {
                // Happens when DIR is the folder IN is in and the name does not change. It fails
                // this one file instead of the batch.
                if (r.in == r.out)
                    throw Failure { 1, "OUT would be IN itself" };
                // If renderOne throws, the assignment does not take place, so the slot keeps the
                // file names the summary needs.
                r = renderOne (r.in, r.out, o, settings, {});
            }
            catch (const Failure& f)
            {
                r.error = f.message;
            }
            catch (const std::exception& e)   // out of memory, say: that file fails, the others go on
            {
                // An exception that left a thread's function would end the whole program.
                r.error = e.what();
            }
            const std::lock_guard<std::mutex> guard (lock);
            ++finished;
            if (terminal)
                std::fprintf (stderr, "[%d/%d] %s: %s\n", finished, files, r.in.getFileName().toRawUTF8(),
                              r.error.isEmpty() ? "done" : ("failed: " + r.error).toRawUTF8());
        }
    };
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread works too: four jobs mean three extra threads.
    for (int j = 1; j < jobs; ++j)
        workers.emplace_back (work);
    work();
    // After the joins the outcomes can be read without a lock.
    for (auto& w : workers)
        w.join();

    int failed = 0;
    for (const auto& r : outcomes)
        failed += r.error.isNotEmpty() ? 1 : 0;

    if (o.json)
    {
        juce::Array<juce::var> list;
        for (const auto& r : outcomes)
        {
            if (r.error.isNotEmpty())
            {
                auto* e = new juce::DynamicObject();
                e->setProperty ("in", r.in.getFileName());
                e->setProperty ("error", r.error);
                list.add (juce::var (e));
                continue;
            }
            // Goes through report, so an entry has the same fields as the JSON of a single render.
            auto entry = juce::JSON::parse (report (r.in.getFileName(), r.mIn, r.out.getFileName(), r.mOut, true));
            if (r.target.has_value())
                entry.getDynamicObject()->setProperty ("target", targetJson (*r.target, *o.targetLufs));
            list.add (entry);
        }
        auto* root = new juce::DynamicObject();
        root->setProperty ("files", list);
        root->setProperty ("rendered", files - failed);
        root->setProperty ("failed", failed);
        std::fputs ((juce::JSON::toString (juce::var (root), false) + "\n").toRawUTF8(), stdout);
    }
    else
    {
        const auto row = [] (const juce::String& a, const juce::String& b, const juce::String& c, const juce::String& d,
                             const juce::String& e, const juce::String& f)
        {
            // As in report, padding does not shorten, so long names shift their line.
            return a.paddedRight (' ', 24) + b.paddedRight (' ', 24) + c.paddedLeft (' ', 12) + d.paddedLeft (' ', 12)
                 + e.paddedLeft (' ', 14) + f.paddedLeft (' ', 10) + "\n";
        };
        juce::String s = row ("IN", "OUT", "IN LUFS", "OUT LUFS", "OUT true peak", o.targetLufs.has_value() ? "INPUT" : "");
        for (const auto& r : outcomes)
        {
            if (r.error.isNotEmpty())
                s << r.in.getFileName().paddedRight (' ', 24) << "failed: " << r.error << "\n";
            else
                s << row (r.in.getFileName(), r.out.getFileName(), number (r.mIn.integratedLufs, 1), number (r.mOut.integratedLufs, 1),
                          number (r.mOut.truePeakDb, 2) + " dB", r.target.has_value() ? signedDb (r.target->inputDb) : juce::String());
        }
        s << juce::String (files - failed) << " rendered into " << dir.getFullPathName() << ", " << juce::String (failed) << " failed\n";
        std::fputs (s.toRawUTF8(), stdout);
    }
    // A failed file has no target set, so warnUnreached passes over it.
    if (o.targetLufs.has_value())
        for (const auto& r : outcomes)
            warnUnreached (r, *o.targetLufs);
    // One failed file is enough for exit code 1, though the others have been written.
    return failed > 0 ? 1 : 0;
}

// Makes an input file and then takes the same way as a normal single render. Existing files with
// the three demo names in the working directory are replaced.
int renderDemo()
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    Options o;
    o.inputs.add (here.getChildFile ("demo-in.wav"));
    o.out = here.getChildFile ("demo-out.wav");
    o.plotFile = here.getChildFile ("demo.png");
    // These values do not pass through parseValue, so they have to lie within the parameters'
    // ranges as written here.
    o.settings.values = { { "heat", 60.0f }, { "glue", 50.0f }, { "puff", 40.0f }, { "multiband", 1.0f } };

    const auto mix = demoMix();
    // Has to be on disk before renderFiles, which reads its input from there.
    writeFile (o.inputs[0], mix, mix.format);
    std::printf ("Tamsel demo: 20 s of drums, bass and chords through HEAT 60, GLUE 50, PUFF 40, MULTIBAND on\n\n");
    const int result = renderFiles (o);
    std::printf ("\nwrote %s\n      %s\n      %s\n", o.inputs[0].getFullPathName().toRawUTF8(), o.out.getFullPathName().toRawUTF8(),
                 o.plotFile->getFullPathName().toRawUTF8());
    return result;
}
} // namespace

// Returns the exit code of the program; a Failure thrown below ends here as one line on stderr.
int run (const juce::StringArray& args)
{
    try
    {
        // Help, and after it the version, win wherever they stand, even beside arguments that
        // parse would refuse.
        if (args.contains ("--help") || args.contains ("-h"))
        {
            std::fputs (usage, stdout);
            return 0;
        }
        if (args.contains ("--version"))
        {
            std::printf ("tamsel-render %s\n", JucePlugin_VersionString);
            return 0;
        }
        // Has to come before parse, which treats a missing IN and OUT as an error.
        if (args.isEmpty())
            return renderDemo();
        const auto options = parse (args);
        return options.outDir.has_value() ? renderBatch (options) : renderFiles (options);
    }
    catch (const Failure& f)
    {
        std::fprintf (stderr, "tamsel-render: %s\n", f.message.toRawUTF8());
        return f.exitCode;
    }
}

} // namespace tamsel::render
