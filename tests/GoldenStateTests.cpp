// Processor blobs saved by TANU 1.0 (tests/golden/processor) load into a fresh processor with every
// gain exactly as saved, and saving again gives the same bytes.

#include "GoldenStates.h"
#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

namespace
{
using namespace tanu;

class GoldenProcessorState : public ::testing::TestWithParam<golden::Case>
{
};

// Copies the block into a vector so that it can be compared with the file's bytes in one step.
std::vector<uint8_t> save (TANUAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

TEST_P (GoldenProcessorState, LoadsEveryGainExactlyAndSavesTheSameBytes)
{
    const auto& c = GetParam();
    const auto file = golden::path ("processor", c);

    const auto saved = golden::read (file);
    // Stops here on an unreadable file, so that an empty blob is not loaded and reported as wrong
    // gains.
    ASSERT_FALSE (saved.empty()) << "cannot read " << file;

    TANUAudioProcessor processor;
    processor.setStateInformation (saved.data(), static_cast<int> (saved.size()));

    // Compares for exact equality: a gain that shifts by one rounding on loading fails.
    for (const auto& g : golden::gainsOf (c))
        EXPECT_EQ (test::getGain (processor, g.parameterID), g.dB) << g.parameterID;

    EXPECT_EQ (save (processor), saved);
}

// Leaves out the cases that have no processor blob, as the test would find no file for them.
std::vector<golden::Case> processorCases()
{
    std::vector<golden::Case> result;

    for (const auto& c : golden::cases)
        if (c.hasProcessorBlob)
            result.push_back (c);

    return result;
}

// The case name becomes part of the test name, so each must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P (SavedByVersion1, GoldenProcessorState, ::testing::ValuesIn (processorCases()),
                          [] (const auto& p)
                          { return std::string (p.param.name); });
} // namespace
