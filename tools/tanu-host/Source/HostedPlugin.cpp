/*
 * Loads one VST3 plug-in, sets its parameters from text and runs audio through it in place. A
 * bundle path goes through `resolveBundle` to the constructor, which creates the instance;
 * settings can then be applied, and `prepare` must succeed before any block is processed. The
 * `prepared` flag pairs each prepareToPlay with one releaseResources, across repeated `prepare`
 * calls and destruction. Failures are thrown as CommandError, which callers also use to try
 * another channel count.
 */
#include "HostedPlugin.h"

#include <cmath>

#ifndef TANU_HOST_BUILT_PLUGIN
 #define TANU_HOST_BUILT_PLUGIN ""
#endif

namespace tanu::host
{
namespace
{
// Returns nullopt for unknown words, so the caller can name the parameter in its error. Case and
// outer blanks are ignored.
std::optional<bool> parseSwitch (const juce::String& text)
{
    const auto t = text.trim().toLowerCase();

    if (t == "on" || t == "true" || t == "yes" || t == "1")
        return true;

    if (t == "off" || t == "false" || t == "no" || t == "0")
        return false;

    return std::nullopt;
}

// The number at the start of a value text ("-9.00", "3.5 dB"); empty when it does not start with one.
std::optional<double> leadingNumber (const juce::String& text)
{
    const auto s = text.trim().toStdString();
    char* end = nullptr;
    const auto v = std::strtod (s.c_str(), &end);

    // Unlike `parseNumber`, trailing text is allowed; only a text where strtod consumes nothing,
    // or a non-finite result, is refused.
    if (end == s.c_str() || ! std::isfinite (v))
        return std::nullopt;

    return v;
}

// A parameter with just two steps counts as a switch even if it isn't declared boolean, so it
// takes on/off words instead of a number.
bool isSwitch (const juce::AudioProcessorParameter& p)
{
    return p.isBoolean() || p.getNumSteps() == 2;
}
} // namespace

juce::File HostedPlugin::defaultBundle()
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const juce::String built (TANU_HOST_BUILT_PLUGIN);

    // In the build tree, the bundle built with this host; unpacked from the tarball, the one beside
    // it; installed, the places VST3 hosts look, the user's own first.
    const juce::File candidates[] {
        built.isEmpty() ? juce::File() : self.getChildFile (built),
        self.getChildFile ("TANU.vst3"),
        home.getChildFile (".vst3/TANU.vst3"),
        juce::File ("/usr/local/lib/vst3/TANU.vst3"),
        juce::File ("/usr/lib/vst3/TANU.vst3"),
    };

    // The first existing directory wins; a null File stands for a candidate that does not apply
    // and is skipped.
    for (const auto& c : candidates)
        if (c != juce::File() && c.isDirectory())
            return c;

    // Returned even though it was not found, so that `resolveBundle` has a concrete path to
    // report.
    return home.getChildFile (".vst3/TANU.vst3");
}

juce::File HostedPlugin::resolveBundle (const std::optional<juce::String>& given)
{
    // A relative path is taken from the working directory, while getChildFile returns an absolute
    // path unchanged.
    auto bundle = given ? juce::File::getCurrentWorkingDirectory().getChildFile (*given) : defaultBundle();

    if (! bundle.exists())
        throw CommandError ("no plug-in bundle at " + bundle.getFullPathName()
                            + (given ? juce::String() : juce::String (" (build it with scripts/build.sh or pass --plugin)")));

    return bundle;
}

HostedPlugin::HostedPlugin (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
        throw CommandError (bundle.getFullPathName() + " is not a loadable VST3 plug-in");

    // If the bundle holds several plug-in types, the first one is used.
    description = *found.getFirst();

    juce::String error;
    // The rate and block size here only serve creation; `prepare` sets the real ones before audio
    // runs.
    instance = format.createInstanceFromDescription (description, 44100.0, 512, error);

    if (instance == nullptr)
        throw CommandError ("cannot instantiate " + description.name + ": "
                            + (error.isNotEmpty() ? error : juce::String ("the plug-in refused")));
}

HostedPlugin::~HostedPlugin()
{
    if (instance != nullptr && prepared)
        instance->releaseResources();
}

// Multiplies by 31 and adds each character, wrapping at 32 bits, then clears the top bit. "ab"
// gives 31 * 97 + 98 = 3105. `findParameter` uses it to match a textual ID against a plug-in that
// exposes only the hashed number.
juce::uint32 HostedPlugin::hashParameterID (const juce::String& stringID)
{
    juce::uint32 h = 0;

    for (auto p = stringID.getCharPointer(); ! p.isEmpty();)
        h = 31u * h + static_cast<juce::uint32> (p.getAndAdvance());

    return h & 0x7fffffffu;
}

juce::AudioProcessorParameter& HostedPlugin::findParameter (const juce::String& key) const
{
    const auto trimmed = key.trim();
    const auto hashed = juce::String (hashParameterID (trimmed));

    // Names are tried on the whole list before IDs, so a name match on a later parameter beats an
    // ID match on an earlier one. Names ignore case, IDs do not, and the first of several equal
    // names wins.
    for (auto* p : instance->getParameters())
        if (p->getName (1024).equalsIgnoreCase (trimmed))
            return *p;

    for (auto* p : instance->getParameters())
        if (auto* withID = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (withID->getParameterID() == trimmed || withID->getParameterID() == hashed)
                return *p;

    juce::StringArray names;

    for (auto* p : instance->getParameters())
        names.add ("'" + p->getName (1024) + "'");

    throw CommandError ("unknown parameter '" + trimmed + "' (" + description.name + " has " + names.joinIntoString (", ") + ")");
}

// Derives the range from the texts the plug-in shows at both ends of its normalised 0 to 1 scale:
// "-18.0 dB" and "18.0 dB" give -18 to 18. Texts without a leading number, or with equal ones,
// give nullopt, and `applySetting` then skips its range check. Sorting the ends covers parameters
// that run downwards.
std::optional<HostedPlugin::Range> HostedPlugin::numericRange (const juce::AudioProcessorParameter& p)
{
    const auto low = leadingNumber (p.getText (0.0f, 1024));
    const auto high = leadingNumber (p.getText (1.0f, 1024));

    if (! low || ! high || juce::exactlyEqual (*low, *high))
        return std::nullopt;

    return Range { std::min (*low, *high), std::max (*low, *high) };
}

void HostedPlugin::applySetting (const juce::String& setting)
{
    if (! setting.containsChar ('='))
        throw UsageError ("a setting is NAME=VALUE, not '" + setting + "'");

    // Splits at the last "=", so a parameter name may itself contain one: "a=b=3" sets "a=b" to 3.
    const auto key = setting.upToLastOccurrenceOf ("=", false, false);
    const auto valueText = setting.fromLastOccurrenceOf ("=", false, false).trim();
    auto& parameter = findParameter (key);
    const auto name = parameter.getName (1024);

    if (isSwitch (parameter))
    {
        const auto on = parseSwitch (valueText);

        if (! on)
            throw CommandError ("'" + valueText + "' is not a value for " + name + " (use on or off)");

        parameter.setValue (*on ? 1.0f : 0.0f);
        return;
    }

    // Gains may carry their unit: "+9 dB" is 9.
    auto numberText = valueText;

    if (numberText.endsWithIgnoreCase ("db"))
        numberText = numberText.dropLastCharacters (2);

    const auto unit = parameter.getLabel().trim();

    // Removes the parameter's own unit label; blanks left before it are trimmed by `parseNumber`.
    if (unit.isNotEmpty() && numberText.endsWithIgnoreCase (unit))
        numberText = numberText.dropLastCharacters (unit.length());

    const auto value = parseNumber (numberText);

    if (! value)
        throw CommandError ("'" + valueText + "' is not a number (setting " + name + ")");

    if (const auto range = numericRange (parameter))
    {
        // Leaves room for rounding at the ends: a range of -18 to 18 allows 3.6e-8 beyond either
        // one.
        const auto tolerance = 1.0e-9 * (range->maximum - range->minimum);

        if (*value < range->minimum - tolerance || *value > range->maximum + tolerance)
            throw CommandError ("value " + valueText + " for " + name + " is out of range ("
                                + parameter.getText (0.0f, 1024) + " to " + parameter.getText (1.0f, 1024) + ")");
    }

    // The plug-in itself maps the number to its normalised value, so any skew or stepping stays
    // its own. The text it receives is rounded to six decimals.
    parameter.setValue (parameter.getValueForText (juce::String (*value, 6)));
}

// Settings apply in order, so a later one for the same parameter wins. If one throws, those before
// it stay applied.
void HostedPlugin::applySettings (const juce::StringArray& settings)
{
    for (const auto& s : settings)
        applySetting (s);
}

void HostedPlugin::setBypassed (bool shouldBeBypassed)
{
    auto* bypass = instance->getBypassParameter();

    if (bypass == nullptr)
        throw CommandError (description.name + " has no bypass parameter");

    bypass->setValue (shouldBeBypassed ? 1.0f : 0.0f);
}

void HostedPlugin::prepare (int numChannels, double sampleRate, int maximumBlockSize)
{
    if (numChannels != 1 && numChannels != 2)
        throw CommandError ("only mono and stereo audio can be processed, not " + juce::String (numChannels) + " channels");

    // Resources are released before the bus layout changes, and the flag is cleared at once. If
    // the layout is then refused, the object is merely unprepared: another `prepare` can follow,
    // and the destructor won't release twice.
    if (prepared)
    {
        instance->releaseResources();
        prepared = false;
    }

    const auto set = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! instance->setBusesLayout (layout))
        throw CommandError (description.name + " does not accept " + describeLayout (set, set));

    instance->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    instance->prepareToPlay (sampleRate, maximumBlockSize);
    prepared = true;
}

// The block must have the channel count given to `prepare` and be no longer than its maximum block
// size.
void HostedPlugin::processBlock (juce::AudioBuffer<float>& block)
{
    jassert (prepared);
    instance->processBlock (block, midi);
    // Drops any events the plug-in wrote, so they don't come back as input to the next block.
    midi.clear();
}

// Each block is a view into `audio`, so the result replaces the input without a copy. 1000 samples
// at a block size of 512 run as 512 and 488, with progress reported as 512 and 1000. `blockSize`
// must be positive or the loop would not advance.
void HostedPlugin::process (juce::AudioBuffer<float>& audio, int blockSize, const std::function<void (int)>& progress)
{
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const auto length = std::min (blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        processBlock (block);

        if (progress)
            progress (start + length);
    }
}

// `length` must be at least 1 to hold the impulse. Any delay the plug-in adds stays in the result.
std::vector<double> HostedPlugin::impulseResponse (double sampleRate, int length, int blockSize)
{
    // Mono where the plug-in takes it; the channels of a stereo effect all carry the same impulse.
    int numChannels = 1;

    try
    {
        prepare (1, sampleRate, blockSize);
    }
    catch (const CommandError&)
    {
        // The refused mono attempt left the instance unprepared, so stereo can be tried directly;
        // if that fails too, its error reaches the caller.
        numChannels = 2;
        prepare (2, sampleRate, blockSize);
    }

    juce::AudioBuffer<float> audio (numChannels, length);
    audio.clear();

    for (int ch = 0; ch < numChannels; ++ch)
        audio.setSample (ch, 0, 1.0f);

    process (audio, blockSize);

    std::vector<double> result (static_cast<size_t> (length));

    // Channel 0 alone is returned, also for a stereo run.
    for (int i = 0; i < length; ++i)
        result[static_cast<size_t> (i)] = audio.getSample (0, i);

    return result;
}

// Builds texts such as "mono -> stereo" for error messages; other layouts use JUCE's own
// description.
juce::String HostedPlugin::describeLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    auto name = [] (const juce::AudioChannelSet& set) -> juce::String
    {
        if (set.isDisabled())
            return "none";

        if (set == juce::AudioChannelSet::mono())
            return "mono";

        if (set == juce::AudioChannelSet::stereo())
            return "stereo";

        return set.getDescription();
    };

    return name (input) + " -> " + name (output);
}
} // namespace tanu::host
