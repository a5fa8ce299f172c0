#pragma once

#include "PlainCascade.h"
#include "PluginProcessor.h"

#include <array>
#include <cmath>
#include <memory>
#include <random>

namespace tanu::bench
{
constexpr double sampleRate = 48000.0;

// Automation that moves one band every block: blocks 0 to 3 raise bands 0 to 3 to these gains, blocks
// 4 to 7 lower them to the negated gains, and so on, so every block sees a changed parameter.
constexpr std::array<float, 4> automationGainsDb { 6.0f, -4.5f, 3.0f, -7.5f };
constexpr int automationPeriod = 8;

inline float automatedGainDb (int band, int blockIndex) noexcept
{
    const auto sign = ((blockIndex / 4) % 2 == 0) ? 1.0f : -1.0f;
    return sign * automationGainsDb[(size_t) band];
}

// The four gains in force while block `blockIndex` of the cycle is processed.
inline std::array<float, 4> gainsDuringBlock (int blockIndex) noexcept
{
    std::array<float, 4> gains {};

    for (int band = 0; band < 4; ++band)
    {
        // The last block, at or before this one, that moved this band.
        auto last = blockIndex - ((blockIndex - band) % 4 + 4) % 4;
        gains[(size_t) band] = automatedGainDb (band, (last % automationPeriod + automationPeriod) % automationPeriod);
    }

    return gains;
}

inline void setGain (TANUAudioProcessor& processor, int band, float dB)
{
    auto* parameter = processor.parameterState.getParameter (TANUAudioProcessor::bands[(size_t) band].parameterID);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (dB));
}

inline void fillWithNoise (juce::AudioBuffer<float>& buffer, unsigned seed = 1)
{
    buffer.clear();
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-0.5f, 0.5f);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, distribution (generator));
}

// Whether every sample is finite and far below anything an equaliser at these gains can produce.
inline bool isSane (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! (std::abs (buffer.getSample (channel, i)) < 100.0f))
                return false;

    return true;
}

// Fresh input for every block, as a host delivers it: consecutive windows of a noise recording that
// holds a whole number of blocks of every size measured, copied into the block buffer.
class NoiseSource
{
public:
    explicit NoiseSource (int numChannels) : noise (numChannels, length) { fillWithNoise (noise); }

    void fill (juce::AudioBuffer<float>& block) noexcept
    {
        const auto numSamples = block.getNumSamples();

        if (position + numSamples > length)
            position = 0;

        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            juce::FloatVectorOperations::copy (block.getWritePointer (channel), noise.getReadPointer (channel, position), numSamples);

        position += numSamples;
    }

private:
    static constexpr int length = 65536;
    juce::AudioBuffer<float> noise;
    int position = 0;
};

// The real processor, prepared at 48 kHz, filtering block after block in place with a parameter
// change before every block, as a host running automation does.
class ProcessorRun
{
public:
    ProcessorRun (int blockSizeToUse, int numChannelsToUse)
        : processor (std::make_unique<TANUAudioProcessor>()), source (numChannelsToUse), buffer (numChannelsToUse, blockSizeToUse)
    {
        processor->setPlayConfigDetails (numChannelsToUse, numChannelsToUse, sampleRate, blockSizeToUse);
        processor->prepareToPlay (sampleRate, blockSizeToUse);

        for (int band = 0; band < 4; ++band)
            setGain (*processor, band, automatedGainDb (band, automationPeriod - 4 + band));
    }

    void changeParameter() { setGain (*processor, blockIndex % 4, automatedGainDb (blockIndex % 4, blockIndex)); }

    void process()
    {
        source.fill (buffer);
        processor->processBlock (buffer, midi);
        blockIndex = (blockIndex + 1) % automationPeriod;
    }

    bool isOutputSane() const { return isSane (buffer); }

    TANUAudioProcessor& getProcessor() noexcept { return *processor; }
    juce::AudioBuffer<float>& getBuffer() noexcept { return buffer; }

private:
    std::unique_ptr<TANUAudioProcessor> processor;
    NoiseSource source;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int blockIndex = 0;
};

// The same work done by the plain cascade: the same buffer, the same sequence of coefficients
// (designed once, up front), one cascade per channel.
class FloorRun
{
public:
    FloorRun (int blockSizeToUse, int numChannelsToUse) : source (numChannelsToUse), buffer (numChannelsToUse, blockSizeToUse)
    {
        for (int block = 0; block < automationPeriod; ++block)
            designs[(size_t) block] = PlainCascade::normalise (TANUAudioProcessor::designCoefficients (sampleRate, gainsDuringBlock (block)));
    }

    void process() noexcept
    {
        source.fill (buffer);
        filter();
    }

    void fillInput() noexcept { source.fill (buffer); }

    // The filtering alone, without the copy of the next input into the block.
    void filter() noexcept
    {
        const auto& design = designs[(size_t) blockIndex];

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            cascades[(size_t) channel].process (design, buffer.getWritePointer (channel), buffer.getNumSamples());

        blockIndex = (blockIndex + 1) % automationPeriod;
    }

    bool isOutputSane() const { return isSane (buffer); }

    juce::AudioBuffer<float>& getBuffer() noexcept { return buffer; }

private:
    std::array<PlainCascade::Coefficients, automationPeriod> designs {};
    std::array<PlainCascade, 2> cascades;
    NoiseSource source;
    juce::AudioBuffer<float> buffer;
    int blockIndex = 0;
};
} // namespace tanu::bench
