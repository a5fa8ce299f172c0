/*
 * Checks what a host can read from a fresh plug-in instance without processing any audio:
 * parameters and their text, the unit and its program list, MIDI mapping, buses, sample sizes and
 * the editor view. The fixture makes a new instance for each test, so no test sees state left on
 * an instance by another. The expected parameters are built once, before the tests run, from the
 * shared definitions in Parameters.h. The tests look them up by position, so the order of that
 * table is itself part of what is checked.
 */
#include "Vst3Host.h"

#include "Parameters.h"

#include <gtest/gtest.h>

using namespace tanu::host;

namespace
{
constexpr Vst::ProgramListID programListID = 0x70727374; // "prst"

struct ExpectedParameter
{
    Vst::ParamID id;
    std::u16string title;
    int32 stepCount;
    double defaultValue;
    int32 flags;
};

// Widens one char to one UTF-16 unit, with no decoding. That is right only for ASCII; a multi-byte
// UTF-8 character would come out as several wrong units.
std::u16string asciiToU16 (const std::string& ascii)
{
    return { ascii.begin(), ascii.end() };
}

// Hosts store automation under these IDs, so they must come out exactly so: the four continuous
// gains at their default, then the client's Bypass switch, off.
const auto expectedParameters = []
{
    std::vector<ExpectedParameter> result;

    // The order of insertion sets the index the host must see: the gains take 0 to 3 and the
    // bypass 4. The loops in the tests below count on this.
    for (const auto& gain : tanu::support::gainParameters)
        result.push_back ({ gain.vst3ID, asciiToU16 (gain.title), 0, tanu::support::normalised (tanu::support::defaultGainDb),
                            Vst::ParameterInfo::kCanAutomate });

    // A step count of 1 makes this a two-state switch, where the 0 given to the gains means
    // continuous.
    result.push_back ({ tanu::support::bypassVst3ID, asciiToU16 (tanu::support::bypassTitle), 1, 0.0,
                        Vst::ParameterInfo::kCanAutomate | Vst::ParameterInfo::kIsBypass });
    return result;
}();

class ControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so the tests can dereference
        // the instance without checking it again.
        instance = createInstance();
        ASSERT_NE (instance, nullptr);
    }

    std::unique_ptr<PluginInstance> instance;
};
} // namespace

TEST_F (ControllerTest, ShowsTheFourGainsAndTheBypassInOrder)
{
    auto& controller = *instance->controller;
    // Fatal on a mismatch, because the loop below walks exactly five entries of the expected
    // table.
    ASSERT_EQ (controller.getParameterCount(), 5);

    for (int32 index = 0; index < 5; ++index)
    {
        const auto& expected = expectedParameters[static_cast<size_t> (index)];
        SCOPED_TRACE (index);

        Vst::ParameterInfo info {};
        ASSERT_EQ (controller.getParameterInfo (index, info), kResultOk);
        EXPECT_EQ (info.id, expected.id);
        EXPECT_EQ (toU16 (info.title), expected.title);
        // The units field stays empty, and the value texts expected in the next test carry no unit
        // either.
        EXPECT_EQ (toU16 (info.units), u"");
        EXPECT_EQ (info.stepCount, expected.stepCount);
        EXPECT_DOUBLE_EQ (info.defaultNormalizedValue, expected.defaultValue);
        EXPECT_EQ (info.unitId, Vst::kRootUnitId);
        // The whole flag word is compared, so an additional flag fails just as a missing one does.
        EXPECT_EQ (info.flags, expected.flags);

        // A fresh instance sits at its defaults.
        EXPECT_DOUBLE_EQ (controller.getParamNormalized (expected.id), expected.defaultValue);
    }

    // Index 5 is one past the last parameter and must be refused.
    Vst::ParameterInfo beyond {};
    EXPECT_NE (controller.getParameterInfo (5, beyond), kResultOk);
}

TEST_F (ControllerTest, ShowsGainsInDecibelsWithTwoDecimals)
{
    struct Case
    {
        double normalised;
        std::u16string text;
    };
    // The normalised range 0 to 1 spans -9 to +9 dB, 18 dB in all: 0.75 gives -9 + 0.75 * 18 =
    // 4.5, shown as "4.50".
    const Case cases[] {
        { 0.0, u"-9.00" },
        { 0.5, u"0.00" },
        { 0.75, u"4.50" },
        { 1.0, u"9.00" },
    };

    // Only the gains, at indices 0 to 3; the bypass at index 4 has no decibel text.
    for (int32 index = 0; index < 4; ++index)
    {
        const auto id = expectedParameters[static_cast<size_t> (index)].id;

        for (const auto& c : cases)
        {
            Vst::String128 text {};
            ASSERT_EQ (instance->controller->getParamStringByValue (id, c.normalised, text), kResultOk);
            EXPECT_EQ (toU16 (text), c.text) << "parameter " << id << " at " << c.normalised;
        }

        // Text typed by the user is read back as decibels.
        Vst::TChar typed[] = u"3.5";
        // Starts outside the range 0 to 1, so a call that reports success without writing a value
        // still fails the comparison.
        Vst::ParamValue value = -1.0;
        ASSERT_EQ (instance->controller->getParamValueByString (id, typed, value), kResultOk);
        // The inverse of the mapping above: (3.5 + 9) / 18 is about 0.6944. The tolerance leaves
        // room for rounding in the conversion.
        EXPECT_NEAR (value, (3.5 + 9.0) / 18.0, 1.0e-6) << "parameter " << id;
    }
}

TEST_F (ControllerTest, HasOneRootUnitWithOneUnnamedFactoryProgram)
{
    // Component and controller must answer alike.
    const std::pair<const char*, IPtr<Vst::IUnitInfo>> answerers[] {
        { "component", U::cast<Vst::IUnitInfo> (instance->component) },
        { "controller", U::cast<Vst::IUnitInfo> (instance->controller) },
    };

    for (const auto& [name, units] : answerers)
    {
        SCOPED_TRACE (name);
        // The cast gives null when the object does not offer the interface, so stop before using
        // it.
        ASSERT_NE (units, nullptr);

        ASSERT_EQ (units->getUnitCount(), 1);
        Vst::UnitInfo unit {};
        ASSERT_EQ (units->getUnitInfo (0, unit), kResultOk);
        EXPECT_EQ (unit.id, Vst::kRootUnitId);
        EXPECT_EQ (unit.parentUnitId, Vst::kNoParentUnitId);
        EXPECT_EQ (toU16 (unit.name), u"Root Unit");
        EXPECT_EQ (unit.programListId, programListID);
        // The same ID in decimal, written out so that editing the constant alone makes the test
        // fail instead of moving the expectation along with it.
        EXPECT_EQ (unit.programListId, 1886548852);

        ASSERT_EQ (units->getProgramListCount(), 1);
        Vst::ProgramListInfo list {};
        ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
        EXPECT_EQ (list.id, programListID);
        EXPECT_EQ (toU16 (list.name), u"Factory Presets");
        EXPECT_EQ (list.programCount, 1);

        Vst::String128 programName;
        // Filled with text first, so that reading back an empty name shows that the call really
        // wrote one. The zero in the last element keeps the buffer terminated even if the call
        // writes nothing.
        std::fill (std::begin (programName), std::end (programName), u'x');
        programName[127] = 0;
        EXPECT_EQ (units->getProgramName (programListID, 0, programName), kResultOk);
        EXPECT_EQ (toU16 (programName), u"");
    }
}

TEST_F (ControllerTest, HasNoProgramChangeOrMidiControllerParameters)
{
    auto& controller = *instance->controller;

    for (int32 index = 0; index < controller.getParameterCount(); ++index)
    {
        Vst::ParameterInfo info {};
        ASSERT_EQ (controller.getParameterInfo (index, info), kResultOk);
        // Rules out a program parameter by either sign: the program list's own ID, or the
        // program-change flag under some other ID.
        EXPECT_NE (info.id, programListID);
        EXPECT_EQ (info.flags & Vst::ParameterInfo::kIsProgramChange, 0);
    }

    // The mapping interface itself must be present; it is each single query that has to answer
    // that nothing is assigned.
    auto mapping = U::cast<Vst::IMidiMapping> (instance->controller);
    ASSERT_NE (mapping, nullptr);

    for (int16 channel = 0; channel < 16; ++channel)
    {
        for (int16 controllerNumber = 0; controllerNumber < Vst::kCountCtrlNumber; ++controllerNumber)
        {
            Vst::ParamID assigned = 0xFFFFFFFF;
            // Fatal, so a wrong mapping stops at the first channel and controller instead of
            // reporting a failure for each combination.
            ASSERT_EQ (mapping->getMidiControllerAssignment (0, channel, controllerNumber, assigned), kResultFalse)
                << "channel " << channel << ", controller " << controllerNumber;
        }
    }
}

TEST_F (ControllerTest, HasOneStereoInputAndOutputAndNoEventBuses)
{
    auto& component = *instance->component;

    EXPECT_EQ (component.getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (component.getBusCount (Vst::kEvent, Vst::kOutput), 0);
    ASSERT_EQ (component.getBusCount (Vst::kAudio, Vst::kInput), 1);
    ASSERT_EQ (component.getBusCount (Vst::kAudio, Vst::kOutput), 1);

    const std::pair<Vst::BusDirection, std::u16string> buses[] { { Vst::kInput, u"Input" }, { Vst::kOutput, u"Output" } };

    for (const auto& [direction, name] : buses)
    {
        Vst::BusInfo info {};
        ASSERT_EQ (component.getBusInfo (Vst::kAudio, direction, 0, info), kResultOk);
        EXPECT_EQ (toU16 (info.name), name);
        EXPECT_EQ (info.channelCount, 2);
        EXPECT_EQ (info.busType, Vst::kMain);
        // Only this one flag is masked out and compared, so the bus may carry others.
        EXPECT_EQ (info.flags & Vst::BusInfo::kDefaultActive, Vst::BusInfo::kDefaultActive);

        Vst::SpeakerArrangement arrangement = 0;
        EXPECT_EQ (instance->processor->getBusArrangement (direction, 0, arrangement), kResultTrue);
        EXPECT_EQ (arrangement, Vst::SpeakerArr::kStereo);
    }

    // 32-bit float processing only, and no tail.
    EXPECT_EQ (instance->processor->canProcessSampleSize (Vst::kSample32), kResultTrue);
    EXPECT_NE (instance->processor->canProcessSampleSize (Vst::kSample64), kResultTrue);
    EXPECT_EQ (instance->processor->getTailSamples(), Vst::kNoTail);
}

// A host asks for the editor before it has a window for it: the view must already know its fixed
// size and accept an X11 window as its parent, and take a host frame and give it back. Run with a
// display to show it on (TANUHostTests.EditorView); without one the host gets no view.
TEST_F (ControllerTest, OffersAFixedSizeEditorViewForAnX11Window)
{
    auto view = createEditorView (*instance);
    ASSERT_NE (view, nullptr);

    EXPECT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_NE (view->isPlatformTypeSupported (kPlatformTypeHWND), kResultTrue);

    ViewRect size;
    ASSERT_EQ (view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth(), 800);
    EXPECT_EQ (size.getHeight(), 400);
    EXPECT_NE (view->canResize(), kResultTrue);

    PlugFrame frame;
    EXPECT_EQ (view->setFrame (&frame), kResultOk);
    // The frame is declared after the view and so is destroyed before it. Passing null makes the
    // view give the frame up while it still exists.
    EXPECT_EQ (view->setFrame (nullptr), kResultOk);
}
