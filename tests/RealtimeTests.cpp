#include "AllocationCounter.h"
#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

using namespace tanu::test;

namespace
{
// Runs blocks through processBlock with a parameter change before each one, as automation does,
// and returns how many heap operations the processing itself made.
size_t heapOperationsWhileProcessing (TANUAudioProcessor& processor, juce::AudioBuffer<float>& buffer, int numBlocks)
{
    juce::MidiBuffer midi;
    size_t operations = 0;

    for (int block = 0; block < numBlocks; ++block)
    {
        setGain (processor, TANUAudioProcessor::bands[(size_t) block % 4].parameterID, (block % 2 == 0) ? 7.5f : -8.25f);

        ScopedAllocationCounter counter;
        processor.processBlock (buffer, midi);
        operations += counter.getCount();
    }

    return operations;
}
} // namespace

TEST (RealTime, ProcessBlockNeverTouchesTheHeapFromTheFirstBlockAfterPrepare)
{
    if (! ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "the sanitizer owns the allocator in this build";

    {
        // The counter itself must see allocations, or this test proves nothing.
        ScopedAllocationCounter counter;
        auto* probe = new std::vector<int> (100);
        delete probe;
        void* raw = std::malloc (10);
        raw = std::realloc (raw, 1000);
        std::free (raw);
        ASSERT_GE (counter.getCount(), 5u);
    }

    struct Case
    {
        int numChannelsPrepared;
        int numChannelsInBlock;
        int blockSize;
        double sampleRate;
    };

    const Case cases[] = {
        { 2, 2, 64, 48000.0 }, { 1, 1, 1, 44100.0 }, { 2, 2, 4096, 96000.0 },
        { 1, 2, 256, 48000.0 }, // more channels than chains
        { 2, 2, 128, 8000.0 },  // a band clamped below Nyquist
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.numChannelsPrepared << " chains, " << c.numChannelsInBlock
                                         << " channels, " << c.blockSize << " samples at " << c.sampleRate);
        auto processor = makePrepared (c.sampleRate, c.blockSize, c.numChannelsPrepared);
        auto buffer = makeNoise (c.numChannelsInBlock, c.blockSize);

        EXPECT_EQ (heapOperationsWhileProcessing (*processor, buffer, 16), 0u);
    }

    // Before any prepare, too.
    TANUAudioProcessor unprepared;
    unprepared.setPlayConfigDetails (2, 2, 48000.0, 64);
    auto buffer = makeNoise (2, 64);
    EXPECT_EQ (heapOperationsWhileProcessing (unprepared, buffer, 4), 0u);
}
