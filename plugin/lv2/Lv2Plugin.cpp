/*
 * Presents the processor to an LV2 host as a C descriptor whose callbacks forward to one Instance
 * per handle. The host connects its port buffers first; run() then takes changed control ports
 * into the parameters and afterwards processes the audio in the output buffers. Controls are
 * numbered by the published parameter list, with one extra index past its end for the enable port,
 * which drives BYPASS inverted. Each control's last taken port value is remembered, so a port acts
 * when it changes, not because it differs from the parameter. State travels as the processor's own
 * chunk in text form, and a restore makes the next run() accept the ports without applying them.
 */
#include "Lv2Plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace tamsel::lv2
{

// The processor's order is kept, and an entry's index plus firstParameter is its port number, so
// reordering the parameters renumbers the ports. BYPASS is left out because the enable port stands
// for it.
std::vector<juce::RangedAudioParameter*> publishedParameters (TamselProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> list;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && p != processor.getBypassParameter())
            list.push_back (ranged);
    return list;
}

namespace
{
    /** The same float, NaN included (a port never taken yet holds NaN). */
    bool same (float a, float b) noexcept
    {
        // Comparing bits lets a NaN equal itself, which == would not; it also makes 0.0 and -0.0
        // different values.
        return std::memcmp (&a, &b, sizeof (float)) == 0;
    }

    /** The host's enable switch is BYPASS inverted: on is the plug-in disabled. */
    float inverted (float onOff) noexcept
    {
        // Works in both directions: port 1 gives BYPASS 0, and BYPASS 1 gives port 0.
        return onOff > 0.5f ? 0.0f : 1.0f;
    }
} // namespace

Instance::Instance (double rate, const LV2_Feature* const* features)
    : parameters (publishedParameters (processor)),
      bypass (dynamic_cast<juce::RangedAudioParameter*> (processor.getBypassParameter())),
      sampleRate (rate)
{
    const auto* map = static_cast<const LV2_URID_Map*> (featureData (features, LV2_URID__map));
    jassert (map != nullptr);   // a required feature: lilv and every host refuse to instantiate without it
    stringType = map->map (map->handle, LV2_ATOM__String);
    stateUrid = map->map (map->handle, stateKey);

    // The longest block the host will run, when it says; longer ones are cut into
    // chunks by the processor anyway.
    if (const auto* options = static_cast<const LV2_Options_Option*> (featureData (features, LV2_OPTIONS__options)))
    {
        const auto maxLength = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
        const auto intType = map->map (map->handle, LV2_ATOM__Int);
        // The options array ends at key 0. The length is clamped to 1..65536, so a host's 0
        // becomes 1 and 100000 becomes 65536.
        for (auto* o = options; o->key != 0; ++o)
            if (o->key == maxLength && o->type == intType && o->size == sizeof (int32_t))
                maxBlock = juce::jlimit (1, 1 << 16, *static_cast<const int32_t*> (o->value));
    }

    jassert (bypass != nullptr);   // the enable port's parameter: the processor always has one
    controls.assign (parameters.size(), nullptr);
    taken = std::make_unique<Taken[]> (numControls());
}

void Instance::connect (uint32_t port, void* data) noexcept
{
    switch (port)
    {
        case audioIn1: audioIn[0] = static_cast<const float*> (data); return;
        case audioIn2: audioIn[1] = static_cast<const float*> (data); return;
        case audioOut1: audioOut[0] = static_cast<float*> (data); return;
        case audioOut2: audioOut[1] = static_cast<float*> (data); return;
        case enabled: enabledPort = static_cast<const float*> (data); return;
        case latency: latencyPort = static_cast<float*> (data); return;
        default: break;
    }
    // The subtraction is unsigned: a port number below firstParameter wraps to a huge value and
    // fails the test, as does one past the last parameter.
    if (port - firstParameter < controls.size())
        controls[port - firstParameter] = static_cast<const float*> (data);
}

void Instance::activate()
{
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
    processor.prepareToPlay (sampleRate, maxBlock);
    // Read after prepareToPlay, so the port has a value before the first run().
    if (latencyPort != nullptr)
        *latencyPort = (float) processor.getLatencySamples();
}

juce::RangedAudioParameter& Instance::parameterOf (size_t control) const noexcept
{
    // The index just past the list means BYPASS; portData() and portOf() split at the same place
    // and must stay in step with this.
    return control < parameters.size() ? *parameters[control] : *bypass;
}

const float* Instance::portData (size_t control) const noexcept
{
    return control < controls.size() ? controls[control] : enabledPort;
}

uint32_t Instance::portOf (size_t control) const noexcept
{
    return control < parameters.size() ? (uint32_t) (firstParameter + control) : (uint32_t) enabled;
}

int Instance::controlOf (const juce::AudioProcessorParameter& parameter) const noexcept
{
    for (size_t i = 0; i < numControls(); ++i)
        if (&parameterOf (i) == &parameter)
            return (int) i;
    // No port carries this parameter.
    return -1;
}

// The parameter's current value in the port's units, so BYPASS on reads as 0 for the enable port.
float Instance::valueAt (size_t control) const noexcept
{
    const auto& parameter = parameterOf (control);
    const float value = parameter.convertFrom0to1 (parameter.getValue());
    return control < parameters.size() ? value : inverted (value);
}

bool Instance::holds (size_t control, float value, float hostValue) const noexcept
{
    if (std::isnan (hostValue))
        return false;
    if (control == parameters.size())
        return value == (hostValue > 0.5f ? 1.0f : 0.0f);
    // The host's value in the parameter's own units; the range clamps and snaps it.
    const auto& parameter = parameterOf (control);
    // With a range in steps of 0.1, a host's 3.14 turns into 3.1, so a parameter already at 3.1
    // counts as holding it.
    return value == parameter.convertFrom0to1 (parameter.convertTo0to1 (hostValue));
}

// Gives a consistent set of parameter value, taken port value and take count without a lock. run()
// makes the counter odd while it takes a port and even afterwards; an odd start or a changed
// counter returns false, for instance 4 before and 6 after. The contents of reading are then not
// to be used.
bool Instance::read (size_t control, Reading& reading) const noexcept
{
    const auto before = moving.load();
    if ((before & 1) != 0)
        return false;
    reading = { valueAt (control), taken[control].value.load(), taken[control].count.load() };
    return moving.load() == before;
}

void Instance::run (uint32_t n) noexcept
{
    // Before the first run() the taken values are NaN, so every connected port looks new and would
    // overwrite a state restored by then. The flag lets one run() record the ports without
    // applying them.
    const bool asTheyAre = takePortsAsTheyAre.exchange (false);
    for (size_t i = 0; i < numControls(); ++i)
    {
        const float* port = portData (i);
        if (port == nullptr)
            continue;
        const float value = *port;
        auto& t = taken[i];
        // An unchanged port leaves the parameter alone: if the port stays at 3 while the editor
        // moves the parameter to 5, the 5 stands.
        if (same (value, t.value.load (std::memory_order_relaxed)))
            continue;
        moving.fetch_add (1);
        t.value.store (value);
        t.count.fetch_add (1);
        // Skipping a value the parameter already holds avoids notifying its listeners of a change
        // that is none.
        if (! asTheyAre && ! holds (i, valueAt (i), value))
        {
            // The enable port is on/off for the plug-in: off bypasses, with BYPASS's own crossfade.
            auto& parameter = parameterOf (i);
            const float own = i < parameters.size() ? value : inverted (value);
            parameter.setValueNotifyingHost (parameter.convertTo0to1 (own));
        }
        moving.fetch_add (1);
    }

    const int samples = (int) n;
    // Tested after the ports are taken, so parameters follow the host even without output buffers.
    if (audioOut[0] == nullptr || audioOut[1] == nullptr)
        return;
    // The input goes into the output buffers, processed in place there. A host may
    // hand one channel's output buffer as the other's input: then that input is
    // copied first, and inputs crossed both ways are swapped.
    if (audioIn[0] != nullptr && audioIn[1] != nullptr && audioIn[0] != audioIn[1]
        && audioOut[0] == audioIn[1] && audioOut[1] == audioIn[0])
        std::swap_ranges (audioOut[0], audioOut[0] + samples, audioOut[1]);
    else
        for (int ch : { audioOut[0] == audioIn[1] ? 1 : 0, audioOut[0] == audioIn[1] ? 0 : 1 })
        {
            // An unconnected input counts as silence. Channel order 0, 1 suits output 1 sharing
            // input 0; output 0 sharing input 1 needs 1, 0, or input 1 would be overwritten before
            // its copy.
            if (audioIn[ch] == nullptr)
                std::fill (audioOut[ch], audioOut[ch] + samples, 0.0f);
            else if (audioIn[ch] != audioOut[ch])
                std::memmove (audioOut[ch], audioIn[ch], sizeof (float) * n);
        }
    // Wraps the host's two output buffers without copying, so processBlock writes straight into
    // them.
    juce::AudioBuffer<float> buffer (audioOut, 2, samples);
    processor.processBlock (buffer, midi);

    if (latencyPort != nullptr)
        *latencyPort = (float) processor.getLatencySamples();
}

LV2_State_Status Instance::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    const auto text = chunk.toBase64Encoding();
    // The extra byte is the terminating zero, which the UTF-8 byte count leaves out.
    return store (handle, stateUrid, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, stringType,
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// Each early return comes before setStateInformation, so a missing property, a wrong type or
// undecodable text leaves the parameters as they were.
LV2_State_Status Instance::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const auto* data = static_cast<const char*> (retrieve (handle, stateUrid, &size, &type, &flags));
    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;
    if (type != stringType)
        return LV2_STATE_ERR_BAD_TYPE;

    // The text may or may not count its terminating zero.
    juce::MemoryBlock chunk;
    // strnlen stops at the first zero or at size, so "abc" stored with size 3 or 4 reads the same.
    if (! chunk.fromBase64Encoding (juce::String::fromUTF8 (data, (int) strnlen (data, size))))
        return LV2_STATE_ERR_UNKNOWN;
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    takePortsAsTheyAre = true;
    return LV2_STATE_SUCCESS;
}

namespace
{
    Instance* instanceOf (LV2_Handle h) noexcept { return static_cast<Instance*> (h); }

    LV2_State_Status save (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
    {
        return instanceOf (h)->save (store, handle);
    }

    LV2_State_Status restore (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
    {
        return instanceOf (h)->restore (retrieve, handle);
    }

    const LV2_State_Interface stateInterface { save, restore };

    const LV2_Descriptor descriptor {
        pluginUri,
        [] (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) -> LV2_Handle
        {
            // The constructor calls through the map at once, so instantiation fails here when the
            // host does not offer it.
            if (featureData (features, LV2_URID__map) == nullptr)
                return nullptr;
            return new Instance (rate, features);
        },
        [] (LV2_Handle h, uint32_t port, void* data) { instanceOf (h)->connect (port, data); },
        [] (LV2_Handle h) { instanceOf (h)->activate(); },
        [] (LV2_Handle h, uint32_t n) { instanceOf (h)->run (n); },
        [] (LV2_Handle) {},
        [] (LV2_Handle h) { delete instanceOf (h); },
        [] (const char* uri) -> const void* { return std::strcmp (uri, LV2_STATE__interface) == 0 ? &stateInterface : nullptr; }
    };
} // namespace

} // namespace tamsel::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    // Hosts ask for index 0, 1 and so on until they get null; this library holds one plug-in.
    return index == 0 ? &tamsel::lv2::descriptor : nullptr;
}
