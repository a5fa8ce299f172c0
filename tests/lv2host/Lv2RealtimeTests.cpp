// TANU.lv2's run() as the host's audio thread calls it: no heap operation, no lock and no wait, from
// the first block after activate, whatever the host writes to the ports before each block (numbers
// out of range, infinities, NaN, the bypass switched back and forth) and whatever the block's length
// (1 to 8192 frames, beyond the 4096 a host without the options feature is held to). The heap hook
// (tests/heaphook) stands in for the C library's allocation, lock and wait functions in the whole
// process, the module's calls included, and counts them per thread.

#include "HeapHook.h"
#include "Lv2Host.h"

#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace tanu::lv2host;

namespace
{
constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();

// What a host, its automation or a damaged session may put on a gain port.
constexpr float gainValues[] { 9.0f, -9.0f, 0.0f, 4.321f, notANumber, infinity, -infinity, 1.0e30f,
                               -1.0e30f, 9.005f, -100.0f, 1.0e-40f, -0.0f, 0.004f };
// And on the enabled port (below 0.5 bypasses).
constexpr float enabledValues[] { 1.0f, 0.0f, 1.0f, 0.49f, 0.5f, notANumber, 1.0f };

// Every length from 1 to 64 frames, then lengths about the powers of two up to 8192.
std::vector<uint32_t> blockLengths()
{
    std::vector<uint32_t> lengths;

    for (uint32_t n = 1; n <= 64; ++n)
        lengths.push_back (n);

    for (uint32_t power = 128; power <= Instance::maxFrames; power *= 2)
        lengths.insert (lengths.end(), { power - 1, power, power + 1 < Instance::maxFrames ? power + 1 : power, power * 3 / 4 });

    return lengths;
}

// The counters see the module's own calls, made straight through its descriptor with no host code
// between: instantiating takes the heap, and saving the state takes the lock between the threads
// that may tell the framework's listeners of new port values.
TEST (Lv2Run, TheCountersSeeTheModulesOwnHeapAndLockCalls)
{
    if (! ScopedLockCounter::isAvailable())
        GTEST_SKIP() << "ThreadSanitizer owns the locks in this build";

    World world;
    ASSERT_TRUE (world.isLoaded()) << world.getError();
    Instance host (world); // keeps the module loaded
    ASSERT_TRUE (host.isValid());
    const auto* descriptor = host.getDescriptor();

    const LV2_Feature mapFeature { LV2_URID__map, &world.urids.mapData };
    const LV2_Feature* const features[] { &mapFeature, nullptr };
    LV2_Handle instance = nullptr;
    size_t heapOperations = 0, lockCalls = 0;

    {
        ScopedAllocationCounter allocations;
        instance = descriptor->instantiate (descriptor, 48000.0, world.getBundlePath().c_str(), features);
        heapOperations = allocations.getCount();
    }

    ASSERT_NE (instance, nullptr);
    const auto* state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
    ASSERT_NE (state, nullptr);
    const auto store = [] (LV2_State_Handle, uint32_t, const void*, size_t, uint32_t, uint32_t)
    { return LV2_STATE_SUCCESS; };

    {
        ScopedLockCounter locks;
        EXPECT_EQ (state->save (instance, store, nullptr, LV2_STATE_IS_POD, nullptr), LV2_STATE_SUCCESS);
        lockCalls = locks.getCount();
    }

    descriptor->cleanup (instance);
    std::printf ("instantiate: %zu heap operations; save: %zu lock calls\n", heapOperations, lockCalls);
    EXPECT_GT (heapOperations, 0u) << "the heap hook does not see the module's allocations";
    EXPECT_GT (lockCalls, 0u) << "the lock counter does not see the module's locks";
}

struct FeatureCase
{
    const char* name;
    PluginFeatures features;
};

void PrintTo (const FeatureCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lv2Run : public ::testing::TestWithParam<FeatureCase>
{
};

TEST_P (Lv2Run, NeverTouchesTheHeapOrALockWhateverThePortsAndTheBlockLength)
{
    if (! ScopedLockCounter::isAvailable())
        GTEST_SKIP() << "ThreadSanitizer owns the locks in this build";

    World world;
    ASSERT_TRUE (world.isLoaded()) << world.getError();

    Instance instance (world, 48000.0, GetParam().features);
    ASSERT_TRUE (instance.isValid());
    instance.activate();

    size_t heapOperations = 0, lockCalls = 0, blocks = 0, notFinite = 0;

    for (const auto frames : blockLengths())
    {
        for (int band = 0; band < numBands; ++band)
            instance.gain (band) = gainValues[(blocks + static_cast<size_t> (band) * 3) % std::size (gainValues)];

        instance.control (enabledPort) = enabledValues[blocks % std::size (enabledValues)];

        {
            ScopedAllocationCounter allocations;
            ScopedLockCounter locks;
            instance.run (frames);
            heapOperations += allocations.getCount();
            lockCalls += locks.getCount();
        }

        for (const auto& channel : instance.outputs)
            for (uint32_t i = 0; i < frames; ++i)
                notFinite += std::isfinite (channel[i]) ? 0u : 1u;

        ++blocks;
    }

    std::printf ("%zu blocks of 1 to %u frames: %zu heap operations, %zu lock or wait calls in run()\n", blocks,
                 Instance::maxFrames, heapOperations, lockCalls);

    EXPECT_EQ (heapOperations, 0u);
    EXPECT_EQ (lockCalls, 0u);
    EXPECT_EQ (notFinite, 0u) << "samples that are not finite came out";
}

INSTANTIATE_TEST_SUITE_P (HostFeatures, Lv2Run,
                          ::testing::Values (FeatureCase { "NoFeaturesAtAll", { false, false, 0 } },
                                             FeatureCase { "OnlyTheUridMap", { true, false, 0 } }),
                          [] (const auto& p)
                          { return std::string (p.param.name); });
} // namespace
