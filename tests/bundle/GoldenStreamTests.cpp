// Whole component streams saved through the VST3 interface by TANU 1.0 (tests/golden/vst3): the
// processor's blob followed by the framework's private section with Bypass. Each loads into a fresh
// instance with every parameter and Bypass exactly as saved, and saves again byte for byte.

#include "Vst3Host.h"

#include "GoldenStates.h"
#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tanu::host;

namespace
{
namespace golden = tanu::golden;

using golden::bypassID;
using golden::gainsOf;

class GoldenComponentStream : public ::testing::TestWithParam<golden::Case>
{
};

TEST_P (GoldenComponentStream, LoadsEveryParameterAndBypassExactlyAndSavesTheSameBytes)
{
    const auto& c = GetParam();
    const auto file = golden::path ("vst3", c);
    // The normalised values the plug-in's own parameters give these gains.
    TANUAudioProcessor engine;
    auto normalised = [&engine] (const tanu::support::GainSetting& g)
    { return static_cast<double> (engine.parameterState.getParameter (g.parameterID)->convertTo0to1 (g.dB)); };

    const auto saved = golden::read (file);
    ASSERT_FALSE (saved.empty()) << "cannot read " << file;

    auto restored = createInstance();
    ASSERT_NE (restored, nullptr);
    ASSERT_TRUE (restoreSavedState (*restored, saved));

    for (const auto& g : gainsOf (c))
        EXPECT_EQ (restored->controller->getParamNormalized (g.vst3ID), normalised (g)) << g.parameterID;

    EXPECT_EQ (restored->controller->getParamNormalized (bypassID), c.bypass ? 1.0 : 0.0);

    // The gains the processor saved are the exact values in dB, as the engine reads them back.
    engine.setStateInformation (saved.data(), static_cast<int> (saved.size()));

    for (const auto& g : gainsOf (c))
        EXPECT_EQ (tanu::test::getGain (engine, g.parameterID), g.dB) << g.parameterID;

    EXPECT_EQ (getState (*restored->component), saved);

    // And Bypass reaches the audio: on, the signal passes untouched; off, a gain away from 0 dB
    // changes it.
    Processing processing (*restored, 48000.0, 256, 2);
    ASSERT_TRUE (processing.isRunning());
    const auto input = makeNoiseSignal (2, 1024);
    const auto output = processing.run (input, 256, nullptr);
    ASSERT_FALSE (output.empty());

    const auto anyGain = std::abs (c.lowShelf) + std::abs (c.bell500) + std::abs (c.bell3500) + std::abs (c.highShelf) > 0.0f;

    if (c.bypass)
    {
        EXPECT_EQ (output, input);
    }
    else if (anyGain)
    {
        EXPECT_NE (output, input);
    }
}

INSTANTIATE_TEST_SUITE_P (SavedByVersion1, GoldenComponentStream, ::testing::ValuesIn (golden::cases),
                          [] (const auto& p)
                          { return std::string (p.param.name); });
} // namespace
