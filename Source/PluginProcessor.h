#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

// The TANU tone equaliser: four fixed second-order bands in series on every channel, each with one
// gain control of -9 to +9 dB.
class TANUAudioProcessor : public juce::AudioProcessor
{
public:
    enum class BandKind { lowShelf,
                          peak,
                          highShelf };

    struct Band
    {
        const char* parameterID;
        const char* name;
        BandKind kind;
        float frequency;
    };

    static constexpr int numBands = 4;
    static constexpr float bandQ = 0.3f;
    static constexpr float minGainDb = -9.0f;
    static constexpr float maxGainDb = 9.0f;

    // In signal order, which is also the order in which the host sees the parameters.
    static constexpr std::array<Band, numBands> bands { {
        { "lowShelfGain", "Low Shelf Gain", BandKind::lowShelf, 100.0f },
        { "bell500Gain", "Bell 500 Gain", BandKind::peak, 500.0f },
        { "bell3500Gain", "Bell 3500 Gain", BandKind::peak, 3500.0f },
        { "highShelfGain", "High Shelf Gain", BandKind::highShelf, 9000.0f },
    } };

    // b0, b1, b2, a0, a1, a2 of each band, in band order, before normalisation by a0.
    using BandCoefficients = std::array<std::array<float, 6>, numBands>;

    TANUAudioProcessor();
    ~TANUAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;

    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The frequency a band is designed at for a given sample rate (see the implementation): its own,
    // or this share of the sample rate where its own reaches Nyquist.
    static float designFrequency (float bandFrequency, double sampleRate) noexcept;
    static constexpr double fallbackShareOfSampleRate = 0.45;

    // The framework's filter designs place no band below 2 Hz. Below this rate even that lies past
    // the fallback share of the sample rate, and at 4 Hz and below at or past Nyquist, where the
    // design turns unstable and the output grows without bound within a few dozen samples: there is
    // no band to design, and the audio passes through untouched, as it does before the first prepare.
    static constexpr double lowestFrameworkDesignFrequency = 2.0;
    static constexpr double lowestDesignedSampleRate = lowestFrameworkDesignFrequency / fallbackShareOfSampleRate;

    // The four biquads for the given gains in dB at the given sample rate (at least
    // lowestDesignedSampleRate).
    static BandCoefficients designCoefficients (double sampleRate,
                                                const std::array<float, numBands>& gainsDb) noexcept;

    // How many per-channel filter chains the last prepare built.
    size_t getNumFilterChains() const noexcept { return filterChains.size(); }

    juce::AudioProcessorValueTreeState parameterState;

private:
    using Stage = juce::dsp::IIR::Filter<float>;
    using FilterChain = juce::dsp::ProcessorChain<Stage, Stage, Stage, Stage>;

    // b0, b1, b2, a1, a2 of each band, in band order, divided by a0: what a stage filters with.
    using NormalisedCoefficients = std::array<std::array<float, 5>, numBands>;

    static NormalisedCoefficients normalise (const BandCoefficients& designs) noexcept;
    static void copyInto (Stage& stage, const std::array<float, 5>& coefficients) noexcept;

    std::vector<std::unique_ptr<FilterChain>> filterChains;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TANUAudioProcessor)
};
