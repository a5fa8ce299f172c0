// Runs a fuzz target once over every file in the directories given, without libFuzzer, so that the
// seed corpus and every input that once crashed are checked again by each ordinary test run.

#include "FuzzTarget.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main (int argc, char** argv)
{
    LLVMFuzzerInitialize (&argc, &argv);
    int count = 0;

    for (int i = 1; i < argc; ++i)
    {
        for (const auto& entry : std::filesystem::directory_iterator (argv[i]))
        {
            if (! entry.is_regular_file())
                continue;

            std::ifstream file (entry.path(), std::ios::binary);
            const std::vector<char> bytes { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
            LLVMFuzzerTestOneInput (reinterpret_cast<const uint8_t*> (bytes.data()), bytes.size());
            ++count;
        }
    }

    std::printf ("%d inputs run\n", count);
    return count > 0 ? 0 : 1;
}
