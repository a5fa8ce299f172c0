/*
 * Turns three optional values, the processor's state, an audio setup and a window position, into
 * one XML file and back. load() checks the file before it fills the public members, and save()
 * writes out whatever they hold at that moment. Both report trouble as text, where an empty string
 * means success, so neither throws or logs. A missing element simply means that value was not set.
 */
#include "Settings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tanu::program
{
namespace
{
const char* const rootTag = "TANU-SETTINGS";
const char* const stateTag = "STATE";
const char* const audioTag = "AUDIO";
const char* const windowTag = "WINDOW";
// The processor keeps its parameters under this tag (its AudioProcessorValueTreeState's type).
const char* const processorStateTag = "PARAMETERS";
} // namespace

// The answer is a clause that fits after "because". Tests run from cheapest to most specific, as
// the tag can only be read once the bytes have parsed.
juce::String describeStateProblem (const juce::MemoryBlock& state)
{
    if (state.isEmpty())
        return "it is empty";

    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));

    if (xml == nullptr)
        return "it is not a saved TANU state";

    if (! xml->hasTagName (processorStateTag))
        return "it holds <" + xml->getTagName() + ">, not TANU's parameters";

    return {};
}

Settings::Settings (juce::File fileToUse) : file (std::move (fileToUse)) {}

juce::File Settings::defaultFile()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = juce::File::isAbsolutePath (xdg) ? juce::File (xdg) : juce::File ("~/.config");
    return base.getChildFile ("tanu").getChildFile ("settings.xml");
}

juce::String Settings::load()
{
    if (! file.existsAsFile())
        return {};

    // The lambda gives every failure one exit, so the clean-up and the warning below are written
    // once.
    const auto problem = [this]() -> juce::String
    {
        const auto xml = juce::parseXML (file);

        if (xml == nullptr || ! xml->hasTagName (rootTag))
            return "it is not a settings file";

        juce::MemoryBlock savedState;

        if (auto* e = xml->getChildByName (stateTag))
        {
            if (! savedState.fromBase64Encoding (e->getAllSubText().trim()))
                return "its saved state is not readable";

            if (auto why = describeStateProblem (savedState); why.isNotEmpty())
                return "its saved state is damaged";
        }

        // Assigned only after decoding and checking succeed; with no state element this stores an
        // empty block.
        state = savedState;

        if (auto* e = xml->getChildByName (audioTag))
            if (auto* setup = e->getFirstChildElement())
                audioSetup = std::make_unique<juce::XmlElement> (*setup);

        if (auto* e = xml->getChildByName (windowTag))
            if (e->hasAttribute ("x") && e->hasAttribute ("y"))
                windowPosition = juce::Point<int> (e->getIntAttribute ("x"), e->getIntAttribute ("y"));

        return {};
    }();

    if (problem.isEmpty())
        return {};

    // Every failure above returns before a member is assigned, so this drops what the members held
    // before the call.
    state.reset();
    audioSetup.reset();
    windowPosition.reset();

    // An unused name keeps an earlier damaged file from being replaced.
    const auto aside = file.getSiblingFile (file.getFileName() + ".damaged").getNonexistentSibling (false);

    if (! file.moveFileTo (aside))
        return "the settings file " + file.getFullPathName() + " is damaged (" + problem
               + ") and cannot be moved aside; starting with the defaults";

    return "the settings file " + file.getFullPathName() + " was damaged (" + problem + "); it is now "
           + aside.getFullPathName() + ", and the defaults are used";
}

juce::String Settings::save() const
{
    juce::XmlElement xml (rootTag);

    // An empty state is left out, since load() would reject an empty element and set the whole
    // file aside.
    if (! state.isEmpty())
        xml.createNewChildElement (stateTag)->addTextElement (state.toBase64Encoding());

    if (audioSetup != nullptr)
        xml.createNewChildElement (audioTag)->addChildElement (new juce::XmlElement (*audioSetup));

    if (windowPosition)
    {
        auto* e = xml.createNewChildElement (windowTag);
        e->setAttribute ("x", windowPosition->x);
        e->setAttribute ("y", windowPosition->y);
    }

    // Also succeeds when the directory already exists, and creates missing parents.
    if (! file.getParentDirectory().createDirectory())
        return "cannot create " + file.getParentDirectory().getFullPathName();

    // writeTo writes a temporary file beside the target and moves it over, so a crash leaves
    // either the old settings or the new ones.
    if (! xml.writeTo (file))
        return "cannot write " + file.getFullPathName();

    return {};
}
} // namespace tanu::program
