#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE objects that touch the message manager (parameters, the editor) need it alive.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
