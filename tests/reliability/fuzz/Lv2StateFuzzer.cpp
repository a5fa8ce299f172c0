// libFuzzer target: any bytes as the state chunk an LV2 host hands back to TANU.lv2 on restore,
// before and after a block of audio, followed by a save and a restore of what was saved into a
// second instance. Whatever the bytes, nothing may crash, every gain must stay finite, inside
// -9 ... +9 dB and on the 0.01 dB steps, a refused restore must change nothing, the ports must not
// take over again after a restore while they stay as they were, finite input must give finite
// output (and the bypassed input unchanged), and what was saved must restore to the same gains.
//
// The input: a byte of choices, a byte for the block length, a byte for the ports' values, then the
// chunk.
//   choices bit 0     no URID map (the plug-in can then neither save nor restore)
//   choices bits 1-2  the type the host hands the chunk back as: atom:Chunk (0 and 1), atom:String,
//                     or an unmapped type 0
//   choices bit 3     an options feature with maxBlockLength (its value the block-length byte)
//   choices bit 4     the gain ports connected, each to -4.5, 0, 4.5 or 9 dB by two bits of the
//                     third byte, the lowest two for the low shelf
//   choices bit 5     bypassed through the enabled port
//   choices bit 6     the host retrieves nothing (no such property)
//   choices bit 7     processing in place (the same buffers for input and output)
// The encoding is frozen for the committed corpus.

#include "FuzzTarget.h"
#include "Lv2FakeHost.h"

namespace
{
using namespace tanu::fuzz;
using tanu::lv2::PluginInstance;

constexpr const char* target = "lv2-state";
constexpr uint32_t blockLength = 300;

struct Host
{
    Host (bool withMap, bool withOptions, uint8_t lengthByte)
        : features ([&]
                    {
              Features::Choice choice;
              choice.withMap = withMap;
              choice.withOptions = withOptions;
              choice.type = OptionType::atomInt;
              choice.size = 4;
              const int32_t length = lengthByte;
              std::memcpy (choice.value.data(), &length, sizeof (length));
              return choice; }())
    {
    }

    Features features;
};

// A block of a finite test signal: an impulse, then a decaying, alternating tail.
void fillInput (std::array<std::vector<float>, 2>& input)
{
    for (size_t channel = 0; channel < input.size(); ++channel)
        for (size_t i = 0; i < input[channel].size(); ++i)
            input[channel][i] = i == 0 ? (channel == 0 ? 1.0f : -1.0f)
                                       : static_cast<float> (std::pow (-0.97, static_cast<double> (i))) * 0.5f;
}

struct Audio
{
    explicit Audio (bool sameBuffers) : inPlace (sameBuffers)
    {
        for (auto& b : in)
            b.assign (blockLength, 0.0f);
        for (auto& b : out)
            b.assign (blockLength, 0.0f);
    }

    void connect (PluginInstance& instance)
    {
        for (uint32_t c = 0; c < 2; ++c)
        {
            instance.connectPort (tanu::lv2::inputLeft + c, in[c].data());
            instance.connectPort (tanu::lv2::outputLeft + c, inPlace ? in[c].data() : out[c].data());
        }
    }

    // Runs one block of the test signal and checks what comes out.
    void run (PluginInstance& instance, bool bypassed)
    {
        fillInput (in);
        const auto sent = in;
        instance.run (blockLength);
        const auto& result = inPlace ? in : out;

        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < blockLength; ++i)
            {
                if (! std::isfinite (result[c][i]))
                    fail (target, "a finite block came out not finite");

                if (bypassed && ! juce::exactlyEqual (result[c][i], sent[c][i]))
                    fail (target, "the bypassed block came out changed");
            }
    }

    bool inPlace;
    std::array<std::vector<float>, 2> in, out;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return -1;

    Reader reader (data, size);
    const auto choices = reader.byte();
    const auto lengthByte = reader.byte();
    const auto setting = reader.byte();
    const bool withMap = (choices & 1) == 0;
    const auto typeChoice = (choices >> 1) & 3;
    const bool withOptions = (choices & 8) != 0;
    const bool gainPorts = (choices & 16) != 0;
    const bool bypassed = (choices & 32) != 0;
    const bool nothingRetrieved = (choices & 64) != 0;
    const bool inPlace = (choices & 128) != 0;

    Host host (withMap, withOptions, lengthByte);
    PluginInstance instance (48000.0, host.features.get());
    Audio audio (inPlace);
    audio.connect (instance);

    Gains portValues {};
    for (size_t i = 0; i < numGains; ++i)
        portValues[i] = static_cast<float> (static_cast<int> ((setting >> (2 * i)) & 3) - 1) * 4.5f;
    float enabledValue = bypassed ? 0.0f : 1.0f;

    if (gainPorts)
        for (uint32_t i = 0; i < numGains; ++i)
            instance.connectPort (tanu::lv2::firstGain + i, &portValues[i]);

    instance.connectPort (tanu::lv2::enabled, &enabledValue);

    // The first block takes the ports over.
    audio.run (instance, bypassed);
    const auto before = gainsOf (instance);
    checkLegal (target, before);

    StateStore handedBack;
    handedBack.key = host.features.map.urid (tanu::lv2::stateKeyUri);
    handedBack.type = typeChoice < 2    ? host.features.map.urid (LV2_ATOM__Chunk)
                      : typeChoice == 2 ? host.features.map.urid (LV2_ATOM__String)
                                        : 0;
    handedBack.flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    handedBack.bytes.assign (reader.rest(), reader.rest() + reader.restSize());
    handedBack.has = ! nothingRetrieved;

    const auto status = instance.restore (StateStore::retrieve, &handedBack);
    const auto expected = ! withMap          ? LV2_STATE_ERR_NO_FEATURE
                          : nothingRetrieved ? LV2_STATE_ERR_NO_PROPERTY
                          : typeChoice >= 2  ? LV2_STATE_ERR_BAD_TYPE
                                             : LV2_STATE_SUCCESS;

    if (status != expected)
        fail (target, "restore answered another status than the host's data calls for");

    const auto restored = gainsOf (instance);
    checkLegal (target, restored);

    if (status != LV2_STATE_SUCCESS && ! sameGains (restored, before))
        fail (target, "a refused restore changed a gain");

    // The ports have not changed since the first block, so they do not take over again.
    audio.run (instance, bypassed);

    if (! sameGains (gainsOf (instance), restored))
        fail (target, "a block after the restore changed a gain though no port changed");

    instance.syncListeners();
    checkListenersAgree (target, instance);

    StateStore saved;
    const auto saveStatus = instance.save (StateStore::store, &saved);

    if (! withMap)
    {
        if (saveStatus != LV2_STATE_ERR_NO_FEATURE || saved.stores != 0)
            fail (target, "without a URID map, save stored something or said it did");

        return 0;
    }

    if (saveStatus != LV2_STATE_SUCCESS || saved.stores != 1)
        fail (target, "save did not store the state once");

    if (saved.key != host.features.map.urid (tanu::lv2::stateKeyUri) || saved.type != host.features.map.urid (LV2_ATOM__Chunk)
        || (saved.flags & (LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE)) != (LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE))
        fail (target, "the state was stored under another key, type or flags");

    // The saved state restores to the same gains in a fresh instance with its own map (a host that
    // reopens a session maps its URIs anew).
    Host reopened (true, false, 0);
    reopened.features.map.urid ("urn:example:something-mapped-first");
    PluginInstance second (48000.0, reopened.features.get());
    StateStore again = saved;
    again.key = reopened.features.map.urid (tanu::lv2::stateKeyUri);
    again.type = reopened.features.map.urid (LV2_ATOM__Chunk);

    if (second.restore (StateStore::retrieve, &again) != LV2_STATE_SUCCESS)
        fail (target, "the saved state was refused");

    if (! sameGains (gainsOf (second), restored))
        fail (target, "the saved state restores to other gains");

    second.syncListeners();
    checkListenersAgree (target, second);
    return 0;
}
