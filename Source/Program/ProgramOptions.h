#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tanu::program
{
// What the command line asks for. Bad options throw tanu::host::UsageError (CommandLine.h).
struct ProgramOptions
{
    bool help = false;
    bool version = false;
    bool noGui = false;
    bool connect = false;
    // Given on the command line, rather than the default.
    bool clientNameGiven = false;
    juce::String clientName { "TANU" };
    std::optional<juce::File> stateFile;
};

ProgramOptions parseProgramOptions (const juce::StringArray& arguments);

extern const char* const programUsage;
} // namespace tanu::program
