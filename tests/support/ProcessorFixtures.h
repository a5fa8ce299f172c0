#pragma once

#include "PluginProcessor.h"

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

namespace tanu::test
{
// Sets a gain in dB the way a host or a knob does: through the normalised value, with listeners told.
inline void setGain (TANUAudioProcessor& processor, const char* parameterID, float dB)
{
    auto* parameter = processor.parameterState.getParameter (parameterID);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (dB));
}

inline float getGain (TANUAudioProcessor& processor, const char* parameterID)
{
    return processor.parameterState.getRawParameterValue (parameterID)->load();
}

inline void setAllGains (TANUAudioProcessor& processor, float dB)
{
    for (const auto& band : TANUAudioProcessor::bands)
        setGain (processor, band.parameterID, dB);
}

// What the framework's plug-in client does before processing starts: apply a layout and a rate,
// then prepare.
inline void prepare (TANUAudioProcessor& processor, double sampleRate, int blockSize, int numChannels = 2)
{
    processor.setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

inline std::unique_ptr<TANUAudioProcessor> makePrepared (double sampleRate, int blockSize, int numChannels = 2)
{
    auto processor = std::make_unique<TANUAudioProcessor>();
    prepare (*processor, sampleRate, blockSize, numChannels);
    return processor;
}

// Runs a whole multi-channel signal through processBlock in blocks of the given size.
inline void processInBlocks (TANUAudioProcessor& processor, juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::MidiBuffer midi;

    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, length);
        processor.processBlock (block, midi);
    }
}

inline juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, unsigned seed = 1)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, distribution (generator));

    return buffer;
}

inline juce::AudioBuffer<float> copyOf (const juce::AudioBuffer<float>& source)
{
    juce::AudioBuffer<float> copy;
    copy.makeCopyOf (source);
    return copy;
}

inline float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    float result = 0.0f;

    for (int i = 0; i < a.getNumSamples(); ++i)
        result = std::max (result, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));

    return result;
}

// The steady-state gain in dB of the processor's first channel at one frequency: a sine is run
// until the filters have settled, then its amplitude is measured over a whole second, which holds a
// whole number of periods of every test frequency at the usual rates.
inline double measureGainDb (TANUAudioProcessor& processor, double sampleRate, double frequency, int blockSize = 512)
{
    const auto settle = static_cast<int> (2.0 * sampleRate);
    const auto measure = static_cast<int> (sampleRate);
    juce::AudioBuffer<float> signal (1, settle + measure);

    for (int i = 0; i < signal.getNumSamples(); ++i)
        signal.setSample (0, i, static_cast<float> (0.25 * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate)));

    processInBlocks (processor, signal, blockSize);

    std::complex<double> sum;

    for (int i = settle; i < settle + measure; ++i)
        sum += static_cast<double> (signal.getSample (0, i))
               * std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency * i / sampleRate);

    const auto amplitude = 2.0 * std::abs (sum) / measure;
    return 20.0 * std::log10 (amplitude / 0.25);
}
} // namespace tanu::test
