#pragma once

// The two entry points of a fuzz target, as libFuzzer (or ReplayMain.cpp) calls them.

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
