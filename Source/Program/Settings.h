#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>

namespace tanu::program
{
// What is wrong with bytes that claim to be the processor's saved state (as the program's
// "Save current state" writes them, and as a host stores them), or nothing when they are one.
juce::String describeStateProblem (const juce::MemoryBlock& state);

// The program's own settings, kept in one file under $XDG_CONFIG_HOME/tanu (~/.config/tanu): the
// processor's state, the ALSA devices it last used and where its window was.
class Settings
{
public:
    explicit Settings (juce::File fileToUse);

    // $XDG_CONFIG_HOME/tanu/settings.xml, or ~/.config/tanu/settings.xml when that is not set (or
    // not an absolute path, which the XDG specification says to ignore).
    static juce::File defaultFile();

    // Reads the file. A missing one leaves the defaults. A damaged one is moved aside (to
    // settings.xml.damaged, or the next free name) and the defaults are kept: the one-line
    // warning to print is returned.
    juce::String load();

    // Writes the file in one step (a new file moved over the old one); returns an error line, or nothing.
    juce::String save() const;

    const juce::File& getFile() const noexcept { return file; }

    juce::MemoryBlock state;
    std::unique_ptr<juce::XmlElement> audioSetup;
    std::optional<juce::Point<int>> windowPosition;

private:
    juce::File file;
};
} // namespace tanu::program
