// A minimal LV2 host: finds the freshly built bundle's plug-in by its URI, instantiates it
// with the features the plug-in requires, plays a note through its MIDI port and checks
// what comes out.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
    struct UridMap
    {
        std::vector<std::string> uris;

        static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
        {
            auto& self = *static_cast<UridMap*> (handle);

            for (size_t i = 0; i < self.uris.size(); ++i)
                if (self.uris[i] == uri)
                    return (LV2_URID) (i + 1);

            self.uris.emplace_back (uri);
            return (LV2_URID) self.uris.size();
        }

        static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID urid)
        {
            auto& self = *static_cast<UridMap*> (handle);
            return urid > 0 && urid <= self.uris.size() ? self.uris[urid - 1].c_str() : nullptr;
        }

        LV2_URID operator() (const char* uri) { return map (this, uri); }
    };

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    // An atom sequence buffer, large enough for a few events.
    struct AtomBuffer
    {
        alignas (8) std::array<unsigned char, 8192> bytes {};

        LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (bytes.data()); }

        void clearAsInput (LV2_URID sequenceType)
        {
            sequence()->atom.size = sizeof (LV2_Atom_Sequence_Body);
            sequence()->atom.type = sequenceType;
            sequence()->body.unit = 0;
            sequence()->body.pad = 0;
        }

        void clearAsOutput (LV2_URID chunkType)
        {
            sequence()->atom.size = (uint32_t) (bytes.size() - sizeof (LV2_Atom));
            sequence()->atom.type = chunkType;
        }

        void addMidi (LV2_URID midiType, int64_t frame, std::array<uint8_t, 3> message)
        {
            auto* seq = sequence();
            auto* event = reinterpret_cast<LV2_Atom_Event*> (reinterpret_cast<unsigned char*> (&seq->body) + lv2_atom_pad_size (seq->atom.size));
            event->time.frames = frame;
            event->body.type = midiType;
            event->body.size = 3;
            std::memcpy (reinterpret_cast<unsigned char*> (event) + sizeof (LV2_Atom_Event), message.data(), 3);
            seq->atom.size += (uint32_t) lv2_atom_pad_size (sizeof (LV2_Atom_Event) + 3);
        }
    };
}

TEST (Lv2Bundle, HostFindsInstantiatesAndPlaysThePlugin)
{
    std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world (lilv_world_new(), &lilv_world_free);
    auto* bundle = lilv_new_file_uri (world.get(), nullptr, TARNWICK_LV2_BUNDLE);
    lilv_world_load_bundle (world.get(), bundle);
    lilv_node_free (bundle);

    auto* pluginUri = lilv_new_uri (world.get(), TARNWICK_LV2_URI);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), pluginUri);
    lilv_node_free (pluginUri);
    ASSERT_NE (plugin, nullptr) << "no plug-in with URI " << TARNWICK_LV2_URI << " in " << TARNWICK_LV2_BUNDLE;

    UridMap urids;
    LV2_URID_Map mapFeatureData { &urids, &UridMap::map };
    LV2_URID_Unmap unmapFeatureData { &urids, &UridMap::unmap };

    const int32_t minBlock = 1, maxBlock = blockSize;
    const float sampleRateFloat = (float) sampleRate;
    const LV2_Options_Option options[] {
        { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, urids ("http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float), urids (LV2_ATOM__Float), &sampleRateFloat },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    LV2_Feature mapFeature { LV2_URID__map, &mapFeatureData };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmapFeatureData };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

    auto* instance = lilv_plugin_instantiate (plugin, sampleRate, features);
    ASSERT_NE (instance, nullptr);

    auto* audioClass = lilv_new_uri (world.get(), LILV_URI_AUDIO_PORT);
    auto* atomClass = lilv_new_uri (world.get(), LV2_ATOM__AtomPort);
    auto* controlClass = lilv_new_uri (world.get(), LILV_URI_CONTROL_PORT);
    auto* inputClass = lilv_new_uri (world.get(), LILV_URI_INPUT_PORT);

    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<std::vector<float>> audioOutputs;
    std::vector<AtomBuffer> atomBuffers (numPorts);
    std::vector<float> controls (numPorts, 0.0f);
    std::vector<int> audioPortIndices, atomInputs, atomOutputs;
    audioOutputs.reserve (numPorts);

    for (uint32_t index = 0; index < numPorts; ++index)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, index);
        const auto isInput = lilv_port_is_a (plugin, port, inputClass);

        if (lilv_port_is_a (plugin, port, audioClass))
        {
            ASSERT_FALSE (isInput) << "a synth has no audio input";
            audioOutputs.emplace_back (blockSize, 0.0f);
            lilv_instance_connect_port (instance, index, audioOutputs.back().data());
            audioPortIndices.push_back ((int) index);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            lilv_instance_connect_port (instance, index, atomBuffers[index].sequence());
            (isInput ? atomInputs : atomOutputs).push_back ((int) index);
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            LilvNode* defaultValue = nullptr;
            lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
            controls[index] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
            lilv_node_free (defaultValue);
            lilv_instance_connect_port (instance, index, &controls[index]);
        }
    }

    EXPECT_EQ (audioPortIndices.size(), 2u);
    ASSERT_FALSE (atomInputs.empty()) << "the plug-in takes MIDI through an atom port";

    lilv_instance_activate (instance);

    const auto sequenceType = urids (LV2_ATOM__Sequence);
    const auto chunkType = urids (LV2_ATOM__Chunk);
    const auto midiType = urids (LV2_MIDI__MidiEvent);
    double energy = 0.0;
    bool finite = true;

    for (int block = 0; block < 40; ++block)
    {
        for (auto index : atomInputs)
            atomBuffers[(size_t) index].clearAsInput (sequenceType);

        for (auto index : atomOutputs)
            atomBuffers[(size_t) index].clearAsOutput (chunkType);

        if (block == 2)
            atomBuffers[(size_t) atomInputs.front()].addMidi (midiType, 10, { 0x90, 57, 100 });

        lilv_instance_run (instance, blockSize);

        for (const auto& channel : audioOutputs)
            for (auto sample : channel)
            {
                finite = finite && std::isfinite (sample) && std::abs (sample) < 1.0f;
                energy += (double) sample * sample;
            }
    }

    EXPECT_TRUE (finite);
    EXPECT_GT (energy, 1.0) << "a note sent to the MIDI port is heard";

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);

    for (auto* node : { audioClass, atomClass, controlClass, inputClass })
        lilv_node_free (node);
}
