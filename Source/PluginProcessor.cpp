#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    for (const auto& band : TANUAudioProcessor::bands)
        parameters.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { band.parameterID, 0 },
                                                                           band.name,
                                                                           TANUAudioProcessor::minGainDb,
                                                                           TANUAudioProcessor::maxGainDb,
                                                                           0.0f));

    return { parameters.begin(), parameters.end() };
}

// A second-order filter that passes everything unchanged. Every stage starts with it, so the first
// real design assigned on the audio thread keeps the stage's order and never reallocates its state.
constexpr std::array<float, 6> unityBiquad { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };

const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
} // namespace

//==============================================================================
TANUAudioProcessor::TANUAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, "PARAMETERS", createParameterLayout())
{
}

TANUAudioProcessor::~TANUAudioProcessor() = default;

const juce::String TANUAudioProcessor::getName() const { return "TANU"; }

bool TANUAudioProcessor::acceptsMidi() const { return false; }
bool TANUAudioProcessor::producesMidi() const { return false; }
bool TANUAudioProcessor::isMidiEffect() const { return false; }
double TANUAudioProcessor::getTailLengthSeconds() const { return 0.0; }

int TANUAudioProcessor::getNumPrograms() { return 1; }
int TANUAudioProcessor::getCurrentProgram() { return 0; }
void TANUAudioProcessor::setCurrentProgram (int) {}
const juce::String TANUAudioProcessor::getProgramName (int) { return {}; }
void TANUAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* TANUAudioProcessor::createEditor() { return new PluginEditor (*this); }
bool TANUAudioProcessor::hasEditor() const { return true; }

//==============================================================================
void TANUAudioProcessor::prepareToPlay (double, int)
{
    const auto numChannels = getTotalNumOutputChannels();

    filterChains.clear();

    // The chains only need a channel count and cleared state; the design reads the sample rate
    // afresh on every block.
    const juce::dsp::ProcessSpec spec { 0.0, 1, 1 };

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto chain = std::make_unique<FilterChain>();

        *chain->get<0>().coefficients = unityBiquad;
        *chain->get<1>().coefficients = unityBiquad;
        *chain->get<2>().coefficients = unityBiquad;
        *chain->get<3>().coefficients = unityBiquad;
        chain->prepare (spec);

        filterChains.push_back (std::move (chain));
    }
}

void TANUAudioProcessor::releaseResources() {}

float TANUAudioProcessor::designFrequency (float bandFrequency, double sampleRate) noexcept
{
    // Above 18 kHz every band lies below Nyquist and is designed exactly where it belongs. At lower
    // rates the high shelf's 9 kHz corner reaches Nyquist, where no biquad of that kind exists; such a
    // band is designed at 45% of the sample rate instead, which keeps it stable and still the top band.
    if (static_cast<double> (bandFrequency) < sampleRate * 0.5)
        return bandFrequency;

    return static_cast<float> (sampleRate * 0.45);
}

TANUAudioProcessor::BandCoefficients
TANUAudioProcessor::designCoefficients (double sampleRate, const std::array<float, numBands>& gainsDb) noexcept
{
    using Design = juce::dsp::IIR::ArrayCoefficients<float>;

    BandCoefficients result {};

    for (size_t i = 0; i < bands.size(); ++i)
    {
        const auto& band = bands[i];
        const auto gain = juce::Decibels::decibelsToGain (gainsDb[i]);
        const auto frequency = designFrequency (band.frequency, sampleRate);

        switch (band.kind)
        {
            case BandKind::lowShelf:  result[i] = Design::makeLowShelf (sampleRate, frequency, bandQ, gain);   break;
            case BandKind::peak:      result[i] = Design::makePeakFilter (sampleRate, frequency, bandQ, gain); break;
            case BandKind::highShelf: result[i] = Design::makeHighShelf (sampleRate, frequency, bandQ, gain);  break;
        }
    }

    return result;
}

void TANUAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = static_cast<size_t> (buffer.getNumChannels());
    const auto sampleRate = getSampleRate();

    std::array<float, numBands> gainsDb {};

    for (size_t i = 0; i < bands.size(); ++i)
        gainsDb[i] = parameterState.getRawParameterValue (bands[i].parameterID)->load();

    // Channels without a chain pass through untouched. Before the first prepare there is no chain,
    // and without a sample rate there is nothing to design for.
    const auto numFiltered = std::min (numChannels, filterChains.size());

    if (numFiltered == 0 || buffer.getNumSamples() == 0 || ! (sampleRate > 0.0))
        return;

    const auto coefficients = designCoefficients (sampleRate, gainsDb);

    for (size_t channel = 0; channel < numFiltered; ++channel)
    {
        auto& chain = *filterChains[channel];
        *chain.get<0>().coefficients = coefficients[0];
        *chain.get<1>().coefficients = coefficients[1];
        *chain.get<2>().coefficients = coefficients[2];
        *chain.get<3>().coefficients = coefficients[3];
    }

    juce::dsp::AudioBlock<float> block (buffer);

    for (size_t channel = 0; channel < numFiltered; ++channel)
    {
        auto channelBlock = block.getSingleChannelBlock (channel);
        filterChains[channel]->process (juce::dsp::ProcessContextReplacing<float> (channelBlock));
    }
}

//==============================================================================
void TANUAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = parameterState.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void TANUAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    auto loaded = juce::ValueTree::fromXml (*xml);

    if (! loaded.isValid())
        return;

    // A value that is not a number at all would reach the parameter as NaN; such a child keeps the
    // parameter's current value, as if that one entry had not been saved. Infinities and values out
    // of range are left to the parameter, which clamps them.
    for (auto child : loaded)
    {
        if (! child.hasProperty (valueProperty))
            continue;

        const auto* current = parameterState.getRawParameterValue (child[idProperty].toString());

        if (current != nullptr && std::isnan (static_cast<float> (child[valueProperty])))
            child.setProperty (valueProperty, static_cast<double> (current->load()), nullptr);
    }

    // A parameter that the loaded tree does not mention keeps its current value. The framework
    // would append a bare child for it and thereby reset it to the default, so the child is added
    // here with the current value, in ascending ID order as the framework orders such children.
    juce::StringArray missing;

    for (const auto& band : bands)
        if (! loaded.getChildWithProperty (idProperty, band.parameterID).isValid())
            missing.add (band.parameterID);

    missing.sort (false);

    for (const auto& id : missing)
    {
        juce::ValueTree child { "PARAM" };
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, static_cast<double> (parameterState.getRawParameterValue (id)->load()), nullptr);
        loaded.appendChild (child, nullptr);
    }

    parameterState.replaceState (loaded);
}

//==============================================================================
bool TANUAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input != output)
        return false;

    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TANUAudioProcessor();
}
