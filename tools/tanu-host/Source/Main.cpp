// tanu-host: try TANU without a DAW. It hosts the VST3 bundle through the framework's VST3
// hosting, the way a DAW does: scan it, render audio files through it, measure and plot its
// response, and take a picture of its editor.

#include "Commands.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>

namespace tanu::host
{
namespace
{
// Written by the signal handler and read through interruptRequested(). It is set once and stays
// set, so a request made before a command starts its loop is still seen there.
std::atomic<bool> interrupted { false };

// A signal can arrive in the middle of an allocation or a print, so the handler does nothing but
// store a flag. Cleanup and messages belong to the code that polls the flag.
extern "C" void onInterrupt (int)
{
    interrupted.store (true);
}

// Appended straight after a command's usage text by the help branch of main(), so each usage
// string has to end with a newline.
constexpr const char* commonOptions =
    "  --plugin PATH     the VST3 bundle (default: the one built beside this program)\n";

void printUsage (std::ostream& out)
{
    out << "usage: tanu-host COMMAND [OPTIONS]\n\ncommands:\n";

    // paddedRight() only adds spaces: "scan" gains six to fill its ten columns, while a name of
    // ten letters or more would run into its summary.
    for (const auto& c : allCommands())
        out << "  " << juce::String (c.name).paddedRight (' ', 10) << c.summary << "\n";

    out << "\n'tanu-host help COMMAND' shows a command's options; 'tanu-host --version' the version.\n";
}
} // namespace

bool interruptRequested() noexcept
{
    return interrupted.load();
}

const std::vector<Command>& allCommands()
{
    // Built on the first call and kept until the program ends, which is why main() may hold a
    // pointer to an entry. The trailing true on snapshot marks it as needing a display; the other
    // entries leave it out, and main() then overrides DISPLAY for them.
    static const std::vector<Command> commands {
        { "scan", "show what a DAW's plug-in manager sees: identity, layouts, parameters",
          "tanu-host scan [--plugin PATH]\n", runScan },
        { "render", "process a WAV or AIFF file into a new file",
          "tanu-host render IN OUT [OPTIONS]\n"
          "  --set NAME=VALUE  a parameter in its own units, by title, string ID or host ID\n"
          "                    (repeatable), e.g. --set \"Low Shelf Gain=+4.5\" --set bell3500Gain=-3\n"
          "  --bypass          switch the plug-in's Bypass on\n"
          "  --block N         samples per processing block (default 512)\n"
          "  --format wav|aiff output format (default: from OUT's extension)\n"
          "  --bits 16|24|32   output sample size (default: 32-bit float WAV, 24-bit AIFF)\n",
          runRender },
        { "response", "measure the magnitude response from the impulse response; CSV and PNG",
          "tanu-host response [OPTIONS]\n"
          "  --rate HZ         sample rate (default 48000)\n"
          "  --set NAME=VALUE  a parameter for every curve (repeatable)\n"
          "  --curve CURVE     one curve: [LABEL:]NAME=VALUE[,NAME=VALUE...] (repeatable)\n"
          "  --freqs F1,F2,... measure at these frequencies (default: 240 log-spaced, 20 Hz up)\n"
          "  --points N        how many log-spaced frequencies\n"
          "  --length SECONDS  impulse response length (default 1)\n"
          "  --csv FILE        write the CSV there (default: standard output, or none with --png)\n"
          "  --png FILE        draw the response chart there\n"
          "  --title TEXT      the chart's title\n",
          runResponse },
        { "snapshot", "open the plug-in's editor in a window and save what it shows as PNG",
          "tanu-host snapshot OUT.png [OPTIONS]\n"
          "  --set NAME=VALUE  a parameter to set before the window opens (repeatable)\n"
          "  --timeout SECONDS how long to wait for the editor to paint (default 20)\n",
          runSnapshot, true },
        { "bench", "time a plug-in on stereo noise, alone or side by side with a second bundle",
          "tanu-host bench [OPTIONS]\n"
          "  --set NAME=VALUE  a parameter of the first plug-in (repeatable)\n"
          "  --against PATH    a second VST3 bundle, run in turn with the first; a mono-only\n"
          "                    plug-in runs as two instances, one per channel\n"
          "  --against-set NAME=VALUE  a parameter of the second plug-in (repeatable)\n"
          "  --seconds S       length of the noise (default 60)\n"
          "  --rate HZ         sample rate (default 48000)\n"
          "  --block N         samples per block (default 512)\n"
          "  --rounds N        how many times each plug-in processes the noise (default 5)\n",
          runBench },
    };

    return commands;
}
} // namespace tanu::host

int main (int argc, char* argv[])
{
    using namespace tanu::host;

    juce::StringArray tokens;

    // The arguments are wrapped as UTF-8 explicitly because juce::String's plain char constructor
    // is meant for ASCII, and file names or labels may hold other characters.
    for (int i = 1; i < argc; ++i)
        tokens.add (juce::CharPointer_UTF8 (argv[i]));

    // A missing command is a usage mistake, hence stderr and status 2; the same text asked for
    // through help goes to stdout with status 0.
    if (tokens.isEmpty())
    {
        printUsage (std::cerr);
        return 2;
    }

    const auto name = tokens[0];
    // With the name removed, a command's run function sees only its own options and file names,
    // and help finds the command it should explain at index 0.
    tokens.remove (0);

    if (name == "--version" || name == "version")
    {
        std::cout << "tanu-host " << TANU_VERSION << "\n";
        return 0;
    }

    if (name == "help" || name == "--help" || name == "-h")
    {
        // An unknown name after help matches nothing and falls through to the general list.
        for (const auto& c : allCommands())
        {
            if (tokens.size() > 0 && tokens[0] == c.name)
            {
                std::cout << "usage: " << c.usage << commonOptions;
                return 0;
            }
        }

        printUsage (std::cout);
        return 0;
    }

    const Command* command = nullptr;

    // Names in the table must be unique: this search keeps the last match, whereas help stops at
    // the first.
    for (const auto& c : allCommands())
        if (name == c.name)
            command = &c;

    if (command == nullptr)
    {
        std::cerr << "tanu-host: unknown command '" << name << "' (try tanu-host help)\n";
        return 2;
    }

    // A display name without a colon does not parse: opening it fails at once, with no connection
    // attempted.
    if (! command->usesDisplay)
        ::setenv ("DISPLAY", "no-screen", 1);

    // From here on these signals set the flag instead of ending the process, so a long loop in a
    // command has to poll interruptRequested() to be stoppable.
    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);

    // Handlers are tried in order, so the one for std::exception has to stay last or it would take
    // the types derived from it. The framework object lives inside the try block and is therefore
    // gone before a handler prints.
    try
    {
        // The hosted plug-in and its editor need the framework's message thread: this one.
        const juce::ScopedJuceInitialiser_GUI framework;
        return command->run (tokens);
    }
    catch (const UsageError& e)
    {
        std::cerr << "tanu-host " << command->name << ": " << e.what() << " (see tanu-host help " << command->name << ")\n";
        return 2;
    }
    catch (const CommandError& e)
    {
        std::cerr << "tanu-host " << command->name << ": " << e.what() << "\n";
        // 130 is the shell convention for an interrupted program, 128 plus signal number 2.
        // SIGTERM gives the same status because the flag does not record which signal came.
        return interruptRequested() ? 130 : 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "tanu-host " << command->name << ": " << e.what() << "\n";
        return 1;
    }
}
