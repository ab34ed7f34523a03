// tamsel-render: the offline renderer. See --help.
#include "Render.h"

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;   // the plot draws text with the embedded typeface
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return tamsel::render::run (args);
}
