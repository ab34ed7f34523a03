// Renders one fixed programme through the processor with fixed settings and
// automation, everything on, and writes the output as raw 32-bit floats, so that
// two machines (x86-64 and arm64, or one build against another) can be compared
// bit for bit:
//
//   tamsel_fixed_render OUT.raw [--path automatic|reference|sse2|avx2|avx512|neon]
//                               [--rates HZ,HZ,...]
//
// The rates are 44.1 and 96 kHz unless given (the filters and time constants are
// designed anew for each rate). Prints the number of samples written and a hash of them. The programme is made
// with arithmetic only (no library function whose last bit could differ between
// C libraries), and every parameter set here has a linear range, so its value is
// the same float everywhere.
#include "PluginProcessor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace
{
/** A deterministic stereo programme: two sine voices by rotation, a decaying kick,
    noise from an integer generator, a stretch of silence; about -6 dBFS with peaks
    above full scale, so that the limiter works. */
void programme (double rate, int length, std::vector<float>& left, std::vector<float>& right)
{
    left.assign ((size_t) length, 0.0f);
    right.assign ((size_t) length, 0.0f);
    // Rotations by 2 pi f / rate for 110 Hz and 1830 Hz: cos and sin of the step from
    // their series, which is arithmetic only.
    const auto rotation = [rate] (double f, double& c, double& s)
    {
        const double w = 6.283185307179586 * f / rate, w2 = w * w;
        c = 1.0 - w2 / 2.0 * (1.0 - w2 / 12.0 * (1.0 - w2 / 30.0 * (1.0 - w2 / 56.0)));
        s = w * (1.0 - w2 / 6.0 * (1.0 - w2 / 20.0 * (1.0 - w2 / 42.0 * (1.0 - w2 / 72.0))));
    };
    double c1, s1, c2, s2;
    rotation (110.0, c1, s1);
    rotation (1830.0, c2, s2);
    double x1 = 1.0, y1 = 0.0, x2 = 1.0, y2 = 0.0, kick = 0.0;
    std::uint32_t seed = 20261217u;
    const int beat = (int) (rate / 2.0), silenceFrom = length * 5 / 8, silenceTo = length * 11 / 16;
    for (int i = 0; i < length; ++i)
    {
        const double nx1 = x1 * c1 - y1 * s1, ny1 = x1 * s1 + y1 * c1;
        const double nx2 = x2 * c2 - y2 * s2, ny2 = x2 * s2 + y2 * c2;
        x1 = nx1; y1 = ny1; x2 = nx2; y2 = ny2;
        kick = i % beat == 0 ? 1.4 : kick * 0.9995;
        seed = seed * 1664525u + 1013904223u;
        const double white = (double) (seed >> 8) / 8388608.0 - 1.0;
        seed = seed * 1664525u + 1013904223u;
        const double white2 = (double) (seed >> 8) / 8388608.0 - 1.0;
        const bool silent = i >= silenceFrom && i < silenceTo;
        left[(size_t) i] = silent ? 0.0f : (float) (0.3 * y1 + 0.12 * y2 + kick * y1 + 0.08 * white);
        right[(size_t) i] = silent ? 0.0f : (float) (0.25 * x1 + 0.15 * y2 + kick * x1 + 0.08 * white2);
    }
}

struct Move
{
    int atSample;
    const char* id;
    float value;
};

void set (TamselProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** One rate: the programme through a fresh processor in blocks of varying length,
    with the moves applied at the first block boundary at or after their sample. */
void render (dornik::Path path, double rate, std::vector<float>& out)
{
    const int length = (int) (rate * 2.5);
    std::vector<float> left, right;
    programme (rate, length, left, right);

    TamselProcessor p;
    p.engine.requestedPath = path;
    for (const auto& [id, v] : std::initializer_list<std::pair<const char*, float>> {
             { "heat", 90.0f }, { "glue", 80.0f }, { "puff", 70.0f }, { "multiband", 1.0f }, { "match", 1.0f }, { "input", 6.0f } })
        set (p, id, v);
    p.prepareToPlay (rate, 512);

    const int l = length;
    const std::vector<Move> moves = {
        { l / 10, "heat", 100.0f }, { l / 6, "puff", 20.0f }, { l / 5, "input", 12.0f }, { l / 4, "multiband", 0.0f },
        { l / 3, "advanced", 1.0f }, { l / 3, "threshold", -36.0f }, { 2 * l / 5, "glue", 100.0f }, { l / 2, "match", 0.0f },
        { l / 2, "output", -4.5f }, { 3 * l / 5, "bypass", 1.0f }, { 13 * l / 20, "bypass", 0.0f }, { 7 * l / 10, "heat", 30.0f },
        { 3 * l / 4, "puff", 100.0f }, { 3 * l / 4, "multiband", 1.0f }, { 4 * l / 5, "advanced", 0.0f }, { 17 * l / 20, "glue", 0.0f },
        { 9 * l / 10, "match", 1.0f },
    };

    juce::MidiBuffer midi;
    std::uint32_t blocks = 7u;
    size_t next = 0;
    for (int start = 0; start < length;)
    {
        while (next < moves.size() && moves[next].atSample <= start)
        {
            set (p, moves[next].id, moves[next].value);
            ++next;
        }
        blocks = blocks * 1664525u + 1013904223u;
        const int n = std::min ((int) (1 + (blocks >> 16) % 700), length - start);
        juce::AudioBuffer<float> buffer (2, n);
        buffer.copyFrom (0, 0, left.data() + start, n);
        buffer.copyFrom (1, 0, right.data() + start, n);
        p.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            out.push_back (buffer.getSample (0, i));
            out.push_back (buffer.getSample (1, i));
        }
        start += n;
    }
}

} // namespace

int main (int argc, char** argv)
{
    // 4x and 2x oversampling, each with its own latency pad.
    std::optional<dornik::Path> path = dornik::Path::automatic;
    std::vector<double> rates { 44100.0, 96000.0 };
    // An output name starting with '-' is an option we do not know (--help), not a file.
    bool usable = argc >= 2 && argc % 2 == 0 && argv[1][0] != '-';
    for (int i = 2; usable && i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--path") == 0)
        {
            if (! (path = dornik::simd::pathNamed (argv[i + 1])).has_value())
            {
                std::fprintf (stderr, "tamsel_fixed_render: unknown path %s\n", argv[i + 1]);
                return 2;
            }
        }
        else if (std::strcmp (argv[i], "--rates") == 0)
        {
            rates.clear();
            for (const auto& r : juce::StringArray::fromTokens (argv[i + 1], ",", ""))
                rates.push_back (r.getDoubleValue());
            for (double r : rates)
                usable = usable && r >= 8000.0 && r <= 768000.0;
        }
        else
            usable = false;
    }
    if (! usable)
    {
        std::fprintf (stderr, "usage: tamsel_fixed_render OUT.raw [--path NAME] [--rates HZ,HZ,...] (rates 8000 to 768000)\n");
        return 2;
    }

    std::vector<float> out;
    for (double rate : rates)
        render (*path, rate, out);

    std::FILE* f = std::fopen (argv[1], "wb");
    if (f == nullptr || std::fwrite (out.data(), sizeof (float), out.size(), f) != out.size() || std::fclose (f) != 0)
    {
        std::fprintf (stderr, "tamsel_fixed_render: cannot write %s\n", argv[1]);
        return 1;
    }
    std::uint64_t hash = 14695981039346656037ull;   // FNV-1a over the bytes
    for (float x : out)
    {
        unsigned char bytes[4];
        std::memcpy (bytes, &x, 4);
        for (unsigned char b : bytes)
            hash = (hash ^ b) * 1099511628211ull;
    }
    std::printf ("%zu samples on the %s path, FNV-1a %016llx\n", out.size(),
                 dornik::simd::nameOf (dornik::simd::resolve (*path)), (unsigned long long) hash);
    return 0;
}
