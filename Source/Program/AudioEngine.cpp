#include "AudioEngine.h"

#include <thread>

namespace tanu::program
{
AudioEngine::AudioEngine (juce::AudioProcessor& processorToRun) : processor (processorToRun) {}

void AudioEngine::holdOffAudioThread()
{
    // With both flags sequentially consistent, either the audio thread sees ready cleared before it
    // starts a block, or this thread sees it busy and waits for the block to end.
    ready = false;

    while (busy)
        std::this_thread::yield();
}

void AudioEngine::prepare (double sampleRate, int maximumBlockSize)
{
    holdOffAudioThread();
    processor.setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    processor.prepareToPlay (sampleRate, maximumBlockSize);
    preparedRate = sampleRate;
    ready = true;
}

void AudioEngine::processAudio (const float* const* inputs, float* const* outputs, int numSamples) noexcept
{
    busy = true;

    if (ready)
    {
        for (int c = 0; c < JackClient::numChannels; ++c)
        {
            if (inputs[c] != nullptr)
                juce::FloatVectorOperations::copy (outputs[c], inputs[c], numSamples);
            else
                juce::FloatVectorOperations::clear (outputs[c], numSamples);
        }

        // The buffer only points at the outputs: its channel list fits in its own storage.
        juce::AudioBuffer<float> buffer (outputs, JackClient::numChannels, numSamples);
        processor.processBlock (buffer, noMidi);
    }
    else
    {
        for (int c = 0; c < JackClient::numChannels; ++c)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);
    }

    busy = false;
}

void AudioEngine::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                    int numOutputs, int numSamples,
                                                    const juce::AudioIODeviceCallbackContext&)
{
    // A mono input feeds both channels; a mono output takes the first.
    const float* in[JackClient::numChannels] {};
    float* out[JackClient::numChannels] {};

    for (int c = 0; c < JackClient::numChannels; ++c)
    {
        in[c] = numInputs > 0 ? inputs[std::min (c, numInputs - 1)] : nullptr;
        out[c] = c < numOutputs ? outputs[c] : spareOutput.getWritePointer (c);
    }

    // The spare channel holds the longest block the device announced; a longer one (which no
    // device should send) is silence rather than a write past its end.
    if (numOutputs >= JackClient::numChannels || numSamples <= spareOutput.getNumSamples())
        processAudio (in, out, numSamples);
    else
        for (int c = 0; c < numOutputs; ++c)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);

    for (int c = JackClient::numChannels; c < numOutputs; ++c)
        juce::FloatVectorOperations::clear (outputs[c], numSamples);
}

void AudioEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    spareOutput.setSize (JackClient::numChannels, std::max (device->getCurrentBufferSizeSamples(), 8192));
    prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
}

void AudioEngine::audioDeviceStopped()
{
    holdOffAudioThread();
}
} // namespace tanu::program
