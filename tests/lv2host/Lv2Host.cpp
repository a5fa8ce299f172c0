/*
 * Plays the host's side of LV2 for the tests: it finds the plug-in through lilv, runs instances of
 * it, and opens its window by loading the UI's module with dlopen. A World comes first, since
 * Instance and Ui take the plug-in, its paths and their URIDs from it; sharing one UridMap keeps
 * the IDs equal for all of them. Instance ties its own buffers and control values to the ports,
 * and save and restore work on those same values. Ui records what the window asks for or writes
 * instead of acting on it. A constructor that gives up leaves its handle null.
 */
#include "Lv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace tanu::lv2host
{
namespace
{
// A lilv string (a file path, a serialised state) as a std::string, freed.
std::string take (char* text)
{
    // The copy comes before the free, and a null from lilv becomes an empty string, so callers
    // need only test for empty.
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    return result;
}

std::string pathOf (const LilvNode* fileUri)
{
    // lilv_file_uri_parse allocates the path it returns, or gives null if the URI names no file;
    // take() frees the one and turns the other into the empty string that a null node gives too.
    return fileUri != nullptr ? take (lilv_file_uri_parse (lilv_node_as_uri (fileUri), nullptr)) : std::string();
}

std::string uiBundleOf (const LilvUI* ui)
{
    return pathOf (lilv_ui_get_bundle_uri (ui));
}
} // namespace

std::string builtBundlePath()
{
    // The environment variable wins over the path compiled in; set but empty, it counts as unset.
    if (const auto* given = std::getenv ("TANU_LV2_BUNDLE"); given != nullptr && *given != 0)
        return given;

    return TANU_LV2_BUNDLE;
}

//==============================================================================
UridMap::UridMap()
{
    // The C callbacks get only this handle to find their way back, so the map must stay at one
    // address for as long as a plug-in or lilv holds either struct.
    mapData.handle = this;
    mapData.map = [] (LV2_URID_Map_Handle handle, const char* uri)
    { return static_cast<UridMap*> (handle)->map (uri); };
    unmapData.handle = this;
    unmapData.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    { return static_cast<UridMap*> (handle)->unmap (urid); };
}

// An ID is the URI's position plus one, because LV2 reserves 0 as no valid URID: the first URI
// mapped gets 1, the second 2, and asking for the first again still gives 1.
LV2_URID UridMap::map (const char* uri)
{
    // A plug-in may call from threads of its own. Search and append share one lock, or two threads
    // could give the same URI two IDs.
    const std::scoped_lock guard { lock };

    for (size_t i = 0; i < uris.size(); ++i)
        if (*uris[i] == uri)
            return static_cast<LV2_URID> (i + 1);

    // Each string is allocated by itself so that a pointer returned by unmap() stays valid when
    // the vector grows; short strings held in the vector directly would move with it.
    uris.push_back (std::make_unique<std::string> (uri));
    return static_cast<LV2_URID> (uris.size());
}

const char* UridMap::unmap (LV2_URID urid)
{
    const std::scoped_lock guard { lock };
    // With three URIs mapped, 1 to 3 are valid and 3 reads uris[2]; 0 and IDs not handed out yet
    // give null.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
}

//==============================================================================
World::World (const std::string& path) : world (lilv_world_new())
{
    // A bundle's URI has to end in a slash, or the files named relative to it would resolve
    // against the parent directory.
    bundlePath = path.empty() || path.back() == '/' ? path : path + "/";
    auto* bundleUri = lilv_new_file_uri (world, nullptr, bundlePath.c_str());
    // Loads this one bundle instead of searching LV2_PATH, so a copy installed on the machine is
    // not picked up in its place.
    lilv_world_load_bundle (world, bundleUri);
    lilv_node_free (bundleUri);

    auto* pluginUri = lilv_new_uri (world, "urn:pellruna:tanu");
    // The plug-in belongs to the world and is not freed here; only the URI node made for the
    // lookup is.
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);
    lilv_node_free (pluginUri);

    if (plugin == nullptr)
    {
        error = "lilv found no urn:pellruna:tanu in " + bundlePath;
        return;
    }

    binaryPath = pathOf (lilv_plugin_get_library_uri (plugin));

    auto* uis = lilv_plugin_get_uis (plugin);

    // If the plug-in lists several UIs, the last one's details remain.
    LILV_FOREACH (uis, i, uis)
    {
        const auto* ui = lilv_uis_get (uis, i);
        uiUri = lilv_node_as_uri (lilv_ui_get_uri (ui));
        uiBinaryPath = pathOf (lilv_ui_get_binary_uri (ui));
        uiBundlePath = uiBundleOf (ui);
    }

    lilv_uis_free (uis);
}

// Can be called again: the exchange leaves null behind, so a second call frees nothing. The
// plug-in pointer is cleared too, because what it pointed to went with the world.
void World::free()
{
    if (world != nullptr)
        lilv_world_free (std::exchange (world, nullptr));

    plugin = nullptr;
}

//==============================================================================
Instance::Instance (World& worldIn, double sampleRate, PluginFeatures wanted) : world (worldIn)
{
    auto& urids = world.urids;
    // The options below hold pointers to these two lengths, not copies, so the lengths are kept in
    // a member that outlives the constructor.
    blockLengths = { 1, wanted.maxBlockLength };
    const auto intType = urids.map (LV2_ATOM__Int);
    options = {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &blockLengths[0] },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &blockLengths[1] },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    mapFeature = { LV2_URID__map, &urids.mapData };
    unmapFeature = { LV2_URID__unmap, &urids.unmapData };
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };

    if (wanted.map)
        features.insert (features.end(), { &mapFeature, &unmapFeature });

    if (wanted.options)
        features.insert (features.end(), { &optionsFeature, &boundedFeature });

    // LV2 feature arrays end with a null pointer, so this is needed even when no feature was
    // wanted.
    features.push_back (nullptr);

    if (! world.isLoaded())
        return;

    instance = lilv_plugin_instantiate (world.getPlugin(), sampleRate, features.data());

    if (instance == nullptr)
        return;

    // The fixed seed gives every instance the same input in every run, so outputs can be compared.
    std::mt19937 random (1);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

    for (size_t channel = 0; channel < inputs.size(); ++channel)
    {
        inputs[channel].resize (maxFrames);
        outputs[channel].resize (maxFrames);

        for (auto& sample : inputs[channel])
            sample = noise (random);

        // Ports 0 and 1 are the inputs, 2 and 3 the outputs. The plug-in keeps these addresses, so
        // the buffers must not be resized from here on.
        lilv_instance_connect_port (instance, static_cast<uint32_t> (channel), inputs[channel].data());
        lilv_instance_connect_port (instance, static_cast<uint32_t> (channel + 2), outputs[channel].data());
    }

    controls[enabledPort] = 1.0f;

    // The array is indexed by port number, and the plug-in reads it in place: a value written to
    // controls counts from the next run().
    for (uint32_t port = firstGainPort; port < numPorts; ++port)
        lilv_instance_connect_port (instance, port, &controls[port]);
}

Instance::~Instance()
{
    if (instance == nullptr)
        return;

    // LV2 wants an activated instance deactivated before its cleanup, which lilv_instance_free
    // calls; deactivate() does nothing if the instance is not active.
    deactivate();
    lilv_instance_free (instance);
}

// Skips the deactivate call on purpose, as a careless host would. The null left behind keeps the
// destructor from freeing the instance a second time.
void Instance::freeWithoutDeactivating()
{
    if (instance != nullptr)
        lilv_instance_free (std::exchange (instance, nullptr));
}

void Instance::activate()
{
    if (instance != nullptr && ! active)
    {
        lilv_instance_activate (instance);
        active = true;
    }
}

void Instance::deactivate()
{
    if (instance != nullptr && active)
    {
        lilv_instance_deactivate (instance);
        active = false;
    }
}

// Needs a valid instance, and no more than maxFrames frames, the length of the audio buffers.
void Instance::run (uint32_t frames)
{
    lilv_instance_run (instance, frames);
}

LV2_Handle Instance::getHandle() const noexcept
{
    return instance != nullptr ? lilv_instance_get_handle (instance) : nullptr;
}

const LV2_Descriptor* Instance::getDescriptor() const noexcept
{
    return instance != nullptr ? lilv_instance_get_descriptor (instance) : nullptr;
}

// Returns the state as text that restore() accepts, or an empty string on failure. lilv asks the
// plug-in for its own state and portValue for the control values.
std::string Instance::save()
{
    if (instance == nullptr)
        return {};

    struct Lookup
    {
        Instance& host;
        LV2_URID floatType;
    } lookup { *this, world.urids.map (LV2_ATOM__Float) };

    // Called by lilv with a port's symbol; null means there is no value to store for that port.
    const auto portValue = [] (const char* symbol, void* data, uint32_t* size, uint32_t* type) -> const void*
    {
        auto& [host, floatType] = *static_cast<Lookup*> (data);
        auto* symbolNode = lilv_new_string (host.world.get(), symbol);
        const auto* port = lilv_plugin_get_port_by_symbol (host.world.getPlugin(), symbolNode);
        lilv_node_free (symbolNode);

        if (port == nullptr)
            return nullptr;

        const auto index = lilv_port_get_index (host.world.getPlugin(), port);

        if (index < firstGainPort)
            return nullptr; // an audio port

        *size = sizeof (float);
        *type = floatType;
        return &host.controls[index];
    };

    auto* state = lilv_state_new_from_instance (world.getPlugin(), instance, &world.urids.mapData, nullptr, nullptr,
                                                nullptr, nullptr, portValue, &lookup,
                                                LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());

    if (state == nullptr)
        return {};

    // The URI only names the state in the text, which lilv cannot write without one.
    auto text = take (lilv_state_to_string (world.get(), &world.urids.mapData, &world.urids.unmapData, state,
                                            "urn:tanu:test:saved", nullptr));
    lilv_state_free (state);
    return text;
}

// Control values land in controls, where the plug-in sees them at its next run(). True means that
// the text was parsed and handed over; lilv_state_restore itself returns no result.
bool Instance::restore (const std::string& saved)
{
    if (instance == nullptr || saved.empty())
        return false;

    auto* state = lilv_state_new_from_string (world.get(), &world.urids.mapData, saved.c_str());

    if (state == nullptr)
        return false;

    struct Lookup
    {
        Instance& host;
        LV2_URID floatType;
    } lookup { *this, world.urids.map (LV2_ATOM__Float) };

    const auto setPortValue = [] (const char* symbol, void* data, const void* value, uint32_t size, uint32_t type)
    {
        auto& [host, floatType] = *static_cast<Lookup*> (data);
        auto* symbolNode = lilv_new_string (host.world.get(), symbol);
        const auto* port = lilv_plugin_get_port_by_symbol (host.world.getPlugin(), symbolNode);
        lilv_node_free (symbolNode);

        // The type can be compared because lilv parsed the text with the same URID map. Values
        // that are not floats are skipped, and the index test keeps the write inside controls.
        if (port != nullptr && type == floatType && size == sizeof (float))
            if (const auto index = lilv_port_get_index (host.world.getPlugin(), port); index < numPorts)
                std::memcpy (&host.controls[index], value, sizeof (float));
    };

    lilv_state_restore (state, instance, setPortValue, &lookup, 0, features.data());
    lilv_state_free (state);
    return true;
}

//==============================================================================
Ui::Ui (World& world, Instance& instance, uintptr_t parent, UiFeatures wanted) : scale (wanted.scaleFactor)
{
    if (! world.isLoaded() || world.getUiBinaryPath().empty())
        return;

    module = dlopen (world.getUiBinaryPath().c_str(), RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
        return;

    using Entry = const LV2UI_Descriptor* (*) (uint32_t);
    const auto entry = reinterpret_cast<Entry> (dlsym (module, "lv2ui_descriptor"));

    // LV2 numbers a module's UIs from 0 and ends the list with null; the one whose URI lilv found
    // in the bundle is taken.
    for (uint32_t i = 0; entry != nullptr && descriptor == nullptr; ++i)
    {
        const auto* candidate = entry (i);

        if (candidate == nullptr)
            break;

        if (world.getUiUri() == candidate->URI)
            descriptor = candidate;
    }

    if (descriptor == nullptr)
        return;

    resize.handle = this;
    // Only notes the request and reports success with 0; no window is resized.
    resize.ui_resize = [] (LV2UI_Feature_Handle self, int width, int height)
    {
        auto& ui = *static_cast<Ui*> (self);
        ui.requestedWidth = width;
        ui.requestedHeight = height;
        ++ui.resizeRequests;
        return 0;
    };

    touch.handle = this;
    touch.touch = [] (LV2UI_Feature_Handle self, uint32_t port, bool grabbed)
    { static_cast<Ui*> (self)->touches.push_back ({ port, grabbed }); };

    auto& urids = world.urids;
    options = {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_UI__scaleFactor), sizeof (float), urids.map (LV2_ATOM__Float), &scale },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    // Each feature's data stays where it is while the window lives (the vector is not grown after).
    featureData.reserve (8);
    // Leaving a feature out lets a test play a host that does not support it.
    const auto offer = [this] (bool wantedFeature, const char* uri, void* data)
    {
        if (wantedFeature)
            featureData.push_back ({ uri, data });
    };

    offer (true, LV2_URID__map, &urids.mapData);
    offer (true, LV2_URID__unmap, &urids.unmapData);
    offer (wanted.instanceAccess, LV2_INSTANCE_ACCESS_URI, instance.getHandle());
    offer (wanted.parent, LV2_UI__parent, reinterpret_cast<void*> (parent));
    offer (wanted.idleInterface, LV2_UI__idleInterface, nullptr);
    offer (wanted.resize, LV2_UI__resize, &resize);
    offer (wanted.touch, LV2_UI__touch, &touch);
    offer (wanted.options, LV2_OPTIONS__options, options.data());

    // Pointers are taken only once featureData is complete, since another push_back could move its
    // elements.
    for (auto& feature : featureData)
        features.push_back (&feature);

    features.push_back (nullptr);

    if (descriptor->extension_data != nullptr)
        idleInterface = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));

    // Protocol 0 means a plain float for a control port; anything else is ignored. The value is
    // recorded but not passed on to the instance.
    const auto write = [] (LV2UI_Controller self, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        if (protocol == 0 && size == sizeof (float))
        {
            float value = 0.0f;
            std::memcpy (&value, buffer, sizeof (float));
            static_cast<Ui*> (const_cast<void*> (self))->writes.push_back ({ port, value });
        }
    };

    handle = descriptor->instantiate (descriptor, lilv_node_as_uri (lilv_plugin_get_uri (world.getPlugin())),
                                      world.getUiBundlePath().c_str(), write, this, &widget, features.data());
}

// The order matters: cleanup is code inside the module, so it must run before dlclose. The
// exchanges make a second call do nothing.
void Ui::close()
{
    if (handle != nullptr)
        descriptor->cleanup (std::exchange (handle, nullptr));

    if (module != nullptr)
        dlclose (std::exchange (module, nullptr));
}

int Ui::idle()
{
    // A nonzero result tells the host that the window is closed, so 1 also stands for no window or
    // no idle interface.
    return handle != nullptr && idleInterface != nullptr ? idleInterface->idle (handle) : 1;
}

void Ui::portEvent (uint32_t port, float value)
{
    // The handle is tested first because the descriptor lies in the module's memory, which is gone
    // after close().
    if (handle != nullptr && descriptor->port_event != nullptr)
        descriptor->port_event (handle, port, sizeof (float), 0, &value);
}
} // namespace tanu::lv2host
