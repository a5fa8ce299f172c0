// The first instance in a process starts the plug-in's message thread (and its timer thread). The
// host's thread must not wait for a new thread to be scheduled and run: on a busy machine that can
// take long, and it used to cost every project load about half a millisecond. Shown by holding
// back every thread the process starts while the first instance is made, set up and played.
//
// The holding back: this program's own pthread_create comes before the C library's for the module
// too (the executable exports it), and while the gate is closed it starts each new thread at a step
// that waits for the gate to open. Not in the sanitizer trees, whose runtimes own pthread_create.

#include "Sanitizers.h"
#include "Tracks.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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

#endif
