/*
 * Checks which channel layouts the processor takes, that its buses are fixed, and that preparing
 * it follows the layout in force. The layouts are built as one input and one output set and
 * offered through the same calls a host uses. The filter chains are counted after prepareToPlay,
 * so the layout has to be set before it.
 */
#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

using Set = juce::AudioChannelSet;

namespace
{
struct LayoutCase
{
    const char* name;
    Set input;
    Set output;
    bool accepted;
};

juce::AudioProcessor::BusesLayout makeLayout (const Set& input, const Set& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}
} // namespace

TEST (BusLayouts, OnlyMonoToMonoAndStereoToStereoAreAccepted)
{
    // The discrete sets have one and two channels, like mono and stereo, yet are refused: the
    // channel count alone does not decide.
    const LayoutCase cases[] = {
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "both disabled", Set::disabled(), Set::disabled(), false },
        { "input disabled", Set::disabled(), Set::stereo(), false },
        { "output disabled", Set::mono(), Set::disabled(), false },
        { "one discrete channel", Set::discreteChannels (1), Set::discreteChannels (1), false },
        { "two discrete channels", Set::discreteChannels (2), Set::discreteChannels (2), false },
        { "LCR", Set::createLCR(), Set::createLCR(), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case keeps a layout accepted earlier from influencing the next
        // answer.
        TANUAudioProcessor processor;
        const auto layout = makeLayout (c.input, c.output);
        // The first call asks without changing anything, the second tries to apply the layout.
        // Both must agree.
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.name;
        EXPECT_EQ (processor.setBusesLayout (layout), c.accepted) << c.name;
    }
}

TEST (BusLayouts, BusesAreOneStereoInputAndOneStereoOutputThatCannotBeAddedOrRemoved)
{
    TANUAudioProcessor processor;

    // The counts are asserted because the lines below dereference bus 0 on each side.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());

    EXPECT_FALSE (processor.addBus (true));
    EXPECT_FALSE (processor.addBus (false));
    EXPECT_FALSE (processor.removeBus (true));
    EXPECT_FALSE (processor.removeBus (false));
    // Counts again, so that a refused call that still changed the buses would show.
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
}

TEST (BusLayouts, PrepareBuildsOneChainPerChannelOfTheLayoutInForce)
{
    TANUAudioProcessor processor;

    ASSERT_TRUE (processor.setBusesLayout (makeLayout (Set::mono(), Set::mono())));
    processor.prepareToPlay (48000.0, 64);
    EXPECT_EQ (processor.getNumFilterChains(), 1u);

    // Going from mono to stereo on the same processor shows that a second prepare replaces the
    // chains: the count must be 2, not 1 left over or 3 added up.
    ASSERT_TRUE (processor.setBusesLayout (makeLayout (Set::stereo(), Set::stereo())));
    processor.prepareToPlay (48000.0, 64);
    EXPECT_EQ (processor.getNumFilterChains(), 2u);
}
