/*
 * Pins down what a host sees of the processor: its four gain parameters, their text and snapping,
 * its program, its fixed answers and its factory function. The expected parameter data comes from
 * the shared tables in tanu::support, in the order of the processor's own list. The tests set
 * gains through the fixtures and read them back, and no audio is processed.
 */
#include "Parameters.h"
#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

using namespace tanu::test;

TEST (Parameters, FreshInstanceExposesTheFourGainsInBandOrder)
{
    TANUAudioProcessor processor;
    const auto& parameters = processor.getParameters();

    const auto& expected = tanu::support::gainParameters;

    ASSERT_EQ (parameters.size(), 4);

    for (int i = 0; i < 4; ++i)
    {
        // The index ties table and list together, so reordering either one alone fails here.
        const auto& expectedParameter = expected[static_cast<size_t> (i)];
        SCOPED_TRACE (expectedParameter.id);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterIndex(), i);
        EXPECT_EQ (parameter->getParameterID(), expectedParameter.id);
        EXPECT_EQ (parameter->getName (100), expectedParameter.title);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_EQ (parameter->get(), tanu::support::defaultGainDb);
        EXPECT_EQ (parameter->range.start, tanu::support::minGainDb);
        EXPECT_EQ (parameter->range.end, tanu::support::maxGainDb);
        // The interval and the default value are allowed a few units of float rounding, while the
        // other numbers must match exactly.
        EXPECT_FLOAT_EQ (parameter->range.interval, tanu::support::gainStepDb);
        EXPECT_EQ (parameter->range.skew, 1.0f);
        // The cast is needed because AudioParameterFloat makes getDefaultValue private; it is
        // public in the base class.
        EXPECT_FLOAT_EQ (static_cast<juce::AudioProcessorParameter*> (parameter)->getDefaultValue(),
                         static_cast<float> (tanu::support::normalised (tanu::support::defaultGainDb)));
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_FALSE (parameter->isOrientationInverted());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (parameter->getVersionHint(), 0);

        // Compares pointers: the state must hand out the very object in the list, not a second one
        // with the same ID.
        EXPECT_EQ (processor.parameterState.getParameter (expectedParameter.id), parameter);
        EXPECT_EQ (processor.parameterState.getRawParameterValue (expectedParameter.id)->load(), tanu::support::defaultGainDb);
    }
}

TEST (Parameters, HostTextHasTwoDecimalsAndReadsBackAsANumber)
{
    TANUAudioProcessor processor;
    auto* parameter = processor.getParameters()[0];

    EXPECT_EQ (parameter->getText (parameter->getDefaultValue(), 1024), "0.00");
    EXPECT_EQ (parameter->getText (1.0f, 1024), "9.00");
    EXPECT_EQ (parameter->getText (0.0f, 1024), "-9.00");
    // 4.5 dB lies 13.5 dB above the lower end of an 18 dB range, so the normalised value is 0.75.
    EXPECT_FLOAT_EQ (parameter->getValueForText ("4.5"), (4.5f + 9.0f) / 18.0f);
}

namespace
{
struct SnapCase
{
    float sent;
    float expected;
};

// GoogleTest finds this function through the namespace of SnapCase, so it has to stay beside the
// type. Without it a failure would print raw bytes.
void PrintTo (const SnapCase& c, std::ostream* out)
{
    *out << c.sent << " dB -> " << c.expected << " dB";
}

class ParameterSnapping : public ::testing::TestWithParam<SnapCase>
{};
} // namespace

TEST_P (ParameterSnapping, ValuesFromOutsideAreClampedAndSnappedToTheHundredthsGrid)
{
    TANUAudioProcessor processor;
    setGain (processor, "bell500Gain", GetParam().sent);
    // The tolerance covers float rounding on the way through the normalised value. It is a
    // thousandth of the 0.01 dB step, so a wrong step still fails.
    EXPECT_NEAR (getGain (processor, "bell500Gain"), GetParam().expected, 1.0e-5f);
}

// The first two cases clamp, the rest round to the nearest step: 1.234 is 1023.4 steps above -9,
// goes to 1023 and gives 1.23.
INSTANTIATE_TEST_SUITE_P (Cases, ParameterSnapping,
                          ::testing::Values (SnapCase { 9.5f, 9.0f },
                                             SnapCase { -12.0f, -9.0f },
                                             SnapCase { 1.234f, 1.23f },
                                             SnapCase { 1.236f, 1.24f },
                                             SnapCase { -3.333f, -3.33f },
                                             SnapCase { 0.004f, 0.0f }));

TEST (Parameters, ProgramsAreASingleUnnamedOne)
{
    TANUAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // Indices outside the single program, negative ones included, must be taken without effect,
    // and so must renaming.
    for (int index : { 0, 1, -1, 7 })
    {
        EXPECT_EQ (processor.getProgramName (index), "");
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "renamed");
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_EQ (processor.getProgramName (index), "");
    }
}

TEST (Parameters, HostFacingAnswers)
{
    TANUAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "TANU");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    // The tail must be reported as zero even with all bands at full boost.
    setAllGains (processor, 9.0f);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
}

TEST (Parameters, FactoryMakesAnUnpreparedProcessorThatCanBeDestroyedAtOnce)
{
    // The factory returns a raw pointer that the caller owns, so the unique_ptr deletes it at the
    // end of the test.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    ASSERT_NE (dynamic_cast<TANUAudioProcessor*> (processor.get()), nullptr);
    // The static_cast relies on the type check just above. The count is zero because prepareToPlay
    // has not been called.
    EXPECT_EQ (static_cast<TANUAudioProcessor&> (*processor).getNumFilterChains(), 0u);
}
