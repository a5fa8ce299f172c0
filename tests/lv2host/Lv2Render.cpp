// Renders through TANU.lv2 with the tests' lilv host (Lv2Host.h), so the tests can hold the LV2 to
// the VST3's sound and the benchmarks can count what a block through run() costs.
//
//   TANULv2Render [options] IN.wav OUT.wav         render a stereo file (any rate) through TANU.lv2
//   TANULv2Render [options] --compare REF IN OUT   the same, then the largest difference from REF
//   TANULv2Render [options] --state-round-trip     render noise, save the state through lilv, restore
//                                                  it into a fresh instance, render again: the same?
//   TANULv2Render [options] --profile SECONDS      SECONDS of noise at 48 kHz, for callgrind
//                                                  (collect '*renderOneBlock*')
// options: --bundle PATH (the built TANU.lv2), --block N (512), --set PORT=DB (by symbol or name,
// any number of times), --bypass, --no-options (offer no options or bounded-block-length feature,
// as the simplest hosts do)

#include "Lv2Host.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace tanu::lv2host;

namespace
{
[[noreturn]] void fail (const std::string& message)
{
    std::fprintf (stderr, "TANULv2Render: %s\n", message.c_str());
    std::exit (2);
}

struct Settings
{
    std::string bundle = builtBundlePath();
    uint32_t block = 512;
    std::vector<std::pair<std::string, float>> gains;
    bool bypass = false, offerOptions = true;
};

struct Audio
{
    double rate = 48000.0;
    std::array<std::vector<float>, 2> channels;
};

Audio readStereo (const std::string& path)
{
    SF_INFO info {};
    auto* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2)
        fail ("cannot read a stereo file from " + path);

    std::vector<float> interleaved (static_cast<size_t> (info.frames) * 2);
    sf_readf_float (file, interleaved.data(), info.frames);
    sf_close (file);

    Audio audio;
    audio.rate = info.samplerate;
    for (size_t i = 0; i < interleaved.size(); ++i)
        audio.channels[i % 2].push_back (interleaved[i]);
    return audio;
}

void writeStereo (const std::string& path, const Audio& audio)
{
    SF_INFO info {};
    info.samplerate = static_cast<int> (audio.rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    auto* file = sf_open (path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        fail ("cannot write " + path);

    std::vector<float> interleaved;
    for (size_t i = 0; i < audio.channels[0].size(); ++i)
        interleaved.insert (interleaved.end(), { audio.channels[0][i], audio.channels[1][i] });
    sf_writef_float (file, interleaved.data(), static_cast<sf_count_t> (audio.channels[0].size()));
    sf_close (file);
}

Audio noise (double seconds)
{
    Audio audio;
    std::mt19937 random (1);
    std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
    for (auto i = 0; i < static_cast<int> (seconds * audio.rate); ++i)
        for (auto& channel : audio.channels)
            channel.push_back (sample (random));
    return audio;
}

// A port by its symbol or by the name hosts show for it.
uint32_t portIndex (World& world, const std::string& symbolOrName)
{
    const auto* plugin = world.getPlugin();

    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        auto* name = lilv_port_get_name (plugin, port);
        const auto matches = symbolOrName == lilv_node_as_string (lilv_port_get_symbol (plugin, port))
                             || symbolOrName == lilv_node_as_string (name);
        lilv_node_free (name);

        if (matches)
            return i;
    }

    fail ("TANU has no port " + symbolOrName);
}

// Kept out of line, so callgrind can collect exactly the host's block call and what is below it.
__attribute__ ((noinline)) void renderOneBlock (Instance& instance, uint32_t length) { instance.run (length); }

// Sets the instance's controls as the settings say, then renders the audio through it in blocks.
Audio render (World& world, Instance& instance, const Settings& settings, const Audio& in)
{
    for (const auto& [port, value] : settings.gains)
        instance.control (portIndex (world, port)) = value;
    instance.control (enabledPort) = settings.bypass ? 0.0f : 1.0f;

    Audio out;
    out.rate = in.rate;
    const auto length = in.channels[0].size();

    for (size_t start = 0; start < length; start += settings.block)
    {
        const auto frames = std::min<size_t> (settings.block, length - start);
        for (size_t c = 0; c < 2; ++c)
            std::copy_n (in.channels[c].begin() + static_cast<long> (start), frames, instance.inputs[c].begin());

        renderOneBlock (instance, static_cast<uint32_t> (frames));

        for (size_t c = 0; c < 2; ++c)
            out.channels[c].insert (out.channels[c].end(), instance.outputs[c].begin(),
                                    instance.outputs[c].begin() + static_cast<long> (frames));
    }

    return out;
}

float largestDifference (const Audio& a, const Audio& b)
{
    if (a.channels[0].size() != b.channels[0].size())
        fail ("the two renders differ in length: " + std::to_string (a.channels[0].size()) + " and "
              + std::to_string (b.channels[0].size()));

    float largest = 0.0f;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < a.channels[c].size(); ++i)
            largest = std::max (largest, std::abs (a.channels[c][i] - b.channels[c][i]));
    return largest;
}

// A fresh, active instance with the settings' features.
struct Session
{
    Session (World& world, const Settings& settings, double rate)
        : instance (world, rate, { true, settings.offerOptions, static_cast<int> (settings.block) })
    {
        if (! instance.isValid())
            fail ("TANU.lv2 did not instantiate");
        instance.activate();
    }

    Instance instance;
};
} // namespace

int main (int argc, char** argv)
{
    Settings settings;
    std::vector<std::string> files;
    std::string mode = "render", reference;
    double profileSeconds = 0.0;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto next = [&]
        {
            if (i + 1 >= argc)
                fail (arg + " needs a value");
            return std::string (argv[++i]);
        };

        if (arg == "--bundle")
            settings.bundle = next();
        else if (arg == "--block")
            settings.block = static_cast<uint32_t> (std::strtoul (next().c_str(), nullptr, 10));
        else if (arg == "--set")
        {
            const auto text = next();
            const auto equals = text.find ('=');
            if (equals == std::string::npos)
                fail ("--set takes PORT=DB, not " + text);
            settings.gains.emplace_back (text.substr (0, equals), std::strtof (text.c_str() + equals + 1, nullptr));
        }
        else if (arg == "--bypass")
            settings.bypass = true;
        else if (arg == "--no-options")
            settings.offerOptions = false;
        else if (arg == "--compare")
            mode = "compare", reference = next();
        else if (arg == "--state-round-trip")
            mode = "state";
        else if (arg == "--profile")
            mode = "profile", profileSeconds = std::atof (next().c_str());
        else
            files.push_back (arg);
    }

    if (settings.block == 0 || settings.block > Instance::maxFrames)
        fail ("--block must be 1 to " + std::to_string (Instance::maxFrames) + " frames");

    World world (settings.bundle);
    if (! world.isLoaded())
        fail (world.getError());

    if (mode == "profile")
    {
        const auto in = noise (profileSeconds);
        Session session (world, settings, in.rate);
        render (world, session.instance, settings, in);
        return 0;
    }

    if (mode == "state")
    {
        const auto in = noise (0.5);
        Session first (world, settings, in.rate);
        const auto before = render (world, first.instance, settings, in);
        const auto saved = first.instance.save();

        // A fresh instance at its defaults, restored from the saved text as a host reopening a
        // session does: the ports from the state, then the plug-in's own properties.
        Settings defaults;
        defaults.block = settings.block;
        defaults.offerOptions = settings.offerOptions;
        Session second (world, defaults, in.rate);
        if (! second.instance.restore (saved))
            fail ("lilv could not restore the state it saved");

        for (const auto& [port, value] : settings.gains)
            if (const auto back = second.instance.control (portIndex (world, port)); back < value || back > value)
                fail ("port " + port + " came back as " + std::to_string (back));

        const auto difference = largestDifference (before, render (world, second.instance, defaults, in));
        std::printf ("state round trip: largest difference %.9g\n", static_cast<double> (difference));
        return difference > 0.0f ? 1 : 0;
    }

    if (files.size() != 2)
        fail ("give an input and an output file");

    const auto in = readStereo (files[0]);
    Session session (world, settings, in.rate);
    const auto out = render (world, session.instance, settings, in);
    writeStereo (files[1], out);

    if (mode == "compare")
    {
        const auto difference = largestDifference (out, readStereo (reference));
        std::printf ("largest difference from %s: %.9g\n", reference.c_str(), static_cast<double> (difference));
        return difference > 0.0f ? 1 : 0;
    }

    return 0;
}
