// The report of IN against OUT, as a table or as JSON.
#include "Parts.h"

#include <cmath>

namespace tamsel::render
{

// Infinities are spelled out here, so the table reads "-inf" or "inf" whatever the number of
// decimals asked for.
juce::String number (double v, int decimals)
{
    return std::isfinite (v) ? juce::String (v, decimals) : juce::String (v < 0 ? "-inf" : "inf");
}

// JSON has no way to write infinity or NaN, so those become an empty var, which is written as
// null. Finite values are rounded to three decimals: -14.23456 becomes -14235 after scaling and
// rounding, then -14.235.
juce::var jsonNumber (double v) { return std::isfinite (v) ? juce::var (std::round (v * 1000.0) / 1000.0) : juce::var(); }

namespace
{
// Gives b minus a with an explicit sign: -20 and -14.5 give "+5.50 dB", and equal values give
// "+0.00 dB".
juce::String difference (double a, double b, const char* unit)
{
    // An infinite side has no meaningful difference, so the cell stays blank.
    if (! std::isfinite (a) || ! std::isfinite (b))
        return "";
    const double d = b - a;
    return (d >= 0.0 ? "+" : "") + juce::String (d, 2) + " " + unit;
}

juce::var jsonOf (const juce::String& fileName, const Measurement& m)
{
    // The object is reference counted; the var returned below takes ownership, so nothing deletes
    // it by hand.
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
        // If either side is infinite, the subtraction gives an infinity or NaN, which jsonNumber
        // turns into null, so no check is needed here.
        diff->setProperty ("samplePeakDb", jsonNumber (out.samplePeakDb - in.samplePeakDb));
        diff->setProperty ("truePeakDb", jsonNumber (out.truePeakDb - in.truePeakDb));
        diff->setProperty ("integratedLu", jsonNumber (out.integratedLufs - in.integratedLufs));
        diff->setProperty ("loudnessRangeLu", jsonNumber (out.rangeLu - in.rangeLu));
        root->setProperty ("difference", juce::var (diff));
        return juce::JSON::toString (juce::var (root), false) + "\n";
    }

    const auto row = [] (const juce::String& label, const juce::String& a, const juce::String& b, const juce::String& d)
    {
        // Padding never cuts text: a 20-character file name widens its row by 6 and pushes the
        // later columns right.
        return label.paddedRight (' ', 18) + a.paddedLeft (' ', 14) + b.paddedLeft (' ', 14) + d.paddedLeft (' ', 12) + "\n";
    };
    juce::String s;
    s << row ("", "IN", "OUT", "OUT - IN");
    s << row ("file", inName, outName, "");
    s << row ("sample rate", juce::String ((int) in.sampleRate) + " Hz", juce::String ((int) out.sampleRate) + " Hz", "");
    s << row ("length", juce::String (in.seconds, 3) + " s", juce::String (out.seconds, 3) + " s", "");
    s << row ("sample peak", number (in.samplePeakDb, 2) + " dBFS", number (out.samplePeakDb, 2) + " dBFS", difference (in.samplePeakDb, out.samplePeakDb, "dB"));
    s << row ("true peak", number (in.truePeakDb, 2) + " dBFS", number (out.truePeakDb, 2) + " dBFS", difference (in.truePeakDb, out.truePeakDb, "dB"));
    // Levels show one decimal but the difference uses the unrounded values: -20.04 and -14.46
    // print as -20.0 and -14.5, with +5.58 beside them.
    s << row ("integrated", number (in.integratedLufs, 1) + " LUFS", number (out.integratedLufs, 1) + " LUFS", difference (in.integratedLufs, out.integratedLufs, "LU"));
    s << row ("loudness range", number (in.rangeLu, 1) + " LU", number (out.rangeLu, 1) + " LU", difference (in.rangeLu, out.rangeLu, "LU"));
    return s;
}

} // namespace tamsel::render
