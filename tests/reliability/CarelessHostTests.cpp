// A careless host: it creates the component and the controller, connects them, sets up processing,
// activates, processes some blocks, and then lets go of every interface with only some of the
// shutdown calls (setProcessing(false), setActive(false), disconnecting, terminate()) or none, in
// any order, and unloads the module (ModuleExit, dlclose). Whatever it left behind, the module must
// not take the host's process down, at the unload or afterwards; after a proper shutdown it must
// still leave the process's memory.
// Each run has a process of its own (tests/support/CarelessRuns.h).

#include "CarelessRuns.h"
#include "CarelessShutdown.h"
#include "Parameters.h"
#include "ProcessInspection.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tanu::host;
using namespace tanu::runs;

namespace
{
constexpr int numRuns = 200;

// A parameter queue of any length, as a host that sends dense automation hands over.
class LongQueue final : public U::ImplementsNonDestroyable<U::Directly<Vst::IParamValueQueue>>
{
public:
    explicit LongQueue (Vst::ParamID parameter) : id (parameter) {}

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32> (points.size()); }

    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kInvalidArgument;

        offset = points[static_cast<size_t> (index)].first;
        value = points[static_cast<size_t> (index)].second;
        return kResultOk;
    }

    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        index = getPointCount();
        points.emplace_back (offset, value);
        return kResultOk;
    }

private:
    Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

class LongChanges final : public U::ImplementsNonDestroyable<U::Directly<Vst::IParameterChanges>>
{
public:
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32> (queues.size()); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t> (index)] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        index = getParameterCount();
        queues.emplace_back (id);
        return &queues.back();
    }

private:
    std::vector<LongQueue> queues;
};

constexpr Vst::ParamID lowShelfGainID = tanu::support::gainParameters[0].vst3ID;

//==============================================================================
struct Scenario
{
    double sampleRate = 48000.0;
    int32 maxBlock = 512;
    int numBlocks = 0;
    int queuePoints = 0; // points of automation per block, 0 for none
    bool activateTwice = false;
    bool startProcessing = false;
    bool openView = false;

    // The shutdown calls the host makes before it lets go, in the workflow's order, and the order in
    // which it then drops its references.
    careless::Ending ending;

    bool isProperShutdown() const { return ending.makesEveryCall(); }

    std::string describe() const
    {
        std::ostringstream text;
        text << sampleRate << " Hz, blocks of " << maxBlock << " x" << numBlocks << ", " << queuePoints
             << " automation points" << (activateTwice ? ", activated twice" : "")
             << (startProcessing ? ", processing on" : "") << (openView ? ", view made" : "") << "; "
             << ending.describe();
        return text.str();
    }
};

Scenario drawScenario (std::mt19937& random)
{
    const auto chance = [&random] (int percent)
    { return static_cast<int> (random() % 100) < percent; };
    const auto pick = [&random] (const auto& table)
    { return table[random() % std::size (table)]; };

    static const double rates[] { 1.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 1.0e6 };
    static const int32 blocks[] { 1, 32, 256, 512, 4096 };
    static const int points[] { 0, 1, 16, 200 };

    Scenario s;
    s.sampleRate = pick (rates);
    s.maxBlock = pick (blocks);
    s.numBlocks = static_cast<int> (random() % 9);
    s.queuePoints = pick (points);
    s.activateTwice = chance (30);
    s.startProcessing = chance (80);
    s.openView = chance (30);

    // A quarter of the runs shut down properly; the others make each call by chance. The view is
    // never attached, so removing it is no call to leave out.
    using careless::Call;
    const auto proper = chance (25);
    s.ending.calls = careless::Ending::bit (Call::removeView);

    for (auto call : { Call::stopProcessing, Call::deactivate, Call::disconnect, Call::terminateController, Call::terminateComponent })
        if (proper || chance (50))
            s.ending.calls |= careless::Ending::bit (call);

    using careless::Reference;
    s.ending.releaseOrder = { Reference::component, Reference::processor, Reference::controller, Reference::view };
    std::shuffle (s.ending.releaseOrder.begin(), s.ending.releaseOrder.end(), random);
    return s;
}

//==============================================================================
// The child's whole run; its result is the process's exit status.
int runScenario (const Scenario& s, const std::string& bundle)
{
    Vst3Module module (bundle);

    if (! module.isLoaded())
        return notLoaded;

    const auto binary = std::filesystem::canonical (module.getBinaryPath()).string();

    {
        auto& factory = *module.getFactory();
        IPtr<Vst::IComponent> component;
        IPtr<Vst::IEditController> controller;

        for (int32 i = 0; i < factory.countClasses() && component == nullptr; ++i)
        {
            PClassInfo info {};
            Vst::IComponent* made = nullptr;

            if (factory.getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0
                && factory.createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&made)) == kResultOk)
                component = owned (made);
        }

        if (component == nullptr)
            return noInstance;

        TUID controllerID {};
        component->getControllerClassId (controllerID);
        Vst::IEditController* madeController = nullptr;

        if (factory.createInstance (controllerID, Vst::IEditController::iid, reinterpret_cast<void**> (&madeController)) != kResultOk
            || madeController == nullptr)
            return noInstance;

        controller = owned (madeController);
        auto processor = U::cast<Vst::IAudioProcessor> (component);
        ComponentHandler handler;

        component->initialize (getHostApplication().unknownCast());
        controller->initialize (getHostApplication().unknownCast());
        controller->setComponentHandler (&handler);

        {
            auto a = U::cast<Vst::IConnectionPoint> (component);
            auto b = U::cast<Vst::IConnectionPoint> (controller);
            a->connect (b);
            b->connect (a);
        }

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, s.maxBlock, s.sampleRate };
        processor->setupProcessing (setup);
        component->setActive (true);

        if (s.activateTwice)
            component->setActive (true);

        if (s.startProcessing)
            processor->setProcessing (true);

        IPtr<IPlugView> view;

        if (s.openView)
            view = owned (controller->createView (Vst::ViewType::kEditor));

        const auto input = makeNoiseSignal (2, s.maxBlock);
        Signal output (2, std::vector<float> (static_cast<size_t> (s.maxBlock)));

        for (int block = 0; block < s.numBlocks; ++block)
        {
            float* in[] { const_cast<float*> (input[0].data()), const_cast<float*> (input[1].data()) };
            float* out[] { output[0].data(), output[1].data() };
            auto inputs = busOf (2, in);
            auto outputs = busOf (2, out);
            LongChanges changes;

            if (s.queuePoints > 0)
            {
                int32 index = 0;
                auto* queue = changes.addParameterData (lowShelfGainID, index);

                for (int p = 0; p < s.queuePoints; ++p)
                    queue->addPoint (p * s.maxBlock / s.queuePoints, (p % 7) / 6.0, index);
            }

            auto data = realtimeBlock (inputs, outputs, s.maxBlock, &changes, nullptr, nullptr);
            processor->process (data);
        }

        // The host's shutdown, as far as it goes, and its references dropped.
        auto viewAttached = false, connected = true;
        careless::letGo (s.ending, { component, processor, controller, view, viewAttached, connected });
    }

    module.unload();

    // Threads left behind run on in a host's process; give them time to reach unmapped code.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));

    const auto mapped = isMapped (binary);

    if (s.isProperShutdown() && mapped)
        return cleanButStillMapped;

    return mapped ? keptLoaded : unloaded;
}

TEST (CarelessHost, SurvivesLettingGoWithoutShutdownAndUnloadsAfterAProperOne)
{
    const auto bundle = Vst3Module::builtBundlePath();
    tanu::runs::expectEveryCarelessRunSurvives (
        numRuns, [] (std::mt19937& random)
        { return drawScenario (random); },
        [&bundle] (const Scenario& scenario)
        { return runScenario (scenario, bundle); });
}
} // namespace
