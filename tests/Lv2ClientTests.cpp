// The LV2 client's plug-in side, driven as a host drives it: ports, blocks, options and state.

#include "HeapHook.h"
#include "Lv2Plugin.h"
#include "ProcessorFixtures.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace tanu::test;
using tanu::lv2::PluginInstance;

namespace
{
// Both the plug-in instances made by FakeHost and the processors they are compared with run at
// this rate, which the sample-for-sample comparisons depend on.
constexpr double rate = 48000.0;
constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();

// What an LV2 host offers: a URID map, and options if the test asks for them.
class FakeHost
{
public:
    LV2_URID urid (const char* uri)
    {
        // The candidate id is worked out before the insertion, so the first URI gets 1 and 0,
        // which LV2 keeps for "no URID", is not handed out. A URI asked for again keeps its id,
        // because emplace leaves an existing entry alone: with two URIs known, asking for the
        // first builds the candidate 3, drops it and returns 1.
        auto [it, added] = ids.emplace (uri, static_cast<LV2_URID> (ids.size() + 1));
        return it->second;
    }

    // The maximum block length as the host writes it: its type's URI, its size and its bytes, at
    // an offset into the host's memory (nothing aligns a value for the size it states).
    void offerMaximumBlockLength (const char* typeUri, uint32_t size, int64_t value, size_t offset = 0)
    {
        // Eight bytes are copied whatever size the option states, so the offset may be 8 at most
        // in the 16-byte store. A stated size of 4 with the value 512 still reads as 512, since
        // the low four bytes come first.
        std::memcpy (optionValue + offset, &value, sizeof (value)); // the low bytes first, as the machine stores them
        // The element of zeros ends the array, as the options extension requires. The value is
        // passed by address, so it lies in this host and the host must outlive whatever reads it.
        options = { { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), size, urid (typeUri), optionValue + offset },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        // Set after the assignment above, which may move the vector's storage.
        optionsFeature.data = options.data();
    }

    const LV2_Feature* const* features (bool withMap = true)
    {
        // The list is rebuilt on each call, so an array returned earlier must no longer be used.
        list.clear();

        if (withMap)
            list.push_back (&mapFeature);

        // The options feature is left out entirely until a test has offered a length, which is how
        // a host without options is played.
        if (! options.empty())
            list.push_back (&optionsFeature);

        // LV2 gives no count for the feature array; the null entry is its end.
        list.push_back (nullptr);
        return list.data();
    }

    // The tests declare the host before the instance, so the map and options the instance was
    // given are destroyed after it.
    std::unique_ptr<PluginInstance> instantiate (bool withMap = true)
    {
        return std::make_unique<PluginInstance> (rate, features (withMap));
    }

private:
    // LV2 calls a plain C function, so the object travels as the handle, which the initialiser of
    // map sets to this.
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<FakeHost*> (handle)->urid (uri);
    }

    std::map<std::string, LV2_URID> ids;
    // This holds the host's own address and mapFeature holds the address of map, so a copied or
    // moved FakeHost would still lead back to the first one.
    LV2_URID_Map map { this, mapUri };
    LV2_Feature mapFeature { LV2_URID__map, &map };
    // Aligned to 8 so that offset 0 is a properly aligned int64_t and offsets 1 to 7 are truly
    // misaligned.
    alignas (8) unsigned char optionValue[16] {};
    std::vector<LV2_Options_Option> options;
    LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr };
    std::vector<const LV2_Feature*> list;
};

// The ports of one instance, connected: gains in dB, enabled, and two channels apart or in place.
struct Ports
{
    // The instance is given the addresses of this object's members and samples. A Ports must
    // therefore stay where it was built and stay alive for as long as the instance runs, and no
    // run may exceed the length given here.
    explicit Ports (PluginInstance& instanceIn, int length = 512, bool inPlace = false)
        : instance (instanceIn), input (2, length), output (2, length)
    {
        for (uint32_t i = 0; i < 4; ++i)
            instance.connectPort (tanu::lv2::firstGain + i, &gains[i]);

        instance.connectPort (tanu::lv2::enabled, &enabled);
        // In place, both outputs point at the input samples: the result then has to be read from
        // input, and output stays unused.
        auto& out = inPlace ? input : output;

        for (int channel = 0; channel < 2; ++channel)
        {
            instance.connectPort (tanu::lv2::inputLeft + static_cast<uint32_t> (channel), input.getWritePointer (channel));
            instance.connectPort (tanu::lv2::outputLeft + static_cast<uint32_t> (channel), out.getWritePointer (channel));
        }
    }

    PluginInstance& instance;
    std::array<float, 4> gains {};
    float enabled = 1.0f;
    juce::AudioBuffer<float> input, output;
};

// Reads the parameter itself and not the saved tree, which follows only once the listeners are
// synchronised. The cast is unchecked, so the parameters at indices 0 to 3 must be float
// parameters in the order of the gain ports.
float parameterDb (PluginInstance& instance, size_t band)
{
    return static_cast<juce::AudioParameterFloat*> (instance.getProcessor().getParameters()[static_cast<int> (band)])->get();
}

// The saved chunk and its type, as a host's store function keeps them.
struct SavedState
{
    // From the key's URID to the value's type URID and its bytes.
    std::map<uint32_t, std::pair<uint32_t, std::vector<char>>> values;

    // The bytes are copied, so a saved state can be restored into another instance. A second value
    // under the same key replaces the first, and the flags passed in are not kept.
    static LV2_State_Status store (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
    {
        const auto* bytes = static_cast<const char*> (value);
        static_cast<SavedState*> (handle)->values[key] = { type, std::vector<char> (bytes, bytes + size) };
        return LV2_STATE_SUCCESS;
    }

    // The pointer returned leads into this object's own storage and holds only until the entry is
    // changed. For a missing key the size, type and flags are left unwritten, so the caller must
    // look at the pointer first.
    static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& values = static_cast<SavedState*> (handle)->values;
        const auto it = values.find (key);

        if (it == values.end())
            return nullptr;

        *size = it->second.second.size();
        *type = it->second.first;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return it->second.second.data();
    }
};
} // namespace

TEST (Lv2Client, APortValueIsTheGainFromTheNextBlockOnAsTheVst3ParameterWouldHoldIt)
{
    struct Case
    {
        // The rows show finite values held to -9 to 9 dB and rounded to hundredths: 12 gives 9,
        // 3.004 gives 3 and 3.006 gives 3.01. The last row, 1e-40, is a denormal float and ends at
        // 0.
        float port, expectedDb;
    };

    // Each row follows a port at +2 dB: a value out of the number line leaves that gain alone.
    const Case cases[] {
        { 3.0f, 3.0f },
        { -4.5f, -4.5f },
        { 9.0f, 9.0f },
        { 12.0f, 9.0f },
        { -1e30f, -9.0f },
        { 3.004f, 3.0f },
        { 3.006f, 3.01f },
        { notANumber, 2.0f },
        { infinity, 2.0f },
        { -infinity, 2.0f },
        { 1e-40f, 0.0f },
    };

    for (const auto& c : cases)
    {
        FakeHost host;
        auto instance = host.instantiate();
        Ports ports (*instance);
        ports.gains.fill (2.0f);
        // This block brings all four gains to +2 dB, so the next one shows what a single changed
        // port does and what a rejected value leaves behind.
        instance->run (64);
        ports.gains[2] = c.port;
        instance->run (64);

        SCOPED_TRACE (c.port);
        EXPECT_FLOAT_EQ (parameterDb (*instance, 2), c.expectedDb);
        // The neighbouring band shows that a change on one port does not spill over to another.
        EXPECT_FLOAT_EQ (parameterDb (*instance, 1), 2.0f);

        // The value the VST3's parameter takes for the same value from its host.
        auto& reference = *instance->getProcessor().parameterState.getParameter ("bell3500Gain");
        if (std::isfinite (c.port))
        {
            // Compared exactly and not within a tolerance: the trip to the normalised range and
            // back must end on the very same float as the port's path.
            EXPECT_EQ (parameterDb (*instance, 2), reference.convertFrom0to1 (reference.convertTo0to1 (c.port)));
        }

        // The framework's listeners hear of it off the audio thread; the saved tree then holds it.
        instance->syncListeners();
        EXPECT_FLOAT_EQ (getGain (instance->getProcessor(), "bell3500Gain"), c.expectedDb);
    }
}

TEST (Lv2Client, SoundsAsTheProcessorDoesInPlaceApartAndInPiecesOfTheStatedMaximum)
{
    const std::array<float, 4> gains { 9.0f, -4.5f, 3.0f, -9.0f };

    for (const auto inPlace : { false, true })
    {
        FakeHost host;
        host.offerMaximumBlockLength (LV2_ATOM__Int, 4, 100);
        auto instance = host.instantiate();
        ASSERT_EQ (instance->getMaximumBlockLength(), 100);

        constexpr int length = 1000; // ten pieces of the stated maximum in one call
        Ports ports (*instance, length, inPlace);
        ports.gains = gains;
        const auto noise = makeNoise (2, length);
        // The noise has the size the buffer already has, so the copy goes into the same storage.
        // Another size would reallocate it and leave the ports pointing at freed memory.
        ports.input.makeCopyOf (noise);
        instance->activate();
        instance->run (length);

        // The reference is prepared for 100 samples and fed blocks of 100, the pieces the instance
        // should cut its 1000 samples into, so the results can be compared bit for bit.
        auto reference = makePrepared (rate, 100);
        for (size_t band = 0; band < 4; ++band)
            setGain (*reference, TANUAudioProcessor::bands[band].parameterID, gains[band]);
        // A copy of the untouched noise, because the run in place has already overwritten the
        // input.
        auto expected = noise;
        processInBlocks (*reference, expected, 100);

        const auto& out = inPlace ? ports.input : ports.output;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (out.getSample (channel, i), expected.getSample (channel, i)) << "in place " << inPlace << ", sample " << i;
    }
}

TEST (Lv2Client, TheEnabledPortOffPassesTheInputThrough)
{
    FakeHost host;
    auto instance = host.instantiate();
    Ports ports (*instance);
    // With every band at full boost, a filter that was still at work would change the samples and
    // fail the exact comparison below.
    ports.gains.fill (9.0f);
    ports.enabled = 0.0f;
    ports.input.makeCopyOf (makeNoise (2, 512));
    instance->run (512);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (ports.output.getSample (channel, i), ports.input.getSample (channel, i));
}

TEST (Lv2Client, AnInputLeftUnconnectedIsSilenceAndAnOutputLeftUnconnectedIsLeftOut)
{
    FakeHost host;
    auto instance = host.instantiate();
    Ports ports (*instance);
    ports.gains = { 9.0f, -4.5f, 3.0f, -9.0f };
    ports.input.makeCopyOf (makeNoise (2, 512));
    ports.output.clear();
    ports.output.setSample (1, 7, 0.25f); // what the host's buffer held before

    instance->connectPort (tanu::lv2::inputRight, nullptr);
    instance->run (512);

    // The zeros must be written, not merely left over: sample 7 held 0.25 before the run, so an
    // output that was skipped would show here.
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (ports.output.getSample (1, i), 0.0f) << "sample " << i;

    // The left channel alone, as the processor filters a channel.
    instance->connectPort (tanu::lv2::inputRight, ports.input.getWritePointer (1));
    instance->connectPort (tanu::lv2::outputRight, nullptr);
    // The first run left memory in the filters. Activating starts them afresh, which the match
    // with a newly prepared reference needs.
    instance->activate();
    instance->run (512);

    auto reference = makePrepared (rate, 512);
    for (size_t band = 0; band < 4; ++band)
        setGain (*reference, TANUAudioProcessor::bands[band].parameterID, ports.gains[band]);
    // A single channel is enough for the reference, as the left result must not depend on whether
    // the right output is connected.
    juce::AudioBuffer<float> expected (1, 512);
    expected.copyFrom (0, 0, ports.input, 0, 0, 512);
    processInBlocks (*reference, expected, 512);

    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (ports.output.getSample (0, i), expected.getSample (0, i)) << "sample " << i;
}

TEST (Lv2Client, ReadsTheMaximumBlockLengthInWhateverIntegerTheHostWritesWhereverItLies)
{
    struct Case
    {
        const char* type;
        uint32_t size;
        int64_t value;
        int expected;
    };

    // The stated size decides how many bytes are read, for either integer type: 2, 4 and 8 work,
    // while 3, a float type, zero and negative values give the fallback. In the row with 1 << 40
    // the low four bytes are all zero, so only a full 8-byte read can reach the limit of 1048576.
    const Case cases[] {
        { LV2_ATOM__Int, 4, 512, 512 },
        { LV2_ATOM__Int, 8, 1024, 1024 }, // as Audacity 3.2 writes it
        { LV2_ATOM__Long, 8, 2048, 2048 },
        { LV2_ATOM__Long, 4, 256, 256 },
        { LV2_ATOM__Int, 2, 128, 128 },
        { LV2_ATOM__Int, 8, int64_t { 1 } << 40, 1 << 20 }, // held to a length a block can have
        { LV2_ATOM__Int, 3, 512, tanu::lv2::fallbackMaximumBlockLength },
        { LV2_ATOM__Float, 4, 512, tanu::lv2::fallbackMaximumBlockLength },
        { LV2_ATOM__Int, 4, 0, tanu::lv2::fallbackMaximumBlockLength },
        { LV2_ATOM__Int, 4, -64, tanu::lv2::fallbackMaximumBlockLength },
    };

    for (const auto& c : cases)
    {
        // Offsets 0 to 7 cover every position an 8-byte value can have relative to its alignment.
        for (size_t offset = 0; offset < 8; ++offset)
        {
            FakeHost host;
            host.offerMaximumBlockLength (c.type, c.size, c.value, offset);
            SCOPED_TRACE (std::string (c.type) + " of " + std::to_string (c.size) + " bytes: " + std::to_string (c.value)
                          + " at offset " + std::to_string (offset));
            EXPECT_EQ (host.instantiate()->getMaximumBlockLength(), c.expected);
        }
    }

    // A host with no options at all, or no map to read them with, still gets the DSP.
    FakeHost plain;
    EXPECT_EQ (plain.instantiate()->getMaximumBlockLength(), tanu::lv2::fallbackMaximumBlockLength);
    FakeHost noMap;
    noMap.offerMaximumBlockLength (LV2_ATOM__Int, 4, 512);
    // The option is offered but its key cannot be recognised without the map, so the 512 is passed
    // over for the fallback.
    auto instance = noMap.instantiate (false);
    EXPECT_EQ (instance->getMaximumBlockLength(), tanu::lv2::fallbackMaximumBlockLength);
    Ports ports (*instance, 8192);
    ports.gains[0] = 6.0f;
    instance->run (8192);
    EXPECT_FLOAT_EQ (parameterDb (*instance, 0), 6.0f);
}

TEST (Lv2Client, AStateSavedWithThePortsValuesRestoresThemAndAnUnchangedPortLeavesItAlone)
{
    FakeHost host;
    auto first = host.instantiate();
    Ports firstPorts (*first);
    firstPorts.gains = { 9.0f, -4.5f, 3.0f, -9.0f };
    // The block takes the port values into the parameters before the state is saved.
    first->run (64);

    SavedState saved;
    ASSERT_EQ (first->save (SavedState::store, &saved), LV2_STATE_SUCCESS);
    // The whole state is one property, which is why the tests below can damage it through the
    // first entry alone.
    ASSERT_EQ (saved.values.size(), 1u);
    const auto& [type, blob] = saved.values.begin()->second;
    EXPECT_EQ (type, host.urid (LV2_ATOM__Chunk));
    // An assertion that ends the test, because the next check reads four bytes from the blob.
    ASSERT_GT (blob.size(), 9u);
    EXPECT_EQ (std::string (blob.data(), 4), "VC2!"); // the processor's own saved state, as the VST3 saves it

    // A fresh instance restored after its first block: its ports stay where they were, so the
    // restored gains hold until a port changes.
    auto second = host.instantiate();
    Ports secondPorts (*second);
    // These ports all stand at 0 dB, and this block makes 0 the last value seen on each. After the
    // restore they still read 0, so the next block finds no change and must not replace 9, -4.5, 3
    // and -9.
    second->run (64);
    ASSERT_EQ (second->restore (SavedState::retrieve, &saved), LV2_STATE_SUCCESS);
    second->run (64);

    for (size_t band = 0; band < 4; ++band)
        EXPECT_FLOAT_EQ (parameterDb (*second, band), firstPorts.gains[band]) << "band " << band;

    // Only band 1 moves, from 0 to 1.5, so it alone follows its port while band 0 keeps the
    // restored 9.
    secondPorts.gains[1] = 1.5f;
    second->run (64);
    EXPECT_FLOAT_EQ (parameterDb (*second, 1), 1.5f);
    EXPECT_FLOAT_EQ (parameterDb (*second, 0), 9.0f);
}

TEST (Lv2Client, ASaveBeforeTheFirstBlockHoldsThePortsValues)
{
    FakeHost host;
    auto instance = host.instantiate();
    Ports ports (*instance);
    ports.gains = { -4.5f, -1.8f, 9.0f, 7.2f };

    SavedState saved;
    // No block has run, so the save itself has to take the port values over first; otherwise the
    // parameters' initial values would be stored.
    ASSERT_EQ (instance->save (SavedState::store, &saved), LV2_STATE_SUCCESS);

    auto fresh = host.instantiate();
    Ports freshPorts (*fresh);
    fresh->run (64);
    ASSERT_EQ (fresh->restore (SavedState::retrieve, &saved), LV2_STATE_SUCCESS);

    for (size_t band = 0; band < 4; ++band)
        EXPECT_FLOAT_EQ (parameterDb (*fresh, band), ports.gains[band]) << "band " << band;

    // Once a block has run, the ports are the audio thread's to read: the restored state holds
    // until the next block takes the changed port over.
    freshPorts.gains[2] = 1.0f;
    // After the first block this call must do nothing: the port already reads 1 but the gain stays
    // at the restored 9 until run sees the change.
    fresh->takeOverPortsBeforeTheFirstBlock();
    EXPECT_FLOAT_EQ (parameterDb (*fresh, 2), 9.0f);
    fresh->run (64);
    EXPECT_FLOAT_EQ (parameterDb (*fresh, 2), 1.0f);
}

TEST (Lv2Client, ARestoreThatCannotBeUsedChangesNothing)
{
    struct Case
    {
        const char* what;
        std::function<void (FakeHost&, SavedState&)> damage;
        // A value of the right type gives success even when its bytes are unusable, so in the last
        // two rows the unchanged gains are the real check.
        LV2_State_Status expected;
    };

    const Case cases[] {
        { "no value under TANU's key", [] (FakeHost&, SavedState& s)
          { s.values.clear(); },
          LV2_STATE_ERR_NO_PROPERTY },
        { "another type", [] (FakeHost& h, SavedState& s)
          { s.values.begin()->second.first = h.urid (LV2_ATOM__String); },
          LV2_STATE_ERR_BAD_TYPE },
        { "damaged bytes", [] (FakeHost&, SavedState& s)
          { s.values.begin()->second.second.assign (40, 'x'); },
          LV2_STATE_SUCCESS },
        { "cut short", [] (FakeHost&, SavedState& s)
          { s.values.begin()->second.second.resize (6); },
          LV2_STATE_SUCCESS },
    };

    for (const auto& c : cases)
    {
        FakeHost host;
        auto instance = host.instantiate();
        Ports ports (*instance);
        ports.gains.fill (-3.0f);
        instance->run (64);

        SavedState saved;
        ASSERT_EQ (instance->save (SavedState::store, &saved), LV2_STATE_SUCCESS);
        c.damage (host, saved);
        // The saved state holds -3 dB and the live gains move on to 5, so a restore that wrongly
        // took effect would show as -3.
        ports.gains.fill (5.0f);
        instance->run (64);

        SCOPED_TRACE (c.what);
        EXPECT_EQ (instance->restore (SavedState::retrieve, &saved), c.expected);
        for (size_t band = 0; band < 4; ++band)
            EXPECT_FLOAT_EQ (parameterDb (*instance, band), 5.0f);
    }

    // Without a URID map a host can neither save nor restore TANU's state.
    FakeHost host;
    auto unmapped = host.instantiate (false);
    SavedState saved;
    EXPECT_EQ (unmapped->save (SavedState::store, &saved), LV2_STATE_ERR_NO_FEATURE);
    // The saved state is empty too, yet the missing map is what must be reported, not the missing
    // property.
    EXPECT_EQ (unmapped->restore (SavedState::retrieve, &saved), LV2_STATE_ERR_NO_FEATURE);
}

TEST (Lv2Client, RunNeverTouchesTheHeapOrALockWhateverThePortsDo)
{
    // Where locks cannot be counted, a count of zero would prove nothing, so the test is skipped
    // instead of passed.
    if (! ScopedLockCounter::isAvailable())
        GTEST_SKIP() << "ThreadSanitizer owns the locks in this build";

    FakeHost host;
    auto instance = host.instantiate();
    Ports ports (*instance, 8192);
    ports.input.makeCopyOf (makeNoise (2, 8192));
    instance->activate();

    const float values[] { 9.0f, -20.0f, notANumber, 0.37f, infinity, -8.99f };
    size_t heapOperations = 0, lockCalls = 0;

    // Four ports and six values repeat together every 12 blocks, so each port gets three of the
    // values: the first takes 9, infinity and NaN in turn. The 48 blocks go through that cycle
    // four times.
    for (int block = 0; block < 48; ++block)
    {
        ports.gains[static_cast<size_t> (block) % 4] = values[static_cast<size_t> (block) % std::size (values)];
        // Off for blocks 0, 7, 14 and so on, so both switching off and switching back on fall
        // inside the counted runs.
        ports.enabled = block % 7 == 0 ? 0.0f : 1.0f;
        // Lengths jump about between 1 and 8192, the size of the buffers: block 0 has 1 sample,
        // block 1 has 998, block 8 has 7977 and block 9 has 782.
        const auto length = static_cast<uint32_t> (1 + (block * 997) % 8192);

        // The counters are made after the ports are set and read straight after the run, so only
        // the run is counted. Everything that may allocate, such as the buffers and the
        // activation, comes before the loop.
        ScopedAllocationCounter allocations;
        ScopedLockCounter locks;
        instance->run (length);
        heapOperations += allocations.getCount();
        lockCalls += locks.getCount();
    }

    // Checked after the loop, since a test macro within the counted span could itself use the
    // heap.
    EXPECT_EQ (heapOperations, 0u);
    EXPECT_EQ (lockCalls, 0u);
}

namespace
{
constexpr uint32_t sharedBufferFrames = 512;

// Connects the gains and the enabled port only; the audio ports are left for the test to arrange.
// The instance holds the addresses of these members, so the object must stay in place while it
// runs.
struct SharedBufferControls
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

// The two channels differ clearly, so swapped or overwritten channels cannot pass unnoticed: at
// sample 0 the left is 0 and the right is 0.5 - 0.2 = 0.3.
std::vector<float> sharedBufferSignal (int channel)
{
    std::vector<float> samples (sharedBufferFrames);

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

// With the outputs crossed, neither channel can be written first without destroying the other's
// input, so both inputs have to be read before either output is written. Rows added here must keep
// the two outputs in different buffers, or one result would overwrite the other.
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
            // With one buffer for both inputs, the right input is the left signal, and the
            // reference has to be fed the same.
            const auto sharedInput = arrangement.buffers[0] == arrangement.buffers[1];

            // What separate buffers give for the same two inputs.
            PluginInstance reference (48000.0, noFeatures);
            SharedBufferControls referenceControls;
            referenceControls.enabled = bypassed ? 0.0f : 1.0f;
            referenceControls.connect (reference);
            std::array<std::vector<float>, 2> inputs { sharedBufferSignal (0), sharedBufferSignal (sharedInput ? 0 : 1) };
            std::array<std::vector<float>, 2> expected { std::vector<float> (sharedBufferFrames), std::vector<float> (sharedBufferFrames) };

            for (uint32_t c = 0; c < 2; ++c)
            {
                reference.connectPort (tanu::lv2::inputLeft + c, inputs[c].data());
                reference.connectPort (tanu::lv2::outputLeft + c, expected[c].data());
            }

            reference.run (sharedBufferFrames);

            PluginInstance instance (48000.0, noFeatures);
            SharedBufferControls controls;
            controls.enabled = referenceControls.enabled;
            controls.connect (instance);
            // Filled anew for each arrangement, because a run overwrites any input buffer that an
            // output shares.
            std::array<std::vector<float>, 4> pool { sharedBufferSignal (0), sharedBufferSignal (1), std::vector<float> (sharedBufferFrames), std::vector<float> (sharedBufferFrames) };

            // The port number doubles as the index into the arrangement, so this needs the audio
            // ports to be numbered 0 to 3 in the order left in, right in, left out, right out. For
            // "the right output on the left input", port 3 gets buffer 0.
            for (uint32_t port = 0; port < 4; ++port)
                instance.connectPort (port, pool[arrangement.buffers[port]].data());

            instance.run (sharedBufferFrames);

            for (size_t c = 0; c < 2; ++c)
            {
                const auto& output = pool[arrangement.buffers[2 + c]];

                for (size_t i = 0; i < sharedBufferFrames; ++i)
                    ASSERT_EQ (output[i], expected[c][i]) << "channel " << c << ", sample " << i;
            }
        }
    }
}
