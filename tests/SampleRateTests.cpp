#include "DesignTable.h"
#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tanu::test;

namespace
{
struct RateCase
{
    double sampleRate;
    float gainDb;
};

void PrintTo (const RateCase& c, std::ostream* out)
{
    *out << c.sampleRate << " Hz, " << c.gainDb << " dB";
}

// Each rate with every gain at both extremes.
std::vector<RateCase> atBothExtremes (std::initializer_list<double> sampleRates)
{
    std::vector<RateCase> cases;

    for (auto sampleRate : sampleRates)
        for (auto gainDb : { 9.0f, -9.0f })
            cases.push_back ({ sampleRate, gainDb });

    return cases;
}

std::string rateName (const ::testing::TestParamInfo<RateCase>& info)
{
    return std::to_string ((int) info.param.sampleRate) + (info.param.gainDb > 0 ? "_boost" : "_cut");
}
} // namespace

class EverySampleRate : public ::testing::TestWithParam<RateCase>
{};

// Every band must stay stable at every rate a host may run, including those at 18 kHz and below where
// the 9 kHz corner lies at or above Nyquist: the impulse response stays finite and bounded and dies
// away, with any block size, and empty blocks in between change nothing of that. In Debug builds the
// framework's assertions are armed, so a band designed at or above Nyquist would stop the run here.
TEST_P (EverySampleRate, EveryBandStaysStableAndTheOutputFinite)
{
    const auto [sampleRate, gainDb] = GetParam();

    for (int blockSize : { 1, 7, 64, 4096 })
    {
        SCOPED_TRACE (blockSize);
        auto processor = makePrepared (sampleRate, blockSize, 2);
        setAllGains (*processor, gainDb);

        // Half a second: the slowest band, the 100 Hz shelf, has died away long before.
        const auto length = static_cast<int> (sampleRate / 2);
        juce::AudioBuffer<float> signal (2, length);
        signal.clear();
        signal.setSample (0, 0, 1.0f);
        signal.setSample (1, 0, -1.0f);

        juce::AudioBuffer<float> firstHalf (signal.getArrayOfWritePointers(), 2, 0, length / 2);
        juce::AudioBuffer<float> secondHalf (signal.getArrayOfWritePointers(), 2, length / 2, length - length / 2);
        processInBlocks (*processor, firstHalf, blockSize);

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> noSamples (2, 0);
        juce::AudioBuffer<float> noChannels (0, blockSize);
        processor->processBlock (noSamples, midi);
        processor->processBlock (noChannels, midi);

        processInBlocks (*processor, secondHalf, blockSize);

        float peak = 0.0f;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < length; ++i)
            {
                const auto x = signal.getSample (channel, i);
                ASSERT_TRUE (std::isfinite (x)) << "sample " << i;
                peak = std::max (peak, std::abs (x));
            }

        EXPECT_LT (peak, 4.0f);
        EXPECT_LT (signal.getMagnitude (length / 2, length / 2), 1.0e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, EverySampleRate,
                          ::testing::ValuesIn (atBothExtremes ({ 8000.0, 11025.0, 16000.0, 18000.0, 22050.0, 32000.0,
                                                                 44100.0, 48000.0, 88200.0, 96000.0, 176400.0,
                                                                 192000.0, 352800.0, 384000.0 })),
                          rateName);

class LowSampleRates : public ::testing::TestWithParam<RateCase>
{};

TEST_P (LowSampleRates, SteadySinesInsideTheBandStayWithinTheEqualisersRange)
{
    const auto [sampleRate, gainDb] = GetParam();

    for (double frequency : { 50.0, 1000.0, sampleRate * 0.4 })
    {
        auto processor = makePrepared (sampleRate, 256, 1);
        setAllGains (*processor, gainDb);
        const auto measured = measureGainDb (*processor, sampleRate, frequency, 256);
        EXPECT_TRUE (std::isfinite (measured));
        // Four overlapping ±9 dB bands can add up to a little over 13 dB, never more than 36.
        EXPECT_LT (std::abs (measured), 20.0) << frequency << " Hz";
        EXPECT_GT (measured * gainDb, 0.0) << "a boost must boost and a cut must cut, at " << frequency << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, LowSampleRates,
                          ::testing::ValuesIn (atBothExtremes ({ 8000.0, 11025.0, 16000.0, 18000.0 })),
                          rateName);

TEST (SampleRates, AboveEighteenKilohertzTheHighShelfKeepsItsNineKilohertzCorner)
{
    // Half the dB gain at the corner is the shelf's signature, so a corner moved away would show.
    for (double sampleRate : { 22050.0, 32000.0, 44100.0 })
    {
        auto processor = makePrepared (sampleRate, 256, 1);
        setGain (*processor, "highShelfGain", 9.0f);
        EXPECT_NEAR (measureGainDb (*processor, sampleRate, tanu::support::designBands.back().frequency, 256), 4.5, 0.05)
            << sampleRate;
    }
}

// The framework designs no band below 2 Hz. At the lowest rates that lies at or past Nyquist, where
// the design is unstable: a host set up for 1.06 Hz got output that was no longer a number within
// 40 samples. Below the lowest rate any band can be designed for, the audio passes through
// untouched; from there up every band is stable.
TEST (SampleRates, BelowTheLowestRateAnyBandCanBeDesignedForTheAudioPassesThrough)
{
    struct Case
    {
        double sampleRate;
        bool passesThrough;
    };

    for (const auto [sampleRate, passesThrough] : { Case { 1.0, true }, Case { 1.06077, true }, Case { 2.0, true },
                                                    Case { 4.0, true }, Case { 4.44, true }, Case { 4.45, false },
                                                    Case { 5.0, false }, Case { 100.0, false }, Case { 1000.0, false } })
    {
        for (float gainDb : { 9.0f, -9.0f })
        {
            SCOPED_TRACE (std::to_string (sampleRate) + " Hz, " + std::to_string (gainDb) + " dB");
            auto processor = makePrepared (sampleRate, 512, 2);
            setAllGains (*processor, gainDb);
            // Noise, then silence, in which a stable design dies away.
            auto signal = makeNoise (2, 8192);
            signal.clear (4096, 4096);
            const auto input = copyOf (signal);
            processInBlocks (*processor, signal, 512);

            for (int channel = 0; channel < 2; ++channel)
            {
                for (int i = 0; i < signal.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (signal.getSample (channel, i))) << "channel " << channel << ", sample " << i;

                EXPECT_LT (signal.getMagnitude (channel, 7168, 1024), 1.0e-4f) << "the output did not die away";

                if (passesThrough)
                    EXPECT_EQ (maxAbsDifference (signal, input, channel), 0.0f);
                else
                    EXPECT_GT (maxAbsDifference (signal, input, channel), 0.01f) << "the bands did nothing";
            }
        }
    }
}
