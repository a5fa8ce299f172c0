#include "StateStreams.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace tanu::streams;
using namespace tanu::host;
using tanu::streams::Bytes;

namespace
{
// A gain as the processor saved it (id="lowShelfGain" value="3.5"), or NaN if it is missing.
double savedGain (const Bytes& stream, const char* id)
{
    const auto text = processorText (stream);
    const auto key = std::string ("id=\"") + id + "\" value=\"";
    const auto at = text.find (key);
    return at == std::string::npos ? std::nan ("") : std::strtod (text.c_str() + at + key.size(), nullptr);
}

class Vst3StateStreams : public ::testing::TestWithParam<bool>
{
protected:
    static void SetUpTestSuite() { module = std::make_unique<Vst3Module> (Vst3Module::builtBundlePath()); }
    static void TearDownTestSuite() { module.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE (module->isLoaded()) << module->getError();
        component = module->createComponent();
        ASSERT_NE (component, nullptr);
    }

    void TearDown() override
    {
        if (component != nullptr)
            component->terminate();
    }

    bool isSizeable() const { return GetParam(); }

    static inline std::unique_ptr<Vst3Module> module;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
};

// What a host restores from a project saved with the gains at 3.5, -2.25, 6 and -9 and Bypass on:
// the private section fits the stream exactly, so this is also the largest size the check accepts.
const Bytes validStream = concat (processorBlob (parametersXml (3.5f, -2.25f, 6.0f, -9.0f)),
                                  privateSection (privateData (true)));
} // namespace

TEST_P (Vst3StateStreams, AValidStreamWithBypassOnRestoresTheGainsAndBypass)
{
    setState (*component, validStream, isSizeable());
    const auto saved = getState (*component);

    EXPECT_EQ (savedGain (saved, "lowShelfGain"), 3.5) << processorText (saved);
    EXPECT_EQ (savedGain (saved, "bell500Gain"), -2.25);
    EXPECT_EQ (savedGain (saved, "bell3500Gain"), 6.0);
    EXPECT_EQ (savedGain (saved, "highShelfGain"), -9.0);
    EXPECT_EQ (savedBypass (saved), std::optional<bool> (true));

    // And the restored state survives another round trip unchanged.
    setState (*component, saved, isSizeable());
    EXPECT_EQ (getState (*component), saved);
}

// A private section that claims more bytes than the stream holds must not be read at all: the
// stream is corrupt, and neither the Bypass value nor any gain may change. Each stream carries a
// valid processor blob with other gains and Bypass off, so that any part of it taken in would show.
TEST_P (Vst3StateStreams, APrivateSectionLargerThanTheStreamLeavesEverythingAsItWas)
{
    const auto otherBlob = processorBlob (parametersXml (-4.0f, -4.0f, -4.0f, -4.0f));
    const auto bypassOff = privateData (false);
    const auto fits = bypassOff.size() + otherBlob.size(); // the most a section may claim here

    struct Case
    {
        const char* name;
        Bytes stream;
    };

    auto claiming = [&] (uint64_t claimedSize)
    { return concat (otherBlob, privateSection (bypassOff, claimedSize)); };

    const Case cases[] = {
        { "one byte past the start", claiming (fits + 1) },
        { "past the section's own zero field", claiming (fits + 8) },
        { "1 MiB", claiming (1u << 20) },
        { "2^31 - 1", claiming (0x7fffffffu) },
        { "2^63", claiming (uint64_t (1) << 63) },
        { "all ones", claiming (~uint64_t (0)) },
        { "16 bytes of anything, then 1 MiB",
          concat (Bytes (16, 0xa5), concat ({ 0, 0, 0x10, 0, 0, 0, 0, 0 }, Bytes (privateIdentifier.begin(), privateIdentifier.end()))) },
        { "only a size of 0 and the identifier",
          concat (Bytes (8, 0), Bytes (privateIdentifier.begin(), privateIdentifier.end())) },
        { "a size of 0 with no room for the zero field",
          concat (Bytes (15, 0), Bytes (privateIdentifier.begin(), privateIdentifier.end())) },
    };

    setState (*component, validStream, isSizeable());
    const auto before = getState (*component);
    ASSERT_EQ (savedBypass (before), std::optional<bool> (true));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setState (*component, c.stream, isSizeable());
        EXPECT_EQ (getState (*component), before);
    }

    // The same blob with a section that fits is taken in whole.
    setState (*component, concat (otherBlob, privateSection (bypassOff)), isSizeable());
    const auto after = getState (*component);
    EXPECT_EQ (savedGain (after, "lowShelfGain"), -4.0);
    EXPECT_EQ (savedBypass (after), std::optional<bool> (false));
}

// The private section's data is a serialised tree whose counts and sizes come from the data
// itself. However large a damaged section claims them to be, loading must finish promptly (ctest's
// timeout catches a stall) without reserving memory for them, and the processor's own state in the
// same stream still loads.
TEST_P (Vst3StateStreams, APrivateSectionWithHugeCountsLoadsPromptly)
{
    auto tree = [] (std::initializer_list<uint8_t> afterType)
    {
        Bytes data;
        appendText (data, privateIdentifier);
        data.push_back (0);
        data.insert (data.end(), afterType);
        return data;
    };

    struct Case
    {
        const char* name;
        Bytes privateData;
    };

    const Case cases[] = {
        { "2^31 - 1 properties", tree ({ 4, 0xff, 0xff, 0xff, 0x7f }) },
        { "2^31 - 1 children", tree ({ 0, 4, 0xff, 0xff, 0xff, 0x7f }) },
        { "an array of 2^31 - 1 values", tree ({ 1, 1, 'a', 0, 1, 6, 7, 4, 0xff, 0xff, 0xff, 0x7f }) },
        { "a binary value of 2 GB", tree ({ 1, 1, 'a', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8 }) },
    };

    const auto blob = processorBlob (parametersXml (1.0f, 2.0f, 3.0f, 4.0f));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setState (*component, concat (blob, privateSection (c.privateData)), isSizeable());
        const auto saved = getState (*component);
        EXPECT_EQ (savedGain (saved, "highShelfGain"), 4.0);
        EXPECT_EQ (savedBypass (saved), std::optional<bool> (false));
    }
}

// A host may load and unload the module several times in one session (a plug-in scan, then the
// project) and hold several instances at once. Each time round, a new instance must start from the
// same defaults as the first one ever did, and every instance must keep its own state.
TEST (Vst3ModuleLifetime, LoadsAgainAfterUnloadingAndKeepsTheStateOfEachInstanceApart)
{
    Bytes firstDefaults;

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("load " + std::to_string (round + 1));
        Vst3Module module (Vst3Module::builtBundlePath());
        ASSERT_TRUE (module.isLoaded()) << module.getError();

        std::vector<Steinberg::IPtr<Steinberg::Vst::IComponent>> components;

        for (int i = 0; i < 4; ++i)
        {
            components.push_back (module.createComponent());
            ASSERT_NE (components.back(), nullptr);
        }

        const auto defaults = getState (*components.front());

        if (round == 0)
            firstDefaults = defaults;
        else
            EXPECT_EQ (defaults, firstDefaults);

        for (size_t i = 0; i < components.size(); ++i)
        {
            const auto gain = static_cast<float> (i) + 0.5f;
            setState (*components[i], concat (processorBlob (parametersXml (gain, -gain, gain, -gain)),
                                              privateSection (privateData (i % 2 == 0))));
        }

        for (size_t i = 0; i < components.size(); ++i)
        {
            const auto saved = getState (*components[i]);
            EXPECT_EQ (savedGain (saved, "lowShelfGain"), static_cast<double> (i) + 0.5) << "instance " << i;
            EXPECT_EQ (savedGain (saved, "bell500Gain"), -(static_cast<double> (i) + 0.5)) << "instance " << i;
            EXPECT_EQ (savedBypass (saved), std::optional<bool> (i % 2 == 0)) << "instance " << i;
        }

        for (auto& component : components)
            component->terminate();
    }
}

namespace
{
std::string streamKind (const ::testing::TestParamInfo<bool>& param)
{
    return param.param ? "OfKnownSize" : "OfUnknownSize";
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Streams, Vst3StateStreams, ::testing::Values (true, false), streamKind);
