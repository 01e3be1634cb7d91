// A minimal LV2 host: finds the freshly built bundle's plug-in by its URI, instantiates it
// with the features the plug-in requires, plays a note through its MIDI port and checks
// what comes out. It also plays the host transports that real hosts send through the atom
// port, and checks that the sequencer keeps to the host's beat.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <thread>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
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

    // An atom sequence buffer, large enough for a block's events.
    struct AtomBuffer
    {
        alignas (8) std::array<unsigned char, 8192> bytes {};

        LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (bytes.data()); }

        void clearAsOutput (LV2_URID chunkType)
        {
            sequence()->atom.size = (uint32_t) (bytes.size() - sizeof (LV2_Atom));
            sequence()->atom.type = chunkType;
        }
    };

    // One instance of the built plug-in with its ports connected; each block's input events
    // are written through a forge, and the left output is kept whole.
    struct Lv2Host
    {
        Lv2Host() = default;
        Lv2Host (const Lv2Host&) = delete;
        Lv2Host& operator= (const Lv2Host&) = delete;

        void open()
        {
            auto* bundle = lilv_new_file_uri (world.get(), nullptr, TARNWICK_LV2_BUNDLE);
            lilv_world_load_bundle (world.get(), bundle);
            lilv_node_free (bundle);

            auto* pluginUri = lilv_new_uri (world.get(), TARNWICK_LV2_URI);
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), pluginUri);
            lilv_node_free (pluginUri);
            ASSERT_NE (plugin, nullptr) << "no plug-in with URI " << TARNWICK_LV2_URI << " in " << TARNWICK_LV2_BUNDLE;

            options = {{
                { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &minBlock },
                { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &maxBlock },
                { LV2_OPTIONS_INSTANCE, 0, urids ("http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof (float), urids (LV2_ATOM__Float), &sampleRateFloat },
                { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
            }};

            optionsFeature.data = options.data();
            instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
            ASSERT_NE (instance, nullptr);

            auto* audioClass = lilv_new_uri (world.get(), LILV_URI_AUDIO_PORT);
            auto* atomClass = lilv_new_uri (world.get(), LV2_ATOM__AtomPort);
            auto* controlClass = lilv_new_uri (world.get(), LILV_URI_CONTROL_PORT);
            auto* inputClass = lilv_new_uri (world.get(), LILV_URI_INPUT_PORT);

            const auto numPorts = lilv_plugin_get_num_ports (plugin);
            atomBuffers.resize (numPorts);
            controls.resize (numPorts, 0.0f);
            audioOutputs.reserve (numPorts);

            for (uint32_t index = 0; index < numPorts; ++index)
            {
                const auto* port = lilv_plugin_get_port_by_index (plugin, index);
                const auto isInput = lilv_port_is_a (plugin, port, inputClass);

                if (lilv_port_is_a (plugin, port, audioClass))
                {
                    EXPECT_FALSE (isInput) << "a synth has no audio input";
                    audioOutputs.emplace_back (blockSize, 0.0f);
                    lilv_instance_connect_port (instance, index, audioOutputs.back().data());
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

            for (auto* node : { audioClass, atomClass, controlClass, inputClass })
                lilv_node_free (node);

            ASSERT_EQ (audioOutputs.size(), 2u);
            ASSERT_FALSE (atomInputs.empty()) << "the plug-in takes MIDI through an atom port";

            lv2_atom_forge_init (&forge, &mapFeatureData);
            lilv_instance_activate (instance);
        }

        ~Lv2Host()
        {
            if (instance != nullptr)
            {
                lilv_instance_deactivate (instance);
                lilv_instance_free (instance);
            }
        }

        // Runs one block; `events` writes its input events with the helpers below.
        void runBlock (const std::function<void()>& events = {})
        {
            for (auto index : atomOutputs)
                atomBuffers[(size_t) index].clearAsOutput (urids (LV2_ATOM__Chunk));

            auto& input = atomBuffers[(size_t) atomInputs.front()].bytes;
            lv2_atom_forge_set_buffer (&forge, input.data(), input.size());
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);

            if (events)
                events();

            lv2_atom_forge_pop (&forge, &sequence);
            lilv_instance_run (instance, blockSize);

            for (const auto& channel : audioOutputs)
                for (auto sample : channel)
                    finite = finite && std::isfinite (sample) && std::abs (sample) < 1.0f;

            left.insert (left.end(), audioOutputs.front().begin(), audioOutputs.front().end());

            for (auto index : atomOutputs)
                readAnnouncements (*atomBuffers[(size_t) index].sequence());
        }

        // The values the plug-in tells the host, by parameter ID, as patch:Set messages.
        void readAnnouncements (const LV2_Atom_Sequence& sequence)
        {
            const auto prefix = std::string (TARNWICK_LV2_URI) + ":";

            LV2_ATOM_SEQUENCE_FOREACH (&sequence, event)
            {
                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

                if (! lv2_atom_forge_is_object_type (&forge, event->body.type) || object->body.otype != urids (LV2_PATCH__Set))
                    continue;

                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get (object, urids (LV2_PATCH__property), &property, urids (LV2_PATCH__value), &value, 0);

                if (property == nullptr || value == nullptr || property->type != urids (LV2_ATOM__URID) || value->type != urids (LV2_ATOM__Float))
                    continue;

                const std::string uri = UridMap::unmap (&urids, reinterpret_cast<const LV2_Atom_URID*> (property)->body);

                if (uri.rfind (prefix, 0) == 0)
                    announced[uri.substr (prefix.size())] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            }
        }

        // Runs blocks, giving the plug-in's message thread time between them, until it has
        // announced `count` values or two seconds have passed.
        void runUntilAnnounced (size_t count)
        {
            for (int block = 0; block < 400 && announced.size() < count; ++block)
            {
                runBlock();
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        }

        void addMidi (int64_t frame, std::array<uint8_t, 3> message)
        {
            lv2_atom_forge_frame_time (&forge, frame);
            lv2_atom_forge_atom (&forge, 3, urids (LV2_MIDI__MidiEvent));
            lv2_atom_forge_write (&forge, message.data(), 3);
        }

        // The wrapper takes parameters as patch:Set messages naming the parameter's ID under
        // the plug-in's URI, in the parameter's own units.
        void setParameter (const char* id, float value)
        {
            const auto property = std::string (TARNWICK_LV2_URI) + ":" + id;
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &object, 0, urids (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids (property.c_str()));
            lv2_atom_forge_key (&forge, urids (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }

        // A transport position as hosts that count in frames and bars send it: no time:beat.
        void addPosition (int64_t hostFrame, double bpm, float speed, int64_t eventFrame = 0)
        {
            const auto quarters = (double) hostFrame / sampleRate * bpm / 60.0;
            const auto bar = (int64_t) std::floor (quarters / 4.0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&forge, eventFrame);
            lv2_atom_forge_object (&forge, &object, 0, urids (LV2_TIME__Position));
            lv2_atom_forge_key (&forge, urids (LV2_TIME__frame));
            lv2_atom_forge_long (&forge, hostFrame);
            lv2_atom_forge_key (&forge, urids (LV2_TIME__speed));
            lv2_atom_forge_float (&forge, speed);
            lv2_atom_forge_key (&forge, urids (LV2_TIME__bar));
            lv2_atom_forge_long (&forge, bar);
            lv2_atom_forge_key (&forge, urids (LV2_TIME__barBeat));
            lv2_atom_forge_float (&forge, (float) (quarters - 4.0 * (double) bar));
            lv2_atom_forge_key (&forge, urids (LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float (&forge, (float) bpm);
            lv2_atom_forge_pop (&forge, &object);
        }

        // The default pattern (quarter notes) with the sequencer on, played dry with short
        // envelopes, so that every note starts from silence.
        void switchOnTheSequencer (bool sync)
        {
            playDry();
            setParameter ("sequencerRun", 1.0f);
            setParameter ("sequencerSync", sync ? 1.0f : 0.0f);
        }

        void playDry()
        {
            for (const auto* dry : { "reverbMix", "delaySend", "chorusSend", "glide", "sustain", "filterSustain" })
                setParameter (dry, 0.0f);

            setParameter ("attack", 1.0f);
            setParameter ("decay", 40.0f);
            setParameter ("release", 1.0f);
        }

        std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world { lilv_world_new(), &lilv_world_free };
        const LilvPlugin* plugin = nullptr;
        LilvInstance* instance = nullptr;

        UridMap urids;
        LV2_URID_Map mapFeatureData { &urids, &UridMap::map };
        LV2_URID_Unmap unmapFeatureData { &urids, &UridMap::unmap };
        int32_t minBlock = 1, maxBlock = blockSize;
        float sampleRateFloat = (float) sampleRate;
        std::array<LV2_Options_Option, 4> options {};
        LV2_Feature mapFeature { LV2_URID__map, &mapFeatureData };
        LV2_Feature unmapFeature { LV2_URID__unmap, &unmapFeatureData };
        LV2_Feature optionsFeature { LV2_OPTIONS__options, nullptr };
        LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        std::array<const LV2_Feature*, 5> features { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        std::vector<std::vector<float>> audioOutputs;
        std::vector<AtomBuffer> atomBuffers;
        std::vector<float> controls;
        std::vector<int> atomInputs, atomOutputs;
        LV2_Atom_Forge forge {};

        std::vector<float> left;  // everything rendered so far
        std::map<std::string, float> announced;
        bool finite = true;
    };

    class Lv2Bundle : public ::testing::Test, public Lv2Host
    {
    protected:
        void SetUp() override  { open(); }
    };

    constexpr float onsetThreshold = 1.0e-3f;

    // Where sound starts after at least 20 ms below the threshold.
    std::vector<int> onsets (const std::vector<float>& audio, int from = 0, int to = -1)
    {
        std::vector<int> result;
        const auto end = to < 0 ? (int) audio.size() : to;
        constexpr int quietBefore = (int) (0.02 * sampleRate);
        int quiet = quietBefore;

        for (int i = from; i < end; ++i)
        {
            if (std::abs (audio[(size_t) i]) < onsetThreshold)
            {
                ++quiet;
                continue;
            }

            if (quiet >= quietBefore)
                result.push_back (i);

            quiet = 0;
        }

        return result;
    }

    float peak (const std::vector<float>& audio, int from, int to)
    {
        float result = 0.0f;

        for (int i = from; i < to; ++i)
            result = std::max (result, std::abs (audio[(size_t) i]));

        return result;
    }

    constexpr double hostBpm = 90.0;                                 // the plug-in's own is 120
    constexpr double hostQuarter = sampleRate * 60.0 / hostBpm;      // 32000 samples
    constexpr double hostSixteenth = hostQuarter / 4.0;
    constexpr int64_t hostStartFrame = 12345;                         // not on the grid, nor on a block
    constexpr int tolerance = (int) (0.001 * sampleRate);             // 1 ms

    // The time from a note-on to where the onset detector finds it, measured once on a note
    // played through the MIDI port with the same patch.
    int onsetDelay()
    {
        static const int delay = []
        {
            Lv2Host host;
            host.open();

            if (host.instance == nullptr)
                return -1;

            host.runBlock ([&] { host.playDry(); });
            host.runBlock ([&] { host.addMidi (100, { 0x90, 36, 114 }); });
            host.runBlock();
            const auto found = onsets (host.left);
            return found.size() == 1 ? found.front() - (blockSize + 100) : -1;
        }();

        return delay;
    }

    // Checks that the onsets in [from, to) of the render are the host's quarter notes there
    // (the default pattern plays on steps 0, 4, 8 and 12), where `startSample` is the render
    // sample at which the host transport was at `startFrame`, and prints how far the onsets
    // lie from the host's sixteenths and quarters.
    void checkOnTheHostGrid (const char* name, const std::vector<float>& audio, int from, int to, int startSample, int64_t startFrame)
    {
        const auto delay = onsetDelay();
        EXPECT_GE (delay, 0) << "the reference note was not found";
        const auto frameAt = [&] (int sample) { return (double) startFrame + sample - startSample; };

        std::vector<double> expected;

        for (auto q = std::ceil (frameAt (from) / hostQuarter); frameAt (to) - q * hostQuarter > delay + tolerance; ++q)
            expected.push_back (q * hostQuarter - startFrame + startSample);

        const auto found = onsets (audio, from, to);
        double offSixteenths = 0.0, offQuarters = 0.0;

        for (auto onset : found)
        {
            const auto frame = frameAt (onset - delay);
            offSixteenths = std::max (offSixteenths, std::abs (frame - std::round (frame / hostSixteenth) * hostSixteenth));
            offQuarters = std::max (offQuarters, std::abs (frame - std::round (frame / hostQuarter) * hostQuarter));
        }

        std::cout << "[ onsets   ] " << name << ": " << found.size() << " onsets while the host plays, expected "
                  << expected.size() << "; furthest from its sixteenths " << offSixteenths * 1000.0 / sampleRate
                  << " ms, from its quarters " << offQuarters * 1000.0 / sampleRate << " ms\n";

        EXPECT_EQ (found.size(), expected.size()) << "onsets between samples " << from << " and " << to;

        for (size_t i = 0; i < std::min (found.size(), expected.size()); ++i)
            EXPECT_NEAR (found[i] - delay, expected[i], tolerance) << "onset " << i;
    }

    // Onsets in [from, to), where the host's transport is stopped.
    void checkSilentWhileStopped (const char* name, const std::vector<float>& audio, int from, int to)
    {
        const auto found = onsets (audio, from, to);
        std::cout << "[ onsets   ] " << name << ": " << found.size() << " onsets while the host is stopped\n";
        EXPECT_TRUE (found.empty()) << "between samples " << from << " and " << to;

        // The note sounding at a stop is released there and fades within a few ms.
        EXPECT_LT (peak (audio, std::min (from + tolerance * 5, to), to), onsetThreshold) << "between samples " << from << " and " << to;
    }
}

TEST_F (Lv2Bundle, HostFindsInstantiatesAndPlaysThePlugin)
{
    for (int block = 0; block < 40; ++block)
        runBlock ([&] { if (block == 2) addMidi (10, { 0x90, 57, 100 }); });

    double energy = 0.0;

    for (auto sample : left)
        energy += (double) sample * sample;

    EXPECT_TRUE (finite);
    EXPECT_GT (energy, 1.0) << "a note sent to the MIDI port is heard";
}

// A host's automation of a matrix amount is heard: a square LFO on the amp does nothing at
// amount 0 and gates the held note once the host moves the amount up.
TEST_F (Lv2Bundle, HostAutomationOfAModulationAmountIsHeard)
{
    runBlock ([&]
    {
        setParameter ("lfo1Shape", 4.0f);
        setParameter ("lfo1Rate", 4.0f);
        setParameter ("mod1Source", 1.0f);
        setParameter ("mod1Destination", 9.0f);
        setParameter ("reverbMix", 0.0f);
        setParameter ("delaySend", 0.0f);
        setParameter ("chorusSend", 0.0f);
        setParameter ("sustain", 1.0f);
        addMidi (0, { 0x90, 57, 100 });
    });

    constexpr int second = (int) sampleRate / blockSize;

    for (int block = 0; block < second; ++block)
        runBlock();

    runBlock ([&] { setParameter ("mod1Amount", 1.0f); });

    for (int block = 0; block < second; ++block)
        runBlock();

    // The level in 20 ms windows across the half second before and after the automation.
    const auto swing = [&] (int from)
    {
        double low = 1.0e9, high = 0.0;

        for (int at = from; at < from + (int) sampleRate / 2; at += 960)
        {
            double sum = 0.0;

            for (int i = at; i < at + 960; ++i)
                sum += (double) left[(size_t) i] * left[(size_t) i];

            low = std::min (low, sum);
            high = std::max (high, sum);
        }

        return high / std::max (low, 1.0e-12);
    };

    EXPECT_TRUE (finite);
    EXPECT_LT (swing ((int) sampleRate / 2), 1.5) << "amount 0: the note holds its level";
    EXPECT_GT (swing ((int) sampleRate * 3 / 2), 100.0) << "amount 1: the square LFO gates it";
}

// A host that sends the position in every block while its transport rolls, once when it
// stops, and nothing while it stays stopped; never a beat, only frames and bars.
TEST_F (Lv2Bundle, HostSyncFollowsPositionsInEveryBlockWithoutABeat)
{
    constexpr int stoppedBlocks = 200, playingBlocks = 750, afterBlocks = 200;
    int64_t frame = hostStartFrame;

    runBlock ([&] { switchOnTheSequencer (true); addPosition (frame, hostBpm, 0.0f); });

    for (int block = 1; block < stoppedBlocks; ++block)
        runBlock();

    for (int block = 0; block < playingBlocks; ++block, frame += blockSize)
        runBlock ([&] { addPosition (frame, hostBpm, 1.0f); });

    runBlock ([&] { addPosition (frame, hostBpm, 0.0f); });

    for (int block = 1; block < afterBlocks; ++block)
        runBlock();

    const auto playStart = stoppedBlocks * blockSize;
    const auto playEnd = playStart + playingBlocks * blockSize;
    checkSilentWhileStopped ("every block, before the start", left, 0, playStart);
    checkOnTheHostGrid ("every block", left, playStart, playEnd, playStart, hostStartFrame);
    checkSilentWhileStopped ("every block, after the stop", left, playEnd, (int) left.size());
    EXPECT_TRUE (finite);
}

// A host that sends the position only when its transport changes.
TEST_F (Lv2Bundle, HostSyncGoesOnFromAPositionGivenOnce)
{
    runBlock ([&] { switchOnTheSequencer (true); addPosition (hostStartFrame, hostBpm, 1.0f); });

    for (int block = 1; block < 750; ++block)
        runBlock();

    checkOnTheHostGrid ("once at start", left, 0, (int) left.size(), 0, hostStartFrame);
}

TEST_F (Lv2Bundle, HostSyncStaysStoppedAfterTheHostStops)
{
    constexpr int playingBlocks = 500;

    runBlock ([&] { switchOnTheSequencer (true); addPosition (hostStartFrame, hostBpm, 1.0f); });

    for (int block = 1; block < playingBlocks; ++block)
        runBlock();

    runBlock ([&] { addPosition (hostStartFrame + playingBlocks * blockSize, hostBpm, 0.0f); });

    for (int block = 1; block < 400; ++block)
        runBlock();

    const auto stop = playingBlocks * blockSize;
    checkOnTheHostGrid ("once, then stopped", left, 0, stop, 0, hostStartFrame);
    checkSilentWhileStopped ("once, then stopped", left, stop, (int) left.size());
}

// Without any word from the host, the sequencer plays at its own 120 BPM from its first step.
TEST_F (Lv2Bundle, HostSyncWithoutAnyPositionUsesTheOwnClock)
{
    runBlock ([&] { switchOnTheSequencer (true); });

    for (int block = 1; block < 750; ++block)
        runBlock();

    const auto delay = onsetDelay();
    const auto found = onsets (left);
    const auto ownQuarter = (int) (sampleRate / 2.0);
    double worst = 0.0;
    ASSERT_EQ (found.size(), left.size() / (size_t) ownQuarter);

    for (size_t i = 0; i < found.size(); ++i)
    {
        EXPECT_NEAR (found[i] - delay, (int) i * ownQuarter, tolerance) << "onset " << i;
        worst = std::max (worst, std::abs (found[i] - delay - (double) i * ownQuarter) * 1000.0 / sampleRate);
    }

    std::cout << "[ onsets   ] no position: " << found.size() << " onsets, furthest from its own 120 BPM quarters "
              << worst << " ms (onset delay " << delay << " samples)\n";
}

// A host learns the parameters' values from the plug-in: every value, once the plug-in is
// running and again after a state is restored, as the description's defaults say for a new
// instance and as the state says after a restore.
TEST_F (Lv2Bundle, AnnouncesEveryParameterValueToTheHost)
{
    auto* parameterClass = lilv_new_uri (world.get(), "http://lv2plug.in/ns/lv2core#Parameter");
    auto* defaultKey = lilv_new_uri (world.get(), LV2_CORE__default);
    auto* rdfType = lilv_new_uri (world.get(), "http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    std::map<std::string, float> defaults;
    const auto prefix = std::string (TARNWICK_LV2_URI) + ":";

    auto* parameters = lilv_world_find_nodes (world.get(), nullptr, rdfType, parameterClass);

    LILV_FOREACH (nodes, i, parameters)
    {
        const auto* node = lilv_nodes_get (parameters, i);
        const std::string uri = lilv_node_as_uri (node);

        if (auto* value = lilv_world_get (world.get(), node, defaultKey, nullptr); value != nullptr && uri.rfind (prefix, 0) == 0)
        {
            defaults[uri.substr (prefix.size())] = lilv_node_as_float (value);
            lilv_node_free (value);
        }
    }

    lilv_nodes_free (parameters);

    for (auto* node : { parameterClass, defaultKey, rdfType })
        lilv_node_free (node);

    ASSERT_EQ (defaults.size(), 96u);

    runUntilAnnounced (defaults.size());
    EXPECT_EQ (announced, defaults) << "a new instance announces its default values";

    // A state with two values moved, taken and then restored after they moved back.
    runBlock ([&] { setParameter ("osc2Tune", 7.0f); setParameter ("osc1Wave", 2.0f); });
    auto* state = lilv_state_new_from_instance (plugin, instance, &mapFeatureData, nullptr, nullptr, nullptr, nullptr,
                                                [] (const char*, void*, uint32_t* size, uint32_t* type) -> const void*
                                                {
                                                    *size = 0;
                                                    *type = 0;
                                                    return nullptr;
                                                },
                                                nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    ASSERT_NE (state, nullptr);
    runBlock ([&] { setParameter ("osc2Tune", defaults["osc2Tune"]); setParameter ("osc1Wave", defaults["osc1Wave"]); });
    announced.clear();

    lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data());
    lilv_state_free (state);
    runUntilAnnounced (defaults.size());

    auto expected = defaults;
    expected["osc2Tune"] = 7.0f;
    expected["osc1Wave"] = 2.0f;
    EXPECT_EQ (announced, expected) << "a restore announces every value";
}
