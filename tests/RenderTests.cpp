#include "TestHelpers.h"

#include "Render.h"

#include <sndfile.h>
#include <unistd.h>

using namespace tamsel::test;
namespace render = tamsel::render;

namespace
{
/** A scratch folder of its own for every test, unique across the processes that
    CTest runs side by side (random temporary names can collide between them). */
struct Scratch
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("tamsel-render-test-" + juce::String ((int) getpid()) + "-" + juce::String (++count()));
    static int& count() { static int n = 0; return n; }
    Scratch() { dir.deleteRecursively(); dir.createDirectory(); }
    ~Scratch() { dir.deleteRecursively(); }
    juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
};

void writeRaw (const juce::File& f, int format, double rate, const std::vector<std::vector<float>>& channels)
{
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = (int) channels.size();
    info.format = format;
    SNDFILE* s = sf_open (f.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (s, nullptr) << sf_strerror (nullptr);
    std::vector<float> inter (channels[0].size() * channels.size());
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (size_t ch = 0; ch < channels.size(); ++ch)
            inter[i * channels.size() + ch] = channels[ch][i];
    sf_writef_float (s, inter.data(), (sf_count_t) channels[0].size());
    sf_close (s);
}

struct Result
{
    int exitCode;
    juce::String output;
};

Result runRenderer (const juce::File& dir, const juce::StringArray& args)
{
    juce::StringArray command { TAMSEL_RENDER_BINARY };
    command.addArray (args);
    juce::ChildProcess child;
    const auto old = juce::File::getCurrentWorkingDirectory();
    dir.setAsCurrentWorkingDirectory();
    const bool started = child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    old.setAsCurrentWorkingDirectory();
    if (! started)
        return { -1, "could not start" };
    const auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    return { (int) child.getExitCode(), text };
}

/** What the processor makes of the input, run here in one go: the whole input
    and a tail of zeros, then the first latency samples dropped. */
std::vector<std::vector<float>> inProcess (const std::vector<std::vector<float>>& in, double rate,
                                           std::initializer_list<std::pair<const char*, float>> params)
{
    TamselProcessor p;
    for (const auto& [id, v] : params)
        setParam (p, id, v);
    p.prepareToPlay (rate, 4096);
    const int latency = p.getLatencySamples();
    const size_t n = in[0].size();
    Stereo padded { std::vector<float> (n + (size_t) latency, 0.0f), std::vector<float> (n + (size_t) latency, 0.0f) };
    std::copy (in[0].begin(), in[0].end(), padded.left.begin());
    std::copy (in.back().begin(), in.back().end(), padded.right.begin());   // mono feeds both sides
    const auto out = run (p, padded, 4096);
    return { { out.left.begin() + latency, out.left.end() }, { out.right.begin() + latency, out.right.end() } };
}

std::vector<std::vector<float>> testSignal (int channels, double rate, double seconds)
{
    const auto s = sine (rate, 330.0, 0.6f, (int) (rate * seconds));
    const auto n = noise ((int) (rate * seconds), 0.3f, 3);
    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> (s.left.size()));
    for (size_t i = 0; i < s.left.size(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            out[(size_t) ch][i] = s.left[i] + (ch == 0 ? n.left[i] : n.right[i]);
    return out;
}
} // namespace

TEST (Render, FilesMatchTheProcessorSampleForSample)
{
    const struct { const char* name; int format; int channels; double rate; float tolerance; } rows[] = {
        { "in.wav",  SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000.0, 0.0f },
        { "in24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100.0, 1.0f / 8388608.0f },
        { "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 96000.0, 1.0f / 8388608.0f },
        { "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 192000.0, 1.0f / 8388608.0f },
        { "in32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 384000.0, 1.0f / 8388608.0f },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        Scratch dir;
        const auto signal = testSignal (r.channels, r.rate, 0.7);
        writeRaw (dir / r.name, r.format, r.rate, signal);
        const auto res = runRenderer (dir.dir, { r.name, juce::String ("out.") + juce::File (r.name).getFileExtension().substring (1),
                                                  "--set", "heat=50", "--set", "puff=30", "--set=multiband=1", "--block", "300" });
        ASSERT_EQ (res.exitCode, 0) << res.output;

        // The source read the way the renderer reads it: through libsndfile as float.
        const auto in = render::readFile (dir / r.name);
        const auto out = render::readFile (dir.dir.getChildFile (juce::String ("out.") + juce::File (r.name).getFileExtension().substring (1)));
        EXPECT_EQ (out.channels.size(), 2u);
        EXPECT_EQ (out.frames(), in.frames());
        EXPECT_EQ (out.sampleRate, r.rate);
        EXPECT_EQ (out.format & SF_FORMAT_TYPEMASK, r.format & SF_FORMAT_TYPEMASK);
        EXPECT_EQ (out.format & SF_FORMAT_SUBMASK, (r.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);

        const auto expected = inProcess (in.channels, r.rate, { { "heat", 50.0f }, { "puff", 30.0f }, { "multiband", 1.0f } });
        float worst = 0.0f;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < expected[ch].size(); ++i)
                worst = std::max (worst, std::abs (out.channels[ch][i] - expected[ch][i]));
        EXPECT_LE (worst, r.tolerance);
    }
}

TEST (Render, ReportOnSignalsKnownByConstruction)
{
    // libebur128 meets EBU Tech 3341/3342: integrated within +-0.1 LU, true peak
    // within +0.2/-0.4 dB; the bounds below are those.
    const double rate = 48000.0;
    const int n = (int) (10 * rate);
    const auto tone = sine (rate, 1000.0, 0.1f, n);   // -20 dBFS in both channels: -20 LUFS

    {
        render::Audio a;
        a.sampleRate = rate;
        a.channels = { tone.left, tone.right };
        const auto m = render::measure (a);
        EXPECT_NEAR (m.integratedLufs, -20.0, 0.1);
        EXPECT_NEAR (m.samplePeakDb, -20.0, 0.01);
        EXPECT_NEAR (m.truePeakDb, -20.0, 0.2);
        EXPECT_NEAR (m.rangeLu, 0.0, 0.1);
        EXPECT_NEAR (m.seconds, 10.0, 1e-9);
        EXPECT_EQ (m.shortTerm.size(), 100u);
        EXPECT_NEAR (m.shortTerm.back(), -20.0f, 0.1f);
        EXPECT_NEAR (m.peakEnvelope.back(), -20.0f, 0.01f);
    }
    {
        // Twenty seconds of silence after it: the gate drops them.
        render::Audio a;
        a.sampleRate = rate;
        a.channels = { tone.left, tone.right };
        for (auto& ch : a.channels)
            ch.resize ((size_t) (30 * rate), 0.0f);
        const auto m = render::measure (a);
        EXPECT_NEAR (m.integratedLufs, -20.0, 0.1);
        EXPECT_NEAR (m.seconds, 30.0, 1e-9);
    }
    {
        // A full-scale square wave: its true peak overshoots its sample peak.
        render::Audio a;
        a.sampleRate = rate;
        std::vector<float> square ((size_t) n);
        for (int i = 0; i < n; ++i)
            square[(size_t) i] = (i / 5) % 2 == 0 ? 1.0f : -1.0f;
        a.channels = { square, square };
        const auto m = render::measure (a);
        EXPECT_NEAR (m.samplePeakDb, 0.0, 1e-9);
        EXPECT_GT (m.truePeakDb, m.samplePeakDb + 0.5);
    }
}

TEST (Render, JsonReportAndPlot)
{
    Scratch dir;
    const double rate = 48000.0;
    const auto tone = sine (rate, 1000.0, 0.1f, (int) (4 * rate));
    writeRaw (dir / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, { tone.left, tone.right });
    const auto res = runRenderer (dir.dir, { "tone.wav", "toned.wav", "--json", "--plot", "tone.png", "--set", "output=-6" });
    ASSERT_EQ (res.exitCode, 0) << res.output;
    const auto json = juce::JSON::parse (res.output);
    ASSERT_TRUE (json.isObject()) << res.output;
    EXPECT_NEAR ((double) json["in"]["integratedLufs"], -20.0, 0.1);
    EXPECT_NEAR ((double) json["out"]["integratedLufs"], -26.0, 0.15);
    EXPECT_NEAR ((double) json["difference"]["integratedLu"], -6.0, 0.05);
    EXPECT_EQ ((int) json["out"]["sampleRate"], 48000);

    const auto image = juce::ImageFileFormat::loadFrom (dir / "tone.png");
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 720);
}

TEST (Render, BadInputFailsCleanly)
{
    const struct { const char* name; juce::StringArray args; int code; const char* message; bool outExisted; } rows[] = {
        { "unknown ID", { "in.wav", "out.wav", "--set", "warmth=3" }, 2, "unknown parameter 'warmth'", false },
        { "not a number", { "in.wav", "out.wav", "--set", "heat=hot" }, 2, "is not a number", true },
        { "out of range", { "in.wav", "out.wav", "--set", "heat=150" }, 2, "outside 0 to 100", false },
        { "bad switch", { "in.wav", "out.wav", "--set", "bypass=maybe" }, 2, "not a switch value", false },
        { "unknown option", { "in.wav", "out.wav", "--loud" }, 2, "unknown option", true },
        { "bad block", { "in.wav", "out.wav", "--block", "0" }, 2, "--block takes", false },
        { "missing OUT", { "in.wav" }, 2, "expected IN and OUT", false },
        { "missing IN", { "nothing.wav", "out.wav" }, 1, "no such file", true },
        { "not audio", { "notes.wav", "out.wav" }, 1, "cannot read", false },
        { "AU format", { "in.au", "out.wav" }, 1, "unsupported file format", true },
        { "three channels", { "three.wav", "out.wav" }, 1, "unsupported channel count 3", false },
        { "22.05 kHz", { "slow.wav", "out.wav" }, 1, "unsupported sample rate 22050", true },
        { "8-bit", { "eight.wav", "out.wav" }, 1, "unsupported sample format", false },
        { "no folder", { "in.wav", "missing/out.wav" }, 1, "no such folder", false },
        { "bad state", { "in.wav", "out.wav", "--state", "notes.wav" }, 1, "not a saved Tamsel state", true },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        Scratch dir;
        const auto tone = sine (48000.0, 440.0, 0.5f, 4800);
        writeRaw (dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000.0, { tone.left, tone.right });
        writeRaw (dir / "in.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 48000.0, { tone.left, tone.right });
        writeRaw (dir / "three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000.0, { tone.left, tone.right, tone.left });
        writeRaw (dir / "slow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050.0, { tone.left, tone.right });
        writeRaw (dir / "eight.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 48000.0, { tone.left, tone.right });
        (dir / "notes.wav").replaceWithText ("these are not samples");
        if (r.outExisted)
            (dir / "out.wav").replaceWithText ("previous contents");
        const auto before = dir.dir.findChildFiles (juce::File::findFiles, false).size();

        const auto res = runRenderer (dir.dir, r.args);
        EXPECT_EQ (res.exitCode, r.code) << res.output;
        EXPECT_TRUE (res.output.contains (r.message)) << res.output;
        EXPECT_TRUE (res.output.startsWith ("tamsel-render: ")) << res.output;
        EXPECT_EQ (res.output.trim().indexOfChar ('\n'), -1) << "one line";
        if (r.outExisted)
            EXPECT_EQ ((dir / "out.wav").loadFileAsString(), "previous contents");
        else
            EXPECT_FALSE ((dir / "out.wav").exists());
        EXPECT_EQ (dir.dir.findChildFiles (juce::File::findFiles, false).size(), before) << "no temporary file left behind";
    }
}

TEST (Render, StateSavedAndReused)
{
    Scratch dir;
    const auto signal = testSignal (2, 48000.0, 0.5);
    writeRaw (dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000.0, signal);
    ASSERT_EQ (runRenderer (dir.dir, { "in.wav", "a.wav", "--set", "glue=70", "--set", "advanced=1", "--set", "ratio=6",
                                       "--save-state", "look.state" }).exitCode, 0);
    ASSERT_EQ (runRenderer (dir.dir, { "in.wav", "b.wav", "--state", "look.state" }).exitCode, 0);
    ASSERT_EQ (runRenderer (dir.dir, { "in.wav", "c.wav", "--state", "look.state", "--set", "ratio=2" }).exitCode, 0);
    EXPECT_TRUE ((dir / "a.wav").hasIdenticalContentTo (dir / "b.wav"));
    EXPECT_FALSE ((dir / "a.wav").hasIdenticalContentTo (dir / "c.wav")) << "--set applies after the state";
}

TEST (Render, HelpAndDemo)
{
    Scratch dir;
    const auto help = runRenderer (dir.dir, { "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.output.contains ("usage: tamsel-render IN OUT"));

    ASSERT_EQ (runRenderer (dir.dir, {}).exitCode, 0);
    const juce::StringArray files { "demo-in.wav", "demo-out.wav", "demo.png" };
    for (const auto& f : files)
    {
        ASSERT_TRUE (dir.dir.getChildFile (f).existsAsFile()) << f;
        dir.dir.getChildFile (f).copyFileTo (dir.dir.getChildFile ("first-" + f));
    }
    const auto second = runRenderer (dir.dir, {});
    ASSERT_EQ (second.exitCode, 0);
    EXPECT_TRUE (second.output.contains ("integrated"));
    for (const auto& f : files)
        EXPECT_TRUE (dir.dir.getChildFile (f).hasIdenticalContentTo (dir.dir.getChildFile ("first-" + f))) << f;

    const auto demo = render::readFile (dir / "demo-in.wav");
    EXPECT_EQ (demo.sampleRate, 48000.0);
    EXPECT_EQ (demo.frames(), 20 * 48000);
    EXPECT_EQ (demo.channels.size(), 2u);
}
