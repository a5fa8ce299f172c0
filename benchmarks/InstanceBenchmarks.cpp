// Many equalisers in one process, hosted through the VST3 interfaces alone: N stereo tracks at 48 kHz
// in 512-sample blocks, each track one stereo TANU or two mono ZamEQ2 instances (the peer takes mono
// only, so a host runs one per channel). Every instance is created, connected, set up, activated and
// processing before anything is timed.
//
// Creating the tracks is measured once, while they are built: the CPU time per track to create and
// activate, the heap held per track after set-up (glibc's count of bytes in use) and the resident
// memory added per track. The benchmarks then time one block through every track:
//   Tracks/<plugin>/<N>             one thread, N tracks
//   Tracks/<plugin>/<N>/threads:2   two threads at once, each with N tracks of its own
//   TracksSharingHostBuffers/<plugin>/<N>   one thread, N tracks all given the same two buffers,
//                                   to tell the cost of the host's own audio memory from the plug-in's
// "per_track_block" is the time of one block through one track.
//
//   TANUInstanceBenchmarks [--peer=<bundle>] [Google Benchmark options]
// Without --peer the ZamEQ2 bundle that Debian's zam-plugins installs is used, when it is there.
//
// For callgrind, one track alone, `seconds` of noise in blocks of `size`:
//   TANUInstanceBenchmarks --profile=TANU|ZamEQ2 --block=<size> --seconds=<seconds> [--tracks=<count>]
// With --tracks, that many tracks are made (the first one runs); collecting '*RunningInstance::RunningInstance*'
// then counts what creating, connecting, setting up and activating them costs.
//
// The settings every run gives each plug-in, one "title=value" a line (scripts/bench.sh reads them):
//   TANUInstanceBenchmarks --settings=TANU|ZamEQ2

#include "HeapInUse.h"
#include "ResidentMemory.h"
#include "RunningInstance.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace tanu::host;

namespace
{
constexpr int trackCounts[] { 1, 16, 64, 256 };

// CPU time of the calling thread: on a machine shared with other work, this is what creation costs
// this process, where the wall clock would also count the waits for a core.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + 1.0e-9 * double (t.tv_nsec);
}

// N tracks of one plug-in, and what building them cost per track.
struct Session
{
    std::vector<std::unique_ptr<RunningInstance>> instances;
    double createSecondsPerTrack = 0.0;
    double heapBytesPerTrack = 0.0;
    double residentBytesPerTrack = 0.0;
    bool ok = true;
};

Session makeSession (const PluginKind& kind, int numTracks, bool shareHostBuffers)
{
    Session session;
    const auto instancesPerTrack = 2 / kind.channelsPerInstance;
    session.instances.reserve ((size_t) (numTracks * instancesPerTrack));

    const auto heapBefore = tanu::support::heapInUse();
    const auto residentBefore = residentBytes();
    const auto start = threadCpuSeconds();

    for (int i = 0; i < numTracks * instancesPerTrack; ++i)
    {
        session.instances.push_back (std::make_unique<RunningInstance> (kind, sessionBlockSize, shareHostBuffers));
        session.ok = session.ok && session.instances.back()->isRunning();
    }

    const auto seconds = threadCpuSeconds() - start;
    session.createSecondsPerTrack = seconds / numTracks;
    session.heapBytesPerTrack = double (tanu::support::heapInUse() - heapBefore) / numTracks;
    session.residentBytesPerTrack = double (residentBytes() - residentBefore) / numTracks;
    return session;
}

// Built up front on the main thread, as a host builds its session, one set per benchmark thread;
// thread index -1 holds the sessions whose tracks share one pair of host buffers.
std::map<std::tuple<std::string, int, int>, Session> sessions;
constexpr int sharingBuffers = -1;

void processTracks (benchmark::State& state, const std::string& plugin, int numTracks, bool shareHostBuffers)
{
    auto& session = sessions.at ({ plugin, numTracks, shareHostBuffers ? sharingBuffers : state.thread_index() });

    if (! session.ok)
    {
        state.SkipWithError ("an instance did not start processing");
        return;
    }

    bool ok = true;

    for (auto _ : state)
        for (auto& instance : session.instances)
            ok = instance->process() && ok;

    if (! ok)
        state.SkipWithError ("a process call failed");

    state.counters["per_track_block"] = benchmark::Counter (numTracks, benchmark::Counter::kIsIterationInvariantRate
                                                                           | benchmark::Counter::kInvert
                                                                           | benchmark::Counter::kAvgThreads);
    state.counters["create_us_per_track"] = benchmark::Counter (1.0e6 * session.createSecondsPerTrack, benchmark::Counter::kAvgThreads);
    state.counters["heap_per_track"] = benchmark::Counter (session.heapBytesPerTrack, benchmark::Counter::kAvgThreads);
    state.counters["rss_per_track"] = benchmark::Counter (session.residentBytesPerTrack, benchmark::Counter::kAvgThreads);
}

// Kept out of line so that callgrind can collect exactly the blocks of the track:
// --toggle-collect='*processTrackBlock*'.
__attribute__ ((noinline)) bool processTrackBlock (std::vector<std::unique_ptr<RunningInstance>>& track)
{
    bool ok = true;

    for (auto& instance : track)
        ok = instance->process() && ok;

    return ok;
}

// `numTracks` stereo tracks of the given plug-in made, and the first run for `seconds` of noise in
// blocks of `blockSize`, for callgrind.
int profileTrack (const PluginKind& kind, int32 blockSize, double seconds, int numTracks)
{
    std::vector<std::unique_ptr<RunningInstance>> track, others;

    for (int i = 0; i < 2 / kind.channelsPerInstance; ++i)
        track.push_back (std::make_unique<RunningInstance> (kind, blockSize));

    for (int i = 0; i < (numTracks - 1) * 2 / kind.channelsPerInstance; ++i)
        others.push_back (std::make_unique<RunningInstance> (kind, blockSize));
    const auto numBlocks = (long long) (seconds * sampleRate) / blockSize;
    bool ok = true;

    for (long long block = 0; block < numBlocks; ++block)
        ok = processTrackBlock (track) && ok;

    std::printf ("%s: %lld blocks of %d samples%s\n", kind.name.c_str(), numBlocks, (int) blockSize, ok ? "" : ", A PROCESS CALL FAILED");
    return ok ? 0 : 1;
}
} // namespace

// The settings the benchmarks give TANU or the peer, one "title=value" a line, for scripts/bench.sh
// to give tanu-host the same.
int printSettings (const std::string& name)
{
    const auto& settings = name == "TANU" ? tanuSettings : peerSettings;

    if (name != "TANU" && name != "ZamEQ2")
    {
        std::fprintf (stderr, "no settings for '%s' (TANU or ZamEQ2)\n", name.c_str());
        return 1;
    }

    for (const auto& [title, value] : settings)
        std::printf ("%s=%g\n", title.c_str(), value);

    return 0;
}

int main (int argc, char** argv)
{
    std::string peerBundle = defaultPeerBundle, profiled;
    int32 profileBlockSize = sessionBlockSize;
    double profileSeconds = 2.0;
    int profileTracks = 1;
    std::vector<char*> arguments;

    for (int i = 0; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "--peer=", 7) == 0)
            peerBundle = argv[i] + 7;
        else if (std::strncmp (argv[i], "--profile=", 10) == 0)
            profiled = argv[i] + 10;
        else if (std::strncmp (argv[i], "--block=", 8) == 0)
            profileBlockSize = std::max (1, std::atoi (argv[i] + 8));
        else if (std::strncmp (argv[i], "--tracks=", 9) == 0)
            profileTracks = std::max (1, std::atoi (argv[i] + 9));
        else if (std::strncmp (argv[i], "--seconds=", 10) == 0)
            profileSeconds = std::atof (argv[i] + 10);
        else if (std::strncmp (argv[i], "--settings=", 11) == 0)
            return printSettings (argv[i] + 11);
        else
            arguments.push_back (argv[i]);
    }

    auto benchmarkArgc = (int) arguments.size();
    benchmark::Initialize (&benchmarkArgc, arguments.data());

    std::vector<PluginKind> kinds;
    auto& tanu = Vst3Module::get();

    if (! tanu.isLoaded())
    {
        std::fprintf (stderr, "%s\n", tanu.getError().c_str());
        return 1;
    }

    kinds.push_back (tanuKind (tanu));

    std::unique_ptr<Vst3Module> peer;

    if (std::filesystem::exists (peerBundle))
    {
        peer = std::make_unique<Vst3Module> (peerBundle);

        if (peer->isLoaded())
            kinds.push_back (peerKind (*peer));
        else
            std::fprintf (stderr, "the peer did not load: %s\n", peer->getError().c_str());
    }
    else
    {
        std::fprintf (stderr, "no peer at %s; measuring TANU alone\n", peerBundle.c_str());
    }

    if (! profiled.empty())
    {
        for (const auto& kind : kinds)
            if (kind.name == profiled)
                return profileTrack (kind, profileBlockSize, profileSeconds, profileTracks);

        std::fprintf (stderr, "nothing to profile called '%s'\n", profiled.c_str());
        return 2;
    }

    // One instance of each made and dropped first, so that no session pays for a module's one-off work.
    for (const auto& kind : kinds)
        RunningInstance warmUp (kind);

    for (const auto& kind : kinds)
        for (const auto numTracks : trackCounts)
            for (int thread = sharingBuffers; thread < 2; ++thread)
                sessions.emplace (std::make_tuple (kind.name, numTracks, thread),
                                  makeSession (kind, numTracks, thread == sharingBuffers));

    for (const auto& kind : kinds)
        for (const auto numTracks : trackCounts)
            for (const int threads : { 1, 2 })
                benchmark::RegisterBenchmark (("Tracks/" + kind.name + "/" + std::to_string (numTracks)).c_str(),
                                              [name = kind.name, numTracks] (benchmark::State& state)
                                              { processTracks (state, name, numTracks, false); })
                    ->Threads (threads)
                    ->Unit (benchmark::kMicrosecond);

    for (const auto& kind : kinds)
        for (const auto numTracks : trackCounts)
            benchmark::RegisterBenchmark (("TracksSharingHostBuffers/" + kind.name + "/" + std::to_string (numTracks)).c_str(),
                                          [name = kind.name, numTracks] (benchmark::State& state)
                                          { processTracks (state, name, numTracks, true); })
                ->Unit (benchmark::kMicrosecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The instances go before the modules that made them.
    sessions.clear();
    return 0;
}
