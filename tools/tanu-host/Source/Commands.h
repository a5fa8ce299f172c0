#pragma once

#include "CommandLine.h"

namespace tanu::host
{
// A command of tanu-host: its name, a one-line summary, its usage text and what runs it. The
// arguments are those after the command name; the result is the process exit status.
struct Command
{
    const char* name;
    const char* summary;
    const char* usage;
    int (*run) (const juce::StringArray& arguments);

    // Only commands that open windows get the X display. For the others the plug-in's own framework
    // is kept off any X server (it would otherwise connect to $DISPLAY, or to :0 when that is
    // unset), so a batch job neither depends on a screen nor dies when one goes away.
    bool usesDisplay = false;
};

int runScan (const juce::StringArray&);
int runRender (const juce::StringArray&);
int runResponse (const juce::StringArray&);
int runSnapshot (const juce::StringArray&);
int runBench (const juce::StringArray&);

// Every command in the order the help lists them.
const std::vector<Command>& allCommands();

// Set from the SIGINT/SIGTERM handler; long-running commands poll it and abandon their work cleanly.
bool interruptRequested() noexcept;
} // namespace tanu::host
