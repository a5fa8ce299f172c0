// A small LV2 host of TANU's own, on lilv as most Linux hosts are: it finds TANU.lv2 on LV2_PATH,
// sets its ports and renders through it, so the tests can hold the LV2 to the VST3's sound, and the
// benchmarks can count what a block through run() costs.
//
//   TANULv2Render [options] IN.wav OUT.wav         render a stereo file (any rate) through TANU.lv2
//   TANULv2Render [options] --compare REF IN OUT   the same, then the largest difference from REF
//   TANULv2Render [options] --state-round-trip     render noise, save the state through lilv, restore
//                                                  it into a fresh instance, render again: the same?
//   TANULv2Render [options] --profile SECONDS      SECONDS of noise at 48 kHz, for callgrind
//                                                  (collect '*renderOneBlock*')
// options: --block N (512), --set PORT=DB (by symbol or name, any number of times), --bypass,
// --no-options (offer no options or bounded-block-length feature, as the simplest hosts do)

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr const char* pluginUri = "urn:pellruna:tanu";

// Exit status 2 marks a run that could not be carried out, while main returns 1 for a comparison
// that ran and found a difference. std::exit does not unwind the stack, so a live Host or Instance
// in main is not destroyed on this path.
[[noreturn]] void fail (const std::string& message)
{
    std::fprintf (stderr, "TANULv2Render: %s\n", message.c_str());
    std::exit (2);
}

// Instance keeps a reference to its Settings and reads the block length from it on each render, so
// a Settings object must outlive the instances made from it. The gains are applied in the order
// given, so the last value for a port wins.
struct Settings
{
    int block = 512;
    std::vector<std::pair<std::string, float>> gains;
    bool bypass = false, offerOptions = true;
};

struct Audio
{
    double rate = 48000.0;
    std::vector<float> left, right;
};

Audio readStereo (const std::string& path)
{
    // libsndfile wants the structure zeroed before a file is opened for reading, then fills in the
    // rate, channels and frame count.
    SF_INFO info {};
    auto* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2)
        fail ("cannot read a stereo file from " + path);

    // The file holds left and right alternately: 3 frames give 6 floats, with left at 0, 2, 4 and
    // right at 1, 3, 5. The readf and writef calls count frames, not floats, so the buffer must be
    // twice the count passed.
    std::vector<float> interleaved (static_cast<size_t> (info.frames) * 2);
    sf_readf_float (file, interleaved.data(), info.frames);
    sf_close (file);

    Audio audio;
    audio.rate = info.samplerate;
    for (size_t i = 0; i < interleaved.size(); i += 2)
    {
        audio.left.push_back (interleaved[i]);
        audio.right.push_back (interleaved[i + 1]);
    }
    return audio;
}

void writeStereo (const std::string& path, const Audio& audio)
{
    SF_INFO info {};
    info.samplerate = static_cast<int> (audio.rate);
    info.channels = 2;
    // Float samples keep the render as the plug-in produced it, with no rounding to integers that
    // would show up in a later comparison.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    auto* file = sf_open (path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        fail ("cannot write " + path);

    std::vector<float> interleaved;
    for (size_t i = 0; i < audio.left.size(); ++i)
    {
        interleaved.push_back (audio.left[i]);
        interleaved.push_back (audio.right[i]);
    }
    sf_writef_float (file, interleaved.data(), static_cast<sf_count_t> (audio.left.size()));
    sf_close (file);
}

// The features a host offers: a URID map, and (unless told not to) the maximum block length as an
// option with the bounded-block-length promise.
class Host
{
public:
    // The bundles on LV2_PATH have to be loaded before the lookup by URI can find anything. The
    // plug-in found belongs to the world, so the destructor frees only the URI node and then the
    // world itself.
    Host()
    {
        lilv_world_load_all (world);
        uri = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        if (plugin == nullptr)
            fail (std::string ("no plug-in ") + pluginUri + " on LV2_PATH");
    }

    ~Host()
    {
        lilv_node_free (uri);
        lilv_world_free (world);
    }

    // Numbers are handed out from 1 upwards, since LV2 reserves 0 for no URID. The size is read
    // before the insertion: the first name gets 0 + 1 = 1, the second 2. A name seen before is not
    // inserted again and keeps its number, so instances sharing this Host agree on every URID.
    LV2_URID map (const char* name)
    {
        auto [it, added] = ids.emplace (name, static_cast<LV2_URID> (ids.size() + 1));
        if (added)
            names[it->second] = it->first;
        return it->second;
    }

    // The pointer leads into a string held by a std::map node, which does not move when further
    // names are added. A number that was never handed out gives null.
    const char* unmap (LV2_URID id) { return names.count (id) != 0 ? names[id].c_str() : nullptr; }

    // Builds the feature list in this object's own members, so the returned pointers are good only
    // while the Host lives and until the next call, which rewrites them.
    const LV2_Feature* const* features (const Settings& settings)
    {
        maxBlock = settings.block;
        // The option points at maxBlock rather than holding the value, hence a member and not a
        // local. The zeroed second entry ends the array.
        options = { { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        // Set after the assignment above, because that may move the vector's storage.
        optionsFeature.data = options.data();
        list = { &mapFeature, &unmapFeature };
        if (settings.offerOptions)
        {
            list.push_back (&optionsFeature);
            list.push_back (&boundedFeature);
        }
        // LV2 feature lists have no count: the null pointer is what ends them.
        list.push_back (nullptr);
        return list.data();
    }

    // A port by its symbol or by the name hosts show for it.
    uint32_t portIndex (const char* symbolOrName)
    {
        auto* node = lilv_new_string (world, symbolOrName);
        const auto* port = lilv_plugin_get_port_by_symbol (plugin, node);
        lilv_node_free (node);

        // Runs only if no symbol matched, and stops at the first port with the same name. The name
        // node is the caller's to free on each turn, whereas the port belongs to the plug-in and
        // stays valid afterwards.
        for (uint32_t i = 0; port == nullptr && i < lilv_plugin_get_num_ports (plugin); ++i)
        {
            const auto* candidate = lilv_plugin_get_port_by_index (plugin, i);
            auto* name = lilv_port_get_name (plugin, candidate);
            if (std::strcmp (lilv_node_as_string (name), symbolOrName) == 0)
                port = candidate;
            lilv_node_free (name);
        }

        if (port == nullptr)
            fail (std::string ("TANU has no port ") + symbolOrName);
        return lilv_port_get_index (plugin, port);
    }

    LilvWorld* const world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    // The C callbacks cannot capture anything, so the handle carries the Host. It stores this
    // object's address, and the features below store the addresses of these members, so a Host
    // must stay where it was built.
    LV2_URID_Map uridMap { this, [] (LV2_URID_Map_Handle h, const char* u)
                           { return static_cast<Host*> (h)->map (u); } };
    LV2_URID_Unmap uridUnmap { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id)
                               { return static_cast<Host*> (h)->unmap (id); } };

private:
    LilvNode* uri = nullptr;
    std::map<std::string, LV2_URID> ids;
    std::map<LV2_URID, std::string> names;
    LV2_Feature mapFeature { LV2_URID__map, &uridMap };
    LV2_Feature unmapFeature { LV2_URID__unmap, &uridUnmap };
    int32_t maxBlock = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> list;
};

// One instance with its ports connected: control values by index, a block's worth of audio.
class Instance
{
public:
    Instance (Host& hostIn, const Settings& settingsIn, double rate) : host (hostIn), settings (settingsIn)
    {
        // The block length is announced here, at instantiation, so render must never pass run()
        // more frames than settings.block.
        instance = lilv_plugin_instantiate (host.plugin, rate, host.features (settings));
        if (instance == nullptr)
            fail ("TANU.lv2 did not instantiate");

        const auto numPorts = lilv_plugin_get_num_ports (host.plugin);
        // Sized once and never resized: the plug-in is given the addresses of these elements, and
        // a reallocation would leave it reading freed memory.
        controls.assign (numPorts, 0.0f);
        // The plug-in's own defaults go in first, so a port without a --set keeps its default.
        lilv_plugin_get_port_ranges_float (host.plugin, nullptr, nullptr, controls.data());

        for (const auto& [symbol, value] : settings.gains)
            controls[host.portIndex (symbol.c_str())] = value;
        // Written after the gains, so --bypass or its absence decides this port even if --set
        // named it too.
        controls[host.portIndex ("enabled")] = settings.bypass ? 0.0f : 1.0f;

        // Every port gets a valid address here, audio ports included. The four audio ports are
        // then moved to full block buffers below, since one float would be too small for them.
        for (uint32_t i = 0; i < numPorts; ++i)
            lilv_instance_connect_port (instance, i, &controls[i]);

        for (size_t i = 0; i < 2; ++i)
        {
            inputs[i].resize (static_cast<size_t> (settings.block));
            outputs[i].resize (static_cast<size_t> (settings.block));
        }
        lilv_instance_connect_port (instance, host.portIndex ("in_l"), inputs[0].data());
        lilv_instance_connect_port (instance, host.portIndex ("in_r"), inputs[1].data());
        lilv_instance_connect_port (instance, host.portIndex ("out_l"), outputs[0].data());
        lilv_instance_connect_port (instance, host.portIndex ("out_r"), outputs[1].data());
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    // Feeds the input through in blocks, the last one shorter if need be: 1200 frames at a block
    // of 512 run as 512, 512 and 176. The output has as many frames as the input, with no shift
    // for delay and no tail added. The instance is not reset between calls.
    Audio render (const Audio& in)
    {
        Audio out;
        out.rate = in.rate;
        out.left.resize (in.left.size());
        out.right.resize (in.right.size());

        for (size_t start = 0; start < in.left.size(); start += static_cast<size_t> (settings.block))
        {
            const auto length = std::min (static_cast<size_t> (settings.block), in.left.size() - start);
            std::copy_n (in.left.begin() + static_cast<long> (start), length, inputs[0].begin());
            std::copy_n (in.right.begin() + static_cast<long> (start), length, inputs[1].begin());
            renderOneBlock (static_cast<uint32_t> (length));
            std::copy_n (outputs[0].begin(), length, out.left.begin() + static_cast<long> (start));
            std::copy_n (outputs[1].begin(), length, out.right.begin() + static_cast<long> (start));
        }
        return out;
    }

    // Kept out of line, so callgrind can collect exactly the host's block call and what is below it.
    __attribute__ ((noinline)) void renderOneBlock (uint32_t length) { lilv_instance_run (instance, length); }

    // lilv asks getPortValue for the control values, which come from this object's array and not
    // from the plug-in. The caller must free the returned state.
    LilvState* saveState()
    {
        return lilv_state_new_from_instance (host.plugin, instance, &host.uridMap, nullptr, nullptr, nullptr, nullptr,
                                             getPortValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    }

    // Port values go through setPortValue into the connected array, so the plug-in sees them at
    // its next run().
    void restoreState (const LilvState* state) { lilv_state_restore (state, instance, setPortValue, this, 0, nullptr); }

    float control (const char* symbol) { return controls[host.portIndex (symbol)]; }

private:
    static const void* getPortValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto& me = *static_cast<Instance*> (self);
        *size = sizeof (float);
        *type = me.host.map (LV2_ATOM__Float);
        return &me.controls[me.host.portIndex (symbol)];
    }

    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto& me = *static_cast<Instance*> (self);
        // A value of another type or size is passed over, and the port keeps what it had.
        if (size == sizeof (float) && type == me.host.map (LV2_ATOM__Float))
            me.controls[me.host.portIndex (symbol)] = *static_cast<const float*> (value);
    }

    Host& host;
    const Settings& settings;
    LilvInstance* instance = nullptr;
    std::vector<float> controls;
    std::vector<float> inputs[2], outputs[2];
};

// Compares sample by sample and returns the largest absolute gap over both channels, 0 meaning
// equal. Only the left lengths are checked, which relies on both channels of an Audio having the
// same length, as everything here that builds one ensures.
float largestDifference (const Audio& a, const Audio& b)
{
    if (a.left.size() != b.left.size())
        fail ("the two renders differ in length: " + std::to_string (a.left.size()) + " and " + std::to_string (b.left.size()));

    float largest = 0.0f;
    for (size_t i = 0; i < a.left.size(); ++i)
        largest = std::max ({ largest, std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i]) });
    return largest;
}

Audio noise (double seconds)
{
    Audio audio;
    // The fixed seed makes each run render the same noise, so profiles can be compared with each
    // other. Half a second at the default 48 kHz is 24000 frames.
    std::mt19937 random (1);
    std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
    for (auto i = 0; i < static_cast<int> (seconds * audio.rate); ++i)
    {
        audio.left.push_back (sample (random));
        audio.right.push_back (sample (random));
    }
    return audio;
}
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
        // Advances i past the value, so the loop does not take it for an option or a file.
        const auto next = [&]
        { if (i + 1 >= argc) fail (arg + " needs a value"); return std::string (argv[++i]); };

        if (arg == "--block")
            settings.block = std::atoi (next().c_str());
        else if (arg == "--set")
        {
            const auto text = next();
            const auto equals = text.find ('=');
            if (equals == std::string::npos)
                fail ("--set takes SYMBOL=DB, not " + text);
            // The split is at the first equals sign: X=4.5 gives the port X and parses from the
            // character after the sign, giving 4.5.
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

    // A block of 0 would keep the render loop from ever advancing. Text that is no number also
    // ends here, as atoi turns it into 0.
    if (settings.block <= 0)
        fail ("--block must be a positive number of frames");

    // Declared before any Instance, so it is destroyed after them: they use its world, plug-in and
    // URIDs.
    Host host;

    if (mode == "profile")
    {
        const auto in = noise (profileSeconds);
        Instance instance (host, settings, in.rate);
        instance.render (in);
        return 0;
    }

    if (mode == "state")
    {
        const auto in = files.empty() ? noise (0.5) : readStereo (files[0]);
        Instance first (host, settings, in.rate);
        const auto before = first.render (in);
        auto* state = first.saveState();
        const std::unique_ptr<char, decltype (&std::free)> text (
            lilv_state_to_string (host.world, &host.uridMap, &host.uridUnmap, state, "urn:pellruna:tanu:test-state", nullptr), std::free);
        lilv_state_free (state);

        // A fresh instance at the defaults, restored from the saved text as a host reopening a session does.
        Settings defaults;
        // Only the block length and the offered features are carried over. The gains and the
        // bypass are left out on purpose, so they can reach the second instance only through the
        // saved state.
        defaults.block = settings.block;
        defaults.offerOptions = settings.offerOptions;
        Instance second (host, defaults, in.rate);
        auto* restored = lilv_state_new_from_string (host.world, &host.uridMap, text.get());
        if (restored == nullptr)
            fail ("lilv could not read the state it saved");
        second.restoreState (restored);
        lilv_state_free (restored);

        // Checks the port values before the sound, so a lost gain is reported by its port and not
        // just as a difference in level.
        for (const auto& [symbol, value] : settings.gains)
            if (second.control (symbol.c_str()) != value)
                fail ("port " + symbol + " came back as " + std::to_string (second.control (symbol.c_str())));

        // The second instance has rendered nothing yet, just as the first had not when it made its
        // render, so both start from the same point and must match exactly.
        const auto difference = largestDifference (before, second.render (in));
        std::printf ("state round trip: largest difference %.9g\n", static_cast<double> (difference));
        return difference == 0.0f ? 0 : 1;
    }

    if (files.size() != 2)
        fail ("give an input and an output file");

    const auto in = readStereo (files[0]);
    Instance instance (host, settings, in.rate);
    const auto out = instance.render (in);
    // Written before any comparison, so the render is there to listen to even when it differs from
    // the reference.
    writeStereo (files[1], out);

    if (mode == "compare")
    {
        const auto difference = largestDifference (out, readStereo (reference));
        std::printf ("largest difference from %s: %.9g\n", reference.c_str(), static_cast<double> (difference));
        return difference == 0.0f ? 0 : 1;
    }

    return 0;
}
