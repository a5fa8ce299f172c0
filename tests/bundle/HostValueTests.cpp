// Values a host may send for a parameter, whatever they are: through the component's process call
// and through the controller. A NaN leaves the parameter as it was; anything else is clamped to
// 0 ... 1; and nothing non-finite reaches the parameter, its text, the saved state or the audio.

#include "Vst3Host.h"

#include "HostState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using namespace tanu::host;

namespace
{
constexpr int32 blockSize = 256;
constexpr double sampleRate = 48000.0;

struct Parameter
{
    Vst::ParamID id;
    const char* name; // the gain's ID in the saved state; null for Bypass, which the framework saves
};

const auto parameters = []
{
    std::vector<Parameter> result;

    for (const auto& gain : tanu::support::gainParameters)
        result.push_back ({ gain.vst3ID, gain.id });

    result.push_back ({ tanu::support::bypassVst3ID, nullptr });
    return result;
}();

// Every parameter starts here before the host's value arrives, so that a value that is ignored is
// told apart from one that lands on a default or an end of the range.
constexpr double startValue = 0.75;

constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<double>::infinity();
constexpr auto smallestDenormal = std::numeric_limits<double>::denorm_min();

struct HostValue
{
    const char* name;
    double sent;
    double expected; // the normalised value the parameter should hold afterwards
};

const HostValue hostValues[] {
    { "NaN", nan, startValue },
    { "-NaN", -nan, startValue },
    { "signalling NaN", std::numeric_limits<double>::signaling_NaN(), startValue },
    { "+inf", infinity, 1.0 },
    { "-inf", -infinity, 0.0 },
    { "-1", -1.0, 0.0 },
    { "2", 2.0, 1.0 },
    { "1e308", 1.0e308, 1.0 },
    { "-1e308", -1.0e308, 0.0 },
    { "smallest denormal", smallestDenormal, 0.0 },
    { "-smallest denormal", -smallestDenormal, 0.0 },
    { "float denormal", static_cast<double> (std::numeric_limits<float>::denorm_min()) * 1000.0, 0.0 },
    { "0", 0.0, 0.0 },
    { "1", 1.0, 1.0 },
    { "0.5", 0.5, 0.5 },
};

enum class Door { process,
                  controller };

const char* nameOf (Door door) { return door == Door::process ? "process" : "setParamNormalized"; }

struct Outcome
{
    double controllerValue = 0.0; // what the controller reports
    std::string controllerText;   // and its text for that value
    double reloadedValue = 0.0;   // what a new controller shows after loading the saved state
    std::string savedValue;       // the gain's value text in the saved state, or the saved Bypass
    Signal audio;                 // a block of noise processed after the value arrived
};

// The Bypass parameter is a switch: any value from 0.5 on turns it on.
double effectiveValue (const Parameter& parameter, double normalised)
{
    return parameter.name == nullptr ? (normalised >= 0.5 ? 1.0 : 0.0) : normalised;
}

std::string savedValueOf (const Parameter& parameter, const ComponentState& state)
{
    if (parameter.name == nullptr)
        return state.privateData["Bypass"].toString().toStdString();

    // The blob is a small header and then the XML text of the parameter tree.
    const auto text = tanu::streams::blobText (state.blob);
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));

    if (xml == nullptr)
        return "(no XML)";

    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == parameter.name)
            return child->getStringAttribute ("value").toStdString();

    return "(missing)";
}

// Sends the host's value through one door to a fresh instance whose gains (and the parameter under
// test) stand at startValue, then records everything a host and its user can see of it.
::testing::AssertionResult send (Door door, const Parameter& parameter, double value, Outcome& outcome)
{
    auto instance = createInstance();

    if (instance == nullptr)
        return ::testing::AssertionFailure() << "no instance";

    auto& controller = *instance->controller;
    const auto input = makeNoiseSignal (2, blockSize, 3);

    {
        ParameterChanges changes;
        Processing processing (*instance, sampleRate, blockSize, 2);

        if (! processing.isRunning())
            return ::testing::AssertionFailure() << "processing did not start";

        // The start value arrives as the host's automation would send it, and the controller is
        // told it too, as hosts do. Every gain starts there, so that switching Bypass is heard.
        for (const auto& other : parameters)
        {
            if (other.name != nullptr || other.id == parameter.id)
            {
                changes.set (other.id, startValue);
                controller.setParamNormalized (other.id, startValue);
            }
        }

        if (processing.run (input, blockSize, &changes).empty())
            return ::testing::AssertionFailure() << "the first block failed";

        changes.clear();

        if (door == Door::process)
            changes.set (parameter.id, value);
        else
            controller.setParamNormalized (parameter.id, value);

        outcome.audio = processing.run (input, blockSize, &changes);

        if (outcome.audio.empty())
            return ::testing::AssertionFailure() << "the second block failed";
    }

    outcome.controllerValue = controller.getParamNormalized (parameter.id);
    Vst::String128 text {};
    controller.getParamStringByValue (parameter.id, outcome.controllerValue, text);
    outcome.controllerText = fromU16 (text);

    const auto saved = getState (*instance->component);
    ComponentState state;

    if (auto split = splitState (saved, state); ! split)
        return split;

    outcome.savedValue = savedValueOf (parameter, state);

    // A host reopening the project: a new instance loads the saved state on both sides.
    auto reloaded = createInstance();

    if (reloaded == nullptr)
        return ::testing::AssertionFailure() << "no second instance";

    MemoryStream stream (saved);
    reloaded->component->setState (&stream);
    stream.rewind();
    reloaded->controller->setComponentState (&stream);
    outcome.reloadedValue = reloaded->controller->getParamNormalized (parameter.id);
    return ::testing::AssertionSuccess();
}

bool allFinite (const Signal& signal)
{
    for (const auto& channel : signal)
        for (auto sample : channel)
            if (! std::isfinite (sample))
                return false;

    return true;
}

// The largest difference between two signals of one shape; infinite if the shapes differ or a
// difference is not a number.
float largestDifference (const Signal& a, const Signal& b)
{
    if (a.size() != b.size())
        return std::numeric_limits<float>::infinity();

    float result = 0.0f;

    for (size_t c = 0; c < a.size(); ++c)
    {
        if (a[c].size() != b[c].size())
            return std::numeric_limits<float>::infinity();

        for (size_t i = 0; i < a[c].size(); ++i)
        {
            const auto difference = std::abs (a[c][i] - b[c][i]);

            if (! (difference <= result))
                result = std::isnan (difference) ? std::numeric_limits<float>::infinity() : difference;
        }
    }

    return result;
}

std::string doorName (const ::testing::TestParamInfo<Door>& door)
{
    return door.param == Door::process ? "Process" : "Controller";
}

class HostValues : public ::testing::TestWithParam<Door>
{
};
} // namespace

TEST_P (HostValues, NaNIsIgnoredAndOtherValuesAreClampedForEveryParameter)
{
    const auto door = GetParam();

    for (const auto& parameter : parameters)
    {
        // What the same parameter gives when the host sends the expected value itself; several
        // host values share one expectation.
        std::map<double, Outcome> references;

        for (const auto& value : hostValues)
        {
            SCOPED_TRACE (::testing::Message() << nameOf (door) << ", parameter " << parameter.id << ", host value " << value.name);

            Outcome outcome;
            ASSERT_TRUE (send (door, parameter, value.sent, outcome));

            if (references.count (value.expected) == 0)
            {
                ASSERT_TRUE (send (Door::process, parameter, value.expected, references[value.expected]));
            }

            const auto& reference = references[value.expected];

            // The controller shows the clamped value; Bypass may keep what the host sent, as long
            // as it means the same setting. Changes sent to process() reach the controller only
            // through the host, so there the controller's own view is checked after a reload.
            EXPECT_TRUE (std::isfinite (outcome.controllerValue)) << outcome.controllerValue;
            EXPECT_EQ (outcome.controllerText.find ("nan"), std::string::npos) << outcome.controllerText;
            EXPECT_EQ (outcome.controllerText.find ("inf"), std::string::npos) << outcome.controllerText;

            // A denormal is a number within the range, which the controller may keep as it is.
            if (door == Door::controller)
            {
                EXPECT_NEAR (effectiveValue (parameter, outcome.controllerValue), effectiveValue (parameter, value.expected), 1.0e-30)
                    << "controller value " << outcome.controllerValue;
            }

            // The saved project holds what the parameter holds, and reloads to it.
            EXPECT_EQ (outcome.savedValue, reference.savedValue);
            EXPECT_EQ (effectiveValue (parameter, outcome.reloadedValue), effectiveValue (parameter, value.expected))
                << "reloaded value " << outcome.reloadedValue;

            // The audio is that of the expected setting, sample for sample.
            EXPECT_TRUE (allFinite (outcome.audio));
            EXPECT_EQ (largestDifference (outcome.audio, reference.audio), 0.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (BothDoors, HostValues, ::testing::Values (Door::process, Door::controller), doorName);
