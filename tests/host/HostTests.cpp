#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <functional>

namespace
{
// The order matters: the test compares this list with the plug-in's parameters index by index.
const char* const names[] = { "Heat", "Glue", "Puff", "Input", "Multiband", "Advanced", "Threshold",
                              "Ratio", "Attack", "Release", "Output", "Bypass", "Match Input Level" };

// A null description means that the bundle did not yield exactly one plug-in, so it has to be
// checked before instantiate dereferences it.
struct Loaded
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
};

Loaded findVst3()
{
    Loaded l { std::make_unique<juce::VST3PluginFormat>(), nullptr };
    juce::OwnedArray<juce::PluginDescription> types;
    l.format->findAllTypesForFile (types, TAMSEL_VST3_BUNDLE);
    if (types.size() == 1)
        l.description.reset (types.removeAndReturn (0));
    return l;
}

#if JUCE_PLUGINHOST_LV2
Loaded findLv2()
{
    Loaded l { std::make_unique<juce::LV2PluginFormat>(), nullptr };
    const auto folder = juce::File (TAMSEL_LV2_BUNDLE).getParentDirectory();
    l.format->searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false, false);
    juce::OwnedArray<juce::PluginDescription> types;
    l.format->findAllTypesForFile (types, TAMSEL_LV2_URI);
    if (types.size() == 1)
        l.description.reset (types.removeAndReturn (0));
    return l;
}
#endif

std::unique_ptr<juce::AudioPluginInstance> instantiate (const Loaded& l)
{
    juce::String error;
    auto instance = l.format->createInstanceFromDescription (*l.description, 48000.0, 512, error);
    // A failed expectation doesn't stop the test, so the caller still has to check the instance
    // for null.
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return param;
    return nullptr;
}

float peakOf (const juce::AudioBuffer<float>& b, int channel)
{
    return b.getMagnitude (channel, 0, b.getNumSamples());
}

using Finder = Loaded (*)();
// Each case is a label and a finder. The finder is called inside the test body, after main has
// initialised JUCE, not while the cases are being registered.
class HostFormat : public ::testing::TestWithParam<std::pair<const char*, Finder>> {};
} // namespace

TEST_P (HostFormat, LoadsListsProcessesAndRestores)
{
    const auto loaded = GetParam().second();
    ASSERT_NE (loaded.description, nullptr) << "plug-in not found in the built bundle";
    EXPECT_EQ (loaded.description->name, "Tamsel");
    EXPECT_FALSE (loaded.description->isInstrument);

    auto plugin = instantiate (loaded);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Tamsel");

    // The thirteen parameters in the plug-in's order. The LV2 publishes BYPASS as the
    // host's enable port, which JUCE's LV2 host lists first, as its "Bypass".
    const auto& params = plugin->getParameters();
    const bool isLv2 = juce::String (GetParam().first) == "LV2";
    ASSERT_EQ (params.size(), 13);
    juce::StringArray expected (names, 13);
    if (isLv2)
        expected.move (expected.indexOf ("Bypass"), 0);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ (params[i]->getName (100), expected[i]) << i;

    // A processed block: a full-scale sine leaves at -0.3 dBFS, and OUTPUT -6 dB follows the clip.
    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto runSine = [&] (int blocks)
    {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 512; ++i)
            {
                const auto v = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (b * 512 + i) / 48000.0);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            plugin->processBlock (buffer, midi);
            peak = std::max (peakOf (buffer, 0), peakOf (buffer, 1));
        }
        return peak;
    };
    EXPECT_NEAR (runSine (8), 0.96605086f, 1e-6f);
    // The latency, the oversampler's and the lookahead's at 48 kHz, as hosts learn it:
    // the VST3 tells its host to ask again, the LV2 writes its latency port as it runs.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (plugin->getLatencySamples(), 108);

    auto* output = parameterNamed (*plugin, "Output");
    ASSERT_NE (output, nullptr);
    output->setValueNotifyingHost (0.25f); // -6 dB on -12..+12
    EXPECT_NEAR (juce::Decibels::gainToDecibels (runSine (40)), -6.3f, 0.02f);

    // State through the host: every value comes back in a fresh instance. (LV2
    // delivers parameter changes to the plug-in with the next audio callback.)
    parameterNamed (*plugin, "Heat")->setValueNotifyingHost (0.42f);
    parameterNamed (*plugin, "Multiband")->setValueNotifyingHost (1.0f);
    parameterNamed (*plugin, "Threshold")->setValueNotifyingHost (0.5f);
    plugin->processBlock (buffer, midi);
    plugin->releaseResources();
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto second = instantiate (loaded);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    // LV2 reports restored values back to its host from the audio callback.
    second->setPlayConfigDetails (2, 2, 48000.0, 512);
    second->prepareToPlay (48000.0, 512);
    second->processBlock (buffer, midi);
    for (const char* name : names)
        EXPECT_NEAR (parameterNamed (*second, name)->getValue(), parameterNamed (*plugin, name)->getValue(), 1e-6f) << name;
    EXPECT_NEAR (parameterNamed (*second, "Heat")->getValue(), 0.42f, 1e-6f);
    EXPECT_NEAR (parameterNamed (*second, "Output")->getValue(), 0.25f, 1e-6f);
}

// The LV2 is a Linux format; the Windows build hosts the VST3 alone.
INSTANTIATE_TEST_SUITE_P (BuiltPlugins, HostFormat,
                          ::testing::Values (std::make_pair ("VST3", &findVst3)
                                            #if JUCE_PLUGINHOST_LV2
                                             , std::make_pair ("LV2", &findLv2)
                                            #endif
                                             ),
                          [] (const auto& info) { return std::string (info.param.first); });

#if JUCE_LINUX
void tolerateXErrors();   // XErrors.cpp
#endif

namespace
{
/** What a host takes as the user's edits: gestures, value changes from the plug-in,
    and the plug-in's own word that the session needs saving. */
struct EditCounter : juce::AudioProcessorParameter::Listener, juce::AudioProcessorListener
{
    explicit EditCounter (juce::AudioPluginInstance& p) : plugin (p)
    {
        plugin.addListener (this);
        for (auto* param : plugin.getParameters())
            param->addListener (this);
    }

    ~EditCounter() override
    {
        for (auto* param : plugin.getParameters())
            param->removeListener (this);
        plugin.removeListener (this);
    }

    void parameterValueChanged (int, float) override { ++values; }
    void parameterGestureChanged (int, bool) override { ++gestures; }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override { dirty += details.nonParameterStateChanged ? 1 : 0; }

    juce::AudioPluginInstance& plugin;
    int values = 0, gestures = 0, dirty = 0;
};

void runMessagesFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace

// Needs a display: the test command runs it alone under a virtual one.
TEST (Vst3Window, OpeningAndRestoringMakeNoEdits)
{
   #if JUCE_LINUX
    tolerateXErrors();
   #endif
    const auto loaded = findVst3();
    ASSERT_NE (loaded.description, nullptr) << "plug-in not found in the built bundle";
    auto plugin = instantiate (loaded);
    ASSERT_NE (plugin, nullptr);
    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    parameterNamed (*plugin, "Heat")->setValueNotifyingHost (0.6f);
    parameterNamed (*plugin, "Ratio")->setValueNotifyingHost (0.3f);
    runMessagesFor (100);

    juce::MemoryBlock other;
    {
        auto second = instantiate (loaded);
        ASSERT_NE (second, nullptr);
        parameterNamed (*second, "Puff")->setValueNotifyingHost (0.45f);
        runMessagesFor (100);
        second->getStateInformation (other);
    }

    EditCounter edits (*plugin);
    for (int round = 0; round < 2; ++round)   // opening, and opening again
    {
        SCOPED_TRACE (round == 0 ? "opening" : "reopening");
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        runMessagesFor (500);
        EXPECT_EQ (editor->getWidth(), 640) << "the plug-in's view is not in the window";
        EXPECT_EQ (edits.values, 0);
        EXPECT_EQ (edits.gestures, 0);
        EXPECT_EQ (edits.dirty, 0);

        if (round == 1)
        {
            // The host restores a state while the window is open: it re-reads the
            // values, but the plug-in reports no edit of its own.
            plugin->setStateInformation (other.getData(), (int) other.getSize());
            runMessagesFor (500);
            EXPECT_GT (edits.values, 0) << "the host was not told the restored values";
            EXPECT_EQ (edits.gestures, 0);
            EXPECT_EQ (edits.dirty, 0);
            EXPECT_NEAR (parameterNamed (*plugin, "Puff")->getValue(), 0.45f, 1e-6f);
        }
        editor.reset();
        runMessagesFor (100);
    }
}

int main (int argc, char** argv)
{
    // Has to outlive RUN_ALL_TESTS, as the tests create plug-in instances that rely on JUCE's
    // message manager.
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
