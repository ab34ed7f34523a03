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
#include <limits>
#include <memory>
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

    /** The control ports that carry the processor's settings, counted as controls:
        control i < numControls() - 1 is port firstParameter + i, the last the enable port. */
    size_t numControls() const noexcept { return parameters.size() + 1; }
    /** The port of a control. */
    uint32_t portOf (size_t control) const noexcept;
    /** The control of a parameter of the processor (BYPASS: the enable port), or -1 for none. */
    int controlOf (const juce::AudioProcessorParameter& parameter) const noexcept;
    /** The value the processor holds at a control, in the port's units; any thread. */
    float valueAt (size_t control) const noexcept;
    /** Whether a control's value is what a host's port value sets: the way to the
        normalised value and back may not give the port's float (60 % is held as
        60.0000038), so the comparison is the parameter's own; any thread. */
    bool holds (size_t control, float value, float hostValue) const noexcept;

    /** A control's value read together with the host's port value that run() last
        took there, and how many values it has taken there so far. */
    struct Reading
    {
        float value;          // port units
        float hostValue;      // port units; NaN before the first run
        uint32_t hostTakes;   // grows by one with every value taken
    };
    /** Reads a control; false while run() is moving a parameter to a host's value
        (then ask again later). The UI thread. */
    bool read (size_t control, Reading& reading) const noexcept;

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

    // The control values last taken from the host, per control; a port is applied
    // when its value differs. NaN at first, so the first run takes every port. After
    // a state restore the next run takes the ports as they are without applying them:
    // the restored chunk holds the values, and hosts that saved no port values
    // (sessions of earlier builds) still hold the defaults. Written by run() on the
    // audio thread, read by the UI thread: `moving` is odd while run() takes a value
    // and moves its parameter, so that a reader sees both or neither.
    struct Taken
    {
        std::atomic<float> value { std::numeric_limits<float>::quiet_NaN() };
        std::atomic<uint32_t> count { 0 };
    };
    std::unique_ptr<Taken[]> taken;
    std::atomic<uint32_t> moving { 0 };
    std::atomic<bool> takePortsAsTheyAre { false };

    juce::MidiBuffer midi;

    juce::RangedAudioParameter& parameterOf (size_t control) const noexcept;
    const float* portData (size_t control) const noexcept;
};

} // namespace tamsel::lv2
