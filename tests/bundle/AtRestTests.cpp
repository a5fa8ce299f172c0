// TANU in a host that has set up its instances and then only waits, no window ever opened, as most
// of a project's plug-ins sit most of the time:
// - the process sleeps: no thread of the plug-in's wakes to poll, and it uses no CPU to speak of;
// - it needs no screen: no X library is loaded and no display connection made, even where DISPLAY
//   names a server that answers, and the host outlives that server going away;
// - the sleeping and waking hold up when two host threads make and release instances at once,
//   while the parameter trees' timers fire and the message-manager lock changes hands (also
//   run under ThreadSanitizer by scripts/sanitize.sh);
// - one more instance is made without waiting on the plug-in's message thread.
// Each case runs in a process of its own (gtest_discover_tests), which loads the module afresh.

#include "Parameters.h"
#include "ProcessInspection.h"
#include "Sanitizers.h"
#include "StressSeconds.h"
#include "Tracks.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tanu::host;
using namespace std::chrono_literals;

namespace
{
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

class IdleInstances : public ::testing::TestWithParam<IdleCase>
{
};

// What one instance may add is what the lightest plug-ins add to a host at rest (a few wake-ups a
// second); many instances must not add that much each.
TEST_P (IdleInstances, LetTheProcessSleep)
{
    const auto [count, maxWakeUps] = GetParam();
    // Spread over half a second: timers of the instances' own would not fire together.
    auto tracks = setUpTracks (Vst3Module::get(), count, 500ms / count);
    ASSERT_EQ (tracks.size(), size_t (count)) << "the instances did not all start";

    // What setting up sets in motion (the parameter trees' first flushes) dies down first.
    std::this_thread::sleep_for (3s);
    const auto cost = measureAtRest (4s);
    std::printf ("%d idle instances: %.1f wake-ups a second, %.3f %% of a core\n", count, cost.wakeUpsPerSecond, cost.cpuPercent);

    EXPECT_LE (cost.wakeUpsPerSecond, maxWakeUps) << "the process keeps waking while nothing happens";
    // A thread spinning without sleeping would not show in the wake-ups, but here.
    EXPECT_LE (cost.cpuPercent, 1.0) << "the process uses CPU while nothing happens";

    // Asleep is not stuck: the instances still play, save and restore.
    EXPECT_TRUE (playAndSave (tracks));
}

INSTANTIATE_TEST_SUITE_P (AtRest, IdleInstances, ::testing::Values (IdleCase { 1, 5.0 }, IdleCase { 16, 40.0 }),
                          [] (const auto& p)
                          { return std::to_string (p.param.instances) + "Instances"; });

//==============================================================================
// A project loads its tracks' plug-ins one after another: one more instance, made, connected, set up
// and played, must not wait on the plug-in's message thread. Each hand-over of the message-manager
// lock wakes that thread and makes the host's thread wait for it, which costs more than making the
// instance. The message thread is found as the thread that waits in its run loop's poll() at rest.
TEST (FurtherInstance, IsMadeWithoutRoundTripsToTheMessageThread)
{
    auto first = setUpTracks (Vst3Module::get(), 1);
    ASSERT_EQ (first.size(), 1u);
    std::this_thread::sleep_for (3s);

    const auto messageThread = threadsWaitingInPoll();
    ASSERT_EQ (messageThread.size(), 1u) << "not one thread of the plug-in's waits in a run loop";

    const auto before = wakeUpsOf (messageThread);
    const auto othersBefore = wakeUpsOfOtherThreads();
    auto further = setUpTracks (Vst3Module::get(), 1);
    const auto wakeUps = wakeUpsOf (messageThread) - before;
    const auto othersWakeUps = wakeUpsOfOtherThreads() - othersBefore;
    ASSERT_EQ (further.size(), 1u);
    std::printf ("a further instance woke the message thread %lld times, the plug-in's threads %lld times\n",
                 wakeUps, othersWakeUps);

    EXPECT_EQ (wakeUps, 0) << "making an instance waited on the plug-in's message thread";
}

//==============================================================================
// With no display to show it on, the host that asks for the window gets no view, as from a plug-in
// without an editor, and the instance goes on as before: not a crash, a hang or a window on some
// other display.
TEST (WithoutADisplay, AskingForTheWindowGivesNoViewAndTheInstanceGoesOn)
{
    auto tracks = setUpTracks (Vst3Module::get(), 1);
    ASSERT_EQ (tracks.size(), 1u);

    // Unset, a name Xlib cannot parse, and a display no server answers on.
    for (const char* display : { static_cast<const char*> (nullptr), "no-screen", "unix:65535" })
    {
        SCOPED_TRACE (display != nullptr ? display : "DISPLAY unset");

        if (display != nullptr)
            setenv ("DISPLAY", display, 1);
        else
            unsetenv ("DISPLAY");

        EXPECT_EQ (createEditorView (*tracks.front().instance), nullptr);
        EXPECT_TRUE (playAndSave (tracks));
    }
}

//==============================================================================
// Every instance made and released takes the message-manager lock (the framework releases the
// plug-in under it), each new parameter tree joins the flush timer and each released one leaves it,
// and each value set through the controller reaches the tree on the message thread: the thread that
// now sleeps until it is woken is woken from both threads, over and over.
TEST (TwoHostThreads, MakeAndReleaseInstancesWhileTimersFireAndTheLockChangesHands)
{
    auto& module = Vst3Module::get();
    std::atomic<int> cycles { 0 }, failures { 0 };
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (tanu::support::stressSeconds());

    const auto work = [&] (unsigned seed)
    {
        for (unsigned turn = seed; std::chrono::steady_clock::now() < end; turn += 2)
        {
            auto tracks = setUpTracks (module, 1 + int (turn % 3));

            if (tracks.empty())
            {
                ++failures;
                return;
            }

            for (auto& track : tracks)
                track.instance->controller->setParamNormalized (tanu::support::gainParameters[0].vst3ID, double (turn % 10) / 10.0);

            if (! playAndSave (tracks))
                ++failures;

            ++cycles;
        }
    };

    std::thread other (work, 1u);
    work (0u);
    other.join();

    EXPECT_EQ (failures.load(), 0);
    EXPECT_GT (cycles.load(), 0);

#if ! TANU_TSAN
    // Afterwards the process is at rest again. (ThreadSanitizer's own background thread wakes ten
    // times a second, so the count means nothing there.)
    std::this_thread::sleep_for (2s);
    EXPECT_LE (measureAtRest (2s).wakeUpsPerSecond, 5.0);
#endif
}

//==============================================================================
// Run on a private X server whose process ID is in TANU_XVFB_PID (scripts/lib/with-xvfb.sh).
TEST (WithoutAWindow, NoDisplayIsOpenedAndTheHostOutlivesTheXServer)
{
    const auto* display = std::getenv ("DISPLAY");
    const auto* serverPid = std::getenv ("TANU_XVFB_PID");
    ASSERT_TRUE (display != nullptr && serverPid != nullptr) << "run this under scripts/lib/with-xvfb.sh";
    ASSERT_FALSE (Vst3Module::wasOpened()) << "this test needs a process that has not opened the module";
    ASSERT_FALSE (mapsFileNamed ("libX11.so")) << "the test program itself must not load the X11 library";

    Vst3Module module (Vst3Module::builtBundlePath());
    ASSERT_TRUE (module.isLoaded()) << module.getError();

    {
        auto tracks = setUpTracks (module, 2);
        ASSERT_EQ (tracks.size(), 2u);
        ASSERT_TRUE (playAndSave (tracks));

        EXPECT_FALSE (mapsFileNamed ("libX11.so")) << "the X11 library was loaded, though no window was asked for";

        // The server goes away under the running instances, as when the desktop session on that
        // display ends. A process connected to it would be ended by Xlib as soon as the plug-in's
        // thread noticed.
        const auto pid = static_cast<pid_t> (std::atoi (serverPid));
        ASSERT_EQ (kill (pid, SIGTERM), 0);

        for (int i = 0; i < 100 && kill (pid, 0) == 0; ++i)
            std::this_thread::sleep_for (50ms);

        ASSERT_NE (kill (pid, 0), 0) << "the X server did not stop";
        std::this_thread::sleep_for (500ms);

        EXPECT_TRUE (playAndSave (tracks)) << "the instances stopped working when the X server went away";
    }

    module.unload();
}
} // namespace
