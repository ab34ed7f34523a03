#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class TamselProcessor;

/** The plug-in window. For now a plain panel that names the plug-in; the
    controls are reached through the host's generic parameter view. */
class TamselEditor : public juce::AudioProcessorEditor
{
public:
    /** Binds to the processor, which outlives the editor; message thread. */
    explicit TamselEditor (TamselProcessor& processor);
    ~TamselEditor() override;

    /** Draws the panel; message thread. */
    void paint (juce::Graphics& g) override;

private:
    TamselProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamselEditor)
};
