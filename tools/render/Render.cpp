#include "Render.h"

#include "PluginProcessor.h"
#include "Widgets.h"

#include <ebur128.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace tamsel::render
{

namespace
{
double toDb (double gain) { return gain > 0.0 ? 20.0 * std::log10 (gain) : -INFINITY; }

juce::String name (const juce::File& f) { return f.getFileName(); }

/** Owns an open libsndfile handle. */
struct SoundFile
{
    SNDFILE* handle = nullptr;
    ~SoundFile() { if (handle != nullptr) sf_close (handle); }
};

/** A sibling of target that no one else uses, for writing before the rename. */
juce::File temporarySibling (const juce::File& target)
{
    return target.getParentDirectory().getNonexistentChildFile ("." + target.getFileName() + ".part", "", false);
}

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
Audio readFile (const juce::File& file)
{
    if (! file.existsAsFile())
        throw Failure { 1, "cannot read " + file.getFullPathName() + ": no such file" };

    SF_INFO info {};
    SoundFile f;
    f.handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (f.handle == nullptr)
        throw Failure { 1, "cannot read " + file.getFullPathName() + ": " + juce::String (sf_strerror (nullptr)).trim() };

    const int major = info.format & SF_FORMAT_TYPEMASK, sub = info.format & SF_FORMAT_SUBMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_AIFF && major != SF_FORMAT_FLAC)
        throw Failure { 1, name (file) + ": unsupported file format (WAV, AIFF or FLAC only)" };
    if (sub != SF_FORMAT_PCM_16 && sub != SF_FORMAT_PCM_24 && sub != SF_FORMAT_PCM_32 && sub != SF_FORMAT_FLOAT)
        throw Failure { 1, name (file) + ": unsupported sample format (16, 24 or 32-bit integer, or 32-bit float)" };
    if (info.channels < 1 || info.channels > 2)
        throw Failure { 1, name (file) + ": unsupported channel count " + juce::String (info.channels) + " (mono or stereo only)" };
    if (info.samplerate < 44100 || info.samplerate > 384000)
        throw Failure { 1, name (file) + ": unsupported sample rate " + juce::String (info.samplerate) + " Hz (44.1 to 384 kHz)" };

    std::vector<float> interleaved ((size_t) (info.frames * info.channels));
    const auto got = sf_readf_float (f.handle, interleaved.data(), info.frames);
    if (got != info.frames)
        throw Failure { 1, name (file) + ": the file is shorter than its header says" };

    Audio a;
    a.sampleRate = info.samplerate;
    a.format = info.format;
    a.channels.assign ((size_t) info.channels, std::vector<float> ((size_t) info.frames));
    for (sf_count_t i = 0; i < info.frames; ++i)
        for (int ch = 0; ch < info.channels; ++ch)
            a.channels[(size_t) ch][(size_t) i] = interleaved[(size_t) (i * info.channels + ch)];
    return a;
}

void writeFile (const juce::File& file, const Audio& audio, int sourceFormat)
{
    const int major = sourceFormat & SF_FORMAT_TYPEMASK;
    const bool isFloat = (sourceFormat & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    SF_INFO info {};
    info.samplerate = (int) audio.sampleRate;
    info.channels = (int) audio.channels.size();
    info.format = major | (isFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);

    if (! file.getParentDirectory().isDirectory())
        throw Failure { 1, "cannot write " + file.getFullPathName() + ": no such folder" };

    const auto temp = temporarySibling (file);
    {
        SoundFile f;
        f.handle = sf_open (temp.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        if (f.handle == nullptr)
            throw Failure { 1, "cannot write " + file.getFullPathName() + ": " + juce::String (sf_strerror (nullptr)).trim() };
        sf_command (f.handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);   // overs clip instead of wrapping
        // No PEAK chunk: it carries the time of writing, and a render of the same file
        // with the same settings must give the same bytes.
        sf_command (f.handle, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

        const auto frames = audio.frames();
        const int channels = info.channels;
        std::vector<float> interleaved ((size_t) (frames * channels));
        for (int64_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                interleaved[(size_t) (i * channels + ch)] = audio.channels[(size_t) ch][(size_t) i];
        if (sf_writef_float (f.handle, interleaved.data(), frames) != frames)
        {
            sf_close (f.handle);
            f.handle = nullptr;
            temp.deleteFile();
            throw Failure { 1, "cannot write " + file.getFullPathName() + ": the disk refused the data" };
        }
    }
    commit (temp, file);
}

//==============================================================================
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
    if (settings.state.has_value())
        p.setStateInformation (settings.state->getData(), (int) settings.state->getSize());
    for (const auto& [id, value] : settings.values)
    {
        auto* param = p.apvts.getParameter (id);
        if (param == nullptr)
            throw Failure { 2, "unknown parameter '" + id + "'" };
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    const int block = settings.blockSize;
    p.setNonRealtime (true);
    p.prepareToPlay (input.sampleRate, block);
    const int latency = p.getLatencySamples();

    const int64_t frames = input.frames();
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
        buffer.clear();
        for (size_t ch = 0; ch < inChannels; ++ch)
        {
            const int available = (int) juce::jlimit<int64_t> (0, n, frames - pos);
            if (available > 0)
                buffer.copyFrom ((int) ch, 0, input.channels[ch].data() + pos, available);
        }
        p.processBlock (buffer, midi);

        for (int i = 0; i < n; ++i)
        {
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

//==============================================================================
Measurement measure (const Audio& audio)
{
    Measurement m;
    m.sampleRate = audio.sampleRate;
    m.seconds = (double) audio.frames() / audio.sampleRate;
    const auto channels = (unsigned) audio.channels.size();
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> st (
        ebur128_init (channels, (unsigned long) audio.sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK),
        [] (ebur128_state* s) { ebur128_destroy (&s); });
    if (st == nullptr)
        throw Failure { 1, "cannot start the loudness measurement" };

    // One pass in 100 ms hops: the short-term loudness and the peak of each hop
    // are taken on the way for the plot.
    const auto hop = (int64_t) std::lround (audio.sampleRate / 10.0);
    std::vector<float> interleaved ((size_t) (hop * channels));
    for (int64_t pos = 0; pos < audio.frames(); pos += hop)
    {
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
        if ((double) (pos + n) >= 3.0 * audio.sampleRate)
            ebur128_loudness_shortterm (st.get(), &shortTerm);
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
    if (ebur128_loudness_global (st.get(), &value) == EBUR128_SUCCESS)
        m.integratedLufs = value;
    if (ebur128_loudness_range (st.get(), &value) == EBUR128_SUCCESS)
        m.rangeLu = value;
    return m;
}

//==============================================================================
namespace
{
juce::String number (double v, int decimals)
{
    return std::isfinite (v) ? juce::String (v, decimals) : juce::String (v < 0 ? "-inf" : "inf");
}

juce::String difference (double a, double b, const char* unit)
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return "";
    const double d = b - a;
    return (d >= 0.0 ? "+" : "") + juce::String (d, 2) + " " + unit;
}

juce::var jsonNumber (double v) { return std::isfinite (v) ? juce::var (std::round (v * 1000.0) / 1000.0) : juce::var(); }

juce::var jsonOf (const juce::String& fileName, const Measurement& m)
{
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
        auto* root = new juce::DynamicObject();
        root->setProperty ("in", jsonOf (inName, in));
        root->setProperty ("out", jsonOf (outName, out));
        auto* diff = new juce::DynamicObject();
        diff->setProperty ("samplePeakDb", jsonNumber (out.samplePeakDb - in.samplePeakDb));
        diff->setProperty ("truePeakDb", jsonNumber (out.truePeakDb - in.truePeakDb));
        diff->setProperty ("integratedLu", jsonNumber (out.integratedLufs - in.integratedLufs));
        diff->setProperty ("loudnessRangeLu", jsonNumber (out.rangeLu - in.rangeLu));
        root->setProperty ("difference", juce::var (diff));
        return juce::JSON::toString (juce::var (root), false) + "\n";
    }

    const auto row = [] (const juce::String& label, const juce::String& a, const juce::String& b, const juce::String& d)
    {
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

    const double seconds = std::max (in.seconds, 0.1);
    const auto drawPanel = [&] (juce::Rectangle<float> area, const char* axisLabel, float lo, float hi, float step,
                                const std::vector<float>& a, const std::vector<float>& b)
    {
        const auto xAt = [&] (double t) { return area.getX() + (float) (t / seconds) * area.getWidth(); };
        const auto yAt = [&] (float v) { return area.getBottom() - (juce::jlimit (lo, hi, v) - lo) / (hi - lo) * area.getHeight(); };

        // Grid and axes with labels.
        g.setFont (tamsel::font (14.0f));
        for (float v = lo; v <= hi + 1e-3f; v += step)
        {
            g.setColour (Ink::ink.withAlpha (0.12f));
            g.drawHorizontalLine ((int) yAt (v), area.getX(), area.getRight());
            g.setColour (Ink::ink);
            g.drawText (juce::String ((int) v), juce::Rectangle<float> (area.getX() - 56.0f, yAt (v) - 8.0f, 48.0f, 16.0f), juce::Justification::centredRight);
        }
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
                if (! std::isfinite (values[i]) || values[i] < lo - 20.0f)
                {
                    started = false;
                    continue;
                }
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
        curve (b, Ink::accent, 2.5f);
    };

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
    const int frames = (int) (20.0 * rate);
    Audio a;
    a.sampleRate = rate;
    a.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    a.channels.assign (2, std::vector<float> ((size_t) frames, 0.0f));
    auto& L = a.channels[0];
    auto& R = a.channels[1];

    uint32_t seed = 0x7a3c51u;   // a fixed generator, so every run makes the same mix
    const auto noise = [&seed] { seed = seed * 1664525u + 1013904223u; return (float) ((double) (seed >> 8) / 8388608.0 - 1.0); };
    const double beat = 0.5;     // 120 BPM
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    const auto mtof = [] (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); };

    // Am, F, C, G, one chord a bar of four beats.
    const int roots[] = { 45, 41, 48, 43 };
    const int chords[4][3] = { { 57, 60, 64 }, { 57, 60, 65 }, { 55, 60, 64 }, { 55, 59, 62 } };

    float hatState = 0.0f, snareState = 0.0f;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const int beatIndex = (int) (t / beat);
        const double inBeat = t - beatIndex * beat;
        const int bar = beatIndex / 4;
        const int chord = bar % 4;
        double l = 0.0, r = 0.0;

        // Kick on 1 and 3, and an extra push before 3 in every other bar.
        const double eighth = beat / 2.0;
        const int eighthIndex = (int) (t / eighth);
        const double inEighth = t - eighthIndex * eighth;
        const bool kickHere = (beatIndex % 2 == 0 && inBeat < eighth) || (bar % 2 == 1 && eighthIndex % 8 == 3);
        if (kickHere)
        {
            const double kt = beatIndex % 2 == 0 && inBeat < eighth ? inBeat : inEighth;
            const double phase = twoPi * (48.0 * kt + (110.0 / 30.0) * (1.0 - std::exp (-30.0 * kt)));
            const double k = 0.9 * std::exp (-7.0 * kt) * std::sin (phase);
            l += k;
            r += k;
        }

        // Snare on 2 and 4: a tone and a burst of filtered noise.
        const float n = noise();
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
        const double bassEnv = std::exp (-3.0 * inEighth) * std::min (1.0, inEighth * 200.0);
        const double bass = 0.35 * bassEnv * std::tanh (2.5 * std::sin (twoPi * bassFreq * t));
        l += bass;
        r += bass;

        // Chords: three detuned voices, a few harmonics each, swelling every bar.
        const double inBar = t - bar * 4.0 * beat;
        const double padEnv = std::min (1.0, inBar * 2.0) * (0.75 + 0.25 * std::cos (twoPi * inBar / 2.0));
        for (int v = 0; v < 3; ++v)
        {
            const double f = mtof (chords[chord][v]);
            double padL = 0.0, padR = 0.0;
            for (int harmonic = 1; harmonic <= 5; ++harmonic)
            {
                const double weight = 1.0 / (harmonic * harmonic);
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
    const float gain = 0.89f / highest;
    for (auto* ch : { &L, &R })
        for (auto& v : *ch)
            v *= gain;
    return a;
}

//==============================================================================
namespace
{
const char* const usage =
    "usage: tamsel-render IN OUT [options]\n"
    "       tamsel-render            (no arguments: render the built-in demo here)\n"
    "\n"
    "Runs Tamsel over an audio file (WAV, AIFF or FLAC; mono or stereo; 44.1 to 384 kHz;\n"
    "16/24/32-bit integer or 32-bit float) and writes OUT in the same format and rate,\n"
    "stereo, 24-bit unless IN was float, lined up with IN sample for sample.\n"
    "\n"
    "options:\n"
    "  --set ID=VALUE     set a parameter in its own unit (repeatable), e.g. --set heat=60\n"
    "                     IDs: heat glue puff input multiband advanced threshold ratio\n"
    "                          attack release output bypass match (switches: 0 or 1)\n"
    "  --state FILE       start from a saved state chunk (applied before --set)\n"
    "  --save-state FILE  write the state that was used\n"
    "  --block N          host block size, 1 to 65536 (default 512)\n"
    "  --plot PNG         draw short-term loudness and peaks of IN and OUT\n"
    "  --json             print the report as JSON\n"
    "  --help             this text\n"
    "\n"
    "exit codes: 0 done, 1 a file could not be read or written, 2 wrong usage\n";

/** Parses a --set value for a parameter: a number inside its range. */
float parseValue (const juce::String& id, const juce::String& text, juce::RangedAudioParameter& param)
{
    const auto t = text.trim();
    const auto lower = t.toLowerCase();
    if (dynamic_cast<juce::AudioParameterBool*> (&param) != nullptr)
    {
        if (lower == "1" || lower == "on" || lower == "true")
            return 1.0f;
        if (lower == "0" || lower == "off" || lower == "false")
            return 0.0f;
        throw Failure { 2, "value '" + text + "' for " + id + " is not a switch value (0 or 1)" };
    }
    const auto* start = t.toRawUTF8();
    char* end = nullptr;
    const double v = std::strtod (start, &end);
    if (t.isEmpty() || end == start || *end != '\0' || ! std::isfinite (v))
        throw Failure { 2, "value '" + text + "' for " + id + " is not a number" };
    const auto& range = param.getNormalisableRange();
    if (v < range.start || v > range.end)
        throw Failure { 2, "value " + t + " for " + id + " is outside " + juce::String (range.start) + " to " + juce::String (range.end) };
    return (float) v;
}

struct Options
{
    juce::File in, out;
    std::optional<juce::File> plotFile, stateFile, saveStateFile;
    Settings settings;
    bool json = false;
};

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
        const bool hasInline = arg.startsWith ("--") && arg.containsChar ('=');   // --block=256
        if (hasInline)
        {
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
        }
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
            if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 6 || text.getIntValue() < 1 || text.getIntValue() > 65536)
                throw Failure { 2, "--block takes a whole number from 1 to 65536, not '" + text + "'" };
            o.settings.blockSize = text.getIntValue();
        }
        else if (arg == "--json")
            o.json = true;
        else if (arg.startsWith ("-") && arg != "-")
            throw Failure { 2, "unknown option '" + arg + "' (see --help)" };
        else
            positional.add (arg);
    }

    if (positional.size() != 2)
        throw Failure { 2, "expected IN and OUT (see --help)" };
    o.in = cwd.getChildFile (positional[0]);
    o.out = cwd.getChildFile (positional[1]);
    if (o.in == o.out)
        throw Failure { 2, "OUT must not be IN" };
    return o;
}

/** A progress bar on stderr, only for a terminal and for renders longer than a second. */
std::function<void (double)> progressBar (bool show)
{
    if (! show)
        return {};
    return [last = -1] (double done) mutable
    {
        const int percent = (int) (done * 100.0);
        if (percent == last)
            return;
        last = percent;
        const int filled = percent * 40 / 100;
        std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(), std::string ((size_t) (40 - filled), ' ').c_str(), percent);
        if (percent >= 100)
            std::fprintf (stderr, "\r%60s\r", "");
        std::fflush (stderr);
    };
}

int renderFiles (const Options& o)
{
    const auto input = readFile (o.in);
    auto settings = o.settings;
    if (o.stateFile.has_value())
    {
        juce::MemoryBlock chunk;
        if (! o.stateFile->loadFileAsData (chunk))
            throw Failure { 1, "cannot read " + o.stateFile->getFullPathName() };
        if (TamselProcessor::parseStateChunk (chunk.getData(), (int) chunk.getSize()) == nullptr)
            throw Failure { 1, o.stateFile->getFileName() + " is not a saved Tamsel state" };
        settings.state = chunk;
    }

    const bool showProgress = isatty (STDERR_FILENO) != 0 && (double) input.frames() / input.sampleRate > 1.0;
    juce::MemoryBlock used;
    const auto output = process (input, settings, &used, progressBar (showProgress));
    writeFile (o.out, output, input.format);

    if (o.saveStateFile.has_value())
    {
        const auto temp = temporarySibling (*o.saveStateFile);
        if (! temp.replaceWithData (used.getData(), used.getSize()))
            throw Failure { 1, "cannot write " + o.saveStateFile->getFullPathName() };
        commit (temp, *o.saveStateFile);
    }

    const auto mIn = measure (input), mOut = measure (output);
    if (o.plotFile.has_value())
        plot (*o.plotFile, mIn, mOut, "Tamsel   IN " + o.in.getFileName() + "   OUT " + o.out.getFileName());
    std::fputs (report (o.in.getFileName(), mIn, o.out.getFileName(), mOut, o.json).toRawUTF8(), stdout);
    return 0;
}

int renderDemo()
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    Options o;
    o.in = here.getChildFile ("demo-in.wav");
    o.out = here.getChildFile ("demo-out.wav");
    o.plotFile = here.getChildFile ("demo.png");
    o.settings.values = { { "heat", 60.0f }, { "glue", 50.0f }, { "puff", 40.0f }, { "multiband", 1.0f } };

    const auto mix = demoMix();
    writeFile (o.in, mix, mix.format);
    std::printf ("Tamsel demo: 20 s of drums, bass and chords through HEAT 60, GLUE 50, PUFF 40, MULTIBAND on\n\n");
    const int result = renderFiles (o);
    std::printf ("\nwrote %s\n      %s\n      %s\n", o.in.getFullPathName().toRawUTF8(), o.out.getFullPathName().toRawUTF8(),
                 o.plotFile->getFullPathName().toRawUTF8());
    return result;
}
} // namespace

int run (const juce::StringArray& args)
{
    try
    {
        if (args.contains ("--help") || args.contains ("-h"))
        {
            std::fputs (usage, stdout);
            return 0;
        }
        if (args.isEmpty())
            return renderDemo();
        return renderFiles (parse (args));
    }
    catch (const Failure& f)
    {
        std::fprintf (stderr, "tamsel-render: %s\n", f.message.toRawUTF8());
        return f.exitCode;
    }
}

} // namespace tamsel::render
