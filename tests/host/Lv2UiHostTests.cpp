// The built LV2's window as an LV2 host meets it: the plug-in through lilv, its UI
// loaded from the bundle's UI binary into an X11 window of the host's own (a virtual
// display in the test command), driven by the host's idle calls. Hosts take every
// port write from a UI as the user's edit, so the window must write only what
// changed, once, on the host's UI thread (this test's main thread). Like the other
// host tests it sees only the built bundle.
#include "Lv2World.h"

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

void tolerateXErrors();   // XErrors.cpp

namespace
{
using namespace tamsel::lv2test;

constexpr double rate = 48000.0;
constexpr int block = 256;

/** One write of the UI to the host: the port, its value and the thread it came on. */
struct Write
{
    uint32_t port;
    float value;
    std::thread::id thread;
};

/** A host: the plug-in, its ports, and its window in an X11 window of its own. */
class Host
{
public:
    Host()
    {
        auto& w = World::get();
        const uint32_t n = lilv_plugin_get_num_ports (w.plugin);
        ports.assign (n, 0.0f);
        std::vector<float> mins (n), maxs (n), defaults (n);
        lilv_plugin_get_port_ranges_float (w.plugin, mins.data(), maxs.data(), defaults.data());
        LilvNode* controlClass = lilv_new_uri (w.world, LV2_CORE__ControlPort);
        LilvNode* inputClass = lilv_new_uri (w.world, LV2_CORE__InputPort);
        for (uint32_t i = 0; i < n; ++i)
        {
            const LilvPort* p = lilv_plugin_get_port_by_index (w.plugin, i);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (w.plugin, p));
            index[symbol] = i;
            if (lilv_port_is_a (w.plugin, p, controlClass) && lilv_port_is_a (w.plugin, p, inputClass))
                controlInputs.push_back (i);
            ports[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
        }
        lilv_node_free (controlClass);
        lilv_node_free (inputClass);

        instance = lilv_plugin_instantiate (w.plugin, rate, hostFeatures.data());
        if (instance == nullptr)
            return;
        for (uint32_t i = 0; i < n; ++i)
        {
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (w.plugin, lilv_plugin_get_port_by_index (w.plugin, i)));
            float* buffer = &ports[i];
            if (symbol == "audio_in_1" || symbol == "audio_in_2")
                buffer = in;
            else if (symbol == "audio_out_1")
                buffer = out[0];
            else if (symbol == "audio_out_2")
                buffer = out[1];
            lilv_instance_connect_port (instance, i, buffer);
        }
        lilv_instance_activate (instance);
    }

    ~Host()
    {
        closeWindow();
        if (display != nullptr)
            XCloseDisplay (display);
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        if (uiLibrary != nullptr)
            dlclose (uiLibrary);
    }

    bool valid() const { return instance != nullptr; }

    float& port (const char* symbol) { return ports.at (index.at (symbol)); }
    uint32_t portIndex (const char* symbol) const { return index.at (symbol); }
    const std::vector<uint32_t>& controls() const { return controlInputs; }

    /** A block of silence through the plug-in: it takes the host's port values. */
    void run() { lilv_instance_run (instance, block); }

    /** Opens the plug-in's window, as a host does: its UI binary from the bundle, our
        window as the parent, the plug-in's instance shared; then every control's
        value as the host holds it. */
    bool openWindow()
    {
        auto& w = World::get();
        if (display == nullptr)
        {
            display = XOpenDisplay (nullptr);
            if (display == nullptr)
                return false;
            tolerateXErrors();
            parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1280, 900, 0, 0, 0);
            XMapRaised (display, parent);
            XSync (display, False);
        }
        if (uiDescriptor == nullptr)
        {
            LilvUIs* uis = lilv_plugin_get_uis (w.plugin);
            const LilvUI* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
            char* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
            uiLibrary = dlopen (path, RTLD_NOW | RTLD_LOCAL);
            lilv_free (path);
            lilv_uis_free (uis);
            if (uiLibrary == nullptr)
                return false;
            const auto entry = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (uiLibrary, "lv2ui_descriptor"));
            uiDescriptor = entry != nullptr ? entry (0) : nullptr;
            if (uiDescriptor == nullptr)
                return false;
            idleInterface = static_cast<const LV2UI_Idle_Interface*> (uiDescriptor->extension_data (LV2_UI__idleInterface));
        }
        uiFeatures = { { LV2_URID__map, &Urids::get().mapFeature },
                       { LV2_UI__parent, (void*) parent },
                       { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance) } };
        std::vector<const LV2_Feature*> list;
        for (auto& f : uiFeatures)
            list.push_back (&f);
        list.push_back (nullptr);
        LV2UI_Widget widget = nullptr;
        ui = uiDescriptor->instantiate (uiDescriptor, TAMSEL_LV2_URI, TAMSEL_LV2_BUNDLE, recordWrite, this, &widget, list.data());
        if (ui == nullptr || idleInterface == nullptr)
            return false;
        for (const uint32_t p : controlInputs)
            uiDescriptor->port_event (ui, p, sizeof (float), 0, &ports[p]);
        // The window is on screen before anything else happens (a slow machine takes a while).
        for (int i = 0; i < 400 && ! windowShown(); ++i)
            idle (1);
        idle();
        return windowShown();
    }

    void closeWindow()
    {
        if (ui != nullptr)
            uiDescriptor->cleanup (ui);
        ui = nullptr;
    }

    /** Whether the plug-in's window is in ours and on screen. */
    bool windowShown()
    {
        Window root = 0, parentOfOurs = 0, *children = nullptr;
        unsigned int count = 0;
        bool shown = false;
        if (XQueryTree (display, parent, &root, &parentOfOurs, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count && ! shown; ++i)
            {
                XWindowAttributes a {};
                shown = XGetWindowAttributes (display, children[i], &a) != 0 && a.map_state == IsViewable;
            }
            XFree (children);
        }
        return shown;
    }

    /** The host's idle calls for a while: the window's own events and messages run. */
    void idle (int calls = 20)
    {
        for (int i = 0; i < calls; ++i)
        {
            idleInterface->idle (ui);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    /** The host tells the window of a value at one of its ports, as after an edit of its own. */
    void portEvent (const char* symbol)
    {
        uiDescriptor->port_event (ui, index.at (symbol), sizeof (float), 0, &port (symbol));
    }

    /** A click on the window, as a user makes it, at a point of its 640-wide design. */
    void click (int x, int y)
    {
        XTestFakeMotionEvent (display, DefaultScreen (display), x, y, CurrentTime);
        XSync (display, False);
        idle (5);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XSync (display, False);
        idle (5);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
        const auto before = writes.size();
        for (int i = 0; i < 400 && writes.size() == before; ++i)   // up to 2 s for a slow machine
            idle (1);
        idle();
    }

    /** The state, as the host saves it (the plug-in's own property only). */
    LilvState* save()
    {
        return lilv_state_new_from_instance (World::get().plugin, instance, &Urids::get().mapFeature, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, hostFeatures.data());
    }

    void restore (const LilvState* state) { lilv_state_restore (state, instance, nullptr, nullptr, 0, hostFeatures.data()); }

    std::vector<Write> writes;   // what the window wrote, in order

private:
    static void recordWrite (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        auto* host = static_cast<Host*> (controller);
        ASSERT_EQ (format, 0u) << "a control port takes plain floats";
        ASSERT_EQ (size, sizeof (float));
        float value = 0.0f;
        std::memcpy (&value, buffer, sizeof (float));
        const std::lock_guard<std::mutex> lock (host->writesLock);   // a faulty window might write from any thread
        host->writes.push_back ({ port, value, std::this_thread::get_id() });
        host->ports.at (port) = value;   // the host's port takes the write, as hosts do
    }

    std::mutex writesLock;
    LilvInstance* instance = nullptr;
    std::vector<float> ports;
    std::vector<uint32_t> controlInputs;
    std::map<std::string, uint32_t> index;
    float in[block] {}, out[2][block] {};
    HostFeatures hostFeatures { block };
    std::vector<LV2_Feature> uiFeatures;

    Display* display = nullptr;
    Window parent = 0;
    void* uiLibrary = nullptr;
    const LV2UI_Descriptor* uiDescriptor = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
    LV2UI_Handle ui = nullptr;
};

/** A state saved by another instance with one setting changed. */
LilvState* stateWith (const char* symbol, float value)
{
    Host other;
    other.port (symbol) = value;
    other.run();
    return other.save();
}

std::string describe (const std::vector<Write>& writes)
{
    std::string text;
    for (const auto& w : writes)
        text += " port " + std::to_string (w.port) + " = " + std::to_string (w.value) + ";";
    return text.empty() ? " none" : text;
}
} // namespace

class Lv2Window : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (World::get().plugin, nullptr) << "the plug-in is not in the built bundle";
        ASSERT_TRUE (host.valid());
        ASSERT_NE (XOpenDisplay (nullptr), nullptr) << "no X display: run under a virtual one (xvfb-run)";
    }

    /** The window wrote one port once, on the UI thread; then the host runs the plug-in
        with that value at its port, and nothing more comes back. */
    void expectOneWrite (const char* symbol, float value, float tolerance)
    {
        ASSERT_EQ (host.writes.size(), 1u) << "written:" << describe (host.writes);
        EXPECT_EQ (host.writes[0].port, host.portIndex (symbol));
        EXPECT_NEAR (host.writes[0].value, value, tolerance);
        EXPECT_EQ (host.writes[0].thread, uiThread);
        host.run();
        host.idle();
        EXPECT_EQ (host.writes.size(), 1u) << "written back after the host ran:" << describe (host.writes);
    }

    Host host;
    const std::thread::id uiThread = std::this_thread::get_id();
};

TEST_F (Lv2Window, OpeningAndReopeningWritesNothing)
{
    // The host holds values off their defaults; the plug-in has taken them.
    host.port ("heat") = 60.0f;
    host.port ("ratio") = 3.3f;
    host.port ("advanced") = 1.0f;
    host.port ("enabled") = 0.0f;
    host.run();
    ASSERT_TRUE (host.openWindow());
    host.run();
    host.idle();
    EXPECT_TRUE (host.writes.empty()) << "written on opening:" << describe (host.writes);
    host.closeWindow();
    ASSERT_TRUE (host.openWindow());
    host.idle();
    EXPECT_TRUE (host.writes.empty()) << "written on reopening:" << describe (host.writes);

    // A restored state that the host's ports do not show (a session saved without
    // port values): opening the window writes nothing either.
    host.closeWindow();
    LilvState* state = stateWith ("puff", 45.0f);
    host.restore (state);
    lilv_state_free (state);
    host.run();
    ASSERT_TRUE (host.openWindow());
    host.idle();
    EXPECT_TRUE (host.writes.empty()) << "written on opening after a restore:" << describe (host.writes);
}

TEST_F (Lv2Window, AClickWritesThatOnePortOnceOnTheUiThread)
{
    ASSERT_TRUE (host.openWindow());
    host.idle();
    host.click (190, 373);   // MULTIBAND
    expectOneWrite ("multiband", 1.0f, 0.0f);
}

TEST_F (Lv2Window, ARestoreOnAnotherThreadReachesTheHostAtTheNextIdle)
{
    ASSERT_TRUE (host.openWindow());
    host.idle();
    LilvState* state = stateWith ("heat", 70.0f);
    std::thread ([&] { host.restore (state); }).join();
    lilv_state_free (state);
    EXPECT_TRUE (host.writes.empty()) << "written before the idle call:" << describe (host.writes);
    host.idle (1);
    expectOneWrite ("heat", 70.0f, 1e-4f);
}

TEST_F (Lv2Window, TheHostsOwnValuesAreNotWrittenBack)
{
    ASSERT_TRUE (host.openWindow());
    host.idle();
    // The host's own edits and automation, every way round: its port changes and the
    // plug-in takes it in run() on the audio thread, with the port event to the
    // window before, after or not at all, while the window idles.
    struct Row
    {
        const char* symbol;
        float value;
        enum { before, after, none } event;
    };
    const Row rows[] = {
        { "heat", 60.0f, Row::before }, { "heat", 61.5f, Row::after }, { "glue", 35.0f, Row::none },
        { "input", 1.7f, Row::after },  { "ratio", 3.3f, Row::before }, { "attack", 33.3f, Row::none },
        { "match", 1.0f, Row::after },  { "enabled", 0.0f, Row::before }, { "enabled", 1.0f, Row::none },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << r.symbol << " = " << r.value);
        host.port (r.symbol) = r.value;
        if (r.event == Row::before)
            host.portEvent (r.symbol);
        std::thread audio ([&] { for (int i = 0; i < 20; ++i) host.run(); });
        host.idle (10);
        audio.join();
        if (r.event == Row::after)
            host.portEvent (r.symbol);
        host.idle();
    }
    // Automation racing the idle calls: a new value every block.
    std::thread audio ([&]
    {
        for (int i = 0; i < 400; ++i)
        {
            host.port ("puff") = (float) (i % 100);
            host.run();
        }
    });
    host.idle (50);
    audio.join();
    host.idle();
    EXPECT_TRUE (host.writes.empty()) << "written back:" << describe (host.writes);
}
