/*
 * Runs noise through a plug-in instance driven over the VST3 interface and checks what comes out.
 * One test compares it with the engine run directly on the same input, gains and block size; the
 * other checks that Bypass returns the input exactly and can be switched off again. Each case
 * negotiates its bus layout first, then starts a Processing, and the queued parameter changes go
 * in with the run call.
 */
#include "Vst3Host.h"

#include "Parameters.h"
#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tanu::host;

namespace
{
using tanu::support::bypassVst3ID;
using tanu::support::normalised;

// Used on both the host and the engine side. The signal is 7 * 512 + 416 = 4000 samples.
constexpr int32 blockSize = 512;
// Not a whole number of blocks, so the last block is a short one.
constexpr int signalLength = 7 * blockSize + 416;

// Distinct gains, so a gain that reached the wrong band shows in the output.
const auto gains = tanu::support::gainSettings ({ 7.5f, -6.0f, 4.25f, -8.0f });

// The two fields must agree: the count sizes the signals, while the arrangement is what the
// processor is asked to accept.
struct Layout
{
    int32 numChannels;
    Vst::SpeakerArrangement arrangement;
};

// Returns null if there is no instance or the layout is refused, so callers assert on the result
// before using it.
std::unique_ptr<PluginInstance> createWithLayout (const Layout& layout)
{
    auto instance = createInstance();

    if (instance == nullptr)
        return {};

    auto arrangement = layout.arrangement;

    // One input and one output bus get the same arrangement. This has to precede the Processing,
    // because VST3 allows bus arrangements to change only while the component is inactive.
    if (instance->processor->setBusArrangements (&arrangement, 1, &arrangement, 1) != kResultTrue)
    {
        ADD_FAILURE() << "the arrangement was refused";
        return {};
    }

    return instance;
}

// What the engine gives for the same input and gains, run directly in the same blocks.
Signal runEngine (const Signal& input, double sampleRate)
{
    const auto numChannels = static_cast<int> (input.size());
    auto engine = tanu::test::makePrepared (sampleRate, blockSize, numChannels);

    for (const auto& gain : gains)
    {
        auto* parameter = engine->parameterState.getParameter (gain.parameterID);
        // JUCE parameters take 0 to 1 rather than dB, so the gain passes through the same
        // conversion as the host's changes, narrowed to float.
        parameter->setValueNotifyingHost (static_cast<float> (normalised (gain.dB)));
    }

    // JUCE leaves the new buffer's samples undefined, so each input channel must hold exactly
    // signalLength samples to fill it without overrunning.
    juce::AudioBuffer<float> buffer (numChannels, signalLength);

    for (int c = 0; c < numChannels; ++c)
        std::copy (input[static_cast<size_t> (c)].begin(), input[static_cast<size_t> (c)].end(), buffer.getWritePointer (c));

    tanu::test::processInBlocks (*engine, buffer, blockSize);

    Signal output (input.size());

    for (int c = 0; c < numChannels; ++c)
        output[static_cast<size_t> (c)].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + signalLength);

    return output;
}

// Peak absolute difference over all channels. The loops follow the shape of a, so b must be at
// least as large.
float maxDifference (const Signal& a, const Signal& b)
{
    float result = 0.0f;

    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
            result = std::max (result, std::abs (a[c][i] - b[c][i]));

    return result;
}
} // namespace

TEST (HostProcess, FiltersLikeTheEngineAtEachRateAndLayout)
{
    struct Case
    {
        double sampleRate;
        Layout layout;
    };
    const Case cases[] {
        { 44100.0, { 2, Vst::SpeakerArr::kStereo } },
        { 48000.0, { 2, Vst::SpeakerArr::kStereo } },
        { 96000.0, { 2, Vst::SpeakerArr::kStereo } },
        { 44100.0, { 1, Vst::SpeakerArr::kMono } },
        { 96000.0, { 1, Vst::SpeakerArr::kMono } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.sampleRate << " Hz, " << c.layout.numChannels << " channel(s)");

        // A new instance per case keeps settings and filter state from carrying over.
        auto instance = createWithLayout (c.layout);
        ASSERT_NE (instance, nullptr);

        ParameterChanges changes;

        for (const auto& gain : gains)
            changes.set (gain.vst3ID, normalised (gain.dB));

        const auto input = makeNoiseSignal (c.layout.numChannels, signalLength);
        Processing processing (*instance, c.sampleRate, blockSize, c.layout.numChannels);
        ASSERT_TRUE (processing.isRunning());
        const auto output = processing.run (input, blockSize, &changes);
        ASSERT_EQ (output.size(), input.size());

        const auto expected = runEngine (input, c.sampleRate);

        // The comparison means something only if the gains really change the signal.
        ASSERT_GT (maxDifference (expected, input), 0.05f);
        // Leaves room for float rounding only: the filter's own effect, checked above, is at least
        // 50,000 times larger.
        EXPECT_LE (maxDifference (output, expected), 1.0e-6f);
    }
}

TEST (HostProcess, BypassPassesTheInputThroughUnchanged)
{
    const Layout layouts[] { { 2, Vst::SpeakerArr::kStereo }, { 1, Vst::SpeakerArr::kMono } };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (::testing::Message() << layout.numChannels << " channel(s)");

        auto instance = createWithLayout (layout);
        ASSERT_NE (instance, nullptr);

        ParameterChanges changes;

        for (const auto& gain : gains)
            changes.set (gain.vst3ID, normalised (gain.dB));

        // Sent along with gains that are not flat, so an unchanged signal has to come from Bypass.
        changes.set (bypassVst3ID, 1.0);

        const auto input = makeNoiseSignal (layout.numChannels, signalLength, 7);
        Processing processing (*instance, 48000.0, blockSize, layout.numChannels);
        ASSERT_TRUE (processing.isRunning());
        const auto bypassed = processing.run (input, blockSize, &changes);
        ASSERT_EQ (bypassed.size(), input.size());

        // Exact equality, with no tolerance; the assertion stops at the first differing sample
        // instead of reporting thousands.
        for (size_t channel = 0; channel < input.size(); ++channel)
            for (size_t i = 0; i < input[channel].size(); ++i)
                ASSERT_EQ (bypassed[channel][i], input[channel][i]) << "channel " << channel << ", sample " << i;

        // Switching Bypass off again brings the filter back.
        changes.clear();
        // Only Bypass is sent this time, so the filtering relies on the gains received while it
        // was on.
        changes.set (bypassVst3ID, 0.0);
        const auto filtered = processing.run (input, blockSize, &changes);
        ASSERT_EQ (filtered.size(), input.size());
        EXPECT_GT (maxDifference (filtered, input), 0.05f);
    }
}
