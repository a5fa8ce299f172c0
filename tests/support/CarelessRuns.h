#pragma once

// Careless hosts, each run in a process of its own: a module kept loaded by one run must not hide
// what the next one does, and a crash must be seen as the signal that ended the run. The scenarios
// are drawn at random; the seed is printed, and TANU_CARELESS_SEED repeats a set of runs. The VST3's
// careless host (tests/reliability/CarelessHostTests.cpp) and the LV2's
// (tests/lv2host/Lv2CarelessHostTests.cpp) draw and run their own scenarios through this.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tanu::runs
{
// How a child's run ended, as its exit status. None is 0 or 1, nor a sanitizer's status
// (AddressSanitizer ends a process with 1 when a fault hits it a second time, LeakSanitizer with 23),
// so that only a run that got to its end passes.
enum RunResult : int {
    unloaded = 40,
    keptLoaded = 41,
    cleanButStillMapped = 42,
    notLoaded = 43,
    noInstance = 44,
};

inline unsigned chooseSeed()
{
    if (const auto* given = std::getenv ("TANU_CARELESS_SEED"); given != nullptr && *given != 0)
        return static_cast<unsigned> (std::strtoul (given, nullptr, 10));

    return std::random_device {}();
}

// Runs numRuns scenarios, each drawn by draw (random) and run by run (scenario) in a child process,
// which returns a RunResult. A scenario tells isProperShutdown() and describe(). Every run must end
// unloaded, or kept loaded after a careless one; both kinds must have been drawn.
template <typename Draw, typename Run>
void expectEveryCarelessRunSurvives (int numRuns, Draw&& draw, Run&& run)
{
    const auto seed = chooseSeed();
    std::mt19937 random (seed);
    std::printf ("seed %u (TANU_CARELESS_SEED=%u repeats these runs)\n", seed, seed);

    int crashes = 0, proper = 0, carelessRuns = 0, keptLoadedRuns = 0;
    std::vector<std::string> failures;

    for (int i = 0; i < numRuns; ++i)
    {
        const auto scenario = draw (random);
        std::fflush (nullptr);
        const auto child = fork();
        ASSERT_GE (child, 0) << "fork failed";

        if (child == 0)
        {
            // A run that hangs is ended, and counts as a fault like a crash. The process's exit
            // runs what the module left for it (its static destructors, if it is still loaded)
            // while its threads may still run.
            alarm (60);
            std::exit (run (scenario));
        }

        int status = 0;
        ASSERT_EQ (waitpid (child, &status, 0), child);
        (scenario.isProperShutdown() ? proper : carelessRuns)++;

        std::string fault;

        if (WIFSIGNALED (status))
        {
            ++crashes;
            fault = std::string ("ended by signal ") + strsignal (WTERMSIG (status));
        }
        else if (WEXITSTATUS (status) == keptLoaded)
        {
            ++keptLoadedRuns;
        }
        else if (WEXITSTATUS (status) == cleanButStillMapped)
        {
            fault = "still mapped after a proper shutdown and the unload";
        }
        else if (WEXITSTATUS (status) != unloaded)
        {
            ++crashes; // a sanitizer's report, or a fault that ended the run early
            fault = "exit status " + std::to_string (WEXITSTATUS (status));
        }

        if (! fault.empty())
            failures.push_back ("run " + std::to_string (i) + ": " + fault + " (" + scenario.describe() + ")");
    }

    std::printf ("%d runs: %d with a proper shutdown, %d careless (%d of them kept the module loaded), %d crashed\n",
                 numRuns, proper, carelessRuns, keptLoadedRuns, crashes);

    std::string text;

    for (size_t i = 0; i < std::min<size_t> (failures.size(), 10); ++i)
        text += "\n  " + failures[i];

    EXPECT_TRUE (failures.empty()) << failures.size() << " of " << numRuns << " runs failed (seed " << seed << "):" << text;
    EXPECT_GT (proper, 0);
    EXPECT_GT (carelessRuns, 0);
}
} // namespace tanu::runs
