#pragma once

#include <memory>

namespace tamsel::lv2
{

/** JUCE's messages (the parameter tree's timer, the editor's) run on a thread of
    their own while any instance lives and no UI of the host drives them: JUCE's
    plug-in message thread, shared by every instance in the process. */
class MessageThread
{
public:
    MessageThread();
    ~MessageThread();

private:
    struct Shared;
    std::unique_ptr<Shared> shared;
};

/** While one exists (a UI is open), the host's UI thread is JUCE's message thread:
    the host's idle calls run JUCE's pending messages. */
class HostUiLoop
{
public:
    HostUiLoop();
    ~HostUiLoop();

    /** Runs every pending JUCE message; the host's UI thread. */
    void processPendingEvents();

private:
    struct Shared;
    std::unique_ptr<Shared> shared;
};

} // namespace tamsel::lv2
