// The module's LV2 entry point for the plug-in itself; Lv2UiDescriptor.cpp has the window's.

#include "Lv2Plugin.h"

#include <cmath>
#include <cstring>

namespace
{
using tanu::lv2::PluginInstance;

PluginInstance& instanceOf (LV2_Handle handle) { return *static_cast<PluginInstance*> (handle); }

LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
{
    // NaN fails every ordered comparison, so the test against zero alone would let it through to
    // prepareToPlay.
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return nullptr;

    // The host calls through a C interface, which an exception must not cross: a constructor that
    // throws becomes the null handle that tells the host instantiation failed.
    try
    {
        return new PluginInstance (sampleRate, features);
    }
    catch (...)
    {
        return nullptr;
    }
}

const LV2_State_Interface stateInterface {
    [] (LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
    { return instanceOf (instance).save (store, handle); },
    [] (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t, const LV2_Feature* const*)
    { return instanceOf (instance).restore (retrieve, handle); },
};

// The entries are positional, in the order of the LV2 struct. Deactivation does nothing, since
// activate() itself prepares the processor afresh.
const LV2_Descriptor descriptor {
    tanu::lv2::pluginUri,
    instantiate,
    [] (LV2_Handle instance, uint32_t port, void* data)
    { instanceOf (instance).connectPort (port, data); },
    [] (LV2_Handle instance)
    { instanceOf (instance).activate(); },
    [] (LV2_Handle instance, uint32_t numFrames)
    { instanceOf (instance).run (numFrames); },
    [] (LV2_Handle) {},
    [] (LV2_Handle instance)
    { delete static_cast<PluginInstance*> (instance); },
    [] (const char* uri) -> const void*
    { return std::strcmp (uri, LV2_STATE__interface) == 0 ? &stateInterface : nullptr; },
};
} // namespace

// A host counts up from index 0 until it gets null, so index 1 ends the list after the one
// plug-in.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
