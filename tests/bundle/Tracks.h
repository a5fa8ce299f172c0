#pragma once

// Instances as a host keeps them on its tracks, for the tests of TANUAtRestTests.

#include "Vst3Host.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tanu::host
{
// One instance as a host keeps it on a track: created, set up for 48 kHz stereo with processing
// switched on, and one block played through it. `spacing` apart, as a user adds them or a project
// loads them, so that whatever each instance starts runs out of step with the others'.
struct Track
{
    std::unique_ptr<PluginInstance> instance;
    std::unique_ptr<Processing> processing;
};

inline std::vector<Track> setUpTracks (Vst3Module& module, int count, std::chrono::milliseconds spacing = std::chrono::milliseconds (0))
{
    std::vector<Track> tracks;

    for (int i = 0; i < count; ++i)
    {
        std::this_thread::sleep_for (spacing);
        Track track;
        track.instance = module.createInstance();

        if (track.instance == nullptr)
            return {};

        track.processing = std::make_unique<Processing> (*track.instance, 48000.0, 512, 2);

        if (! track.processing->isRunning() || track.processing->run (makeNoiseSignal (2, 512), 512, nullptr).empty())
            return {};

        tracks.push_back (std::move (track));
    }

    return tracks;
}

// Plays a block through every track and takes every instance's state and gives it back, as a host
// saving and reopening its project does; false if any call failed.
inline bool playAndSave (std::vector<Track>& tracks)
{
    for (auto& track : tracks)
    {
        if (track.processing->run (makeNoiseSignal (2, 512), 512, nullptr).empty())
            return false;

        const auto saved = getState (*track.instance->component);

        if (saved.empty() || ! restoreSavedState (*track.instance, saved))
            return false;
    }

    return true;
}
} // namespace tanu::host
