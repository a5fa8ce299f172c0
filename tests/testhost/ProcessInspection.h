#pragma once

// What a test can see of its own process through /proc: whether a module's file is still mapped
// after it was unloaded, which threads are running (a module's threads must end with it), and what
// the process costs while the host only waits.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace tanu::host
{
// True while any mapping of this process comes from the file at this path.
inline bool isMapped (const std::string& binary)
{
    std::ifstream maps ("/proc/self/maps");

    for (std::string line; std::getline (maps, line);)
        if (line.size() >= binary.size() && line.compare (line.size() - binary.size(), binary.size(), binary) == 0)
            return true;

    return false;
}

// The process's threads, each as "ID (name)", to compare before and after and to name in a failure.
inline std::set<std::string> threads()
{
    std::set<std::string> result;

    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (entry.path() / "comm");
        std::string name;
        std::getline (comm, name);
        result.insert (entry.path().filename().string() + " (" + name + ")");
    }

    return result;
}

// True while any mapping of this process comes from a file whose name contains `fragment`
// ("libX11.so", say).
inline bool mapsFileNamed (const std::string& fragment)
{
    std::ifstream maps ("/proc/self/maps");

    for (std::string line; std::getline (maps, line);)
        if (line.find (fragment) != std::string::npos)
            return true;

    return false;
}

// How often a thread went to sleep and was woken, counted by the kernel: its voluntary context
// switches, from its /proc status file (0 once the thread has ended).
inline long long voluntaryContextSwitches (const std::filesystem::path& status)
{
    std::ifstream file (status);

    for (std::string line; std::getline (file, line);)
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
            return std::stoll (line.substr (line.find (':') + 1));

    return 0LL;
}

// How often the threads of this process went to sleep and were woken: the sum of every thread's
// voluntary context switches, the calling thread's left out.
inline long long wakeUpsOfOtherThreads()
{
    long long total = 0;

    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        total += voluntaryContextSwitches (entry.path() / "status");

    return total - voluntaryContextSwitches ("/proc/thread-self/status");
}

// The IDs of the threads that wait in poll() at this moment: a run loop's, such as the plug-in's
// message thread at rest. From each thread's /proc syscall file, whose first field is the number of
// the call it is blocked in.
inline std::set<std::string> threadsWaitingInPoll()
{
    std::set<std::string> result;

    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream file (entry.path() / "syscall");
        long number = -1;

        if (! (file >> number))
            continue;

        const auto waitsInPoll = number == SYS_ppoll
#ifdef SYS_poll
                                 || number == SYS_poll
#endif
            ;

        if (waitsInPoll)
            result.insert (entry.path().filename().string());
    }

    return result;
}

// The wake-ups of the given threads (IDs as threadsWaitingInPoll gives them) so far.
inline long long wakeUpsOf (const std::set<std::string>& threadIds)
{
    long long total = 0;

    for (const auto& id : threadIds)
        total += voluntaryContextSwitches (std::filesystem::path ("/proc/self/task") / id / "status");

    return total;
}

// What the process costs while the calling thread (the host's) sleeps for `duration`: its other
// threads' wake-ups per second, and the CPU time of the whole process as a percentage of one core.
struct CostAtRest
{
    double wakeUpsPerSecond = 0.0;
    double cpuPercent = 0.0;
};

inline CostAtRest measureAtRest (std::chrono::milliseconds duration)
{
    const auto cpuSeconds = []
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        const auto seconds = [] (const timeval& t)
        { return double (t.tv_sec) + double (t.tv_usec) * 1.0e-6; };
        return seconds (usage.ru_utime) + seconds (usage.ru_stime);
    };

    const auto wakeUpsBefore = wakeUpsOfOtherThreads();
    const auto cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();

    std::this_thread::sleep_for (duration);

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return { double (wakeUpsOfOtherThreads() - wakeUpsBefore) / seconds, 100.0 * (cpuSeconds() - cpuBefore) / seconds };
}
} // namespace tanu::host
