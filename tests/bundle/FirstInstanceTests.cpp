// The first instance in a process starts the plug-in's message thread, and no other: its timers run
// from that thread's run loop. The host's thread must not wait for a new thread to be scheduled and
// run: on a busy machine that can take long, and it used to cost every project load about half a
// millisecond.
// Shown by holding back every thread the process starts while the first instance is made, set up
// and played. Nor should the host's thread start more threads, or find out which host it is in more
// often, than it must: each thread started there cost it about a tenth of a millisecond, and each
// reading of the link to the host's executable a system call.
//
// This program's own pthread_create and readlink come before the C library's for the module too
// (the executable exports them). While the gate is closed, pthread_create starts each new thread at
// a step that waits for the gate to open; both count their callers. Not in the sanitizer trees,
// whose runtimes own pthread_create.

#include "ProcessInspection.h"
#include "Sanitizers.h"
#include "Tracks.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#if ! (TANU_ASAN || TANU_TSAN || TANU_MSAN)

using namespace tanu::host;
using namespace std::chrono_literals;

namespace
{
std::mutex gateMutex;
std::condition_variable gateOpened;
bool gateClosed = false;
int threadsHeld = 0;

// What the thread being watched (the host's) did while `watched` was set.
std::atomic<bool> watching { false };
std::thread::id watched;
std::atomic<int> threadsStartedByWatched { 0 };
std::atomic<int> executableLinkReadsByWatched { 0 };

bool isWatched() { return watching && std::this_thread::get_id() == watched; }

void watchThisThread()
{
    threadsStartedByWatched = 0;
    executableLinkReadsByWatched = 0;
    watched = std::this_thread::get_id();
    watching = true;
}

struct ThreadStart
{
    void* (*routine) (void*);
    void* argument;
};

void* startBehindTheGate (void* start)
{
    const auto [routine, argument] = *static_cast<ThreadStart*> (start);
    delete static_cast<ThreadStart*> (start);

    {
        std::unique_lock lock { gateMutex };
        gateOpened.wait (lock, []
                         { return ! gateClosed; });
    }

    return routine (argument);
}

void closeGate()
{
    const std::scoped_lock lock { gateMutex };
    gateClosed = true;
    threadsHeld = 0;
}

// Lets the held threads go on; returns how many were held.
int openGate()
{
    int held = 0;

    {
        const std::scoped_lock lock { gateMutex };
        gateClosed = false;
        held = threadsHeld;
    }

    gateOpened.notify_all();
    return held;
}
} // namespace

extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*routine) (void*), void* argument)
{
    using Create = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
    static const auto create = reinterpret_cast<Create> (dlsym (RTLD_NEXT, "pthread_create"));

    if (isWatched())
        ++threadsStartedByWatched;

    {
        const std::scoped_lock lock { gateMutex };

        if (gateClosed)
        {
            ++threadsHeld;
            return create (thread, attributes, startBehindTheGate, new ThreadStart { routine, argument });
        }
    }

    return create (thread, attributes, routine, argument);
}

extern "C" ssize_t readlink (const char* path, char* buffer, size_t size)
{
    using Read = ssize_t (*) (const char*, char*, size_t);
    static const auto read = reinterpret_cast<Read> (dlsym (RTLD_NEXT, "readlink"));

    if (isWatched() && std::strcmp (path, "/proc/self/exe") == 0)
        ++executableLinkReadsByWatched;

    return read (path, buffer, size);
}

TEST (FirstInstance, IsMadeSetUpAndPlayedBeforeThePluginsNewThreadsRun)
{
    auto& module = Vst3Module::get();
    std::mutex madeMutex;
    std::condition_variable madeChanged;
    bool made = false;
    std::atomic<bool> gateForced { false };

    // If making the instance waits on a held thread, this lets the threads go after a while, so that
    // the test ends with a failure instead of a hang. Started before the gate closes.
    const auto letTheThreadsGoIfStuck = [&]
    {
        std::unique_lock lock { madeMutex };

        if (! madeChanged.wait_for (lock, 5s, [&]
                                    { return made; }))
        {
            gateForced = true;
            openGate();
        }
    };

    std::thread watchdog (letTheThreadsGoIfStuck);

    closeGate();
    auto tracks = setUpTracks (module, 1);

    {
        const std::scoped_lock lock { madeMutex };
        made = true;
    }

    madeChanged.notify_all();
    watchdog.join();
    const auto held = openGate();
    std::printf ("threads held back while the first instance was made: %d\n", held);

    ASSERT_EQ (tracks.size(), 1u) << "the first instance did not start processing";
    EXPECT_FALSE (gateForced) << "making the first instance waited for a thread of the plug-in's to run";
    EXPECT_GE (held, 1) << "the first instance started no thread: nothing was held back";

    // With its threads running the instance goes on as any other: it plays, saves and restores.
    EXPECT_TRUE (playAndSave (tracks));
}

// Finding the host's executable takes one reading of its link (/proc/self/exe). The framework took
// three (once to see that it is a link, twice to follow it), and did so for every place that asked
// which host it runs in: twice for the first instance. It also started the timer thread on whichever
// thread first added a timer: the host's, as the first instance's parameter state started its flush
// timer; later on the message thread, which still made a second thread for the plug-in, and woke
// the process three times for every round of timers.
TEST (FirstInstance, StartsOnlyTheMessageThreadAndFindsTheHostOnce)
{
    const auto threadsBefore = threads().size();
    watchThisThread();
    auto tracks = setUpTracks (Vst3Module::get(), 1);
    watching = false;
    ASSERT_EQ (tracks.size(), 1u) << "the first instance did not start processing";
    std::printf ("the host's thread started %d threads and read the executable's link %d times\n",
                 threadsStartedByWatched.load(), executableLinkReadsByWatched.load());

    EXPECT_EQ (threadsStartedByWatched, 1) << "the host's thread started other threads than the message thread";
    EXPECT_LE (executableLinkReadsByWatched, 1) << "the host's executable was looked up more than once, or took more than one reading";

    // The parameter state's flush timer, first due 100 ms after the instance was made, then less
    // and less often, fires from the message thread's run loop: the plug-in runs that thread alone,
    // and it wakes for the timer (at rest nothing else wakes it).
    auto messageThread = threadsWaitingInPoll();

    for (auto tries = 0; messageThread.size() != 1 && tries < 200; ++tries)
    {
        std::this_thread::sleep_for (10ms);
        messageThread = threadsWaitingInPoll();
    }

    ASSERT_EQ (messageThread.size(), 1u) << "not one thread of the plug-in's waits in a run loop";
    const auto wakeUpsBefore = wakeUpsOf (messageThread);
    std::this_thread::sleep_for (1500ms);
    const auto timerWakeUps = wakeUpsOf (messageThread) - wakeUpsBefore;
    std::printf ("the plug-in runs %zu threads; its message thread woke %lld times in 1.5 s\n",
                 threads().size() - threadsBefore, timerWakeUps);

    EXPECT_EQ (threads().size(), threadsBefore + 1) << "the plug-in runs threads besides its message thread";
    EXPECT_GE (timerWakeUps, 1) << "the message thread slept through the flush timer";
    EXPECT_TRUE (playAndSave (tracks));
}

#endif
