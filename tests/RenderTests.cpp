/*
 * Tests the command-line renderer from outside and some of its functions from inside. Most tests
 * write input files with libsndfile into a scratch folder, run the renderer there as a child
 * process, and judge its exit code, its text and the files it leaves. The sample-exact test works
 * out its expectation in this process with a TamselProcessor, and the measuring and the loudness
 * search are also called directly on made-up data. Exit code 0 stands for success, 1 for an input
 * or file that fails, and 2 for a wrong command line.
 */
#include "TestHelpers.h"

#include "Render.h"

#include <sndfile.h>
#include <cstring>
#include <unistd.h>

using namespace tamsel::test;
namespace render = tamsel::render;

namespace
{
/** A scratch folder of its own for every test, unique across the processes that
    CTest runs side by side (random temporary names can collide between them). */
struct Scratch
{
    // The counter goes up with each Scratch built, so a test that makes one per table row gets a
    // new, empty folder for every row.
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("tamsel-render-test-" + juce::String ((int) getpid()) + "-" + juce::String (++count()));
    static int& count() { static int n = 0; return n; }
    // Process IDs come round again, so a folder left by a process that died early may have this
    // very name; it is emptied before use.
    Scratch() { dir.deleteRecursively(); dir.createDirectory(); }
    // Runs on every way out of the test, also when an ASSERT returns early.
    ~Scratch() { dir.deleteRecursively(); }
    // Only builds the path and creates nothing. A name may hold a subfolder, as in "mp3s/a.mp3".
    juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
};

// Writes a test input in the given container and coding. The first channel sets the number of
// frames, so the others must be at least as long, and the list must not be empty. A failed ASSERT
// leaves only this function; the calling test goes on.
void writeRaw (const juce::File& f, int format, double rate, const std::vector<std::vector<float>>& channels)
{
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = (int) channels.size();
    info.format = format;
    SNDFILE* s = sf_open (f.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (s, nullptr) << sf_strerror (nullptr);
    // libsndfile takes interleaved samples: with two channels, frame 3 lands at indices 6 and 7.
    std::vector<float> inter (channels[0].size() * channels.size());
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (size_t ch = 0; ch < channels.size(); ++ch)
            inter[i * channels.size() + ch] = channels[ch][i];
    // The count is in frames, not in single samples. libsndfile converts the floats to the coding
    // named in info.format.
    sf_writef_float (s, inter.data(), (sf_count_t) channels[0].size());
    // Closing completes the header and the data, so it has to happen before the renderer opens the
    // file.
    sf_close (s);
}

// What one run of the renderer left behind: its exit code, or -1 if it did not start, and
// everything it wrote to stdout and stderr in one string.
struct Result
{
    int exitCode;
    juce::String output;
};

// Runs the renderer inside dir, so the tests can pass bare file names. The arguments go over as a
// list, without a shell, and need no quoting.
Result runRenderer (const juce::File& dir, const juce::StringArray& args)
{
    juce::StringArray command { TAMSEL_RENDER_BINARY };
    command.addArray (args);
    juce::ChildProcess child;
    const auto old = juce::File::getCurrentWorkingDirectory();
    // The child inherits the working directory at its start. The directory belongs to the whole
    // test process, so it is put back straight after the start, before the early return.
    dir.setAsCurrentWorkingDirectory();
    const bool started = child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    old.setAsCurrentWorkingDirectory();
    if (! started)
        return { -1, "could not start" };
    // The output is read before the wait: a child that fills the pipe would otherwise block on
    // writing while this side waits for it to end.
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
    // The tail is as long as the latency. Dropping that many samples from the front then leaves
    // exactly n, and sample i of the result belongs to sample i of the input.
    Stereo padded { std::vector<float> (n + (size_t) latency, 0.0f), std::vector<float> (n + (size_t) latency, 0.0f) };
    std::copy (in[0].begin(), in[0].end(), padded.left.begin());
    std::copy (in.back().begin(), in.back().end(), padded.right.begin());   // mono feeds both sides
    const auto out = run (p, padded, 4096);
    return { { out.left.begin() + latency, out.left.end() }, { out.right.begin() + latency, out.right.end() } };
}

// A sine shared by all channels plus noise that differs between the first channel and the rest. A
// stereo signal thus has two unlike sides, and the mono one equals its left side.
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
    // The tolerance is 0 where OUT is float. Elsewhere it is 1 / 8388608, or 2 to the power of
    // -23, one step of a 24-bit sample.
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
        // Both spellings of an option are used, "--set x" and "--set=x". The block of 300 differs
        // from the 4096 used in inProcess, so the result must not depend on the block size.
        const auto res = runRenderer (dir.dir, { r.name, juce::String ("out.") + juce::File (r.name).getFileExtension().substring (1),
                                                  "--set", "heat=50", "--set", "puff=30", "--set=multiband=1", "--block", "300" });
        ASSERT_EQ (res.exitCode, 0) << res.output;

        // The source read the way the renderer reads it: through libsndfile as float.
        const auto in = render::readFile (dir / r.name);
        const auto out = render::readFile (dir.dir.getChildFile (juce::String ("out.") + juce::File (r.name).getFileExtension().substring (1)));
        // OUT is stereo for the mono row as well.
        EXPECT_EQ (out.channels.size(), 2u);
        EXPECT_EQ (out.frames(), in.frames());
        EXPECT_EQ (out.sampleRate, r.rate);
        EXPECT_EQ (out.format & SF_FORMAT_TYPEMASK, r.format & SF_FORMAT_TYPEMASK);
        // Float stays float and every other coding in the table becomes 24-bit: the 16-bit AIFF
        // goes up, the 32-bit WAV goes down.
        EXPECT_EQ (out.format & SF_FORMAT_SUBMASK, (r.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);

        const auto expected = inProcess (in.channels, r.rate, { { "heat", 50.0f }, { "puff", 30.0f }, { "multiband", 1.0f } });
        // Only the largest error over both channels is kept, so a mismatch gives one failure and
        // not one per sample.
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
        // The mean square of a sine lies 3 dB below its peak, and the sum over two equal channels
        // gives the 3 dB back, hence the same -20 for loudness and peak.
        EXPECT_NEAR (m.integratedLufs, -20.0, 0.1);
        EXPECT_NEAR (m.samplePeakDb, -20.0, 0.01);
        EXPECT_NEAR (m.truePeakDb, -20.0, 0.2);
        EXPECT_NEAR (m.rangeLu, 0.0, 0.1);
        EXPECT_NEAR (m.seconds, 10.0, 1e-9);
        // One entry per 100 ms: 10 s give 100.
        EXPECT_EQ (m.shortTerm.size(), 100u);
        // The last entry is the one to look at, as the 3 s window of the short-term loudness is
        // filled with tone by then.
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
        // Averaged over all 30 s the energy would be a third, and the result about 4.8 LU lower,
        // near -24.8.
        EXPECT_NEAR (m.integratedLufs, -20.0, 0.1);
        EXPECT_NEAR (m.seconds, 30.0, 1e-9);
    }
    {
        // A full-scale square wave: its true peak overshoots its sample peak.
        render::Audio a;
        a.sampleRate = rate;
        std::vector<float> square ((size_t) n);
        // Five samples up and five down make a 4800 Hz wave at 48 kHz. The samples stay at +-1,
        // but the band-limited curve through them swings beyond.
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
    // The whole output has to parse, and it holds stderr too, so with --json the renderer may
    // print nothing besides the report, not even about the plot.
    const auto json = juce::JSON::parse (res.output);
    ASSERT_TRUE (json.isObject()) << res.output;
    EXPECT_NEAR ((double) json["in"]["integratedLufs"], -20.0, 0.1);
    // The tone at -20 LUFS leaves 6 dB lower through output=-6. The difference has the tightest
    // bound, as an error common to both measurements cancels out of it.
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
    // code is 2 where the command line itself is wrong and 1 where a file, folder or state it
    // names cannot be used. outExisted puts an earlier out.wav in place first; rows with and
    // without one are mixed.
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
        // Every row gets the full set of input files, though it uses few of them; its arguments
        // pick which.
        const auto tone = sine (48000.0, 440.0, 0.5f, 4800);
        writeRaw (dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000.0, { tone.left, tone.right });
        writeRaw (dir / "in.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 48000.0, { tone.left, tone.right });
        writeRaw (dir / "three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000.0, { tone.left, tone.right, tone.left });
        writeRaw (dir / "slow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050.0, { tone.left, tone.right });
        writeRaw (dir / "eight.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 48000.0, { tone.left, tone.right });
        (dir / "notes.wav").replaceWithText ("these are not samples");
        if (r.outExisted)
            (dir / "out.wav").replaceWithText ("previous contents");
        // Counted after all the inputs and any earlier out.wav are in place, so the count must be
        // the same after the failed run. Hidden files count too.
        const auto before = dir.dir.findChildFiles (juce::File::findFiles, false).size();

        const auto res = runRenderer (dir.dir, r.args);
        EXPECT_EQ (res.exitCode, r.code) << res.output;
        EXPECT_TRUE (res.output.contains (r.message)) << res.output;
        EXPECT_TRUE (res.output.startsWith ("tamsel-render: ")) << res.output;
        // trim takes off the newline at the end; another one inside would mean a second line.
        EXPECT_EQ (res.output.trim().indexOfChar ('\n'), -1) << "one line";
        // A failed run must not touch an OUT that was there before, nor leave a new one.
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
    // ASSERT and not EXPECT, since the later runs need the state file and the comparisons need all
    // three renders.
    ASSERT_EQ (runRenderer (dir.dir, { "in.wav", "a.wav", "--set", "glue=70", "--set", "advanced=1", "--set", "ratio=6",
                                       "--save-state", "look.state" }).exitCode, 0);
    ASSERT_EQ (runRenderer (dir.dir, { "in.wav", "b.wav", "--state", "look.state" }).exitCode, 0);
    ASSERT_EQ (runRenderer (dir.dir, { "in.wav", "c.wav", "--state", "look.state", "--set", "ratio=2" }).exitCode, 0);
    EXPECT_TRUE ((dir / "a.wav").hasIdenticalContentTo (dir / "b.wav"));
    // If the state came last, ratio would go back to 6 and c.wav would match a.wav.
    EXPECT_FALSE ((dir / "a.wav").hasIdenticalContentTo (dir / "c.wav")) << "--set applies after the state";
}

TEST (Render, HelpAndDemo)
{
    Scratch dir;
    const auto help = runRenderer (dir.dir, { "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.output.contains ("usage: tamsel-render IN OUT"));
    const auto version = runRenderer (dir.dir, { "--version" });
    EXPECT_EQ (version.exitCode, 0);
    // Compared as a whole, newline included. The macro has to be a string literal, since the
    // compiler joins it with its neighbours.
    EXPECT_EQ (version.output, "tamsel-render " JucePlugin_VersionString "\n");

    // Without arguments the renderer makes its demo: an input, its render and a plot.
    ASSERT_EQ (runRenderer (dir.dir, {}).exitCode, 0);
    const juce::StringArray files { "demo-in.wav", "demo-out.wav", "demo.png" };
    for (const auto& f : files)
    {
        ASSERT_TRUE (dir.dir.getChildFile (f).existsAsFile()) << f;
        // The second run writes to the same names, so the first results are set aside to be
        // compared byte for byte.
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

TEST (Render, EveryExtensionWritesItsOwnFormat)
{
    // A WAV in, each extension out: the file holds what its name says (libsndfile's
    // own reading of the container and coding), at IN's rate, in stereo.
    Scratch dir;
    const auto signal = testSignal (2, 48000.0, 1.0);
    writeRaw (dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000.0, signal);
    // Case does not matter in an extension, as out.AIFF shows. Vorbis and Opus share the Ogg
    // container, so only the subtype tells those two apart.
    const struct { const char* name; int major; int subtype; } rows[] = {
        { "out.wav", SF_FORMAT_WAV, SF_FORMAT_PCM_24 }, { "out.aif", SF_FORMAT_AIFF, SF_FORMAT_PCM_24 },
        { "out.AIFF", SF_FORMAT_AIFF, SF_FORMAT_PCM_24 }, { "out.flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24 },
        { "out.ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS }, { "out.opus", SF_FORMAT_OGG, SF_FORMAT_OPUS },
        { "out.mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const auto res = runRenderer (dir.dir, { "in.wav", r.name, "--set", "heat=40" });
        ASSERT_EQ (res.exitCode, 0) << res.output;
        SF_INFO info {};
        SNDFILE* f = sf_open ((dir / r.name).getFullPathName().toRawUTF8(), SFM_READ, &info);
        ASSERT_NE (f, nullptr);
        sf_close (f);
        EXPECT_EQ (info.format & SF_FORMAT_TYPEMASK, r.major);
        EXPECT_EQ (info.format & SF_FORMAT_SUBMASK, r.subtype);
        EXPECT_EQ (info.samplerate, 48000);
        EXPECT_EQ (info.channels, 2);
        // IN may be any of them too.
        const auto back = runRenderer (dir.dir, { r.name, juce::String ("back-") + r.name + ".wav" });
        EXPECT_EQ (back.exitCode, 0) << back.output;
    }

    // Float IN stays float where the container holds it; FLAC cannot, and takes 24-bit.
    writeRaw (dir / "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000.0, signal);
    // The same float IN gives two subtypes, so the choice depends on the container of OUT as well
    // as on IN.
    for (const auto& [name, subtype] : { std::pair ("f.aiff", SF_FORMAT_FLOAT), std::pair ("f.flac", SF_FORMAT_PCM_24) })
    {
        ASSERT_EQ (runRenderer (dir.dir, { "float.wav", name }).exitCode, 0);
        EXPECT_EQ (render::readFile (dir / name).format & SF_FORMAT_SUBMASK, subtype) << name;
    }

    // An extension it cannot write, or a rate the format cannot take: wrong usage,
    // said before anything is written, and nothing is left.
    writeRaw (dir / "cd.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100.0, signal);
    // Taken after cd.wav is written. One count serves all three rows, because none of them may
    // leave a file.
    const auto before = dir.dir.findChildFiles (juce::File::findFiles, false).size();
    // An unknown extension, none at all, and a 44.1 kHz IN for a format that takes 48 kHz. Each
    // message tells the user what would be accepted.
    for (const auto& [args, message] : { std::pair (juce::StringArray { "in.wav", "out.xyz" }, ".wav .aif .aiff .flac .ogg .opus .mp3"),
                                         std::pair (juce::StringArray { "in.wav", "out" }, "OUT's extension names its format"),
                                         std::pair (juce::StringArray { "cd.wav", "cd.opus" }, ".opus takes 48 kHz") })
    {
        const auto res = runRenderer (dir.dir, args);
        EXPECT_EQ (res.exitCode, 2) << res.output;
        EXPECT_TRUE (res.output.contains (message)) << res.output;
        EXPECT_EQ (dir.dir.findChildFiles (juce::File::findFiles, false).size(), before) << res.output;
    }
}

TEST (Render, MonoReadsAsTheSameAudioInStereo)
{
    // The same audio as a mono file and as a stereo file of two equal channels: the
    // mono IN is measured as dual mono, so both report the same loudness, IN and OUT.
    Scratch dir;
    const auto mono = testSignal (1, 48000.0, 6.0);
    writeRaw (dir / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000.0, mono);
    writeRaw (dir / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000.0, { mono[0], mono[0] });
    // Index 0 is the report on the mono file, index 1 the one on the stereo file.
    juce::var reports[2];
    for (int k = 0; k < 2; ++k)
    {
        const auto res = runRenderer (dir.dir, { k == 0 ? "mono.wav" : "stereo.wav", k == 0 ? "m.wav" : "s.wav", "--set", "glue=50", "--json" });
        ASSERT_EQ (res.exitCode, 0) << res.output;
        reports[k] = juce::JSON::parse (res.output);
    }
    for (const char* side : { "in", "out" })
    {
        SCOPED_TRACE (side);
        // Measured as a single channel, the mono file would read about 3 LU lower, far outside
        // this bound.
        EXPECT_NEAR ((double) reports[0][side]["integratedLufs"], (double) reports[1][side]["integratedLufs"], 0.05);
    }
    EXPECT_NEAR ((double) reports[0]["difference"]["integratedLu"], (double) reports[1]["difference"]["integratedLu"], 0.05);
}

TEST (Render, FolderOfFilesInParallel)
{
    // Three INs, one of them not audio: two OUTs, the third named with its error in
    // the summary, exit 1, no temporary file anywhere; one job or two, the same bytes.
    Scratch dir;
    writeRaw (dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000.0, testSignal (2, 48000.0, 1.5));
    // Unlike a.wav in rate, channels and coding, so one run has to cope with mixed inputs.
    writeRaw (dir / "b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100.0, testSignal (1, 44100.0, 1.0));
    (dir / "notes.wav").replaceWithText ("these are not samples");
    for (const char* jobs : { "1", "2" })
    {
        SCOPED_TRACE (jobs);
        // The bad file stands in the middle, so b.flac shows that a failure does not stop the
        // files after it.
        const auto res = runRenderer (dir.dir, { "-o", juce::String ("out") + jobs, "a.wav", "notes.wav", "b.flac", "--jobs", jobs,
                                                 "--set", "heat=60", "--json" });
        EXPECT_EQ (res.exitCode, 1) << res.output;
        const auto summary = juce::JSON::parse (res.output);
        ASSERT_TRUE (summary.isObject()) << res.output;
        EXPECT_EQ ((int) summary["rendered"], 2);
        EXPECT_EQ ((int) summary["failed"], 1);
        const auto* files = summary["files"].getArray();
        ASSERT_NE (files, nullptr);
        // The failed file has its entry too, and the list keeps the order of the command line,
        // also when two jobs run side by side: notes.wav is at 1, b.flac at 2.
        ASSERT_EQ (files->size(), 3);
        EXPECT_EQ ((*files)[1]["in"].toString(), "notes.wav");
        EXPECT_TRUE ((*files)[1]["error"].toString().contains ("cannot read")) << res.output;
        EXPECT_EQ ((*files)[2]["out"]["file"].toString(), "b.flac");
        // The pointer from toRawUTF8 is good only until the end of this statement, which is long
        // enough to build the path.
        const auto out = dir / (juce::String ("out") + jobs).toRawUTF8();
        juce::StringArray names;
        for (const auto& f : out.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, true))
            names.add (f.getFileName());
        // A folder is listed in no fixed order, so the names are sorted before the comparison.
        names.sort (false);
        EXPECT_EQ (names, juce::StringArray ({ "a.wav", "b.flac" }));
        // The list above leaves out hidden files; this looks for names that begin with a dot, in
        // subfolders too.
        EXPECT_EQ (out.findChildFiles (juce::File::findFiles, true, ".*").size(), 0) << "a temporary file was left";
    }
    for (const char* name : { "a.wav", "b.flac" })
        EXPECT_TRUE ((dir / "out1").getChildFile (name).hasIdenticalContentTo ((dir / "out2").getChildFile (name))) << name;

    // --ext writes every OUT in one format; the text summary names the failure too.
    const auto res = runRenderer (dir.dir, { "-o", "mp3s", "a.wav", "notes.wav", "--ext", "mp3" });
    EXPECT_EQ (res.exitCode, 1) << res.output;
    EXPECT_TRUE ((dir / "mp3s/a.mp3").existsAsFile());
    EXPECT_TRUE (res.output.contains ("notes.wav") && res.output.contains ("failed")) << res.output;
    // A plot cannot be combined with -o, even for a single IN, and an extension it cannot write is
    // refused as well. Both are wrong usage, hence 2, although a.wav is good.
    EXPECT_EQ (runRenderer (dir.dir, { "-o", "x", "a.wav", "--plot", "p.png" }).exitCode, 2);
    EXPECT_EQ (runRenderer (dir.dir, { "-o", "x", "a.wav", "--ext", "doc" }).exitCode, 2);
}

TEST (Render, TargetLoudness)
{
    Scratch dir;
    // A quiet programme (about -27 LUFS) brought to -14.
    auto quiet = testSignal (2, 48000.0, 8.0);
    for (auto& ch : quiet)
        for (auto& v : ch)
            v *= 0.1f;
    writeRaw (dir / "quiet.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000.0, quiet);
    juce::String chosen;
    // The second run repeats the first with the same arguments and must choose the same INPUT. It
    // is compared as text, so the digits themselves have to agree.
    for (int run = 0; run < 2; ++run)
    {
        const auto res = runRenderer (dir.dir, { "quiet.wav", "loud.wav", "--target-lufs", "-14", "--set", "glue=40", "--json" });
        ASSERT_EQ (res.exitCode, 0) << res.output;
        const auto json = juce::JSON::parse (res.output);
        EXPECT_NEAR ((double) json["out"]["integratedLufs"], -14.0, 0.1) << res.output;
        EXPECT_TRUE ((bool) json["target"]["reached"]);
        EXPECT_LE ((int) json["target"]["renders"], 4) << "a few renders";
        const auto input = json["target"]["inputDb"].toString();
        if (run == 0)
            chosen = input;
        else
            EXPECT_EQ (input, chosen) << "the same search every time";
    }

    // A lossy OUT: what the search reports is the loudness of the file as coded.
    {
        const auto res = runRenderer (dir.dir, { "quiet.wav", "quiet.mp3", "--target-lufs", "-14", "--set", "glue=40", "--json" });
        ASSERT_EQ (res.exitCode, 0) << res.output;
        const auto json = juce::JSON::parse (res.output);
        // Equal to the last bit: both numbers have to come from one measurement of the coded file,
        // not one from before the coding and one from after.
        EXPECT_EQ ((double) json["target"]["reachedLufs"], (double) json["out"]["integratedLufs"]) << res.output;
    }

    // Out of reach: +12 dB cannot bring a very quiet programme to -14; the closest
    // render is written, the reason said, and that is no error.
    for (auto& ch : quiet)
        for (auto& v : ch)
            v *= 0.01f;
    // The samples now have 0.001 of their first level. The second step took off 40 dB, from about
    // -27 to about -67 LUFS, and +12 dB of INPUT brings that only to about -55.
    writeRaw (dir / "faint.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000.0, quiet);
    const auto res = runRenderer (dir.dir, { "faint.wav", "faint-out.wav", "--target-lufs", "-14" });
    EXPECT_EQ (res.exitCode, 0) << res.output;
    EXPECT_TRUE (res.output.contains ("out of reach") && res.output.contains ("INPUT +12.0 dB")) << res.output;
    EXPECT_TRUE ((dir / "faint-out.wav").existsAsFile());
}

TEST (Render, InputSearchOnAnyRender)
{
    // The search alone, on renders made up from the INPUT: a louder INPUT always gives
    // a louder OUT, along a curve (as a limiter bends it).
    const auto curve = [] (float db) { return -30.0 + 0.9 * db + 0.02 * db * db; };
    // Out of reach, the render kept is the one at that end of the travel (edge).
    const struct { const char* name; float start; double target; bool reached; float edge; } rows[] = {
        { "from 0 dB, up", 0.0f, -25.0, true, 0.0f },
        { "from 0 dB, down", 0.0f, -34.0, true, 0.0f },
        { "from the top", 12.0f, -31.5, true, 0.0f },
        { "out of reach above", 0.0f, -10.0, false, 12.0f },
        { "out of reach below", 3.0f, -50.0, false, -12.0f },
    };
    // The curve rises over the whole travel, from -37.92 at -12 dB through -30 at 0 to -16.32 at
    // +12. So -25 is met at +5 dB and -34 at -5 dB, while -10 and -50 lie beyond the ends. edge is
    // read only in the rows out of reach.
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        std::vector<float> tried;
        // Takes the place of a real render and notes each INPUT it is asked for. Output and state
        // are marked with their trial, so the checks below can tell whose they are.
        const auto render = [&] (float inputDb)
        {
            tried.push_back (inputDb);
            render::Trial t;
            t.lufs = curve (inputDb);
            t.output.sampleRate = 48000.0 + (double) tried.size();   // which trial this was
            t.state.append (&inputDb, sizeof (inputDb));
            return t;
        };
        const auto found = render::searchInput (r.start, r.target, render);

        EXPECT_EQ (found.reached, r.reached);
        EXPECT_EQ (found.renders, (int) tried.size());
        EXPECT_LE (found.renders, 5) << "a few renders";
        // Each INPUT tried once, on the 0.1 dB steps, within the range.
        for (size_t i = 0; i < tried.size(); ++i)
        {
            // 0.1 has no exact float, so ten times the value is checked to be near a whole number:
            // 5.3 gives about 53.
            EXPECT_NEAR (tried[i] * 10.0f, std::round (tried[i] * 10.0f), 1e-3f) << tried[i];
            EXPECT_TRUE (tried[i] >= -12.0f && tried[i] <= 12.0f) << tried[i];
            for (size_t j = 0; j < i; ++j)
                EXPECT_NE (tried[i], tried[j]);
        }
        // The render kept is the closest one, its output and state with it.
        double closest = INFINITY;
        for (float t : tried)
            closest = std::min (closest, std::abs (curve (t) - r.target));
        // No tolerance is needed: both sides come from the same curve at the same float values.
        EXPECT_EQ (std::abs (found.lufs - r.target), closest);
        EXPECT_EQ (found.lufs, curve (found.inputDb));
        float stateInput = 0.0f;
        ASSERT_EQ (found.state.getSize(), sizeof (float));
        // The state is a plain block of bytes, so the float is copied out of it.
        std::memcpy (&stateInput, found.state.getData(), sizeof (float));
        EXPECT_EQ (stateInput, found.inputDb);
        // The first trial carries 48001, so taking that off gives the index into tried: 48003 is
        // the third trial, index 2.
        EXPECT_EQ (tried[(size_t) (found.output.sampleRate - 48001.0)], found.inputDb);
        // Within reach, 0.1 LU is close enough. Out of reach, the search has to end at the limit
        // of the travel itself, +12 or -12 dB.
        if (r.reached)
            EXPECT_LE (std::abs (found.lufs - r.target), 0.1);
        else
            EXPECT_EQ (found.inputDb, r.edge);
    }
}
