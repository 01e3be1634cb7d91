#pragma once

#include "processor/PluginProcessor.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick::clap
{
    // The identity the host knows the plug-in by; never changes.
    inline constexpr const char* pluginId = "example.tarnwick-audio.tarnwick";
    const clap_plugin_descriptor_t& descriptor();

    // A parameter's id in the host: a hash of its parameter ID, so that it stays the same
    // whatever is appended later.
    clap_id parameterIdFor (const juce::String& parameterId) noexcept;

    // The host's transport as the processor reads it, for the block (or part of a block)
    // that runs. Without news from the host, a rolling transport moves on by the frames
    // played; a stopped one stays where it stopped.
    class HostTransport : public juce::AudioPlayHead
    {
    public:
        void take (const clap_event_transport_t&) noexcept;
        void advance (int frames, double sampleRate) noexcept;
        void forget() noexcept          { known = false; }
        juce::Optional<PositionInfo> getPosition() const override;

    private:
        bool known = false, playing = false;
        double bpm = 120.0, beats = 0.0, seconds = 0.0, barStartBeats = 0.0;
        bool hasBeats = false, hasSeconds = false, hasTempo = false, hasSignature = false;
        int numerator = 4, denominator = 4;
        std::int64_t bar = 0;
    };

    // The instrument as a CLAP plug-in: the processor behind the plug-in's table, and the
    // host's extensions it uses. Created, driven and destroyed by the host as the CLAP
    // threading rules say: main thread for everything but process() and, while processing,
    // the parameters' flush.
    class Plugin : private juce::AudioProcessorListener
    {
    public:
        Plugin (const clap_host_t* host);
        ~Plugin() override;

        const clap_plugin_t* clapPlugin() const noexcept   { return &plugin; }

    private:
        static Plugin& self (const clap_plugin_t* p) noexcept   { return *static_cast<Plugin*> (p->plugin_data); }

        bool init();
        bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
        void deactivate();
        clap_process_status process (const clap_process_t&) noexcept;
        const void* extension (const char* id) const noexcept;
        void onMainThread();

        // Parameters.
        bool parameterInfo (uint32_t index, clap_param_info_t&) const;
        int indexFor (clap_id id) const noexcept;      // -1: no parameter has it
        juce::RangedAudioParameter* parameterFor (clap_id id) const noexcept;
        bool parameterValue (clap_id id, double& value) const;
        bool valueToText (clap_id id, double value, char* text, uint32_t size) const;
        bool textToValue (clap_id id, const char* text, double& value) const;
        void flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept;
        void applyEvent (const clap_event_header_t&, int offset) noexcept;
        void setFromHost (const clap_event_param_value_t&) noexcept;
        void tellHost (const clap_output_events_t* out) noexcept;

        // The window, embedded in the host's on X11.
        bool guiCreate (const char* api, bool floating);
        void guiDestroy();
        bool guiGetSize (uint32_t& width, uint32_t& height) const;
        bool guiAdjustSize (uint32_t& width, uint32_t& height) const;
        bool guiSetSize (uint32_t width, uint32_t height);
        bool guiSetParent (const clap_window_t&);
        bool guiShow (bool visible);
        void editorResized();

        // State.
        bool save (const clap_ostream_t&);
        bool load (const clap_istream_t&);

        // What the window, MIDI learn and presets change, for the host, any thread.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
        void queueForHost (std::uint16_t type, int index, float value) noexcept;

        // The framework's messages (timers, the window), run from the host's timer on its
        // main thread.
        void dispatchMessages();

        const clap_host_t* host;
        const clap_host_params_t* hostParams = nullptr;
        const clap_host_state_t* hostState = nullptr;
        const clap_host_timer_support_t* hostTimers = nullptr;
            clap_plugin_t plugin {};

        std::unique_ptr<KorvaneAudioProcessor> processor;
        std::vector<juce::RangedAudioParameter*> parameters;
        std::vector<std::atomic<float>*> rawValues;           // the values the engine reads, by index

        // A value the host's automation set on the audio thread, for the listeners to hear.
        struct HostMove
        {
            std::atomic<bool> pending { false };
        };

        std::unique_ptr<HostMove[]> hostMoves;
        std::vector<clap_id> clapIds;                          // by index, worked out once
        std::vector<std::pair<clap_id, int>> indexOfId;       // sorted by id
        HostTransport transport;

        // The keys of the notes the host named by id, for the expressions that name only the id.
        struct NamedNote { int32_t id = -1; int16_t key = -1; };
        std::array<NamedNote, 64> namedNotes {};
        size_t nextNamedNote = 0;
        void applyExpression (const clap_event_note_expression_t&) noexcept;
        juce::MidiBuffer midi;
        double sampleRate = 44100.0;
        int maxFrames = 0;
        std::atomic<bool> processing { false }, active { false };

        // Changes for the host, from whichever thread made them, to the next process or flush.
        struct Change
        {
            std::uint16_t type;    // CLAP_EVENT_PARAM_VALUE, _GESTURE_BEGIN or _GESTURE_END
            int index;
            float value;            // normalised
        };

        static constexpr int changeCapacity = 4096;
        std::array<Change, changeCapacity> changes {};
        juce::AbstractFifo changeFifo { changeCapacity };
        juce::SpinLock changeWriteLock;                        // writers only; never the audio thread
        std::atomic<bool> flushAsked { false }, dirty { false }, rescanAsked { false };

        clap_id messageTimer = CLAP_INVALID_ID;

        struct EditorWatcher;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::unique_ptr<EditorWatcher> editorWatcher;
        const clap_host_gui_t* hostGui = nullptr;
        bool sizingFromHost = false;

        static const clap_plugin_params_t paramsExtension;
        static const clap_plugin_state_t stateExtension;
        static const clap_plugin_audio_ports_t audioPortsExtension;
        static const clap_plugin_note_ports_t notePortsExtension;
        static const clap_plugin_latency_t latencyExtension;
        static const clap_plugin_timer_support_t timerExtension;
        static const clap_plugin_gui_t guiExtension;
    };
}
