/*
 * Checks what a host sees of the plugin's parameters: their order, identity, ranges and defaults,
 * and the text shown for a value. A value is followed from a position between 0 and 1, through the
 * parameter's range with its skew and interval, to the raw value read by getParam and to the
 * display text. The expected figures are written out here as tables instead of being taken from
 * the processor, so a change there has to be repeated here on purpose. Each test builds its own
 * processor where it needs one, so no state carries over and the tests can run in any order.
 */
#include "TestHelpers.h"

#include <set>

using namespace tamsel::test;

namespace
{
// One expected parameter. For a switch only the default is compared among the numbers, as the
// range checks are skipped.
struct ParamRow
{
    const char* id;
    const char* name;
    bool isSwitch;
    // Real units, not positions from 0 to 1. An interval of 0 means a continuous range, and a skew
    // of 1 a linear one.
    float start, end, interval, skew, defaultValue;
    const char* label;
};

// The host's list, in order.
const ParamRow paramTable[] = {
    { "heat",      "Heat",              false,   0.0f,  100.0f, 0.0f, 1.0f,                 0.0f,   "%"  },
    { "glue",      "Glue",              false,   0.0f,  100.0f, 0.0f, 1.0f,                 0.0f,   "%"  },
    { "puff",      "Puff",              false,   0.0f,  100.0f, 0.0f, 1.0f,                 0.0f,   "%"  },
    { "input",     "Input",             false, -12.0f,   12.0f, 0.1f, 1.0f,                 0.0f,   "dB" },
    { "multiband", "Multiband",         true,    0.0f,    1.0f, 1.0f, 1.0f,                 0.0f,   ""   },
    { "advanced",  "Advanced",          true,    0.0f,    1.0f, 1.0f, 1.0f,                 0.0f,   ""   },
    { "threshold", "Threshold",         false, -48.0f,    0.0f, 0.1f, 1.0f,               -30.0f,   "dB" },
    { "ratio",     "Ratio",             false,   1.0f,   20.0f, 0.0f, 0.3755212724208832f,  2.0f,   ":1" },
    { "attack",    "Attack",            false,   0.1f,  200.0f, 0.0f, 0.3004412353038788f, 80.0f,   "ms" },
    { "release",   "Release",           false,   2.0f, 1000.0f, 0.0f, 0.2986691892147064f, 10.0f,   "ms" },
    { "output",    "Output",            false, -12.0f,   12.0f, 0.1f, 1.0f,                 0.0f,   "dB" },
    { "bypass",    "Bypass",            true,    0.0f,    1.0f, 1.0f, 1.0f,                 0.0f,   ""   },
    { "match",     "Match Input Level", true,    0.0f,    1.0f, 1.0f, 1.0f,                 0.0f,   ""   },
};
} // namespace

TEST (Parameters, ThirteenInHostOrderWithTheirRangesDefaultsAndLabels)
{
    TamselProcessor p;
    const auto& params = p.getParameters();
    // Stops the test on a mismatch, because the loop uses the parameter index to read paramTable
    // and would run past its end.
    ASSERT_EQ (params.size(), (int) std::size (paramTable));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = paramTable[i];
        SCOPED_TRACE (row.id);
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, row.id);
        // 100 is the longest name accepted, well above the 17 characters of the longest one here,
        // so nothing is shortened.
        EXPECT_EQ (withId->getName (100), row.name);
        EXPECT_EQ (withId->getLabel(), row.label);
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_TRUE (withId->isAutomatable());
        EXPECT_FALSE (withId->isMetaParameter());
        // Lookup by ID must give the very object at this place in the host's list, not merely one
        // with equal settings.
        EXPECT_EQ (withId, p.apvts.getParameter (row.id));
        // The tree's raw value goes through the normalised position, so on a skewed
        // range it may sit an ulp or two off the default.
        EXPECT_FLOAT_EQ (getParam (p, row.id), row.defaultValue);

        if (row.isSwitch)
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (params[i]), nullptr);
            continue;
        }

        auto* f = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        ASSERT_NE (f, nullptr);
        // Range fields are compared exactly, since they are stored as given and pass through no
        // arithmetic.
        EXPECT_EQ (f->range.start, row.start);
        EXPECT_EQ (f->range.end, row.end);
        EXPECT_EQ (f->range.interval, row.interval);
        EXPECT_EQ (f->range.skew, row.skew);
        EXPECT_EQ (f->get(), row.defaultValue);
        // The default makes a round trip through the normalised position here, so only near
        // equality can be asked for. The cast is needed because AudioParameterFloat makes its
        // override of getDefaultValue private.
        EXPECT_FLOAT_EQ (f->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (f)->getDefaultValue()), row.defaultValue);
    }
}

// The skew that puts a chosen centre at mid travel is log 0.5 / log ((centre - start) / (end -
// start)). For the ratio that is log 0.5 / log (3 / 19), about 0.3755.
TEST (Parameters, SkewsAreTheSinglePrecisionCentreFormula)
{
    const struct { float start, end, centre, skew; } rows[] = {
        { 1.0f, 20.0f, 4.0f, 0.3755212724208832f },
        { 0.1f, 200.0f, 20.0f, 0.3004412353038788f },
        { 2.0f, 1000.0f, 100.0f, 0.2986691892147064f },
    };
    // All operands are floats, so std::log works in single precision. The comparison is exact, and
    // the same formula worked out in double may differ in the last bits.
    for (const auto& r : rows)
        EXPECT_EQ (std::log (0.5f) / std::log ((r.centre - r.start) / (r.end - r.start)), r.skew);
}

TEST (Parameters, MidTravelLandsOnTheSkewCentres)
{
    TamselProcessor p;
    const struct { const char* id; float centre; const char* text; } rows[] = {
        { "ratio", 4.0f, "4.0" }, { "attack", 20.0f, "20" }, { "release", 100.0f, "100" },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.id);
        auto* param = p.apvts.getParameter (r.id);
        // Position 0.5 gives start + (end - start) * 0.5 ^ (1 / skew). For the ratio that is 1 +
        // 19 * 0.158, or 4.
        param->setValueNotifyingHost (0.5f);
        // The tolerance is relative to the centre, 0.001 for the release time, since the power
        // function leaves a small rounding error.
        EXPECT_NEAR (getParam (p, r.id), r.centre, r.centre * 1e-5f);
        EXPECT_EQ (param->getCurrentValueAsText(), r.text);
    }
}

TEST (Parameters, SteppedValuesSnapToTheirInterval)
{
    TamselProcessor p;
    // Steps are counted from the start of the range: 3.14 lies 151.4 steps above -12, which rounds
    // to 151 and gives 3.1.
    setParam (p, "input", 3.14f);
    EXPECT_NEAR (getParam (p, "input"), 3.1f, 1e-5f);
    EXPECT_EQ (p.apvts.getParameter ("input")->getCurrentValueAsText(), "3.1");

    // 307.4 steps above -48 rounds to 307, giving -17.3.
    setParam (p, "threshold", -17.26f);
    EXPECT_NEAR (getParam (p, "threshold"), -17.3f, 1e-5f);

    // Positions the whole travel can reach.
    const struct { const char* id; size_t positions; } rows[] = { { "input", 241 }, { "output", 241 }, { "threshold", 481 } };
    // A range of 24 dB in steps of 0.1 has 240 steps and so 241 positions; 48 dB has 481. The
    // sweep is fine enough to meet each of them, with about 20 positions per step on the longer
    // range. The set compares exact floats, so a step that came out with two slightly different
    // values would raise the count.
    for (const auto& r : rows)
    {
        std::set<float> reached;
        auto* param = p.apvts.getParameter (r.id);
        for (int k = 0; k <= 10000; ++k)
        {
            param->setValueNotifyingHost ((float) k / 10000.0f);
            reached.insert (getParam (p, r.id));
        }
        EXPECT_EQ (reached.size(), r.positions) << r.id;
    }
}

TEST (Parameters, ValueToTextFunctions)
{
    using Fn = juce::String (*) (float, int);
    // The rows sit on the rounding edges. Whole numbers round halves to even (12.5 to 12, 13.5 to
    // 14), while decibels go away from zero (6.25 to 6.3) and never show a minus before 0.0. Times
    // drop the decimal from 10 up, judged before rounding, so 9.96 reads 10.0 but 10.0 reads 10.
    const struct { Fn fn; const char* fnName; float value; const char* text; } rows[] = {
        { TamselProcessor::percentText, "percent", 0.0f, "0" },
        { TamselProcessor::percentText, "percent", 37.4f, "37" },
        { TamselProcessor::percentText, "percent", 99.6f, "100" },
        { TamselProcessor::percentText, "percent", 12.5f, "12" },
        { TamselProcessor::percentText, "percent", 13.5f, "14" },
        { TamselProcessor::percentText, "percent", 0.4f, "0" },
        { TamselProcessor::decibelText, "decibel", 0.0f, "0.0" },
        { TamselProcessor::decibelText, "decibel", -0.04f, "0.0" },
        { TamselProcessor::decibelText, "decibel", -0.0f, "0.0" },
        { TamselProcessor::decibelText, "decibel", -1.0e-7f, "0.0" },
        { TamselProcessor::decibelText, "decibel", -0.05f, "-0.1" },
        { TamselProcessor::decibelText, "decibel", -6.25f, "-6.3" },
        { TamselProcessor::decibelText, "decibel", 6.25f, "6.3" },
        { TamselProcessor::decibelText, "decibel", 12.0f, "12.0" },
        { TamselProcessor::decibelText, "decibel", -48.0f, "-48.0" },
        { TamselProcessor::decibelText, "decibel", 3.1f, "3.1" },
        { TamselProcessor::timeText, "time", 0.1f, "0.1" },
        { TamselProcessor::timeText, "time", 9.94f, "9.9" },
        { TamselProcessor::timeText, "time", 9.96f, "10.0" },
        { TamselProcessor::timeText, "time", 10.0f, "10" },
        { TamselProcessor::timeText, "time", 10.4f, "10" },
        { TamselProcessor::timeText, "time", 10.5f, "10" },
        { TamselProcessor::timeText, "time", 80.0f, "80" },
        { TamselProcessor::timeText, "time", 1000.0f, "1000" },
        { TamselProcessor::ratioText, "ratio", 2.0f, "2.0" },
        { TamselProcessor::ratioText, "ratio", 4.0f, "4.0" },
        { TamselProcessor::ratioText, "ratio", 20.0f, "20.0" },
    };
    // The second argument is the maximum length that JUCE passes to such functions. Texts like
    // 1000 and -48.0 are expected whole despite the 2, so the functions must not cut to it.
    for (const auto& r : rows)
        EXPECT_EQ (r.fn (r.value, 2), r.text) << r.fnName << "Text (" << r.value << ")";
}

TEST (Parameters, SwitchesCountAsOnAboveOneHalf)
{
    TamselProcessor p;
    for (const char* id : { "multiband", "advanced", "bypass", "match" })
    {
        SCOPED_TRACE (id);
        // Read before anything is set, so this is the default of a new processor. The raw value
        // must be exactly 0 or 1, with no rounding allowed.
        EXPECT_EQ (getParam (p, id), 0.0f);
        p.apvts.getParameter (id)->setValueNotifyingHost (1.0f);
        EXPECT_EQ (getParam (p, id), 1.0f);
    }
}
