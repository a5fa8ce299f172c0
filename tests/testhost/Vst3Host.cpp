/*
 * Plays the part of a VST3 host: it loads a plug-in module, builds a connected component and
 * controller from its factory, and feeds them audio, state and editor events. The module must be
 * loaded before an instance can be created, and the instance must be set up and activated before
 * audio runs through it in blocks. The stream, parameter queue and plug frame objects are the
 * host's side of the interfaces the plug-in calls back into. Problems go to one replaceable
 * failure handler, after which the calls return an empty or partial result. Teardown mirrors
 * setup: processing stops, the instance disconnects and terminates, and then the module is
 * unloaded.
 */
#include "Vst3Host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#ifdef _WIN32
 #include <windows.h>
#else
 #include <dlfcn.h>
 #include <poll.h>
#endif

// The interface IDs of the editor's view, frame and run loop, which the SDK files the tests compile
// do not define.
namespace Steinberg
{
// The macro defines the static interface ID that queryInterface calls compare against. Each may be
// defined once per program, so a second definition elsewhere breaks the link.
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)

#if SMTG_OS_LINUX
namespace Linux
{
DEF_CLASS_IID (IEventHandler)
DEF_CLASS_IID (ITimerHandler)
DEF_CLASS_IID (IRunLoop)
} // namespace Linux
#endif
} // namespace Steinberg

namespace tanu::host
{
namespace
{
// Where a host looks for the module's binary inside a bundle.
std::string moduleBinaryPath (const std::filesystem::path& bundle)
{
#if defined(_WIN32) && defined(__x86_64__)
    // A Windows module has the bundle's own name, extension and all.
    return (bundle / "Contents" / "x86_64-win" / bundle.filename()).string();
#else
 #if defined(__x86_64__)
    const char* architecture = "x86_64-linux";
 #elif defined(__aarch64__)
    const char* architecture = "aarch64-linux";
 #elif defined(__i386__)
    const char* architecture = "i386-linux";
 #else
  #error "unknown architecture for a VST3 bundle"
 #endif

    // stem() drops the bundle's extension: "Name.vst3" on x86_64 gives
    // "Name.vst3/Contents/x86_64-linux/Name.so".
    return (bundle / "Contents" / architecture / bundle.stem()).string() + ".so";
#endif
}

void writeToStandardError (const std::string& message)
{
    std::cerr << "VST3 host: " << message << std::endl;
}

FailureHandler failureHandler = writeToStandardError;

// Builds a failure message from streamable pieces.
template <typename... Pieces>
void fail (const Pieces&... pieces)
{
    // The fold inserts the pieces from left to right, so "setupProcessing failed at ", 48000.0 and
    // " Hz" become "setupProcessing failed at 48000 Hz".
    std::ostringstream message;
    (message << ... << pieces);
    reportFailure (message.str());
}

// Drops the entries registered for the handler (an event handler's or a timer's): whether there
// were any is what the host's unregister call answers.
template <typename Entries, typename Handler>
tresult unregisterEntriesOf (Entries& entries, Handler* handler)
{
    // One call removes all entries of the handler, even if it was registered several times, and
    // the size before and after tells whether there were any. An unknown handler changes nothing
    // and gets kInvalidArgument.
    const auto before = entries.size();
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [handler] (const auto& entry)
                                   { return entry.handler.get() == handler; }),
                   entries.end());
    return entries.size() < before ? kResultOk : kInvalidArgument;
}
} // namespace

void setFailureHandler (FailureHandler handler) noexcept
{
    // A null handler brings back the default that writes to standard error, so reportFailure has a
    // function to call after a reset too.
    failureHandler = handler != nullptr ? handler : writeToStandardError;
}

void reportFailure (const std::string& message)
{
    failureHandler (message);
}

//==============================================================================
Vst3Module& Vst3Module::get()
{
    // The module is constructed, and so the bundle loaded, on the first call only. Later calls
    // return the same object, even after unload(), and do not load it again by themselves.
    static Vst3Module module (builtBundlePath());
    opened = true;
    return module;
}

std::string Vst3Module::builtBundlePath()
{
    // TANU_VST3_BUNDLE names another bundle to test instead, as CI does with the installed package.
    const auto* given = std::getenv ("TANU_VST3_BUNDLE");
    // The first TANU_VST3_BUNDLE is the environment's value, the second the macro set at build
    // time. An empty variable counts as unset. weakly_canonical does not require the path to
    // exist, so a missing bundle shows up later as a load error and not as an exception here.
    return std::filesystem::weakly_canonical (given != nullptr && *given != 0 ? given : TANU_VST3_BUNDLE).string();
}

// A directory is taken as a bundle and searched for its binary; any other path is taken as the
// binary itself. A failed load does not throw: it leaves its reason in error.
Vst3Module::Vst3Module (const std::string& bundleOrBinaryPath)
    : bundlePath (bundleOrBinaryPath),
      binaryPath (std::filesystem::is_directory (bundleOrBinaryPath) ? moduleBinaryPath (bundleOrBinaryPath)
                                                                     : bundleOrBinaryPath)
{
    load();
}

bool Vst3Module::load()
{
    // An open library is not opened twice. This also holds after an attempt that opened the file
    // but failed at a later step, so a new attempt needs unload() first.
    if (library != nullptr)
        return isLoaded();

    error.clear();
    using FactoryFunction = IPluginFactory*(PLUGIN_API*) ();
#ifdef _WIN32
    // A Windows module's entry points are InitDll and ExitDll, which take no handle.
    library = LoadLibraryW (std::filesystem::path (binaryPath).wstring().c_str());

    if (library == nullptr)
    {
        error = "cannot open " + binaryPath + ": error " + std::to_string (GetLastError());
        return false;
    }

    const auto symbol = [this] (const char* name)
    { return reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (library), name)); };
    const auto init = reinterpret_cast<bool (*)()> (symbol ("InitDll"));
    // The wrapper gives InitDll the same call form as ModuleEntry and drops the handle, so both
    // platforms share the code below.
    const auto entry = [init] (void*)
    { return init(); };
    moduleExit = reinterpret_cast<bool (*)()> (symbol ("ExitDll"));
    const auto getFactory = reinterpret_cast<FactoryFunction> (symbol ("GetPluginFactory"));
    const char* const entryNames = "InitDll, ExitDll and GetPluginFactory";
    const char* const entryName = "InitDll";
    // The wrapper itself cannot be null, so the check has to look at the function pointer it
    // captured.
    const bool haveEntry = init != nullptr;
#else
    // RTLD_NOW resolves the module's function references at once, so an unresolved symbol fails
    // here with a message and not in the middle of a test. RTLD_LOCAL keeps the module's symbols
    // from resolving those of libraries loaded later.
    library = dlopen (binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
    {
        error = "cannot open " + binaryPath + ": " + dlerror();
        return false;
    }

    using EntryFunction = bool (*) (void*);
    using ExitFunction = bool (*)();

    const auto entry = reinterpret_cast<EntryFunction> (dlsym (library, "ModuleEntry"));
    moduleExit = reinterpret_cast<ExitFunction> (dlsym (library, "ModuleExit"));
    const auto getFactory = reinterpret_cast<FactoryFunction> (dlsym (library, "GetPluginFactory"));
    const char* const entryNames = "ModuleEntry, ModuleExit and GetPluginFactory";
    const char* const entryName = "ModuleEntry";
    const bool haveEntry = entry != nullptr;
#endif

    // The exit function is forgotten on this path because the entry function has not run: unload()
    // must close the library without calling an exit that has no matching entry.
    if (! haveEntry || moduleExit == nullptr || getFactory == nullptr)
    {
        error = binaryPath + " lacks one of " + entryNames;
        moduleExit = nullptr;
        return false;
    }

    // A module whose entry failed must not get its exit call either, so moduleExit is cleared here
    // too.
    if (! entry (library))
    {
        error = std::string (entryName) + " failed";
        moduleExit = nullptr;
        return false;
    }

    // GetPluginFactory hands over one reference.
    factory = owned (getFactory());

    // From here on the entry has succeeded, so moduleExit stays set even without a factory and
    // unload() still calls it. A factory without IPluginFactory3 is accepted; it just receives no
    // host context.
    if (factory == nullptr)
        error = "GetPluginFactory returned no factory";
    else if (auto factory3 = getFactory3())
        factory3->setHostContext (getHostApplication().unknownCast());

    return isLoaded();
}

// Null if there is no factory or it lacks the interface. The returned pointer holds its own
// reference, so it has to be gone before unload().
IPtr<IPluginFactory2> Vst3Module::getFactory2() const
{
    return U::cast<IPluginFactory2> (factory);
}

IPtr<IPluginFactory3> Vst3Module::getFactory3() const
{
    return U::cast<IPluginFactory3> (factory);
}

void* Vst3Module::findSymbol (const char* name) const
{
#ifdef _WIN32
    return library != nullptr ? reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (library), name)) : nullptr;
#else
    return library != nullptr ? dlsym (library, name) : nullptr;
#endif
}

void Vst3Module::unload()
{
    // The order matters: the factory's code lives in the library, so its reference goes first,
    // then the module's exit runs, and only then is the library closed. The cleared members make a
    // second call do nothing and let load() open the module again.
    factory = nullptr;

    if (moduleExit != nullptr)
        moduleExit();

    moduleExit = nullptr;

    if (library != nullptr)
    {
#ifdef _WIN32
        FreeLibrary (static_cast<HMODULE> (library));
#else
        dlclose (library);
#endif
    }

    library = nullptr;
}

//==============================================================================
tresult PLUGIN_API HostApplication::getName (Vst::String128 name)
{
    const std::u16string hostName = u"TANU test host";
    // Clearing the whole 128-character buffer first leaves the shorter name terminated by zeros.
    std::fill (name, name + 128, Vst::TChar {});
    std::copy (hostName.begin(), hostName.end(), name);
    return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance (TUID, TUID, void** obj)
{
    // Component and controller are connected directly, so no host-side messages are needed.
    *obj = nullptr;
    return kNotImplemented;
}

HostApplication& getHostApplication()
{
    // One object serves the factory, the components and the controllers as their host context.
    // Being static, it outlives the instances that were given its address.
    static HostApplication application;
    return application;
}

//==============================================================================
tresult PLUGIN_API MemoryStream::queryInterface (const TUID iid, void** obj)
{
    // Denying this one interface makes the stream look like one from a host that cannot tell its
    // size, so a test can see how the plug-in loads state without it.
    if (! sizeable && FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
    {
        *obj = nullptr;
        return kNoInterface;
    }

    return Interfaces::queryInterface (iid, obj);
}

tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    if (numBytes < 0 || position < 0)
        return kInvalidArgument;

    // Reading stops at the end of the data and still answers kResultOk, so the caller learns of a
    // short read from the count. With 10 bytes and position 8, a request for 4 yields 2, and the
    // next one yields 0. After a seek past the end, available is negative and clamps to 0.
    const auto available = static_cast<int64> (data.size()) - position;
    const auto count = static_cast<int32> (std::clamp<int64> (available, 0, numBytes));

    if (count > 0)
        std::memcpy (buffer, data.data() + position, static_cast<size_t> (count));

    position += count;

    if (numBytesRead != nullptr)
        *numBytesRead = count;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0 || position < 0)
        return kInvalidArgument;

    // Writing overwrites in place and grows the data only when it runs past the end. With 4 bytes
    // and position 6, writing 2 makes end 8: bytes 4 and 5 become zero and the new ones follow.
    const auto end = static_cast<size_t> (position) + static_cast<size_t> (numBytes);

    if (end > data.size())
        data.resize (end);

    if (numBytes > 0)
        std::memcpy (data.data() + position, buffer, static_cast<size_t> (numBytes));

    position += numBytes;

    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek (int64 pos, int32 mode, int64* result)
{
    int64 target = 0;

    switch (mode)
    {
        case kIBSeekSet: target = pos; break;
        case kIBSeekCur: target = position + pos; break;
        // The offset counts from the end, so -4 on 10 bytes gives position 6.
        case kIBSeekEnd: target = static_cast<int64> (data.size()) + pos; break;
        default: return kInvalidArgument;
    }

    // A target before the start is refused and the position stays as it was. A target past the end
    // is allowed: reads there yield nothing and writes fill the gap.
    if (target < 0)
        return kInvalidArgument;

    position = target;

    if (result != nullptr)
        *result = position;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell (int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;

    *pos = position;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::getStreamSize (int64& size)
{
    size = static_cast<int64> (data.size());
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::setStreamSize (int64 size)
{
    if (size < 0)
        return kInvalidArgument;

    // Shrinking cuts the tail and growing appends zeros. The position is not moved, so it can end
    // up past the new end, where read() yields 0 bytes.
    data.resize (static_cast<size_t> (size));
    return kResultOk;
}

// Hands the component's answer back without reporting a failure, so a test can also offer a
// damaged stream and judge the answer itself.
tresult setState (Vst::IComponent& component, const Bytes& stream, bool isSizeable)
{
    MemoryStream input (stream, isSizeable);
    return component.setState (&input);
}

// The result only points to the buses, changes and context, so these must stay alive until
// process() has returned. One bus each way and 32-bit samples match the setup that Processing
// makes.
Vst::ProcessData realtimeBlock (Vst::AudioBusBuffers& inputs, Vst::AudioBusBuffers& outputs, int32 numSamples,
                                Vst::IParameterChanges* inputChanges, Vst::IParameterChanges* outputChanges,
                                Vst::ProcessContext* context)
{
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputs;
    data.outputs = &outputs;
    data.inputParameterChanges = inputChanges;
    data.outputParameterChanges = outputChanges;
    data.processContext = context;
    return data;
}

// The bus keeps the pointer to the channel array and copies nothing, so the array and the buffers
// behind it must outlive its use.
Vst::AudioBusBuffers busOf (int32 numChannels, float** channels)
{
    Vst::AudioBusBuffers bus;
    bus.numChannels = numChannels;
    bus.channelBuffers32 = channels;
    return bus;
}

// Restores in two steps from the same bytes: the component first, then the controller. If the
// component refuses, the controller is left untouched.
bool restoreSavedState (PluginInstance& instance, const Bytes& saved)
{
    MemoryStream stream (saved);

    if (instance.component->setState (&stream) != kResultOk)
        return false;

    // The component's reading moved the position, so without this the controller would start where
    // the component stopped.
    stream.rewind();
    return instance.controller->setComponentState (&stream) == kResultOk;
}

Bytes getState (Vst::IComponent& component)
{
    MemoryStream output;

    // A failure is reported, but whatever the component wrote up to then is still returned.
    if (const auto result = component.getState (&output); result != kResultOk)
        fail ("getState answered ", result, " instead of kResultOk");

    return output.getData();
}

//==============================================================================
tresult PLUGIN_API ParamValueQueue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index < 0 || index >= numPoints)
        return kInvalidArgument;

    sampleOffset = offsets[static_cast<size_t> (index)];
    value = values[static_cast<size_t> (index)];
    return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    // A full queue refuses the point and leaves index alone. Points are kept in the order they are
    // added, not sorted by offset.
    if (numPoints == capacity)
        return kResultFalse;

    index = numPoints++;
    offsets[static_cast<size_t> (index)] = sampleOffset;
    values[static_cast<size_t> (index)] = value;
    return kResultOk;
}

void ParameterChanges::set (Vst::ParamID id, Vst::ParamValue normalisedValue)
{
    // The variable serves twice: it first receives the queue's index and then the point's. The
    // point sits at offset 0, so the value holds from the block's first sample. Setting the same
    // ID again adds a second point to the same queue.
    int32 index = 0;

    if (auto* queue = addParameterData (id, index))
        queue->addPoint (0, normalisedValue, index);
    else
        reportFailure ("too many parameter changes for one block");
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    if (index < 0 || index >= numQueues)
        return nullptr;

    return &queues[static_cast<size_t> (index)];
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    // An ID that already has a queue gets that one back, so a parameter never occupies two. Only a
    // new ID takes the next free slot, and null means that there is none left.
    for (index = 0; index < numQueues; ++index)
        if (queues[static_cast<size_t> (index)].getParameterId() == id)
            return &queues[static_cast<size_t> (index)];

    if (numQueues == capacity)
        return nullptr;

    index = numQueues++;
    queues[static_cast<size_t> (index)].reset (id);
    return &queues[static_cast<size_t> (index)];
}

//==============================================================================
PluginInstance::~PluginInstance()
{
    // Creation can stop half-way, so each step checks how far it came. The two sides let go of
    // each other first, while both are still initialised.
    if (connected)
    {
        auto componentPoint = U::cast<Vst::IConnectionPoint> (component);
        auto controllerPoint = U::cast<Vst::IConnectionPoint> (controller);
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    if (controller != nullptr)
    {
        // The handler is a member of this instance, so the controller must forget it before the
        // instance goes away.
        controller->setComponentHandler (nullptr);
        controller->terminate();
    }

    if (component != nullptr)
        component->terminate();

    // The references are dropped after terminate(), the processor before the component it was
    // queried from.
    processor = nullptr;
    controller = nullptr;
    component = nullptr;
}

// Returns an initialised component, or null after reporting why. The caller takes on the duty to
// call terminate(), which PluginInstance's destructor fulfils.
IPtr<Vst::IComponent> Vst3Module::createComponent()
{
    if (factory == nullptr)
    {
        // Passes on the reason that load() stored when it failed.
        reportFailure (error);
        return {};
    }

    // The host finds the audio module class by its category, as a scan does.
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info {};

        if (factory->getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        Vst::IComponent* component = nullptr;

        if (factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component)) != kResultOk
            || component == nullptr)
        {
            reportFailure ("the factory did not create the component");
            return {};
        }

        // createInstance already counted a reference for the caller; owned() takes it over without
        // adding another.
        auto result = owned (component);

        if (result->initialize (getHostApplication().unknownCast()) != kResultOk)
        {
            reportFailure ("the component did not initialise");
            return {};
        }

        return result;
    }

    reportFailure ("the factory lists no audio module class");
    return {};
}

std::unique_ptr<PluginInstance> createInstance()
{
    return Vst3Module::get().createInstance();
}

std::unique_ptr<PluginInstance> Vst3Module::createInstance()
{
    // The steps below fill this object one by one. On an early return its destructor undoes what
    // has been done so far.
    auto instance = std::make_unique<PluginInstance>();
    instance->component = createComponent();

    if (instance->component == nullptr)
        return {};

    instance->processor = U::cast<Vst::IAudioProcessor> (instance->component);

    if (instance->processor == nullptr)
    {
        reportFailure ("the component offers no IAudioProcessor");
        return {};
    }

    TUID controllerID {};

    if (instance->component->getControllerClassId (controllerID) != kResultOk)
    {
        reportFailure ("the component names no controller class");
        return {};
    }

    Vst::IEditController* controller = nullptr;

    if (factory->createInstance (controllerID, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)) != kResultOk
        || controller == nullptr)
    {
        reportFailure ("the factory did not create the controller");
        return {};
    }

    // Stored before initialize(), so a controller that fails there is still terminated and
    // released by the instance's destructor.
    instance->controller = owned (controller);

    if (instance->controller->initialize (getHostApplication().unknownCast()) != kResultOk)
    {
        reportFailure ("the controller did not initialise");
        return {};
    }

    instance->controller->setComponentHandler (&instance->handler);

    auto componentPoint = U::cast<Vst::IConnectionPoint> (instance->component);
    auto controllerPoint = U::cast<Vst::IConnectionPoint> (instance->controller);

    if (componentPoint == nullptr || controllerPoint == nullptr)
    {
        reportFailure ("component or controller offers no IConnectionPoint");
        return {};
    }

    if (componentPoint->connect (controllerPoint) != kResultOk || controllerPoint->connect (componentPoint) != kResultOk)
    {
        reportFailure ("component and controller refused to connect");
        return {};
    }

    // Set only once both directions are connected; the destructor reads it to decide whether to
    // disconnect.
    instance->connected = true;

    // A host hands the component's state to the controller right after connecting.
    MemoryStream state;

    // A component that gives no state does not make creation fail. Writing left the stream's
    // position at its end, so without the rewind the controller would read nothing.
    if (instance->component->getState (&state) == kResultOk)
    {
        state.rewind();
        instance->controller->setComponentState (&state);
    }

    return instance;
}

//==============================================================================
Processing::Processing (PluginInstance& instanceToUse, double rate, int32 maxBlockSize, int32 channels)
    : instance (instanceToUse), sampleRate (rate), numChannels (channels)
{
    // VST3 wants the setup while the component is inactive, so it comes before setActive.
    // maxBlockSize is the largest block the plug-in is told to expect, and run() must not be given
    // a larger one.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };

    if (instance.processor->setupProcessing (setup) != kResultOk)
    {
        fail ("setupProcessing failed at ", sampleRate, " Hz");
        return;
    }

    // Hosts switch on the buses they feed before activating; the plug-in processes only those.
    if (instance.component->activateBus (Vst::kAudio, Vst::kInput, 0, true) != kResultOk
        || instance.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true) != kResultOk)
    {
        reportFailure ("activateBus failed");
        return;
    }

    if (instance.component->setActive (true) != kResultOk)
    {
        reportFailure ("setActive (true) failed");
        return;
    }

    // Set only after activation succeeded. If an earlier step failed, run() reports that it cannot
    // process and the destructor has nothing to switch off.
    running = true;

    // Some hosts never call setProcessing, so its answer is not required to be ok.
    instance.processor->setProcessing (true);
}

Processing::~Processing()
{
    if (running)
    {
        // Reverse of the start: processing stops before the component is deactivated.
        instance.processor->setProcessing (false);
        instance.component->setActive (false);
    }
}

Signal Processing::run (const Signal& input, int32 blockSize, ParameterChanges* firstBlockChanges)
{
    if (! running || static_cast<int32> (input.size()) != numChannels)
    {
        reportFailure ("cannot process: not running, or the signal has the wrong channel count");
        return {};
    }

    // The first channel sets the length, so the others must be at least as long. blockSize must be
    // above zero, or the loop below would not advance.
    const auto length = static_cast<int32> (input.front().size());
    std::vector<std::vector<float>> inputBlock (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (blockSize)));
    std::vector<std::vector<float>> outputBlock = inputBlock;
    std::vector<std::vector<float>> output (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (length)));
    std::vector<float*> inputPointers, outputPointers;

    for (int32 c = 0; c < numChannels; ++c)
    {
        // These pointers stay valid through the loop because the block buffers are never resized
        // after this.
        inputPointers.push_back (inputBlock[static_cast<size_t> (c)].data());
        outputPointers.push_back (outputBlock[static_cast<size_t> (c)].data());
    }

    ParameterChanges noChanges, outputChanges;
    Vst::ProcessContext context {};
    context.sampleRate = sampleRate;

    for (int32 start = 0; start < length; start += blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 give 512 and then 488.
        const auto count = std::min (blockSize, length - start);

        for (int32 c = 0; c < numChannels; ++c)
        {
            const auto& source = input[static_cast<size_t> (c)];
            std::copy (source.begin() + start, source.begin() + start + count, inputBlock[static_cast<size_t> (c)].begin());
            // Stale output must not pass for processed audio.
            std::fill (outputBlock[static_cast<size_t> (c)].begin(), outputBlock[static_cast<size_t> (c)].end(), 1.0e6f);
        }

        auto inputs = busOf (numChannels, inputPointers.data());
        auto outputs = busOf (numChannels, outputPointers.data());
        // Empties what the plug-in reported for the previous block, so that the limited number of
        // queues does not fill up over a long signal.
        outputChanges.clear();

        auto data = realtimeBlock (inputs, outputs, count,
                                   (start == 0 && firstBlockChanges != nullptr) ? firstBlockChanges : &noChanges,
                                   &outputChanges, &context);

        if (instance.processor->process (data) != kResultOk)
        {
            fail ("process failed for the block at sample ", start);
            return {};
        }

        // The project time moves on with the audio, so the next block's context names its first
        // sample. A new run() starts from 0 again.
        context.projectTimeSamples += count;

        for (int32 c = 0; c < numChannels; ++c)
        {
            const auto& block = outputBlock[static_cast<size_t> (c)];
            // Only count samples belong to this block; the rest of the buffer still holds the
            // filler value.
            std::copy (block.begin(), block.begin() + count, output[static_cast<size_t> (c)].begin() + start);
        }
    }

    return output;
}

//==============================================================================
tresult PLUGIN_API PlugFrame::queryInterface (const TUID iid, void** obj)
{
#if SMTG_OS_LINUX
    // Without this interface the frame looks like that of a host that has no run loop to offer.
    if (! runLoopOffered && FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
    {
        *obj = nullptr;
        return kNoInterface;
    }
#endif

    return Interfaces::queryInterface (iid, obj);
}

tresult PLUGIN_API PlugFrame::resizeView (IPlugView* view, ViewRect* newSize)
{
    if (view == nullptr || newSize == nullptr)
        return kInvalidArgument;

    // The request is counted and then granted at once: the view gets onSize with the size it asked
    // for before this call returns.
    ++numResizeRequests;
    return view->onSize (newSize);
}

#if SMTG_OS_LINUX
tresult PLUGIN_API PlugFrame::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (handler == nullptr)
        return kInvalidArgument;

    // The entry holds a reference, so the handler lives at least until it is unregistered. A
    // handler may watch several descriptors, with one entry for each.
    eventHandlers.push_back ({ IPtr<Linux::IEventHandler> (handler), fd });
    return kResultOk;
}

tresult PLUGIN_API PlugFrame::unregisterEventHandler (Linux::IEventHandler* handler)
{
    return unregisterEntriesOf (eventHandlers, handler);
}

tresult PLUGIN_API PlugFrame::registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    // An interval of 0 is refused, as such a timer would be due at each pump.
    if (handler == nullptr || milliseconds == 0)
        return kInvalidArgument;

    const auto interval = std::chrono::milliseconds (milliseconds);
    // The first call comes one full interval after registration, not at the next pump.
    timers.push_back ({ IPtr<Linux::ITimerHandler> (handler), interval, Clock::now() + interval });
    return kResultOk;
}

tresult PLUGIN_API PlugFrame::unregisterTimer (Linux::ITimerHandler* handler)
{
    return unregisterEntriesOf (timers, handler);
}

#endif

// Makes one pass without waiting: first the descriptors that are ready, then the timers that are
// due. Nothing is dispatched between calls, so a test has to call it repeatedly while the editor
// is open.
void PlugFrame::pump()
{
#if SMTG_OS_LINUX
    // Handlers may unregister themselves or others while they run, so each pass works on a copy.
    const auto handlers = eventHandlers;

    for (const auto& e : handlers)
    {
        pollfd descriptor { e.fd, POLLIN, 0 };

        // The timeout of 0 makes poll answer at once. The result is also above 0 for a hang-up or
        // an error on the descriptor, and the handler is called then too.
        if (poll (&descriptor, 1, 0) > 0)
            e.handler->onFDIsSet (e.fd);
    }

    const auto now = Clock::now();
    // Copied only now, so timers that the event handlers above added or removed are taken into
    // account. The copy's references keep the handlers alive until the pass ends.
    const auto dueTimers = timers;

    for (const auto& t : dueTimers)
    {
        if (t.due > now)
            continue;

        // The next due time goes into the live list, not the copy, and before the call, as onTimer
        // may change that list. It counts from now, so missed ticks are not made up: with a 50 ms
        // interval, a timer due at 100 and pumped at 230 runs once and is next due at 280.
        for (auto& registered : timers)
            if (registered.handler == t.handler)
                registered.due = now + registered.interval;

        t.handler->onTimer();
    }
#endif
}

IPtr<IPlugView> createEditorView (PluginInstance& instance)
{
    // createView hands over one reference.
    return owned (instance.controller->createView (Vst::ViewType::kEditor));
}

//==============================================================================
Signal makeNoiseSignal (int numChannels, int length, unsigned seed)
{
    // A fixed seed makes the noise repeatable from run to run. The channels are drawn one after
    // another from the same generator, so they differ from each other.
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-0.5f, 0.5f);
    Signal signal (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (length)));

    for (auto& channel : signal)
        for (auto& sample : channel)
            sample = distribution (generator);

    return signal;
}

std::u16string toU16 (const Vst::TChar* text)
{
    // Copies up to the first zero, so the text must be terminated.
    return std::u16string (text);
}

std::string fromU16 (const Vst::TChar* text)
{
    std::string result;

    // ASCII passes unchanged and any other UTF-16 unit becomes one '?', so "5 µs" reads "5 ?s" and
    // a character stored as a surrogate pair gives two.
    for (; *text != 0; ++text)
        result += *text < 0x80 ? static_cast<char> (*text) : '?';

    return result;
}

} // namespace tanu::host
