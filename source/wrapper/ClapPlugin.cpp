/*
 * Presents the instrument's processor to a CLAP host: C function tables forward calls to a Plugin
 * instance, which owns the processor and its window. In a block, the host's events become MIDI,
 * parameter values, transport updates or note expressions, and audio is rendered between them.
 * Changes made in the plug-in travel the other way through a queue that process and flush empty
 * into the host's output events. Atomic flags pass work from the audio thread to the main thread,
 * where the host's timer and callback pick it up. init must succeed before activate, and activate
 * before process.
 */
#include "wrapper/ClapPlugin.h"
#include "state/StateText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The framework runs its messages (timers, async updates, the window's events) from whichever
// thread calls this; see HostDrivenEventLoop in the plug-in client module, which does the same.
namespace juce
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace tarnwick::clap
{
namespace
{
    // The host walks this list until it meets the null pointer, so nullptr must stay last.
    const char* const features[] { CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SYNTHESIZER, CLAP_PLUGIN_FEATURE_STEREO, nullptr };

    // The framework lives as long as some instance does; it is started and stopped on the
    // host's main thread, which becomes the framework's message thread.
    int frameworkUsers = 0;

    // A parameter change the host made on this thread: the processor's listeners hear it,
    // and it must not go back to the host as the plug-in's own.
    thread_local bool settingFromHost = false;

    // A state larger than this is no state of the instrument's; its text alone is limited to 4 MB.
    constexpr std::size_t largestStateBytes = maxStateTextBytes + 4096;

    // Most parameters' texts carry their unit already ("2.0 s", "35 %"); a bare number
    // takes the parameter's label.
    juce::String withLabel (const juce::String& text, const juce::String& label)
    {
        // Any Latin letter or percent sign counts as a unit already present: "35" with the label
        // "Hz" becomes "35 Hz", while "Off" stays as it is.
        if (label.isEmpty() || text.containsAnyOf ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ%") || text.contains (juce::String::fromUTF8 ("\xc2\xb0")))
            return text;

        return text + " " + label;
    }

    void copyText (const juce::String& text, char* destination, uint32_t size)
    {
        if (destination == nullptr || size == 0)
            return;

        // Copies as many whole characters as fit and ends the text with a zero byte, so a long
        // name is cut short and never overruns the host's buffer.
        text.copyToUTF8 (destination, size);
    }
}

const clap_plugin_descriptor_t& descriptor()
{
    // A static local keeps one address for as long as the library is loaded; the factory and each
    // instance's desc hand out this pointer, and the host may hold on to it.
    static const clap_plugin_descriptor_t d {
        CLAP_VERSION_INIT,
        pluginId,
        "Tarnwick",
        "Tarnwick Audio",
        "https://tarnwick-audio.example",
        "",
        "",
        JucePlugin_VersionString,
        "Eight-voice polyphonic synthesizer with a chord step sequencer",
        const_cast<const char**> (features)
    };

    return d;
}

// The ID depends on nothing but the parameter's own string, so a host's saved automation keeps
// finding its parameter when others are added or reordered. Changing a parameter's string ID
// changes this number too.
clap_id parameterIdFor (const juce::String& parameterId) noexcept
{
    // FNV-1a over the ID's bytes, kept clear of CLAP_INVALID_ID.
    std::uint32_t hash = 2166136261u;

    // The cast to an unsigned byte matters for bytes of 0x80 and above: as a signed char, 0xc2
    // would widen to 0xffffffc2 and disturb the upper bits of the hash.
    for (const auto* c = parameterId.toRawUTF8(); *c != 0; ++c)
        hash = (hash ^ (std::uint8_t) *c) * 16777619u;

    // CLAP_INVALID_ID has all 32 bits set; clearing the top bit means no hash can equal it.
    return hash & 0x7fffffffu;
}

//==============================================================================
void HostTransport::take (const clap_event_transport_t& t) noexcept
{
    // Each call renews all the flags, but a value is overwritten only when its flag holds. An old
    // tempo or beat may therefore linger in its field, and readers must test the flag first.
    known = true;
    playing = (t.flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    // A tempo that is zero, negative or not finite counts as no tempo, which keeps it out of the
    // beat arithmetic in advance.
    hasTempo = (t.flags & CLAP_TRANSPORT_HAS_TEMPO) != 0 && std::isfinite (t.tempo) && t.tempo > 0.0;
    hasBeats = (t.flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0;
    hasSeconds = (t.flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0;
    hasSignature = (t.flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0 && t.tsig_num > 0 && t.tsig_denom > 0;

    if (hasTempo)
        bpm = t.tempo;

    if (hasBeats)
    {
        // CLAP sends positions as fixed-point integers with 31 fractional bits: 3 × 2^30 divided
        // by 2^31 gives beat 1.5.
        beats = (double) t.song_pos_beats / (double) CLAP_BEATTIME_FACTOR;
        barStartBeats = (double) t.bar_start / (double) CLAP_BEATTIME_FACTOR;
        bar = t.bar_number;
    }

    if (hasSeconds)
        seconds = (double) t.song_pos_seconds / (double) CLAP_SECTIME_FACTOR;

    if (hasSignature)
    {
        numerator = t.tsig_num;
        denominator = t.tsig_denom;
    }
}

// Moves the position on after each rendered part, so that the next part of the same block starts
// on its own beat. If a block brings no transport, the position carries on from the last one
// taken.
void HostTransport::advance (int frames, double sampleRate) noexcept
{
    // A stopped transport stays where it stopped.
    if (! known || ! playing || sampleRate <= 0.0)
        return;

    // 480 frames at 48000 Hz last 0.01 s, which at 120 beats per minute moves the position on by
    // 0.02 beats.
    const auto elapsed = frames / sampleRate;
    seconds += elapsed;

    if (hasBeats && hasTempo)
        beats += elapsed * bpm / 60.0;
}

// The processor reads its play head through this, as set up in init. Before the first take it
// returns nothing at all; after that, a field the host did not supply is left unset instead of
// being reported as zero.
juce::Optional<juce::AudioPlayHead::PositionInfo> HostTransport::getPosition() const
{
    if (! known)
        return {};

    PositionInfo info;
    info.setIsPlaying (playing);

    if (hasTempo)
        info.setBpm (bpm);

    if (hasBeats)
    {
        info.setPpqPosition (beats);
        info.setPpqPositionOfLastBarStart (barStartBeats);
        info.setBarCount (bar);
    }

    if (hasSeconds)
        info.setTimeInSeconds (seconds);

    if (hasSignature)
        info.setTimeSignature (TimeSignature { numerator, denominator });

    return info;
}

//==============================================================================
// The tables the host calls through, each forwarding to the instance.
const clap_plugin_params_t Plugin::paramsExtension {
    [] (const clap_plugin_t* p) { return (uint32_t) self (p).parameters.size(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) { return info != nullptr && self (p).parameterInfo (index, *info); },
    [] (const clap_plugin_t* p, clap_id id, double* value) { return value != nullptr && self (p).parameterValue (id, *value); },
    [] (const clap_plugin_t* p, clap_id id, double value, char* text, uint32_t size) { return self (p).valueToText (id, value, text, size); },
    [] (const clap_plugin_t* p, clap_id id, const char* text, double* value) { return text != nullptr && value != nullptr && self (p).textToValue (id, text, *value); },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) { self (p).flush (in, out); }
};

const clap_plugin_state_t Plugin::stateExtension {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return stream != nullptr && self (p).save (*stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream) { return stream != nullptr && self (p).load (*stream); }
};

const clap_plugin_audio_ports_t Plugin::audioPortsExtension {
    [] (const clap_plugin_t*, bool isInput) -> uint32_t { return isInput ? 0 : 1; },
    [] (const clap_plugin_t*, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        // The single port is a stereo output. Its two channels are also the fewest that process
        // accepts, so the two places must change together.
        if (isInput || index != 0 || info == nullptr)
            return false;

        info->id = 0;
        copyText ("Output", info->name, sizeof (info->name));
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        info->channel_count = 2;
        info->port_type = CLAP_PORT_STEREO;
        // With no input port there is nothing the output could share a buffer with.
        info->in_place_pair = CLAP_INVALID_ID;
        return true;
    }
};

const clap_plugin_note_ports_t Plugin::notePortsExtension {
    [] (const clap_plugin_t*, bool isInput) -> uint32_t { return isInput ? 1 : 0; },
    [] (const clap_plugin_t*, uint32_t index, bool isInput, clap_note_port_info_t* info)
    {
        if (! isInput || index != 0 || info == nullptr)
            return false;

        info->id = 0;
        // These dialects match what applyEvent reads: CLAP's own note and expression events, and
        // raw MIDI channel messages, over which MPE also travels. CLAP is preferred because its
        // expressions name a single note directly.
        info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE;
        info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
        copyText ("Notes", info->name, sizeof (info->name));
        return true;
    }
};

const clap_plugin_latency_t Plugin::latencyExtension {
    [] (const clap_plugin_t*) -> uint32_t { return 0; }
};

const clap_plugin_timer_support_t Plugin::timerExtension {
    [] (const clap_plugin_t* p, clap_id id)
    {
        // Only the timer registered in init drives the framework's messages; any other ID is
        // ignored.
        if (id == self (p).messageTimer)
            self (p).dispatchMessages();
    }
};

const clap_plugin_gui_t Plugin::guiExtension {
    [] (const clap_plugin_t*, const char* api, bool floating) { return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && ! floating; },
    [] (const clap_plugin_t*, const char** api, bool* floating)
    {
        if (api == nullptr || floating == nullptr)
            return false;

        *api = CLAP_WINDOW_API_X11;
        *floating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool floating) { return self (p).guiCreate (api, floating); },
    [] (const clap_plugin_t* p) { self (p).guiDestroy(); },
    // The window has scales of its own (its scale button), as in the other formats.
    [] (const clap_plugin_t*, double) { return false; },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height) { return width != nullptr && height != nullptr && self (p).guiGetSize (*width, *height); },
    [] (const clap_plugin_t* p) { return self (p).editor != nullptr && self (p).editor->isResizable(); },
    [] (const clap_plugin_t*, clap_gui_resize_hints_t* hints)
    {
        // The hints leave width and height free, with no fixed ratio; the window's real limits are
        // applied later, in guiAdjustSize.
        if (hints == nullptr)
            return false;

        *hints = { true, true, false, 0, 0 };
        return true;
    },
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height) { return width != nullptr && height != nullptr && self (p).guiAdjustSize (*width, *height); },
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height) { return self (p).guiSetSize (width, height); },
    [] (const clap_plugin_t* p, const clap_window_t* window) { return window != nullptr && self (p).guiSetParent (*window); },
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p) { return self (p).guiShow (true); },
    [] (const clap_plugin_t* p) { return self (p).guiShow (false); }
};

// Tells the host when the window changes its own size (a new window scale).
struct Plugin::EditorWatcher : juce::ComponentListener
{
    explicit EditorWatcher (Plugin& p) : plugin (p) {}

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        // A mere move is ignored, since it would ask the host for a size the window already has.
        if (wasResized)
            plugin.editorResized();
    }

    Plugin& plugin;
};

//==============================================================================
Plugin::Plugin (const clap_host_t* h) : host (h)
{
    plugin.desc = &descriptor();
    // plugin_data ties the C struct to this object, and the captureless lambdas below have only
    // that struct to find the instance by.
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin_t* p) { return self (p).init(); };
    // The factory creates the instance with new and gives it to the host, so this is where it
    // ends; nothing may touch the instance after this call.
    plugin.destroy = [] (const clap_plugin_t* p) { delete &self (p); };
    plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t fewest, uint32_t most)
    {
        return self (p).activate (rate, fewest, most);
    };
    plugin.deactivate = [] (const clap_plugin_t* p) { self (p).deactivate(); };
    // This flag decides the route of a parameter change: setFromHost defers the listeners while it
    // is set, and queueForHost asks the host for a flush only while it is clear.
    plugin.start_processing = [] (const clap_plugin_t* p) { self (p).processing = true; return true; };
    plugin.stop_processing = [] (const clap_plugin_t* p) { self (p).processing = false; };
    plugin.reset = [] (const clap_plugin_t* p)
    {
        self (p).processor->reset();
        self (p).transport.forget();
    };
    plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process)
    {
        return process != nullptr ? self (p).process (*process) : CLAP_PROCESS_ERROR;
    };
    plugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return self (p).extension (id); };
    plugin.on_main_thread = [] (const clap_plugin_t* p) { self (p).onMainThread(); };

    // The first instance starts the framework, before init creates the processor that needs it.
    // The count is a plain int, so instances must be created and destroyed on the main thread.
    if (frameworkUsers++ == 0)
        juce::initialiseJuce_GUI();

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

Plugin::~Plugin()
{
    // The window goes first because it was made by the processor and still refers to it.
    guiDestroy();

    // Unregistering stops the host from calling the timer on an instance that is about to vanish.
    if (hostTimers != nullptr && messageTimer != CLAP_INVALID_ID)
        hostTimers->unregister_timer (host, messageTimer);

    if (processor != nullptr)
    {
        processor->removeListener (this);
        // The processor is released here by hand: left to the member's own destructor, it would
        // outlive the framework's shutdown below when this is the last instance.
        processor.reset();
    }

    if (--frameworkUsers == 0)
        juce::shutdownJuce_GUI();
}

bool Plugin::init()
{
    // Yields null when the host lacks an extension, so each later use tests the table, and mostly
    // the function within it, before calling.
    const auto hostExtension = [this] (const char* id) { return host != nullptr && host->get_extension != nullptr ? host->get_extension (host, id) : nullptr; };
    hostParams = static_cast<const clap_host_params_t*> (hostExtension (CLAP_EXT_PARAMS));
    hostState = static_cast<const clap_host_state_t*> (hostExtension (CLAP_EXT_STATE));
    hostTimers = static_cast<const clap_host_timer_support_t*> (hostExtension (CLAP_EXT_TIMER_SUPPORT));
    hostGui = static_cast<const clap_host_gui_t*> (hostExtension (CLAP_EXT_GUI));

    processor = std::make_unique<KorvaneAudioProcessor>();
    processor->setPlayHead (&transport);

    // The framework's callbacks pass the processor's own parameter index, and queueForHost uses it
    // directly on this list. The two numberings agree only as long as no parameter is skipped
    // here.
    for (auto* parameter : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parameters.push_back (ranged);

    // One pending flag per parameter, allocated here once so that the audio thread can mark a move
    // without allocating.
    hostMoves = std::make_unique<HostMove[]> (parameters.size());
    rawValues.clear();

    // parameters, clapIds, rawValues and hostMoves share one index; indexOfId leads from a CLAP ID
    // back to it. Whatever changes the order of one must change them all.
    for (int index = 0; index < (int) parameters.size(); ++index)
    {
        clapIds.push_back (parameterIdFor (parameters[(size_t) index]->getParameterID()));
        indexOfId.emplace_back (clapIds.back(), index);
        rawValues.push_back (processor->parameters.getRawParameterValue (parameters[(size_t) index]->getParameterID()));
    }

    // Sorting lets indexFor search by halves, and it brings equal IDs side by side, which the
    // check below relies on.
    std::sort (indexOfId.begin(), indexOfId.end());

    // Two parameter IDs that hash alike would make one of them unreachable.
    if (std::adjacent_find (indexOfId.begin(), indexOfId.end(), [] (const auto& a, const auto& b) { return a.first == b.first; }) != indexOfId.end())
        return false;

    // Listening starts only once the tables are complete, because the callbacks index into them.
    processor->addListener (this);

    // The framework's messages run from the host's main thread, about 60 times a second.
    if (hostTimers != nullptr && hostTimers->register_timer != nullptr)
        hostTimers->register_timer (host, 16, &messageTimer);

    return true;
}

bool Plugin::activate (double rate, uint32_t, uint32_t maxFramesCount)
{
    // Writing the test as "not greater than zero" also rejects a rate that is not a number. The
    // frame count must fit an int, as the framework counts frames in that type.
    if (! (rate > 0.0) || maxFramesCount == 0 || maxFramesCount > (uint32_t) std::numeric_limits<int>::max())
        return false;

    sampleRate = rate;
    // process refuses any block longer than this, since the processor is prepared for no more.
    maxFrames = (int) maxFramesCount;
    processor->setRateAndBufferSizeDetails (rate, maxFrames);
    processor->prepareToPlay (rate, maxFrames);
    // Reserving room now means that adding a block's events normally needs no allocation on the
    // audio thread.
    midi.ensureSize (65536);
    transport.forget();
    active = true;
    return true;
}

void Plugin::deactivate()
{
    active = false;
    processor->releaseResources();
}

// The host keeps the returned pointer, so the tables are static members and not built per call.
// Null tells it that the plug-in does not offer that extension.
const void* Plugin::extension (const char* id) const noexcept
{
    if (id == nullptr)
        return nullptr;

    if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)          return &paramsExtension;
    if (std::strcmp (id, CLAP_EXT_STATE) == 0)           return &stateExtension;
    if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS) == 0)     return &audioPortsExtension;
    if (std::strcmp (id, CLAP_EXT_NOTE_PORTS) == 0)      return &notePortsExtension;
    if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)         return &latencyExtension;
    if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)   return &timerExtension;

    if (std::strcmp (id, CLAP_EXT_GUI) == 0)             return &guiExtension;
    return nullptr;
}

//==============================================================================
clap_process_status Plugin::process (const clap_process_t& p) noexcept
{
    // The comparison is made in unsigned arithmetic before the cast, so a huge count cannot turn
    // into a negative int.
    const auto frames = (int) std::min<uint32_t> (p.frames_count, (uint32_t) maxFrames);

    // Only 32-bit output is handled, with at least two channels. An oversized block is refused
    // whole instead of being rendered in part.
    if (p.audio_outputs_count < 1 || p.audio_outputs == nullptr || p.audio_outputs[0].data32 == nullptr
        || p.audio_outputs[0].channel_count < 2 || p.frames_count > (uint32_t) maxFrames)
        return CLAP_PROCESS_ERROR;

    auto** outputs = p.audio_outputs[0].data32;

    // The block's transport is taken before any event, so that the first part already starts from
    // the host's position.
    if (p.transport != nullptr)
        transport.take (*p.transport);

    // The plug-in's own changes go out first, all stamped with frame 0.
    tellHost (p.out_events);
    midi.clear();

    // The block runs in parts split where the host moves a parameter, so that each change
    // is heard from its own frame; notes and MIDI go in the part they fall in.
    int start = 0;
    // Plays the frames from start up to end and moves start along. midi holds only the events of
    // the part about to be played, with offsets counted from start.
    const auto render = [&] (int end)
    {
        // Several changes on one frame render nothing between them, so all of them apply before
        // the next part is heard.
        if (end <= start)
            return;

        // The part points straight into the host's buffers, so the processor writes its output in
        // place and nothing is copied afterwards.
        float* channels[2] { outputs[0] + start, outputs[1] + start };
        juce::AudioBuffer<float> part (channels, 2, end - start);
        processor->processBlock (part, midi);
        // These events have been played, and their offsets would mean other frames in the next
        // part.
        midi.clear();
        transport.advance (end - start, sampleRate);
        start = end;
    };

    const auto count = p.in_events != nullptr ? p.in_events->size (p.in_events) : 0u;

    for (uint32_t i = 0; i < count; ++i)
    {
        const auto* event = p.in_events->get (p.in_events, i);

        // Type numbers have meaning only within their event space; a foreign event could carry the
        // same number as a note.
        if (event == nullptr || event->space_id != CLAP_CORE_EVENT_SPACE_ID)
            continue;

        const auto time = (int) std::min<uint32_t> (event->time, (uint32_t) frames);

        // These three act on the processor or the transport at once, so the audio before them must
        // be rendered first. Notes and MIDI carry an offset instead and need no split.
        if (event->type == CLAP_EVENT_PARAM_VALUE || event->type == CLAP_EVENT_TRANSPORT || event->type == CLAP_EVENT_NOTE_EXPRESSION)
            render (time);

        // With a parameter change at frame 100 of 256, the first part covers 0 to 100; a note at
        // frame 180 then gets offset 80 in the second. An event timed before start lands on the
        // part's first frame.
        applyEvent (*event, std::max (0, time - start));
    }

    // Plays what remains after the last split, or the whole block if nothing split it.
    render (frames);

    // Extra channels the host gave are silent.
    for (uint32_t channel = 2; channel < p.audio_outputs[0].channel_count; ++channel)
        if (outputs[channel] != nullptr)
            std::fill (outputs[channel], outputs[channel] + frames, 0.0f);

    // The host is asked to go on calling even when the output is silent; the plug-in never reports
    // that it may sleep.
    return CLAP_PROCESS_CONTINUE;
}

// offset counts from the start of the current part, not of the block. Each case checks the event's
// stated size before casting, so that a short event is not read past its end.
void Plugin::applyEvent (const clap_event_header_t& event, int offset) noexcept
{
    switch (event.type)
    {
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        case CLAP_EVENT_NOTE_CHOKE:
        {
            if (event.size < sizeof (clap_event_note_t))
                return;

            const auto& note = reinterpret_cast<const clap_event_note_t&> (event);
            // CLAP counts channels from 0 and the framework from 1. A note-on whose channel is -1
            // is clamped to 0 and so plays on channel 1.
            const auto channel = juce::jlimit (0, 15, (int) note.channel) + 1;
            const auto velocity = std::isfinite (note.velocity) ? juce::jlimit (0.0, 1.0, note.velocity) : 0.0;

            // A note-on without a playable key is dropped, while an off or a choke is read as a
            // wildcard.
            if (note.key < 0 || note.key > 127)
            {
                // A wildcard: every note of the channel (or of all, for -1) ends.
                if (event.type != CLAP_EVENT_NOTE_ON)
                    for (int c = 1; c <= 16; ++c)
                        if (note.channel < 0 || c == channel)
                            midi.addEvent (juce::MidiMessage::allNotesOff (c), offset);
                return;
            }

            // Keeps the key of each named note, because a later expression may give only the
            // note's ID. The list is a ring, so the oldest entry is overwritten once it is full.
            if (event.type == CLAP_EVENT_NOTE_ON && note.note_id >= 0)
            {
                namedNotes[nextNamedNote] = { note.note_id, note.key };
                nextNamedNote = (nextNamedNote + 1) % namedNotes.size();
            }

            // MIDI reads a note-on of velocity 0 as a note-off, hence the lower limit of 1. A
            // velocity of 0.5 gives 63.5 and rounds to 64. A choke takes the second branch, like
            // an ordinary note-off.
            if (event.type == CLAP_EVENT_NOTE_ON)
                midi.addEvent (juce::MidiMessage::noteOn (channel, note.key, (juce::uint8) juce::jlimit (1, 127, (int) std::lround (velocity * 127.0))), offset);
            else
                midi.addEvent (juce::MidiMessage::noteOff (channel, note.key, (juce::uint8) std::lround (velocity * 127.0)), offset);

            return;
        }

        case CLAP_EVENT_MIDI:
        {
            if (event.size < sizeof (clap_event_midi_t))
                return;

            const auto& message = reinterpret_cast<const clap_event_midi_t&> (event);
            const auto status = message.data[0];

            // Channel messages only; a system message has no place in the instrument.
            if (status < 0x80 || status >= 0xf0)
                return;

            // Program change and channel pressure have one data byte, the other channel messages
            // two: status 0xd3 masks to 0xd0 and is sent as 2 bytes, 0x93 as 3.
            const auto size = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 2 : 3;
            midi.addEvent (message.data, size, offset);
            return;
        }

        case CLAP_EVENT_PARAM_VALUE:
            if (event.size >= sizeof (clap_event_param_value_t))
                setFromHost (reinterpret_cast<const clap_event_param_value_t&> (event));
            return;

        // Jumps or tempo changes inside the block take effect here, and advance counts on from the
        // new position.
        case CLAP_EVENT_TRANSPORT:
            if (event.size >= sizeof (clap_event_transport_t))
                transport.take (reinterpret_cast<const clap_event_transport_t&> (event));
            return;

        case CLAP_EVENT_NOTE_EXPRESSION:
            if (event.size < sizeof (clap_event_note_expression_t))
                return;

            // The block has been played up to here: a note that starts on this frame starts
            // now, so that an expression sent with it finds it.
            for (const auto metadata : midi)
                processor->handleMidiEvent (metadata.getMessage(), true);

            // The processor has handled these already; left in place, the next part would play
            // them a second time.
            midi.clear();
            applyExpression (reinterpret_cast<const clap_event_note_expression_t&> (event));
            return;

        default:
            return;
    }
}

// A note's own tuning (semitones), pressure and brightness (0 … 1) are its own bend, the
// matrix's Aftertouch and its Slide, as an expressive controller's note channel gives them.
void Plugin::applyExpression (const clap_event_note_expression_t& expression) noexcept
{
    using Kind = tarnwick::VoiceBank::NoteExpression;
    Kind kind;

    // Expressions other than these three, such as volume or pan, have no counterpart here and are
    // ignored.
    switch (expression.expression_id)
    {
        case CLAP_NOTE_EXPRESSION_TUNING:       kind = Kind::bend; break;
        case CLAP_NOTE_EXPRESSION_PRESSURE:     kind = Kind::pressure; break;
        case CLAP_NOTE_EXPRESSION_BRIGHTNESS:   kind = Kind::slide; break;
        default:                                return;
    }

    // A key given in the event wins; the note's ID is looked up only when the key is a wildcard.
    auto key = (int) expression.key;

    if (key < 0 && expression.note_id >= 0)
        for (const auto& named : namedNotes)
            if (named.id == expression.note_id)
                key = named.key;

    // Drops an expression that names neither a key nor a remembered note; it is not spread over
    // all notes.
    if (key < 0 || key > 127)
        return;

    processor->voiceBank.setNoteExpression (key, 0, kind, expression.value);
}

//==============================================================================
int Plugin::indexFor (clap_id id) const noexcept
{
    // The comparison looks at the ID alone, so the 0 paired with it is only a filler.
    const auto found = std::lower_bound (indexOfId.begin(), indexOfId.end(), std::pair { id, 0 },
                                         [] (const auto& a, const auto& b) { return a.first < b.first; });
    // The search stops at the first ID that is not smaller, which may be a different one, so
    // equality is tested before the index is used.
    return found != indexOfId.end() && found->first == id ? found->second : -1;
}

juce::RangedAudioParameter* Plugin::parameterFor (clap_id id) const noexcept
{
    const auto index = indexFor (id);
    return index >= 0 ? parameters[(size_t) index] : nullptr;
}

// The host sees each parameter in its plain range, not as 0 to 1. The other methods that exchange
// values with it must convert in the same way.
bool Plugin::parameterInfo (uint32_t index, clap_param_info_t& info) const
{
    if (index >= parameters.size())
        return false;

    auto& parameter = *parameters[index];
    const auto& range = parameter.getNormalisableRange();
    // A choice counts as stepped here whatever its isDiscrete answers.
    const auto isChoice = dynamic_cast<juce::AudioParameterChoice*> (&parameter) != nullptr;

    info = {};
    info.id = clapIds[index];
    // Choices and switches are stepped; these headers (CLAP 1.1) have no flag for an enum,
    // so a host lists a choice's values through value_to_text.
    info.flags = (parameter.isAutomatable() ? (uint32_t) CLAP_PARAM_IS_AUTOMATABLE : 0u)
               | (parameter.isDiscrete() || parameter.isBoolean() || isChoice ? (uint32_t) CLAP_PARAM_IS_STEPPED : 0u);
    // No cookie is given, so setFromHost finds the parameter by its ID each time.
    info.cookie = nullptr;
    copyText (parameter.getName (CLAP_NAME_SIZE - 1), info.name, sizeof (info.name));
    copyText ({}, info.module, sizeof (info.module));
    info.min_value = range.start;
    info.max_value = range.end;
    // The framework keeps the default as 0 to 1, so it is converted to match the plain minimum and
    // maximum above.
    info.default_value = range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter.getDefaultValue()));
    return true;
}

bool Plugin::parameterValue (clap_id id, double& value) const
{
    const auto index = indexFor (id);

    if (index < 0)
        return false;

    // The raw value is an atomic in plain units, so it is read without a lock or a conversion.
    value = rawValues[(size_t) index]->load();
    return true;
}

bool Plugin::valueToText (clap_id id, double value, char* text, uint32_t size) const
{
    auto* parameter = parameterFor (id);

    if (parameter == nullptr || text == nullptr || size == 0 || ! std::isfinite (value))
        return false;

    const auto& range = parameter->getNormalisableRange();
    // The value is clamped first because the range's conversion expects one that lies within it; a
    // host may ask about any number.
    const auto normalised = range.convertTo0to1 (juce::jlimit (range.start, range.end, (float) value));
    copyText (withLabel (parameter->getText (normalised, 64), parameter->getLabel()), text, size);
    return true;
}

bool Plugin::textToValue (clap_id id, const char* text, double& value) const
{
    auto* parameter = parameterFor (id);

    if (parameter == nullptr)
        return false;

    // The parameters read their own units ("2.5 kHz", "1.2 s", "3 st").
    const auto asText = juce::String::fromUTF8 (text).trim();

    if (asText.isEmpty())
        return false;

    // The parameter answers in 0 to 1, which the last step turns into the plain value the host
    // expects. A result that is not finite is refused below, not clamped.
    const auto normalised = parameter->getValueForText (asText);

    if (! std::isfinite (normalised))
        return false;

    value = parameter->getNormalisableRange().convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
    return true;
}

// Applies a host's change in one of two ways, chosen by the processing flag: while audio runs, the
// listeners are told later by dispatchMessages; otherwise they are told at once. Unknown IDs and
// values that are not finite are ignored.
void Plugin::setFromHost (const clap_event_param_value_t& event) noexcept
{
    const auto found = indexFor (event.param_id);

    if (found < 0 || ! std::isfinite (event.value))
        return;

    const auto index = (size_t) found;
    auto& parameter = *parameters[index];
    const auto& range = parameter.getNormalisableRange();
    // Snapping comes before normalising so that the engine and the parameter hold the same value:
    // in a linear range of 0 to 3 in whole steps, 1.6 becomes 2, and about 0.667 normalised.
    const auto plain = range.snapToLegalValue (juce::jlimit (range.start, range.end, (float) event.value));
    const auto normalised = range.convertTo0to1 (plain);

    if (processing.load (std::memory_order_relaxed))
    {
        // The audio thread: the engine hears the value now; the parameter's listeners (the
        // window, the parameter state's tree) on the main thread, without a lock here.
        parameter.setValue (normalised);
        processor->hostMovedParameter (*rawValues[index], plain);
        // The flag is raised after the value is set; the release here pairs with the acquire in
        // dispatchMessages, so whoever sees the flag also sees the value.
        hostMoves[index].pending.store (true, std::memory_order_release);
        return;
    }

    // The listeners run inside the call below, this class among them. The flag makes queueForHost
    // drop the echo, and being per thread it does not hold back a change made on another thread
    // meanwhile.
    settingFromHost = true;
    parameter.setValue (normalised);
    parameter.sendValueChangedMessageToListeners (normalised);
    settingFromHost = false;
}

// Exchanges parameter changes without rendering audio: the host's values are applied first, then
// the queued ones go out. Other event types are skipped.
void Plugin::flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept
{
    const auto count = in != nullptr ? in->size (in) : 0u;

    for (uint32_t i = 0; i < count; ++i)
        if (const auto* event = in->get (in, i); event != nullptr && event->space_id == CLAP_CORE_EVENT_SPACE_ID
                                                   && event->type == CLAP_EVENT_PARAM_VALUE && event->size >= sizeof (clap_event_param_value_t))
            setFromHost (reinterpret_cast<const clap_event_param_value_t&> (*event));

    tellHost (out);
}

void Plugin::tellHost (const clap_output_events_t* out) noexcept
{
    if (out == nullptr || out->try_push == nullptr)
        return;

    // Cleared before the queue is counted: a change that arrives later finds the flag down and can
    // ask for another flush. Cleared afterwards, such a change might wait unasked.
    flushAsked.store (false, std::memory_order_relaxed);
    const auto ready = changeFifo.getNumReady();

    if (ready == 0)
        return;

    // The queue is a ring, so what is ready may come in two pieces: three entries with two slots
    // left before the end give sizes 2 and 1. The slots are freed when scope ends, after both
    // pushes.
    const auto scope = changeFifo.read (ready);
    const auto push = [&] (int start, int size)
    {
        for (int i = start; i < start + size; ++i)
        {
            const auto& change = changes[(size_t) i];
            auto& parameter = *parameters[(size_t) change.index];
            const auto id = clapIds[(size_t) change.index];

            if (change.type == CLAP_EVENT_PARAM_VALUE)
            {
                clap_event_param_value_t event {};
                event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                event.param_id = id;
                // The -1 in these fields addresses the parameter as a whole, not a single note,
                // port, channel or key.
                event.note_id = -1;
                event.port_index = event.channel = event.key = -1;
                // Queued values are normalised, as the framework's callbacks deliver them; the
                // host expects the plain range given by parameterInfo.
                event.value = parameter.getNormalisableRange().convertFrom0to1 (change.value);
                out->try_push (out, &event.header);
            }
            else
            {
                clap_event_param_gesture_t event {};
                event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, change.type, 0 };
                event.param_id = id;
                out->try_push (out, &event.header);
            }
        }
    };

    push (scope.startIndex1, scope.blockSize1);
    // Empty unless the ready entries wrap round the ring's end. Pushing it second keeps the
    // changes in order, so a gesture's begin stays ahead of its values and its end.
    push (scope.startIndex2, scope.blockSize2);
}

//==============================================================================
void Plugin::queueForHost (std::uint16_t type, int index, float value) noexcept
{
    // Drops echoes of the host's own changes, and indices that the parameter list does not cover.
    if (settingFromHost || index < 0 || index >= (int) parameters.size())
        return;

    {
        // The fifo allows one writer and one reader, but parameters may change on several threads.
        // The lock makes the writers take turns; the reader in tellHost never takes it.
        const juce::SpinLock::ScopedLockType lock (changeWriteLock);

        // When the queue is full the new change is dropped, as waiting for the host could block
        // the calling thread.
        if (changeFifo.getFreeSpace() < 1)
            return;

        // A single slot lies in exactly one of the two pieces, so the other has size 0. The entry
        // becomes visible to the reader when this block closes, before the host is asked to fetch
        // it.
        const auto scope = changeFifo.write (1);
        changes[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = { type, index, value };
    }

    dirty.store (true);

    // While the host is not processing, it takes the changes through a flush it is asked for.
    if (! processing.load() && hostParams != nullptr && hostParams->request_flush != nullptr && ! flushAsked.exchange (true))
        hostParams->request_flush (host);

    // The callback leads to onMainThread, which marks the state as changed; the host may only be
    // told that on its main thread.
    if (host != nullptr && host->request_callback != nullptr)
        host->request_callback (host);
}

void Plugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    queueForHost (CLAP_EVENT_PARAM_VALUE, index, value);
}

void Plugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    // A gesture carries no value, so the 0 is a filler that tellHost never reads.
    queueForHost (CLAP_EVENT_PARAM_GESTURE_BEGIN, index, 0.0f);
}

void Plugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    queueForHost (CLAP_EVENT_PARAM_GESTURE_END, index, 0.0f);
}

void Plugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // A preset or a restore moved everything: the host reads the values and texts again.
    if (details.parameterInfoChanged || details.programChanged || details.nonParameterStateChanged)
    {
        // The flags are set before the callback is requested, so that onMainThread finds them even
        // if it runs at once.
        rescanAsked.store (true);
        dirty.store (true);

        if (host != nullptr && host->request_callback != nullptr)
            host->request_callback (host);
    }
}

void Plugin::onMainThread()
{
    // exchange lowers the flag before the host is called, so a request made during the rescan
    // raises it again and is not lost. Several requests before one callback become a single
    // rescan.
    if (rescanAsked.exchange (false) && hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT);

    if (dirty.exchange (false) && hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty (host);
}

void Plugin::dispatchMessages()
{
    // What the host's automation moved on the audio thread reaches the parameters' listeners.
    for (size_t index = 0; index < parameters.size(); ++index)
    {
        // The flag is lowered before the value is read: a move arriving in between raises it again
        // and is reported on the next tick. Several moves within one tick reach the listeners as
        // the latest value.
        if (! hostMoves[index].pending.exchange (false, std::memory_order_acquire))
            continue;

        // These values came from the host, so the flag keeps them from being queued back to it.
        settingFromHost = true;
        parameters[index]->sendValueChangedMessageToListeners (parameters[index]->getValue());
        settingFromHost = false;
    }

    // Done before any message is dispatched, because the framework expects its messages to run on
    // the thread it regards as the message thread.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    // A bounded number, so that a busy window never holds the host's main thread for long.
    for (int i = 0; i < 256 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

//==============================================================================
bool Plugin::guiCreate (const char* api, bool floating)
{
    // The window needs the framework's messages, which only a host timer runs here.
    if (api == nullptr || std::strcmp (api, CLAP_WINDOW_API_X11) != 0 || floating || editor != nullptr || messageTimer == CLAP_INVALID_ID)
        return false;

    // The processor creates the editor but the caller owns it; from here on editor holds it until
    // guiDestroy.
    editor.reset (processor->createEditorIfNeeded());

    if (editor == nullptr)
        return false;

    editorWatcher = std::make_unique<EditorWatcher> (*this);
    // Watching begins after the editor is built, so the size it gives itself while being built is
    // not sent to the host as a resize request.
    editor->addComponentListener (editorWatcher.get());
    return true;
}

void Plugin::guiDestroy()
{
    // The destructor calls this too, so it must accept a window that is already gone or was never
    // made.
    if (editor == nullptr)
        return;

    // The watcher is detached first, so that nothing during the teardown reaches editorResized.
    editor->removeComponentListener (editorWatcher.get());
    editor->setVisible (false);
    editor->removeFromDesktop();
    editor.reset();
    editorWatcher.reset();
}

bool Plugin::guiGetSize (uint32_t& width, uint32_t& height) const
{
    if (editor == nullptr)
        return false;

    width = (uint32_t) editor->getWidth();
    height = (uint32_t) editor->getHeight();
    return true;
}

bool Plugin::guiAdjustSize (uint32_t& width, uint32_t& height) const
{
    if (editor == nullptr)
        return false;

    // The nearest size the window takes: within its limits.
    if (const auto* limits = editor->getConstrainer())
    {
        // Capping at 32768 comes before the cast: 4000000000 would otherwise become a negative int
        // and be clamped to the minimum instead of the maximum. Without a constrainer the size is
        // left as asked.
        width = (uint32_t) juce::jlimit (limits->getMinimumWidth(), limits->getMaximumWidth(), (int) std::min<uint32_t> (width, 1u << 15));
        height = (uint32_t) juce::jlimit (limits->getMinimumHeight(), limits->getMaximumHeight(), (int) std::min<uint32_t> (height, 1u << 15));
    }

    return true;
}

bool Plugin::guiSetSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr)
        return false;

    auto w = width, h = height;
    guiAdjustSize (w, h);
    // setSize calls the watcher before it returns; the setter makes editorResized ignore that
    // call, or the host would be asked for the size it has just set. The old value comes back on
    // leaving.
    const juce::ScopedValueSetter<bool> fromHost (sizingFromHost, true);
    editor->setSize ((int) w, (int) h);
    // False tells the host that the limits changed its size: with a minimum width of 600, a
    // request for 500 sets 600 and returns false.
    return w == width && h == height;
}

bool Plugin::guiSetParent (const clap_window_t& window)
{
    if (editor == nullptr || window.api == nullptr || std::strcmp (window.api, CLAP_WINDOW_API_X11) != 0 || window.x11 == 0)
        return false;

    editor->setOpaque (true);
    // The X11 window ID serves as the native parent handle, so the editor is embedded in the
    // host's window; a style of 0 gives it no title bar or border of its own.
    editor->addToDesktop (0, reinterpret_cast<void*> (window.x11));
    editor->setVisible (true);
    return true;
}

// Hiding keeps the editor and its place in the host's window, so it can be shown again without
// being rebuilt.
bool Plugin::guiShow (bool visible)
{
    if (editor == nullptr)
        return false;

    editor->setVisible (visible);
    return true;
}

void Plugin::editorResized()
{
    // Only changes that start in the window are passed on; those made by guiSetSize are known to
    // the host already.
    if (sizingFromHost || editor == nullptr || hostGui == nullptr || hostGui->request_resize == nullptr)
        return;

    hostGui->request_resize (host, (uint32_t) editor->getWidth(), (uint32_t) editor->getHeight());
}

//==============================================================================
bool Plugin::save (const clap_ostream_t& stream)
{
    if (stream.write == nullptr)
        return false;

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    const auto* data = static_cast<const char*> (state.getData());

    // A stream may take fewer bytes than offered: if 4096 of 10000 are accepted, the next call
    // offers the remaining 5904 from there.
    for (std::size_t written = 0; written < state.getSize();)
    {
        const auto wrote = stream.write (&stream, data + written, state.getSize() - written);

        // Zero counts as a failure as well, since the loop would otherwise repeat the same call
        // without end.
        if (wrote <= 0)
            return false;

        written += (std::size_t) wrote;
    }

    return true;
}

// Gathers the whole stream before the processor sees any of it, so a read error or an oversized
// state leaves the current sound untouched.
bool Plugin::load (const clap_istream_t& stream)
{
    if (stream.read == nullptr)
        return false;

    juce::MemoryOutputStream state;
    char chunk[16384];

    for (;;)
    {
        const auto read = stream.read (&stream, chunk, sizeof (chunk));

        if (read < 0)
            return false;

        // Zero marks the end of the stream; a short read does not, so the loop goes on until this.
        if (read == 0)
            break;

        state.write (chunk, (std::size_t) read);

        // Checked after every chunk, so an endless stream is given up once it passes 4198400
        // bytes, at most one chunk beyond the limit. The limit also keeps the cast to int below in
        // range.
        if (state.getDataSize() > largestStateBytes)
            return false;
    }

    if (state.getDataSize() == 0 || ! processor->restoreSavedState (state.getData(), (int) state.getDataSize()))
        return false;

    rescanAsked.store (false);   // the host that loaded it reads the values itself
    return true;
}
}

//==============================================================================
namespace
{
    const clap_plugin_factory_t factory {
        [] (const clap_plugin_factory_t*) -> uint32_t { return 1; },
        [] (const clap_plugin_factory_t*, uint32_t index) -> const clap_plugin_descriptor_t*
        {
            return index == 0 ? &tarnwick::clap::descriptor() : nullptr;
        },
        [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t*
        {
            // Refuses an unknown ID or an incompatible host version before anything is built, so
            // the framework is not started for nothing.
            if (host == nullptr || id == nullptr || std::strcmp (id, tarnwick::clap::pluginId) != 0
                || ! clap_version_is_compatible (host->clap_version))
                return nullptr;

            // Only the shell is built here; the processor is made when the host calls init. The
            // host owns the result and ends it through plugin.destroy.
            return (new tarnwick::clap::Plugin (host))->clapPlugin();
        }
    };
}

// The host looks this symbol up by name, so it needs C linkage and this exact spelling. Its init
// and deinit do no work, because the framework's lifetime is counted per instance in Plugin.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    [] (const char*) { return true; },
    [] () {},
    [] (const char* id) -> const void* { return id != nullptr && std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr; }
};
