#pragma once

#include <cstdio>

// The process's resident memory in bytes, from /proc/self/statm; 0 if it cannot be read.
inline long long residentBytes()
{
    long long pages = 0, resident = 0;

    if (auto* file = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (file, "%lld %lld", &pages, &resident) != 2)
            resident = 0;

        std::fclose (file);
    }

    return resident * 4096;
}
