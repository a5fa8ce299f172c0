#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tanu::program
{
// The program's window: the plug-in's editor, and an Options menu in the title bar to save the
// current state to a file, load one, go back to the defaults and, on ALSA, choose the devices.
class ProgramWindow final : public juce::DocumentWindow
{
public:
    // deviceManager is the ALSA path's, or nullptr on JACK, where a patchbay does the routing.
    ProgramWindow (const juce::String& title, juce::AudioProcessor&, juce::AudioDeviceManager* deviceManager,
                   std::function<void()> onClose);
    ~ProgramWindow() override;

    void closeButtonPressed() override;
    void resized() override;

private:
    void showMenu();
    void saveState();
    void loadState();
    void showError (const juce::String& title, const juce::String& message);

    juce::AudioProcessor& processor;
    juce::AudioDeviceManager* devices;
    std::function<void()> closed;
    juce::TextButton optionsButton { "Options" };
    std::unique_ptr<juce::FileChooser> chooser;
    juce::ScopedMessageBox messageBox;
};
} // namespace tanu::program
