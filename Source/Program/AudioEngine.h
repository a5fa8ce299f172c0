#pragma once

#include "JackClient.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace tanu::program
{
// Runs the processor on a stereo signal from either audio path: JACK's process thread or an ALSA
// device's thread. Processing neither allocates nor locks; preparing (on the message thread) holds
// the audio thread off the processor while it runs.
class AudioEngine final : public AudioCallback,
                          public juce::AudioIODeviceCallback
{
public:
    explicit AudioEngine (juce::AudioProcessor& processorToRun);

    // Sets the processor up for a sample rate and block size; until then, and while it runs, the
    // outputs are silent.
    void prepare (double sampleRate, int maximumBlockSize);
    double getPreparedSampleRate() const noexcept { return preparedRate; }

    void processAudio (const float* const* inputs, float* const* outputs, int numSamples) noexcept override;

    // The ALSA path: any number of device channels onto the processor's two.
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;

private:
    void holdOffAudioThread();

    juce::AudioProcessor& processor;
    juce::MidiBuffer noMidi;
    std::atomic<bool> ready { false }, busy { false };
    double preparedRate = 0.0;

    // For a device with fewer than two outputs: the processor's second channel goes here.
    juce::AudioBuffer<float> spareOutput;
};
} // namespace tanu::program
