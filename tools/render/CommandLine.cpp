// The command line: its options parsed and checked, and the run that dispatches
// to one file, a batch or the demo.
#include "Parts.h"

#include "PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tamsel::render
{

namespace
{
// Printed by --help. The limits quoted here are spelled out again in the checks in parse, so a
// change to one needs the same change in the other.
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
    // Switches are handled apart so that words work as well as digits, in either case: "On" and
    // "1" both give 1. A number such as 0.5 is refused, not rounded.
    if (dynamic_cast<juce::AudioParameterBool*> (&param) != nullptr)
    {
        if (lower == "1" || lower == "on" || lower == "true")
            return 1.0f;
        if (lower == "0" || lower == "off" || lower == "false")
            return 0.0f;
        throw Failure { 2, "value '" + text + "' for " + id + " is not a switch value (0 or 1)" };
    }
    // start and end point into t's own text, so t must stay alive and unchanged until the checks
    // below are done.
    const auto* start = t.toRawUTF8();
    char* end = nullptr;
    const double v = std::strtod (start, &end);
    // end == start means no number was found, and a character left at end means trailing text:
    // "60%" stops at the percent sign and is refused. strtod also accepts "inf" and "nan", which
    // isfinite turns away.
    if (t.isEmpty() || end == start || *end != '\0' || ! std::isfinite (v))
        throw Failure { 2, "value '" + text + "' for " + id + " is not a number" };
    const auto& range = param.getNormalisableRange();
    // Both ends of the range are allowed. The value stays in the parameter's own unit; it is not
    // normalised to 0 to 1.
    if (v < range.start || v > range.end)
        throw Failure { 2, "value " + t + " for " + id + " is outside " + juce::String (range.start) + " to " + juce::String (range.end) };
    return (float) v;
}

/** A number for an option, within [lo, hi]. */
double parseNumber (const juce::String& option, const juce::String& text, double lo, double hi)
{
    const auto t = text.trim();
    const auto* start = t.toRawUTF8();
    char* end = nullptr;
    const double v = std::strtod (start, &end);
    // lo and hi are themselves allowed. For --quality, "10" passes, while "10.5" is out of range
    // and "8x" leaves an unread character; both get the same message.
    if (t.isEmpty() || end == start || *end != '\0' || ! std::isfinite (v) || v < lo || v > hi)
        throw Failure { 2, option + " takes a number from " + juce::String (lo) + " to " + juce::String (hi) + ", not '" + text + "'" };
    return v;
}

} // namespace

// Turns the arguments into Options or throws a Failure with exit code 2. On return there is either
// an outDir with at least one input, or exactly one input and an out that differs from it;
// renderBatch and renderFiles rely on this.
Options parse (const juce::StringArray& args)
{
    Options o;
    TamselProcessor reference;   // knows the IDs and ranges
    juce::StringArray positional;
    // Relative paths are resolved against this folder; getChildFile returns an absolute path as it
    // is.
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        juce::String value;
        // Only arguments that start with two dashes are split, so a file named "a=b.wav" stays
        // whole. The split is at the first equals sign: "--set=heat=60" becomes "--set" with the
        // value "heat=60".
        const bool hasInline = arg.startsWith ("--") && arg.containsChar ('=');   // --block=256
        if (hasInline)
        {
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
        }
        // Gives the inline value, or takes the next argument and moves i past it, so an option
        // must call it just once. The next argument is taken even if it starts with a dash, which
        // "--target-lufs -14" needs.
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
            // The processor's own parameter tree decides which IDs exist and which range applies,
            // so no second list is kept here.
            auto* param = reference.apvts.getParameter (id);
            if (param == nullptr)
                throw Failure { 2, "unknown parameter '" + id + "' (see --help for the IDs)" };
            // Repeated --set options are appended in the order given; an earlier entry for the
            // same ID is not replaced here.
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
            // Digits only, so signs and decimals are refused. The length limit keeps getIntValue
            // from overflowing on a long number, and the empty test is needed because containsOnly
            // is true for empty text.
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
            // ".flac" and "flac" are both accepted and stored without the dot, since renderBatch
            // adds its own. The made-up name "x.flac" lets outFormatOf judge the extension; no
            // such file is opened here.
            const auto text = needValue().trim().trimCharactersAtStart (".");
            if (! outFormatOf (juce::File ("x." + text)).has_value())
                throw Failure { 2, "--ext takes one of " + writableExtensions() + ", not '" + text + "'" };
            o.ext = text;
        }
        else if (arg == "--jobs")
        {
            const auto text = needValue().trim();
            // The same checks as for --block; two digits are enough for the limit of 64.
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

    // Checks that involve several options wait until the loop is over, so options and files may
    // come in any order.
    if (o.outDir.has_value())
    {
        if (positional.isEmpty())
            throw Failure { 2, "-o DIR takes at least one IN (see --help)" };
        if (o.plotFile.has_value() || o.saveStateFile.has_value())
            throw Failure { 2, "--plot and --save-state take one IN and OUT, not -o" };
        // Output names are not settled here: renderBatch derives them and finds clashes, and an IN
        // that equals its OUT fails there as a single file.
        for (const auto& p : positional)
            o.inputs.add (cwd.getChildFile (p));
        return o;
    }
    // 0 stands for --jobs not given, which works because the option itself accepts nothing below
    // 1.
    if (o.ext.has_value() || o.jobs != 0)
        throw Failure { 2, "--ext and --jobs go with -o DIR (see --help)" };
    if (positional.size() != 2)
        throw Failure { 2, "expected IN and OUT (see --help)" };
    o.inputs.add (cwd.getChildFile (positional[0]));
    o.out = cwd.getChildFile (positional[1]);
    // Both are resolved paths by now, so a relative name and the absolute path of the same file
    // compare equal.
    if (o.inputs[0] == o.out)
        throw Failure { 2, "OUT must not be IN" };
    if (! outFormatOf (o.out).has_value())
        throw Failure { 2, unwritable (o.out) };
    return o;
}

std::function<void (double)> progressBar (bool show)
{
    // An empty std::function stands for no progress display; renderBatch passes one for each of
    // its files too.
    if (! show)
        return {};
    // last lives inside the returned function, which is why the lambda is mutable. It starts at -1
    // so that 0% is drawn as well, and repeated calls within one percent print nothing.
    return [last = -1] (double done) mutable
    {
        const int percent = (int) (done * 100.0);
        if (percent == last)
            return;
        last = percent;
        // done is expected to run from 0 to 1. At 0.256 percent is 25 and filled is 25 * 40 / 100
        // = 10, so 10 marks and 30 spaces are drawn.
        const int filled = percent * 40 / 100;
        std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(), std::string ((size_t) (40 - filled), ' ').c_str(), percent);
        // The finished bar is wiped: it is 47 characters wide, so 60 spaces cover it, and the last
        // carriage return leaves the cursor at the start for what follows.
        if (percent >= 100)
            std::fprintf (stderr, "\r%60s\r", "");
        std::fflush (stderr);
    };
}

// Works on a copy, so the Options stay as parsed. The file is loaded here, not in parse, so an
// unreadable or foreign state ends with exit code 1 instead of 2.
Settings settingsOf (const Options& o)
{
    auto settings = o.settings;
    if (o.stateFile.has_value())
    {
        juce::MemoryBlock chunk;
        if (! o.stateFile->loadFileAsData (chunk))
            throw Failure { 1, "cannot read " + o.stateFile->getFullPathName() };
        // Parsed only to see whether it is a state; the result is dropped and the raw bytes are
        // what the settings carry.
        if (TamselProcessor::parseStateChunk (chunk.getData(), (int) chunk.getSize()) == nullptr)
            throw Failure { 1, o.stateFile->getFileName() + " is not a saved Tamsel state" };
        settings.state = chunk;
    }
    return settings;
}
int run (const juce::StringArray& args)
{
    try
    {
        // Help and version are looked for anywhere in the arguments and before parse, so they
        // answer even when the rest of the line is wrong. With both present, help wins.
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
        if (args.isEmpty())
            return renderDemo();
        const auto options = parse (args);
        return options.outDir.has_value() ? renderBatch (options) : renderFiles (options);
    }
    catch (const Failure& f)
    {
        // Messages go to stderr, which leaves stdout to the report or its JSON. Only Failure is
        // turned into an exit code here; other exceptions pass on to the caller.
        std::fprintf (stderr, "tamsel-render: %s\n", f.message.toRawUTF8());
        return f.exitCode;
    }
}

} // namespace tamsel::render
