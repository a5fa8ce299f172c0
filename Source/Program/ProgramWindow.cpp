/*
 * Shows the processor's editor in a window whose title bar carries an options button. The button's
 * menu leads to the audio settings, to saving and loading a state, and to a reset of the
 * parameters. Dialogs are launched asynchronously, so their results arrive in lambdas on the
 * message thread, and the window keeps the file chooser and the message box as members meanwhile.
 * The processor and the device manager are borrowed and must outlive the window.
 */
#include "ProgramWindow.h"

#include "Settings.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace tanu::program
{
ProgramWindow::ProgramWindow (const juce::String& title, juce::AudioProcessor& p, juce::AudioDeviceManager* deviceManager,
                              std::function<void()> onClose)
    : DocumentWindow (title, juce::Colours::black, DocumentWindow::minimiseButton | DocumentWindow::closeButton),
      processor (p),
      devices (deviceManager),
      closed (std::move (onClose))
{
    setUsingNativeTitleBar (false);
    // The false puts these buttons on the right, which leaves the left end of the bar to the
    // options button.
    setTitleBarButtonsRequired (DocumentWindow::minimiseButton | DocumentWindow::closeButton, false);
    // Names the base class because ResizableWindow has its own version, which warns against
    // children added beside the content.
    Component::addAndMakeVisible (optionsButton);
    optionsButton.setTriggeredOnMouseDown (true);
    optionsButton.onClick = [this]
    { showMenu(); };

    // The window does not own the editor, so the destructor has to delete it. The true makes the
    // window take the editor's size.
    setContentNonOwned (processor.createEditorIfNeeded(), true);
    setResizable (false, false);
}

// The editor is detached first so that the window keeps no pointer to it, and the processor is
// told before the delete so that it forgets its active editor.
ProgramWindow::~ProgramWindow()
{
    if (auto* editor = processor.getActiveEditor())
    {
        clearContentComponent();
        processor.editorBeingDeleted (editor);
        delete editor;
    }
}

void ProgramWindow::closeButtonPressed()
{
    if (closed)
        closed();
}

void ProgramWindow::resized()
{
    DocumentWindow::resized();
    // Placed after the base class has laid out the title bar; a bar of 26 pixels gives a button 18
    // high.
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);
}

void ProgramWindow::showMenu()
{
    juce::PopupMenu menu;

    // Without a device manager, as in a run on JACK, there are no device settings to offer.
    if (devices != nullptr)
    {
        menu.addItem ("Audio settings...", [this]
                      {
            auto selector = std::make_unique<juce::AudioDeviceSelectorComponent> (*devices, 0, 2, 0, 2, false, false, true, false);
            selector->setSize (500, 400);
            juce::DialogWindow::LaunchOptions o;
            o.content.setOwned (selector.release());
            o.dialogTitle = "Audio settings";
            o.useNativeTitleBar = false;
            o.resizable = false;
            o.escapeKeyTriggersCloseButton = true;
            o.launchAsync(); });
        menu.addSeparator();
    }

    menu.addItem ("Save current state...", [this]
                  { saveState(); });
    menu.addItem ("Load a saved state...", [this]
                  { loadState(); });
    menu.addSeparator();
    menu.addItem ("Reset to default state", [this]
                  {
        // Goes through the notifying call so that listeners, such as a host or an editor, learn of
        // each change.
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue()); });

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (optionsButton));
}

void ProgramWindow::saveState()
{
    // Kept as a member because destroying a chooser ends its dialog; launchAsync returns while
    // that is still open.
    chooser = std::make_unique<juce::FileChooser> ("Save current state", juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    const auto chooserFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting;

    chooser->launchAsync (chooserFlags, [this] (const juce::FileChooser& fc)
                          {
        // An empty file means the user cancelled.
        if (fc.getResult() == juce::File())
            return;

        // The processor's own bytes, as a host saves them: what --state reads.
        juce::MemoryBlock data;
        processor.getStateInformation (data);

        if (! fc.getResult().replaceWithData (data.getData(), data.getSize()))
            showError ("Error whilst saving", "Cannot write " + fc.getResult().getFullPathName()); });
}

void ProgramWindow::loadState()
{
    chooser = std::make_unique<juce::FileChooser> ("Load a saved state", juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    const auto chooserFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    chooser->launchAsync (chooserFlags, [this] (const juce::FileChooser& fc)
                          {
        if (fc.getResult() == juce::File())
            return;

        juce::MemoryBlock data;

        if (! fc.getResult().loadFileAsData (data))
            return showError ("Error whilst loading", "Cannot read " + fc.getResult().getFullPathName());

        // Checked before the processor sees the data, so a refused file leaves the current state
        // as it was.
        if (auto problem = describeStateProblem (data); problem.isNotEmpty())
            return showError ("Error whilst loading", fc.getResult().getFullPathName() + ": " + problem);

        processor.setStateInformation (data.getData(), static_cast<int> (data.getSize())); });
}

void ProgramWindow::showError (const juce::String& title, const juce::String& message)
{
    // The returned object closes the box when destroyed, so it is kept; a later error replaces the
    // box still showing.
    messageBox = juce::AlertWindow::showScopedAsync (
        juce::MessageBoxOptions::makeOptionsOk (juce::MessageBoxIconType::WarningIcon, title, message), nullptr);
}
} // namespace tanu::program
