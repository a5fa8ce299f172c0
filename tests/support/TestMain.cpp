#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The parameter-state object starts a timer and the editor needs the message thread, so the whole
// test run lives inside the framework's GUI initialiser.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
