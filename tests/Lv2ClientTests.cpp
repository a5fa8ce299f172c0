// TANU.lv2's own client (Source/LV2) as a host drives it, without loading the module: the plug-in
// instance on buffers the test owns.

#include "LV2/Lv2Plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using tanu::lv2::PluginInstance;

namespace
{
constexpr uint32_t numFrames = 512;

struct Controls
{
    std::array<float, 4> gains { 6.0f, -3.0f, 4.5f, -9.0f };
    float enabled = 1.0f;

    void connect (PluginInstance& instance)
    {
        for (uint32_t i = 0; i < gains.size(); ++i)
            instance.connectPort (tanu::lv2::firstGain + i, &gains[i]);

        instance.connectPort (tanu::lv2::enabled, &enabled);
    }
};

std::vector<float> signal (int channel)
{
    std::vector<float> samples (numFrames);

    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float> (channel == 0 ? std::sin (0.0576 * static_cast<double> (i))
                                                      : 0.5 * std::cos (0.9 * static_cast<double> (i)) - 0.2);

    return samples;
}

// Where a host puts the four audio ports: indices into a pool of four buffers, of which the first
// two start with the left and the right signal.
struct Arrangement
{
    const char* name;
    std::array<size_t, 4> buffers; // in_l, in_r, out_l, out_r
};

const Arrangement arrangements[] {
    { "separate buffers", { 0, 1, 2, 3 } },
    { "in place", { 0, 1, 0, 1 } },
    { "each output on the other channel's input", { 0, 1, 1, 0 } },
    { "the left output on the right input", { 0, 1, 1, 2 } },
    { "the right output on the left input", { 0, 1, 2, 0 } },
    { "one buffer for both inputs and the left output", { 0, 0, 0, 1 } },
};
} // namespace

// A host may connect any input and any output to the same buffer (TANU.lv2 does not declare
// lv2:inPlaceBroken): every arrangement gives what separate buffers give, processed or bypassed.
TEST (Lv2Client, AnyInputMayShareABufferWithAnyOutput)
{
    for (const bool bypassed : { false, true })
    {
        for (const auto& arrangement : arrangements)
        {
            SCOPED_TRACE (std::string (arrangement.name) + (bypassed ? ", bypassed" : ""));
            const LV2_Feature* const noFeatures[] { nullptr };
            const auto sharedInput = arrangement.buffers[0] == arrangement.buffers[1];

            // What separate buffers give for the same two inputs.
            PluginInstance reference (48000.0, noFeatures);
            Controls referenceControls;
            referenceControls.enabled = bypassed ? 0.0f : 1.0f;
            referenceControls.connect (reference);
            std::array<std::vector<float>, 2> inputs { signal (0), signal (sharedInput ? 0 : 1) };
            std::array<std::vector<float>, 2> expected { std::vector<float> (numFrames), std::vector<float> (numFrames) };

            for (uint32_t c = 0; c < 2; ++c)
            {
                reference.connectPort (tanu::lv2::inputLeft + c, inputs[c].data());
                reference.connectPort (tanu::lv2::outputLeft + c, expected[c].data());
            }

            reference.run (numFrames);

            PluginInstance instance (48000.0, noFeatures);
            Controls controls;
            controls.enabled = referenceControls.enabled;
            controls.connect (instance);
            std::array<std::vector<float>, 4> pool { signal (0), signal (1), std::vector<float> (numFrames), std::vector<float> (numFrames) };

            for (uint32_t port = 0; port < 4; ++port)
                instance.connectPort (port, pool[arrangement.buffers[port]].data());

            instance.run (numFrames);

            for (size_t c = 0; c < 2; ++c)
            {
                const auto& output = pool[arrangement.buffers[2 + c]];

                for (size_t i = 0; i < numFrames; ++i)
                    ASSERT_EQ (output[i], expected[c][i]) << "channel " << c << ", sample " << i;
            }
        }
    }
}

// A host's maxBlockLength option, as any integer type and size it may write, wherever its value lies
// in memory: the value pointer of an option need not be aligned for its type.
TEST (Lv2Client, ReadsTheStatedMaximumBlockLengthAtAnyAddress)
{
    struct Case
    {
        const char* type;
        uint32_t size;
        int64_t value;
        int64_t expected; // 0: none usable
    };

    const Case cases[] {
        { LV2_ATOM__Int, 4, 512, 512 },
        { LV2_ATOM__Int, 8, 1024, 1024 },
        { LV2_ATOM__Long, 8, 1 << 20, 1 << 20 },
        { LV2_ATOM__Long, 4, 64, 64 },
        { LV2_ATOM__Int, 2, 300, 300 },
        { LV2_ATOM__Int, 1, 100, 100 },
        { LV2_ATOM__Int, 4, -5, 0 },
        { LV2_ATOM__Int, 4, 0, 0 },
        { LV2_ATOM__Int, 3, 512, 0 },
        { LV2_ATOM__Float, 4, 512, 0 },
    };

    for (const auto& c : cases)
    {
        for (size_t offset = 0; offset < 8; ++offset)
        {
            SCOPED_TRACE (std::string (c.type) + ", " + std::to_string (c.size) + " bytes at offset " + std::to_string (offset));
            std::vector<std::string> uris;
            const auto mapUri = [] (LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID
            {
                auto& known = *static_cast<std::vector<std::string>*> (handle);
                const auto found = std::find (known.begin(), known.end(), uri);
                if (found != known.end())
                    return static_cast<LV2_URID> (found - known.begin() + 1);
                known.emplace_back (uri);
                return static_cast<LV2_URID> (known.size());
            };
            LV2_URID_Map map { &uris, mapUri };

            alignas (8) std::array<uint8_t, 16> storage {};
            // The value's low bytes, as a little-endian host writes any of these sizes.
            std::memcpy (storage.data() + offset, &c.value, c.size);

            const LV2_Options_Option options[] {
                { LV2_OPTIONS_INSTANCE, 0, map.map (map.handle, LV2_BUF_SIZE__maxBlockLength), c.size, map.map (map.handle, c.type),
                  storage.data() + offset },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
            };
            const LV2_Feature mapFeature { LV2_URID__map, &map };
            const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
            const LV2_Feature* const features[] { &mapFeature, &optionsFeature, nullptr };

            EXPECT_EQ (tanu::lv2::findMaximumBlockLength (features), c.expected);
        }
    }
}
