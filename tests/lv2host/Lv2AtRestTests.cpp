// TANU.lv2 in a host that has set up its instances and then only waits, no window ever opened:
// - the process sleeps: no thread of the plug-in's wakes to poll, and it uses no CPU to speak of;
// - it needs no screen: no X library is loaded and no display connection made, even where DISPLAY
//   names a server that answers, and the host outlives that server going away.
// Each case runs in a process of its own (gtest_discover_tests), which loads the module afresh; the
// program links no X library, so that the module's loading one shows.

#include "Lv2Host.h"
#include "ProcessInspection.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tanu::lv2host;
using namespace std::chrono_literals;
using tanu::host::mapsFileNamed;

namespace
{
using Instances = std::vector<std::unique_ptr<Instance>>;

// Instances as a host keeps them on its tracks: instantiated, activated and one block run through
// each, `spacing` apart, as a user adds them or a project loads them.
Instances setUpInstances (World& world, int count, std::chrono::milliseconds spacing = 0ms)
{
    Instances instances;

    for (int i = 0; i < count; ++i)
    {
        std::this_thread::sleep_for (spacing);
        auto instance = std::make_unique<Instance> (world);

        if (! instance->isValid())
            return {};

        instance->activate();
        instance->run (512);
        instances.push_back (std::move (instance));
    }

    return instances;
}

// A block through every instance, and every instance's state saved and restored, as a host saving
// and reopening its session does; false if any of it failed or played something not finite.
bool playAndSave (Instances& instances)
{
    for (auto& instance : instances)
    {
        instance->gain (0) = instance->gain (0) > 0.0f ? -3.0f : 3.0f;
        instance->run (512);

        for (auto& channel : instance->outputs)
            for (size_t i = 0; i < 512; ++i)
                if (! std::isfinite (channel[i]))
                    return false;

        const auto saved = instance->save();

        if (saved.empty() || ! instance->restore (saved))
            return false;
    }

    return true;
}

bool mapsAnXLibrary()
{
    return mapsFileNamed ("libX11.so") || mapsFileNamed ("libxcb.so");
}

//==============================================================================
struct IdleCase
{
    int instances;
    double maxWakeUpsPerSecond;
};

void PrintTo (const IdleCase& c, std::ostream* os)
{
    *os << c.instances << " instances";
}

class IdleLv2Instances : public ::testing::TestWithParam<IdleCase>
{
};

// What one instance may add is what the lightest plug-ins add to a host at rest (a few wake-ups a
// second); many instances must not add that much each.
TEST_P (IdleLv2Instances, LetTheProcessSleep)
{
    const auto [count, maxWakeUps] = GetParam();
    World world;
    ASSERT_TRUE (world.isLoaded()) << world.getError();

    // Spread over half a second: timers of the instances' own would not fire together.
    auto instances = setUpInstances (world, count, 500ms / count);
    ASSERT_EQ (instances.size(), size_t (count)) << "the instances did not all start";
    EXPECT_FALSE (mapsAnXLibrary()) << "an X library was loaded, though no window was asked for";

    // What setting up sets in motion dies down first.
    std::this_thread::sleep_for (3s);
    const auto cost = tanu::host::measureAtRest (4s);
    std::printf ("%d idle instances: %.1f wake-ups a second, %.3f %% of a core\n", count, cost.wakeUpsPerSecond, cost.cpuPercent);

    EXPECT_LE (cost.wakeUpsPerSecond, maxWakeUps) << "the process keeps waking while nothing happens";
    // A thread spinning without sleeping would not show in the wake-ups, but here.
    EXPECT_LE (cost.cpuPercent, 1.0) << "the process uses CPU while nothing happens";

    // Asleep is not stuck: the instances still play, save and restore.
    EXPECT_TRUE (playAndSave (instances));
}

INSTANTIATE_TEST_SUITE_P (AtRest, IdleLv2Instances, ::testing::Values (IdleCase { 1, 5.0 }, IdleCase { 16, 40.0 }),
                          [] (const auto& p)
                          { return std::to_string (p.param.instances) + "Instances"; });

//==============================================================================
// With no display to show it on, a host that asks for the window gets none (instantiate returns
// null), as from a plug-in without one, rather than a window with no X window to embed; and the
// instance goes on as before: not a crash, a hang or a window on some other display.
TEST (Lv2WithoutADisplay, AskingForTheWindowGivesNoneAndTheInstanceGoesOn)
{
    World world;
    ASSERT_TRUE (world.isLoaded()) << world.getError();
    auto instances = setUpInstances (world, 1);
    ASSERT_EQ (instances.size(), 1u);

    // A name Xlib cannot parse, and a display no server answers on.
    for (const char* display : { "no-screen", "unix:65535" })
    {
        SCOPED_TRACE (display);
        setenv ("DISPLAY", display, 1);

        {
            // Any window ID: there is no server to own it.
            Ui ui (world, *instances.front(), 0x200001);
            EXPECT_FALSE (ui.isOpen()) << "instantiate made a window without a display, with the X window 0x" << std::hex
                                       << ui.getWidget();
        }

        EXPECT_TRUE (playAndSave (instances));
    }
}

//==============================================================================
// The X server's open connections, seen from its side: the sockets among its file descriptors (its
// own listening ones and one for each client).
int socketsOfProcess (pid_t pid)
{
    int sockets = 0;
    std::error_code error;

    for (const auto& fd : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/fd", error))
        if (std::filesystem::read_symlink (fd.path(), error).string().rfind ("socket:", 0) == 0)
            ++sockets;

    return sockets;
}

// Run on a private X server whose process ID is in TANU_XVFB_PID (scripts/lib/with-xvfb.sh).
TEST (Lv2WithoutAWindow, NoDisplayIsOpenedAndTheHostOutlivesTheXServer)
{
    const auto* display = std::getenv ("DISPLAY");
    const auto* serverPid = std::getenv ("TANU_XVFB_PID");
    ASSERT_TRUE (display != nullptr && serverPid != nullptr) << "run this under scripts/lib/with-xvfb.sh";
    ASSERT_FALSE (mapsAnXLibrary()) << "the test program itself must not load an X library";
    const auto server = static_cast<pid_t> (std::atoi (serverPid));
    const auto serverSockets = socketsOfProcess (server);
    ASSERT_GT (serverSockets, 0) << "the X server's descriptors cannot be read";

    World world;
    ASSERT_TRUE (world.isLoaded()) << world.getError();

    {
        auto instances = setUpInstances (world, 2);
        ASSERT_EQ (instances.size(), 2u);
        ASSERT_TRUE (playAndSave (instances));
        std::this_thread::sleep_for (500ms);

        EXPECT_FALSE (mapsAnXLibrary()) << "an X library was loaded, though no window was asked for";
        EXPECT_EQ (socketsOfProcess (server), serverSockets) << "the X server has a new client";

        // The server goes away under the running instances, as when the desktop session on that
        // display ends. A process connected to it would be ended by Xlib as soon as the plug-in's
        // thread noticed.
        ASSERT_EQ (kill (server, SIGTERM), 0);

        for (int i = 0; i < 100 && kill (server, 0) == 0; ++i)
            std::this_thread::sleep_for (50ms);

        ASSERT_NE (kill (server, 0), 0) << "the X server did not stop";
        std::this_thread::sleep_for (500ms);

        EXPECT_TRUE (playAndSave (instances)) << "the instances stopped working when the X server went away";
        auto more = setUpInstances (world, 1);
        EXPECT_EQ (more.size(), 1u) << "no new instance after the X server went away";
        EXPECT_TRUE (playAndSave (more));
    }
}
} // namespace
