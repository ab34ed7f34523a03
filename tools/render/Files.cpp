// Audio files in and out through libsndfile: the formats by extension, reading,
// and writing through a temporary file renamed into place.
#include "Parts.h"

#include <sndfile.h>

#include <algorithm>
#include <mutex>

namespace tamsel::render
{

namespace
{
juce::String name (const juce::File& f) { return f.getFileName(); }

/** Owns an open libsndfile handle. */
struct SoundFile
{
    SNDFILE* handle = nullptr;
    ~SoundFile() { if (handle != nullptr) sf_close (handle); }
};
} // namespace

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
    return formats;
}

std::optional<OutFormat> outFormatOf (const juce::File& file)
{
    const auto extension = file.getFileExtension().trimCharactersAtStart (".").toLowerCase();
    for (const auto& f : outFormats())
        if (extension == f.extension)
            return f;
    return std::nullopt;
}

juce::String writableExtensions()
{
    juce::StringArray list;
    for (const auto& f : outFormats())
        list.add (juce::String (".") + f.extension);
    return list.joinIntoString (" ");
}

namespace
{
juce::String kiloHertz (int rate)
{
    return juce::String (rate / 1000.0, rate % 1000 == 0 ? 0 : 1);
}

/** libsndfile's last error for an open that failed; its message for a null handle is
    global, so the open and the message go together under one lock. */
std::mutex openLock;
} // namespace

Audio readFile (const juce::File& file)
{
    if (! file.existsAsFile())
        throw Failure { 1, "cannot read " + file.getFullPathName() + ": no such file" };

    SF_INFO info {};
    SoundFile f;
    {
        const std::lock_guard<std::mutex> lock (openLock);
        f.handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        if (f.handle == nullptr)
            throw Failure { 1, "cannot read " + file.getFullPathName() + ": " + juce::String (sf_strerror (nullptr)).trim() };
    }

    const int major = info.format & SF_FORMAT_TYPEMASK, sub = info.format & SF_FORMAT_SUBMASK;
    const bool pcm = sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_FLOAT;
    const bool coded = (major == SF_FORMAT_OGG && (sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS))
                    || (major == SF_FORMAT_MPEG && (sub == SF_FORMAT_MPEG_LAYER_I || sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III));
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_AIFF && major != SF_FORMAT_FLAC && ! coded)
        throw Failure { 1, name (file) + ": unsupported file format (WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3 only)" };
    if (! coded && ! pcm)
        throw Failure { 1, name (file) + ": unsupported sample format (16, 24 or 32-bit integer, or 32-bit float)" };
    if (info.channels < 1 || info.channels > 2)
        throw Failure { 1, name (file) + ": unsupported channel count " + juce::String (info.channels) + " (mono or stereo only)" };
    if (info.samplerate < 44100 || info.samplerate > 384000)
        throw Failure { 1, name (file) + ": unsupported sample rate " + juce::String (info.samplerate) + " Hz (44.1 to 384 kHz)" };

    // Coded streams are read to their end (their headers may only estimate the
    // length); sample formats must hold as many frames as their header says.
    std::vector<float> interleaved;
    std::vector<float> chunk ((size_t) (65536 * info.channels));
    for (;;)
    {
        const auto got = sf_readf_float (f.handle, chunk.data(), 65536);
        interleaved.insert (interleaved.end(), chunk.begin(), chunk.begin() + (long) (got * info.channels));
        if (got < 65536)
            break;
    }
    const auto frames = (sf_count_t) interleaved.size() / info.channels;
    if (! coded && frames != info.frames)
        throw Failure { 1, name (file) + ": the file is shorter than its header says" };

    Audio a;
    a.sampleRate = info.samplerate;
    a.format = info.format;
    a.channels.assign ((size_t) info.channels, std::vector<float> ((size_t) frames));
    for (sf_count_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < info.channels; ++ch)
            a.channels[(size_t) ch][(size_t) i] = interleaved[(size_t) (i * info.channels + ch)];
    return a;
}

juce::String unwritable (const juce::File& file)
{
    return "cannot write " + file.getFileName() + ": OUT's extension names its format, and these are written: " + writableExtensions();
}

OutFormat writableFormat (const juce::File& file, int rate)
{
    const auto format = outFormatOf (file);
    if (! format.has_value())
        throw Failure { 2, unwritable (file) };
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

void writeFile (const juce::File& file, const Audio& audio, int sourceFormat, double quality)
{
    const int rate = (int) audio.sampleRate;
    const auto format = writableFormat (file, rate);

    const bool isFloat = (sourceFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = (int) audio.channels.size();
    info.format = format.major | (format.subtype != 0 ? format.subtype : (isFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24));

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
                int mode = SF_BITRATE_MODE_VARIABLE;
                sf_command (f.handle, SFC_SET_BITRATE_MODE, &mode, sizeof (mode));
            }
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
        const bool closed = sf_close (f.handle) == 0;   // closed whatever the write did
        f.handle = nullptr;
        if (! wrote || ! closed)
        {
            temp.deleteFile();
            throw Failure { 1, "cannot write " + file.getFullPathName() + ": the disk refused the data" };
        }
        f.handle = nullptr;
    }
    commit (temp, file);
}

} // namespace tamsel::render
