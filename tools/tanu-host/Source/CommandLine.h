#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace tanu::host
{
// A failure the user can fix: printed as one line on stderr, exit status 1.
struct CommandError : std::runtime_error
{
    using std::runtime_error::runtime_error;
    explicit CommandError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

// A malformed command line: printed with a hint to the usage text, exit status 2.
struct UsageError : CommandError
{
    using CommandError::CommandError;
};

// The arguments after the command name. Each command declares the options it knows; anything else
// that starts with "--" is refused, so a typo never silently changes what gets rendered.
class Arguments
{
public:
    struct Option
    {
        const char* name; // without the leading "--"
        bool takesValue;
    };

    Arguments (const juce::StringArray& tokens, std::initializer_list<Option> known);

    bool has (const char* name) const;

    // The last value given for the option (options may be repeated; the last one wins).
    std::optional<juce::String> value (const char* name) const;

    // Every value given for a repeatable option, in order.
    juce::StringArray values (const char* name) const;

    // The last value as a number, with the range it must lie in; refuses anything else.
    std::optional<int> integer (const char* name, int minimum, int maximum) const;
    std::optional<double> number (const char* name, double minimum, double maximum) const;

    const juce::StringArray& positionals() const noexcept { return positional; }

    // Throws a UsageError unless there are between minimum and maximum positionals.
    void expectPositionals (int minimum, int maximum, const char* what) const;

private:
    std::vector<std::pair<juce::String, juce::String>> given;
    juce::StringArray positional;
};

// Reads a decimal number that must make up the whole text (surrounding blanks allowed).
std::optional<double> parseNumber (const juce::String& text);
} // namespace tanu::host
