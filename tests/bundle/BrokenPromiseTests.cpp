// What the host hears when it breaks the promises it made in setting up: a block longer than the
// largest it announced is processed in pieces of the announced size, so the audio is exactly what
// announced-size blocks give, with the automation inside it landing in its piece; every call the
// plug-in refuses (before activation or after it, without any set-up, with a layout or a sample
// size it was not set up for) leaves the host's output holding the input, unprocessed.

#include "HeapHook.h"
#include "Parameters.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tanu::host;

namespace
{
constexpr int32 announcedBlock = 64;
constexpr double sampleRate = 48000.0;
constexpr Vst::ParamID lowShelfGainID = tanu::support::gainParameters[0].vst3ID;
constexpr Vst::ParamID bell3500GainID = tanu::support::gainParameters[2].vst3ID;
constexpr Vst::ParamID highShelfGainID = tanu::support::gainParameters[3].vst3ID;

// Stale output that must not pass for audio.
constexpr float staleSample = 1.0e6f;

struct Point
{
    Vst::ParamID id;
    int32 offset;
    double value;
};

// Gains that change the signal clearly, then automation of the low shelf and the high shelf at
// points within the signal (including one on a piece's first sample and one on its last).
const std::vector<Point> automation {
    { lowShelfGainID, 0, 0.9 },
    { bell3500GainID, 0, 0.2 },
    { highShelfGainID, 0, 0.8 },
    { lowShelfGainID, 63, 0.1 },
    { lowShelfGainID, 64, 0.7 },
    { highShelfGainID, 200, 0.3 },
    { lowShelfGainID, 333, 0.2 },
    { lowShelfGainID, 340, 0.95 },
};

// An instance set up for announced-size blocks of stereo at 48 kHz, active and processing.
std::unique_ptr<PluginInstance> startInstance()
{
    auto instance = createInstance();

    if (instance == nullptr)
        return {};

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, announcedBlock, sampleRate };
    EXPECT_EQ (instance->processor->setupProcessing (setup), kResultOk);
    instance->component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    instance->component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    EXPECT_EQ (instance->component->setActive (true), kResultOk);
    instance->processor->setProcessing (true);
    return instance;
}

// The points of the automation that fall within [begin, end), timed from begin.
void addPointsWithin (ParameterChanges& changes, int32 begin, int32 end)
{
    for (const auto& p : automation)
    {
        if (p.offset < begin || p.offset >= end)
            continue;

        int32 index = 0;
        auto* queue = changes.addParameterData (p.id, index);
        ASSERT_NE (queue, nullptr);
        queue->addPoint (p.offset - begin, p.value, index);
    }
}

// The signal in announced-size blocks, each with the automation that falls within it: what the
// host should have done.
Signal processInAnnouncedBlocks (const Signal& input)
{
    auto instance = startInstance();

    if (instance == nullptr)
        return {};

    const auto length = static_cast<int32> (input[0].size());
    Signal output (2, std::vector<float> (static_cast<size_t> (length), staleSample));

    for (int32 start = 0; start < length; start += announcedBlock)
    {
        const auto count = std::min (announcedBlock, length - start);
        float* in[] { const_cast<float*> (input[0].data()) + start, const_cast<float*> (input[1].data()) + start };
        float* out[] { output[0].data() + start, output[1].data() + start };
        auto inputs = busOf (2, in);
        auto outputs = busOf (2, out);
        ParameterChanges changes;
        addPointsWithin (changes, start, start + count);
        auto data = realtimeBlock (inputs, outputs, count, &changes, nullptr, nullptr);
        EXPECT_EQ (instance->processor->process (data), kResultOk);
    }

    return output;
}

TEST (BrokenPromise, ABlockLongerThanAnnouncedSoundsAsInAnnouncedBlocks)
{
    struct Case
    {
        int32 length;
        bool inPlace;
    };

    // One sample past the announced size, whole multiples, and a long odd length; each with separate
    // output buffers and in place.
    const Case cases[] { { 65, false }, { 65, true }, { 128, false }, { 128, true }, { 1000, false }, { 1000, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.length << " samples in one call, " << (c.inPlace ? "in place" : "separate output"));

        const auto input = makeNoiseSignal (2, c.length, 3);
        const auto expected = processInAnnouncedBlocks (input);
        ASSERT_EQ (expected.size(), 2u);

        auto instance = startInstance();
        ASSERT_NE (instance, nullptr);

        Signal buffers = input;
        Signal separate (2, std::vector<float> (static_cast<size_t> (c.length), staleSample));
        float* in[] { buffers[0].data(), buffers[1].data() };
        float* out[] { separate[0].data(), separate[1].data() };
        auto inputs = busOf (2, in);
        auto outputs = busOf (2, c.inPlace ? in : out);
        ParameterChanges changes;
        addPointsWithin (changes, 0, c.length);
        auto data = realtimeBlock (inputs, outputs, c.length, &changes, nullptr, nullptr);

        tresult result = kResultFalse;
        size_t heapOperations = 0;

        {
            ScopedAllocationCounter counter;
            result = instance->processor->process (data);
            heapOperations = counter.getCount();
        }

        EXPECT_EQ (result, kResultOk);

        EXPECT_EQ (heapOperations, 0u) << "the long block touched the heap on the audio thread";

        const auto& output = c.inPlace ? buffers : separate;

        for (size_t channel = 0; channel < 2; ++channel)
            for (size_t i = 0; i < output[channel].size(); ++i)
                ASSERT_EQ (output[channel][i], expected[channel][i]) << "channel " << channel << ", sample " << i;

        // The comparison means something only if the gains and their automation changed the signal.
        float change = 0.0f;

        for (size_t i = 0; i < input[0].size(); ++i)
            change = std::max (change, std::abs (expected[0][i] - input[0][i]));

        EXPECT_GT (change, 0.05f);
    }
}

// The ways a host can hand over audio the plug-in refuses to process.
enum class Refusal {
    beforeAnySetUp,          // no setupProcessing, no setActive
    setUpButNotActive,       // setupProcessing, no setActive (true)
    afterDeactivation,       // setActive (true), then setActive (false)
    layoutWidenedAfterSetUp, // prepared mono, then stereo arranged without a new set-up
    samples64NeverSetUp,     // set up for 32-bit samples, handed 64-bit ones
};

const char* nameOf (Refusal r)
{
    switch (r)
    {
        case Refusal::beforeAnySetUp: return "before any set-up";
        case Refusal::setUpButNotActive: return "set up but not active";
        case Refusal::afterDeactivation: return "after deactivation";
        case Refusal::layoutWidenedAfterSetUp: return "layout widened after set-up";
        case Refusal::samples64NeverSetUp: return "64-bit samples never set up";
    }

    return "?";
}

// Brings a fresh instance into the state of the refusal.
std::unique_ptr<PluginInstance> instanceFor (Refusal refusal)
{
    auto instance = createInstance();

    if (instance == nullptr)
        return {};

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, announcedBlock, sampleRate };

    switch (refusal)
    {
        case Refusal::beforeAnySetUp:
            break;

        case Refusal::setUpButNotActive:
            instance->processor->setupProcessing (setup);
            break;

        case Refusal::afterDeactivation:
            instance->processor->setupProcessing (setup);
            instance->component->setActive (true);
            instance->component->setActive (false);
            break;

        case Refusal::layoutWidenedAfterSetUp:
        {
            auto mono = Vst::SpeakerArr::kMono;
            auto stereo = Vst::SpeakerArr::kStereo;
            EXPECT_EQ (instance->processor->setBusArrangements (&mono, 1, &mono, 1), kResultTrue);
            instance->processor->setupProcessing (setup);
            EXPECT_EQ (instance->processor->setBusArrangements (&stereo, 1, &stereo, 1), kResultTrue);
            break;
        }

        case Refusal::samples64NeverSetUp:
            instance->processor->setupProcessing (setup);
            instance->component->setActive (true);
            instance->processor->setProcessing (true);
            break;
    }

    return instance;
}

// Checks that every output channel holds its input channel, or silence where it has none.
template <typename Sample>
void expectInputThrough (const std::vector<std::vector<Sample>>& inputs, const std::vector<std::vector<Sample>>& outputs)
{
    for (size_t channel = 0; channel < outputs.size(); ++channel)
        for (size_t i = 0; i < outputs[channel].size(); ++i)
        {
            const auto expected = channel < inputs.size() ? inputs[channel][i] : Sample {};
            ASSERT_EQ (outputs[channel][i], expected) << "channel " << channel << ", sample " << i;
        }
}

TEST (BrokenPromise, ARefusedCallLeavesTheInputInTheOutput)
{
    const Refusal refusals[] { Refusal::beforeAnySetUp, Refusal::setUpButNotActive, Refusal::afterDeactivation,
                               Refusal::layoutWidenedAfterSetUp, Refusal::samples64NeverSetUp };

    // Channels in and out as the host hands them over: as many as arranged, and one input fewer
    // than outputs (the output without an input must fall silent).
    const std::pair<int, int> shapes[] { { 2, 2 }, { 1, 2 } };
    constexpr int32 length = 48;

    for (auto refusal : refusals)
        for (const auto& [numIn, numOut] : shapes)
        {
            SCOPED_TRACE (::testing::Message() << nameOf (refusal) << ", " << numIn << " in, " << numOut << " out");

            auto instance = instanceFor (refusal);
            ASSERT_NE (instance, nullptr);

            ParameterChanges changes;
            changes.set (lowShelfGainID, 1.0);
            tresult result = kResultOk;

            if (refusal == Refusal::samples64NeverSetUp)
            {
                const auto noise = makeNoiseSignal (numIn, length, 5);
                std::vector<std::vector<double>> in64, out64 (static_cast<size_t> (numOut), std::vector<double> (length, staleSample));

                for (const auto& channel : noise)
                    in64.emplace_back (channel.begin(), channel.end());

                std::vector<double*> inPointers, outPointers;

                for (auto& channel : in64)
                    inPointers.push_back (channel.data());

                for (auto& channel : out64)
                    outPointers.push_back (channel.data());

                Vst::AudioBusBuffers inputs {}, outputs {};
                inputs.numChannels = numIn;
                inputs.channelBuffers64 = inPointers.data();
                outputs.numChannels = numOut;
                outputs.channelBuffers64 = outPointers.data();
                auto data = realtimeBlock (inputs, outputs, length, &changes, nullptr, nullptr);
                data.symbolicSampleSize = Vst::kSample64;
                result = instance->processor->process (data);
                expectInputThrough (in64, out64);
            }
            else
            {
                auto in32 = makeNoiseSignal (numIn, length, 5);
                Signal out32 (static_cast<size_t> (numOut), std::vector<float> (length, staleSample));
                std::vector<float*> inPointers, outPointers;

                for (auto& channel : in32)
                    inPointers.push_back (channel.data());

                for (auto& channel : out32)
                    outPointers.push_back (channel.data());

                auto inputs = busOf (numIn, inPointers.data());
                auto outputs = busOf (numOut, outPointers.data());
                auto data = realtimeBlock (inputs, outputs, length, &changes, nullptr, nullptr);
                result = instance->processor->process (data);
                expectInputThrough (in32, out32);
            }

            EXPECT_NE (result, kResultOk) << "the call was served";

            // A refused call takes none of the parameter changes it carried.
            EXPECT_EQ (instance->controller->getParamNormalized (lowShelfGainID), 0.5);
        }
}
} // namespace
