// Times the real processor: nanoseconds per stereo host sample and the real-time
// factor of one instance on one core, by sample rate, block size and setting; the
// cost of the silence after loud signal; instance creation with prepareToPlay; and
// opening the editor. Prints a table, or JSON with --json.
//
//   tamsel_bench [--json] [--quick] [--path reference|sse2|avx2|avx512|neon]
//                [--setting NAME] [--rate HZ] [--block N] [--seconds S] [--level DB] [--chain-only]
//                [--series K] [--gauge]
//
// --chain-only leaves out the silence tail, instance creation and the editor (for profiling).
// --quick runs 48 kHz, block 512 only (what tools/peers.sh compares with the peers).
// --level DB plays the test signal DB louder (or softer): at +3 its peaks go about as
// far over full scale as peerbench's signal, so the safety limiter works as hard as
// in tools/peers.sh's LV2 runs.
// --gauge adds a column: the core gauge (below) at its highest over the timed passes.
//
//   tamsel_bench --spread N [--fixed-addresses] [--setting NAME] [--path P] [--block N] [--seconds S] [--level DB]
//
// times one setting (default all-on, 48 kHz, block 512) in N fresh processes of this
// program, one after the other, and prints each figure, the median and the spread:
// where the memory of a process lands changes with every start (address space
// randomisation, the allocator, the stack), so one process alone can hide a slow
// layout. --fixed-addresses starts them without address randomisation (Linux).
// --series K first times K passes of the signal one by one in this process, on one
// instance, and prints each figure: a slow mode that comes and goes within one
// process at fixed addresses is the machine's, not the layout's.
//
// The core gauge: ns per load of a chase through one line on each of 56 pages. On
// a core of its own every line and page stays in the first-level cache and TLB
// (about 1.6 ns a load on the AMD EPYC of docs/performance.md's figures); when something
// else shares the core's caches and TLBs (on a cloud machine, most likely another
// guest on the sibling hyperthread) it pushes our lines and pages out and the
// figure grows (2.2 to 4 ns there). --spread prints it beside each process's
// figure, and --series with --gauge beside each pass, so that a slow process can be
// told from a busy core; --spread then sums up all its processes, and again those
// whose gauge stayed within 20 % of the lowest it saw.
#include "PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__linux__)
 #include <sys/personality.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace
{
using Clock = std::chrono::steady_clock;

struct Setting
{
    const char* name;
    std::vector<std::pair<const char*, float>> params;
};

const Setting settings[] = {
    { "rest", {} },
    { "heat100", { { "heat", 100.0f } } },
    { "glue100", { { "glue", 100.0f } } },
    { "puff100mb", { { "puff", 100.0f }, { "multiband", 1.0f } } },
    { "all-on", { { "heat", 100.0f }, { "glue", 100.0f }, { "puff", 100.0f }, { "multiband", 1.0f }, { "match", 1.0f } } },
};

struct Options
{
    bool json = false;
    dornik::Path path = dornik::Path::automatic;
    std::string setting;
    std::vector<double> rates { 44100.0, 48000.0, 96000.0, 192000.0 };
    std::vector<int> blocks { 32, 64, 512, 2048 };
    double seconds = 3.0;
    bool chainOnly = false;
    int spread = 0;               // fresh processes to time, 0: time in this one
    int series = 0;               // passes of the signal to time one by one first, in this process
    bool fixedAddresses = false;  // the spread's processes without address randomisation
    double levelDb = 0.0;         // the test signal's level against its usual one, dB
    bool gauge = false;           // a column with the core gauge at its highest over the passes
};

/** Pink-ish noise (a few one-poles over white) with a kick every half second. */
std::vector<float> testSignal (double rate, int length, int channel, double levelDb)
{
    const float gain = (float) std::pow (10.0, levelDb / 20.0);
    juce::Random random (1234 + channel);
    std::vector<float> x ((size_t) length);
    float b0 = 0, b1 = 0, b2 = 0;
    for (int i = 0; i < length; ++i)
    {
        const float white = random.nextFloat() * 2.0f - 1.0f;
        b0 = 0.99765f * b0 + white * 0.0990460f;
        b1 = 0.96300f * b1 + white * 0.2965164f;
        b2 = 0.57000f * b2 + white * 1.0526913f;
        float v = 0.15f * (b0 + b1 + b2 + white * 0.1848f);
        const double t = std::fmod ((double) i / rate, 0.5);
        if (t < 0.15)
            v += 0.8f * (float) (std::exp (-t * 30.0) * std::sin (2.0 * M_PI * (55.0 + 90.0 * std::exp (-t * 40.0)) * t));
        x[(size_t) i] = v * gain;
    }
    return x;
}

void apply (TamselProcessor& p, const std::vector<std::pair<const char*, float>>& params)
{
    for (const auto& [id, v] : params)
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    }
}

/** The core gauge (see the top of this file): ns per load of two million loads
    chasing a shuffled cycle through one line on each of 56 pages, at offsets that
    spread the lines over the cache's sets. */
double coreGauge()
{
    constexpr int pages = 56, pageWords = 4096 / (int) sizeof (std::size_t), lineWords = 64 / (int) sizeof (std::size_t);
    static std::vector<std::size_t> memory ((size_t) (pages + 1) * pageWords);
    std::size_t* const base = memory.data() + (pageWords - (int) (reinterpret_cast<std::uintptr_t> (memory.data()) % 4096) / (int) sizeof (std::size_t)) % pageWords;
    int order[pages];
    for (int k = 0; k < pages; ++k)
        order[k] = k;
    juce::Random random (56);
    for (int k = pages - 1; k > 0; --k)
        std::swap (order[k], order[random.nextInt (k + 1)]);
    const auto slot = [&] (int page) { return (std::size_t) (page * pageWords + (page * 5 % 64) * lineWords); };
    for (int k = 0; k < pages; ++k)
        base[slot (order[k])] = slot (order[(k + 1) % pages]);
    constexpr int loads = 2000000;
    std::size_t at = slot (order[0]);
    const auto t0 = Clock::now();
    for (int k = 0; k < loads; ++k)
        at = base[at];
    const double ns = std::chrono::duration<double, std::nano> (Clock::now() - t0).count() / loads;
    __asm__ volatile ("" : : "r" (at));   // the chase's end is used: the loads stay
    return ns;
}

/** Processing time per host sample in ns: the median block time over three passes
    of the signal, divided by the block size (a median, as a DAW's meter shows, so
    that a stray interrupt on a shared machine does not count). With --gauge the
    core gauge's highest figure over the passes, taken before each and after the
    last, goes to gaugeOut. */
double nsPerSample (const Options& o, double rate, int block, const Setting& setting, double* gaugeOut = nullptr)
{
    TamselProcessor p;
    p.engine.requestedPath = o.path;
    apply (p, setting.params);
    p.prepareToPlay (rate, block);

    const int length = (int) (rate * o.seconds);
    const auto left = testSignal (rate, length, 0, o.levelDb), right = testSignal (rate, length, 1, o.levelDb);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    std::vector<double> times;
    times.reserve ((size_t) (3 * (length / block)));
    const auto pass = [&]
    {
        for (int start = 0; start + block <= length; start += block)
        {
            buffer.copyFrom (0, 0, left.data() + start, block);
            buffer.copyFrom (1, 0, right.data() + start, block);
            const auto t0 = Clock::now();
            p.processBlock (buffer, midi);
            times.push_back (std::chrono::duration<double, std::nano> (Clock::now() - t0).count());
        }
    };
    const auto median = [&]
    {
        std::nth_element (times.begin(), times.begin() + (long) times.size() / 2, times.end());
        return times[times.size() / 2] / block;
    };
    if (o.series > 0)
    {
        // One process, one instance, the same memory: the figure of each pass in turn
        // (with --gauge, each followed by the core gauge of the pass, before and after
        // it at its highest).
        std::vector<double> series;
        for (int k = 0; k < o.series; ++k)
        {
            times.clear();
            const double before = o.gauge ? coreGauge() : 0.0;
            pass();
            series.push_back (median());
            std::printf ("%s%.1f", k == 0 ? "series:" : " ", series.back());
            if (o.gauge)
                std::printf (" (%.2f)", std::max (before, coreGauge()));
        }
        std::sort (series.begin(), series.end());
        std::printf ("\nseries of %d passes in one process: min %.1f  median %.1f  max %.1f\n", o.series,
                     series.front(), series[series.size() / 2], series.back());
        times.clear();
    }
    double gauge = 0.0;
    for (int rep = 0; rep < 3; ++rep)
    {
        if (o.gauge)
            gauge = std::max (gauge, coreGauge());
        pass();
    }
    if (o.gauge)
        gauge = std::max (gauge, coreGauge());
    if (gaugeOut != nullptr)
        *gaugeOut = gauge;
    return median();
}

/** Everything on, +12 dB drive: ns per sample on the signal, then on the silence after it. */
std::pair<double, double> silenceTail (const Options& o, double rate, int block)
{
    TamselProcessor p;
    p.engine.requestedPath = o.path;
    apply (p, { { "heat", 100.0f }, { "glue", 100.0f }, { "puff", 100.0f }, { "multiband", 1.0f }, { "match", 1.0f }, { "input", 12.0f } });
    p.prepareToPlay (rate, block);
    const int length = (int) (rate * 3.0);
    const auto left = testSignal (rate, length, 0, o.levelDb), right = testSignal (rate, length, 1, o.levelDb);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const auto timeBlocks = [&] (bool silent)
    {
        double total = 0.0;
        int samples = 0;
        for (int start = 0; start + block <= length; start += block)
        {
            if (silent)
                buffer.clear();
            else
            {
                buffer.copyFrom (0, 0, left.data() + start, block);
                buffer.copyFrom (1, 0, right.data() + start, block);
            }
            const auto t0 = Clock::now();
            p.processBlock (buffer, midi);
            total += std::chrono::duration<double, std::nano> (Clock::now() - t0).count();
            samples += block;
        }
        return total / samples;
    };
    const double loud = timeBlocks (false);
    return { loud, timeBlocks (true) };
}

/** Median microseconds of constructing a processor and preparing it at 48 kHz, block 512. */
double createMicros()
{
    std::vector<double> t;
    for (int i = 0; i < 15; ++i)
    {
        const auto t0 = Clock::now();
        auto p = std::make_unique<TamselProcessor>();
        p->prepareToPlay (48000.0, 512);
        t.push_back (std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
    }
    std::sort (t.begin(), t.end());
    return t[t.size() / 2];
}

/** Median milliseconds of creating the editor, laying it out and painting it once. */
double editorMillis()
{
    juce::ScopedJuceInitialiser_GUI gui;
    TamselProcessor p;
    p.prepareToPlay (48000.0, 512);
    std::vector<double> t;
    for (int i = 0; i < 9; ++i)
    {
        const auto t0 = Clock::now();
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
        editor.reset();
        t.push_back (std::chrono::duration<double, std::milli> (Clock::now() - t0).count());
    }
    std::sort (t.begin(), t.end());
    return t[t.size() / 2];
}

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--json")
            o.json = true;
        else if (a == "--quick")
        {
            o.rates = { 48000.0 };
            o.blocks = { 512 };
        }
        else if (a == "--path" && hasValue)
        {
            const std::string v = argv[++i];
            const auto named = dornik::simd::pathNamed (v.c_str());
            if (! named.has_value())
                return false;
            o.path = *named;
        }
        else if (a == "--setting" && hasValue)
            o.setting = argv[++i];
        else if (a == "--rate" && hasValue)
            o.rates = { std::atof (argv[++i]) };
        else if (a == "--block" && hasValue)
            o.blocks = { std::atoi (argv[++i]) };
        else if (a == "--chain-only")
            o.chainOnly = true;
        else if (a == "--seconds" && hasValue)
            o.seconds = std::atof (argv[++i]);
        else if (a == "--spread" && hasValue)
            o.spread = std::atoi (argv[++i]);
        else if (a == "--series" && hasValue)
            o.series = std::atoi (argv[++i]);
        else if (a == "--fixed-addresses")
            o.fixedAddresses = true;
        else if (a == "--level" && hasValue)
        {
            char* end = nullptr;
            o.levelDb = std::strtod (argv[++i], &end);
            if (end == argv[i] || *end != '\0' || ! (o.levelDb >= -40.0 && o.levelDb <= 24.0))
                return false;
        }
        else if (a == "--gauge")
            o.gauge = true;
        else
            return false;
    }
    for (double r : o.rates)
        if (! (r >= 8000.0 && r <= 768000.0))
            return false;
    for (int b : o.blocks)
        if (b < 1 || b > 65536)
            return false;
    // At least one whole block of signal at every rate, or there is nothing to time.
    for (double r : o.rates)
        for (int b : o.blocks)
            if (! ((int) (r * o.seconds) >= b))
                return false;
    if (o.spread < 0 || o.spread > 1000 || o.series < 0 || o.series > 100000 || (o.fixedAddresses && o.spread == 0)
        || (o.series > 0 && (o.json || o.spread > 0)) || (o.gauge && o.json))
        return false;
    // A setting the table does not name would time nothing and say nothing.
    if (! o.setting.empty() && std::none_of (std::begin (settings), std::end (settings), [&o] (const Setting& s) { return o.setting == s.name; }))
        return false;
    return o.seconds > 0.0;
}

#if defined(__linux__)
/** Runs this program again as a fresh process with args (optionally without address
    randomisation; args ask for the core gauge) and returns the ns per sample it
    printed, or a negative value, and the gauge it printed in gauge. */
double timeInFreshProcess (std::vector<std::string> args, bool fixedAddresses, double& gauge)
{
    int out[2];
    if (pipe (out) != 0)
        return -1.0;
    const pid_t child = fork();
    if (child == 0)
    {
        dup2 (out[1], STDOUT_FILENO);
        close (out[0]);
        close (out[1]);
        // Add the flag to the present persona; where that is refused (a seccomp
        // filter), say so rather than time a randomised process as a fixed one.
        const int persona = personality (0xffffffff);
        if (fixedAddresses && (persona == -1 || personality ((unsigned long) persona | ADDR_NO_RANDOMIZE) == -1))
            _exit (126);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        execv ("/proc/self/exe", argv.data());
        _exit (127);
    }
    close (out[1]);
    std::string text;
    char chunk[512];
    for (ssize_t got; (got = read (out[0], chunk, sizeof (chunk))) > 0;)
        text.append (chunk, (size_t) got);
    close (out[0]);
    int status = 0;
    if (child < 0 || waitpid (child, &status, 0) != child || ! WIFEXITED (status))
        return -1.0;
    if (WEXITSTATUS (status) == 126)
    {
        std::fprintf (stderr, "\ntamsel_bench: this system refuses to turn address randomisation off\n");
        return -1.0;
    }
    if (WEXITSTATUS (status) != 0)
        return -1.0;
    // The table's one row: setting, rate, block, ns/sample, x realtime, core gauge.
    const auto row = text.rfind ('\n', text.size() - 2);
    char name[64];
    double rate = 0.0, ns = -1.0, factor = 0.0;
    int block = 0;
    if (row == std::string::npos || std::sscanf (text.c_str() + row + 1, "%63s %lf %d %lf %lf %lf", name, &rate, &block, &ns, &factor, &gauge) != 6)
        return -1.0;
    return ns;
}

int runSpread (const Options& o, const char* program)
{
    const std::string setting = o.setting.empty() ? "all-on" : o.setting;
    const int block = o.blocks.size() == 1 ? o.blocks[0] : 512;
    const double rate = o.rates.size() == 1 ? o.rates[0] : 48000.0;
    char secondsText[32], levelText[32];
    std::snprintf (secondsText, sizeof (secondsText), "%.17g", o.seconds);
    std::snprintf (levelText, sizeof (levelText), "%.17g", o.levelDb);
    std::vector<std::string> args { program, "--chain-only", "--setting", setting, "--rate", std::to_string (rate),
                                    "--block", std::to_string (block), "--seconds", secondsText, "--level", levelText, "--gauge",
                                    "--path", dornik::simd::nameOf (dornik::simd::resolve (o.path)) };
    std::printf ("%s, %.0f Hz, block %d, level %+.1f dB, %d fresh processes, address randomisation %s, code path %s\n"
                 "ns/sample (core gauge, ns per load):",
                 setting.c_str(), rate, block, o.levelDb, o.spread, o.fixedAddresses ? "off" : "on", dornik::simd::nameOf (dornik::simd::resolve (o.path)));
    std::vector<double> figures, gauges;
    for (int i = 0; i < o.spread; ++i)
    {
        double gauge = 0.0;
        const double ns = timeInFreshProcess (args, o.fixedAddresses, gauge);
        if (ns < 0.0)
        {
            std::fprintf (stderr, "\ntamsel_bench: a timed process failed\n");
            return 1;
        }
        figures.push_back (ns);
        gauges.push_back (gauge);
        std::printf (" %.1f (%.2f)", ns, gauge);
        std::fflush (stdout);
    }
    // The same summary over all processes, then over those whose core stayed quiet
    // (gauge within 20 % of the lowest seen): when the two differ, the machine moved.
    const double quietGauge = 1.2 * *std::min_element (gauges.begin(), gauges.end());
    std::vector<double> quiet;
    for (size_t i = 0; i < figures.size(); ++i)
        if (gauges[i] <= quietGauge)
            quiet.push_back (figures[i]);
    const auto summary = [] (std::vector<double> f)
    {
        std::sort (f.begin(), f.end());
        const size_t n = f.size();
        const double median = n % 2 ? f[n / 2] : 0.5 * (f[n / 2 - 1] + f[n / 2]);
        const double lo = f.front(), hi = f.back();
        std::printf ("median %.1f  min %.1f  max %.1f  (max - min) / median %.1f %%  farthest from the median %.1f %%\n",
                     median, lo, hi, 100.0 * (hi - lo) / median, 100.0 * std::max (hi - median, median - lo) / median);
    };
    std::printf ("\nall %zu: ", figures.size());
    summary (figures);
    std::printf ("on a quiet core (gauge at most %.2f), %zu: ", quietGauge, quiet.size());
    summary (quiet);
    return 0;
}
#endif
} // namespace

int main (int argc, char** argv)
{
    Options o;
    if (! parse (argc, argv, o))
    {
        std::fprintf (stderr, "usage: tamsel_bench [--json] [--quick] [--path reference|sse2|avx2|avx512|neon] [--setting NAME] [--rate HZ] [--block N] [--seconds S] [--level DB] [--chain-only] [--series K] [--gauge]\n"
                              "       tamsel_bench --spread N [--fixed-addresses] [--setting NAME] [--path P] [--rate HZ] [--block N] [--seconds S] [--level DB]\n"
                              "settings:");
        for (const auto& s : settings)
            std::fprintf (stderr, " %s", s.name);
        std::fprintf (stderr, "\n");
        return 2;
    }
    const auto path = dornik::simd::resolve (o.path);
    if (o.spread > 0)
    {
#if defined(__linux__)
        return runSpread (o, argv[0]);
#else
        std::fprintf (stderr, "tamsel_bench: --spread runs on Linux only\n");
        return 2;
#endif
    }

    if (o.json)
        std::printf ("{\n  \"path\": \"%s\",\n  \"chain\": [\n", dornik::simd::nameOf (path));
    else
        std::printf ("code path: %s\n%-10s %7s %6s %12s %12s%s\n", dornik::simd::nameOf (path), "setting", "rate", "block", "ns/sample", "x realtime",
                     o.gauge ? "   core gauge" : "");

    bool first = true;
    for (const auto& setting : settings)
    {
        if (! o.setting.empty() && o.setting != setting.name)
            continue;
        for (double rate : o.rates)
            for (int block : o.blocks)
            {
                double gauge = 0.0;
                const double ns = nsPerSample (o, rate, block, setting, &gauge);
                const double factor = 1.0e9 / (ns * rate);
                if (o.json)
                    std::printf ("%s    {\"setting\": \"%s\", \"rate\": %.0f, \"block\": %d, \"nsPerSample\": %.2f, \"realtimeFactor\": %.1f}",
                                 first ? "" : ",\n", setting.name, rate, block, ns, factor);
                else
                {
                    std::printf ("%-10s %7.0f %6d %12.1f %12.1f", setting.name, rate, block, ns, factor);
                    if (o.gauge)
                        std::printf (" %12.2f", gauge);
                    std::printf ("\n");
                }
                first = false;
                std::fflush (stdout);
            }
    }

    if (o.chainOnly)
    {
        std::printf (o.json ? "\n  ]\n}\n" : "");
        return 0;
    }

    const auto [loud, quiet] = silenceTail (o, 48000.0, 512);
    const double create = createMicros();
    const double editor = editorMillis();
    if (o.json)
    {
        std::printf ("\n  ],\n  \"silenceTail\": {\"rate\": 48000, \"block\": 512, \"nsPerSampleSignal\": %.2f, \"nsPerSampleSilence\": %.2f},\n", loud, quiet);
        std::printf ("  \"createAndPrepareMicros\": %.1f,\n  \"editorOpenMillis\": %.2f\n}\n", create, editor);
    }
    else
    {
        std::printf ("\nsilence tail, everything on after +12 dB drive, 48000 Hz, block 512: %.1f ns/sample on signal, %.1f on the silence after it\n", loud, quiet);
        std::printf ("new instance + prepareToPlay (48000 Hz, block 512): %.0f us\n", create);
        std::printf ("editor open (create, lay out, paint once): %.2f ms\n", editor);
    }
    return 0;
}
