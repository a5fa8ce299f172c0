/*
 * Looks up a host's features and options by URI. HostOptions finds the URID map and the option
 * list once, when it is built; find() then turns its key into a URID through that map and scans
 * the list, which stays the host's memory.
 */
#include "Lv2Features.h"

#include <cstring>

namespace tanu::lv2
{
namespace
{
const LV2_Feature* featureWithUri (const LV2_Feature* const* features, const char* uri) noexcept
{
    // A null array counts as empty; otherwise the first null entry ends it.
    for (auto feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if ((*feature)->URI != nullptr && std::strcmp ((*feature)->URI, uri) == 0)
            return *feature;

    return nullptr;
}
} // namespace

const void* findFeature (const LV2_Feature* const* features, const char* uri) noexcept
{
    const auto* feature = featureWithUri (features, uri);
    // A feature listed with null data looks the same to callers as one not listed.
    return feature != nullptr ? feature->data : nullptr;
}

HostOptions::HostOptions (const LV2_Feature* const* features) noexcept
    : map (static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map))),
      options (static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options)))
{
}

const LV2_Options_Option* HostOptions::find (const char* keyUri) const noexcept
{
    if (map == nullptr || options == nullptr)
        return nullptr;

    const auto key = urid (keyUri);

    // The list ends with an option whose key and value are both empty.
    for (auto* option = options; option->key != 0 || option->value != nullptr; ++option)
        if (option->key == key && option->value != nullptr)
            return option;

    return nullptr;
}

LV2_URID HostOptions::urid (const char* uri) const noexcept
{
    return map != nullptr ? map->map (map->handle, uri) : 0;
}
} // namespace tanu::lv2
