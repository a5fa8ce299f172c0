// A careless LV2 host: it instantiates TANU, activates and runs it, and then unloads the module with
// only some of the shutdown calls (deactivate, cleanup) or none, while the plug-in's message thread
// still runs: through lilv_world_free, or by a dlclose of its own on a module it opened itself.
// Whatever it left behind, the module must not take the host's process down, at the unload or at the
// process's exit; after a proper shutdown it must leave the process's memory.
// Each run has a process of its own (tests/support/CarelessRuns.h).

#include "CarelessRuns.h"
#include "Lv2Host.h"
#include "ProcessInspection.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tanu::lv2host;
using namespace tanu::runs;

namespace
{
constexpr int numRuns = 100;

enum class Unload {
    worldFree, // lilv_world_free, with whatever instances lilv made left as they are
    dlclose,   // the host's own dlopen handle closed
};

struct Scenario
{
    Unload unload = Unload::worldFree;
    int numInstances = 1;
    bool activate = true;
    int numBlocks = 1;
    bool deactivate = true;
    bool cleanup = true;

    bool isProperShutdown() const { return cleanup && (deactivate || ! activate); }

    std::string describe() const
    {
        std::ostringstream text;
        text << (unload == Unload::worldFree ? "lilv_world_free" : "dlclose") << ", " << numInstances << " instances"
             << (activate ? ", activated" : "") << ", " << numBlocks << " blocks;" << (deactivate ? " deactivate" : "")
             << (cleanup ? " cleanup" : "") << (! deactivate && ! cleanup ? " no shutdown calls" : "");
        return text.str();
    }
};

Scenario drawScenario (std::mt19937& random)
{
    const auto chance = [&random] (int percent)
    { return static_cast<int> (random() % 100) < percent; };

    Scenario s;
    s.unload = chance (50) ? Unload::worldFree : Unload::dlclose;
    s.numInstances = 1 + static_cast<int> (random() % 3);
    s.activate = chance (80);
    s.numBlocks = static_cast<int> (random() % 5);

    // A quarter of the runs shut down properly; the others make each call by chance.
    const auto proper = chance (25);
    s.deactivate = proper || chance (50);
    s.cleanup = proper || chance (50);
    return s;
}

//==============================================================================
// The plug-in's calls as a host without lilv makes them, on a module it opened itself.
int runWithOwnHandle (const Scenario& s, const World& world)
{
    auto* module = dlopen (world.getBinaryPath().c_str(), RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
        return notLoaded;

    using Entry = const LV2_Descriptor* (*) (uint32_t);
    const auto entry = reinterpret_cast<Entry> (dlsym (module, "lv2_descriptor"));
    const auto* descriptor = entry != nullptr ? entry (0) : nullptr;

    if (descriptor == nullptr)
        return notLoaded;

    std::array<std::vector<float>, 4> audio;
    for (auto& channel : audio)
        channel.assign (512, 0.25f);

    std::array<float, numPorts> controls { 0, 0, 0, 0, 3.0f, -3.0f, 6.0f, -6.0f, 1.0f };
    const LV2_Feature* const noFeatures[] { nullptr };

    for (int i = 0; i < s.numInstances; ++i)
    {
        auto* handle = descriptor->instantiate (descriptor, 48000.0, world.getBundlePath().c_str(), noFeatures);

        if (handle == nullptr)
            return noInstance;

        for (uint32_t port = 0; port < numPorts; ++port)
            descriptor->connect_port (handle, port, port < 4 ? audio[port].data() : &controls[port]);

        if (s.activate)
            descriptor->activate (handle);

        for (int block = 0; block < s.numBlocks; ++block)
            descriptor->run (handle, 512);

        if (s.activate && s.deactivate)
            descriptor->deactivate (handle);

        if (s.cleanup)
            descriptor->cleanup (handle);
    }

    dlclose (module);
    return 0;
}

// The same calls through lilv, then the world freed.
int runThroughLilv (const Scenario& s, World& world)
{
    std::vector<std::unique_ptr<Instance>> instances;

    for (int i = 0; i < s.numInstances; ++i)
    {
        auto instance = std::make_unique<Instance> (world);

        if (! instance->isValid())
            return noInstance;

        if (s.activate)
            instance->activate();

        for (int block = 0; block < s.numBlocks; ++block)
            instance->run (512);

        if (s.deactivate)
            instance->deactivate();

        // Without cleanup the host forgets the instance: lilv never calls it, nor closes its module.
        if (! s.cleanup)
            instance->abandon();
        else
            instance->freeWithoutDeactivating();

        instances.push_back (std::move (instance));
    }

    instances.clear();
    world.free();
    return 0;
}

// The child's whole run; its result is the process's exit status.
int runScenario (const Scenario& s, const std::string& bundle)
{
    World world (bundle);

    if (! world.isLoaded())
        return notLoaded;

    const auto binary = std::filesystem::canonical (world.getBinaryPath()).string();

    if (const auto failed = s.unload == Unload::dlclose ? runWithOwnHandle (s, world) : runThroughLilv (s, world); failed != 0)
        return failed;

    world.free();

    // Threads left behind run on in a host's process; give them time to reach unmapped code.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));

    const auto mapped = tanu::host::isMapped (binary);

    if (s.isProperShutdown() && mapped)
        return cleanButStillMapped;

    return mapped ? keptLoaded : unloaded;
}

TEST (CarelessLv2Host, SurvivesUnloadingWithoutCleanupAndUnloadsAfterAProperOne)
{
    const auto bundle = builtBundlePath();
    tanu::runs::expectEveryCarelessRunSurvives (
        numRuns, [] (std::mt19937& random)
        { return drawScenario (random); },
        [&bundle] (const Scenario& scenario)
        { return runScenario (scenario, bundle); });
}
} // namespace
