#pragma once

// A minimal VST3 host: it opens a TANU.vst3 bundle (the one the build produced, or any other by its
// path) the way a host does and talks to the plug-in only through the VST3 interfaces, never through
// our own classes. It links none of the framework: the plug-in brings its own copy inside the bundle.
// Failures that a test should see go through reportFailure (GTestSupport.cpp turns them into test
// failures; programs without a test framework get them on stderr).

#include <pluginterfaces/base/funknownimpl.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/iplugincompatibility.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/gui/iplugview.h>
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
#include <chrono>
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

// A state stream's bytes.
using Bytes = std::vector<uint8_t>;

// Where failures go: the default writes them to stderr.
using FailureHandler = void (*) (const std::string& message);
void setFailureHandler (FailureHandler handler) noexcept;
void reportFailure (const std::string& message);

struct PluginInstance;

//==============================================================================
// A loaded module: dlopen, ModuleEntry and the factory; the factory released, ModuleExit and
// dlclose on unload or destruction. A module can be unloaded and loaded again, and several
// instances can be created from it.
class Vst3Module
{
public:
    // The bundle the build produced, opened once per test process and closed when the tests end;
    // a test that finds it missing fails with the reason.
    static Vst3Module& get();
    static bool wasOpened() noexcept { return opened; }
    // The bundle the build produced, or the one the environment's TANU_VST3_BUNDLE names.
    static std::string builtBundlePath();

    // Opens a bundle directory (<name>.vst3) or the module binary inside one.
    explicit Vst3Module (const std::string& bundleOrBinaryPath);
    ~Vst3Module() { unload(); }

    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;

    // Opens the module again after unload(); true if it now has a factory.
    bool load();
    void unload();

    bool isLoaded() const noexcept { return factory != nullptr; }
    const std::string& getError() const noexcept { return error; }
    const std::string& getBundlePath() const noexcept { return bundlePath; }
    const std::string& getBinaryPath() const noexcept { return binaryPath; }

    IPluginFactory* getFactory() const noexcept { return factory.get(); }
    IPtr<IPluginFactory2> getFactory2() const;
    IPtr<IPluginFactory3> getFactory3() const;

    // What the module's dynamic symbol table offers under the given (mangled) name.
    void* findSymbol (const char* name) const;

    // The factory's audio module class alone, initialised, as a host creates it to load a project's
    // state; null if the module has none or it fails to initialise.
    IPtr<Vst::IComponent> createComponent();

    // Component, processor and controller, connected; null on any failure (reported).
    std::unique_ptr<PluginInstance> createInstance();

private:
    static inline bool opened = false;

    std::string bundlePath, binaryPath, error;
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

// A growable in-memory stream, as hosts hand to getState/setState. With isSizeable the plug-in can
// ask for its size up front, as most hosts allow; without it the stream offers no ISizeableStream
// and the plug-in must read until it runs dry.
class MemoryStream final : public U::ImplementsNonDestroyable<U::Directly<IBStream, ISizeableStream>>
{
    using Interfaces = U::ImplementsNonDestroyable<U::Directly<IBStream, ISizeableStream>>;

public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<uint8_t> initialData, bool isSizeable = true)
        : data (std::move (initialData)), sizeable (isSizeable) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;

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
    bool sizeable = true;
};

// setState and getState through the component, as a host does it when it opens and saves a project.
// A getState that does not answer kResultOk is reported as a failure.
tresult setState (Vst::IComponent& component, const Bytes& stream, bool isSizeable = true);
Bytes getState (Vst::IComponent& component);

// Fixed-capacity parameter queues, so that handing changes to process() never allocates.
class ParamValueQueue final : public U::ImplementsNonDestroyable<U::Directly<Vst::IParamValueQueue>>
{
public:
    static constexpr int32 capacity = 16;

    void reset (Vst::ParamID newID) noexcept
    {
        id = newID;
        numPoints = 0;
    }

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

// Creates and initialises an instance from the built bundle's factory; returns null on any failure
// (the reason goes to the test's failure output).
std::unique_ptr<PluginInstance> createInstance();

// One block's call as a real-time host makes it: one input and one output bus of 32-bit channels
// (each `numChannels` wide), with the given parameter changes and transport context.
Vst::ProcessData realtimeBlock (Vst::AudioBusBuffers& inputs, Vst::AudioBusBuffers& outputs, int32 numSamples,
                                Vst::IParameterChanges* inputChanges, Vst::IParameterChanges* outputChanges,
                                Vst::ProcessContext* context);

// A bus of 32-bit channels for realtimeBlock.
Vst::AudioBusBuffers busOf (int32 numChannels, float** channels);

// Reopens a saved project as a host does: the component takes the stream, then the controller takes
// the same bytes. True if both accepted them.
bool restoreSavedState (PluginInstance& instance, const Bytes& saved);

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
// What a host gives an editor view to sit in: the frame it may ask to resize, and on Linux the run
// loop it registers its timers and X connection with. pump() runs, once, every timer that is due and
// every handler whose file descriptor is readable, as a host's event loop would.
// A frame made with `offersRunLoop` false answers no IRunLoop, as some hosts' frames do: the plug-in
// then drives its window from a thread of its own, and pump() has nothing to run. On Windows there
// is no run loop to offer (the plug-in's window takes the host's messages) and pump() runs nothing.
#if SMTG_OS_LINUX
 #define TANU_PLUG_FRAME_INTERFACES IPlugFrame, Linux::IRunLoop
#else
 #define TANU_PLUG_FRAME_INTERFACES IPlugFrame
#endif
class PlugFrame final : public U::ImplementsNonDestroyable<U::Directly<TANU_PLUG_FRAME_INTERFACES>>
{
    using Interfaces = U::ImplementsNonDestroyable<U::Directly<TANU_PLUG_FRAME_INTERFACES>>;

public:
    explicit PlugFrame (bool offersRunLoop = true) : runLoopOffered (offersRunLoop) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override;

#if SMTG_OS_LINUX
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override;
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override;
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override;
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override;
#endif

    void pump();

    size_t getNumEventHandlers() const noexcept { return eventHandlers.size(); }
    size_t getNumTimers() const noexcept { return timers.size(); }
    int getNumResizeRequests() const noexcept { return numResizeRequests; }

private:
    using Clock = std::chrono::steady_clock;

#if SMTG_OS_LINUX
    struct EventHandler
    {
        IPtr<Linux::IEventHandler> handler;
        Linux::FileDescriptor fd;
    };

    struct Timer
    {
        IPtr<Linux::ITimerHandler> handler;
        Clock::duration interval;
        Clock::time_point due;
    };
#else
    struct EventHandler
    {};
    struct Timer
    {};
#endif

    bool runLoopOffered;
    std::vector<EventHandler> eventHandlers;
    std::vector<Timer> timers;
    int numResizeRequests = 0;
};

// The controller's editor view, as a host asks for it; null if it offers none.
IPtr<IPlugView> createEditorView (PluginInstance& instance);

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
