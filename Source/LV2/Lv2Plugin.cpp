#include "Lv2Plugin.h"

#include "Lv2Features.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace tanu::lv2
{
namespace
{
// A host may state a block length as an atom:Int or an atom:Long, and not always of the size the
// type implies (one host writes an 8-byte atom:Int); the size it gives is the one read. Its value
// need not be aligned for that size, so it is copied out rather than read in place.
template <typename Integer>
int64_t readAs (const void* value) noexcept
{
    Integer result;
    std::memcpy (&result, value, sizeof (result));
    return result;
}

bool readInteger (const LV2_Options_Option& option, LV2_URID intType, LV2_URID longType, int64_t& result) noexcept
{
    if (option.type != intType && option.type != longType)
        return false;

    switch (option.size)
    {
        case 1: result = readAs<int8_t> (option.value); return true;
        case 2: result = readAs<int16_t> (option.value); return true;
        case 4: result = readAs<int32_t> (option.value); return true;
        case 8: result = readAs<int64_t> (option.value); return true;
        default: return false;
    }
}

// Longer stated maximums are held to this many samples a piece; nothing is allocated for it.
constexpr int64_t longestPiece = 1 << 20;
} // namespace

//==============================================================================
ModuleReference::ModuleReference()
{
    Dl_info info {};

    if (dladdr (reinterpret_cast<void*> (&findMaximumBlockLength), &info) != 0 && info.dli_fname != nullptr)
        handle = dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

ModuleReference::~ModuleReference()
{
    if (handle != nullptr)
        dlclose (handle);
}

//==============================================================================
int64_t findMaximumBlockLength (const LV2_Feature* const* features)
{
    const HostOptions host (features);
    int64_t length = 0;

    if (const auto* option = host.find (LV2_BUF_SIZE__maxBlockLength))
        if (readInteger (*option, host.urid (LV2_ATOM__Int), host.urid (LV2_ATOM__Long), length) && length > 0)
            return length;

    return 0;
}

//==============================================================================
PluginInstance::PluginInstance (double sampleRate, const LV2_Feature* const* features)
    : processor (std::make_unique<TANUAudioProcessor>()),
      map (static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map)))
{
    const auto& parameters = processor->getParameters();

    for (size_t i = 0; i < gains.size(); ++i)
        gains[i] = static_cast<juce::RangedAudioParameter*> (parameters.getUnchecked (static_cast<int> (i)));

    for (auto& value : lastPortValues)
        value.store (std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);

    if (map != nullptr)
    {
        chunkType = map->map (map->handle, LV2_ATOM__Chunk);
        stateKey = map->map (map->handle, stateKeyUri);
    }

    if (const auto stated = findMaximumBlockLength (features); stated > 0)
        maximumBlockLength = static_cast<int> (std::min (stated, longestPiece));

    processor->setRateAndBufferSizeDetails (sampleRate, maximumBlockLength);
    processor->prepareToPlay (sampleRate, maximumBlockLength);
}

PluginInstance::~PluginInstance()
{
    // A host may clean the instance up while its window is still open; the window must not reach
    // the processor after this.
    if (openWindow != nullptr)
        openWindow->pluginGoing();

    // The processor's parameter state stops the framework's flush timer as it goes (and the last
    // one deletes that timer), while the timer's callback runs on the message thread. Hosts clean up
    // on a thread of their own, so the processor is deleted under the message-manager lock, as the
    // framework's VST3 wrapper deletes its own: no callback is then half-way through the timer.
    const juce::MessageManagerLock messageThreadHeld;
    processor.reset();
}

void PluginInstance::connectPort (uint32_t port, void* data) noexcept
{
    switch (port)
    {
        case inputLeft: inputs[0] = static_cast<const float*> (data); break;
        case inputRight: inputs[1] = static_cast<const float*> (data); break;
        case outputLeft: outputs[0] = static_cast<float*> (data); break;
        case outputRight: outputs[1] = static_cast<float*> (data); break;
        case enabled: enabledPort = static_cast<const float*> (data); break;
        default:
            if (port >= firstGain && port < firstGain + gainPorts.size())
                gainPorts[port - firstGain] = static_cast<const float*> (data);
            break;
    }
}

void PluginInstance::activate() noexcept
{
    // Activation starts the sound afresh: every filter's state is cleared, as at a VST3 host's
    // set-up. Hosts activate off the audio thread.
    processor->prepareToPlay (processor->getSampleRate(), maximumBlockLength);
}

void PluginInstance::takeOverChangedGains() noexcept
{
    for (size_t i = 0; i < gainPorts.size(); ++i)
    {
        if (gainPorts[i] == nullptr)
            continue;

        const auto value = *gainPorts[i];

        // A port value that is not a number leaves the gain as it was; one out of range is clamped,
        // and every value lands on the parameter's 0.01 dB steps, as a VST3 host's would.
        if (! std::isfinite (value) || juce::exactlyEqual (value, lastPortValues[i].load (std::memory_order_relaxed)))
            continue;

        lastPortValues[i].store (value, std::memory_order_relaxed);
        gains[i]->setValue (gains[i]->convertTo0to1 (value));
        listenersBehind[i].store (true, std::memory_order_release);
    }
}

void PluginInstance::takeOverPortsBeforeTheFirstBlock() noexcept
{
    if (! hasRun.load (std::memory_order_acquire))
        takeOverChangedGains();
}

void PluginInstance::run (uint32_t numFrames) noexcept
{
    takeOverChangedGains();
    hasRun.store (true, std::memory_order_release);

    // The processor filters the outputs in place, so each output first takes its input, or
    // silence where the host left the input unconnected; an output without a buffer is left out.
    // The host may connect any input and any output to the same buffer (TANU does not declare
    // lv2:inPlaceBroken), so an output that is the other channel's input is written only after that
    // input is read, and two outputs that are each other's inputs swap their contents.
    const auto overwritesTheOthersInput = [this] (size_t channel)
    {
        const auto other = 1 - channel;
        return outputs[channel] != nullptr && outputs[channel] == inputs[other] && outputs[other] != nullptr
               && outputs[other] != inputs[other];
    };
    const auto takeInput = [this, numFrames] (size_t channel)
    {
        auto* out = outputs[channel];

        if (out == nullptr)
            return;

        if (inputs[channel] == nullptr)
            std::fill (out, out + numFrames, 0.0f);
        else if (out != inputs[channel])
            std::memmove (out, inputs[channel], numFrames * sizeof (float));
    };

    if (overwritesTheOthersInput (0) && overwritesTheOthersInput (1))
    {
        std::swap_ranges (outputs[0], outputs[0] + numFrames, outputs[1]);
    }
    else
    {
        const size_t first = overwritesTheOthersInput (0) ? 1 : 0;
        takeInput (first);
        takeInput (1 - first);
    }

    std::array<float*, numAudioChannels> channels {};
    int numChannels = 0;

    for (auto* out : outputs)
        if (out != nullptr)
            channels[static_cast<size_t> (numChannels++)] = out;

    const auto bypassed = enabledPort != nullptr && *enabledPort < 0.5f;
    juce::MidiBuffer noMidi;

    for (uint32_t done = 0; done < numFrames && numChannels > 0;)
    {
        const auto length = std::min (numFrames - done, static_cast<uint32_t> (maximumBlockLength));
        std::array<float*, numAudioChannels> piece {};

        for (size_t channel = 0; channel < static_cast<size_t> (numChannels); ++channel)
            piece[channel] = channels[channel] + done;

        juce::AudioBuffer<float> block (piece.data(), numChannels, static_cast<int> (length));

        if (bypassed)
            processor->processBlockBypassed (block, noMidi);
        else
            processor->processBlock (block, noMidi);

        done += length;
    }
}

void PluginInstance::syncListeners()
{
    const std::scoped_lock oneAtATime { syncLock };

    for (size_t i = 0; i < gains.size(); ++i)
        if (listenersBehind[i].exchange (false, std::memory_order_acquire))
            gains[i]->sendValueChangedMessageToListeners (gains[i]->getValue());
}

LV2_State_Status PluginInstance::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    if (map == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;

    // The parameter tree that is saved takes the ports' latest values first.
    takeOverPortsBeforeTheFirstBlock();
    syncListeners();

    juce::MemoryBlock blob;
    processor->getStateInformation (blob);

    return store (handle, stateKey, blob.getData(), blob.getSize(), chunkType,
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status PluginInstance::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    if (map == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;

    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const auto* data = retrieve (handle, stateKey, &size, &type, &flags);

    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;

    if (type != chunkType || size > static_cast<size_t> (INT_MAX))
        return LV2_STATE_ERR_BAD_TYPE;

    // A restore sets each parameter that differs from the tree's value for it, so the tree first
    // takes what the ports set.
    syncListeners();
    processor->setStateInformation (data, static_cast<int> (size));
    return LV2_STATE_SUCCESS;
}
} // namespace tanu::lv2
