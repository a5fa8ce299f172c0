#include "Vst3Host.h"

#include <gtest/gtest.h>

using namespace tanu::host;

namespace
{
using namespace Vst::SpeakerArr;

struct ArrangementCase
{
    const char* name;
    std::vector<Vst::SpeakerArrangement> inputs, outputs;
    bool accepted;
};

// clang-format off
const ArrangementCase arrangementCases[] {
    { "mono to mono",                 { kMono },   { kMono },   true },
    { "stereo to stereo",             { kStereo }, { kStereo }, true },
    { "mono to stereo",               { kMono },   { kStereo }, false },
    { "stereo to mono",               { kStereo }, { kMono },   false },
    { "both buses empty",             { kEmpty },  { kEmpty },  false },
    { "empty input, stereo output",   { kEmpty },  { kStereo }, false },
    { "stereo input, empty output",   { kStereo }, { kEmpty },  false },
    { "left speaker only",            { Vst::kSpeakerL }, { Vst::kSpeakerL }, false },
    { "surround pair",                { kStereoSurround }, { kStereoSurround }, false },
    { "three channels",               { k30Cine }, { k30Cine }, false },
    { "5.1",                          { k51 },     { k51 },     false },
    { "a second input bus",           { kStereo, kStereo }, { kStereo }, false },
    { "a second output bus",          { kStereo }, { kStereo, kStereo }, false },
    { "no buses at all",              {},          {},          false },
};
// clang-format on

bool isSupportedPair (Vst::SpeakerArrangement input, Vst::SpeakerArrangement output)
{
    return input == output && (input == kMono || input == kStereo);
}
} // namespace

// Only mono to mono and stereo to stereo are taken. A refused request may still leave the
// framework's nearest layout in force, so each case starts from a fresh instance and checks that
// what is in force afterwards is still one the plug-in runs with.
TEST (BusArrangement, AcceptsExactlyMonoToMonoAndStereoToStereo)
{
    for (const auto& c : arrangementCases)
    {
        SCOPED_TRACE (c.name);

        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);

        auto inputs = c.inputs;
        auto outputs = c.outputs;
        const auto result = instance->processor->setBusArrangements (inputs.data(), static_cast<int32> (inputs.size()),
                                                                     outputs.data(), static_cast<int32> (outputs.size()));
        EXPECT_EQ (result, c.accepted ? kResultTrue : kResultFalse);

        Vst::SpeakerArrangement input = 0, output = 0;
        ASSERT_EQ (instance->processor->getBusArrangement (Vst::kInput, 0, input), kResultTrue);
        ASSERT_EQ (instance->processor->getBusArrangement (Vst::kOutput, 0, output), kResultTrue);

        if (c.accepted)
        {
            EXPECT_EQ (input, c.inputs.front());
            EXPECT_EQ (output, c.outputs.front());
        }
        else
        {
            EXPECT_TRUE (isSupportedPair (input, output)) << "in force afterwards: " << input << " -> " << output;
        }

        // The bus count never changes.
        EXPECT_EQ (instance->component->getBusCount (Vst::kAudio, Vst::kInput), 1);
        EXPECT_EQ (instance->component->getBusCount (Vst::kAudio, Vst::kOutput), 1);

        // The bus information follows the arrangement in force.
        Vst::BusInfo info {};
        ASSERT_EQ (instance->component->getBusInfo (Vst::kAudio, Vst::kOutput, 0, info), kResultOk);
        EXPECT_EQ (info.channelCount, Vst::SpeakerArr::getChannelCount (output));
    }
}
