// JUCE's plug-in message thread and host-driven loop need its X11 window system,
// whose headers' macros clash with the signal code's; they stay in this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "Lv2MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

namespace tamsel::lv2
{

struct MessageThread::Shared
{
    juce::SharedResourcePointer<juce::MessageThread> thread;
};

MessageThread::MessageThread() : shared (std::make_unique<Shared>()) {}
MessageThread::~MessageThread() = default;

struct HostUiLoop::Shared
{
    juce::SharedResourcePointer<juce::HostDrivenEventLoop> loop;
};

HostUiLoop::HostUiLoop() : shared (std::make_unique<Shared>()) {}
HostUiLoop::~HostUiLoop() = default;

void HostUiLoop::processPendingEvents()
{
    shared->loop->processPendingEvents();
}

} // namespace tamsel::lv2
