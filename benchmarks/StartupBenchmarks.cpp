// What a host pays before the first sound and around the window, TANU and a peer side by side: every
// run is a fresh process (a host scans, and often loads, each plug-in in a process of its own), which
// goes through the steps in order and reports each one's wall-clock time and the process's resident
// memory after it:
//   load      dlopen, ModuleEntry, the factory and every class's info, as a host's scan reads them
//   first     the first instance: created, initialised, connected, set up for 48 kHz, buses and
//             processing switched on, and its first 512-sample block (the four bands set with it)
//   further   a second instance, the same way
//   editor    (with a display) the first instance's view created, attached to a real X11 window of
//             the host's, and shown until its first paint appears in that window
//   close     the view removed and released
// Google Benchmark runs each plug-in as one benchmark of one iteration per repetition, interleaved at
// random; the medians of the steps are its counters, and a table of TANU's medians against the peer's
// follows, with the stripped module sizes.
//
// At rest, also a fresh process per run (AtRest/<plug-in>, --rest-runs runs, 5 by default): 16
// instances made and set up as above, over half a second, no window; then the host only waits, and
// after 3 s of settling come the wake-ups per second of the process's other threads and the CPU of
// the whole process, as a percentage of one core, over 5 s.
//
//   TANUStartupBenchmarks [--plugin=<bundle>] [--against=<bundle>] [--rest-runs=N] [Google Benchmark options]
// The defaults are the bundle this build made and Debian's ZamEQ2. With DISPLAY naming a server the
// editor steps run too; without one they are left out. Use --benchmark_repetitions=20 or more.
//
// One run alone, for strace, perf or callgrind, printing "<step> <milliseconds> <resident bytes>"
// (or, with --rest, "rest <wake-ups per second> <CPU percent>"):
//   TANUStartupBenchmarks --steps=<bundle> [--editor] [--memory-map=<file for /proc/self/smaps>]
//   TANUStartupBenchmarks --rest=<bundle>

#include "ProcessInspection.h"
#include "ResidentMemory.h"
#include "RunningInstance.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace tanu::host;

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

PluginKind kindFor (const std::string& bundle, Vst3Module& module)
{
    const auto name = std::filesystem::path (bundle).stem().string();

    if (name == "TANU")
        return tanuKind (module);

    if (name == "ZamEQ2")
        return peerKind (module);

    return { name, &module, 2, {} };
}

//==============================================================================
// The host's window for the editor, on the host's own display connection, opened before anything is
// timed as a host has it open long before it loads a plug-in.
class HostWindow
{
public:
    static constexpr unsigned long backgroundPixel = 0x202020;

    explicit HostWindow (Display* d) : display (d)
    {
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 800, 0, 0, backgroundPixel);
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~HostWindow()
    {
        XDestroyWindow (display, window);
        XSync (display, False);
    }

    Window handle() const noexcept { return window; }

    // True once a tenth of the view's area shows something other than the host window's background
    // and black (what a child window may be cleared to before its first paint).
    bool showsPaint (const ViewRect& area) const
    {
        const auto w = std::max (1, area.getWidth()), h = std::max (1, area.getHeight());
        auto* image = XGetImage (display, window, 0, 0, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap);

        if (image == nullptr)
            return false;

        long painted = 0;

        for (int y = 0; y < h; y += 4)
            for (int x = 0; x < w; x += 4)
            {
                const auto pixel = XGetPixel (image, x, y) & 0xffffff;
                painted += (pixel != backgroundPixel && pixel != 0) ? 1 : 0;
            }

        XDestroyImage (image);
        return painted * 10 >= long ((w + 3) / 4) * long ((h + 3) / 4);
    }

private:
    Display* display;
    Window window {};
};

// Where the resident memory is, mapping by mapping, for a breakdown: /proc/self/smaps copied to a file.
void copyMemoryMap (const std::string& destination)
{
    if (destination.empty())
        return;

    // Read as a stream: /proc reports its files' sizes as zero, so a file copy would copy nothing.
    std::ifstream map ("/proc/self/smaps");
    std::ofstream (destination) << map.rdbuf();
}

// One run, in this (fresh) process: prints "<step> <milliseconds> <resident bytes>" per step; with
// `memoryMapFile`, the process's memory map after the instances are made goes there.
int runSteps (const std::string& bundle, bool withEditor, const std::string& memoryMapFile)
{
    Display* display = nullptr;
    std::unique_ptr<HostWindow> window;

    if (withEditor)
    {
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
        {
            std::fprintf (stderr, "cannot open the display\n");
            return 2;
        }

        // Xlib's default handler ends the process at the first protocol error; a host replaces it, as
        // a bare X server without a window manager (Xvfb) answers a few of a window's hints with one.
        XSetErrorHandler ([] (Display*, XErrorEvent*)
                          { return 0; });
        window = std::make_unique<HostWindow> (display);
    }

    const auto report = [] (const char* step, double milliseconds)
    { std::printf ("%s %.6f %lld\n", step, milliseconds, residentBytes()); };

    report ("start", 0.0);

    auto start = Clock::now();
    Vst3Module module (bundle);

    if (! module.isLoaded())
    {
        std::fprintf (stderr, "%s\n", module.getError().c_str());
        return 1;
    }

    for (int32 i = 0; i < module.getFactory()->countClasses(); ++i)
    {
        PClassInfo info {};
        module.getFactory()->getClassInfo (i, &info);
    }

    report ("load", millisecondsSince (start));

    const auto kind = kindFor (bundle, module);
    start = Clock::now();
    auto first = std::make_unique<RunningInstance> (kind);
    report ("first", millisecondsSince (start));

    start = Clock::now();
    auto further = std::make_unique<RunningInstance> (kind);
    report ("further", millisecondsSince (start));

    if (! first->isRunning() || ! further->isRunning())
    {
        std::fprintf (stderr, "an instance did not start processing\n");
        return 1;
    }

    copyMemoryMap (memoryMapFile);

    if (window != nullptr)
    {
        PlugFrame frame;
        start = Clock::now();
        auto view = createEditorView (first->getInstance());
        ViewRect area {};

        if (view == nullptr || view->setFrame (&frame) != kResultOk || view->getSize (&area) != kResultOk
            || view->attached (reinterpret_cast<void*> (window->handle()), kPlatformTypeX11EmbedWindowID) != kResultOk)
        {
            std::fprintf (stderr, "the editor did not attach\n");
            return 1;
        }

        while (! window->showsPaint (area))
        {
            if (millisecondsSince (start) > 10000.0)
            {
                std::fprintf (stderr, "the editor showed nothing within 10 s\n");
                return 1;
            }

            frame.pump();
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        report ("editor", millisecondsSince (start));

        start = Clock::now();
        view->removed();
        view->setFrame (nullptr);
        view = nullptr;
        report ("close", millisecondsSince (start));
    }

    further.reset();
    first.reset();
    return 0;
}

// One run at rest, in this (fresh) process: prints "rest <wake-ups per second> <CPU percent>".
int runAtRest (const std::string& bundle)
{
    constexpr int numInstances = 16;
    Vst3Module module (bundle);

    if (! module.isLoaded())
    {
        std::fprintf (stderr, "%s\n", module.getError().c_str());
        return 1;
    }

    const auto kind = kindFor (bundle, module);
    std::vector<std::unique_ptr<RunningInstance>> instances;

    // Made half a second apart in all, as a project loads them, so that timers of the instances'
    // own would not fire together.
    for (int i = 0; i < numInstances; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (500 / numInstances));
        instances.push_back (std::make_unique<RunningInstance> (kind));

        if (! instances.back()->isRunning())
        {
            std::fprintf (stderr, "an instance did not start processing\n");
            return 1;
        }
    }

    std::this_thread::sleep_for (std::chrono::seconds (3));
    const auto cost = measureAtRest (std::chrono::seconds (5));
    std::printf ("rest %.6f %.6f\n", cost.wakeUpsPerSecond, cost.cpuPercent);
    return 0;
}

//==============================================================================
using Steps = std::map<std::string, std::pair<double, double>>; // step: its two figures

// Runs this program again with the given arguments and reads what it printed; empty on any failure.
Steps runFreshProcess (const std::string& self, std::vector<std::string> words, std::string& error)
{
    int pipeEnds[2];

    if (pipe (pipeEnds) != 0)
    {
        error = "pipe failed";
        return {};
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);

    words.insert (words.begin(), self);
    std::vector<char*> argv;

    for (auto& w : words)
        argv.push_back (w.data());

    argv.push_back (nullptr);

    pid_t child = 0;
    const auto spawned = posix_spawn (&child, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    close (pipeEnds[1]);

    std::string output;
    char buffer[4096];
    ssize_t n = 0;

    while ((n = read (pipeEnds[0], buffer, sizeof (buffer))) > 0)
        output.append (buffer, (size_t) n);

    close (pipeEnds[0]);

    int status = 0;

    if (spawned != 0 || waitpid (child, &status, 0) != child || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
    {
        error = "a run of " + words[1] + " failed";
        return {};
    }

    Steps steps;
    char step[32];
    double milliseconds = 0.0, resident = 0.0;

    for (const char* line = output.c_str(); *line != 0;)
    {
        if (std::sscanf (line, "%31s %lf %lf", step, &milliseconds, &resident) == 3)
            steps[step] = { milliseconds, resident };

        const auto* next = std::strchr (line, '\n');
        line = next != nullptr ? next + 1 : line + std::strlen (line);
    }

    return steps;
}

void startup (benchmark::State& state, const std::string& self, const std::string& bundle, bool withEditor)
{
    for (auto _ : state)
    {
        std::string error;
        std::vector<std::string> words { "--steps=" + bundle };

        if (withEditor)
            words.push_back ("--editor");

        const auto steps = runFreshProcess (self, words, error);

        if (steps.empty())
        {
            state.SkipWithError (error.c_str());
            return;
        }

        double total = 0.0;
        const auto base = steps.at ("start").second;

        for (const auto& [step, figures] : steps)
        {
            if (step == "start")
                continue;

            total += figures.first;
            state.counters[step + "_ms"] = figures.first;
            state.counters[step + "_rss_KiB"] = (figures.second - base) / 1024.0;
        }

        state.SetIterationTime (total / 1000.0);
    }
}

void atRest (benchmark::State& state, const std::string& self, const std::string& bundle)
{
    for (auto _ : state)
    {
        std::string error;
        const auto figures = runFreshProcess (self, { "--rest=" + bundle }, error);

        if (figures.count ("rest") == 0)
        {
            state.SkipWithError (error.empty() ? "no figures" : error.c_str());
            return;
        }

        state.counters["rest_wakeups_per_s"] = figures.at ("rest").first;
        state.counters["rest_cpu_percent"] = figures.at ("rest").second;
        state.SetIterationTime (8.0);
    }
}

//==============================================================================
// The console report, then TANU's medians against the peer's, step by step.
class RatioReporter final : public benchmark::ConsoleReporter
{
public:
    RatioReporter (std::string tanuName, std::string peerName)
        : tanu (std::move (tanuName)), peer (std::move (peerName)) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.counters;
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printTable ("Startup/", "resident memory: added since the process started");
        printTable ("AtRest/", "16 idle instances");
    }

    void printTable (const std::string& prefix, const char* note) const
    {
        const auto t = medians.find (prefix + tanu), p = medians.find (prefix + peer);

        if (t == medians.end() || p == medians.end())
            return;

        std::printf ("\nmedians, %s against %s (%s):\n", tanu.c_str(), peer.c_str(), note);
        std::printf ("%-18s %12s %12s %8s\n", "step", tanu.c_str(), peer.c_str(), "ratio");

        for (const auto& [name, counter] : t->second)
            if (auto other = p->second.find (name); other != p->second.end())
                std::printf ("%-18s %12.3f %12.3f %8.2f\n", name.c_str(), counter.value, other->second.value,
                             other->second.value > 0.0 ? counter.value / other->second.value : 0.0);
    }

private:
    std::string tanu, peer;
    std::map<std::string, benchmark::UserCounters> medians;
};

// The module binary inside a bundle, and its size once stripped of everything a loader does not read.
std::string moduleBinary (const std::string& bundle)
{
    std::error_code error;

    for (const auto& entry : std::filesystem::directory_iterator (bundle + "/Contents/x86_64-linux", error))
        if (entry.path().extension() == ".so")
            return entry.path().string();

    return {};
}

long long strippedSize (const std::string& binary)
{
    const auto copy = std::filesystem::temp_directory_path() / ("tanu-startup-" + std::to_string (getpid()) + ".so");
    const auto command = "strip --strip-all -o '" + copy.string() + "' '" + binary + "'";
    long long size = -1;

    if (std::system (command.c_str()) == 0)
        size = (long long) std::filesystem::file_size (copy);

    std::filesystem::remove (copy);
    return size;
}
} // namespace

int main (int argc, char** argv)
{
    std::string tanuBundle = Vst3Module::builtBundlePath(), peerBundle = defaultPeerBundle, stepsOf, restOf, memoryMapFile;
    bool withEditor = false;
    int restRuns = 5;
    std::vector<char*> arguments;

    for (int i = 0; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "--plugin=", 9) == 0)
            tanuBundle = argv[i] + 9;
        else if (std::strncmp (argv[i], "--against=", 10) == 0)
            peerBundle = argv[i] + 10;
        else if (std::strncmp (argv[i], "--steps=", 8) == 0)
            stepsOf = argv[i] + 8;
        else if (std::strncmp (argv[i], "--rest=", 7) == 0)
            restOf = argv[i] + 7;
        else if (std::strncmp (argv[i], "--rest-runs=", 12) == 0)
            restRuns = std::max (1, std::atoi (argv[i] + 12));
        else if (std::strncmp (argv[i], "--memory-map=", 13) == 0)
            memoryMapFile = argv[i] + 13;
        else if (std::strcmp (argv[i], "--editor") == 0)
            withEditor = true;
        else
            arguments.push_back (argv[i]);
    }

    if (! stepsOf.empty())
        return runSteps (stepsOf, withEditor, memoryMapFile);

    if (! restOf.empty())
        return runAtRest (restOf);

    auto benchmarkArgc = (int) arguments.size();
    benchmark::Initialize (&benchmarkArgc, arguments.data());

    // The editor steps run where there is a display to show them on.
    if (auto* display = XOpenDisplay (nullptr))
    {
        withEditor = true;
        XCloseDisplay (display);
    }

    const auto self = std::filesystem::canonical ("/proc/self/exe").string();
    const std::string names[] { std::filesystem::path (tanuBundle).stem().string(),
                                std::filesystem::path (peerBundle).stem().string() };
    int index = 0;

    std::vector<std::string> bundles { tanuBundle };

    if (std::filesystem::is_directory (peerBundle))
        bundles.push_back (peerBundle);
    else
        std::printf ("no peer at %s: measuring %s alone\n", peerBundle.c_str(), names[0].c_str());

    for (const auto& bundle : bundles)
    {
        const auto binary = moduleBinary (bundle);

        if (binary.empty())
        {
            std::fprintf (stderr, "no x86-64 module in %s\n", bundle.c_str());
            return 1;
        }

        std::printf ("%s: %s, %lld bytes stripped\n", names[index].c_str(), binary.c_str(), strippedSize (binary));
        benchmark::RegisterBenchmark (("Startup/" + names[index]).c_str(), startup, self, bundle, withEditor)
            ->Iterations (1)
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("AtRest/" + names[index]).c_str(), atRest, self, bundle)
            ->Iterations (1)
            ->Repetitions (restRuns)
            ->UseManualTime()
            ->Unit (benchmark::kSecond);
        ++index;
    }

    std::printf ("editor steps: %s\n", withEditor ? "yes (a display is open)" : "no (no display)");
    RatioReporter reporter (names[0], names[1]);
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
