/*
 * Holds the help text and turns the command line's tokens into a ProgramOptions. host::Arguments
 * splits the tokens by a table of known options, and the values are then checked one at a time,
 * with a UsageError for the first bad one. Nothing is opened or read here.
 */
#include "ProgramOptions.h"

#include "CommandLine.h"
#include "JackClient.h"

namespace tanu::program
{
// Repeats the port names of JackClient and the default name of ProgramOptions, so a change there
// needs one here.
const char* const programUsage =
    "usage: tanu [OPTIONS]\n"
    "\n"
    "The TANU tone equaliser as a JACK client with the ports in_1, in_2, out_1 and out_2, or on the\n"
    "default ALSA device where no JACK server runs. Its gains are kept in\n"
    "$XDG_CONFIG_HOME/tanu/settings.xml (~/.config/tanu) from one run to the next.\n"
    "\n"
    "options:\n"
    "  --no-gui            run without a window (until interrupted), e.g. on a machine without a screen\n"
    "  --client-name NAME  the JACK client's name (default TANU)\n"
    "  --connect           connect the inputs to the system's capture ports and the outputs to its\n"
    "                      playback ports (otherwise it starts unconnected: use a patchbay)\n"
    "  --state FILE        start with a state saved by the window's \"Save current state...\"\n"
    "  --version           print the version and exit\n"
    "  --help              print this and exit\n"
    "\n"
    "examples:\n"
    "  tanu --no-gui --connect\n"
    "  pw-jack tanu --client-name \"TANU vocal\" --state vocal.tanu\n";

ProgramOptions parseProgramOptions (const juce::StringArray& tokens)
{
    using host::UsageError;

    ProgramOptions options;

    // The one short option anyone types.
    auto withoutShortHelp = tokens;

    // Looked for before parsing, so -h wins wherever it stands, even beside options that would be
    // refused.
    if (withoutShortHelp.contains ("-h"))
    {
        options.help = true;
        return options;
    }

    // The flag beside each name says whether the option takes a value.
    const host::Arguments arguments (withoutShortHelp, { { "help", false }, { "version", false }, { "no-gui", false }, { "client-name", true }, { "connect", false }, { "state", true } });
    arguments.expectPositionals (0, 0, "");

    options.help = arguments.has ("help");
    options.version = arguments.has ("version");
    options.noGui = arguments.has ("no-gui");
    options.connect = arguments.has ("connect");

    if (const auto name = arguments.value ("client-name"))
    {
        if (name->isEmpty())
            throw UsageError ("--client-name needs a name");

        if (name->containsChar (':'))
            throw UsageError ("--client-name '" + *name + "' holds a ':', which JACK keeps for port names");

        // JACK counts bytes, not characters: 32 letters of two bytes each make 64 and are refused.
        if (static_cast<int> (name->getNumBytesAsUTF8()) > JackClient::maxClientNameBytes)
            throw UsageError ("--client-name is longer than JACK's " + juce::String (JackClient::maxClientNameBytes) + " bytes");

        options.clientName = *name;
        // Tells the program to fail rather than fall back to ALSA when no JACK client can be
        // opened.
        options.clientNameGiven = true;
    }

    if (const auto path = arguments.value ("state"))
    {
        if (path->isEmpty())
            throw UsageError ("--state needs a file");

        // A relative path is taken from the working directory, and an absolute one replaces it.
        options.stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (*path);
    }

    return options;
}
} // namespace tanu::program
