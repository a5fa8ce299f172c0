#include "HeapHook.h"
#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#if defined(__SSE__) || defined(__x86_64__)
 #include <xmmintrin.h>
 #define TANU_HAS_MXCSR 1
#endif

using namespace tanu::test;

namespace
{
// What one stretch of processing did that the audio thread must not do.
struct Touched
{
    size_t heapOperations = 0;
    size_t lockCalls = 0; // locks taken and waits
};

// Runs blocks through processBlock with a parameter change before each one, as automation does,
// and returns what the processing itself touched.
Touched touchedWhileProcessing (TANUAudioProcessor& processor, juce::AudioBuffer<float>& buffer, int numBlocks)
{
    juce::MidiBuffer midi;
    Touched touched;

    for (int block = 0; block < numBlocks; ++block)
    {
        setGain (processor, TANUAudioProcessor::bands[(size_t) block % 4].parameterID, (block % 2 == 0) ? 7.5f : -8.25f);

        ScopedAllocationCounter allocations;
        ScopedLockCounter locks;
        processor.processBlock (buffer, midi);
        touched.lockCalls += locks.getCount();
        touched.heapOperations += allocations.getCount();
    }

    return touched;
}
} // namespace

TEST (RealTime, ProcessBlockNeverTouchesTheHeapOrALockFromTheFirstBlockAfterPrepare)
{
    if (! ScopedLockCounter::isAvailable())
        GTEST_SKIP() << "ThreadSanitizer owns the locks in this build";

    {
        // Likewise the lock counter must see the framework's lock, the standard library's and a wait.
        ScopedLockCounter counter;
        juce::CriticalSection section;
        {
            const juce::ScopedLock lock (section);
        }
        std::mutex mutex;
        std::condition_variable condition;
        {
            std::unique_lock<std::mutex> lock (mutex);
            condition.wait_for (lock, std::chrono::microseconds (1));
        }
        ASSERT_GE (counter.getCount(), 3u);
    }

    {
        // The hook itself must see allocations, and what they hold, or this test proves nothing.
        // Each block goes through a volatile pointer, or clang leaves out allocations whose result
        // nothing reads.
        static void* volatile escaped = nullptr;
        ScopedAllocationCounter counter;
        const auto before = tanu::heap::readThisThread();
        auto* probe = new std::vector<int> (100);
        escaped = probe;
        escaped = probe->data();
        const auto holding = tanu::heap::readThisThread();
        delete probe;
        escaped = std::malloc (10);
        escaped = std::realloc (escaped, 1000);
        const auto reallocated = tanu::heap::readThisThread();
        std::free (escaped);
        const auto after = tanu::heap::readThisThread();
        ASSERT_GE (counter.getCount(), 5u);

        // The compiler may place the vector object itself elsewhere, but its elements are on the heap.
        EXPECT_GE (holding.blocks - before.blocks, 1);
        EXPECT_GE (holding.bytes - before.bytes, static_cast<long long> (100 * sizeof (int)));
        EXPECT_EQ (reallocated.blocks - before.blocks, 1);
        EXPECT_GE (reallocated.bytes - before.bytes, 1000);
        EXPECT_EQ (after.blocks, before.blocks);
        EXPECT_EQ (after.bytes, before.bytes);
    }

    struct Case
    {
        int numChannelsPrepared;
        int numChannelsInBlock;
        int blockSize;
        double sampleRate;
    };

    const Case cases[] = {
        { 2, 2, 64, 48000.0 },
        { 1, 1, 1, 44100.0 },
        { 2, 2, 4096, 96000.0 },
        { 1, 2, 256, 48000.0 }, // more channels than chains
        { 2, 2, 128, 8000.0 },  // a band clamped below Nyquist
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.numChannelsPrepared << " chains, " << c.numChannelsInBlock
                                         << " channels, " << c.blockSize << " samples at " << c.sampleRate);
        auto processor = makePrepared (c.sampleRate, c.blockSize, c.numChannelsPrepared);
        auto buffer = makeNoise (c.numChannelsInBlock, c.blockSize);

        const auto touched = touchedWhileProcessing (*processor, buffer, 16);
        EXPECT_EQ (touched.heapOperations, 0u);
        EXPECT_EQ (touched.lockCalls, 0u);
    }

    // Before any prepare, too.
    TANUAudioProcessor unprepared;
    unprepared.setPlayConfigDetails (2, 2, 48000.0, 64);
    auto buffer = makeNoise (2, 64);
    const auto touched = touchedWhileProcessing (unprepared, buffer, 4);
    EXPECT_EQ (touched.heapOperations, 0u);
    EXPECT_EQ (touched.lockCalls, 0u);
}

// A host may call in odd orders and hand odd blocks: prepare with one channel count and process
// another, prepare again and again, release and carry on, or pass empty blocks at the extremes of
// the sample rate range. Whatever the prepare and release calls do on the host's control thread,
// the processing itself must neither crash nor touch the heap.
TEST (RealTime, OddHostSequencesNeverTouchTheHeapOrALockWhileProcessing)
{
    if (! ScopedLockCounter::isAvailable())
        GTEST_SKIP() << "ThreadSanitizer owns the locks in this build";

    struct Step
    {
        enum class Kind { prepare,
                          release,
                          process } kind;
        int numChannels;   // the layout's channels for prepare, the block's channels for process
        int numSamples;    // block size
        double sampleRate; // for prepare
    };

    const std::vector<Step> steps {
        { Step::Kind::process, 2, 64, 0.0 }, // before any prepare
        { Step::Kind::prepare, 2, 64, 384000.0 },
        { Step::Kind::process, 2, 1, 0.0 },
        { Step::Kind::process, 2, 4096, 0.0 },
        { Step::Kind::process, 8, 64, 0.0 },   // more channels than chains
        { Step::Kind::process, 1, 64, 0.0 },   // fewer channels than chains
        { Step::Kind::process, 2, 0, 0.0 },    // no samples
        { Step::Kind::process, 0, 64, 0.0 },   // no channels
        { Step::Kind::prepare, 1, 7, 8000.0 }, // another channel count and rate
        { Step::Kind::process, 2, 7, 0.0 },
        { Step::Kind::release, 0, 0, 0.0 },
        { Step::Kind::process, 1, 7, 0.0 }, // after release, without a new prepare
        { Step::Kind::prepare, 2, 512, 11025.0 },
        { Step::Kind::prepare, 2, 512, 11025.0 }, // twice in a row
        { Step::Kind::process, 2, 512, 0.0 },
        { Step::Kind::release, 0, 0, 0.0 },
        { Step::Kind::release, 0, 0, 0.0 },
        { Step::Kind::process, 2, 512, 0.0 },
    };

    TANUAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, 64);
    setAllGains (processor, 9.0f);

    juce::AudioBuffer<float> storage = makeNoise (8, 4096);
    juce::MidiBuffer midi;

    for (size_t i = 0; i < steps.size(); ++i)
    {
        const auto& step = steps[i];
        SCOPED_TRACE (testing::Message() << "step " << i);

        switch (step.kind)
        {
            case Step::Kind::prepare:
                prepare (processor, step.sampleRate, step.numSamples, step.numChannels);
                break;

            case Step::Kind::release:
                processor.releaseResources();
                break;

            case Step::Kind::process:
            {
                juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), step.numChannels, 0, step.numSamples);
                size_t operations = 0, lockCalls = 0;

                {
                    ScopedAllocationCounter allocations;
                    ScopedLockCounter locks;
                    processor.processBlock (block, midi);
                    lockCalls = locks.getCount();
                    operations = allocations.getCount();
                }

                EXPECT_EQ (operations, 0u);
                EXPECT_EQ (lockCalls, 0u);

                for (int channel = 0; channel < step.numChannels; ++channel)
                    for (int s = 0; s < step.numSamples; ++s)
                        ASSERT_TRUE (std::isfinite (block.getSample (channel, s)));
                break;
            }
        }
    }
}

// After a loud burst the filters ring down on silence. Their state must reach exactly zero rather
// than linger in ever smaller, subnormal values, which cost many times more per sample on most CPUs.
// The denormal guard must also hand the host's thread back with its floating-point mode unchanged.
TEST (RealTime, AfterALoudBurstAndLongSilenceTheOutputIsExactlyZero)
{
    // Short blocks too: the state is snapped to zero at block ends, and how often that happens
    // must not decide whether the filters fall silent.
    for (int blockSize : { 7, 256 })
        for (double sampleRate : { 8000.0, 48000.0, 384000.0 })
        {
            SCOPED_TRACE (testing::Message() << blockSize << " samples at " << sampleRate);
            auto processor = makePrepared (sampleRate, blockSize, 2);
            setAllGains (*processor, 9.0f);

            auto burst = makeNoise (2, static_cast<int> (sampleRate / 10));
            burst.applyGain (2.0f); // +-1, full scale
            processInBlocks (*processor, burst, blockSize);

#if TANU_HAS_MXCSR
            const auto hostMode = _mm_getcsr();
#endif

            juce::AudioBuffer<float> silence (2, blockSize);
            juce::MidiBuffer midi;
            bool reachedZero = false;
            int subnormals = 0;

            // Ten seconds of silence.
            for (int block = 0; block < static_cast<int> (10.0 * sampleRate) / blockSize; ++block)
            {
                silence.clear();
                processor->processBlock (silence, midi);

                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                        if (std::fpclassify (silence.getSample (channel, i)) == FP_SUBNORMAL)
                            ++subnormals;

                reachedZero = std::fpclassify (silence.getMagnitude (0, blockSize)) == FP_ZERO;
            }

#if TANU_HAS_MXCSR
            EXPECT_EQ (_mm_getcsr(), hostMode);
#endif
            EXPECT_TRUE (reachedZero);
            EXPECT_EQ (subnormals, 0);
        }
}
