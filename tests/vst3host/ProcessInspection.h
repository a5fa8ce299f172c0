#pragma once

// What a test can see of its own process through /proc: whether a module's file is still mapped
// after it was unloaded, and which threads are running (a module's threads must end with it).

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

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
} // namespace tanu::host
