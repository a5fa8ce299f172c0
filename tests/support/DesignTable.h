#pragma once

// The equaliser's design as the tests expect it, written once here: each band's kind, frequency and
// Q, and the designed response at 48 kHz. The independent model (ReferenceEq.h), the engine's filter
// and sample-rate tests, tanu-host's response tests and the benchmarks' peer settings all take it
// from here, so a change to a band's design changes this file and nothing else in the tests.

#include <array>
#include <cstddef>

namespace tanu::support
{
enum class BandKind {
    lowShelf,
    bell,
    highShelf
};

struct DesignBand
{
    BandKind kind;
    double frequency; // Hz
    double q;
};

// In band order: Low, LowMid, HighMid, High.
inline constexpr std::array<DesignBand, 4> designBands { {
    { BandKind::lowShelf, 100.0, 0.3 },
    { BandKind::bell, 500.0, 0.3 },
    { BandKind::bell, 3500.0, 0.3 },
    { BandKind::highShelf, 9000.0, 0.3 },
} };

// The response of each band alone at +9 dB, and of all four together, in dB at seven frequencies,
// rounded to 0.1 dB (cut to -9 dB, each value turns negative).
inline constexpr std::array<double, 7> designFrequencies { 20.0, 100.0, 500.0, 1000.0, 3500.0, 9000.0, 20000.0 };

struct DesignRow
{
    const char* label;
    std::array<float, 4> gainsDb;     // the four bands, in band order
    std::array<double, 7> expectedDb; // at designFrequencies
};

inline constexpr DesignRow designTable[] = {
    { "low shelf", { 9, 0, 0, 0 }, { 7.8, 4.5, 1.2, 0.4, 0.0, 0.0, 0.0 } },
    { "500 Hz bell", { 0, 9, 0, 0 }, { 0.2, 3.0, 9.0, 7.3, 1.8, 0.3, 0.0 } },
    { "3500 Hz bell", { 0, 0, 9, 0 }, { 0.0, 0.1, 1.8, 4.6, 9.0, 5.6, 0.4 } },
    { "high shelf", { 0, 0, 0, 9 }, { 0.0, 0.0, 0.1, 0.4, 2.4, 4.5, 8.0 } },
    { "all four", { 9, 9, 9, 9 }, { 8.0, 7.6, 12.1, 12.7, 13.3, 10.4, 8.4 } },
};
} // namespace tanu::support
