#pragma once

// The little of an LV2 host that the LV2 fuzz targets need: a URID map, an options list with a
// maximum block length of any type and size, the feature list, and a state store that keeps one
// property as a host's session file would; and the start both programs share (LLVMFuzzerInitialize).

#include "LV2/Lv2Plugin.h"
#include "LV2/Lv2Ports.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tanu::fuzz
{
[[noreturn]] inline void fail (const char* target, const char* what)
{
    std::fprintf (stderr, "%s fuzzer: %s\n", target, what);
    std::abort();
}

class UridMap
{
public:
    UridMap() { feature.data = &map; }

    LV2_URID urid (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return static_cast<LV2_URID> (i + 1);

        uris.emplace_back (uri);
        return static_cast<LV2_URID> (uris.size());
    }

    LV2_Feature feature { LV2_URID__map, nullptr };

private:
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*> (handle)->urid (uri); }

    std::vector<std::string> uris;
    LV2_URID_Map map { this, mapUri };
};

// The types a host might give its block length in; the plug-in reads only the first two.
enum class OptionType : uint8_t { atomInt,
                                  atomLong,
                                  atomFloat,
                                  atomChunk,
                                  unmapped };

// Features as a host builds them: the map, and options holding maxBlockLength, each only if asked.
class Features
{
public:
    struct Choice
    {
        bool withMap = true;
        bool withOptions = false;
        OptionType type = OptionType::atomInt;
        uint32_t size = 4;
        std::array<uint8_t, 16> value {}; // the option's bytes, of which size are given
    };

    explicit Features (const Choice& choice) : value (choice.value)
    {
        if (choice.withMap)
            list.push_back (&map.feature);

        if (choice.withOptions)
        {
            const auto type = [&]() -> LV2_URID
            {
                switch (choice.type)
                {
                    case OptionType::atomInt: return map.urid (LV2_ATOM__Int);
                    case OptionType::atomLong: return map.urid (LV2_ATOM__Long);
                    case OptionType::atomFloat: return map.urid (LV2_ATOM__Float);
                    case OptionType::atomChunk: return map.urid (LV2_ATOM__Chunk);
                    case OptionType::unmapped: break;
                }
                return 0;
            }();

            options[0] = { LV2_OPTIONS_INSTANCE, 0, map.urid (LV2_BUF_SIZE__maxBlockLength),
                           std::min<uint32_t> (choice.size, static_cast<uint32_t> (value.size())), type, value.data() };
            list.push_back (&optionsFeature);
        }

        list.push_back (nullptr);
    }

    const LV2_Feature* const* get() const { return list.data(); }

    UridMap map;

private:
    alignas (8) std::array<uint8_t, 16> value;
    std::array<LV2_Options_Option, 2> options {};
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
    std::vector<const LV2_Feature*> list;
};

// One state property, as the host stored it or as it hands it back.
struct StateStore
{
    LV2_URID key = 0, type = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> bytes;
    bool has = false;
    int stores = 0;

    static LV2_State_Status store (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags)
    {
        auto& self = *static_cast<StateStore*> (handle);
        const auto* bytes = static_cast<const uint8_t*> (value);
        self.key = key;
        self.type = type;
        self.flags = flags;
        self.bytes.assign (bytes, bytes + size);
        self.has = true;
        ++self.stores;
        return LV2_STATE_SUCCESS;
    }

    static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<StateStore*> (handle);

        if (! self.has || key != self.key)
            return nullptr;

        *size = self.bytes.size();
        *type = self.type;
        *flags = self.flags;
        // A host hands back a pointer to its own copy; an empty value still has an address.
        return self.bytes.empty() ? static_cast<const void*> (&self.key) : self.bytes.data();
    }
};

inline constexpr size_t numGains = TANUAudioProcessor::numBands;
using Gains = std::array<float, numGains>;

// The values the audio thread uses (each gain parameter's own atomic value).
inline Gains gainsOf (lv2::PluginInstance& instance)
{
    Gains gains {};
    const auto& parameters = instance.getProcessor().getParameters();

    for (size_t i = 0; i < numGains; ++i)
        gains[i] = static_cast<const juce::AudioParameterFloat*> (parameters.getUnchecked (static_cast<int> (i)))->get();

    return gains;
}

inline bool sameGains (const Gains& a, const Gains& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (! juce::exactlyEqual (a[i], b[i]))
            return false;

    return true;
}

// Finite, within -9 ... +9 dB, and on the parameter's 0.01 dB steps.
inline bool isLegalGain (float gain)
{
    if (! (std::isfinite (gain) && gain >= TANUAudioProcessor::minGainDb && gain <= TANUAudioProcessor::maxGainDb))
        return false;

    const auto steps = std::round ((static_cast<double> (gain) - TANUAudioProcessor::minGainDb) * 100.0);
    return std::abs (static_cast<double> (gain) - (TANUAudioProcessor::minGainDb + steps * 0.01)) < 1.0e-5;
}

inline void checkLegal (const char* target, const Gains& gains)
{
    for (const auto gain : gains)
        if (! isLegalGain (gain))
            fail (target, "a gain is not finite, in range and on the 0.01 dB steps");
}

// After the listeners have heard of every change, the parameter-state object's values (the ones a
// saved state writes) are the parameters' own.
inline void checkListenersAgree (const char* target, lv2::PluginInstance& instance)
{
    auto& processor = instance.getProcessor();
    const auto gains = gainsOf (instance);

    for (size_t i = 0; i < numGains; ++i)
        if (! juce::exactlyEqual (processor.parameterState.getRawParameterValue (TANUAudioProcessor::bands[i].parameterID)->load(), gains[i]))
            fail (target, "after syncListeners() the parameter-state object holds another value than the parameter");
}

// Reads the bytes of an input in order; past the end, every read gives zeros.
class Reader
{
public:
    Reader (const uint8_t* d, size_t s) : data (d), size (s) {}

    bool empty() const { return position >= size; }
    uint8_t byte() { return position < size ? data[position++] : 0; }

    template <typename T>
    T read()
    {
        T value {};
        uint8_t bytes[sizeof (T)] {};

        for (auto& b : bytes)
            b = byte();

        std::memcpy (&value, bytes, sizeof (T));
        return value;
    }

    const uint8_t* rest() const { return data + std::min (position, size); }
    size_t restSize() const { return position < size ? size - position : 0; }

private:
    const uint8_t* data;
    size_t size, position = 0;
};
} // namespace tanu::fuzz

// Both LV2 fuzz programs' start: what every instance holds, the framework and its message thread,
// is held for the whole run too, so that each input does not start and stop them. Never released:
// the fuzzer may end the process from any point.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static const auto* framework = new juce::ScopedJuceInitialiser_GUI();
    static const auto* messageThread = new juce::SharedResourcePointer<juce::detail::MessageThread>();
    juce::ignoreUnused (framework, messageThread);
    return 0;
}
