// What LV2 hosts read of TANU before they load it, TANU.ttl, must describe the plug-in the code
// builds: the ports where the client connects them, the gains as the processor's parameters are.

#include "Lv2Ports.h"
#include "PluginProcessor.h"

#include <lilv/lilv.h>
#include <lv2/port-props/port-props.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// The bundle's description as a host reads it (the configured .ttl files; the module is not loaded).
class Lv2Description : public ::testing::Test
{
protected:
    // Loads both bundles into a fresh world and looks the plug-in up by its URI. If the lookup
    // fails, the fatal assertion keeps the test body from running, while TearDown still frees the
    // world.
    void SetUp() override
    {
        // LV2's own description of its plug-in classes first, as hosts have it installed.
        for (const auto* path : { TANU_LV2_CORE_BUNDLE "/", TANU_LV2_DESCRIPTION_DIR "/" })
        {
            // Lilv wants a bundle as the URI of its directory with the trailing slash, hence the
            // "/" joined to each path. The node stays the caller's, so it is freed once the bundle
            // is loaded.
            auto* bundle = lilv_new_file_uri (world, nullptr, path);
            lilv_world_load_bundle (world, bundle);
            lilv_node_free (bundle);
        }

        // Both calls work on the bundles loaded so far, so they come after the loop. Without the
        // classes, lilv would report the plug-in as a plain lv2:Plugin and the class check would
        // fail.
        lilv_world_load_specifications (world);
        lilv_world_load_plugin_classes (world);

        auto* uri = lilv_new_uri (world, tanu::lv2::pluginUri);
        // Belongs to the world, so it is never freed here.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        ASSERT_NE (plugin, nullptr);
    }

    void TearDown() override
    {
        // The nodes must go before the world they were made in. Left to the fixture's destructor,
        // they would be freed after it.
        owned.clear();
        lilv_world_free (world);
    }

    // Returns a borrowed pointer, valid until TearDown. Growing the vector moves only the owning
    // pointers, not the nodes.
    LilvNode* node (const char* uri) { return owned.emplace_back (lilv_new_uri (world, uri)).get(); }

    bool portIs (const LilvPort* port, const char* classUri) { return lilv_port_is_a (plugin, port, node (classUri)); }

    // Gives the first value of the predicate on this port, or an empty string if there is none, so
    // a missing property shows up as a failed comparison.
    std::string portValue (const LilvPort* port, const char* predicate)
    {
        auto* values = lilv_port_get_value (plugin, port, node (predicate));
        const auto* first = values != nullptr ? lilv_nodes_get_first (values) : nullptr;
        // Copied here because lilv's string lives inside the node, which the next line frees.
        std::string text = first != nullptr ? lilv_node_as_string (first) : "";
        lilv_nodes_free (values);
        return text;
    }

    struct NodeFree
    {
        void operator() (LilvNode* n) const { lilv_node_free (n); }
    };

    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    std::vector<std::unique_ptr<LilvNode, NodeFree>> owned;
};
} // namespace

TEST_F (Lv2Description, IsAnEqualiserWithTheClientsPortsAndWindowAndNeedsNoFeature)
{
    auto* pluginClass = lilv_plugin_class_get_uri (lilv_plugin_get_class (plugin));
    EXPECT_STREQ (lilv_node_as_uri (pluginClass), LV2_CORE__EQPlugin);
    EXPECT_EQ (lilv_plugin_get_num_ports (plugin), tanu::lv2::numPorts);

    // Any host may instantiate it: it asks for nothing.
    auto* required = lilv_plugin_get_required_features (plugin);
    EXPECT_EQ (lilv_nodes_size (required), 0u);
    lilv_nodes_free (required);

    auto* uis = lilv_plugin_get_uis (plugin);
    // Fatal, since the lines below read the first UI.
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    EXPECT_STREQ (lilv_node_as_uri (lilv_ui_get_uri (ui)), tanu::lv2::uiUri);
    EXPECT_TRUE (lilv_ui_is_a (ui, node (LV2_UI__X11UI)));
    lilv_uis_free (uis);

    // Indices come from the shared header, but symbols are spelled out, so renaming a port in the
    // description fails here.
    const struct
    {
        uint32_t index;
        const char* symbol;
        bool output;
    } audio[] { { tanu::lv2::inputLeft, "in_l", false },
                { tanu::lv2::inputRight, "in_r", false },
                { tanu::lv2::outputLeft, "out_l", true },
                { tanu::lv2::outputRight, "out_r", true } };

    for (const auto& a : audio)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, a.index);
        ASSERT_NE (port, nullptr);
        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (plugin, port)), a.symbol);
        EXPECT_TRUE (portIs (port, LV2_CORE__AudioPort));
        EXPECT_TRUE (portIs (port, a.output ? LV2_CORE__OutputPort : LV2_CORE__InputPort));
    }

    const auto* enabled = lilv_plugin_get_port_by_index (plugin, tanu::lv2::enabled);
    ASSERT_NE (enabled, nullptr);
    EXPECT_EQ (portValue (enabled, LV2_CORE__designation), LV2_CORE_PREFIX "enabled");
    EXPECT_TRUE (lilv_port_has_property (plugin, enabled, node (LV2_CORE__toggled)));
}

TEST_F (Lv2Description, TheGainPortsAreTheProcessorsParameters)
{
    TANUAudioProcessor processor;
    const auto& parameters = processor.getParameters();

    for (size_t band = 0; band < TANUAudioProcessor::bands.size(); ++band)
    {
        // The cast is unchecked: it relies on the gains being the processor's first parameters, in
        // the order of the bands.
        const auto& parameter = *static_cast<juce::AudioParameterFloat*> (parameters[static_cast<int> (band)]);
        const auto& range = parameter.getNormalisableRange();
        // Gain ports are consecutive: band 2 is expected at firstGain + 2.
        const auto* port = lilv_plugin_get_port_by_index (plugin, tanu::lv2::firstGain + static_cast<uint32_t> (band));
        ASSERT_NE (port, nullptr);

        SCOPED_TRACE (parameter.getParameterID().toStdString());
        EXPECT_TRUE (portIs (port, LV2_CORE__ControlPort));
        EXPECT_TRUE (portIs (port, LV2_CORE__InputPort));
        EXPECT_EQ (juce::String (lilv_node_as_string (lilv_port_get_symbol (plugin, port))), parameter.getParameterID());

        // Unlike the symbol above, the name is a new node that the caller must free.
        auto* name = lilv_port_get_name (plugin, port);
        EXPECT_EQ (juce::String (lilv_node_as_string (name)), parameter.getName (100));
        lilv_node_free (name);

        LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
        lilv_port_get_range (plugin, port, &defaultValue, &minimum, &maximum);
        // The comparison is exact, so the numbers written in the description must parse to the
        // very same floats.
        EXPECT_EQ (lilv_node_as_float (minimum), range.start);
        EXPECT_EQ (lilv_node_as_float (maximum), range.end);
        // The default is held normalised from 0 to 1 and is converted to the port's units first.
        // The cast to the base class reaches the public getDefaultValue, which AudioParameterFloat
        // overrides privately.
        EXPECT_EQ (lilv_node_as_float (defaultValue), parameter.convertFrom0to1 (static_cast<const juce::AudioProcessorParameter&> (parameter).getDefaultValue()));
        lilv_node_free (defaultValue);
        lilv_node_free (minimum);
        lilv_node_free (maximum);

        EXPECT_EQ (portValue (port, LV2_UNITS__unit), LV2_UNITS__db);
        // rangeSteps counts the values including both ends, hence the + 1: a span of 18 in steps
        // of 0.5 would give 36 + 1 = 37. Rounding absorbs float error in the division. With no
        // rangeSteps in the description, std::stoi throws on the empty string and the test fails
        // that way.
        EXPECT_EQ (std::stoi (portValue (port, LV2_PORT_PROPS__rangeSteps)),
                   juce::roundToInt ((range.end - range.start) / range.interval) + 1);
    }
}
