/*
 * Turns the tokens after a command name into an ordered list of option/value pairs and a separate
 * list of positionals. The constructor checks names and whether a value is present, but values
 * stay text until a command asks for them through `number` or `integer`, which parse and
 * range-check on each call. Malformed input surfaces as a UsageError from either stage.
 */
#include "CommandLine.h"

#include <cmath>
#include <cstdlib>

namespace tanu::host
{
Arguments::Arguments (const juce::StringArray& tokens, std::initializer_list<Option> known)
{
    auto optionsEnded = false;

    for (int i = 0; i < tokens.size(); ++i)
    {
        const auto& token = tokens[i];

        if (optionsEnded || ! token.startsWith ("--") || token == "-")
        {
            positional.add (token);
            continue;
        }

        // The first bare "--" is dropped, and whatever follows it is positional even if it starts
        // with "--".
        if (token == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Only the first "=" splits the token, so "--set=Gain=3" gives the name "set" and the
        // value "Gain=3".
        auto name = token.substring (2).upToFirstOccurrenceOf ("=", false, false);
        const auto hasInlineValue = token.containsChar ('=');
        const Option* option = nullptr;

        for (const auto& candidate : known)
            if (name == candidate.name)
                option = &candidate;

        if (option == nullptr)
            throw UsageError ("unknown option --" + name);

        if (! option->takesValue)
        {
            if (hasInlineValue)
                throw UsageError ("--" + name + " takes no value");

            given.emplace_back (name, juce::String());
            continue;
        }

        // Without "=", the next token is consumed as the value whatever it looks like, so "--rate
        // -5" stores "-5" and leaves the refusal to the range check.
        if (hasInlineValue)
            given.emplace_back (name, token.fromFirstOccurrenceOf ("=", false, false));
        else if (i + 1 < tokens.size())
            given.emplace_back (name, tokens[++i]);
        else
            throw UsageError ("--" + name + " needs a value");
    }
}

bool Arguments::has (const char* name) const
{
    for (const auto& [key, v] : given)
        if (key == name)
            return true;

    return false;
}

// An option that was declared but not given yields nullopt, which lets callers supply a default
// with `value_or`.
std::optional<juce::String> Arguments::value (const char* name) const
{
    std::optional<juce::String> result;

    for (const auto& [key, v] : given)
        if (key == name)
            result = v;

    return result;
}

juce::StringArray Arguments::values (const char* name) const
{
    juce::StringArray result;

    for (const auto& [key, v] : given)
        if (key == name)
            result.add (v);

    return result;
}

std::optional<int> Arguments::integer (const char* name, int minimum, int maximum) const
{
    const auto text = value (name);

    if (! text)
        return std::nullopt;

    const auto parsed = parseNumber (*text);

    // Accepts "5.0" as 5 and refuses "5.5". The range check comes before the cast, so the value is
    // known to fit an int.
    if (! parsed || ! juce::exactlyEqual (*parsed, std::floor (*parsed)) || *parsed < minimum || *parsed > maximum)
        throw UsageError ("--" + juce::String (name) + " must be a whole number from " + juce::String (minimum)
                          + " to " + juce::String (maximum) + ", not '" + *text + "'");

    return static_cast<int> (*parsed);
}

std::optional<double> Arguments::number (const char* name, double minimum, double maximum) const
{
    const auto text = value (name);

    if (! text)
        return std::nullopt;

    const auto parsed = parseNumber (*text);

    if (! parsed || *parsed < minimum || *parsed > maximum)
        throw UsageError ("--" + juce::String (name) + " must be a number from " + juce::String (minimum)
                          + " to " + juce::String (maximum) + ", not '" + *text + "'");

    return parsed;
}

void Arguments::expectPositionals (int minimum, int maximum, const char* what) const
{
    if (positional.size() < minimum)
        throw UsageError (juce::String ("missing ") + what);

    // With at most `maximum` allowed, index `maximum` is the first surplus argument, the one to
    // name.
    if (positional.size() > maximum)
        throw UsageError ("unexpected argument '" + positional[maximum] + "'");
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();

    // Needed because strtod consumes nothing from an empty text and returns 0, which would pass
    // the end check below as a valid zero.
    if (trimmed.empty())
        return std::nullopt;

    char* end = nullptr;
    const auto result = std::strtod (trimmed.c_str(), &end);

    // Trailing text as in "3x" stops strtod early, and "inf", "nan" or an overflowing number fails
    // the finite check.
    if (end != trimmed.c_str() + trimmed.size() || ! std::isfinite (result))
        return std::nullopt;

    return result;
}
} // namespace tanu::host
