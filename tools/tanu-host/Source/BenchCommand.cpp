// tanu-host bench: how long a plug-in takes to process a stretch of stereo noise, and, given a
// second bundle, how the two compare when they run in the same process, taking turns.

#include "Commands.h"
#include "HostedPlugin.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <vector>

namespace tanu::host
{
namespace
{
// One stereo track through a plug-in: a stereo instance where the plug-in takes stereo, otherwise
// one mono instance per channel, which is how a DAW runs a mono-only effect on a stereo track.
class Track
{
public:
    Track (const juce::File& bundle, const juce::StringArray& settings, double sampleRate, int blockSize)
    {
        auto first = load (bundle, settings);

        try
        {
            first->prepare (2, sampleRate, blockSize);
            instances.push_back (std::move (first));
        }
        catch (const CommandError&)
        {
            first->prepare (1, sampleRate, blockSize);
            instances.push_back (std::move (first));

            auto second = load (bundle, settings);
            second->prepare (1, sampleRate, blockSize);
            instances.push_back (std::move (second));
        }
    }

    juce::String getName() const { return instances.front()->getDescription().name; }

    juce::String describe() const
    {
        return getName() + (instances.size() == 1 ? " (one stereo instance)" : " (two mono instances)");
    }

    // Kept out of line so that callgrind can collect exactly the blocks of one track:
    // --toggle-collect='*Track::processBlock*'.
    __attribute__ ((noinline)) void processBlock (juce::AudioBuffer<float>& audio, int start, int length)
    {
        if (instances.size() == 1)
        {
            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, length);
            instances[0]->processBlock (view);
            return;
        }

        for (int channel = 0; channel < 2; ++channel)
        {
            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers() + channel, 1, start, length);
            instances[(size_t) channel]->processBlock (view);
        }
    }

private:
    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle, const juce::StringArray& settings)
    {
        auto plugin = std::make_unique<HostedPlugin> (bundle);
        plugin->applySettings (settings);
        return plugin;
    }

    std::vector<std::unique_ptr<HostedPlugin>> instances;
};

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

struct PassTime
{
    double cpu, wall;
};

// Processes the whole of `noise` through the track in blocks, in a copy made beforehand. The
// plug-ins run on this thread, so its CPU time is what they cost, whatever else the machine does.
PassTime runPass (Track& track, const juce::AudioBuffer<float>& noise, juce::AudioBuffer<float>& work, int blockSize)
{
    for (int channel = 0; channel < 2; ++channel)
        work.copyFrom (channel, 0, noise, channel, 0, noise.getNumSamples());

    const auto wallStart = std::chrono::steady_clock::now();
    const auto cpuStart = threadCpuSeconds();

    for (int start = 0; start < noise.getNumSamples(); start += blockSize)
    {
        if (interruptRequested())
            throw CommandError ("interrupted");

        track.processBlock (work, start, std::min (blockSize, noise.getNumSamples() - start));
    }

    const auto cpu = threadCpuSeconds() - cpuStart;
    const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    return { cpu, wall };
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

juce::String seconds (double s) { return juce::String (1000.0 * s, 2) + " ms"; }
} // namespace

int runBench (const juce::StringArray& tokens)
{
    const Arguments args (tokens, { { "plugin", true }, { "set", true }, { "against", true }, { "against-set", true }, { "seconds", true }, { "rate", true }, { "block", true }, { "rounds", true } });
    args.expectPositionals (0, 0, "no positional arguments");

    const auto sampleRate = args.number ("rate", 8000.0, 384000.0).value_or (48000.0);
    const auto duration = args.number ("seconds", 0.01, 3600.0).value_or (60.0);
    const auto blockSize = args.integer ("block", 1, 1 << 16).value_or (512);
    const auto rounds = args.integer ("rounds", 1, 1000).value_or (5);

    std::vector<std::unique_ptr<Track>> tracks;
    tracks.push_back (std::make_unique<Track> (HostedPlugin::resolveBundle (args.value ("plugin")), args.values ("set"),
                                               sampleRate, blockSize));

    if (const auto other = args.value ("against"))
        tracks.push_back (std::make_unique<Track> (HostedPlugin::resolveBundle (other), args.values ("against-set"),
                                                   sampleRate, blockSize));
    else if (! args.values ("against-set").isEmpty())
        throw UsageError ("--against-set needs --against");

    const auto numSamples = static_cast<int> (duration * sampleRate);

    if (numSamples < 1)
        throw UsageError ("--seconds is shorter than one sample");

    // White noise at -6 dBFS peak, the same for every track and every round.
    juce::AudioBuffer<float> noise (2, numSamples);
    juce::Random random (1);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            noise.setSample (channel, i, random.nextFloat() - 0.5f);

    juce::AudioBuffer<float> work (2, numSamples);

    std::cout << "processing " << juce::String (numSamples / sampleRate, 3) << " s of stereo noise at " << sampleRate << " Hz in "
              << blockSize << "-sample blocks, " << rounds << " round(s)\n";

    for (size_t t = 0; t < tracks.size(); ++t)
        std::cout << (t == 0 ? "  A: " : "  B: ") << tracks[t]->describe() << "\n";

    std::vector<std::vector<double>> cpu (tracks.size());
    std::vector<double> ratios;
    int roundsAFaster = 0;

    for (int round = 0; round < rounds; ++round)
    {
        // The tracks take turns, and the one that goes first alternates, so that neither always
        // inherits the caches or the clock speed the other left behind.
        std::vector<PassTime> times (tracks.size());

        for (size_t turn = 0; turn < tracks.size(); ++turn)
        {
            const auto t = (round % 2 == 0) ? turn : tracks.size() - 1 - turn;
            times[t] = runPass (*tracks[t], noise, work, blockSize);
            cpu[t].push_back (times[t].cpu);
        }

        std::cout << "round " << (round + 1) << ": A " << seconds (times[0].cpu) << " CPU (" << seconds (times[0].wall) << " wall)";

        if (tracks.size() == 2)
        {
            const auto ratio = times[0].cpu / times[1].cpu;
            ratios.push_back (ratio);
            roundsAFaster += ratio < 1.0 ? 1 : 0;
            std::cout << ", B " << seconds (times[1].cpu) << " CPU (" << seconds (times[1].wall) << " wall), A/B "
                      << juce::String (ratio, 3);
        }

        std::cout << "\n";
    }

    const auto audioSeconds = numSamples / sampleRate;
    std::cout << "median CPU time: A " << seconds (median (cpu[0])) << " (" << juce::roundToInt (audioSeconds / median (cpu[0]))
              << "x real time)";

    if (tracks.size() == 2)
        std::cout << ", B " << seconds (median (cpu[1])) << " (" << juce::roundToInt (audioSeconds / median (cpu[1]))
                  << "x real time)\nmedian ratio A/B " << juce::String (median (ratios), 3) << "; A took less time in "
                  << roundsAFaster << " of " << rounds << " rounds";

    std::cout << "\nframes processed per track: " << (juce::int64) numSamples * rounds << "\n";
    return 0;
}
} // namespace tanu::host
