#pragma once

// One equaliser instance as a host runs it on a track, through the VST3 interfaces alone: created
// from a module's factory, connected, set up for 48 kHz, activated, and given its four bands with the
// first block. Shared by the benchmarks that host TANU and the peer side by side.

#include "DesignTable.h"
#include "Vst3Host.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tanu::host
{
constexpr double sampleRate = 48000.0;
constexpr int32 sessionBlockSize = 512;

struct PluginKind
{
    std::string name;
    Vst3Module* module;
    int32 channelsPerInstance;                            // 2: one stereo instance per track; 1: one mono instance per channel
    std::vector<std::pair<std::string, double>> settings; // parameter title, plain value
};

// The same four bands in both, the peer's set to the design's frequencies: low shelf +6 dB, the
// LowMid bell -4.5 dB, the HighMid bell +3 dB, high shelf -7.5 dB.
inline const std::vector<std::pair<std::string, double>> tanuSettings {
    { "Low Shelf Gain", 6.0 },
    { "Bell 500 Gain", -4.5 },
    { "Bell 3500 Gain", 3.0 },
    { "High Shelf Gain", -7.5 }
};
inline const std::vector<std::pair<std::string, double>> peerSettings {
    { "Boost/Cut L", 6.0 },
    { "Frequency L", tanu::support::designBands[0].frequency },
    { "Boost/Cut 1", -4.5 },
    { "Frequency 1", tanu::support::designBands[1].frequency },
    { "Boost/Cut 2", 3.0 },
    { "Frequency 2", tanu::support::designBands[2].frequency },
    { "Boost/Cut H", -7.5 },
    { "Frequency H", tanu::support::designBands[3].frequency }
};

// One instance, running, with its own input and output buffers as a host gives each track.
class RunningInstance
{
public:
    // With `shareHostBuffers`, every instance made so reads and writes one and the same pair of
    // buffers, which takes the host's audio out of the memory that grows with the number of tracks.
    RunningInstance (const PluginKind& kind, int32 blockSizeToUse = sessionBlockSize, bool shareHostBuffers = false)
        : instance (kind.module->createInstance()),
          blockSize (blockSizeToUse),
          numChannels (kind.channelsPerInstance),
          input ((size_t) numChannels, std::vector<float> ((size_t) blockSize)),
          output (input)
    {
        if (instance == nullptr)
            return;

        const auto arrangement = numChannels == 2 ? Vst::SpeakerArr::kStereo : Vst::SpeakerArr::kMono;
        auto in = arrangement, out = arrangement;
        instance->processor->setBusArrangements (&in, 1, &out, 1);

        processing = std::make_unique<Processing> (*instance, sampleRate, blockSize, numChannels);

        for (const auto& [title, value] : kind.settings)
            setParameter (title, value);

        const auto noise = makeNoiseSignal (numChannels, blockSize);

        static std::vector<std::vector<float>> sharedInput, sharedOutput;

        if (shareHostBuffers && sharedInput.empty())
        {
            sharedInput = makeNoiseSignal (2, blockSize);
            sharedOutput = sharedInput;
        }

        for (size_t c = 0; c < input.size(); ++c)
        {
            input[c] = noise[c];
            inputPointers.push_back (shareHostBuffers ? sharedInput[c].data() : input[c].data());
            outputPointers.push_back (shareHostBuffers ? sharedOutput[c].data() : output[c].data());
        }

        // The settings arrive with the first block.
        if (! process())
            processing.reset();
    }

    bool isRunning() const noexcept { return processing != nullptr && processing->isRunning(); }
    PluginInstance& getInstance() noexcept { return *instance; }

    bool process() noexcept
    {
        auto inputs = busOf (numChannels, inputPointers.data());
        auto outputs = busOf (numChannels, outputPointers.data());
        auto data = realtimeBlock (inputs, outputs, blockSize, &changes, &outputChanges, &context);

        const auto ok = instance->processor->process (data) == kResultOk;
        changes.clear();
        outputChanges.clear();
        context.projectTimeSamples += blockSize;
        return ok;
    }

private:
    void setParameter (const std::string& title, double plainValue)
    {
        for (int32 i = 0; i < instance->controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};

            if (instance->controller->getParameterInfo (i, info) == kResultOk && fromU16 (info.title) == title)
            {
                const auto normalised = instance->controller->plainParamToNormalized (info.id, plainValue);
                instance->controller->setParamNormalized (info.id, normalised);
                changes.set (info.id, normalised);
                return;
            }
        }

        std::fprintf (stderr, "no parameter titled '%s'\n", title.c_str());
    }

    std::unique_ptr<PluginInstance> instance;
    std::unique_ptr<Processing> processing;
    int32 blockSize, numChannels;
    std::vector<std::vector<float>> input, output;
    std::vector<float*> inputPointers, outputPointers;
    ParameterChanges changes, outputChanges;
    Vst::ProcessContext context = []
    { Vst::ProcessContext c {}; c.sampleRate = sampleRate; return c; }();
};

// TANU runs one stereo instance per track; the peer (Debian's ZamEQ2) takes mono only, so a host runs
// one per channel.
inline PluginKind tanuKind (Vst3Module& module) { return { "TANU", &module, 2, tanuSettings }; }
inline PluginKind peerKind (Vst3Module& module) { return { "ZamEQ2", &module, 1, peerSettings }; }
inline const char* defaultPeerBundle = "/usr/lib/vst3/ZamEQ2.vst3";
} // namespace tanu::host
