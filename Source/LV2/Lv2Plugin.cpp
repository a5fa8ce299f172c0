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

    lastPortValues.fill (std::numeric_limits<float>::quiet_NaN());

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
        if (! std::isfinite (value) || juce::exactlyEqual (value, lastPortValues[i]))
            continue;

        lastPortValues[i] = value;
        gains[i]->setValue (gains[i]->convertTo0to1 (value));
        listenersBehind[i].store (true, std::memory_order_release);
    }
}

void PluginInstance::run (uint32_t numFrames) noexcept
{
    takeOverChangedGains();

    for (size_t channel = 0; channel < outputs.size(); ++channel)
        if (inputs[channel] == nullptr || outputs[channel] == nullptr)
            return;

    // The processor filters in place, so each input is first copied to its output. The host may
    // connect any input and any output to the same buffer (TANU does not declare
    // lv2:inPlaceBroken), so a copy must not overwrite the other channel's input before that
    // one is read: the channel whose output is the other's input is copied first, and two
    // channels whose outputs are each other's inputs swap their buffers' contents.
    const auto overwritesOtherInput = [this] (size_t channel)
    {
        return outputs[channel] == inputs[1 - channel] && outputs[channel] != inputs[channel];
    };

    if (overwritesOtherInput (0) && overwritesOtherInput (1))
    {
        std::swap_ranges (outputs[0], outputs[0] + numFrames, outputs[1]);
    }
    else
    {
        const size_t first = overwritesOtherInput (0) ? 1 : 0;

        for (const auto channel : { first, 1 - first })
            if (outputs[channel] != inputs[channel])
                std::memmove (outputs[channel], inputs[channel], numFrames * sizeof (float));
    }

    const auto bypassed = enabledPort != nullptr && *enabledPort < 0.5f;
    juce::MidiBuffer noMidi;

    for (uint32_t done = 0; done < numFrames;)
    {
        const auto length = std::min (numFrames - done, static_cast<uint32_t> (maximumBlockLength));
        float* channels[] = { outputs[0] + done, outputs[1] + done };
        juce::AudioBuffer<float> block (channels, numAudioChannels, static_cast<int> (length));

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
