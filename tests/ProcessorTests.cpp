/*
 * These tests pin down what a host sees of the processor: its fixed answers, bus layouts, single
 * program, tail, bypass parameter and editor. Each test builds its own TamselProcessor, so no
 * state passes from one to the next. Apart from the tail test, they query the object straight
 * after construction, without prepareToPlay or any audio. ASSERT guards pointers and counts that
 * later lines depend on, and EXPECT lets the remaining checks of a test run on.
 */
#include "TestHelpers.h"

using namespace tamsel::test;
using Set = juce::AudioChannelSet;

TEST (Processor, Identity)
{
    TamselProcessor p;
    EXPECT_EQ (p.getName(), "Tamsel");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_FALSE (p.supportsMPE());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (juce::String (JucePlugin_Name), "Tamsel");
    EXPECT_EQ (juce::String (JucePlugin_Manufacturer), "Calpra");
    EXPECT_EQ (juce::String (JucePlugin_VersionString), "0.7.1");
    EXPECT_EQ (juce::String (JucePlugin_AUExportPrefixQuoted), "TamselAU");
    EXPECT_FALSE (JucePlugin_IsSynth);
    EXPECT_FALSE (JucePlugin_WantsMidiInput);
    EXPECT_FALSE (JucePlugin_ProducesMidiOutput);
    EXPECT_FALSE (JucePlugin_EditorRequiresKeyboardFocus);
}

TEST (Processor, DefaultBusesAreStereoInAndOut)
{
    TamselProcessor p;
    // The counts are asserted first because the lines below dereference bus 0 in each direction.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabled());
}

TEST (Processor, BusLayouts)
{
    TamselProcessor p;
    // Exactly two rows are accepted: stereo out, fed by mono or stereo. The discrete rows also
    // have two channels, so comparing channel counts alone would wrongly accept them.
    const struct { const char* name; Set in, out; bool accepted; } rows[] = {
        { "stereo -> stereo",           Set::stereo(),          Set::stereo(),          true },
        { "mono -> stereo",             Set::mono(),            Set::stereo(),          true },
        { "mono -> mono",               Set::mono(),            Set::mono(),            false },
        { "stereo -> mono",             Set::stereo(),          Set::mono(),            false },
        { "5.1 -> 5.1",                 Set::create5point1(),   Set::create5point1(),   false },
        { "5.1 -> stereo",              Set::create5point1(),   Set::stereo(),          false },
        { "disabled input -> stereo",   Set::disabled(),        Set::stereo(),          false },
        { "stereo -> disabled output",  Set::stereo(),          Set::disabled(),        false },
        { "L/R as discrete -> stereo",  Set::discreteChannels (2), Set::stereo(),       false },
        { "stereo -> discrete 2",       Set::stereo(),          Set::discreteChannels (2), false },
    };
    for (const auto& r : rows)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (r.in);
        layout.outputBuses.add (r.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), r.accepted) << r.name;
    }

    // With no buses in the layout there is no main input or output to inspect; the answer must
    // still be a plain refusal.
    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_FALSE (p.isBusesLayoutSupported (noBuses)) << "no buses at all";

    juce::AudioProcessor::BusesLayout outputOnly;
    outputOnly.outputBuses.add (Set::stereo());
    EXPECT_FALSE (p.isBusesLayoutSupported (outputOnly)) << "no input bus";
}

TEST (Processor, OneProgramThatCannotBeSwitchedOrRenamed)
{
    TamselProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "");
    // An index past the only program yields the same empty name as index 0.
    EXPECT_EQ (p.getProgramName (7), "");
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    p.changeProgramName (0, "Loud");
    EXPECT_EQ (p.getProgramName (0), "");
}

TEST (Processor, NoTailInAnyState)
{
    TamselProcessor p;
    p.prepareToPlay (48000.0, 512);
    // The settings add up: each pass leaves the earlier ones on, so the last pass checks all three
    // together.
    for (const char* id : { "match", "advanced", "bypass" })
    {
        setParam (p, id, 1.0f);
        EXPECT_EQ (p.getTailLengthSeconds(), 0.0) << id;
    }
}

TEST (Processor, HostBypassIsTheBypassParameter)
{
    TamselProcessor p;
    auto* bypass = p.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // This compares addresses: the host's bypass and the one in apvts must be the same object, not
    // two kept in step.
    EXPECT_EQ (bypass, p.apvts.getParameter ("bypass"));
    bypass->setValueNotifyingHost (1.0f);
    EXPECT_EQ (getParam (p, "bypass"), 1.0f);
}

TEST (Processor, CreatesAnEditorBoundToIt)
{
    TamselProcessor p;
    // The caller owns the editor. Declared after p, it is destroyed first, while its processor
    // still exists.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), &p);
    EXPECT_FALSE (editor->getWantsKeyboardFocus());
}
