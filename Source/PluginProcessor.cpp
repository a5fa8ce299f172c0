#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.reserve (TANUAudioProcessor::bands.size());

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

// True if the bytes up to the first zero byte, or all of them, are well-formed UTF-8: every
// multi-byte sequence complete, no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool isWellFormedUtf8 (const uint8_t* bytes, size_t size) noexcept
{
    for (size_t i = 0; i < size && bytes[i] != 0;)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The allowed range of the second byte depends on the lead byte; later ones are 80..BF.
        size_t length = 0;
        uint8_t low = 0x80, high = 0xbf;

        // The branches are the rows of the UTF-8 table, so some share a body.
        // clang-format off
        // NOLINTBEGIN(bugprone-branch-clone)
        if (lead >= 0xc2 && lead <= 0xdf)      length = 2;
        else if (lead == 0xe0)                 { length = 3; low = 0xa0; }
        else if (lead >= 0xe1 && lead <= 0xec) length = 3;
        else if (lead == 0xed)                 { length = 3; high = 0x9f; }
        else if (lead >= 0xee && lead <= 0xef) length = 3;
        else if (lead == 0xf0)                 { length = 4; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3) length = 4;
        else if (lead == 0xf4)                 { length = 4; high = 0x8f; }
        else                                   return false;
        // NOLINTEND(bugprone-branch-clone)
        // clang-format on

        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;

        for (size_t k = 2; k < length; ++k)
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf)
                return false;

        i += length;
    }

    return true;
}

// True if no element in the document names one attribute twice, which XML does not allow.
bool hasUniqueAttributeNames (const juce::XmlElement& element)
{
    juce::StringArray names;

    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add (element.getAttributeName (i));

    names.sort (false);

    for (int i = 1; i < names.size(); ++i)
        if (names[i] == names[i - 1])
            return false;

    for (const auto* child : element.getChildIterator())
        if (! hasUniqueAttributeNames (*child))
            return false;

    return true;
}

// A state tree has nothing that text between elements could become, so the text is dropped
// before the document is converted (the framework would otherwise stop on it in debug builds).
void removeTextElements (juce::XmlElement& element)
{
    element.deleteAllTextElements();

    for (auto* child : element.getChildIterator())
        removeTextElements (*child);
}

// True if the text is a plain decimal number (sign, digits, an optional fraction and exponent) and
// nothing else, and lies within the gains' range.
bool isPlainGainText (const juce::String& text)
{
    auto p = text.getCharPointer();
    const auto digits = [&p]
    {
        int count = 0;

        for (; p.isDigit(); ++p)
            ++count;

        return count;
    };

    if (*p == '-' || *p == '+')
        ++p;

    auto mantissaDigits = digits();

    if (*p == '.')
    {
        ++p;
        mantissaDigits += digits();
    }

    if (mantissaDigits == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;

        if (*p == '-' || *p == '+')
            ++p;

        if (digits() == 0)
            return false;
    }

    if (! p.isEmpty())
        return false;

    const auto value = text.getDoubleValue();
    return value >= TANUAudioProcessor::minGainDb && value <= TANUAudioProcessor::maxGainDb;
}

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

    return static_cast<float> (sampleRate * fallbackShareOfSampleRate);
}

TANUAudioProcessor::BandCoefficients
    TANUAudioProcessor::designCoefficients (double sampleRate, const std::array<float, numBands>& gainsDb) noexcept
{
    using Design = juce::dsp::IIR::ArrayCoefficients<float>;

    static_assert (bands[0].kind == BandKind::lowShelf && bands[1].kind == BandKind::peak
                       && bands[2].kind == BandKind::peak && bands[3].kind == BandKind::highShelf,
                   "the design below follows the band table");

    const auto gain = [&gainsDb] (size_t band)
    { return juce::Decibels::decibelsToGain (gainsDb[band]); };
    const auto frequency = [sampleRate] (size_t band)
    { return designFrequency (bands[band].frequency, sampleRate); };

    // Spelled out band by band rather than looped over the table: this runs on every block, and
    // the loop's dispatch on the band kind cost as much as a fifth of the design. The elements of
    // a braced list are evaluated in order, so the bands are still designed low to high.
    return { {
        Design::makeLowShelf (sampleRate, frequency (0), bandQ, gain (0)),
        Design::makePeakFilter (sampleRate, frequency (1), bandQ, gain (1)),
        Design::makePeakFilter (sampleRate, frequency (2), bandQ, gain (2)),
        Design::makeHighShelf (sampleRate, frequency (3), bandQ, gain (3)),
    } };
}

void TANUAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = static_cast<size_t> (buffer.getNumChannels());
    const auto sampleRate = getSampleRate();

    // The parameters were registered in band order, and each one keeps its value in dB in an atomic
    // float: the value the parameter-state object reports for its ID is derived from this one.
    // Reading it through the processor's own list is one load per band instead of a look-up by
    // name, which cost more than the whole coefficient design.
    const auto& parameters = getParameters();
    std::array<float, numBands> gainsDb {};

    for (size_t i = 0; i < bands.size(); ++i)
        gainsDb[i] = static_cast<const juce::AudioParameterFloat*> (parameters.getUnchecked (static_cast<int> (i)))->get();

    // Channels without a chain pass through untouched. Before the first prepare there is no chain,
    // and without a sample rate, or one too low for any band, there is nothing to design for.
    const auto numFiltered = std::min (numChannels, filterChains.size());

    if (numFiltered == 0 || buffer.getNumSamples() == 0 || ! (sampleRate >= lowestDesignedSampleRate))
        return;

    const auto coefficients = normalise (designCoefficients (sampleRate, gainsDb));

    for (size_t channel = 0; channel < numFiltered; ++channel)
    {
        auto& chain = *filterChains[channel];
        copyInto (chain.get<0>(), coefficients[0]);
        copyInto (chain.get<1>(), coefficients[1]);
        copyInto (chain.get<2>(), coefficients[2]);
        copyInto (chain.get<3>(), coefficients[3]);
    }

    juce::dsp::AudioBlock<float> block (buffer);

    for (size_t channel = 0; channel < numFiltered; ++channel)
    {
        auto channelBlock = block.getSingleChannelBlock (channel);
        filterChains[channel]->process (juce::dsp::ProcessContextReplacing<float> (channelBlock));
    }
}

TANUAudioProcessor::NormalisedCoefficients TANUAudioProcessor::normalise (const BandCoefficients& designs) noexcept
{
    NormalisedCoefficients result {};

    // The same arithmetic as the framework's own assignment of a design to a stage, done once per
    // block instead of once per stage and channel.
    for (size_t band = 0; band < designs.size(); ++band)
    {
        const auto& d = designs[band];
        const auto a0 = d[3];
        const auto a0Inv = ! juce::approximatelyEqual (a0, 0.0f) ? 1.0f / a0 : 0.0f;
        result[band] = { d[0] * a0Inv, d[1] * a0Inv, d[2] * a0Inv, d[4] * a0Inv, d[5] * a0Inv };
    }

    return result;
}

void TANUAudioProcessor::copyInto (Stage& stage, const std::array<float, 5>& coefficients) noexcept
{
    // Every stage holds a second-order set from prepare on (see unityBiquad), so the five values
    // replace the old ones in place.
    std::copy (coefficients.begin(), coefficients.end(), stage.coefficients->getRawCoefficients());
}

//==============================================================================
void TANUAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = parameterState.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void TANUAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The text must be well-formed UTF-8. The framework as released steps over the bytes of a
    // multi-byte sequence without looking at them, so a malformed one walks its XML parser past the
    // end of the string (patches/juce mends that, but the plug-in may be built against any tree).
    // Such text can only come from damaged data, and is ignored like any other malformed state.
    // (The framework's own validity check lets malformed continuation bytes through.)
    if (data != nullptr && sizeInBytes > 8)
    {
        const auto* bytes = static_cast<const uint8_t*> (data);
        const auto declaredLength = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
        const auto textLength = std::min (sizeInBytes - 8, declaredLength);

        if (textLength > 0 && ! isWellFormedUtf8 (bytes + 8, static_cast<size_t> (textLength)))
            return;
    }

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // A repeated attribute would reach the state tree as its first value but be saved as its last.
    if (xml == nullptr || ! hasUniqueAttributeNames (*xml))
        return;

    removeTextElements (*xml);
    auto loaded = juce::ValueTree::fromXml (*xml);

    if (! loaded.isValid())
        return;

    // A value that reads as NaN keeps the parameter's current value, as if that one entry had not
    // been saved; infinities and values out of range are clamped as the parameter would clamp them.
    // Any text that is not a plain number within range is replaced by the number the parameter will
    // hold: the framework keeps a loaded text that reads as a number in range (such as "abc", read
    // as 0) in its tree, and would save it back into the project as it stands.
    for (auto child : loaded)
    {
        if (! child.hasProperty (valueProperty))
            continue;

        const auto* current = parameterState.getRawParameterValue (child[idProperty].toString());

        if (current == nullptr || isPlainGainText (child[valueProperty].toString()))
            continue;

        const auto read = static_cast<float> (child[valueProperty]);
        const auto value = std::isnan (read) ? current->load() : std::clamp (read, minGainDb, maxGainDb);
        child.setProperty (valueProperty, static_cast<double> (value), nullptr);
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
