// The LV2 UI: the plug-in's own editor inside the host's window (X11), on the
// instance the host shares with it (instance access), the editor's changes sent
// to the host's ports.
#include "Lv2Plugin.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstring>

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
              editor (plugin.getProcessor().createEditorIfNeeded())
        {
            setOpaque (true);
            addAndMakeVisible (*editor);
            setSize (editor->getWidth(), editor->getHeight());
            addToDesktop (0, parent);
            setVisible (true);
            *widget = (LV2UI_Widget) getWindowHandle();
            editor->addComponentListener (this);
            tellHostTheSize();

            // The host learns every value as the plug-in holds it (after a restored
            // state it may still show what it had before), then each change the editor makes.
            for (auto* p : plugin.getProcessor().getParameters())
            {
                p->addListener (this);
                sendToHost (*p);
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

        /** The host's idle call: JUCE's pending messages, on the host's UI thread. */
        void idle() { eventLoop.processPendingEvents(); }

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

        // Changes made on the message thread (the editor, a restored state) go to the
        // host's port; those from the audio thread came from the host's ports.
        void parameterValueChanged (int index, float) override
        {
            if (! juce::MessageManager::existsAndIsCurrentThread())
                return;
            if (auto* p = plugin.getProcessor().getParameters()[index])
                sendToHost (*p);
        }

        void parameterGestureChanged (int, bool) override {}

        void sendToHost (const juce::AudioProcessorParameter& p)
        {
            const int port = plugin.portOf (p);
            const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&p);
            if (port < 0 || ranged == nullptr || write == nullptr)
                return;
            float value = ranged->convertFrom0to1 (ranged->getValue());
            if (port == (int) enabled)
                value = value > 0.5f ? 0.0f : 1.0f;   // BYPASS on is the plug-in disabled
            write (controller, (uint32_t) port, sizeof (float), 0, &value);
        }

        HostUiLoop eventLoop;   // JUCE's messages on the host's UI thread while a UI is open
        Instance& plugin;
        LV2UI_Write_Function write;
        LV2UI_Controller controller;
        const LV2UI_Resize* resize;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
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
        [] (LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*)
        {
            // The editor follows the processor's parameters, which run() keeps at the ports' values.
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
