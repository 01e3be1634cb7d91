// Reads the built LV2 bundle as a host does and holds every parameter's description to the
// processor's own parameter: what a host's menu, slider or switch built from the description
// shows must be what the plug-in takes.
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <set>
#include <lilv/lilv.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

namespace
{
    constexpr const char* lv2 = "http://lv2plug.in/ns/lv2core#";
    constexpr const char* units = "http://lv2plug.in/ns/extensions/units#";

    struct Bundle
    {
        Bundle()
        {
            auto* bundle = lilv_new_file_uri (world.get(), nullptr, TARNWICK_LV2_BUNDLE);
            lilv_world_load_bundle (world.get(), bundle);
            lilv_node_free (bundle);

            auto* uri = lilv_new_uri (world.get(), TARNWICK_LV2_URI);
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri);
            lilv_node_free (uri);

            // The description proper is read when the plug-in's data is first asked for.
            if (plugin != nullptr)
                lilv_plugin_get_num_ports (plugin);
        }

        using Node = std::unique_ptr<LilvNode, decltype (&lilv_node_free)>;

        Node node (const std::string& uri) const  { return { lilv_new_uri (world.get(), uri.c_str()), &lilv_node_free }; }

        Node get (const LilvNode* subject, const std::string& predicate) const
        {
            return { lilv_world_get (world.get(), subject, node (predicate).get(), nullptr), &lilv_node_free };
        }

        bool hasProperty (const LilvNode* subject, const char* property) const
        {
            return lilv_world_ask (world.get(), subject, node (std::string (lv2) + "portProperty").get(),
                                   node (std::string (lv2) + property).get());
        }

        std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world { lilv_world_new(), &lilv_world_free };
        const LilvPlugin* plugin = nullptr;
    };

    std::string unitFor (const juce::String& label)
    {
        static const std::map<juce::String, std::string> table {
            { "Hz", "hz" }, { "dB", "db" }, { "ms", "ms" }, { "s", "s" },
            { "st", "semitone12TET" }, { "ct", "cent" }, { "BPM", "bpm" }, { "%", "pc" }
        };

        const auto found = table.find (label);
        return found == table.end() ? std::string() : units + found->second;
    }

    // Whether every value the parameter can take is a whole number.
    bool takesOnlyWholeNumbers (const juce::RangedAudioParameter& parameter)
    {
        for (int i = 0; i <= 1000; ++i)
        {
            const auto value = parameter.convertFrom0to1 (parameter.convertTo0to1 (parameter.convertFrom0to1 ((float) i / 1000.0f)));

            if (value != std::round (value))
                return false;
        }

        return true;
    }
}

TEST (Lv2Description, EveryParameterIsDescribedAsThePluginTakesIt)
{
    const Bundle bundle;
    ASSERT_NE (bundle.plugin, nullptr);

    KorvaneAudioProcessor processor;
    int described = 0;

    for (auto* base : processor.getParameters())
    {
        auto& parameter = *dynamic_cast<juce::RangedAudioParameter*> (base);
        const auto id = parameter.getParameterID().toStdString();
        SCOPED_TRACE (id);
        const auto subject = bundle.node (std::string (TARNWICK_LV2_URI) + ":" + id);

        const auto label = bundle.get (subject.get(), "http://www.w3.org/2000/01/rdf-schema#label");
        const auto defaultValue = bundle.get (subject.get(), std::string (lv2) + "default");
        const auto minimum = bundle.get (subject.get(), std::string (lv2) + "minimum");
        const auto maximum = bundle.get (subject.get(), std::string (lv2) + "maximum");
        ASSERT_TRUE (label && defaultValue && minimum && maximum);
        ++described;

        EXPECT_EQ (lilv_node_as_string (label.get()), parameter.getName (1024).toStdString());
        EXPECT_EQ (lilv_node_as_float (defaultValue.get()), parameter.convertFrom0to1 (parameter.getDefaultValue()));
        EXPECT_EQ (lilv_node_as_float (minimum.get()), parameter.getNormalisableRange().start);
        EXPECT_EQ (lilv_node_as_float (maximum.get()), parameter.getNormalisableRange().end);

        EXPECT_EQ (bundle.hasProperty (subject.get(), "integer"), takesOnlyWholeNumbers (parameter));

        // A host builds a switch or a whole-number control from the range alone.
        const auto range = bundle.get (subject.get(), "http://www.w3.org/2000/01/rdf-schema#range");
        ASSERT_TRUE (range);
        EXPECT_EQ (std::string (lilv_node_as_uri (range.get())),
                   std::string ("http://lv2plug.in/ns/ext/atom#") + (parameter.isBoolean() ? "Bool" : (takesOnlyWholeNumbers (parameter) ? "Int" : "Float")));
        EXPECT_EQ (bundle.hasProperty (subject.get(), "toggled"), parameter.isBoolean());

        const auto unit = bundle.get (subject.get(), std::string (units) + "unit");
        EXPECT_EQ (unit ? std::string (lilv_node_as_uri (unit.get())) : std::string(), unitFor (parameter.getLabel()));

        // Each menu entry, set as its value, is what the plug-in then shows.
        const auto isMenu = dynamic_cast<juce::AudioParameterChoice*> (&parameter) != nullptr || parameter.isBoolean();
        EXPECT_EQ (bundle.hasProperty (subject.get(), "enumeration"), isMenu);

        auto* points = lilv_world_find_nodes (bundle.world.get(), subject.get(), bundle.node (std::string (lv2) + "scalePoint").get(), nullptr);
        std::map<float, std::string> menu;

        LILV_FOREACH (nodes, i, points)
        {
            const auto* point = lilv_nodes_get (points, i);
            const auto text = bundle.get (point, "http://www.w3.org/2000/01/rdf-schema#label");
            const auto value = bundle.get (point, "http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
            ASSERT_TRUE (text && value);
            menu[lilv_node_as_float (value.get())] = lilv_node_as_string (text.get());
        }

        lilv_nodes_free (points);
        EXPECT_EQ (menu.size(), isMenu ? (size_t) parameter.getNumSteps() : 0u);

        for (const auto& [value, text] : menu)
        {
            parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
            EXPECT_EQ (parameter.convertFrom0to1 (parameter.getValue()), value);
            EXPECT_EQ (parameter.getCurrentValueAsText().toStdString(), text) << "menu entry at " << value;
        }
    }

    EXPECT_EQ (described, 96);
}

// Hosts show the author's e-mail and every preset by name; an empty address reads as a file
// path and an unnamed preset as a blank entry. Every program of the bank is a preset, by its name.
TEST (Lv2Description, NamesNoEmptyAddressAndListsTheBankByName)
{
    const Bundle bundle;
    ASSERT_NE (bundle.plugin, nullptr);

    auto* email = lilv_plugin_get_author_email (bundle.plugin);
    EXPECT_EQ (email, nullptr) << lilv_node_as_string (email);
    lilv_node_free (email);

    auto* presetClass = lilv_new_uri (bundle.world.get(), "http://lv2plug.in/ns/ext/presets#Preset");
    auto* presets = lilv_plugin_get_related (bundle.plugin, presetClass);
    std::set<std::string> labels;

    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (bundle.world.get(), preset);
        const auto label = bundle.get (preset, "http://www.w3.org/2000/01/rdf-schema#label");
        EXPECT_TRUE (label && std::string (lilv_node_as_string (label.get())).size() > 0) << lilv_node_as_uri (preset);

        if (label)
            labels.insert (lilv_node_as_string (label.get()));
    }

    lilv_nodes_free (presets);
    lilv_node_free (presetClass);

    KorvaneAudioProcessor processor;
    std::set<std::string> programs;

    for (int program = 0; program < processor.getNumPrograms(); ++program)
        programs.insert (processor.getProgramName (program).toStdString());

    EXPECT_GE (programs.size(), 66u);
    EXPECT_EQ (labels, programs);
}

// The window asks the host for each size it takes, so hosts must not resize it themselves:
// ui:noUserResize is a feature of the UI, said where hosts look (the manifest) and in ui.ttl,
// and neither it nor opts:interface is listed as the other kind.
TEST (Lv2Description, TheWindowSaysTheHostMustNotResizeIt)
{
    const Bundle bundle;
    ASSERT_NE (bundle.plugin, nullptr);
    const auto ui = bundle.node (std::string (TARNWICK_LV2_URI) + ":UI");
    const auto ask = [&] (const char* predicate, const char* object)
    {
        return lilv_world_ask (bundle.world.get(), ui.get(), bundle.node (predicate).get(), bundle.node (object).get());
    };

    constexpr const char* optionalFeature = "http://lv2plug.in/ns/lv2core#optionalFeature";
    constexpr const char* extensionData = "http://lv2plug.in/ns/lv2core#extensionData";
    constexpr const char* noUserResize = "http://lv2plug.in/ns/extensions/ui#noUserResize";
    constexpr const char* optionsInterface = "http://lv2plug.in/ns/ext/options#interface";

    EXPECT_TRUE (ask (optionalFeature, noUserResize));    // from the manifest alone

    lilv_world_load_resource (bundle.world.get(), ui.get());

    struct Case { const char* predicate; const char* object; bool expected; };

    for (const auto& c : { Case { optionalFeature, noUserResize, true }, Case { extensionData, noUserResize, false },
                           Case { extensionData, optionsInterface, true }, Case { optionalFeature, optionsInterface, false },
                           Case { optionalFeature, "http://lv2plug.in/ns/extensions/ui#resize", true } })
        EXPECT_EQ (ask (c.predicate, c.object), c.expected) << c.predicate << " " << c.object;
}
