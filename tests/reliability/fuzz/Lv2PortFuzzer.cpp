// libFuzzer target: an LV2 host's actions on TANU.lv2's ports, in any order. The host writes any
// float bit pattern to any port, connects and disconnects ports (the same buffer for an input and
// an output, unknown port numbers), runs blocks of any length up to four times the maximum it
// stated (or none), activates, saves and restores, and tells the listeners from its own thread or
// a second one. Whatever it does, nothing may crash, every gain must stay finite, in range and on
// the 0.01 dB steps, a changed port value that is a number is the gain after the next block (held to
// the range and snapped as the parameter does), one that is not changes nothing, finite input gives
// finite output, and a bypassed block passes its input unchanged.
//
// The input: a byte for the sample rate, a byte of features, eight bytes of the maxBlockLength
// option's value, then actions of an opcode byte and its arguments (see LLVMFuzzerTestOneInput).
//   features bit 0     no URID map
//   features bit 1     an options feature with maxBlockLength
//   features bits 2-4  its type: atom:Int, atom:Long, atom:Float, atom:Chunk, unmapped (5 to 7 are
//                      atom:Int)
//   features bits 5-7  its size: 4, 8, 1, 2, 0, 3, 16 or 5 bytes
// The encoding is frozen for the committed corpus.

#include "FuzzTarget.h"
#include "Lv2FakeHost.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>

namespace
{
using namespace tanu::fuzz;
using tanu::lv2::PluginInstance;

constexpr const char* target = "lv2-ports";

constexpr std::array<double, 8> sampleRates { 44100.0, 48000.0, 96000.0, 22050.0, 8000.0, 192000.0, 1000.0, 384000.0 };
constexpr std::array<uint32_t, 8> optionSizes { 4, 8, 1, 2, 0, 3, 16, 5 };

constexpr size_t numBuffers = 4, numCells = 6;
constexpr size_t capacity = 1 << 16;   // frames a buffer holds, the longest block run
constexpr float largestInput = 1.0e6f; // inputs beyond this may overflow the filters legitimately
// An input ends once its blocks and fills have touched this many samples: under the sanitizers a
// block of the longest length takes about 14 ms, and a long chain of them would run into
// libFuzzer's time limit without finding anything a shorter one would not.
constexpr size_t sampleBudget = 1 << 22;

// Values a host may write that the fuzzer would rarely reach from random bits.
const std::array<float, 22> specialValues {
    std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::signaling_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::max(),
    std::numeric_limits<float>::lowest(),
    1.0e30f,
    std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(),
    std::numeric_limits<float>::min(),
    -0.0f,
    0.0f,
    9.0f,
    -9.0f,
    9.004999f,
    8.995f,
    -9.000001f,
    0.005f,
    4.4449997f,
    1.0e-3f,
    0.5f,
};

// What the fuzzer expects of the parameters, kept beside the instance.
struct Model
{
    Gains expected {};
    Gains lastTaken {};    // the last value taken over from each port; NaN before the first block
    bool poisoned = false; // the filters may hold non-finite or overflowing state until activation
    bool hasRun = false;   // before the first block, a save takes the ports over as a block would
    std::optional<Gains> savedGains;
};

class Session
{
public:
    Session (Reader& r) : reader (r), choice (readChoice (r)), features (choice), sampleRate (sampleRates[rateIndex % sampleRates.size()]),
                          instance (sampleRate, features.get())
    {
        for (auto& b : buffers)
            b.assign (capacity, 0.0f);

        cells.fill (0.0f);
        model.lastTaken.fill (std::numeric_limits<float>::quiet_NaN());
        model.expected = gainsOf (instance);
        checkLegal (target, model.expected);
        checkMaximumBlockLength();
    }

    void play()
    {
        for (int actions = 0; ! reader.empty() && actions < 2000 && samplesTouched < sampleBudget; ++actions)
        {
            switch (reader.byte() % 8)
            {
                case 0: write(); break;
                case 1: connect(); break;
                case 2: fill(); break;
                case 3: run(); break;
                case 4:
                    instance.activate();
                    model.poisoned = false;
                    break;
                case 5: save(); break;
                case 6: restore(); break;
                default: sync(); break;
            }

            checkLegal (target, gainsOf (instance));
        }
    }

private:
    Features::Choice readChoice (Reader& r)
    {
        rateIndex = r.byte();
        const auto bits = r.byte();
        Features::Choice c;
        c.withMap = (bits & 1) == 0;
        c.withOptions = (bits & 2) != 0;
        const auto type = (bits >> 2) & 7;
        c.type = type <= 4 ? static_cast<OptionType> (type) : OptionType::atomInt;
        c.size = optionSizes[(bits >> 5) & 7];

        for (size_t i = 0; i < 8; ++i)
            c.value[i] = r.byte();

        return c;
    }

    // The stated maximum, read as the host meant it; 4096 without one, held to 2^20 above it.
    void checkMaximumBlockLength() const
    {
        int64_t stated = 0;
        const auto typeIsInteger = choice.type == OptionType::atomInt || choice.type == OptionType::atomLong;

        if (choice.withMap && choice.withOptions && typeIsInteger)
        {
            switch (choice.size)
            {
                case 1: stated = static_cast<int8_t> (choice.value[0]); break;
                case 2:
                {
                    int16_t v;
                    std::memcpy (&v, choice.value.data(), 2);
                    stated = v;
                    break;
                }
                case 4:
                {
                    int32_t v;
                    std::memcpy (&v, choice.value.data(), 4);
                    stated = v;
                    break;
                }
                case 8:
                {
                    int64_t v;
                    std::memcpy (&v, choice.value.data(), 8);
                    stated = v;
                    break;
                }
                default: break;
            }
        }

        const auto expected = stated > 0 ? std::min<int64_t> (stated, 1 << 20) : tanu::lv2::fallbackMaximumBlockLength;

        if (instance.getMaximumBlockLength() != expected)
            fail (target, "the maximum block length is not the one the host stated");
    }

    float readValue()
    {
        const auto mode = reader.byte();

        if (mode < 64)
            return specialValues[mode % specialValues.size()];

        if (mode < 128) // a value on or near the 0.01 dB steps, within about +-327 dB
            return static_cast<float> (reader.read<int16_t>()) * 0.01f;

        return reader.read<float>();
    }

    void write()
    {
        const auto cell = reader.byte() % numCells;
        cells[cell] = readValue();
    }

    void connect()
    {
        const auto portByte = reader.byte();
        const auto where = reader.byte();
        const uint32_t port = portByte == 255 ? 0xffffffffu : portByte % 16u;
        void* data = nullptr;

        if (port < 4)
        {
            if (where % 5 < numBuffers)
                data = buffers[where % 5].data();
            audioPorts[port] = static_cast<float*> (data);
        }
        else if (port < tanu::lv2::numPorts)
        {
            if (where % 7 < numCells)
                data = &cells[where % 7];
            controlPorts[port - 4] = static_cast<float*> (data);
        }
        else
        {
            // A port the plug-in does not have: it must not keep the pointer.
            data = &cells[where % numCells];
        }

        instance.connectPort (port, data);
    }

    void fill()
    {
        auto& b = buffers[reader.byte() % numBuffers];
        samplesTouched += b.size();
        const auto pattern = reader.byte() % 7;
        const auto parameter = reader.byte();

        switch (pattern)
        {
            case 0: std::fill (b.begin(), b.end(), 0.0f); break;
            case 1:
                for (size_t i = 0; i < b.size(); ++i)
                    b[i] = static_cast<float> (std::sin (0.001 * (parameter + 1) * static_cast<double> (i)));
                break;
            case 2:
            {
                uint32_t state = parameter + 1u;
                for (auto& x : b)
                {
                    state = state * 1664525u + 1013904223u;
                    x = static_cast<float> (static_cast<int32_t> (state)) / 2147483648.0f;
                }
                break;
            }
            case 3:
                std::fill (b.begin(), b.end(), 0.0f);
                b[parameter] = 1.0f;
                break;
            case 4:
                for (size_t i = 0; i < b.size(); ++i)
                    b[i] = std::numeric_limits<float>::denorm_min() * static_cast<float> ((i % 7) + 1) * (i % 2 == 0 ? 1.0f : -1.0f);
                break;
            case 5:
                for (size_t i = 0; i < b.size(); ++i)
                    b[i] = (i / (parameter + 1u)) % 2 == 0 ? 1.0f : -1.0f;
                break;
            default:
            {
                // Up to eight values of the input's own choosing, over and over.
                std::array<float, 8> values {};
                const auto count = static_cast<size_t> (parameter % 8) + 1;
                for (size_t i = 0; i < count; ++i)
                    values[i] = readValue();
                for (size_t i = 0; i < b.size(); ++i)
                    b[i] = values[i % count];
                break;
            }
        }
    }

    float snapped (size_t band, float value)
    {
        const auto* parameter = static_cast<const juce::RangedAudioParameter*> (
            instance.getProcessor().getParameters().getUnchecked (static_cast<int> (band)));
        const auto result = parameter->convertFrom0to1 (parameter->convertTo0to1 (value));
        const auto held = std::clamp (value, TANUAudioProcessor::minGainDb, TANUAudioProcessor::maxGainDb);

        // Whatever the arithmetic, the parameter's step is the nearest one (half a step away at
        // most).
        if (! (std::abs (result - held) <= 0.005f + 1.0e-5f))
            fail (target, "a port value is not held to the nearest 0.01 dB step");

        return result;
    }

    void run()
    {
        const auto limit = std::min<size_t> (4 * static_cast<size_t> (instance.getMaximumBlockLength()), capacity);
        const auto frames = static_cast<uint32_t> (reader.read<uint16_t>() % (limit + 1));
        samplesTouched += 2 * frames;

        takePortsOver();
        model.hasRun = true;

        const auto* enabled = controlPorts[tanu::lv2::enabled - 4];
        const bool bypassed = enabled != nullptr && *enabled < 0.5f;
        const bool audio = std::all_of (audioPorts.begin(), audioPorts.end(), [] (const float* p)
                                        { return p != nullptr; });
        std::array<std::vector<float>, 2> sent;
        bool finiteInput = true;

        if (audio)
        {
            for (size_t c = 0; c < 2; ++c)
            {
                sent[c].assign (audioPorts[c], audioPorts[c] + frames);

                for (const auto x : sent[c])
                    finiteInput = finiteInput && std::isfinite (x) && std::abs (x) <= largestInput;
            }
        }

        instance.run (frames);

        const auto gains = gainsOf (instance);

        for (size_t i = 0; i < numGains; ++i)
            if (! juce::exactlyEqual (gains[i], model.expected[i]))
                fail (target, "after a block, a gain is not what its port last set (or what was restored)");

        if (! audio || frames == 0)
            return;

        if (bypassed)
        {
            // Two outputs on one buffer can hold only one of the inputs.
            if (audioPorts[2] == audioPorts[3])
                return;

            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < frames; ++i)
                    if (! juce::exactlyEqual (audioPorts[2 + c][i], sent[c][i]) && ! (std::isnan (audioPorts[2 + c][i]) && std::isnan (sent[c][i])))
                        fail (target, "a bypassed block did not pass its input unchanged");

            return;
        }

        if (! finiteInput || model.poisoned)
        {
            model.poisoned = true;
            return;
        }

        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < frames; ++i)
                if (! std::isfinite (audioPorts[2 + c][i]))
                    fail (target, "finite input came out not finite");
    }

    // The gains the ports set: each port's changed value, when it is a number.
    void takePortsOver()
    {
        for (size_t i = 0; i < numGains; ++i)
        {
            if (controlPorts[i] == nullptr)
                continue;

            const auto value = *controlPorts[i];

            if (std::isfinite (value) && ! juce::exactlyEqual (value, model.lastTaken[i]))
            {
                model.lastTaken[i] = value;
                model.expected[i] = snapped (i, value);
            }
        }
    }

    void save()
    {
        if (choice.withMap && ! model.hasRun)
            takePortsOver();

        StateStore store;
        const auto status = instance.save (StateStore::store, &store);

        if (! choice.withMap)
        {
            if (status != LV2_STATE_ERR_NO_FEATURE || store.stores != 0)
                fail (target, "without a URID map, save stored something or said it did");
            return;
        }

        if (status != LV2_STATE_SUCCESS || store.stores != 1)
            fail (target, "save did not store the state once");

        checkListenersAgree (target, instance);
        saved = store;
        model.savedGains = gainsOf (instance);
    }

    void restore()
    {
        const auto how = reader.byte() % 4;
        StateStore handedBack;
        bool own = false;

        if (how == 0 && saved.has)
        {
            handedBack = saved;
            own = true;
        }
        else
        {
            handedBack.key = features.map.urid (tanu::lv2::stateKeyUri);
            handedBack.type = features.map.urid (how == 3 ? LV2_ATOM__String : LV2_ATOM__Chunk);
            const auto length = std::min<size_t> (reader.read<uint16_t>(), reader.restSize());
            handedBack.bytes.assign (reader.rest(), reader.rest() + length);
            for (size_t i = 0; i < length; ++i)
                reader.byte();
            handedBack.has = how != 2;
        }

        const auto before = gainsOf (instance);
        const auto status = instance.restore (StateStore::retrieve, &handedBack);
        const auto after = gainsOf (instance);
        checkLegal (target, after);

        const auto expected = ! choice.withMap    ? LV2_STATE_ERR_NO_FEATURE
                              : ! handedBack.has  ? LV2_STATE_ERR_NO_PROPERTY
                              : how == 3 && ! own ? LV2_STATE_ERR_BAD_TYPE
                                                  : LV2_STATE_SUCCESS;

        if (status != expected)
            fail (target, "restore answered another status than the host's data calls for");

        if (status != LV2_STATE_SUCCESS)
        {
            if (! sameGains (after, before))
                fail (target, "a refused restore changed a gain");
            return;
        }

        if (own && ! sameGains (after, *model.savedGains))
            fail (target, "a saved state restores to other gains");

        checkListenersAgree (target, instance);
        model.expected = after;
    }

    void sync()
    {
        if (reader.byte() % 2 == 0)
            instance.syncListeners();
        else
            std::thread ([this]
                         { instance.syncListeners(); })
                .join();

        checkListenersAgree (target, instance);
    }

    Reader& reader;
    size_t samplesTouched = 0;
    uint8_t rateIndex = 0;
    Features::Choice choice;
    Features features;
    double sampleRate;
    PluginInstance instance;
    Model model;
    StateStore saved;
    std::array<std::vector<float>, numBuffers> buffers;
    std::array<float, numCells> cells {};
    std::array<float*, 4> audioPorts {};
    std::array<float*, 5> controlPorts {};
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return -1;

    Reader reader (data, size);
    Session session (reader);
    session.play();
    return 0;
}
