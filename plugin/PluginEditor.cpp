#include "PluginEditor.h"
#include "PluginProcessor.h"

TamselEditor::TamselEditor (TamselProcessor& p)
    : AudioProcessorEditor (p), processor (p)
{
    setWantsKeyboardFocus (false);
    setSize (640, 400);
}

TamselEditor::~TamselEditor() = default;

void TamselEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xfff4efe6));
    g.setColour (juce::Colour (0xff1d1b19));
    g.setFont (28.0f);
    g.drawText (processor.getName(), getLocalBounds(), juce::Justification::centred);
}
