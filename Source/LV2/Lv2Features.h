#pragma once

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

namespace tanu::lv2
{
// The data of the host's feature with this URI, or null where the host gives none.
const void* findFeature (const LV2_Feature* const* features, const char* uri) noexcept;

// The options a host gives through its features (to the plug-in or to its window), and the URID
// map to read them with; either may be missing.
class HostOptions
{
public:
    explicit HostOptions (const LV2_Feature* const* features) noexcept;

    // The first option with this key that has a value, or null.
    const LV2_Options_Option* find (const char* keyUri) const noexcept;

    // The URID of a URI, or 0 without a map.
    LV2_URID urid (const char* uri) const noexcept;

    const LV2_URID_Map* const map;

private:
    const LV2_Options_Option* const options;
};
} // namespace tanu::lv2
