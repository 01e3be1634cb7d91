// A small CLAP host for the CLAP build's tests: plain C++20 against the same CLAP headers,
// no framework. It loads Tarnwick.clap as a host would and checks what a host relies on:
// the descriptor and extensions, the ports, every parameter's information, value and text,
// notes and sample-accurate parameter events while processing, changes the plug-in makes
// itself (a learned controller) reported with gestures, a flush while not processing, state
// saved and loaded (and bad state refused), and the host's transport reaching the sequencer.
//
//   ClapHost <Tarnwick.clap>
//
// Prints each check; exits 0 when all passed, 1 when one failed, 2 when the file cannot be
// loaded at all.

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include "../AllocationCounter.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
    // Added to by each failed check and read at the end of main, where anything above 0 gives exit
    // code 1. The early returns in main don't consult it.
    int failures = 0;

    // A failed check prints and counts but doesn't stop the run, so one run can report several
    // failures. Where the code below would need what just failed, main has to test for it and
    // return by itself.
    void check (bool good, const std::string& what)
    {
        std::cout << (good ? "ok   " : "FAIL ") << what << "\n";
        failures += good ? 0 : 1;
    }

    //==============================================================================
    // The host's side: what the plug-in may ask of it, and what it asked.
    struct Host
    {
        // The callbacks in this struct are lambdas without captures, since CLAP takes plain
        // function pointers. Each finds its way back here through host_data, which the constructor
        // sets to this. A Host must therefore stay at the address it was built at: a copy would
        // still send its callbacks to the original. Instance holds one by value, so the same goes
        // for Instance.
        clap_host_t host {};
        // The thread that builds the Host counts as the main thread, and the thread check below
        // calls any other thread an audio thread.
        std::thread::id mainThread = std::this_thread::get_id();
        int flushRequests = 0, dirtyMarks = 0, rescans = 0, callbacks = 0;
        // Timers the plug-in has registered, from id to period in milliseconds. The period is only
        // kept: Instance::runTimers calls every timer once per round, whatever its period, so the
        // tests decide how often messages run.
        std::map<clap_id, uint32_t> timers;
        clap_id nextTimer = 1;

        // The callbacks here and in the tables below are set by position, so their order has to
        // follow the members of the CLAP struct: for this one rescan, clear, request_flush.
        clap_host_params_t params {
            [] (const clap_host_t* h, clap_param_rescan_flags) { self (h).rescans++; },
            [] (const clap_host_t*, clap_id, clap_param_clear_flags) {},
            [] (const clap_host_t* h) { self (h).flushRequests++; }
        };

        clap_host_state_t state { [] (const clap_host_t* h) { self (h).dirtyMarks++; } };

        int resizeRequests = 0;
        clap_host_gui_t gui {
            [] (const clap_host_t*) {},
            [] (const clap_host_t* h, uint32_t, uint32_t) { self (h).resizeRequests++; return true; },
            [] (const clap_host_t*) { return true; },
            [] (const clap_host_t*) { return true; },
            [] (const clap_host_t*, bool) {}
        };

        clap_host_thread_check_t threads {
            [] (const clap_host_t* h) { return std::this_thread::get_id() == self (h).mainThread; },
            [] (const clap_host_t* h) { return std::this_thread::get_id() != self (h).mainThread; }
        };

        clap_host_timer_support_t timerSupport {
            [] (const clap_host_t* h, uint32_t period, clap_id* id)
            {
                // A timer without a place for its id, or with a period of 0, is refused and
                // nothing is registered. Accepted timers get 1, 2, 3 and so on, and an id isn't
                // given out again after its timer is removed. Removing an id that isn't registered
                // returns false, since erase then finds 0 entries.
                if (id == nullptr || period == 0)
                    return false;

                *id = self (h).nextTimer++;
                self (h).timers[*id] = period;
                return true;
            },
            [] (const clap_host_t* h, clap_id id) { return self (h).timers.erase (id) == 1; }
        };

        static Host& self (const clap_host_t* h) { return *static_cast<Host*> (h->host_data); }

        Host()
        {
            host.clap_version = CLAP_VERSION;
            host.host_data = this;
            host.name = "Tarnwick test host";
            host.vendor = "Tarnwick";
            host.url = "";
            host.version = "1";
            // The plug-in gets a table only for the five extensions listed here and null for
            // anything else. The returned pointers point into this Host, so they are valid only as
            // long as it lives.
            host.get_extension = [] (const clap_host_t* h, const char* id) -> const void*
            {
                auto& s = self (h);
                if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)         return &s.params;
                if (std::strcmp (id, CLAP_EXT_STATE) == 0)          return &s.state;
                if (std::strcmp (id, CLAP_EXT_THREAD_CHECK) == 0)   return &s.threads;
                if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)  return &s.timerSupport;
                if (std::strcmp (id, CLAP_EXT_GUI) == 0)            return &s.gui;
                return nullptr;
            };
            host.request_restart = [] (const clap_host_t*) {};
            host.request_process = [] (const clap_host_t*) {};
            host.request_callback = [] (const clap_host_t* h) { self (h).callbacks++; };
        }
    };

    //==============================================================================
    // Event lists, in and out.
    struct InputEvents
    {
        // CLAP events differ in size, so each is kept as its own block of bytes, beginning with
        // its clap_event_header_t. The plug-in reads the type and size from that header. The order
        // of the vector is the order the plug-in sees, and CLAP wants it sorted by time, so
        // callers add events in time order or sort them afterwards.
        std::vector<std::vector<std::uint8_t>> events;
        // The context is the object this list was built in. Instance::process takes its events by
        // value, and the list of such a copy still reads the original's events, so the original
        // has to live until the call returns, as the local variables in main do.
        clap_input_events_t list { this,
            [] (const clap_input_events_t* l) { return (uint32_t) static_cast<const InputEvents*> (l->ctx)->events.size(); },
            [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t*
            {
                const auto& e = static_cast<const InputEvents*> (l->ctx)->events;
                return i < e.size() ? reinterpret_cast<const clap_event_header_t*> (e[i].data()) : nullptr;
            } };

        template <class Event>
        void add (const Event& event)
        {
            // Copied byte by byte, so Event has to be a plain CLAP struct with its header as the
            // first member.
            std::vector<std::uint8_t> bytes (sizeof (Event));
            std::memcpy (bytes.data(), &event, sizeof (Event));
            events.push_back (std::move (bytes));
        }
    };

    // The plug-in's events, kept in room reserved before the call, so that the host's own
    // bookkeeping is no heap call within process().
    struct OutputEvents
    {
        // The events lie end to end in bytes, and starts holds the offset of each one's header.
        // Offsets stay right when the vector moves its storage, where pointers would not.
        std::vector<std::uint8_t> bytes;
        std::vector<size_t> starts;
        clap_output_events_t list { this,
            [] (const clap_output_events_t* l, const clap_event_header_t* e)
            {
                auto& self = *static_cast<OutputEvents*> (l->ctx);

                // An event that doesn't fit is refused instead of letting a vector grow, because
                // growing would be a heap call and would be counted against the plug-in. Both
                // vectors are tested: the bytes and the list of offsets can run out independently.
                if (self.bytes.size() + e->size > self.bytes.capacity() || self.starts.size() == self.starts.capacity())
                    return false;

                // The offset is taken before the bytes go in, so it is the old end of the buffer
                // and thus the place where this event begins.
                self.starts.push_back (self.bytes.size());
                const auto* data = reinterpret_cast<const std::uint8_t*> (e);
                self.bytes.insert (self.bytes.end(), data, data + e->size);
                return true;
            } };

        OutputEvents()
        {
            bytes.reserve (1 << 16);
            starts.reserve (1024);
        }

        // Gathers the events of several blocks into one list, giving each a new offset within this
        // object's bytes. Unlike the callback above it may grow the vectors, so it belongs outside
        // the counted part of process(). The other list must not be this one, since insert would
        // then read from the storage it is changing.
        void append (const OutputEvents& other)
        {
            for (const auto start : other.starts)
            {
                starts.push_back (bytes.size());
                const auto* header = reinterpret_cast<const clap_event_header_t*> (other.bytes.data() + start);
                bytes.insert (bytes.end(), other.bytes.data() + start, other.bytes.data() + start + header->size);
            }
        }

        int count (uint16_t type, clap_id id) const
        {
            int n = 0;

            for (const auto start : starts)
            {
                const auto* header = reinterpret_cast<const clap_event_header_t*> (bytes.data() + start);

                // The parameter id lies at different places in a value event and a gesture event,
                // so the type decides which struct to read it through. Only parameter values and
                // gesture begins or ends can be counted here. Any other type would be read as a
                // gesture.
                if (header->type == type && (type == CLAP_EVENT_PARAM_VALUE ? reinterpret_cast<const clap_event_param_value_t*> (header)->param_id
                                                                            : reinterpret_cast<const clap_event_param_gesture_t*> (header)->param_id) == id)
                    ++n;
            }

            return n;
        }
    };

    // A note_id of -1 means the host gives the note no id, and the plug-in then goes by port,
    // channel and key. The note expression test fills in ids itself. Its note-offs leave -1 and so
    // end the notes by key.
    clap_event_note_t note (uint16_t type, uint32_t time, int key, double velocity = 0.8)
    {
        clap_event_note_t e {};
        e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, type, 0 };
        e.note_id = -1;
        e.port_index = 0;
        e.channel = 0;
        e.key = (int16_t) key;
        e.velocity = velocity;
        return e;
    }

    // With -1 for note, port, channel and key the value applies to the parameter as a whole and
    // not to a single voice. The cookie stays null, so the plug-in has to find the parameter by
    // its id.
    clap_event_param_value_t paramValue (uint32_t time, clap_id id, double value)
    {
        clap_event_param_value_t e {};
        e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        e.param_id = id;
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = value;
        return e;
    }

    clap_event_midi_t midi (uint32_t time, std::uint8_t a, std::uint8_t b, std::uint8_t c)
    {
        clap_event_midi_t e {};
        e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0 };
        e.port_index = 0;
        e.data[0] = a;
        e.data[1] = b;
        e.data[2] = c;
        return e;
    }

    //==============================================================================
    // Streams for the state.
    struct Bytes
    {
        // One buffer serves both streams: out appends at the end, in reads from readAt, and
        // writing doesn't move readAt. Saving and then loading through the same object therefore
        // works. readAt isn't put back after a load, so a state that is to be loaded again is
        // copied into a new Bytes first.
        std::vector<std::uint8_t> data;
        size_t readAt = 0;
        size_t chunk = 1000;   // a host may hand the data over in small pieces

        clap_ostream_t out { this, [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t
        {
            auto& b = *static_cast<Bytes*> (s->ctx);
            // At most chunk bytes are taken per call, and the return value says how many. A
            // plug-in writing 2500 bytes gets 1000, 1000 and 500 accepted, and has to carry on
            // from where each call stopped or its state is cut short.
            const auto n = std::min<uint64_t> (size, b.chunk);
            b.data.insert (b.data.end(), static_cast<const std::uint8_t*> (buffer), static_cast<const std::uint8_t*> (buffer) + n);
            return (int64_t) n;
        } };

        clap_istream_t in { this, [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
        {
            auto& b = *static_cast<Bytes*> (s->ctx);
            // Once everything has been read the remaining count is 0, so the call copies nothing
            // and returns 0, which is how CLAP marks the end of a stream.
            const auto n = std::min<uint64_t> ({ size, b.chunk, b.data.size() - b.readAt });
            std::memcpy (buffer, b.data.data() + b.readAt, n);
            b.readAt += n;
            return (int64_t) n;
        } };
    };

    //==============================================================================
    struct Instance
    {
        // One plug-in instance with its own host, buffers and recording. There is no destructor:
        // whoever creates the plug-in has to call its destroy while this object still exists,
        // because the plug-in holds a pointer to the host in it.
        Host host;
        const clap_plugin_t* plugin = nullptr;
        const clap_plugin_params_t* params = nullptr;
        const clap_plugin_state_t* state = nullptr;
        const clap_plugin_timer_support_t* timer = nullptr;
        std::map<std::string, clap_id> idOf;
        // Both the largest block announced to activate and the length of the two channel buffers.
        // The frames given to process() must not exceed it, or the plug-in would write past the
        // buffers.
        static constexpr uint32_t blockSize = 256;
        std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
        std::vector<float> recorded;
        clap_event_transport_t transport {};
        bool sendTransport = false;
        int64_t steady = 0;

        void runTimers()
        {
            // The loop runs over a copy, because a timer callback may register or remove timers,
            // which changes the host's map while it is being walked.
            for (const auto& [id, period] : std::map<clap_id, uint32_t> (host.timers))
                timer->on_timer (plugin, id);
        }

        long heapCalls = 0;   // heap calls made and locks taken within process()

        // Plays one block and returns the events the plug-in sent during it. Only the left channel
        // goes into recorded, so the level, onset and pitch checks listen to that channel. Of the
        // returned object only bytes and starts should be used: its list still belongs to the
        // object it was built in.
        OutputEvents process (InputEvents events = {}, uint32_t frames = blockSize)
        {
            OutputEvents out;
            float* channels[2] { left.data(), right.data() };
            clap_audio_buffer_t output { channels, nullptr, 2, 0, 0 };
            clap_process_t p {};
            p.steady_time = steady;
            p.frames_count = frames;
            // A null transport tells the plug-in that the host has none and it runs freely. That
            // is different from a transport that is sent but stands still, and the tests use both.
            p.transport = sendTransport ? &transport : nullptr;
            p.audio_outputs = &output;
            p.audio_outputs_count = 1;
            p.in_events = &events.list;
            p.out_events = &out.list;
            // Counting covers nothing but the plug-in's own call. The output events have reserved
            // their room before it, and the recording grows only after it.
            tarnwick::test::startCountingAllocations();
            plugin->process (plugin, &p);
            heapCalls += tarnwick::test::stopCountingAllocations();
            recorded.insert (recorded.end(), left.begin(), left.begin() + frames);
            steady += frames;

            // Moves the song position on for the next block, but only while playing, so it stands
            // still during a stop. Positions are fixed-point beats. At 120 BPM a block of 256
            // frames is 256 / 48000 * 120 / 60, or about 0.01067 beats, scaled by
            // CLAP_BEATTIME_FACTOR and rounded. Without the rounding to nearest, each block would
            // lose a fraction in the same direction.
            if (sendTransport && (transport.flags & CLAP_TRANSPORT_IS_PLAYING) != 0)
                transport.song_pos_beats += (clap_beattime) std::llround (frames / 48000.0 * transport.tempo / 60.0 * (double) CLAP_BEATTIME_FACTOR);

            return out;
        }

        double value (const std::string& id) const
        {
            // Starts as NaN so that a call which writes nothing can't pass by accident:
            // comparisons such as abs (v - x) < limit are false for NaN. A name that isn't in idOf
            // makes at() throw.
            double v = NAN;
            params->get_value (plugin, idOf.at (id), &v);
            return v;
        }

        // Sets a parameter while the host is not processing, as an automation lane's
        // value before playback would be.
        void flushValue (const std::string& id, double v)
        {
            InputEvents in;
            in.add (paramValue (0, idOf.at (id), v));
            OutputEvents out;
            params->flush (plugin, &in.list, &out.list);
        }
    };

    double rms (const std::vector<float>& x, size_t from, size_t to)
    {
        // Samples past the end of x are left out of the sum, but the division is still by the
        // whole range, so they count as silence. An empty range gives 0. The caller must keep from
        // at or below to, because the difference is unsigned.
        double sum = 0.0;

        for (auto i = from; i < to && i < x.size(); ++i)
            sum += (double) x[i] * x[i];

        return std::sqrt (sum / (double) std::max<size_t> (1, to - from));
    }

    // For amplitude ratios, so a ratio of 0.5 is about -6 dB. The floor of 1.0e-12 makes a ratio
    // of zero come out as -240 dB instead of minus infinity.
    double decibels (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1.0e-12)); }

    // The level of the partial at `frequency` (48 kHz) in a Hann window over [from, from + length).
    double partialLevel (const std::vector<float>& x, double frequency, size_t from, size_t length)
    {
        // Multiplies the signal by a cosine and a sine of the wanted frequency and sums both, so
        // the phase of the partial doesn't matter. The window keeps neighbouring partials from
        // leaking in. The samples are read without a bounds check, so from + length must not go
        // beyond the recording.
        double re = 0.0, im = 0.0, weights = 0.0;

        for (size_t i = 0; i < length; ++i)
        {
            const auto w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) (length - 1));
            const auto phase = 2.0 * M_PI * frequency * (double) i / 48000.0;
            re += w * x[from + i] * std::cos (phase);
            im += w * x[from + i] * std::sin (phase);
            weights += w;
        }

        // Dividing by the sum of the window and doubling gives the partial's amplitude: a steady
        // sine of amplitude 0.5 at this frequency comes out as about 0.5, whatever the length.
        return 2.0 * std::hypot (re, im) / weights;
    }

    double frequencyOf (int key)   { return 440.0 * std::pow (2.0, (key - 69) / 12.0); }

    // Names its note by id alone, with port, channel and key left at -1. The note must have been
    // started with the same note_id.
    clap_event_note_expression_t expression (uint32_t time, clap_note_expression kind, int32_t noteId, double value)
    {
        clap_event_note_expression_t e {};
        e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_EXPRESSION, 0 };
        e.expression_id = kind;
        e.note_id = noteId;
        e.port_index = e.channel = e.key = -1;
        e.value = value;
        return e;
    }

    // The plug-in's state is the framework's binary XML: "VC2!", the text's length (32 bits,
    // little-endian, without the NUL), the text and a NUL.
    std::string stateText (const std::vector<std::uint8_t>& state)
    {
        // Nine bytes are the least a state can have: four of marker, four of length and one more.
        // Whatever doesn't fit the format gives an empty string, which callers take to mean that
        // this is no state.
        if (state.size() < 9 || std::memcmp (state.data(), "VC2!", 4) != 0)
            return {};

        const auto length = (size_t) state[4] | (size_t) state[5] << 8 | (size_t) state[6] << 16 | (size_t) state[7] << 24;
        // The length comes from the data itself, so it is compared with what is really there
        // before the text is copied. A length of 100 needs at least 108 bytes. A state cut short
        // fails here.
        if (length == 0 || length + 8 > state.size())
            return {};

        std::string text (state.begin() + 8, state.begin() + 8 + (long) length);

        // Should the length have counted the closing NUL after all, it is dropped, so that text
        // can be inserted and compared without a stray character at the end.
        if (! text.empty() && text.back() == '\0')
            text.pop_back();

        return text;
    }

    std::vector<std::uint8_t> stateOf (const std::string& text)
    {
        std::vector<std::uint8_t> state { 'V', 'C', '2', '!' };

        // The reverse of stateText: the length goes out lowest byte first. A text of 300
        // characters, 0x12C, gives the bytes 0x2C, 0x01, 0x00, 0x00.
        for (int shift = 0; shift < 32; shift += 8)
            state.push_back ((std::uint8_t) (text.size() >> shift));

        state.insert (state.end(), text.begin(), text.end());
        state.push_back (0);
        return state;
    }
}

// The sections below share one instance, t, and depend on their order. Its recording keeps
// growing, so each section measures from a position it notes or back from the end. Parameter
// values carry over from one section to the next, and the state saved halfway through is the
// starting point for the mapping, tuning, restore and bad state tests. A section that is moved or
// removed can change what the later ones start from.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: ClapHost <Tarnwick.clap>\n";
        return 2;
    }

    // RTLD_NOW resolves every symbol at once, so a library with something missing fails here, with
    // a message, and not in the middle of a test. RTLD_LOCAL keeps the plug-in's symbols from
    // being used to resolve those of other libraries.
    auto* library = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
    {
        std::cerr << "cannot load " << argv[1] << ": " << dlerror() << "\n";
        return 2;
    }

    const auto* entry = static_cast<const clap_plugin_entry_t*> (dlsym (library, "clap_entry"));

    // The version is tested before init is called, since the rest of the entry can only be relied
    // on when the versions are compatible. An init that returns false ends the run with exit code
    // 2.
    if (entry == nullptr || ! clap_version_is_compatible (entry->clap_version) || ! entry->init (argv[1]))
    {
        std::cerr << "no usable clap_entry in " << argv[1] << "\n";
        return 2;
    }

    //==============================================================================
    const auto* factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    check (factory != nullptr && factory->get_plugin_count (factory) == 1, "one plug-in in the factory");
    check (entry->get_factory ("no.such.factory") == nullptr, "no factory of another kind");

    const auto* descriptor = factory->get_plugin_descriptor (factory, 0);
    // CLAP lists features as an array of strings ended by a null pointer. Put into a set, their
    // order doesn't matter, but the comparison below is exact: one feature too many fails as well
    // as one too few.
    std::set<std::string> features;

    for (auto** f = descriptor->features; f != nullptr && *f != nullptr; ++f)
        features.insert (*f);

    check (std::string (descriptor->id) == "example.tarnwick-audio.tarnwick" && std::string (descriptor->name) == "Tarnwick",
           "the descriptor names the plug-in (" + std::string (descriptor->id) + ", version " + descriptor->version + ")");
    check (features == std::set<std::string> { "instrument", "synthesizer", "stereo" }, "features: instrument, synthesizer, stereo");

    Instance t;
    check (factory->create_plugin (factory, &t.host.host, "another.plugin") == nullptr, "an unknown id creates nothing");
    t.plugin = factory->create_plugin (factory, &t.host.host, descriptor->id);

    if (t.plugin == nullptr || ! t.plugin->init (t.plugin))
    {
        std::cerr << "the plug-in did not start\n";
        return 1;
    }

    // Used only after init has succeeded, since CLAP forbids asking for extensions before that.
    const auto extension = [&] (const char* id) { return t.plugin->get_extension (t.plugin, id); };
    t.params = static_cast<const clap_plugin_params_t*> (extension (CLAP_EXT_PARAMS));
    t.state = static_cast<const clap_plugin_state_t*> (extension (CLAP_EXT_STATE));
    t.timer = static_cast<const clap_plugin_timer_support_t*> (extension (CLAP_EXT_TIMER_SUPPORT));
    const auto* audioPorts = static_cast<const clap_plugin_audio_ports_t*> (extension (CLAP_EXT_AUDIO_PORTS));
    const auto* notePorts = static_cast<const clap_plugin_note_ports_t*> (extension (CLAP_EXT_NOTE_PORTS));
    const auto* latency = static_cast<const clap_plugin_latency_t*> (extension (CLAP_EXT_LATENCY));

    // These six are called directly from here on, so a missing one ends the run instead of being
    // counted as a failed check. The window extension isn't among them: it is asked for only when
    // there is a display.
    if (t.params == nullptr || t.state == nullptr || t.timer == nullptr || audioPorts == nullptr || notePorts == nullptr || latency == nullptr)
    {
        std::cerr << "an extension is missing\n";
        return 1;
    }

    check (extension ("clap.no-such-extension") == nullptr, "no extension it does not have");
    // This timer is how the plug-in's messages run here: there is no other event loop, so nothing
    // posted to the main thread happens until runTimers is called.
    check (! t.host.timers.empty(), "the plug-in runs its messages from a host timer");

    clap_audio_port_info_t audio {};
    check (audioPorts->count (t.plugin, true) == 0 && audioPorts->count (t.plugin, false) == 1
           && audioPorts->get (t.plugin, 0, false, &audio) && audio.channel_count == 2 && std::string (audio.port_type) == CLAP_PORT_STEREO
           && (audio.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0, "one stereo main output, no input");

    clap_note_port_info_t notes {};
    check (notePorts->count (t.plugin, true) == 1 && notePorts->count (t.plugin, false) == 0 && notePorts->get (t.plugin, 0, true, &notes)
           && (notes.supported_dialects & CLAP_NOTE_DIALECT_CLAP) != 0 && (notes.supported_dialects & CLAP_NOTE_DIALECT_MIDI) != 0,
           "one note input, CLAP and MIDI dialects");
    check (latency->get (t.plugin) == 0, "no latency");

    //==============================================================================
    // Every parameter: its information, value and text.
    const auto count = t.params->count (t.plugin);
    std::vector<clap_param_info_t> infos;
    std::set<clap_id> ids;
    int described = 0, roundTrips = 0, atDefault = 0, stepped = 0;
    std::vector<std::string> badTexts;

    for (uint32_t i = 0; i < count; ++i)
    {
        clap_param_info_t info {};

        // A parameter without information is skipped and missing from every count below, so the
        // totals then fall short of count and the checks fail.
        if (! t.params->get_info (t.plugin, i, &info))
            continue;

        ids.insert (info.id);
        infos.push_back (info);
        const auto named = std::strlen (info.name) > 0 && info.min_value < info.max_value
                        && info.default_value >= info.min_value && info.default_value <= info.max_value
                        && (info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0;
        described += named ? 1 : 0;
        stepped += (info.flags & CLAP_PARAM_IS_STEPPED) != 0 ? 1 : 0;

        double v = NAN;
        // The tolerance is a ten-thousandth of the range, so 0.01 for a range of 100. This has to
        // run before the first flushValue or parameter event, as it compares against the values of
        // an untouched instance.
        atDefault += t.params->get_value (t.plugin, info.id, &v) && std::abs (v - info.default_value) <= 1.0e-4 * (info.max_value - info.min_value) ? 1 : 0;

        // A value's text reads back as the value it names (to the text's own precision).
        for (const auto fraction : { 0.0, 0.37, 1.0 })
        {
            // Tries both ends of the range and one point between. A stepped parameter takes whole
            // values only: with a range from 0 to 10, the fraction 0.37 gives 3.7, which is
            // rounded to 4 before it is turned into text.
            auto value = info.min_value + fraction * (info.max_value - info.min_value);

            if ((info.flags & CLAP_PARAM_IS_STEPPED) != 0)
                value = std::round (value);

            char text[256] {}, again[256] {};
            double back = NAN;

            // The two texts are compared and not the two numbers, because the text may be rounded:
            // the number read back can differ slightly from value, yet it has to be shown in the
            // same way. Each parameter adds 3 when all goes well, which makes 288 for 96
            // parameters.
            if (t.params->value_to_text (t.plugin, info.id, value, text, sizeof (text)) && t.params->text_to_value (t.plugin, info.id, text, &back)
                && t.params->value_to_text (t.plugin, info.id, back, again, sizeof (again)) && std::string (text) == again)
                ++roundTrips;
            else
                badTexts.push_back (std::string (info.name) + " '" + text + "' -> '" + again + "'");
        }
    }

    // Map IDs by name, as the host's lists show them.
    const std::map<std::string, std::string> names {
        { "cutoff", "Cutoff" }, { "output", "Output" }, { "sequencerRun", "Sequencer Run" }, { "sequencerSync", "Host Sync" },
        { "sequencerBpm", "Sequencer BPM" }, { "attack", "Attack" }, { "sustain", "Sustain" }, { "release", "Release" },
        { "reverbMix", "Reverb Send" }, { "delaySend", "Delay Send" }, { "chorusSend", "Chorus Send" }, { "mpeMode", "MPE Mode" },
        { "sequencerLength", "Sequencer Length" }, { "glide", "Glide" }, { "osc1Wave", "Oscillator 1 Wave" },
        { "osc2Wave", "Oscillator 2 Wave" }, { "drive", "Drive" }, { "mod1Source", "Mod 1 Source" },
        { "mod1Destination", "Mod 1 Destination" }, { "mod1Amount", "Mod 1 Amount" }
    };

    // Fills idOf by exact display name, so that the tests can use short names of their own. A name
    // the plug-in doesn't have stays out of the map, which the size comparison further down
    // notices.
    for (uint32_t i = 0; i < count; ++i)
    {
        clap_param_info_t info {};
        t.params->get_info (t.plugin, i, &info);

        for (const auto& [id, name] : names)
            if (name == info.name)
                t.idOf[id] = info.id;
    }

    check (count == 96 && ids.size() == count, "96 parameters, each with an id of its own");

    // The same order as the other formats: new parameters only ever go last.
    const auto nameAt = [&infos] (size_t index) { return index < infos.size() ? std::string (infos[index].name) : std::string(); };
    // Samples the order at seven places, including the last two. nameAt returns an empty string
    // beyond the end, so a shorter list fails the check instead of reading outside the vector.
    check (nameAt (0) == "Oscillator 1 Wave" && nameAt (45) == "LFO 1 Shape" && nameAt (90) == "Mod 8 Via" && nameAt (91) == "Sequencer Key"
           && nameAt (93) == "Sequencer Transpose" && nameAt (94) == "MPE Mode" && nameAt (95) == "MPE Bend Range",
           "the parameters in the other formats' order");

    // Hosts keep automation by these ids: they never change from one version to the next.
    for (const auto& info : infos)
        if (std::string (info.name) == "Cutoff")
            check (info.id == 0x6b62f120u, "ids are the same as in every earlier version (Cutoff " + std::to_string (info.id) + ")");
    check (described == (int) count, "every parameter named, ranged and automatable (" + std::to_string (described) + ")");
    check (atDefault == (int) count, "every parameter at its default in a new instance");
    check (stepped > 30, "choices, switches and whole numbers are stepped (" + std::to_string (stepped) + ")");
    check (roundTrips == 3 * (int) count, "every value's text reads back (" + std::to_string (roundTrips) + " of " + std::to_string (3 * count) + ")");

    for (size_t i = 0; i < std::min<size_t> (badTexts.size(), 8); ++i)
        std::cout << "       " << badTexts[i] << "\n";

    check (t.idOf.size() == names.size(), "the parameters the checks below use are found by name");

    // The lookups below use operator[], which would quietly add a missing name with id 0 and send
    // events to the wrong parameter. That's why the run ends here.
    if (t.idOf.size() != names.size())
        return 1;

    char text[64] {};
    t.params->value_to_text (t.plugin, t.idOf["cutoff"], 1000.0, text, sizeof (text));
    check (std::string (text).find ("Hz") != std::string::npos, std::string ("a value's text has its unit: ") + text);
    double parsed = 0.0;
    check (t.params->text_to_value (t.plugin, t.idOf["cutoff"], "2.5 kHz", &parsed) && std::abs (parsed - 2500.0) < 1.0, "text with a unit reads as a value");
    // Relies on no parameter having the id 12345.
    check (! t.params->text_to_value (t.plugin, 12345u, "1", &parsed) && ! t.params->get_value (t.plugin, 12345u, &parsed), "an unknown id is refused");

    //==============================================================================
    // A plain sound, then notes and sample-accurate parameter events.
    // A second instance plays the same, but for the one parameter event, to show where it
    // takes effect.
    Instance reference;
    // Both instances have to get the same settings and the same number of blocks up to the
    // comparison, since the two recordings are compared at equal positions. A block added for one
    // of them must be added for the other.
    reference.plugin = factory->create_plugin (factory, &reference.host.host, descriptor->id);

    if (reference.plugin == nullptr || ! reference.plugin->init (reference.plugin))
        return 1;

    reference.params = static_cast<const clap_plugin_params_t*> (reference.plugin->get_extension (reference.plugin, CLAP_EXT_PARAMS));
    reference.idOf = t.idOf;

    // Sends, glide and drive are off and sustain is at 1, so the held note keeps a steady level.
    // Then the difference between the instances, and the change of level measured later, come from
    // the output parameter alone.
    for (auto* instance : { &t, &reference })
        for (const auto& [id, v] : std::initializer_list<std::pair<const char*, double>> {
                 { "reverbMix", 0 }, { "delaySend", 0 }, { "chorusSend", 0 }, { "attack", 1 }, { "release", 1 }, { "sustain", 1 }, { "glide", 0 },
                 { "osc1Wave", 3 }, { "osc2Wave", 3 }, { "drive", 0 } })
            instance->flushValue (id, v);

    check (std::abs (t.value ("attack") - 1.0) < 1.0e-6, "a flush while not processing sets the value");
    // CLAP requires this order: activate first, then start_processing, and only then process. The
    // parameter values above were flushed before activation and have to survive it.
    check (t.plugin->activate (t.plugin, 48000.0, 1, Instance::blockSize), "activates at 48 kHz, blocks up to 256");
    check (t.plugin->start_processing (t.plugin), "starts processing");
    reference.plugin->activate (reference.plugin, 48000.0, 1, Instance::blockSize);
    reference.plugin->start_processing (reference.plugin);

    for (int i = 0; i < 8; ++i)
        t.process();

    // Exactly zero, not merely quiet: eight blocks, 2048 samples, without any noise or offset. The
    // search for the first sound below depends on this, as it stops at the first sample that isn't
    // zero.
    check (rms (t.recorded, 0, t.recorded.size()) == 0.0, "silent without notes");

    {
        InputEvents in;
        in.add (note (CLAP_EVENT_NOTE_ON, 100, 57));
        t.process (in);

        for (int i = 0; i < 8; ++i)
            reference.process();

        reference.process (in);
    }

    // The block with the note is the last one recorded, so it begins one block length before the
    // end. The note was sent for frame 100 of it. Frame 101 is accepted as well, as the very first
    // frame may still be multiplied by zero.
    const auto start = t.recorded.size() - Instance::blockSize;
    auto firstSound = start;

    while (firstSound < t.recorded.size() && t.recorded[firstSound] == 0.0f)
        ++firstSound;

    // The envelope starts from zero on the note's own frame.
    check (firstSound == start + 100 || firstSound == start + 101, "a note starts on its own frame (" + std::to_string (firstSound - start) + ")");

    for (int i = 0; i < 30; ++i)
    {
        t.process();
        reference.process();
    }

    // The output level moved at frame 128 of a block: the frames before it play as they
    // would without the change, the frames from it on do not.
    {
        // Both recordings are equally long here, at 9 blocks up to the note and 30 after it, so
        // this one position is the start of the next block in both.
        const auto before = t.recorded.size();
        InputEvents in;
        in.add (paramValue (128, t.idOf["output"], -24.0));
        t.process (in);
        reference.process();

        double differenceBefore = 0.0, differenceAfter = 0.0;

        // Frames 0 to 127 feed one maximum, frames 128 to 255 the other. A plug-in that applied
        // the event at the start of the block would show a difference in the first half, and one
        // that put it off to the next block would show none in the second.
        for (size_t i = 0; i < Instance::blockSize; ++i)
        {
            const auto difference = std::abs ((double) t.recorded[before + i] - reference.recorded[before + i]);
            (i < 128 ? differenceBefore : differenceAfter) = std::max (i < 128 ? differenceBefore : differenceAfter, difference);
        }

        check (differenceBefore < 1.0e-5 && differenceAfter > 1.0e-4,
               "a parameter event takes effect on its own frame (largest difference before it " + std::to_string (differenceBefore)
                   + ", after it " + std::to_string (differenceAfter) + ")");

        for (int i = 0; i < 20; ++i)
            t.process();

        const auto early = rms (t.recorded, before - 512, before);
        // The block with the event is block 0 and 20 more follow, so this covers blocks 18 and 19.
        // It starts 4608 frames, 96 ms, after that block began, which gives the level time to
        // arrive. Like the window before the change it is 512 frames long.
        const auto late = rms (t.recorded, before + 18 * Instance::blockSize, before + 20 * Instance::blockSize);
        // The expected fall of 18 dB to -24 dB implies a start at -6 dB, so this check also
        // depends on the default of the output parameter.
        check (early > 0.01 && std::abs (decibels (late / early) + 18.0) < 1.0,
               "an output change to -24 dB lowers the level by 18 dB (" + std::to_string (decibels (late / early)) + ")");
        check (std::abs (t.value ("output") + 24.0) < 1.0e-4, "the host's value is the parameter's value");
    }

    // CLAP's order for taking an instance down: stop processing, deactivate, destroy. From here on
    // t plays alone, so the two recordings no longer need to keep in step.
    reference.plugin->stop_processing (reference.plugin);
    reference.plugin->deactivate (reference.plugin);
    reference.plugin->destroy (reference.plugin);

    {
        InputEvents in;
        in.add (note (CLAP_EVENT_NOTE_OFF, 0, 57));
        t.process (in);

        for (int i = 0; i < 40; ++i)
            t.process();

        check (rms (t.recorded, t.recorded.size() - 512, t.recorded.size()) < 1.0e-4, "the note ends on its note-off");
    }

    //==============================================================================
    // Note expressions: each note's own tuning, and its own pressure through the matrix
    // (Aftertouch turning the amp down to silence), named by the notes' ids.
    {
        InputEvents setup;
        // All of these events share frame 0, so their order in the list is what counts: first the
        // matrix settings, then the notes, then the pressure. An expression names a note by its
        // id, so it has to come after the note-on that introduces that id.
        setup.add (paramValue (0, t.idOf["mod1Source"], 8.0));        // Aftertouch
        setup.add (paramValue (0, t.idOf["mod1Destination"], 9.0));   // Amp
        setup.add (paramValue (0, t.idOf["mod1Amount"], -1.0));
        auto low = note (CLAP_EVENT_NOTE_ON, 0, 57), high = note (CLAP_EVENT_NOTE_ON, 0, 76);
        low.note_id = 1;
        high.note_id = 2;
        setup.add (low);
        setup.add (high);
        setup.add (expression (0, CLAP_NOTE_EXPRESSION_PRESSURE, 1, 0.0));   // sent with the note, as hosts do
        t.process (setup);

        for (int i = 0; i < 20; ++i)
            t.process();

        // Measures the last 4096 frames, which are 16 blocks. The 20 blocks played after each
        // change fill that window, so nothing from before the change or from its own block gets
        // into it.
        const auto level = [&] (int key) { return partialLevel (t.recorded, frequencyOf (key), t.recorded.size() - 4096, 4096); };
        // The second oscillator sounds an octave below the first: key 76 sounds at 76 and 64.
        const auto lowBefore = level (57), belowBefore = level (64), aboveBefore = level (88);

        InputEvents pressed;
        // Pressure 1 through an amount of -1 brings the amp of note 1 down to nothing, while note
        // 2 goes from key 76 to key 88. Each expression has to affect its own note only. Were both
        // taken for the whole instrument, note 2 would fall silent too and the octave check would
        // fail.
        pressed.add (expression (64, CLAP_NOTE_EXPRESSION_PRESSURE, 1, 1.0));
        pressed.add (expression (64, CLAP_NOTE_EXPRESSION_TUNING, 2, 12.0));
        t.process (pressed);

        for (int i = 0; i < 20; ++i)
            t.process();

        check (lowBefore > 1.0e-3 && level (57) < 0.01 * lowBefore, "a note's own pressure turns it down through the matrix");
        // Key 76 itself can't be used as evidence: the first oscillator sounds there before the
        // change and the second one after it. So the test looks at key 64, which has to fall below
        // a twentieth (-26 dB), and key 88, which has to rise tenfold (+20 dB). The floor of
        // 1.0e-6 keeps a perfectly silent start from making the second condition trivial.
        check (belowBefore > 1.0e-3 && level (64) < 0.05 * belowBefore && level (88) > 10.0 * std::max (aboveBefore, 1.0e-6),
               "a note's own tuning of +12 moves it an octave up (" + std::to_string (decibels (level (64) / belowBefore)) + " dB where it was, "
                   + std::to_string (decibels (level (88) / std::max (aboveBefore, 1.0e-9))) + " dB an octave up)");

        InputEvents done;
        done.add (note (CLAP_EVENT_NOTE_OFF, 0, 57));
        done.add (note (CLAP_EVENT_NOTE_OFF, 0, 76));
        // Takes the matrix route out of effect again, so that pressure no longer turns down the
        // notes of the later tests.
        done.add (paramValue (0, t.idOf["mod1Amount"], 0.0));
        t.process (done);

        for (int i = 0; i < 20; ++i)
            t.process();
    }

    //==============================================================================
    // The window, embedded in a window of the host's on the X display, opened and closed
    // while the plug-in processes.
    if (auto* display = XOpenDisplay (nullptr))
    {
        // As real hosts do (a toolkit's handler), X errors are noted, not fatal: without a
        // window manager, the atoms a manager makes do not exist, and asking for them fails.
        static int xErrors = 0;
        // The handler applies to the whole process and so also covers the connection the plug-in
        // opens for itself. Xlib's default handler would end the program at the first error. The
        // counter is static because the handler is a plain function pointer and its lambda can't
        // capture anything.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { ++xErrors; return 0; });

        const auto* gui = static_cast<const clap_plugin_gui_t*> (extension (CLAP_EXT_GUI));
        check (gui != nullptr && gui->is_api_supported (t.plugin, CLAP_WINDOW_API_X11, false)
               && ! gui->is_api_supported (t.plugin, CLAP_WINDOW_API_X11, true) && ! gui->is_api_supported (t.plugin, CLAP_WINDOW_API_WAYLAND, false),
               "a window on X11, embedded");

        // Larger than the plug-in's window is expected to be: the image below is taken from this
        // window, and X refuses a rectangle that reaches outside it.
        const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1400, 1100, 0, 0, 0);
        XMapWindow (display, parent);
        // Waits until the server has dealt with the requests so far. The plug-in may use the
        // window's id over another connection, where it would be unknown if the creation were
        // still waiting in this one's buffer.
        XSync (display, False);

        const auto children = [&]
        {
            Window root = 0, up = 0, * list = nullptr;
            unsigned int count = 0;
            // The sync lets the server catch up before the direct children are counted. The list
            // XQueryTree returns belongs to the caller and is freed, as only its length is of
            // interest.
            XSync (display, False);
            XQueryTree (display, parent, &root, &up, &list, &count);

            if (list != nullptr)
                XFree (list);

            return (int) count;
        };

        const auto runWhileProcessing = [&] (int ticks)
        {
            // Each tick runs the plug-in's messages, plays a block and waits 5 ms, so 40 ticks
            // give the window at least 200 ms of real time to appear and paint. The window's work
            // and the audio take turns on this one thread.
            for (int i = 0; i < ticks; ++i)
            {
                t.runTimers();
                t.process();
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        };

        InputEvents held;
        held.add (note (CLAP_EVENT_NOTE_ON, 0, 64));
        t.process (held);
        const auto soundFrom = t.recorded.size();

        for (int round = 0; round < 3 && gui != nullptr; ++round)
        {
            uint32_t width = 0, height = 0;
            const clap_window_t window { CLAP_WINDOW_API_X11, { .x11 = parent } };
            // CLAP's order for an embedded window: create, then ask for the size, then set the
            // parent, then show. The chain stops at the first step that fails, and opened is then
            // false.
            const auto opened = gui->create (t.plugin, CLAP_WINDOW_API_X11, false) && gui->get_size (t.plugin, &width, &height)
                             && gui->set_parent (t.plugin, &window) && gui->show (t.plugin);
            runWhileProcessing (40);

            if (round == 0)
            {
                check (opened && width >= 800 && height >= 600, "the window opens at " + std::to_string (width) + " x " + std::to_string (height));
                check (children() == 1, "inside the host's window");

                // It draws the instrument: many colours, not one.
                std::set<unsigned long> colours;

                // An image of the parent includes the visible windows inside it, so this sees what
                // the plug-in has drawn. Only every seventh pixel both ways is looked at: for 800
                // x 600 that is 115 x 86, or 9890 pixels, enough to tell a drawn interface from a
                // blank one.
                if (auto* image = XGetImage (display, parent, 0, 0, width, height, AllPlanes, ZPixmap))
                {
                    for (uint32_t y = 0; y < height; y += 7)
                        for (uint32_t x = 0; x < width; x += 7)
                            colours.insert (XGetPixel (image, (int) x, (int) y));

                    XDestroyImage (image);
                }

                check (colours.size() > 20, "and draws itself (" + std::to_string (colours.size()) + " colours)");

                // 100 x 100 is far below the smallest size accepted here, so adjust_size has to
                // raise both values in place. The result is then given to set_size, and get_size
                // has to report exactly that.
                uint32_t small = 100, smallHeight = 100;
                const auto adjusted = gui->can_resize (t.plugin) && gui->adjust_size (t.plugin, &small, &smallHeight);
                check (adjusted && small >= 800 && smallHeight >= 600,
                       "a size too small is adjusted to the smallest the window takes (" + std::to_string (small) + " x " + std::to_string (smallHeight) + ")");

                uint32_t now = 0, nowHeight = 0;
                const auto sized = gui->set_size (t.plugin, small, smallHeight) && gui->get_size (t.plugin, &now, &nowHeight);
                check (sized && now == small && nowHeight == smallHeight, "and the host can size it so");
                runWhileProcessing (10);
            }

            // Hidden, then destroyed, and then ten more ticks so that the plug-in can finish
            // closing through its timer. The next round opens a new window in the same parent, so
            // anything left behind shows up in the count of children after the loop.
            gui->hide (t.plugin);
            gui->destroy (t.plugin);
            runWhileProcessing (10);
        }

        check (children() == 0, "closed three times while processing, nothing left in the host's window");
        check (rms (t.recorded, soundFrom, t.recorded.size()) > 0.01, "the note sounded on through it all");

        InputEvents released;
        released.add (note (CLAP_EVENT_NOTE_OFF, 0, 64));
        t.process (released);
        std::cout << "       (" << xErrors << " X errors noted)\n";
        XDestroyWindow (display, parent);
        XCloseDisplay (display);
    }
    else
    {
        std::cout << "skip the window: no X display\n";
    }

    //==============================================================================
    // A change the plug-in makes itself reaches the host as a gesture: a controller learned
    // for the cutoff, from a state that holds the mapping.
    Bytes saved;
    // Used again several times below: with a mapping added, with a tuning added, unchanged, and
    // cut in half. It holds the values set so far, such as the output at -24 dB, while the
    // sequencer's BPM hasn't been touched.
    const auto savedOk = t.state->save (t.plugin, &saved.out);
    check (savedOk && ! stateText (saved.data).empty(), "saves its state in pieces (" + std::to_string (saved.data.size()) + " bytes)");

    {
        auto text = stateText (saved.data);
        // Searched from the end to find the closing tag of the document itself. What is inserted
        // before it becomes the last child of the root element. stateOf then works out the length
        // anew, which a plain edit of the saved bytes would leave wrong.
        const auto end = text.rfind ("</PARAMETERS>");
        check (end != std::string::npos, "the state is the instrument's document");
        text.insert (end, "<MIDIMAP><MAP controller=\"74\" channel=\"0\" parameter=\"cutoff\" mode=\"absolute\" pickup=\"0\"/></MIDIMAP>");
        Bytes mapped;
        mapped.data = stateOf (text);
        const auto loaded = t.state->load (t.plugin, &mapped.in);
        check (loaded, "loads a state in pieces");

        if (! loaded)
            std::cout << "       " << mapped.data.size() << " bytes: ..." << text.substr (text.size() > 300 ? text.size() - 300 : 0) << "\n";

        InputEvents in;
        // Controller 74 at 127, the highest value a controller has. In absolute mode that puts the
        // cutoff at the top of its range, which is why 12000 is expected below.
        in.add (midi (10, 0xB0, 74, 127));
        t.process (in);

        OutputEvents reported;

        // At least 400 ms of real time, in which the timers run the plug-in's messages and each
        // block collects what it reports. The end of the gesture may come some time after the
        // value, so the events of all the blocks are joined before they are counted.
        for (int i = 0; i < 40; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            t.runTimers();
            reported.append (t.process());
        }

        const auto cutoff = t.idOf["cutoff"];
        // Exactly one begin and one end: a single move must not be split into several gestures.
        // The number of values between them is left open, but there has to be at least one.
        check (reported.count (CLAP_EVENT_PARAM_GESTURE_BEGIN, cutoff) == 1 && reported.count (CLAP_EVENT_PARAM_VALUE, cutoff) >= 1
               && reported.count (CLAP_EVENT_PARAM_GESTURE_END, cutoff) == 1,
               "a learned controller's move reaches the host as a gesture (begin, value, end)");
        check (std::abs (t.value ("cutoff") - 12000.0) < 1.0, "and the host reads the value it moved to");
    }

    //==============================================================================
    // A state with a tuning plays in it: a scale of fifths puts note 70 a fifth above note
    // 69's 440 Hz, at 660 Hz instead of twelve equal tones' 466 Hz.
    {
        auto text = stateText (saved.data);
        // The line breaks of the scale file are written as &#10; because an XML reader turns a
        // plain line break inside an attribute into a space, which would run the scale's lines
        // together.
        text.insert (text.rfind ("</PARAMETERS>"), "<TUNING name=\"fifths\" scl=\"Fifths&#10;2&#10;3/2&#10;2/1&#10;\"/>");
        Bytes tuned;
        tuned.data = stateOf (text);
        const auto loaded = t.state->load (t.plugin, &tuned.in);
        check (loaded, "loads a state with a tuning");

        InputEvents on;
        on.add (note (CLAP_EVENT_NOTE_ON, 0, 70));
        t.process (on);

        for (int i = 0; i < 30; ++i)
            t.process();

        const auto at = [&] (double frequency) { return partialLevel (t.recorded, frequency, t.recorded.size() - 4096, 4096); };
        check (at (660.0) > 2.0 * at (466.16), "and plays in it (" + std::to_string (decibels (at (660.0) / at (466.16))) + " dB more at 660 Hz than at 466 Hz)");

        InputEvents off;
        off.add (note (CLAP_EVENT_NOTE_OFF, 0, 70));
        t.process (off);

        for (int i = 0; i < 30; ++i)
            t.process();

        // Back to the state without one.
        Bytes untuned;
        // Only the data is copied, so this load begins at position 0 and saved stays as it was for
        // the later tests.
        untuned.data = saved.data;
        check (t.state->load (t.plugin, &untuned.in), "and a state without a tuning plays in twelve equal tones again");
    }

    //==============================================================================
    // The host's transport drives the sequencer under host sync.
    {
        // The state loaded just before holds the output at -24 dB from the earlier test, so the
        // level is raised again to leave the pattern well above the thresholds used here.
        t.flushValue ("sequencerSync", 1.0);
        t.flushValue ("sequencerRun", 1.0);
        t.flushValue ("output", -6.0);
        t.sendTransport = true;
        t.transport.header = { sizeof (t.transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
        // The playing flag is left out on purpose: the plug-in is told tempo, beats and time
        // signature, but the transport stands. With the run switch already on, it has to be the
        // missing flag that keeps the sequencer silent.
        t.transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
        t.transport.tempo = 120.0;
        t.transport.tsig_num = 4;
        t.transport.tsig_denom = 4;

        const auto stoppedFrom = t.recorded.size();

        // Only the second half of these 100 blocks is measured, so the first 50, about 267 ms, are
        // there for anything still sounding to fade.
        for (int i = 0; i < 100; ++i)
            t.process();

        check (rms (t.recorded, stoppedFrom + 50 * Instance::blockSize, t.recorded.size()) < 1.0e-5, "silent while the host's transport stands");

        // The song position is still 0, as process() moves it only while playing. So playingFrom
        // is beat 0, and the onsets below can be compared directly with multiples of 24000.
        t.transport.flags |= CLAP_TRANSPORT_IS_PLAYING;
        const auto playingFrom = t.recorded.size();

        // 200 blocks are 51200 frames, or about 2.13 beats. That takes in beats 0, 1 and 2, at
        // frames 0, 24000 and 48000, and stops before beat 3 at 72000. Changing the number of
        // blocks changes how many onsets are right.
        for (int i = 0; i < 200; ++i)
            t.process();

        check (rms (t.recorded, playingFrom, t.recorded.size()) > 0.01, "the pattern plays while the host's transport rolls");

        // The default pattern's steps 1, 5 and 9 fall on the host's beats 0, 1 and 2: 24000
        // frames apart at 120 BPM. An onset: the first sample above -80 dBFS after 10 ms below.
        // The transport stood silent before it rolled, so the first sound is an onset too.
        std::vector<long> onsets;
        // Counts the quiet samples in a row. Starting at 480 treats the time before the transport
        // rolled as silence, without which the sound on beat 0 would go uncounted. Within a note
        // the wave also passes through zero, but never for 480 samples on end, so that starts no
        // new onset.
        size_t quiet = 480;

        for (auto i = playingFrom; i < t.recorded.size(); ++i)
        {
            if (std::abs (t.recorded[i]) < 1.0e-4f)
            {
                ++quiet;
                continue;
            }

            if (quiet >= 480)
                onsets.push_back ((long) (i - playingFrom));

            quiet = 0;
        }

        std::string listed;
        long worst = 0;

        for (size_t n = 0; n < onsets.size(); ++n)
        {
            listed += (n > 0 ? ", " : "") + std::to_string (onsets[n]);
            // The onset with index n belongs at n * 24000, so a missing or extra one shifts all
            // that follow and shows as a large distance. Up to 48 frames, 1 ms, is allowed.
            worst = std::max (worst, std::abs (onsets[n] - (long) n * 24000));
        }

        check (onsets.size() == 3 && worst <= 48, "onsets on the host's beats (frames " + listed + "; at most " + std::to_string (worst) + " from the grid)");

        t.transport.flags &= ~(uint32_t) CLAP_TRANSPORT_IS_PLAYING;

        for (int i = 0; i < 200; ++i)
            t.process();

        check (rms (t.recorded, t.recorded.size() - 50 * Instance::blockSize, t.recorded.size()) < 1.0e-5, "and stops when it stops");
        t.sendTransport = false;
    }

    //==============================================================================
    // As strict as a plug-in validator: instances at several rates, blocks of every size up
    // to the largest, random parameter events at random frames, notes, controllers and the
    // transport coming and going, state saved and loaded between blocks, the framework's
    // messages run now and then, and eight instances alive at once. Within process() no
    // heap call and no lock.
    {
        // Held by pointer because an Instance must not move: its plug-in knows the address of the
        // host inside it, and a growing vector of plain instances would relocate them.
        std::vector<std::unique_ptr<Instance>> many;
        // A fixed seed, so the same program produces the same events on every run and a failure
        // can be repeated. All the choices draw from this one sequence, so adding or removing a
        // single roll changes everything after it.
        std::uint32_t dice = 12345;
        // Gives a number from 0 to below - 1, so roll (6) is 0 to 5. The low eight bits are
        // shifted away because in a generator of this kind they repeat after short cycles. With
        // below at 0 the divisor becomes 1 and the result 0.
        const auto roll = [&dice] (std::uint32_t below) { dice = dice * 1664525u + 1013904223u; return (dice >> 8) % std::max (1u, below); };
        long heapCalls = 0, blocks = 0, stateTrips = 0;
        bool allLoaded = true, allSound = true;

        for (const auto rate : { 44100.0, 48000.0, 96000.0, 48000.0, 44100.0, 22050.0, 192000.0, 48000.0 })
        {
            auto& instance = *many.emplace_back (std::make_unique<Instance>());
            instance.plugin = factory->create_plugin (factory, &instance.host.host, descriptor->id);

            if (instance.plugin == nullptr || ! instance.plugin->init (instance.plugin))
            {
                allLoaded = false;
                break;
            }

            instance.params = static_cast<const clap_plugin_params_t*> (instance.plugin->get_extension (instance.plugin, CLAP_EXT_PARAMS));
            instance.state = static_cast<const clap_plugin_state_t*> (instance.plugin->get_extension (instance.plugin, CLAP_EXT_STATE));
            instance.timer = static_cast<const clap_plugin_timer_support_t*> (instance.plugin->get_extension (instance.plugin, CLAP_EXT_TIMER_SUPPORT));
            instance.idOf = t.idOf;
            instance.flushValue ("sequencerRun", 1.0);
            instance.plugin->activate (instance.plugin, rate, 1, Instance::blockSize);
            instance.plugin->start_processing (instance.plugin);
            instance.sendTransport = true;
            instance.transport.header = { sizeof (instance.transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
            instance.transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
            instance.transport.tempo = 100.0 + roll (80);
            instance.transport.tsig_num = 4;
            instance.transport.tsig_denom = 4;

            // Block sizes begin at 1 and grow by 1 to 7 frames each time, so every instance plays
            // between 37 and 256 blocks, none larger than it was activated for.
            for (uint32_t frames = 1; frames <= Instance::blockSize; frames += 1 + roll (7), ++blocks)
            {
                InputEvents in;

                for (uint32_t e = roll (6); e > 0; --e)
                {
                    const auto& info = infos[roll ((uint32_t) infos.size())];
                    // roll (1001) runs from 0 to 1000, so both ends of the range can be hit. For a
                    // stepped parameter from 0 to 4, a roll of 370 gives 1.48 and is rounded to 1.
                    auto value = info.min_value + (info.max_value - info.min_value) * roll (1001) / 1000.0;

                    if ((info.flags & CLAP_PARAM_IS_STEPPED) != 0)
                        value = std::round (value);

                    // Leave the transport's own switches alone, and the output audible.
                    if (info.id != t.idOf["sequencerRun"] && info.id != t.idOf["output"])
                        in.add (paramValue (roll (frames), info.id, value));
                }

                // On about one block in three, a note from key 36 to 83 is started or released.
                // The two are drawn independently, so there are releases without a note and notes
                // started twice, which the plug-in has to cope with.
                if (roll (3) == 0)
                    in.add (note (roll (2) == 0 ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF, roll (frames), 36 + (int) roll (48)));

                // Controllers 0 to 119 only. Numbers 120 to 127 are channel mode messages in MIDI,
                // such as all notes off, and are left out.
                if (roll (4) == 0)
                    in.add (midi (roll (frames), (std::uint8_t) (0xB0 + roll (16)), (std::uint8_t) roll (120), (std::uint8_t) roll (128)));

                if (roll (5) == 0)
                    in.add (midi (roll (frames), (std::uint8_t) (0xE0 + roll (16)), (std::uint8_t) roll (128), (std::uint8_t) roll (128)));

                // The host's events come in time order.
                std::stable_sort (in.events.begin(), in.events.end(), [] (const auto& a, const auto& b)
                                  { return reinterpret_cast<const clap_event_header_t*> (a.data())->time < reinterpret_cast<const clap_event_header_t*> (b.data())->time; });

                if (roll (40) == 0)
                    instance.transport.flags ^= CLAP_TRANSPORT_IS_PLAYING;

                // On about one block in ten no transport is passed at all, so the plug-in has to
                // manage with it vanishing and coming back between blocks.
                instance.sendTransport = roll (10) != 0;
                instance.process (in, frames);

                for (uint32_t i = 0; i < frames; ++i)
                    allSound = allSound && std::isfinite (instance.left[i]) && std::abs (instance.left[i]) <= 1.0f;

                if (roll (25) == 0)
                {
                    // Saved and loaded at once through the same object, in pieces of at most 1000
                    // bytes, while the instance stays active. This falls between two blocks, so
                    // its heap calls aren't counted.
                    Bytes trip;
                    allLoaded = allLoaded && instance.state->save (instance.plugin, &trip.out) && instance.state->load (instance.plugin, &trip.in);
                    ++stateTrips;
                }

                if (roll (10) == 0)
                    instance.runTimers();
            }

            heapCalls += instance.heapCalls;
        }

        check (allLoaded && many.size() == 8, "eight instances at once, from 22.05 to 192 kHz, each saved and loaded " + std::to_string (stateTrips) + " times in all");
        check (allSound, "every sample a number within full scale, through " + std::to_string (blocks) + " blocks of random events");
        check (heapCalls == 0, "no heap call and no lock within process() (" + std::to_string (heapCalls) + ")");

        // Destroyed in another order than made.
        for (size_t i = 0; i < many.size(); i += 2)
            many[i]->plugin->destroy (many[i]->plugin), many[i]->plugin = nullptr;

        // The loop before took instances 0, 2, 4 and 6 and set their pointers to null. This one
        // destroys the rest, and the null test keeps the first four from being destroyed twice.
        for (auto& instance : many)
            if (instance->plugin != nullptr)
                instance->plugin->destroy (instance->plugin);
    }

    //==============================================================================
    // State: the saved bytes come back; bad bytes are refused and change nothing.
    t.plugin->stop_processing (t.plugin);
    // Any value other than the 120 in the saved state would do: it lets the load below show that
    // it really changed something.
    t.flushValue ("sequencerBpm", 97.0);
    {
        Bytes again;
        again.data = saved.data;
        check (t.state->load (t.plugin, &again.in) && std::abs (t.value ("sequencerBpm") - 120.0) < 1.0e-4, "a saved state restores its values");
        // Gives the plug-in a chance to finish work it left for the main thread, so that the state
        // saved next reflects the load completely. The comparison is between the documents' texts,
        // which have to match character for character.
        t.runTimers();
        t.plugin->on_main_thread (t.plugin);

        Bytes resaved;
        check (t.state->save (t.plugin, &resaved.out) && stateText (resaved.data) == stateText (saved.data), "and saves again as it was");
    }

    // Set to 97 again as a marker. A bad state that was applied even in part, or that reset the
    // parameters, would move the value away from 97.
    t.flushValue ("sequencerBpm", 97.0);

    for (const auto& [what, bytes] : std::initializer_list<std::pair<const char*, std::vector<std::uint8_t>>> {
             { "empty", {} },
             { "truncated", std::vector<std::uint8_t> (saved.data.begin(), saved.data.begin() + (long) saved.data.size() / 2) },
             { "foreign", stateOf ("<SOMETHING/>") },
             { "not XML", { 'h', 'e', 'l', 'l', 'o' } },
             { "oversized", std::vector<std::uint8_t> (9 * 1024 * 1024, 'x') } })
    {
        Bytes bad;
        bad.data = bytes;
        // Pieces of 1 MiB: the oversized state of 9 MiB can then be handed over in 9 reads, where
        // pieces of 1000 bytes would take more than 9400.
        bad.chunk = 1 << 20;
        check (! t.state->load (t.plugin, &bad.in) && std::abs (t.value ("sequencerBpm") - 97.0) < 1.0e-4,
               std::string ("a ") + what + " state is refused and changes nothing");
    }

    //==============================================================================
    t.plugin->deactivate (t.plugin);
    // The order matters: the instance goes before the entry is closed, and the library is unloaded
    // last, because the functions behind plugin and entry lie within it.
    t.plugin->destroy (t.plugin);
    entry->deinit();
    dlclose (library);

    std::cout << (failures == 0 ? "all checks passed\n" : std::to_string (failures) + " checks failed\n");
    return failures == 0 ? 0 : 1;
}
