#pragma once

// The parameters a host sees, as the tests expect them: the four gains in band order, with the string
// IDs the saved state and the editor use, the titles, the range in dB and the IDs a VST3 host stores
// automation under (the framework derives them from the string IDs), then the framework's Bypass.
// Written out here, not taken from the plug-in's code, so that a change there shows as a failure.
// It links nothing and serves the engine's tests and the host-level tests alike.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tanu::support
{
struct GainParameter
{
    const char* id;
    const char* title;
    uint32_t vst3ID;
};

inline constexpr std::array<GainParameter, 4> gainParameters { {
    { "lowShelfGain", "Low Shelf Gain", 1053357013 },
    { "bell500Gain", "Bell 500 Gain", 146594737 },
    { "bell3500Gain", "Bell 3500 Gain", 1179344004 },
    { "highShelfGain", "High Shelf Gain", 360411463 },
} };

// Every gain: -9 ... +9 dB in steps of 0.01 dB, 0 dB by default (0.5 normalised).
inline constexpr float minGainDb = -9.0f;
inline constexpr float maxGainDb = 9.0f;
inline constexpr float gainStepDb = 0.01f;
inline constexpr float defaultGainDb = 0.0f;

// The framework's Bypass parameter: "byps".
inline constexpr uint32_t bypassVst3ID = 0x62797073;
inline constexpr const char* bypassTitle = "Bypass";

// One gain set to a value, with the IDs it goes by.
struct GainSetting
{
    uint32_t vst3ID;
    const char* parameterID;
    float dB;
};

// The four gains set to the given values, in band order.
inline std::array<GainSetting, 4> gainSettings (const std::array<float, 4>& dB)
{
    std::array<GainSetting, 4> result {};

    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = { gainParameters[i].vst3ID, gainParameters[i].id, dB[i] };

    return result;
}

// A gain in dB as the normalised value a host sends for it.
inline constexpr double normalised (float dB)
{
    return (static_cast<double> (dB) - minGainDb) / (maxGainDb - minGainDb);
}

} // namespace tanu::support
