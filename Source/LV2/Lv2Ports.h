#pragma once

#include <cstdint>

// What an LV2 host knows TANU by. Hosts save the URIs and the port symbols in their sessions and
// presets, so like the VST3 class IDs they never change; the indices and the symbols must match
// TANU.ttl, which describes the same ports to hosts.
namespace tanu::lv2
{
inline constexpr const char* pluginUri = "urn:pellruna:tanu";
inline constexpr const char* uiUri = "urn:pellruna:tanu:ui";

// The key of the processor's saved state inside the host's LV2 state.
inline constexpr const char* stateKeyUri = "urn:pellruna:tanu:state";

enum PortIndex : uint32_t {
    inputLeft = 0,
    inputRight = 1,
    outputLeft = 2,
    outputRight = 3,
    // One control input per band gain, in band order, in dB.
    firstGain = 4,
    enabled = 8,
    numPorts = 9
};

inline constexpr int numAudioChannels = 2;

// A host that states no maximum block length is held to this one. Nothing in the processing
// depends on it: longer blocks are processed in pieces of this length.
inline constexpr int fallbackMaximumBlockLength = 4096;
} // namespace tanu::lv2
