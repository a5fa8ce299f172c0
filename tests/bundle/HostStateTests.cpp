#include "Vst3Host.h"

#include "HostState.h"
#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

using namespace tanu::host;
using tanu::support::bypassVst3ID;
using tanu::support::normalised;

namespace
{
// Every gain away from its default and from the others, so a swapped or lost value shows.
const auto savedGains = tanu::support::gainSettings ({ 6.0f, -4.5f, 3.0f, -9.0f });
} // namespace

TEST (HostState, AFreshInstanceSavesTheProcessorBlobAndTheBypassTrailer)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    ComponentState state;
    ASSERT_TRUE (splitState (getState (*instance->component), state));

    // The blob is byte for byte what the engine itself writes when fresh.
    TANUAudioProcessor engine;
    juce::MemoryBlock engineBlob;
    engine.getStateInformation (engineBlob);
    const std::vector<uint8_t> expected (static_cast<const uint8_t*> (engineBlob.getData()),
                                         static_cast<const uint8_t*> (engineBlob.getData()) + engineBlob.getSize());
    EXPECT_EQ (state.blob, expected);

    ASSERT_TRUE (state.privateData.hasProperty ("Bypass"));
    EXPECT_FALSE (static_cast<bool> (state.privateData["Bypass"]));
}

TEST (HostState, GainsAndBypassSurviveSavingIntoANewInstance)
{
    std::vector<uint8_t> saved;

    {
        auto original = createInstance();
        ASSERT_NE (original, nullptr);

        // Set everything the way a host's automation does: as changes handed to process().
        ParameterChanges changes;

        for (const auto& gain : savedGains)
            changes.set (gain.vst3ID, normalised (gain.dB));

        changes.set (bypassVst3ID, 1.0);

        {
            Processing processing (*original, 48000.0, 256, 2);
            ASSERT_TRUE (processing.isRunning());
            const Signal silence (2, std::vector<float> (256));
            ASSERT_FALSE (processing.run (silence, 256, &changes).empty());
        }

        saved = getState (*original->component);
    }

    ComponentState state;
    ASSERT_TRUE (splitState (saved, state));
    EXPECT_TRUE (static_cast<bool> (state.privateData["Bypass"]));

    // The blob carries the four gains, as the engine reads them.
    {
        TANUAudioProcessor engine;
        engine.setStateInformation (state.blob.data(), static_cast<int> (state.blob.size()));

        for (const auto& gain : savedGains)
            EXPECT_FLOAT_EQ (tanu::test::getGain (engine, gain.parameterID), gain.dB) << gain.parameterID;
    }

    // A new instance restores both, as a host reopening its project does.
    auto restored = createInstance();
    ASSERT_NE (restored, nullptr);
    ASSERT_TRUE (restoreSavedState (*restored, saved));

    for (const auto& gain : savedGains)
        EXPECT_NEAR (restored->controller->getParamNormalized (gain.vst3ID), normalised (gain.dB), 1.0e-6) << gain.parameterID;

    EXPECT_DOUBLE_EQ (restored->controller->getParamNormalized (bypassVst3ID), 1.0);
    EXPECT_EQ (getState (*restored->component), saved);

    // The restored Bypass reaches the audio: the signal passes untouched.
    Processing processing (*restored, 48000.0, 256, 2);
    ASSERT_TRUE (processing.isRunning());
    const auto input = makeNoiseSignal (2, 1024);
    EXPECT_EQ (processing.run (input, 256, nullptr), input);
}
