// The module's LV2 entry point for TANU's window: the same editor the VST3 shows, embedded in the
// host's X11 window. The window reaches its plug-in through instance access, so both live in the
// host's process and share the processor.

#include "Lv2Features.h"
#include "Lv2Plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace tanu::lv2
{
namespace
{
// The host's scale for windows (2 on a display at 200 %), where it gives one.
float findScaleFactor (const LV2_Feature* const* features)
{
    const HostOptions host (features);
    const auto* option = host.find (LV2_UI__scaleFactor);

    if (option == nullptr || option->type != host.urid (LV2_ATOM__Float) || option->size != sizeof (float))
        return 1.0f;

    // Copied out: nothing obliges a host to align the option's value.
    float scale = 0.0f;
    std::memcpy (&scale, option->value, sizeof (scale));
    return std::isfinite (scale) && scale >= 0.5f && scale <= 8.0f ? scale : 1.0f;
}

// What the host's window holds: the editor, scaled as the host asks.
class EditorHolder final : public juce::Component
{
public:
    EditorHolder (juce::AudioProcessorEditor& editorIn, float scale) : editor (editorIn)
    {
        addAndMakeVisible (editor);
        editor.setScaleFactor (scale);
        setOpaque (true);
        const auto area = getLocalArea (&editor, editor.getLocalBounds());
        setSize (area.getWidth(), area.getHeight());
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

private:
    juce::AudioProcessorEditor& editor;
};

class UiInstance final : public PluginWindow,
                         private juce::AudioProcessorParameter::Listener,
                         private juce::AsyncUpdater
{
public:
    UiInstance (PluginInstance& pluginIn,
                LV2UI_Write_Function writeIn,
                LV2UI_Controller controllerIn,
                void* parent,
                const LV2_Feature* const* features,
                LV2UI_Widget* widget)
        : plugin (&pluginIn),
          write (writeIn),
          controller (controllerIn),
          touch (static_cast<const LV2UI_Touch*> (findFeature (features, LV2_UI__touch)))
    {
        hostValues.fill (std::numeric_limits<float>::quiet_NaN());

        // A window opened before the first block shows the ports' values, not the defaults.
        plugin->takeOverPortsBeforeTheFirstBlock();
        plugin->syncListeners();

        auto& processor = plugin->getProcessor();
        editor.reset (processor.createEditorIfNeeded());
        holder = std::make_unique<EditorHolder> (*editor, findScaleFactor (features));

        // Keys stay with the host, as in the VST3's window: the editor takes none.
        holder->addToDesktop (juce::ComponentPeer::windowIgnoresKeyPresses, parent);
        holder->setVisible (true);
        *widget = holder->getWindowHandle();

        if (const auto* resize = static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize)))
            resize->ui_resize (resize->handle, holder->getWidth(), holder->getHeight());

        for (size_t i = 0; i < changed.size(); ++i)
            gain (i).addListener (this);

        // The gains may have changed inside the plug-in while no window listened (a state restored
        // with the window closed), and the host's ports still hold what it set before. The first
        // idle call writes every gain the host's port does not hold, after the host has told the
        // window its port values.
        for (auto& band : changed)
            band.store (true);

        triggerAsyncUpdate();
        plugin->setWindow (this);
    }

    ~UiInstance() override { letGoOfPlugin(); }

    void pluginGoing() override { letGoOfPlugin(); }

    // The window's cleanup, or its plug-in's if that comes first.
    void letGoOfPlugin()
    {
        if (plugin == nullptr)
            return;

        // A window closed in the middle of a drag never sees the button released: the gesture ends
        // with it, on the parameter and on the host's port, or a host recording automation in touch
        // mode would stay latched to the port.
        for (size_t i = 0; i < inGesture.size(); ++i)
            if (inGesture[i])
                gain (i).endChangeGesture();

        for (size_t i = 0; i < changed.size(); ++i)
            gain (i).removeListener (this);

        cancelPendingUpdate();
        holder.reset();
        editor.reset();
        plugin->setWindow (nullptr);
        plugin = nullptr;
    }

    // The host tells the window of a port's new value (its own change, its automation's, or the
    // echo of one the window wrote). The plug-in takes it over at its next block; the window only
    // remembers it, so as not to write the same value back.
    void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        if (format == 0 && size == sizeof (float) && buffer != nullptr && port >= firstGain
            && port < firstGain + hostValues.size())
            hostValues[port - firstGain] = *static_cast<const float*> (buffer);
    }

    // Nonzero once the plug-in has gone: the window is closed, and the host cleans it up.
    int idle()
    {
        if (plugin == nullptr)
            return 1;

        eventLoop->processPendingEvents();
        plugin->syncListeners();
        return 0;
    }

private:
    juce::RangedAudioParameter& gain (size_t band) const
    {
        return *static_cast<juce::RangedAudioParameter*> (
            plugin->getProcessor().getParameters().getUnchecked (static_cast<int> (band)));
    }

    static uint32_t portOf (size_t band) { return firstGain + static_cast<uint32_t> (band); }

    // A gain changed: by the knobs, by a restored state, or by a port whose value the plug-in took
    // over. Any thread but the audio thread.
    void parameterValueChanged (int index, float) override
    {
        if (juce::isPositiveAndBelow (index, static_cast<int> (changed.size())))
        {
            changed[static_cast<size_t> (index)].store (true);
            triggerAsyncUpdate();
        }
    }

    // Dragging a knob touches its port, so a host recording automation in touch mode writes it.
    void parameterGestureChanged (int index, bool starting) override
    {
        if (! juce::isPositiveAndBelow (index, static_cast<int> (inGesture.size())))
            return;

        inGesture[static_cast<size_t> (index)] = starting;

        if (touch != nullptr)
            touch->touch (touch->handle, portOf (static_cast<size_t> (index)), starting);
    }

    // On the window's thread: every gain that changed inside the plug-in (a knob, a restored state)
    // is written to the host's port, so the host's own controls, its automation and its saved
    // session show what TANU plays.
    void handleAsyncUpdate() override
    {
        if (plugin == nullptr)
            return;

        for (size_t i = 0; i < changed.size(); ++i)
        {
            if (! changed[i].exchange (false))
                continue;

            auto& parameter = gain (i);
            const auto value = parameter.convertFrom0to1 (parameter.getValue());
            const auto lastPortValue = plugin->getLastPortValue (i);

            // A gain the plug-in took from the port is the host's already; writing it back could
            // undo a newer value the host has set meanwhile.
            const auto cameFromThePort = std::isfinite (lastPortValue)
                                         && juce::exactlyEqual (value, parameter.convertFrom0to1 (parameter.convertTo0to1 (lastPortValue)));

            if (! cameFromThePort && ! juce::exactlyEqual (value, hostValues[i]))
            {
                hostValues[i] = value;
                write (controller, portOf (i), sizeof (float), 0, &value);
            }
        }
    }

    ModuleReference moduleReference;
    // While a window is open, the host's idle calls run the framework's messages on the host's
    // window thread, where the editor lives (destroyed after it: declared before it).
    juce::SharedResourcePointer<juce::detail::HostDrivenEventLoop> eventLoop;
    PluginInstance* plugin; // null once the plug-in has gone
    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    const LV2UI_Touch* const touch;
    std::array<float, TANUAudioProcessor::numBands> hostValues {};
    std::array<std::atomic<bool>, TANUAudioProcessor::numBands> changed {};
    std::array<bool, TANUAudioProcessor::numBands> inGesture {}; // on the window's thread
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<EditorHolder> holder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UiInstance)
};

UiInstance& uiOf (LV2UI_Handle handle) { return *static_cast<UiInstance*> (handle); }

LV2UI_Handle instantiateUi (const LV2UI_Descriptor*,
                            const char* uri,
                            const char*,
                            LV2UI_Write_Function write,
                            LV2UI_Controller controller,
                            LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    auto* plugin = static_cast<PluginInstance*> (const_cast<void*> (findFeature (features, LV2_INSTANCE_ACCESS_URI)));
    auto* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));

    // Instance access and a parent window are what the window cannot do without. It needs the
    // host's idle calls too, which its description asks for, but a host may make them without
    // listing the feature: Qtractor 0.9.31 calls the idle interface it finds in the extension data
    // and lists no ui:idleInterface.
    if (plugin == nullptr || parent == nullptr || write == nullptr || widget == nullptr || uri == nullptr
        || std::strcmp (uri, pluginUri) != 0)
        return nullptr;

    // One window per instance: the editor is the processor's one active editor.
    if (plugin->getProcessor().getActiveEditor() != nullptr)
        return nullptr;

    try
    {
        auto ui = std::make_unique<UiInstance> (*plugin, write, controller, parent, features, widget);

        // Without a display the editor gets no X window: the host gets no window either, as from
        // the VST3 without a display, rather than one with nothing to embed.
        if (*widget == nullptr)
            return nullptr;

        return ui.release();
    }
    catch (...)
    {
        return nullptr;
    }
}
const LV2UI_Idle_Interface idleInterface { [] (LV2UI_Handle ui)
                                           { return uiOf (ui).idle(); } };

const LV2UI_Descriptor uiDescriptor {
    uiUri,
    instantiateUi,
    [] (LV2UI_Handle ui)
    { delete static_cast<UiInstance*> (ui); },
    [] (LV2UI_Handle ui, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    { uiOf (ui).portEvent (port, size, format, buffer); },
    [] (const char* uri) -> const void*
    { return std::strcmp (uri, LV2_UI__idleInterface) == 0 ? &idleInterface : nullptr; },
};
} // namespace
} // namespace tanu::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? &tanu::lv2::uiDescriptor : nullptr;
}
