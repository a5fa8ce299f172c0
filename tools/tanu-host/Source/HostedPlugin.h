#pragma once

#include "CommandLine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace tanu::host
{
// One VST3 plug-in loaded from its bundle through the framework's VST3 hosting, the way a DAW
// loads it: scanned, instantiated, parameters set through the host-side parameter objects, a
// layout negotiated, prepared, and fed blocks of audio. Every command builds on this class.
class HostedPlugin
{
public:
    // The first of these that is a directory: the bundle built with this program (in a build
    // tree), a TANU.vst3 in the program's own directory (an unpacked tarball), ~/.vst3/TANU.vst3,
    // /usr/local/lib/vst3/TANU.vst3 and /usr/lib/vst3/TANU.vst3. With none of them,
    // ~/.vst3/TANU.vst3, which resolveBundle() then reports as missing.
    static juce::File defaultBundle();

    // The given bundle, or the default one; throws when it does not exist.
    static juce::File resolveBundle (const std::optional<juce::String>& given);

    // Loads the first plug-in class of the bundle. Must run on the message thread.
    explicit HostedPlugin (const juce::File& bundle);
    ~HostedPlugin();

    const juce::PluginDescription& getDescription() const noexcept { return description; }
    juce::AudioPluginInstance& getInstance() noexcept { return *instance; }

    // The VST3 host-side ID that the framework derives from a parameter's string ID:
    // h = 31 * h + c over the code points, modulo 2^32, with bit 31 cleared.
    static juce::uint32 hashParameterID (const juce::String& stringID);

    // Finds a parameter by its title ("Low Shelf Gain", case ignored), its string ID ("lowShelfGain",
    // through the hash above) or its host-side ID ("1053357013"). Throws when none matches.
    juce::AudioProcessorParameter& findParameter (const juce::String& key) const;

    // A parameter's range in its own units, read from the texts the plug-in gives for its two ends;
    // empty when those texts are not numbers.
    struct Range
    {
        double minimum, maximum;
    };
    static std::optional<Range> numericRange (const juce::AudioProcessorParameter&);

    // Sets "key=value" with the value in the parameter's own units (a gain in dB: "9", "-4.5",
    // "+3 dB"; a switch: on/off). Out-of-range values are refused, never clamped.
    void applySetting (const juce::String& setting);
    void applySettings (const juce::StringArray& settings);

    void setBypassed (bool shouldBeBypassed);

    // Negotiates numChannels in and out (1 or 2) and prepares for processing.
    void prepare (int numChannels, double sampleRate, int maximumBlockSize);

    // Runs the audio through the plug-in in place, in blocks of at most blockSize samples. The
    // callback, if any, is told how many samples are done after each block.
    void process (juce::AudioBuffer<float>& audio, int blockSize,
                  const std::function<void (int)>& progress = {});

    // One block: the block must not be longer than the prepared block size.
    void processBlock (juce::AudioBuffer<float>& block);

    // The plug-in's response to a unit impulse on every channel, first channel returned.
    std::vector<double> impulseResponse (double sampleRate, int length, int blockSize = 512);

    static juce::String describeLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

private:
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::MidiBuffer midi;
    bool prepared = false;
};
} // namespace tanu::host
