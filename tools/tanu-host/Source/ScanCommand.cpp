/*
 * Loads a plug-in and prints what a host can learn from it without processing audio. The identity
 * comes from the description found at load time; buses, layouts, latency, tail and parameters are
 * asked of the live instance. No settings are applied and nothing is prepared, so the value column
 * shows the parameters as they stand after loading.
 */
#include "Commands.h"
#include "HostedPlugin.h"

#include <iostream>

namespace tanu::host
{
namespace
{
// Pads but does not cut: a text longer than its column is printed whole and pushes the rest of
// that row to the right.
juce::String pad (const juce::String& s, int width)
{
    return s.paddedRight (' ', width);
}

// The layouts a DAW typically offers an effect with both main buses active; each is put to the
// plug-in and kept if accepted.
juce::StringArray acceptedLayouts (juce::AudioPluginInstance& instance)
{
    const juce::AudioChannelSet candidates[] = {
        juce::AudioChannelSet::mono(),
        juce::AudioChannelSet::stereo(),
        juce::AudioChannelSet::createLCR(),
        juce::AudioChannelSet::quadraphonic(),
        juce::AudioChannelSet::create5point1(),
        juce::AudioChannelSet::create7point1(),
    };

    juce::StringArray accepted;

    // Tries every pairing of input and output, 36 for the six candidates, so that unequal ones
    // such as mono in and stereo out are found too.
    for (const auto& in : candidates)
    {
        for (const auto& out : candidates)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (in);
            layout.outputBuses.add (out);

            // This only asks whether the layout would be accepted; setting each candidate instead
            // would change the instance being reported on.
            if (instance.checkBusesLayoutSupported (layout))
                accepted.add (HostedPlugin::describeLayout (in, out));
        }
    }

    return accepted;
}

juce::String flagsOf (juce::AudioProcessorParameter& p, juce::AudioPluginInstance& instance)
{
    juce::StringArray flags;

    if (p.isAutomatable())
        flags.add ("automatable");

    // The instance names its bypass parameter by pointer, so identity is compared, not the title.
    if (&p == instance.getBypassParameter())
        flags.add ("bypass");

    // A parameter with exactly two steps counts as a switch even when it does not declare itself
    // boolean.
    if (p.isBoolean() || p.getNumSteps() == 2)
        flags.add ("switch");

    return flags.joinIntoString (", ");
}
} // namespace

int runScan (const juce::StringArray& tokens)
{
    const Arguments args (tokens, { { "plugin", true } });
    args.expectPositionals (0, 0, "");

    const auto bundle = HostedPlugin::resolveBundle (args.value ("plugin"));
    HostedPlugin plugin (bundle);
    // Both references point into plugin and are valid only as long as it lives.
    const auto& d = plugin.getDescription();
    auto& instance = plugin.getInstance();

    const auto defaultLayout = HostedPlugin::describeLayout (instance.getChannelLayoutOfBus (true, 0),
                                                             instance.getChannelLayoutOfBus (false, 0));

    std::cout << d.name << "\n"
              << "  file        " << bundle.getFullPathName() << "\n"
              << "  format      " << d.pluginFormatName << "\n"
              << "  vendor      " << d.manufacturerName << "\n"
              << "  category    " << d.category << "\n"
              << "  version     " << d.version << "\n"
              << "  kind        " << (d.isInstrument ? "instrument" : "effect") << "\n"
              << "  identifier  " << d.createIdentifierString() << "\n";

    // The counts are tested before bus 0 is used, so a plug-in with no input or output bus prints
    // "-" instead of dereferencing a null pointer.
    std::cout << "  buses       " << instance.getBusCount (true) << " in ("
              << (instance.getBusCount (true) > 0 ? instance.getBus (true, 0)->getName() : juce::String ("-")) << "), "
              << instance.getBusCount (false) << " out ("
              << (instance.getBusCount (false) > 0 ? instance.getBus (false, 0)->getName() : juce::String ("-")) << ")\n"
              << "  layout      " << defaultLayout << " (default)\n"
              << "  accepts     " << acceptedLayouts (instance).joinIntoString (", ") << "\n"
              << "  latency     " << instance.getLatencySamples() << " samples\n"
              << "  tail        " << instance.getTailLengthSeconds() << " s\n"
              << "  editor      " << (instance.hasEditor() ? "yes" : "no") << "\n";

    const auto& parameters = instance.getParameters();
    std::cout << "  parameters  " << parameters.size() << "\n";

    // The widths here (3, 12, 18, 18, 9, 9) must match those of the rows below, or the headings no
    // longer stand over their columns.
    std::cout << "    " << pad ("#", 3) << pad ("ID", 12) << pad ("name", 18) << pad ("range", 18)
              << pad ("default", 9) << pad ("value", 9) << "flags\n";

    for (auto* p : parameters)
    {
        // The cast yields null for a parameter that is not a hosted one; its index then stands in
        // for the ID.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        const auto id = hosted != nullptr ? hosted->getParameterID() : juce::String (p->getParameterIndex());
        // 0 and 1 are the ends of the normalised scale, so the plug-in itself words its limits,
        // units included. 1024 is a length limit, large enough not to shorten ordinary texts.
        const auto range = p->getText (0.0f, 1024) + " .. " + p->getText (1.0f, 1024);

        std::cout << "    " << pad (juce::String (p->getParameterIndex()), 3) << pad (id, 12)
                  << pad (p->getName (1024), 18) << pad (range, 18)
                  << pad (p->getText (p->getDefaultValue(), 1024), 9) << pad (p->getCurrentValueAsText(), 9)
                  << flagsOf (*p, instance) << "\n";
    }

    return 0;
}
} // namespace tanu::host
