// libFuzzer target: a host's calls into the built VST3 component and controller, in an order and
// with arguments decoded from the input. Calls in an order the VST3 workflow forbids (processing
// before activation, arrangements changed while active, blocks past the declared maximum, channel
// counts or buffers that do not match the arrangement) must be survived, not served.
//
// After every call: no crash, hang or sanitizer report; every parameter the controller reports is
// finite and within 0 ... 1, and every gain the component saves is finite and within its range;
// after each process call, every output sample the host's buffers hold is finite. As long as the
// sequence has kept to the workflow (a block longer than announced aside), process() makes no heap
// operation.
//
// Built with TANU_UNLOAD_SEQUENCE (TANUUnloadSequenceFuzzer), the input's first bytes also choose
// how the host lets go when the sequence ends, in whatever state it is: which of the shutdown calls
// it makes, in which order, and in which order it drops its references; then, unless they say
// otherwise, the module is unloaded (ModuleExit, dlclose) and loaded again for the next input.
// A module that keeps itself loaded because objects are left stays so for the rest of the process.

#include "CarelessShutdown.h"
#include "FuzzTarget.h"
#include "HeapHook.h"
#include "Parameters.h"
#include "StateStreams.h"
#include "Vst3Host.h"

#include <pluginterfaces/gui/iplugview.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace tanu::host;

namespace
{
//==============================================================================
// Heap operations on this thread while the watch is alive (the heap hook counts through the
// sanitizer's allocator hooks where a sanitizer owns the heap).
using HeapWatch = ScopedAllocationCounter;

[[noreturn]] void fail (const std::string& what)
{
    std::fprintf (stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

//==============================================================================
// Reads the input front to back; past its end every read gives zero.
class Input
{
public:
    Input (const uint8_t* d, size_t s) : data (d), size (s) {}

    bool empty() const { return position >= size; }

    uint8_t byte() { return position < size ? data[position++] : 0; }

    uint32_t u32()
    {
        uint32_t v = 0;

        for (int i = 0; i < 4; ++i)
            v = (v << 8) | uint32_t { byte() };

        return v;
    }

    uint64_t u64() { return (uint64_t { u32() } << 32) | u32(); }

    template <typename T, size_t n>
    const T& pick (const T (&table)[n])
    {
        return table[size_t { byte() } % n];
    }

    bool flag() { return (byte() & 1) != 0; }

    std::vector<uint8_t> bytes (size_t count)
    {
        count = std::min (count, size - std::min (size, position));
        std::vector<uint8_t> result (data + position, data + position + count);
        position += count;
        return result;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

constexpr Vst::ParamID parameterIDs[] { tanu::support::gainParameters[0].vst3ID, tanu::support::gainParameters[1].vst3ID,
                                        tanu::support::gainParameters[2].vst3ID, tanu::support::gainParameters[3].vst3ID,
                                        tanu::support::bypassVst3ID };
constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<double>::infinity();

double anyValue (Input& in)
{
    static const double specials[] { nan, -nan, infinity, -infinity, -1.0, 2.0, 1.0e308, -1.0e308,
                                     std::numeric_limits<double>::denorm_min(), 0.0, 1.0, 0.5, 0.25, 0.75 };

    if (in.flag())
        return in.pick (specials);

    const auto bits = in.u64();
    double value = 0.0;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

Vst::ParamID anyParameter (Input& in)
{
    return in.byte() < 230 ? in.pick (parameterIDs) : in.u32();
}

Vst::SpeakerArrangement anyArrangement (Input& in)
{
    static const Vst::SpeakerArrangement arrangements[] {
        Vst::SpeakerArr::kMono,
        Vst::SpeakerArr::kStereo,
        Vst::SpeakerArr::kStereo,
        Vst::SpeakerArr::kMono,
        Vst::SpeakerArr::kEmpty,
        Vst::SpeakerArr::k51,
        Vst::SpeakerArr::k71CineFullFront,
        Vst::SpeakerArr::k30Cine,
        ~Vst::SpeakerArrangement {},
    };

    return in.byte() < 240 ? in.pick (arrangements) : in.u64();
}

int32 channelCount (Vst::SpeakerArrangement arrangement)
{
    return static_cast<int32> (__builtin_popcountll (arrangement));
}

//==============================================================================
// One attribute's text in the text of one saved tag, if the tag has it. A saved attribute value
// never holds a raw quote (the framework writes &quot;), so the key cannot match inside another.
std::optional<std::string> attributeOf (const std::string& tag, const std::string& name)
{
    const auto key = " " + name + "=\"";
    const auto at = tag.find (key);

    if (at == std::string::npos)
        return std::nullopt;

    const auto start = at + key.size();
    const auto end = tag.find ('"', start);

    if (end == std::string::npos)
        fail ("a saved value is not closed");

    return tag.substr (start, end - start);
}

bool namesAGain (const std::string& id)
{
    return std::any_of (tanu::support::gainParameters.begin(), tanu::support::gainParameters.end(),
                        [&id] (const auto& gain)
                        { return id == gain.id; });
}

// The gains in the processor's saved blob: the value of every child of the root whose id names a
// gain must be a finite number within the gains' range. Children with other ids, and anything
// deeper, are written back as they were loaded and affect nothing, so their texts may be anything.
void checkSavedState (const std::vector<uint8_t>& bytes)
{
    // the blob's XML text only, not the framework's private section behind it; all of the bytes
    // if they are not a blob at all
    auto text = tanu::streams::processorText (bytes);

    if (text.empty())
        text.assign (bytes.begin(), bytes.end());

    int depth = 0;

    for (auto open = text.find ('<'); open != std::string::npos; open = text.find ('<', open + 1))
    {
        const auto close = text.find ('>', open);

        if (close == std::string::npos)
            fail ("a saved tag is not closed");

        const auto tag = text.substr (open, close + 1 - open);

        if (tag[1] == '?')
            continue;

        if (tag[1] == '/')
        {
            --depth;
            continue;
        }

        if (depth == 1)
        {
            const auto id = attributeOf (tag, "id");
            const auto valueText = attributeOf (tag, "value");

            if (id && valueText && namesAGain (*id))
            {
                char* parsedEnd = nullptr;
                const auto value = std::strtod (valueText->c_str(), &parsedEnd);

                if (parsedEnd == valueText->c_str() || ! std::isfinite (value) || value < tanu::support::minGainDb || value > tanu::support::maxGainDb)
                    fail ("the saved state holds the value '" + *valueText + "' for " + *id);
            }
        }

        if (tag[tag.size() - 2] != '/')
            ++depth;
    }
}

//==============================================================================
class Session
{
public:
    explicit Session (IPluginFactory& f) : factory (f)
    {
        PClassInfo info {};

        for (int32 i = 0; i < factory.countClasses(); ++i)
            if (factory.getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                break;

        Vst::IComponent* c = nullptr;

        if (factory.createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&c)) != kResultOk || c == nullptr)
            fail ("the factory did not create the component");

        component = owned (c);
        processor = U::cast<Vst::IAudioProcessor> (component);

        TUID controllerID {};
        component->getControllerClassId (controllerID);
        Vst::IEditController* e = nullptr;

        if (factory.createInstance (controllerID, Vst::IEditController::iid, reinterpret_cast<void**> (&e)) != kResultOk || e == nullptr)
            fail ("the factory did not create the controller");

        controller = owned (e);
    }

    ~Session()
    {
        if (component == nullptr)
            return; // the host has let go already

        // Whatever happened, the host winds down in order.
        if (view != nullptr)
        {
            if (viewAttached)
                view->removed();

            view = nullptr;
        }

        if (processing)
            processor->setProcessing (false);

        if (active)
            component->setActive (false);

        setConnected (false);

        if (controllerInitialised)
            controller->terminate();

        if (componentInitialised)
            component->terminate();
    }

    void run (Input& in)
    {
        // A host's usual start, unless the input asks to begin from nothing.
        if (in.flag())
        {
            initialiseComponent();
            initialiseController();
            setConnected (true);
        }

        for (int steps = 0; steps < 64 && ! in.empty(); ++steps)
        {
            step (in);
            checkController();
        }

        // Whatever the calls did, the component's parameters, as it saves them, are in range.
        MemoryStream stream;

        if (component->getState (&stream) == kResultOk)
            checkSavedState (stream.getData());
    }

    // The end of a careless host: the shutdown calls of the ending, in its order, whatever state the
    // sequence left; then its references dropped in the ending's order.
    void letGo (const careless::Ending& ending)
    {
        careless::letGo (ending, { component, processor, controller, view, viewAttached, connected });
    }

private:
    void breakOrder() { legal = false; }

    void initialiseComponent()
    {
        if (componentInitialised || componentTerminated)
            breakOrder();

        if (component->initialize (getHostApplication().unknownCast()) == kResultOk)
            componentInitialised = true;
    }

    void initialiseController()
    {
        if (controllerInitialised || controllerTerminated)
            breakOrder();

        if (controller->initialize (getHostApplication().unknownCast()) == kResultOk)
        {
            controllerInitialised = true;
            controller->setComponentHandler (&handler);
        }
    }

    void setConnected (bool shouldConnect)
    {
        auto a = U::cast<Vst::IConnectionPoint> (component);
        auto b = U::cast<Vst::IConnectionPoint> (controller);

        if (a == nullptr || b == nullptr || shouldConnect == connected)
            return;

        if (shouldConnect)
        {
            a->connect (b);
            b->connect (a);
        }
        else
        {
            a->disconnect (b);
            b->disconnect (a);
        }

        connected = shouldConnect;
    }

    void step (Input& in)
    {
        switch (in.byte() % 20)
        {
            case 0:
                initialiseComponent();
                break;

            case 1:
                if (! componentInitialised || active)
                    breakOrder();

                component->terminate();
                componentInitialised = false;
                componentTerminated = true;
                active = processing = false;
                break;

            case 2:
                initialiseController();
                break;

            case 3:
                if (! controllerInitialised || view != nullptr)
                    breakOrder();

                controller->terminate();
                controllerInitialised = false;
                controllerTerminated = true;
                break;

            case 4:
                setConnected (! connected);
                break;

            case 5:
                setBusArrangements (in);
                break;

            case 6:
                setupProcessing (in);
                break;

            case 7:
            {
                const auto type = in.flag() ? Vst::kAudio : Vst::kEvent;
                const auto direction = in.flag() ? Vst::kInput : Vst::kOutput;
                const auto index = static_cast<int32> (in.byte() % 4) - 1;
                const auto state = in.flag();

                if (! componentInitialised || active || type != Vst::kAudio || index != 0)
                    breakOrder();

                component->activateBus (type, direction, index, state);
                break;
            }

            case 8:
            {
                const auto state = in.flag();

                if (state ? (! componentInitialised || ! setUp || active) : (! active || processing))
                    breakOrder();

                if (component->setActive (state) == kResultOk)
                    active = state;

                if (! active)
                    processing = false;

                break;
            }

            case 9:
            {
                const auto state = in.flag();

                if (! active || state == processing)
                    breakOrder();

                processor->setProcessing (state);
                processing = active && state;
                break;
            }

            case 10:
            case 11:
            case 12:
            case 13:
                process (in);
                break;

            case 14:
            {
                MemoryStream stream;

                if (component->getState (&stream) == kResultOk)
                {
                    saved = stream.getData();
                    checkSavedState (saved);
                }

                break;
            }

            case 15:
            {
                // The state saved earlier, that state with bytes changed, or bytes of the input.
                auto bytes = in.flag() ? saved : in.bytes (in.byte() * 4u);

                for (auto changes = in.byte() % 4; changes > 0 && ! bytes.empty(); --changes)
                    bytes[in.u32() % bytes.size()] = in.byte();

                MemoryStream stream (bytes);

                if (in.flag())
                {
                    component->setState (&stream);
                }
                else
                {
                    if (! controllerInitialised)
                        breakOrder();

                    controller->setComponentState (&stream);
                }

                break;
            }

            case 16:
            {
                if (! controllerInitialised)
                    breakOrder();

                // Arguments are read one by one, so that an input means the same to every compiler.
                const auto id = anyParameter (in);
                const auto value = anyValue (in);
                controller->setParamNormalized (id, value);
                break;
            }

            case 17:
                editorStep (in);
                break;

            case 18:
            {
                // Questions a host asks at any time, with any arguments.
                const auto id = anyParameter (in);
                const auto value = anyValue (in);
                Vst::String128 text {};
                controller->getParamStringByValue (id, value, text);
                Vst::ParamValue back = 0.0;
                Vst::TChar typed[8] {};

                for (auto& c : typed)
                    c = static_cast<Vst::TChar> (in.byte() % 64 + 32);

                typed[7] = 0;
                controller->getParamValueByString (id, typed, back);
                controller->normalizedParamToPlain (id, value);
                controller->plainParamToNormalized (id, value);
                break;
            }

            case 19:
            {
                const auto type = in.flag() ? Vst::kAudio : Vst::kEvent;
                const auto direction = in.flag() ? Vst::kInput : Vst::kOutput;
                const auto busIndex = static_cast<int32> (in.byte()) - 1;
                Vst::BusInfo bus {};
                component->getBusInfo (type, direction, busIndex, bus);
                Vst::SpeakerArrangement arrangement {};
                processor->getBusArrangement (direction, busIndex, arrangement);
                processor->canProcessSampleSize (static_cast<int32> (in.byte()) - 1);
                processor->getLatencySamples();
                processor->getTailSamples();
                break;
            }

            default:
                break;
        }
    }

    void setBusArrangements (Input& in)
    {
        Vst::SpeakerArrangement inputs[2] { anyArrangement (in), anyArrangement (in) };
        Vst::SpeakerArrangement outputs[2] { anyArrangement (in), anyArrangement (in) };
        const auto numIns = static_cast<int32> (in.byte() % 3);
        const auto numOuts = static_cast<int32> (in.byte() % 3);

        if (! componentInitialised || active)
            breakOrder();

        processor->setBusArrangements (inputs, numIns, outputs, numOuts);
        readArrangement();
    }

    void readArrangement()
    {
        Vst::SpeakerArrangement arrangement {};
        inputChannels = processor->getBusArrangement (Vst::kInput, 0, arrangement) == kResultOk ? channelCount (arrangement) : 0;
        outputChannels = processor->getBusArrangement (Vst::kOutput, 0, arrangement) == kResultOk ? channelCount (arrangement) : 0;
    }

    void setupProcessing (Input& in)
    {
        static const double rates[] { 1.0, 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0, 1.0e6 };
        static const int32 blocks[] { 0, 1, 2, 16, 64, 128, 256, 512, 1024, 4096, 65536 };

        Vst::ProcessSetup setup {};
        setup.processMode = static_cast<int32> (in.byte() % 3);
        setup.symbolicSampleSize = in.byte() < 200 ? Vst::kSample32 : Vst::kSample64;
        setup.maxSamplesPerBlock = in.flag() ? in.pick (blocks) : static_cast<int32> (in.u32() % 65537);

        switch (in.byte() % 4)
        {
            case 0: setup.sampleRate = 1.0 + (in.u32() % 1000000u); break;
            case 1: setup.sampleRate = 1.0 + static_cast<double> (in.u32()) / 4294967296.0 * 999999.0; break;
            default: setup.sampleRate = in.pick (rates); break;
        }

        if (! componentInitialised || active)
            breakOrder();

        if (processor->setupProcessing (setup) == kResultOk)
        {
            setUp = true;
            maxBlock = setup.maxSamplesPerBlock;
            sampleSize = setup.symbolicSampleSize;
        }
    }

    void process (Input& in)
    {
        readArrangement();

        auto orderKept = legal && componentInitialised && active && processing && setUp;

        // The block's length: within the declared maximum, at it, past it, or empty.
        int32 numSamples = 0;

        switch (in.byte() % 6)
        {
            case 0: numSamples = 0; break;
            case 1: numSamples = maxBlock; break;
            case 2: numSamples = maxBlock + 1 + static_cast<int32> (in.byte()); break;
            case 3: numSamples = static_cast<int32> (in.u32() % 70000u); break;
            default: numSamples = maxBlock > 0 ? static_cast<int32> (in.u32() % static_cast<uint32_t> (maxBlock)) + 1 : 0; break;
        }

        // A block past the declared maximum is processed in pieces of that size: the same rules hold.

        const auto use64 = in.byte() < 40 ? sampleSize != Vst::kSample64 : sampleSize == Vst::kSample64;
        orderKept = orderKept && ! use64;

        // Channel counts as declared, or not.
        int32 channels[2] { inputChannels, outputChannels };

        for (auto& c : channels)
            if (in.byte() < 50)
            {
                c = static_cast<int32> (in.byte() % 4);
                orderKept = false;
            }

        int32 numBuses[2] { 1, 1 };

        if (in.byte() < 30)
        {
            numBuses[0] = static_cast<int32> (in.byte() % 3);
            numBuses[1] = static_cast<int32> (in.byte() % 3);
            orderKept = false;
        }

        // Buffers of exactly the block's length, so that a read or write past it is caught.
        const auto length = static_cast<size_t> (std::max (numSamples, 0));
        std::vector<std::vector<float>> buffers32;
        std::vector<std::vector<double>> buffers64;
        std::vector<float*> pointers32[2];
        std::vector<double*> pointers64[2];
        std::vector<bool> outputValid;
        const auto nullChannel = in.byte() < 20;
        orderKept = orderKept && ! nullChannel;
        const auto loudness = in.byte() < 20 ? 1000.0f : 1.0f;

        for (int direction = 0; direction < 2; ++direction)
        {
            for (int32 c = 0; c < channels[direction]; ++c)
            {
                const auto isNull = nullChannel && in.flag();

                if (use64)
                {
                    buffers64.emplace_back (length);

                    for (auto& s : buffers64.back())
                        s = direction == 0 ? (static_cast<int> (in.byte()) - 128) / 128.0 * loudness : 0.0;

                    pointers64[direction].push_back (isNull ? nullptr : buffers64.back().data());
                }
                else
                {
                    buffers32.emplace_back (length);

                    for (auto& s : buffers32.back())
                        s = direction == 0 ? static_cast<float> (static_cast<int> (in.byte()) - 128) / 128.0f * loudness : 0.0f;

                    pointers32[direction].push_back (isNull ? nullptr : buffers32.back().data());
                }
            }
        }

        Vst::AudioBusBuffers buses[2][2] {};

        for (int direction = 0; direction < 2; ++direction)
            for (auto& bus : buses[direction])
            {
                bus.numChannels = channels[direction];

                if (use64)
                    bus.channelBuffers64 = pointers64[direction].empty() ? nullptr : pointers64[direction].data();
                else
                    bus.channelBuffers32 = pointers32[direction].empty() ? nullptr : pointers32[direction].data();
            }

        // Parameter changes anywhere: within the block in order, or unordered, or outside it.
        ParameterChanges changes, outputChanges;

        for (auto queues = in.byte() % 4; queues > 0; --queues)
        {
            int32 index = 0;
            auto* queue = changes.addParameterData (anyParameter (in), index);

            if (queue == nullptr)
                break;

            int32 lastOffset = -1;

            for (auto points = in.byte() % 4 + 1; points > 0; --points)
            {
                auto offset = static_cast<int32> (in.byte() % 16) * std::max (1, numSamples / 16);

                if (in.byte() < 40)
                    offset = static_cast<int32> (in.u32());

                const auto value = in.byte() < 60 ? anyValue (in) : static_cast<double> (in.byte()) / 255.0;
                orderKept = orderKept && offset > lastOffset && offset < std::max (numSamples, 1)
                            && std::isfinite (value) && value >= 0.0 && value <= 1.0;
                lastOffset = std::max (lastOffset, offset);
                queue->addPoint (offset, value, index);
            }
        }

        Vst::ProcessContext context {};
        context.sampleRate = 48000.0;
        context.state = in.flag() ? Vst::ProcessContext::kPlaying : 0;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = use64 ? Vst::kSample64 : Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = numBuses[0];
        data.numOutputs = numBuses[1];
        data.inputs = numBuses[0] > 0 ? buses[0] : nullptr;
        data.outputs = numBuses[1] > 0 ? buses[1] : nullptr;
        data.inputParameterChanges = in.byte() < 240 ? &changes : nullptr;
        data.outputParameterChanges = in.byte() < 240 ? &outputChanges : nullptr;
        data.processContext = in.byte() < 200 ? &context : nullptr;

        size_t operations = 0;

        {
            HeapWatch watch;
            processor->process (data);
            operations = watch.getCount();
        }

        if (orderKept && operations != 0)
            fail ("process() made " + std::to_string (operations) + " heap operations in a legal sequence");

        // Whatever the plug-in did with them, the host's own buffers must hold only numbers.
        for (const auto& channel : buffers32)
            for (auto s : channel)
                if (! std::isfinite (s))
                    fail ("a 32-bit buffer holds a sample that is not finite");

        for (const auto& channel : buffers64)
            for (auto s : channel)
                if (! std::isfinite (s))
                    fail ("a 64-bit buffer holds a sample that is not finite");
    }

    void editorStep (Input& in)
    {
        if (view == nullptr)
        {
            if (in.flag())
                return;

            view = owned (controller->createView (in.flag() ? Vst::ViewType::kEditor : "other"));
            viewAttached = false;
            return;
        }

        switch (in.byte() % 4)
        {
            case 0:
                view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID);
                break;

            case 1:
            {
                ViewRect rect {};
                view->getSize (&rect);
                rect.right = rect.left + static_cast<int32> (in.byte()) * 8;
                view->onSize (&rect);
                view->checkSizeConstraint (&rect);
                break;
            }

            case 2:
                // No window is there to attach to: the plug-in must refuse, not crash.
                if (! viewAttached)
                    viewAttached = view->attached (nullptr, kPlatformTypeX11EmbedWindowID) == kResultOk;
                break;

            default:
                if (viewAttached)
                    view->removed();

                view = nullptr;
                viewAttached = false;
                break;
        }
    }

    void checkController()
    {
        if (! controllerInitialised)
            return;

        for (auto id : parameterIDs)
        {
            const auto value = controller->getParamNormalized (id);

            if (! std::isfinite (value) || value < 0.0 || value > 1.0)
                fail ("the controller reports " + std::to_string (value) + " for parameter " + std::to_string (id));
        }
    }

    IPluginFactory& factory;
    IPtr<Vst::IComponent> component;
    IPtr<Vst::IAudioProcessor> processor;
    IPtr<Vst::IEditController> controller;
    IPtr<IPlugView> view;
    ComponentHandler handler;
    std::vector<uint8_t> saved;

    bool legal = true;
    bool componentInitialised = false, componentTerminated = false;
    bool controllerInitialised = false, controllerTerminated = false;
    bool connected = false, active = false, processing = false, setUp = false, viewAttached = false;
    int32 maxBlock = 0, sampleSize = Vst::kSample32, inputChannels = 2, outputChannels = 2;
};
} // namespace

#if TANU_UNLOAD_SEQUENCE
 #include <link.h>
 #include <sys/mman.h>
 #include <unistd.h>

namespace
{
// This target's own module object: it unloads and loads the module again between inputs.
Vst3Module& theModule()
{
    static Vst3Module module (Vst3Module::builtBundlePath());
    return module;
}

// The addresses the loaded module's segments occupy.
struct AddressRange
{
    uintptr_t start = 0, end = 0;
};

AddressRange addressesOf (const std::string& binary)
{
    struct Search
    {
        const std::string* name;
        AddressRange range;
    } search { &binary, {} };

    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* data)
        {
            auto& s = *static_cast<Search*> (data);

            if (info->dlpi_name == nullptr || *s.name != info->dlpi_name)
                return 0;

            for (int i = 0; i < info->dlpi_phnum; ++i)
            {
                const auto& header = info->dlpi_phdr[i];

                if (header.p_type != PT_LOAD)
                    continue;

                const auto start = info->dlpi_addr + header.p_vaddr;
                const auto end = start + header.p_memsz;
                s.range.start = s.range.start == 0 ? start : std::min (s.range.start, start);
                s.range.end = std::max (s.range.end, end);
            }

            return 1;
        },
        &search);

    const auto page = static_cast<uintptr_t> (sysconf (_SC_PAGESIZE));
    search.range.start &= ~(page - 1);
    search.range.end = (search.range.end + page - 1) & ~(page - 1);
    return search.range;
}

// libFuzzer keeps the coverage counters of every instrumented module it has seen and clears them
// before each input; a module that really left the process took them with it. Its addresses are
// filled with zeroed memory that cannot be executed, so libFuzzer's clearing lands there while code
// of the module that still ran after the unload (a thread left behind) faults as it would have.
// A module that kept itself loaded still occupies them, and nothing is mapped.
void coverUnmapped (AddressRange range)
{
    if (range.end <= range.start)
        return;

    mmap (reinterpret_cast<void*> (range.start), range.end - range.start, PROT_READ | PROT_WRITE,
          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
}

// The bytes that choose the ending come first: the shutdown calls, their order and the release
// order (CarelessShutdown.h), then whether the module stays loaded.
constexpr size_t endingSize = careless::encodedSize + 1;
} // namespace
#else
static Vst3Module& theModule()
{
    return Vst3Module::get();
}
#endif

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (! theModule().isLoaded())
    {
        std::fprintf (stderr, "cannot load the bundle: %s\n", theModule().getError().c_str());
        std::abort();
    }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return -1;

#if TANU_UNLOAD_SEQUENCE
    auto& module = theModule();

    if (! module.load())
        fail ("cannot load the bundle again: " + module.getError());

    const auto endingBytes = std::min (size, endingSize);
    Input ending (data, endingBytes);
    Input input (data + endingBytes, size - endingBytes);

    {
        Session session (*module.getFactory());
        session.run (input);
        session.letGo (careless::decode ([&ending]
                                         { return ending.byte(); }));
    }

    if (! ending.flag())
    {
        const auto range = addressesOf (module.getBinaryPath());
        module.unload();
        coverUnmapped (range);
    }
#else
    Input input (data, size);
    Session session (*theModule().getFactory());
    session.run (input);
#endif
    return 0;
}
