/*
 * Feeds the same noise to a TANUAudioProcessor and to a plain model of its four bands, and
 * compares the two outputs after each block. The model takes its gains from the processor's own
 * parameter state, so one change made through the parameter list reaches both sides. Both keep
 * filter memory between blocks, so they have to see the same blocks in the same order from the
 * first one on. The second test covers the link this relies on: a gain read through the list and
 * the same gain read by ID must have the same bits.
 */
#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tanu::test;

// processBlock does its per-block work in the cheapest way that gives the same result as the
// straightforward one. These tests hold it to that, bit for bit, against the straightforward way
// built from the framework's own pieces: gains looked up by ID in the parameter state, heap-made
// coefficient objects from the framework's factories assigned to each stage, each stage filtering
// the whole block in turn.
namespace
{
// Holds four filters per channel, whose memory runs on from one call of process to the next. A new
// signal therefore needs a new model.
class FrameworkModel
{
public:
    explicit FrameworkModel (int numChannels) : chains ((size_t) numChannels)
    {
        // Starts each stage as a pass-through, y = x, but written with second-order coefficients.
        // The reset then sizes the filter memory for the order of the designs that process assigns
        // later.
        for (auto& chain : chains)
            for (auto& stage : chain)
            {
                *stage.coefficients = juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
                stage.reset();
            }
    }

    // Expects the gains to be the ones the processor used for this block, so no parameter may
    // change between the two calls. The buffer needs at least as many channels as the model was
    // built with.
    void process (TANUAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
    {
        using Coefficients = juce::dsp::IIR::Coefficients<float>;
        const auto fs = processor.getSampleRate();
        std::array<Coefficients::Ptr, 4> designs;

        for (size_t band = 0; band < 4; ++band)
        {
            const auto& b = TANUAudioProcessor::bands[band];
            // The state holds decibels while the factories want a linear factor: 9 dB becomes
            // 10^(9/20), about 2.82.
            const auto gain = juce::Decibels::decibelsToGain (processor.parameterState.getRawParameterValue (b.parameterID)->load());
            // The corner comes from the processor's own function, so both sides design for the
            // same frequency even where it is clamped.
            const auto frequency = TANUAudioProcessor::designFrequency (b.frequency, fs);

            // A new band kind needs a case here, or its design stays null and is dereferenced
            // below.
            switch (b.kind)
            {
                case TANUAudioProcessor::BandKind::lowShelf: designs[band] = Coefficients::makeLowShelf (fs, frequency, 0.3f, gain); break;
                case TANUAudioProcessor::BandKind::peak: designs[band] = Coefficients::makePeakFilter (fs, frequency, 0.3f, gain); break;
                case TANUAudioProcessor::BandKind::highShelf: designs[band] = Coefficients::makeHighShelf (fs, frequency, 0.3f, gain); break;
            }
        }

        for (size_t channel = 0; channel < chains.size(); ++channel)
        {
            juce::dsp::AudioBlock<float> block (buffer);
            // This is a view into the buffer, not a copy, so each band filters what the band
            // before it wrote.
            auto channelBlock = block.getSingleChannelBlock (channel);

            // Copying the coefficient values into the stage leaves its memory alone, so the
            // ringing of the last block carries on under the new gains.
            for (size_t band = 0; band < 4; ++band)
            {
                *chains[channel][band].coefficients = *designs[band];
                chains[channel][band].process (juce::dsp::ProcessContextReplacing<float> (channelBlock));
            }
        }
    }

private:
    std::vector<std::array<juce::dsp::IIR::Filter<float>, 4>> chains;
};

// Compares bytes rather than values, so 0.0 and -0.0 count as different. The sizes are taken from
// a alone; b must be at least as large.
bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

// Builds the state in a processor of its own, so the one being tested changes only when the blob
// is loaded into it.
juce::MemoryBlock stateWithGains (const std::array<float, 4>& gainsDb)
{
    TANUAudioProcessor source;
    for (size_t band = 0; band < 4; ++band)
        setGain (source, TANUAudioProcessor::bands[band].parameterID, gainsDb[band]);

    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    return blob;
}
} // namespace

TEST (ToneFilter, GivesExactlyTheOutputOfTheFrameworksOwnFiltersUnderAutomation)
{
    struct Case
    {
        double sampleRate;
        int numChannels;
    };

    // 8 kHz takes the high shelf's clamped corner; the rest are common rates.
    for (const auto c : { Case { 48000.0, 2 }, Case { 44100.0, 1 }, Case { 96000.0, 2 }, Case { 8000.0, 2 } })
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, " << c.numChannels << " channel(s)");
        auto processor = makePrepared (c.sampleRate, 512, c.numChannels);
        FrameworkModel model (c.numChannels);

        // The fixed seed repeats the same gain changes on each run, so a failing block number can
        // be found again.
        std::mt19937 random (7);
        std::uniform_real_distribution<float> anyNormalised (-0.1f, 1.1f);
        const auto loudState = stateWithGains ({ 9.0f, -9.0f, 9.0f, -9.0f });
        juce::MidiBuffer midi;
        auto signal = makeNoise (c.numChannels, 200 * 64, 3);
        int start = 0;

        // 37 and 127 share no factor, so the lengths 1, 38, 75, 112, 22 and so on go through all
        // of 1 to 127 before repeating. The last block is cut to what is left of the signal.
        for (int block = 0; start < signal.getNumSamples(); ++block)
        {
            // Any normalised value a host may send, the grid's ends, and whole saved states.
            auto* parameter = processor->getParameters()[block % 4];
            // The state load has to be tested first, because block 49 also satisfies block % 10 ==
            // 9. Block 9 sends 0 and block 19 sends 1.
            if (block % 50 == 49)
                processor->setStateInformation (loudState.getData(), (int) loudState.getSize());
            else if (block % 10 == 9)
                parameter->setValueNotifyingHost (block % 20 == 9 ? 0.0f : 1.0f);
            else
                parameter->setValueNotifyingHost (anyNormalised (random));

            // Block sizes from 1 to 127 samples.
            const auto length = std::min (1 + (block * 37) % 127, signal.getNumSamples() - start);
            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), c.numChannels, start, length);
            // The input must be copied before processBlock, which overwrites the view in place.
            auto expected = copyOf (view);

            processor->processBlock (view, midi);
            model.process (*processor, expected);

            // Stops at the first difference, since the filter memories may have parted by then and
            // later blocks would say little.
            ASSERT_TRUE (bitIdentical (view, expected)) << "block " << block << " of " << length << " samples";
            start += length;
        }
    }
}

TEST (Parameters, EachParameterInTheProcessorsListHoldsTheValueTheStateReportsForItsID)
{
    TANUAudioProcessor processor;
    const auto& parameters = processor.getParameters();

    // A failed ASSERT leaves this lambda but not the test, so the later checks still run.
    auto checkAll = [&] (const char* how)
    {
        for (size_t band = 0; band < 4; ++band)
        {
            const auto* parameter = dynamic_cast<const juce::AudioParameterFloat*> (parameters[(int) band]);
            ASSERT_NE (parameter, nullptr);
            const auto viaList = parameter->get();
            const auto viaID = processor.parameterState.getRawParameterValue (TANUAudioProcessor::bands[band].parameterID)->load();
            ASSERT_EQ (std::memcmp (&viaList, &viaID, sizeof (float)), 0)
                << how << ": " << TANUAudioProcessor::bands[band].parameterID << " holds " << viaList << " but the state reports " << viaID;
        }
    };

    checkAll ("fresh");

    // Every step of the grid, from the host's normalised side, and between the steps.
    for (int step = -20; step <= 1820; ++step)
    {
        // One step is 1/1800 of the range, 0.01 dB of 18 dB. The small term adds up to 0.36 of a
        // step, and the loop's ends lie 20 steps outside 0 to 1.
        for (auto* parameter : parameters)
            parameter->setValueNotifyingHost (static_cast<float> (step) / 1800.0f + (step % 3) * 1.0e-4f);
        checkAll ("host value");
    }

    // The host's own path for automation: the value first, then the listeners.
    for (auto* parameter : parameters)
    {
        parameter->setValue (0.123456f);
        parameter->sendValueChangedMessageToListeners (0.123456f);
    }
    checkAll ("set, then notified");

    for (float dB : { 3.337f, -9.5f, 12.0f, 0.004f, -0.004f, 0.0f })
    {
        const auto blob = stateWithGains ({ dB, -dB, dB / 2, 0.0f });
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        checkAll ("loaded state");
    }
}
