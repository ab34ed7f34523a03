// The built LV2 as an LV2 host meets it, through lilv: what its description
// publishes, its control ports, the enable port as BYPASS, and its state, including
// a state saved by the 0.7.1 build (JUCE's LV2 client) kept as a fixture. Like the
// other host tests it sees only the built bundle, not the shared code.
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include "Lv2World.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace tamsel::lv2test;

constexpr double rate = 48000.0;
constexpr int block = 480;   // 10 ms
constexpr int latency = 108; // at 48 kHz

/** The parameters and their values in a state chunk (the plug-in's XML). */
std::map<std::string, float> valuesInChunk (const juce::MemoryBlock& chunk)
{
    std::map<std::string, float> values;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize()))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id").toStdString()] = (float) param->getDoubleAttribute ("value");
    return values;
}

/** One instance, its ports connected to buffers of its own, run a block at a time. */
class Instance
{
public:
    /** A host may restore a state before it activates the instance. */
    enum class Start { active, inactive };

    explicit Instance (Start start = Start::active)
    {
        auto& w = World::get();
        const uint32_t n = lilv_plugin_get_num_ports (w.plugin);
        controls.assign (n, 0.0f);
        std::vector<float> mins (n), maxs (n), defaults (n);
        lilv_plugin_get_port_ranges_float (w.plugin, mins.data(), maxs.data(), defaults.data());
        for (uint32_t i = 0; i < n; ++i)
            controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];

        instance = lilv_plugin_instantiate (w.plugin, rate, hostFeatures.data());
        if (instance == nullptr)
            return;
        for (uint32_t i = 0; i < n; ++i)
        {
            const LilvPort* p = lilv_plugin_get_port_by_index (w.plugin, i);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (w.plugin, p));
            float* buffer = &controls[i];
            if (symbol == "audio_in_1") buffer = in[0];
            else if (symbol == "audio_in_2") buffer = in[1];
            else if (symbol == "audio_out_1") buffer = out[0], outPort[0] = i;
            else if (symbol == "audio_out_2") buffer = out[1], outPort[1] = i;
            else
                index[symbol] = i;
            lilv_instance_connect_port (instance, i, buffer);
        }
        if (start == Start::active)
            activate();
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            if (active)
                lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    void activate()
    {
        lilv_instance_activate (instance);
        active = true;
    }

    /** What a host does to start afresh (an export, say): the running state goes, the settings stay. */
    void reactivate()
    {
        lilv_instance_deactivate (instance);
        lilv_instance_activate (instance);
    }

    bool valid() const { return instance != nullptr; }

    /** Connects the outputs to buffers of the host's choosing: 0 and 1 are the
        inputs (in place), 2 and 3 the outputs of their own. */
    void connectOutputs (int left, int right)
    {
        float* buffers[] = { in[0], in[1], out[0], out[1] };
        outBuffer[0] = buffers[left];
        outBuffer[1] = buffers[right];
        for (int ch = 0; ch < 2; ++ch)
            lilv_instance_connect_port (instance, outPort[ch], outBuffer[ch]);
    }
    float& control (const char* symbol) { return controls.at (index.at (symbol)); }

    /** Runs the signal through in blocks; returns both channels' output, interleaved. */
    std::vector<float> run (const std::vector<float>& left, const std::vector<float>& right)
    {
        std::vector<float> result;
        for (size_t start = 0; start + block <= left.size(); start += block)
        {
            std::copy (left.begin() + (long) start, left.begin() + (long) start + block, in[0]);
            std::copy (right.begin() + (long) start, right.begin() + (long) start + block, in[1]);
            lilv_instance_run (instance, block);
            for (int i = 0; i < block; ++i)
            {
                result.push_back (outBuffer[0][i]);
                result.push_back (outBuffer[1][i]);
            }
        }
        return result;
    }

    /** The state as the host saves it: the plug-in's properties and the ports' values. */
    LilvState* save()
    {
        return lilv_state_new_from_instance (World::get().plugin, instance, &Urids::get().mapFeature, nullptr, nullptr, nullptr, nullptr,
                                             getValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, hostFeatures.data());
    }

    /** Restores the plug-in's properties, and the ports' values unless withPorts is false. */
    void restore (const LilvState* state, bool withPorts = true)
    {
        lilv_state_restore (state, instance, withPorts ? setValue : nullptr, this, 0, hostFeatures.data());
    }

    /** The plug-in's chunk in a state, decoded: the state as the host writes it
        out, its one property the chunk as JUCE's base64 text. */
    static juce::MemoryBlock chunkOf (const LilvState* state)
    {
        auto& w = World::get();
        char* text = lilv_state_to_string (w.world, &Urids::get().mapFeature, &Urids::get().unmapFeature, state, "urn:tamsel:test", nullptr);
        const juce::String turtle { juce::CharPointer_UTF8 (text) };
        lilv_free (text);
        const auto value = turtle.fromFirstOccurrenceOf (TAMSEL_LV2_URI ":StateString>", false, false)
                               .fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        juce::MemoryBlock chunk;
        chunk.fromBase64Encoding (value);
        return chunk;
    }

private:
    static const void* getValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto* instance = static_cast<Instance*> (self);
        const auto it = instance->index.find (symbol);
        if (it == instance->index.end() || std::string (symbol) == "latency")
        {
            *size = *type = 0;
            return nullptr;
        }
        *size = sizeof (float);
        *type = Urids::map (nullptr, LV2_ATOM__Float);
        return &instance->controls[it->second];
    }

    static void setValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto* instance = static_cast<Instance*> (self);
        if (const auto it = instance->index.find (symbol); it != instance->index.end() && size == sizeof (float)
                                                          && type == Urids::map (nullptr, LV2_ATOM__Float))
            instance->controls[it->second] = *static_cast<const float*> (value);
    }

    LilvInstance* instance = nullptr;
    bool active = false;
    std::vector<float> controls;
    std::map<std::string, uint32_t> index;
    float in[2][block] {}, out[2][block] {};
    float* outBuffer[2] { out[0], out[1] };
    uint32_t outPort[2] {};
    HostFeatures hostFeatures { block };
};

/** Two seconds of a stereo programme: noise, a low tone and a kick every half second. */
struct Programme
{
    Programme()
    {
        juce::Random random (7);
        for (int i = 0; i < (int) rate * 2; ++i)
        {
            const double t = std::fmod (i / rate, 0.5);
            const double kick = t < 0.1 ? 0.9 * std::exp (-t * 30.0) * std::sin (2.0 * M_PI * 60.0 * t) : 0.0;
            const double tone = 0.2 * std::sin (2.0 * M_PI * 220.0 * i / rate);
            left.push_back ((float) (kick + tone + 0.15 * (random.nextFloat() * 2.0 - 1.0)));
            right.push_back ((float) (kick + 0.8 * tone + 0.15 * (random.nextFloat() * 2.0 - 1.0)));
        }
    }

    std::vector<float> left, right;
};

const Programme& programme()
{
    static const Programme p;
    return p;
}

/** The parameters' defaults as the README lists them, by port symbol. */
const std::map<std::string, float> defaults = {
    { "heat", 0.0f }, { "glue", 0.0f }, { "puff", 0.0f }, { "input", 0.0f }, { "multiband", 0.0f }, { "advanced", 0.0f },
    { "threshold", -30.0f }, { "ratio", 2.0f }, { "attack", 80.0f }, { "release", 10.0f }, { "output", 0.0f }, { "match", 0.0f },
};

double rmsOf (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (x.size() - from));
}
} // namespace

TEST (Lv2Description, ClassPortsDefaultsTogglesAndNoPresets)
{
    auto& w = World::get();
    ASSERT_NE (w.plugin, nullptr) << "the plug-in is not in the built bundle";

    // Filed as a compressor (a dynamics plug-in), as the VST3 says Fx|Dynamics.
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (lilv_plugin_get_class (w.plugin))), LV2_CORE__CompressorPlugin);

    // Every parameter but BYPASS is a control port with its default, range and, for the
    // switches, the toggled property; BYPASS is the host's enable port, and only that.
    for (const auto& [symbol, value] : defaults)
    {
        SCOPED_TRACE (symbol);
        const LilvPort* p = w.port (symbol.c_str());
        ASSERT_NE (p, nullptr);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range (w.plugin, p, &def, &min, &max);
        ASSERT_NE (def, nullptr);
        EXPECT_EQ (lilv_node_as_float (def), value);
        EXPECT_LT (lilv_node_as_float (min), lilv_node_as_float (max));
        lilv_node_free (def);
        lilv_node_free (min);
        lilv_node_free (max);
        const bool isSwitch = symbol == "multiband" || symbol == "advanced" || symbol == "match";
        EXPECT_EQ (w.portHas (p, LV2_CORE__toggled), isSwitch);
    }
    EXPECT_EQ (w.port ("bypass"), nullptr);
    const LilvPort* enable = w.port ("enabled");
    ASSERT_NE (enable, nullptr);
    EXPECT_TRUE (w.portHas (enable, LV2_CORE__toggled));
    LilvNode* enabledDesignation = w.uri (LV2_CORE_PREFIX "enabled");
    LilvNode* controlClass = w.uri (LV2_CORE__ControlPort);
    LilvNode* inputClass = w.uri (LV2_CORE__InputPort);
    EXPECT_EQ (lilv_plugin_get_port_by_designation (w.plugin, inputClass, enabledDesignation), enable);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (w.plugin, controlClass, inputClass, nullptr), defaults.size() + 1);
    lilv_node_free (enabledDesignation);
    lilv_node_free (controlClass);
    lilv_node_free (inputClass);

    // Units, as hosts show them.
    for (const auto& [symbol, unit] : { std::pair ("heat", LV2_UNITS__pc), std::pair ("input", LV2_UNITS__db), std::pair ("attack", LV2_UNITS__ms) })
    {
        LilvNode* unitPredicate = w.uri (LV2_UNITS__unit);
        LilvNodes* units = lilv_port_get_value (w.plugin, w.port (symbol), unitPredicate);
        ASSERT_EQ (lilv_nodes_size (units), 1u) << symbol;
        EXPECT_STREQ (lilv_node_as_uri (lilv_nodes_get_first (units)), unit) << symbol;
        lilv_nodes_free (units);
        lilv_node_free (unitPredicate);
    }

    // The latency, reported.
    EXPECT_TRUE (lilv_plugin_has_latency (w.plugin));
    EXPECT_EQ (lilv_plugin_get_latency_port_index (w.plugin), lilv_port_get_index (w.plugin, w.port ("latency")));

    // No presets (an unnamed one that changed nothing was all there was).
    LilvNode* presetClass = w.uri (LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related (w.plugin, presetClass);
    EXPECT_EQ (lilv_nodes_size (presets), 0u);
    lilv_nodes_free (presets);
    lilv_node_free (presetClass);

    // What the host shows on insert is what the plug-in holds: its state on a fresh
    // instance has the published defaults.
    Instance fresh;
    ASSERT_TRUE (fresh.valid());
    fresh.run (programme().left, programme().right);
    LilvState* state = fresh.save();
    const auto values = valuesInChunk (Instance::chunkOf (state));
    lilv_state_free (state);
    for (const auto& [symbol, value] : defaults)
        EXPECT_NEAR (values.at (symbol), value, 1e-4f) << symbol;   // skewed ranges hold their defaults to a float's rounding
    EXPECT_EQ (values.at ("bypass"), 0.0f);
    EXPECT_EQ (fresh.control ("latency"), (float) latency);
}

TEST (Lv2Host, EveryControlPortChangesTheSound)
{
    // Each control against the same settings without it (the compressor's own knobs
    // in Advanced mode with GLUE up, MULTIBAND with PUFF up), after its ramps.
    struct Row
    {
        const char* symbol;
        float value;
        std::vector<std::pair<const char*, float>> context;
    };
    const std::vector<std::pair<const char*, float>> advancedGlue { { "advanced", 1.0f }, { "glue", 100.0f } };
    const Row rows[] = {
        { "heat", 100.0f, {} }, { "glue", 100.0f, {} }, { "puff", 100.0f, {} }, { "input", 6.0f, {} },
        { "multiband", 1.0f, { { "puff", 100.0f } } }, { "advanced", 1.0f, { { "glue", 100.0f } } },
        { "threshold", -40.0f, advancedGlue }, { "ratio", 8.0f, advancedGlue }, { "attack", 1.0f, advancedGlue },
        { "release", 500.0f, advancedGlue }, { "output", -6.0f, {} }, { "match", 1.0f, { { "input", -12.0f } } },
    };
    const auto& in = programme();
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.symbol);
        Instance base, changed;
        ASSERT_TRUE (base.valid() && changed.valid());
        for (const auto& [symbol, value] : r.context)
            base.control (symbol) = changed.control (symbol) = value;
        changed.control (r.symbol) = r.value;
        const auto a = base.run (in.left, in.right), b = changed.run (in.left, in.right);
        const size_t settled = a.size() / 2;   // after a second, every ramp has arrived
        const double ratio = rmsOf (b, settled) / rmsOf (a, settled);
        EXPECT_NE (std::vector<float> (a.begin() + (long) settled, a.end()), std::vector<float> (b.begin() + (long) settled, b.end()));
        if (std::string (r.symbol) == "output")
            EXPECT_NEAR (20.0 * std::log10 (ratio), -6.0, 0.01);   // OUTPUT comes last: exactly its gain
        if (std::string (r.symbol) == "match")
            EXPECT_GT (20.0 * std::log10 (ratio), 6.0);   // brings the quieted output back up
    }
}

TEST (Lv2Host, EnablePortBypassesWithTheCrossfadeAndTheSameLatency)
{
    Instance p;
    ASSERT_TRUE (p.valid());
    p.control ("heat") = 100.0f;
    p.control ("puff") = 100.0f;
    const auto& in = programme();
    const std::vector<float> left (in.left.begin(), in.left.begin() + 48000), right (in.right.begin(), in.right.begin() + 48000);
    const std::vector<float> later (in.left.begin() + 48000, in.left.end()), laterRight (in.right.begin() + 48000, in.right.end());
    p.run (left, right);
    EXPECT_EQ (p.control ("latency"), (float) latency);

    // Off: after the 30 ms crossfade the output is the input, delayed by the latency,
    // bit for bit; before that, a mix.
    p.control ("enabled") = 0.0f;
    const auto out = p.run (later, laterRight);
    EXPECT_EQ (p.control ("latency"), (float) latency) << "bypass keeps the latency";
    const size_t fade = (size_t) (0.03 * rate) + 1;
    for (size_t i = fade; i < later.size(); ++i)
    {
        const size_t from = 48000 + i - (size_t) latency;
        ASSERT_EQ (out[2 * i], in.left[from]) << i;
        ASSERT_EQ (out[2 * i + 1], in.right[from]) << i;
    }
    bool mixed = false;
    for (size_t i = 0; i < fade - 1; ++i)
        mixed = mixed || out[2 * i] != in.left[48000 + i - (size_t) latency];
    EXPECT_TRUE (mixed) << "the crossfade takes 30 ms";

    // On again: processed again.
    p.control ("enabled") = 1.0f;
    const auto back = p.run (later, laterRight);
    EXPECT_NE (back[back.size() - 2], in.left[in.left.size() - 1 - (size_t) latency]);
}

TEST (Lv2Host, StateRoundTripsThroughTheStateInterface)
{
    Instance first;
    ASSERT_TRUE (first.valid());
    const std::map<std::string, float> set { { "heat", 60.0f }, { "multiband", 1.0f }, { "puff", 40.0f },
                                             { "advanced", 1.0f }, { "threshold", -20.0f }, { "glue", 70.0f }, { "output", -3.0f } };
    for (const auto& [symbol, value] : set)
        first.control (symbol.c_str()) = value;
    const auto& in = programme();
    first.run (in.left, in.right);
    LilvState* saved = first.save();
    const auto before = valuesInChunk (Instance::chunkOf (saved));
    for (const auto& [symbol, value] : set)
        EXPECT_NEAR (before.at (symbol), value, 1e-4f) << symbol;

    // A fresh instance takes the state (its properties and the ports' values), then
    // sounds and saves the same.
    Instance second;
    ASSERT_TRUE (second.valid());
    second.restore (saved);
    for (const auto& [symbol, value] : set)
        EXPECT_EQ (second.control (symbol.c_str()), value) << symbol;
    Instance third;
    ASSERT_TRUE (third.valid());
    third.restore (saved);
    EXPECT_EQ (second.run (in.left, in.right), third.run (in.left, in.right));
    LilvState* again = second.save();
    EXPECT_EQ (valuesInChunk (Instance::chunkOf (again)), before);
    lilv_state_free (again);

    // The plug-in's own property alone (a host that keeps no port values) carries
    // the settings too.
    Instance chunkOnly, full;
    ASSERT_TRUE (chunkOnly.valid() && full.valid());
    chunkOnly.restore (saved, false);
    full.restore (saved);
    EXPECT_EQ (chunkOnly.run (in.left, in.right), full.run (in.left, in.right));
    LilvState* fromChunk = chunkOnly.save();
    EXPECT_EQ (valuesInChunk (Instance::chunkOf (fromChunk)), before);
    lilv_state_free (fromChunk);
    lilv_state_free (saved);
}

TEST (Lv2Host, OutputsMayShareTheInputsBuffers)
{
    // LV2 lets a host give an output the buffer of any input: in place, crossed one
    // way, or crossed both ways; each sounds as with outputs of their own.
    const auto& in = programme();
    Instance own;
    ASSERT_TRUE (own.valid());
    own.control ("heat") = 50.0f;
    const auto expected = own.run (in.left, in.right);
    for (const auto& [left, right] : { std::pair (0, 1), std::pair (1, 3), std::pair (2, 0), std::pair (1, 0) })
    {
        SCOPED_TRACE (testing::Message() << "outputs on buffers " << left << " and " << right);
        Instance shared;
        ASSERT_TRUE (shared.valid());
        shared.control ("heat") = 50.0f;
        shared.connectOutputs (left, right);
        EXPECT_EQ (shared.run (in.left, in.right), expected);
    }
}

TEST (Lv2Host, StateOfTheEarlierBuildRestoresItsValues)
{
    // Saved by the 0.7.1 build (JUCE's LV2 client: the chunk under its key, no port
    // values at all); the ports stay at their defaults, as in such a session.
    const auto text = juce::File (TAMSEL_LV2_FIXTURE).loadFileAsString();
    ASSERT_TRUE (text.isNotEmpty());
    LilvState* old = lilv_state_new_from_string (World::get().world, &Urids::get().mapFeature, text.toRawUTF8());
    ASSERT_NE (old, nullptr);

    Instance restored, fresh;
    ASSERT_TRUE (restored.valid() && fresh.valid());
    restored.restore (old);
    const auto& in = programme();
    const auto sound = restored.run (in.left, in.right);
    EXPECT_NE (sound, fresh.run (in.left, in.right));

    LilvState* now = restored.save();
    const auto values = valuesInChunk (Instance::chunkOf (now));
    const std::map<std::string, float> expected { { "heat", 60.0f }, { "glue", 35.0f }, { "puff", 45.0f }, { "input", 3.0f },
                                                  { "multiband", 1.0f }, { "advanced", 1.0f }, { "threshold", -24.0f },
                                                  { "ratio", 4.0f }, { "attack", 20.0f }, { "release", 150.0f },
                                                  { "output", -2.0f }, { "match", 1.0f }, { "bypass", 0.0f } };
    for (const auto& [symbol, value] : expected)
        EXPECT_NEAR (values.at (symbol), value, 1e-4f) << symbol;
    lilv_state_free (now);
    lilv_state_free (old);
}

TEST (Lv2Host, ReloadedStateRendersTheSameBits)
{
    // A session is saved and reopened: a null test between the two renders must null
    // exactly, whatever order the host restores in and whether it kept its ports. The
    // session's values were set while it ran (as a user does); the reloaded instance
    // gets them as the host chooses; both render after a second of silence, as a
    // host's export starts. (GLUE at 50 and 70 % and OUTPUT at -0.9 dB once rested a
    // few ulps off their targets, where they came to rest depending on the way they
    // came.) MATCH is left out with OUTPUT off 0 dB: it holds its gain through
    // silence, and a restart sets that gain to OUTPUT's, so there the start of a
    // render depends on whether the host restarted the plug-in since.
    using Settings = std::map<std::string, float>;
    const Settings settings[] = {
        { { "heat", 60.0f }, { "glue", 50.0f }, { "puff", 40.0f }, { "multiband", 1.0f } },
        { { "glue", 70.0f } },
        { { "output", -0.9f } },
        { { "heat", 33.3f }, { "glue", 71.7f }, { "puff", 12.9f }, { "input", 1.7f }, { "advanced", 1.0f }, { "threshold", -20.3f },
          { "ratio", 3.3f }, { "attack", 33.3f }, { "release", 123.4f }, { "output", -0.9f } },
        { { "glue", 71.7f }, { "input", -2.3f }, { "match", 1.0f } },
    };
    enum class Order { portsThenState, stateOnly, beforeActivation, stalePorts, afterAFirstRun, restartedAroundTheState };
    const std::pair<Order, const char*> orders[] = {
        { Order::portsThenState, "the state with the host's port values, after activation" },
        { Order::stateOnly, "the state alone, the ports at their defaults" },
        { Order::beforeActivation, "the state with its port values, before activation" },
        { Order::stalePorts, "the state, then ports that differ from it" },
        { Order::afterAFirstRun, "a first run with the saved port values, then the state" },
        { Order::restartedAroundTheState, "a run at the defaults, restarted, the state, the ports, restarted again (as Ardour 7 does)" },
    };
    const auto& in = programme();
    const std::vector<float> silence ((size_t) rate, 0.0f), aBlock (block, 0.0f);
    const auto setPorts = [] (Instance& i, const Settings& set)
    {
        for (const auto& [symbol, value] : set)
            i.control (symbol.c_str()) = value;
    };
    for (const auto& set : settings)
        for (const auto& [order, what] : orders)
        {
            std::string named;
            for (const auto& [symbol, value] : set)
                named += " " + symbol + " " + std::to_string (value);
            SCOPED_TRACE (testing::Message() << what << ";" << named);
            Instance session;
            ASSERT_TRUE (session.valid());
            session.run (aBlock, aBlock);
            setPorts (session, set);
            session.run (silence, silence);
            const auto before = session.run (in.left, in.right);
            LilvState* saved = session.save();

            Instance reloaded (order == Order::beforeActivation ? Instance::Start::inactive : Instance::Start::active);
            ASSERT_TRUE (reloaded.valid());
            switch (order)
            {
                case Order::portsThenState: reloaded.restore (saved); break;
                case Order::stateOnly: reloaded.restore (saved, false); break;
                case Order::beforeActivation: reloaded.restore (saved); reloaded.activate(); break;
                case Order::stalePorts:
                    reloaded.restore (saved, false);
                    reloaded.control ("heat") = 5.0f;
                    break;
                case Order::afterAFirstRun:
                    setPorts (reloaded, set);
                    reloaded.run (aBlock, aBlock);
                    reloaded.restore (saved);
                    break;
                case Order::restartedAroundTheState:
                    reloaded.run (aBlock, aBlock);
                    reloaded.reactivate();
                    reloaded.restore (saved, false);
                    setPorts (reloaded, set);
                    reloaded.run (aBlock, aBlock);
                    reloaded.reactivate();
                    break;
            }
            reloaded.run (silence, silence);
            const auto after = reloaded.run (in.left, in.right);
            size_t firstDifference = 0;
            while (firstDifference < before.size() && before[firstDifference] == after[firstDifference])
                ++firstDifference;
            EXPECT_EQ (firstDifference, before.size()) << "the renders part at sample " << firstDifference / 2;

            LilvState* again = reloaded.save();
            EXPECT_EQ (valuesInChunk (Instance::chunkOf (again)), valuesInChunk (Instance::chunkOf (saved)));
            lilv_state_free (again);
            lilv_state_free (saved);
        }
}
