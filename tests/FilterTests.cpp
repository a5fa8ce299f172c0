/*
 * Checks what the equaliser does to sound by running signals through a prepared processor. The
 * response is measured with tones against a design table, and the output is compared sample by
 * sample with a separate double-precision model. Other tests follow the filters' state: which
 * calls clear it, which keep it, and how many channels have a filter chain. Those comparisons pair
 * two processors fed identical input, so they ask for exact equality and rely on makeNoise()
 * giving the same samples on each call.
 */
#include "DesignTable.h"
#include "ProcessorFixtures.h"
#include "ReferenceEq.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <sstream>

using namespace tanu::test;

namespace
{
using tanu::support::designFrequencies;

// Measures one set of gains at the seven design frequencies. Each frequency gets a new processor,
// so the ringing left by one tone cannot disturb the next measurement. The gains must be in the
// order of TANUAudioProcessor::bands.
std::array<double, 7> measureRow (const std::array<float, 4>& gainsDb)
{
    std::array<double, 7> result {};

    for (size_t f = 0; f < designFrequencies.size(); ++f)
    {
        auto processor = makePrepared (48000.0, 512, 1);

        for (size_t band = 0; band < 4; ++band)
            setGain (*processor, TANUAudioProcessor::bands[band].parameterID, gainsDb[band]);

        result[f] = measureGainDb (*processor, 48000.0, designFrequencies[f]);
    }

    return result;
}

void checkRow (const std::string& label, const std::array<double, 7>& measured, const std::array<double, 7>& expected)
{
    std::ostringstream line;
    line << std::setw (22) << std::left << label;

    for (size_t f = 0; f < measured.size(); ++f)
    {
        line << std::setw (8) << std::right << std::fixed << std::setprecision (2) << measured[f];
        // An expectation, not an assertion, so the whole row is still measured against the table
        // and printed after a miss.
        EXPECT_NEAR (measured[f], expected[f], 0.1) << label << " at " << designFrequencies[f] << " Hz";
    }

    std::cout << line.str() << '\n';
}
} // namespace

TEST (ToneFilter, SteadyStateResponseAt48kHzMatchesTheDesignTable)
{
    std::cout << "measured gain in dB at 20, 100, 500, 1k, 3.5k, 9k, 20k Hz\n";

    for (const auto& row : tanu::support::designTable)
    {
        checkRow (std::string (row.label) + " +9", measureRow (row.gainsDb), row.expectedDb);

        auto cutGains = row.gainsDb;
        auto cutExpected = row.expectedDb;

        // A cut must mirror the boost: negating the gains has to negate the expected decibels at
        // each frequency, so the table needs to hold only the boosts.
        for (auto& g : cutGains)
            g = -g;
        for (auto& e : cutExpected)
            e = -e;

        checkRow (std::string (row.label) + " -9", measureRow (cutGains), cutExpected);
    }
}

TEST (ToneFilter, ShelvesReachFullGainAtTheirFarEndAndHalfAtTheCorner)
{
    auto low = makePrepared (48000.0, 512, 1);
    setGain (*low, "lowShelfGain", 9.0f);
    // A shelf passes through half its gain in decibels at the corner, here 9 / 2 = 4.5.
    EXPECT_NEAR (measureGainDb (*low, 48000.0, tanu::support::designBands.front().frequency), 4.5, 0.05);

    auto high = makePrepared (48000.0, 512, 1);
    setGain (*high, "highShelfGain", 9.0f);
    EXPECT_NEAR (measureGainDb (*high, 48000.0, tanu::support::designBands.back().frequency), 4.5, 0.05);

    // Sampled at Nyquist, the alternating signal +1, -1, ... shows the high shelf's full gain.
    auto nyquist = makePrepared (48000.0, 512, 1);
    setGain (*nyquist, "highShelfGain", 9.0f);
    juce::AudioBuffer<float> alternating (1, 48000);
    for (int i = 0; i < alternating.getNumSamples(); ++i)
        alternating.setSample (0, i, (i % 2 == 0) ? 0.25f : -0.25f);
    processInBlocks (*nyquist, alternating, 512);
    // Reads the last of 48000 samples, when the start-up transient has died away. A gain of 9 dB
    // is a factor of about 2.818, so 0.25 should have grown to about 0.705. The sign is dropped
    // because the signal alternates.
    EXPECT_NEAR (20.0 * std::log10 (std::abs (alternating.getSample (0, 47999)) / 0.25), 9.0, 0.01);
}

TEST (ToneFilter, AllGainsAtZeroIsTransparent)
{
    auto processor = makePrepared (48000.0, 256);
    auto signal = makeNoise (2, 4096);
    const auto input = copyOf (signal);

    processInBlocks (*processor, signal, 256);

    for (int channel = 0; channel < 2; ++channel)
        EXPECT_LT (maxAbsDifference (signal, input, channel), 1.0e-6f);
}

TEST (ToneFilter, MatchesAnIndependentModelAndStepsGainsAtTheNextBlock)
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 100;
    auto processor = makePrepared (sampleRate, blockSize, 1);
    auto signal = makeNoise (1, 10 * blockSize);
    const auto input = copyOf (signal);

    ReferenceEq reference;
    std::vector<double> expected;
    juce::MidiBuffer midi;

    const std::array<std::array<float, 4>, 3> settings { { { 9, -9, 4.5f, -2.25f }, { -9, 9, -6, 6 }, { 0, 0, 9, 9 } } };

    for (int block = 0; block < 10; ++block)
    {
        // A change made between blocks applies to the whole of the next block, as a step.
        const auto& gains = settings[(size_t) block / 4];
        // Integer division picks the setting: blocks 0 to 3 use the first, 4 to 7 the second, 8
        // and 9 the third. Both changes therefore fall on filters that are already ringing, which
        // tests that the state survives a change of gains.
        for (size_t band = 0; band < 4; ++band)
            setGain (*processor, TANUAudioProcessor::bands[band].parameterID, gains[band]);

        reference.design (sampleRate, { gains[0], gains[1], gains[2], gains[3] });
        for (int i = 0; i < blockSize; ++i)
            expected.push_back (reference.process (input.getSample (0, block * blockSize + i)));

        // A view onto one block of signal, not a copy, so processBlock() writes its result
        // straight into signal for the comparison at the end.
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 1, block * blockSize, blockSize);
        processor->processBlock (view, midi);
    }

    // The plug-in designs in single precision, the model in double. The coefficients agree to about
    // 1e-7, which the low shelf's poles close to z = 1 amplify to about 1e-4 at the output; a wrong
    // coefficient or a change applied at the wrong sample shows up orders of magnitude above this.
    for (int i = 0; i < signal.getNumSamples(); ++i)
        ASSERT_NEAR (signal.getSample (0, i), expected[(size_t) i], 3.0e-4) << "sample " << i;
}

TEST (ToneFilter, StereoChannelsAreFilteredAlikeButIndependently)
{
    auto stereo = makePrepared (48000.0, 128);
    setAllGains (*stereo, 9.0f);
    auto signal = makeNoise (2, 2048);
    // With the right channel silent, any sound in its output could only have leaked from the left.
    // The mono processor shows what the left should be on its own.
    signal.clear (1, 0, signal.getNumSamples());

    auto mono = makePrepared (48000.0, 128, 1);
    setAllGains (*mono, 9.0f);
    juce::AudioBuffer<float> left (1, signal.getNumSamples());
    left.copyFrom (0, 0, signal, 0, 0, signal.getNumSamples());

    processInBlocks (*stereo, signal, 128);
    processInBlocks (*mono, left, 128);

    EXPECT_EQ (stereo->getNumFilterChains(), 2u);
    EXPECT_EQ (signal.getMagnitude (1, 0, signal.getNumSamples()), 0.0f);

    for (int i = 0; i < signal.getNumSamples(); ++i)
        ASSERT_EQ (signal.getSample (0, i), left.getSample (0, i)) << "sample " << i;
}

TEST (ToneFilter, AudioBeforeTheFirstPreparePassesThroughUnchanged)
{
    TANUAudioProcessor processor;
    // Sets the layout and sample rate without calling prepareToPlay(), so the processor still has
    // no filter chains. The 9 dB gains would show if any filtering took place.
    processor.setPlayConfigDetails (2, 2, 48000.0, 256);
    setAllGains (processor, 9.0f);

    auto signal = makeNoise (2, 256);
    const auto input = copyOf (signal);
    juce::MidiBuffer midi;
    processor.processBlock (signal, midi);

    EXPECT_EQ (processor.getNumFilterChains(), 0u);
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (maxAbsDifference (signal, input, channel), 0.0f);
}

namespace
{
// The first samples of the response to a unit impulse, with the processor's current state.
std::vector<float> impulseResponse (TANUAudioProcessor& processor, int numChannels, int length = 256)
{
    // Puts the impulse in all channels but returns channel 0. The call leaves the filters ringing,
    // so a second call on the same processor would give a different answer.
    juce::AudioBuffer<float> buffer (numChannels, length);
    buffer.clear();
    for (int channel = 0; channel < numChannels; ++channel)
        buffer.setSample (channel, 0, 1.0f);

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + length };
}

// The ringing that the filters' state produces on silence.
std::vector<float> tailOnSilence (TANUAudioProcessor& processor, int numChannels, int length = 256)
{
    juce::AudioBuffer<float> buffer (numChannels, length);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + length };
}
} // namespace

TEST (ToneFilter, PrepareClearsTheStateAndMatchesTheChannelCount)
{
    auto fresh = makePrepared (48000.0, 256);
    setAllGains (*fresh, 9.0f);
    const auto expected = impulseResponse (*fresh, 2);

    auto processor = makePrepared (48000.0, 256);
    setAllGains (*processor, 9.0f);
    auto noise = makeNoise (2, 1024);
    processInBlocks (*processor, noise, 256);

    // Preparing twice in a row must leave two chains, not four. The comparison with a fresh
    // processor then shows that nothing of the noise remains in them.
    processor->prepareToPlay (48000.0, 256);
    processor->prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor->getNumFilterChains(), 2u);
    EXPECT_EQ (impulseResponse (*processor, 2), expected);

    prepare (*processor, 48000.0, 256, 1);
    EXPECT_EQ (processor->getNumFilterChains(), 1u);
}

TEST (ToneFilter, ReleaseAndResetKeepTheFilterState)
{
    // Builds identical processors with sound still in their filters, one for each call under test
    // and one left alone as the reference.
    auto makeRinging = []
    {
        auto processor = makePrepared (48000.0, 256);
        setAllGains (*processor, 9.0f);
        auto noise = makeNoise (2, 1024);
        processInBlocks (*processor, noise, 256);
        return processor;
    };

    auto untouched = makeRinging();
    const auto expected = tailOnSilence (*untouched, 2);
    // Without an audible tail, two silent results would compare equal and prove nothing.
    ASSERT_GT (std::abs (expected[0]), 1.0e-4f);

    auto released = makeRinging();
    released->releaseResources();
    EXPECT_EQ (tailOnSilence (*released, 2), expected);

    auto reset = makeRinging();
    reset->reset();
    EXPECT_EQ (tailOnSilence (*reset, 2), expected);
}

TEST (ToneFilter, ChannelsBeyondTheChainsPassThroughAndEmptyBlocksChangeNothing)
{
    // Prepared for one channel but given two, so channel 0 must change and channel 1 must come out
    // untouched.
    auto processor = makePrepared (48000.0, 256, 1);
    setAllGains (*processor, -9.0f);

    auto signal = makeNoise (2, 256);
    const auto input = copyOf (signal);
    juce::MidiBuffer midi;
    processor->processBlock (signal, midi);

    EXPECT_GT (maxAbsDifference (signal, input, 0), 1.0e-3f);
    EXPECT_EQ (maxAbsDifference (signal, input, 1), 0.0f);

    // Zero-sample and zero-channel blocks leave the state exactly where it was.
    auto twin = makePrepared (48000.0, 256, 1);
    setAllGains (*twin, -9.0f);
    // The twin hears the same input but gets no empty blocks, so a difference between the two
    // tails could come only from those blocks.
    auto twinSignal = copyOf (input);
    twin->processBlock (twinSignal, midi);

    juce::AudioBuffer<float> noSamples (1, 0);
    juce::AudioBuffer<float> noChannels (0, 64);
    processor->processBlock (noSamples, midi);
    processor->processBlock (noChannels, midi);

    EXPECT_EQ (tailOnSilence (*processor, 1), tailOnSilence (*twin, 1));
}
