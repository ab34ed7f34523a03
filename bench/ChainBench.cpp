// Times the real processor: nanoseconds per stereo host sample and the real-time
// factor of one instance on one core, by sample rate, block size and setting.
// Prints a table, and JSON with --json.
#include "PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
struct Setting
{
    const char* name;
    std::vector<std::pair<const char*, float>> params;
};

/** Pink-ish noise (a few one-poles over white) with a kick every half second. */
std::vector<float> testSignal (double rate, int length, int channel)
{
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
        x[(size_t) i] = v;
    }
    return x;
}

double nsPerSample (double rate, int block, const Setting& setting, double seconds)
{
    TamselProcessor p;
    for (const auto& [id, v] : setting.params)
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    }
    p.prepareToPlay (rate, block);

    const int length = (int) (rate * seconds);
    const auto left = testSignal (rate, length, 0), right = testSignal (rate, length, 1);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    std::vector<double> runs;
    for (int rep = 0; rep < 5; ++rep)
    {
        double total = 0.0;
        for (int start = 0; start + block <= length; start += block)
        {
            buffer.copyFrom (0, 0, left.data() + start, block);
            buffer.copyFrom (1, 0, right.data() + start, block);
            const auto t0 = std::chrono::steady_clock::now();
            p.processBlock (buffer, midi);
            total += std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - t0).count();
        }
        runs.push_back (total / (double) ((length / block) * block));
    }
    std::sort (runs.begin(), runs.end());
    return runs[runs.size() / 2];
}
} // namespace

/** Cost on loud signal and on the silence that follows it, all stages on. */
void silenceTail (double rate, int block, bool json)
{
    TamselProcessor p;
    for (const auto& [id, v] : { std::pair ("heat", 100.0f), std::pair ("glue", 100.0f), std::pair ("puff", 100.0f),
                                 std::pair ("multiband", 1.0f), std::pair ("match", 1.0f), std::pair ("input", 12.0f) })
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    }
    p.prepareToPlay (rate, block);
    const int length = (int) (rate * 4.0);
    const auto left = testSignal (rate, length, 0), right = testSignal (rate, length, 1);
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
            const auto t0 = std::chrono::steady_clock::now();
            p.processBlock (buffer, midi);
            total += std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - t0).count();
            samples += block;
        }
        return total / samples;
    };
    const double loud = timeBlocks (false), quiet = timeBlocks (true);
    if (json)
        std::printf (",\n  {\"setting\": \"silence-tail\", \"rate\": %.0f, \"block\": %d, \"nsPerSampleSignal\": %.2f, \"nsPerSampleSilence\": %.2f}",
                     rate, block, loud, quiet);
    else
        std::printf ("silence tail after +12 dB drive, everything on, %.0f Hz, block %d: %.1f ns/sample on signal, %.1f ns/sample on the silence after it\n",
                     rate, block, loud, quiet);
}

int main (int argc, char** argv)
{
    const bool json = argc > 1 && std::strcmp (argv[1], "--json") == 0;
    const double seconds = 4.0;
    const Setting settings[] = {
        { "rest", {} },
        { "heat100", { { "heat", 100.0f } } },
        { "glue100", { { "glue", 100.0f } } },
        { "puff100mb", { { "puff", 100.0f }, { "multiband", 1.0f } } },
        { "all-on", { { "heat", 100.0f }, { "glue", 100.0f }, { "puff", 100.0f }, { "multiband", 1.0f }, { "match", 1.0f } } },
    };

    if (json)
        std::printf ("[\n");
    else
        std::printf ("%-10s %7s %6s %14s %12s\n", "setting", "rate", "block", "ns/sample", "x realtime");

    bool first = true;
    for (const auto& setting : settings)
        for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (int block : { 64, 512 })
            {
                const double ns = nsPerSample (rate, block, setting, seconds);
                const double factor = 1.0e9 / (ns * rate);
                if (json)
                    std::printf ("%s  {\"setting\": \"%s\", \"rate\": %.0f, \"block\": %d, \"nsPerSample\": %.2f, \"realtimeFactor\": %.1f}",
                                 first ? "" : ",\n", setting.name, rate, block, ns, factor);
                else
                    std::printf ("%-10s %7.0f %6d %14.1f %12.1f\n", setting.name, rate, block, ns, factor);
                first = false;
                std::fflush (stdout);
            }
    if (! json)
        std::printf ("\n");
    silenceTail (48000.0, 512, json);
    if (json)
        std::printf ("\n]\n");
    return 0;
}
