#pragma once

// How long a stress test runs its threads against each other: 3 s, or what TANU_STRESS_SECONDS says
// (scripts/sanitize.sh sets it). Shared by the stress tests of the engine and of the bundle.

#include <cstdlib>

namespace tanu::support
{
inline double stressSeconds()
{
    if (const auto* text = std::getenv ("TANU_STRESS_SECONDS"))
        if (const auto seconds = std::atof (text); seconds > 0.0)
            return seconds;

    return 3.0;
}
} // namespace tanu::support
