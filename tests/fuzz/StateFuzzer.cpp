// libFuzzer target for the saved-state restore. After every input:
//  - no crash, no leak (AddressSanitizer), no undefined behaviour;
//  - every parameter inside its range, never NaN;
//  - a chunk the restore rules reject leaves every parameter and uiWidth as they were;
//  - an accepted chunk saves again into a chunk that restores to the same values
//    (to within a few float steps: the tree's conversion from a value to its
//    position on a skewed range and back does not always land on the same bits).
#include "PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
const char* const ids[] = { "heat", "glue", "puff", "input", "multiband", "advanced", "threshold",
                            "ratio", "attack", "release", "output", "bypass", "match" };

void fail (const char* what, const char* id)
{
    std::fprintf (stderr, "state fuzzer: %s (%s)\n", what, id);
    std::abort();
}

struct Snapshot
{
    float values[13];
    juce::var width;
};

Snapshot snapshot (TamselProcessor& p)
{
    Snapshot s {};
    for (int i = 0; i < 13; ++i)
        s.values[i] = p.apvts.getRawParameterValue (ids[i])->load();
    s.width = p.apvts.state.getProperty ("uiWidth");
    return s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static juce::ScopedJuceInitialiser_GUI* const juceLibrary = new juce::ScopedJuceInitialiser_GUI();
    (void) juceLibrary;

    TamselProcessor p;
    // Start away from the defaults, so that "unchanged" is a real check.
    const float start[] = { 37.0f, 12.0f, 81.0f, -3.2f, 1.0f, 1.0f, -17.5f, 5.0f, 3.0f, 220.0f, 2.4f, 1.0f, 0.0f };
    for (int i = 0; i < 13; ++i)
    {
        auto* param = p.apvts.getParameter (ids[i]);
        param->setValueNotifyingHost (param->convertTo0to1 (start[i]));
    }
    p.apvts.state.setProperty ("uiWidth", 777, nullptr);
    const auto before = snapshot (p);

    p.setStateInformation (data, (int) size);

    const auto after = snapshot (p);
    for (int i = 0; i < 13; ++i)
    {
        const auto& range = p.apvts.getParameter (ids[i])->getNormalisableRange();
        const float v = after.values[i];
        if (std::isnan (v) || v < range.start || v > range.end)
            fail ("a parameter left its range", ids[i]);
    }

    const bool accepted = TamselProcessor::parseStateChunk (data, (int) size) != nullptr;
    if (! accepted)
    {
        for (int i = 0; i < 13; ++i)
            if (after.values[i] != before.values[i])
                fail ("a rejected chunk changed a parameter", ids[i]);
        if (after.width != before.width)
            fail ("a rejected chunk changed uiWidth", "uiWidth");
        return 0;
    }

    juce::MemoryBlock again;
    p.getStateInformation (again);
    TamselProcessor q;
    q.setStateInformation (again.getData(), (int) again.getSize());
    const auto restored = snapshot (q);
    for (int i = 0; i < 13; ++i)
    {
        const float a = restored.values[i], b = after.values[i];
        if (std::abs (a - b) > 4.0f * std::numeric_limits<float>::epsilon() * std::max (1.0f, std::abs (b)))
            fail ("a saved chunk did not restore to the same value", ids[i]);
    }
    if (restored.width.toString() != after.width.toString())
        fail ("a saved chunk did not restore the same uiWidth", "uiWidth");
    return 0;
}
