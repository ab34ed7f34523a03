#pragma once

// Our own LV2 entry point around TamselProcessor: the parameters as control ports
// (their ranges, defaults and units published in the plug-in's description), the
// host's enable port as BYPASS, the latency port, the state interface carrying the
// same chunk as the VST3, and the editor as an X11 UI. The plug-in's description
// (tools/Lv2Description.cpp) and this code share the port layout below.

#include "PluginProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "Lv2MessageLoop.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tamsel::lv2
{

/** The plug-in's URI and its UI's, and the state property that carries the chunk
    (JUCE's key and encoding, so that sessions of earlier builds open). */
inline constexpr const char* pluginUri = JucePlugin_LV2URI;
inline constexpr const char* uiUri = JucePlugin_LV2URI ":UI";
inline constexpr const char* stateKey = JucePlugin_LV2URI ":StateString";

/** The ports: stereo audio in and out, the host's enable switch (BYPASS), the
    latency, then one control input per parameter but BYPASS, in the host's order. */
enum Port : uint32_t
{
    audioIn1,
    audioIn2,
    audioOut1,
    audioOut2,
    enabled,
    latency,
    firstParameter
};

/** The data of a host's feature by its URI, or null where the host gives none. */
inline const void* featureData (const LV2_Feature* const* features, const char* uri) noexcept
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

/** The parameters published as control ports, in port order from firstParameter:
    every parameter of the processor but BYPASS, whose switch is the enable port. */
std::vector<juce::RangedAudioParameter*> publishedParameters (TamselProcessor& processor);

/** One instance of the plug-in, as the host's LV2 calls drive it. */
class Instance
{
public:
    Instance (double sampleRate, const LV2_Feature* const* features);

    /** Connects a port to the host's buffer; any thread the host calls from, never during run(). */
    void connect (uint32_t port, void* data) noexcept;
    /** Prepares for the host rate and the longest block it announced; the host's non-real-time thread. */
    void activate();
    /** Processes n samples; the host's audio thread. */
    void run (uint32_t n) noexcept;

    /** The state interface: the processor's chunk under stateKey, as text. */
    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    /** The control port of a parameter of the processor (BYPASS: the enable port), or -1 for none. */
    int portOf (const juce::AudioProcessorParameter& parameter) const noexcept;

    TamselProcessor& getProcessor() noexcept { return processor; }

private:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    MessageThread messageThread;

    TamselProcessor processor;
    std::vector<juce::RangedAudioParameter*> parameters;   // port firstParameter + i
    juce::RangedAudioParameter* bypass = nullptr;

    double sampleRate;
    int maxBlock = 1024;                      // from the host's options, when it gives one
    LV2_URID stringType = 0, stateUrid = 0;

    const float* audioIn[2] {};
    float* audioOut[2] {};
    const float* enabledPort = nullptr;
    float* latencyPort = nullptr;
    std::vector<const float*> controls;       // the parameters' control ports

    // The control values last taken from the host, per port (the enable port last);
    // a port is applied when its value differs. NaN at first, so the first run takes
    // every port. After a state restore the next run takes the ports as they are
    // without applying them: the restored chunk holds the values, and hosts that
    // saved no port values (sessions of earlier builds) still hold the defaults.
    std::vector<float> taken;
    std::atomic<bool> takePortsAsTheyAre { false };

    juce::MidiBuffer midi;

    void take (juce::RangedAudioParameter& parameter, float value) noexcept;
};

} // namespace tamsel::lv2
