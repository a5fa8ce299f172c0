#pragma once

// A minimal VST3 host: it opens the built TANU.vst3 bundle the way a host does and talks to the
// plug-in only through the VST3 interfaces, never through our own classes.

#include <pluginterfaces/base/funknownimpl.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/iplugincompatibility.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tanu::host
{
using namespace Steinberg;

// Audio as separate channels of equal length.
using Signal = std::vector<std::vector<float>>;

//==============================================================================
// The module, opened once per test process and closed with ModuleExit when the tests end.
class Vst3Module
{
public:
    // Opens the bundle the build produced; a test that finds it missing fails with the reason.
    static Vst3Module& get();
    static bool wasOpened() noexcept { return opened; }
    static std::string bundleUnderTest();

    bool isLoaded() const noexcept { return factory != nullptr; }
    const std::string& getError() const noexcept { return error; }
    const std::string& getBundlePath() const noexcept { return bundlePath; }

    IPluginFactory* getFactory() const noexcept { return factory.get(); }
    IPtr<IPluginFactory2> getFactory2() const;
    IPtr<IPluginFactory3> getFactory3() const;

    // What the module's dynamic symbol table offers under the given (mangled) name.
    void* findSymbol (const char* name) const;

    void unload();

    ~Vst3Module() { unload(); }

private:
    Vst3Module();

    static inline bool opened = false;

    std::string bundlePath, error;
    void* library = nullptr;
    bool (*moduleExit)() = nullptr;
    IPtr<IPluginFactory> factory;
};

//==============================================================================
// Host objects live on the test's stack or in its members, so they are not reference counted.

class HostApplication final : public U::ImplementsNonDestroyable<U::Directly<Vst::IHostApplication>>
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override;
    tresult PLUGIN_API createInstance (TUID cid, TUID iid, void** obj) override;
};

HostApplication& getHostApplication();

class ComponentHandler final : public U::ImplementsNonDestroyable<U::Directly<Vst::IComponentHandler>>
{
public:
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }
};

// A growable in-memory stream, as hosts hand to getState/setState.
class MemoryStream final : public U::ImplementsNonDestroyable<U::Directly<IBStream, ISizeableStream>>
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<uint8_t> initialData) : data (std::move (initialData)) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override;
    tresult PLUGIN_API tell (int64* pos) override;
    tresult PLUGIN_API getStreamSize (int64& size) override;
    tresult PLUGIN_API setStreamSize (int64 size) override;

    const std::vector<uint8_t>& getData() const noexcept { return data; }
    void rewind() noexcept { position = 0; }

private:
    std::vector<uint8_t> data;
    int64 position = 0;
};

// Fixed-capacity parameter queues, so that handing changes to process() never allocates.
class ParamValueQueue final : public U::ImplementsNonDestroyable<U::Directly<Vst::IParamValueQueue>>
{
public:
    static constexpr int32 capacity = 16;

    void reset (Vst::ParamID newID) noexcept { id = newID; numPoints = 0; }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return numPoints; }
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override;
    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override;

private:
    Vst::ParamID id = 0;
    int32 numPoints = 0;
    std::array<int32, capacity> offsets {};
    std::array<Vst::ParamValue, capacity> values {};
};

class ParameterChanges final : public U::ImplementsNonDestroyable<U::Directly<Vst::IParameterChanges>>
{
public:
    static constexpr int32 capacity = 8;

    void clear() noexcept { numQueues = 0; }

    // Adds a single point at the block's start: the host's way of setting a value for a block.
    void set (Vst::ParamID id, Vst::ParamValue normalisedValue);

    int32 PLUGIN_API getParameterCount() override { return numQueues; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override;

private:
    int32 numQueues = 0;
    std::array<ParamValueQueue, capacity> queues;
};

//==============================================================================
// One effect as a host holds it: component, its audio processor and its controller, initialised
// and connected through IConnectionPoint.
struct PluginInstance
{
    IPtr<Vst::IComponent> component;
    IPtr<Vst::IAudioProcessor> processor;
    IPtr<Vst::IEditController> controller;
    ComponentHandler handler;
    bool connected = false;

    PluginInstance() = default;
    PluginInstance (const PluginInstance&) = delete;
    PluginInstance& operator= (const PluginInstance&) = delete;
    ~PluginInstance();
};

// Creates and initialises an instance from the factory's classes; returns null on any failure
// (the reason goes to the test's failure output).
std::unique_ptr<PluginInstance> createInstance();

// Plays one instance: set-up, activation, block processing with separate input and output
// buffers, and deactivation when it goes out of scope.
class Processing
{
public:
    Processing (PluginInstance& instance, double sampleRate, int32 maxBlockSize, int32 numChannels);
    ~Processing();

    bool isRunning() const noexcept { return running; }

    // Processes a whole signal (channels of equal length) block by block; the changes go with the
    // first block only. Returns the output, or an empty vector if a process call failed.
    Signal run (const Signal& input, int32 blockSize, ParameterChanges* firstBlockChanges);

private:
    PluginInstance& instance;
    double sampleRate;
    int32 numChannels;
    bool running = false;
};

//==============================================================================
// White noise of the given shape, from a fixed seed.
Signal makeNoiseSignal (int numChannels, int length, unsigned seed = 1);

std::u16string toU16 (const Vst::TChar* text);
std::string fromU16 (const Vst::TChar* text);

// Checks that a fixed-size text field holds exactly the given text followed by NUL bytes to its end.
template <typename Char, size_t size>
bool isNulPaddedText (const Char (&field)[size], const std::basic_string<Char>& expected)
{
    if (expected.size() >= size)
        return false;

    for (size_t i = 0; i < expected.size(); ++i)
        if (field[i] != expected[i])
            return false;

    for (size_t i = expected.size(); i < size; ++i)
        if (field[i] != 0)
            return false;

    return true;
}

} // namespace tanu::host
