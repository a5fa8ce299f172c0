#pragma once

#include "Lv2Ports.h"
#include "PluginProcessor.h"

#include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace tanu::lv2
{
// Keeps the module mapped while an object of it is alive, whatever dlclose calls the host makes: the
// framework's message thread runs the module's code as long as any instance or window holds it.
class ModuleReference
{
public:
    ModuleReference();
    ~ModuleReference();

private:
    void* handle = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ModuleReference)
};

// The maximum block length a host states through the options feature, as whatever integer type and
// size it writes it in; 0 where the host states none (or no usable one).
int64_t findMaximumBlockLength (const LV2_Feature* const* features);

// A window open on an instance (Lv2UiDescriptor.cpp), told when a host cleans the instance up
// before the window.
class PluginWindow
{
public:
    virtual ~PluginWindow() = default;

    // The instance is going: the window lets go of everything of it, on the thread that cleans it
    // up, and is closed from then on.
    virtual void pluginGoing() = 0;
};

// One TANU inside an LV2 host: the processor, driven through the ports of Lv2Ports.h.
//
// The four gain ports are the host's: a value is taken over when the port changes (a host, its
// automation or the window's knobs writing it), and it is what the filter uses from that block on.
// The parameters keep the value; a saved state restores them, and the ports take over again at
// their next change. Taking a value over on the audio thread sets the parameter's value only, since
// telling the framework's listeners takes their locks. The listeners (the window's knobs, the
// parameter tree that is saved) hear of it from syncListeners(), which the window's idle callback,
// save and restore call, off the audio thread.
class PluginInstance
{
public:
    PluginInstance (double sampleRate, const LV2_Feature* const* features);
    ~PluginInstance();

    void connectPort (uint32_t port, void* data) noexcept;
    void activate() noexcept;
    void run (uint32_t numFrames) noexcept;

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    // Tells the framework's listeners of the gains the ports set since the last call. Never on the
    // audio thread.
    void syncListeners();

    // Before the first block the plug-in has not read its ports yet; a host may set them and then
    // save, or open the window, before it runs one (Ardour's session tool does, and a host whose
    // engine is stopped). This takes the ports over then, as the first block would. Never on the
    // audio thread; once a block has run it does nothing.
    void takeOverPortsBeforeTheFirstBlock() noexcept;

    // What the band's port held when the plug-in last took its value over (NaN before the first
    // block): a gain that still equals it came from the host, which need not be told of it.
    float getLastPortValue (size_t band) const noexcept { return lastPortValues[band].load (std::memory_order_relaxed); }

    TANUAudioProcessor& getProcessor() noexcept { return *processor; }

    // The window open on this instance, if any: one at a time, as the processor has one editor.
    void setWindow (PluginWindow* window) noexcept { openWindow = window; }
    int getMaximumBlockLength() const noexcept { return maximumBlockLength; }

private:
    void takeOverChangedGains() noexcept;

    ModuleReference moduleReference;
    juce::ScopedJuceInitialiser_GUI frameworkInitialiser;
    // The thread that runs the framework's messages (the same one the VST3 module runs) while no
    // window is open; an open window hands them to the host's idle calls instead.
    juce::SharedResourcePointer<juce::detail::MessageThread> messageThread;
    std::unique_ptr<TANUAudioProcessor> processor;
    std::array<juce::RangedAudioParameter*, TANUAudioProcessor::numBands> gains {};
    const LV2_URID_Map* map = nullptr;
    LV2_URID chunkType = 0, stateKey = 0;
    int maximumBlockLength = fallbackMaximumBlockLength;

    std::array<const float*, TANUAudioProcessor::numBands> gainPorts {};
    const float* enabledPort = nullptr;
    std::array<const float*, numAudioChannels> inputs {};
    std::array<float*, numAudioChannels> outputs {};

    // The value each gain port held when it was last taken over; NaN before the first block, so
    // the ports are taken over once at the start. Written by the audio thread only.
    std::array<std::atomic<float>, TANUAudioProcessor::numBands> lastPortValues {};
    std::array<std::atomic<bool>, TANUAudioProcessor::numBands> listenersBehind {};
    std::mutex syncLock; // between the threads that may call syncListeners()
    std::atomic<bool> hasRun { false };
    PluginWindow* openWindow = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginInstance)
};
} // namespace tanu::lv2
