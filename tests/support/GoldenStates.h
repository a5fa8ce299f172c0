#pragma once

// The settings behind the saved states committed in tests/golden: files written by TANU 1.0 that
// every later version must load to exactly these values, and save again byte for byte. A change of
// the saved format therefore has to come with a loader for these files, never with new files.
//
// scripts/make-golden.sh wrote them (with tests/golden/WriteGolden.cpp, which writes only files that
// are missing); the tests only compare. Never delete a file to make a failing golden test pass.

#include "Parameters.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#ifndef TANU_GOLDEN_DIR
 #error "TANU_GOLDEN_DIR must name the tests/golden directory"
#endif

namespace tanu::golden
{
struct Case
{
    const char* name;
    float lowShelf, bell500, bell3500, highShelf;
    bool bypass;
    bool hasProcessorBlob; // the processor's own blob has no Bypass; one file per distinct setting
};

// Default; settings on the 0.01 dB grid that binary cannot hold exactly; Bypass on; every gain at an
// end of its range. The gains are the exact values the files hold: a host that sets -0.01 dB through
// the normalised value gets -0.01000022888183594, and so on.
inline const Case cases[] {
    { "default", 0.0f, 0.0f, 0.0f, 0.0f, false, true },
    { "mixed", 4.5f, -2.25f, 6.130000114440918f, -0.01000022888183594f, false, true },
    { "bypassed", -3.0f, 1.5f, 0.369999885559082f, 7.770000457763672f, true, false },
    { "extremes", -9.0f, 9.0f, -9.0f, 9.0f, false, true },
};

// How GoogleTest shows a case: by its name.
inline void PrintTo (const Case& c, std::ostream* out)
{
    *out << c.name;
}

// A case's gains with the IDs the processor and a VST3 host know them by.
inline std::array<support::GainSetting, 4> gainsOf (const Case& c)
{
    return support::gainSettings ({ c.lowShelf, c.bell500, c.bell3500, c.highShelf });
}

inline constexpr uint32_t bypassID = support::bypassVst3ID;

inline std::string path (const std::string& kind, const Case& c)
{
    return std::string (TANU_GOLDEN_DIR) + "/" + kind + "/" + c.name + (kind == "vst3" ? ".vststate" : ".state");
}

inline std::vector<uint8_t> read (const std::string& file)
{
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}
} // namespace tanu::golden
