/*
 * Hosts a plug-in, opens its editor in a real X11 window and writes what the window shows to a PNG
 * file. The arguments and the X display are checked before the plug-in is loaded, so a bad command
 * line or a missing display ends early with a CommandError. The plug-in then gets its settings and
 * one block of audio, its editor goes into an EditorWindow, and the message loop runs in short
 * turns with a capture after each. The last capture, once settled, becomes the picture.
 */
#include "AudioFiles.h"
#include "Commands.h"
#include "HostedPlugin.h"
#include "X11Capture.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tanu::host
{
namespace
{
// A picture of one single colour is taken as an editor that has not painted yet. An empty vector
// also counts as uniform: all_of then never calls the lambda, so front() is not reached.
bool isUniform (const std::vector<std::uint32_t>& pixels)
{
    return std::all_of (pixels.begin(), pixels.end(), [&] (auto p)
                        { return p == pixels.front(); });
}

// The window a DAW would put the editor in: a plain top-level window whose content is the editor.
class EditorWindow : public juce::DocumentWindow
{
public:
    EditorWindow (const juce::String& title, juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow (title, juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (false);
        setResizable (false, false);
        // Non-owned, because runSnapshot holds the editor in a unique_ptr; the true makes the
        // window follow the editor's size.
        setContentNonOwned (&editor, true);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }

    // runSnapshot declares the editor before the window, so the window is destroyed first and lets
    // go of its content while the editor still exists.
    ~EditorWindow() override { clearContentComponent(); }
};
} // namespace

int runSnapshot (const juce::StringArray& tokens)
{
    const Arguments args (tokens, { { "plugin", true }, { "set", true }, { "timeout", true } });
    args.expectPositionals (1, 1, "the PNG file to write (snapshot OUT.png)");

    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (args.positionals()[0]);
    const auto timeoutMs = static_cast<int> (1000.0 * args.number ("timeout", 0.1, 600.0).value_or (20.0));

    if (! output.hasFileExtension ("png"))
        throw CommandError ("the snapshot is written as PNG; name the file .png, not " + output.getFileName());

    std::string displayError;

    if (! x11::loadLibrary (displayError))
        throw CommandError ("snapshot draws the editor in an X11 window and needs the X11 client library: " + juce::String (displayError));

    if (! x11::canOpenDisplay (displayError))
        throw CommandError ("snapshot opens a window and needs an X display (" + juce::String (displayError) + "); try xvfb-run");

    x11::ignoreProtocolErrors();

    HostedPlugin plugin (HostedPlugin::resolveBundle (args.value ("plugin")));
    plugin.applySettings (args.values ("set"));

    // As in a DAW, the plug-in is running when its window opens: one silent block delivers the
    // settings to the processor as well as to the controller.
    plugin.prepare (2, 48000.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    plugin.processBlock (silence);

    auto& instance = plugin.getInstance();
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());

    if (editor == nullptr)
        throw CommandError (plugin.getDescription().name + " has no editor");

    EditorWindow window (plugin.getDescription().name, *editor);
    auto* peer = window.getPeer();

    if (peer == nullptr)
        throw CommandError ("the window could not be opened");

    const auto scale = peer->getPlatformScaleFactor() * juce::Desktop::getInstance().getGlobalScaleFactor();
    // The capture needs window pixels, while component bounds are in logical units. Taking the
    // area relative to the window leaves out the title bar; scaling then turns an 800 by 600
    // editor at scale 1.5 into 1200 by 900.
    const auto area = (window.getLocalArea (editor.get(), editor->getLocalBounds()).toDouble() * scale).toNearestInt();
    const auto windowID = reinterpret_cast<unsigned long> (peer->getNativeHandle());

    // The plug-in paints on its own schedule, through the host's run loop. The picture is taken once
    // the editor's area shows something and has stopped changing over several turns of the loop.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    std::vector<std::uint32_t> previous;
    int unchangedPolls = 0;

    for (;;)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (40);

        if (interruptRequested())
            throw CommandError ("interrupted; " + output.getFullPathName() + " was not written");

        std::string captureError;
        auto pixels = x11::captureWindow (windowID, area.getX(), area.getY(), area.getWidth(), area.getHeight(), captureError);

        if (pixels.empty())
            throw CommandError ("cannot read the window: " + juce::String (captureError));

        // Captures A, B, B, B, B count 0, 0, 1, 2, 3 and end the loop. A uniform picture resets
        // the count even when unchanged, so a blank window is waited on until the deadline.
        unchangedPolls = (! isUniform (pixels) && pixels == previous) ? unchangedPolls + 1 : 0;
        previous = std::move (pixels);

        if (unchangedPolls >= 3)
            break;

        // Tested after the settled check, so a picture that settles in the last turn is still
        // accepted.
        if (juce::Time::getMillisecondCounter() > deadline)
            throw CommandError ("the editor did not finish painting within " + juce::String (timeoutMs / 1000.0) + " s");
    }

    juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), false);

    {
        juce::Image::BitmapData data (picture, juce::Image::BitmapData::writeOnly);

        // The capture is stored row by row: at a width of 100, the pixel x = 2, y = 1 is element
        // 102.
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                data.setPixelColour (x, y, juce::Colour (previous[static_cast<size_t> (y) * static_cast<size_t> (area.getWidth()) + static_cast<size_t> (x)]));
    }

    writePngAtomically (output, picture);
    return 0;
}
} // namespace tanu::host
