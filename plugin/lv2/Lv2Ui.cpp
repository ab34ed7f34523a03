// The LV2 UI: the plug-in's own editor inside the host's window (X11), on the
// instance the host shares with it (instance access). Hosts take every port write
// from a UI as the user's edit (the session is modified, automation in touch or
// write mode records it), so the UI writes a port only when the processor's value
// has moved away from what the host holds, at the host's idle call, on its UI thread.
#include "Lv2Plugin.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstring>
#include <limits>

namespace tamsel::lv2
{
namespace
{
    class UiInstance : private juce::Component,
                       private juce::ComponentListener,
                       private juce::AudioProcessorParameter::Listener
    {
    public:
        UiInstance (Instance& pluginToShow, LV2UI_Write_Function writeFunction, LV2UI_Controller hostController,
                    LV2UI_Widget parent, const LV2UI_Resize* hostResize, LV2UI_Widget* widget)
            : plugin (pluginToShow), write (writeFunction), controller (hostController), resize (hostResize),
              editor (plugin.getProcessor().createEditorIfNeeded()),
              controlOfParameter ((size_t) plugin.getProcessor().getParameters().size(), -1),
              controls (std::make_unique<Control[]> (plugin.numControls()))
        {
            setOpaque (true);
            addAndMakeVisible (*editor);
            setSize (editor->getWidth(), editor->getHeight());
            addToDesktop (0, parent);
            setVisible (true);
            *widget = (LV2UI_Widget) getWindowHandle();
            editor->addComponentListener (this);
            tellHostTheSize();

            // Opening writes nothing: the host's ports hold what it last gave or was
            // given, and only what changes from here on is sent.
            for (size_t i = 0; i < plugin.numControls(); ++i)
                if (Instance::Reading now {}; plugin.read (i, now))
                {
                    controls[i].exchanged = now.hostValue;
                    controls[i].hostTakes = now.hostTakes;
                }
            for (auto* p : plugin.getProcessor().getParameters())
            {
                controlOfParameter[(size_t) p->getParameterIndex()] = plugin.controlOf (*p);
                p->addListener (this);
            }
        }

        ~UiInstance() override
        {
            for (auto* p : plugin.getProcessor().getParameters())
                p->removeListener (this);
            editor->removeComponentListener (this);
            plugin.getProcessor().editorBeingDeleted (editor.get());
            editor.reset();
        }

        /** The host's idle call, on its UI thread: JUCE's pending messages, then the
            controls whose value moved away from the host's go to its ports, once each. */
        void idle()
        {
            eventLoop.processPendingEvents();
            for (size_t i = 0; i < plugin.numControls(); ++i)
            {
                auto& c = controls[i];
                if (! c.changed.exchange (false))
                    continue;
                Instance::Reading now {};
                if (! plugin.read (i, now))
                {
                    c.changed = true;   // run() is moving it to a host's value: look again next time
                    continue;
                }
                // A value that run() took from the host's port since is what the host holds.
                if (now.hostTakes != c.hostTakes)
                {
                    c.hostTakes = now.hostTakes;
                    c.exchanged = now.hostValue;
                }
                if (plugin.holds (i, now.value, c.exchanged))
                    continue;
                c.exchanged = now.value;
                if (write != nullptr)
                    write (controller, plugin.portOf (i), sizeof (float), 0, &now.value);
            }
        }

        /** A value the host holds at a port (what it shows, or what it was given); the host's UI thread. */
        void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer) noexcept
        {
            if (format != 0 || size != sizeof (float) || buffer == nullptr)
                return;
            for (size_t i = 0; i < plugin.numControls(); ++i)
                if (plugin.portOf (i) == port)
                    std::memcpy (&controls[i].exchanged, buffer, sizeof (float));
            // The processor follows the host's ports in run(), and the window follows the processor.
        }

        /** The host resizes the window. */
        int hostResized (int width, int height)
        {
            editor->setBounds (0, 0, width, height);   // the editor keeps its own aspect and limits
            return 0;
        }

    private:
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

        void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
        {
            if (! wasResized)
                return;
            setSize (editor->getWidth(), editor->getHeight());
            tellHostTheSize();
        }

        void tellHostTheSize()
        {
            if (resize != nullptr && resize->ui_resize != nullptr)
                resize->ui_resize (resize->handle, getWidth(), getHeight());
        }

        // Any thread (the editor, a restore, the host's ports in run()): only a mark,
        // looked at in the next idle call.
        void parameterValueChanged (int index, float) override
        {
            if (index >= 0 && (size_t) index < controlOfParameter.size())
                if (const int c = controlOfParameter[(size_t) index]; c >= 0)
                    controls[(size_t) c].changed = true;
        }

        void parameterGestureChanged (int, bool) override {}

        /** Per control: the value last exchanged with the host (written to it, given
            by it, or taken from its port by run(); NaN while unknown), the count of
            run()'s takes it has seen, and whether the parameter moved since. */
        struct Control
        {
            float exchanged = std::numeric_limits<float>::quiet_NaN();   // port units; the UI thread
            uint32_t hostTakes = 0;                                      // the UI thread
            std::atomic<bool> changed { false };                         // set on any thread, cleared by idle()
        };

        HostUiLoop eventLoop;   // JUCE's messages on the host's UI thread while a UI is open
        Instance& plugin;
        LV2UI_Write_Function write;
        LV2UI_Controller controller;
        const LV2UI_Resize* resize;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::vector<int> controlOfParameter;   // by the parameter's index; -1 for none
        std::unique_ptr<Control[]> controls;
    };

    UiInstance* uiOf (LV2UI_Handle h) noexcept { return static_cast<UiInstance*> (h); }

    const LV2UI_Idle_Interface idleInterface { [] (LV2UI_Handle h) { uiOf (h)->idle(); return 0; } };
    const LV2UI_Resize resizeInterface { nullptr, [] (LV2UI_Feature_Handle h, int width, int height) { return uiOf (h)->hostResized (width, height); } };

    const LV2UI_Descriptor uiDescriptor {
        uiUri,
        [] (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write, LV2UI_Controller controller,
            LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle
        {
            // The editor works on the plug-in's own instance, in the host's window.
            auto* plugin = static_cast<Instance*> (const_cast<void*> (featureData (features, LV2_INSTANCE_ACCESS_URI)));
            auto* parent = const_cast<void*> (featureData (features, LV2_UI__parent));
            if (plugin == nullptr || parent == nullptr)
                return nullptr;
            const HostUiLoop eventLoop;   // from here on the host's UI thread is JUCE's message thread
            return new UiInstance (*plugin, write, controller, parent, static_cast<const LV2UI_Resize*> (featureData (features, LV2_UI__resize)), widget);
        },
        [] (LV2UI_Handle h)
        {
            const HostUiLoop eventLoop;   // outlives the UI, so that the editor goes on this thread
            delete uiOf (h);
        },
        [] (LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
        {
            uiOf (h)->portEvent (port, size, format, buffer);
        },
        [] (const char* uri) -> const void*
        {
            if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
                return &idleInterface;
            if (std::strcmp (uri, LV2_UI__resize) == 0)
                return &resizeInterface;
            return nullptr;
        }
    };
} // namespace
} // namespace tamsel::lv2

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? &tamsel::lv2::uiDescriptor : nullptr;
}
