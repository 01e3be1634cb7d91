#pragma once

#include "engine/MasterStage.h"
#include "engine/MidiLearn.h"
#include "engine/MpeZone.h"
#include "engine/Tuning.h"
#include "processor/MidiMapTable.h"
#include "engine/ParameterLayout.h"
#include "engine/SendEffects.h"
#include "engine/VoiceBank.h"
#include "sequencer/PatternHistory.h"
#include "sequencer/Sequencer.h"
#include "state/PresetLibrary.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class KorvaneAudioProcessor : public juce::AudioProcessor,
                              public juce::VST3ClientExtensions
{
public:
    static constexpr int numVoices = tarnwick::VoiceBank::numVoices;

    using SampleData = tarnwick::SampleData;

    KorvaneAudioProcessor();
    ~KorvaneAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override                 { return "Tarnwick"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    // The bytes of MIDI the sequencer can write into one block of at most blockSize frames.
    static size_t sequencerMidiBytes (double sampleRate, int blockSize) noexcept;
    void releaseResources() override                            {}
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override                { return 30.0; }
    bool acceptsMidi() const override                           { return true; }
    bool producesMidi() const override                          { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override                             { return true; }
    // The host's programs are the factory bank, Default first.
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override  {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // As setStateInformation, saying whether the data was a state the restore could read
    // (nothing changes when it was not).
    bool restoreSavedState (const void* data, int sizeInBytes);

    // A host's automation heard on the audio thread: the value the engine reads moves at
    // once, without a lock; the wrapper lets the parameter's listeners hear of it later, on
    // the message thread.
    void hostMovedParameter (std::atomic<float>& value, float plain) noexcept
    {
        value.store (plain, std::memory_order_relaxed);
        parameterActivity.moved.store (true);
        modulationActivity.moved.store (true);
        expressionActivity.moved.store (true);
    }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Pattern operations (message thread; the audio thread only reads the pattern).
    juce::String getLockParameterId (int index) const;
    void setPatternLength (int length);
    int getPatternLength() const noexcept;
    void clearSequence() noexcept;
    void setStepActive (int step, bool shouldBeActive) noexcept;
    bool isStepActive (int step) const noexcept;
    juce::BigInteger getStepNotes (int step) const;
    int getStepNoteCount (int step) const noexcept;
    bool isStepNoteOn (int step, int note) const noexcept;
    bool setStepNote (int step, int note, bool shouldBeOn) noexcept;
    bool toggleStepNote (int step, int note) noexcept;
    void setStepSingleNote (int step, int note) noexcept;
    void clearStepNotes (int step) noexcept;
    void setStepChord (int step, const tarnwick::ChordBits& notes) noexcept;  // one store; the lowest eight notes
    int getStepRootNote (int step) const noexcept;
    void setStepRootNote (int step, int note) noexcept;
    void setStepTrig (int step, const tarnwick::TrigFields&) noexcept;   // condition, ratchets, offset, velocity
    tarnwick::TrigFields getStepTrig (int step) const noexcept;
    void clearStepLocks (int step) noexcept;
    int getStepLockCount (int step) const noexcept;
    bool stepHasLocks (int step) const noexcept;
    bool hasStepLock (int step, int index) const noexcept;
    void setStepLock (int step, int index, float value) noexcept;
    float getStepLock (int step, int index) const noexcept;
    int getPlayingStep() const noexcept                         { return sequencer.playingStep(); }

    // The whole pattern at once, and back: only the fields that differ between `from` and
    // `to` are written, so undoing one edit leaves what changed after it in other ways
    // (automation of the length, another step's edit) alone.
    tarnwick::PatternSnapshot capturePattern() const;
    void applyPatternChange (const tarnwick::PatternSnapshot& from, const tarnwick::PatternSnapshot& to);

    // The window's undo and redo: the newest action is taken from the history and applied
    // under the lock a restore holds while it writes its pattern and clears the history, so
    // an undo that races a restore happens wholly before it or finds nothing to undo.
    // Returns the action applied, for the window to show.
    std::optional<tarnwick::PatternAction> undoPatternEdit();
    std::optional<tarnwick::PatternAction> redoPatternEdit();

    //==============================================================================
    // The bank of patterns (message thread). The operations above act on the edited pattern,
    // which follows the one that plays unless the window holds it on another.
    int getSelectedPattern() const noexcept;        // "sequencerPattern", 0-based
    // Asks for a pattern: it plays at once when the sequencer is stopped, else at the end of
    // the one that plays, or at the next step, keeping the place, when `immediately`.
    void selectPattern (int index, bool immediately = false);
    int getCurrentPattern() const noexcept;         // the one that plays, or plays first
    int getQueuedPattern() const noexcept           { return sequencer.queuedPattern(); }
    // The edited pattern is the current one unless the window holds another, with or without
    // a window; any thread, no lock.
    int getEditedPattern() const noexcept;
    bool isEditHeld() const noexcept                { return ! sequencer.editFollowsPlaying(); }
    void editPattern (int index);                   // holds the window on it; the current one follows again
    // The window's tick: the edited pattern follows the current one unless held (message thread).
    void followCurrentPattern();
    bool isPatternEmpty (int index) const noexcept; // no active step, no notes, no locks
    juce::String getPatternName (int index) const;
    static juce::String cleanPatternName (const juce::String&);
    static constexpr int maxPatternNameLength = 12;

    // Whole-pattern and step copies; each edit is one action of the history.
    tarnwick::PatternSnapshot capturePattern (int index) const;
    void copyPattern (int index);
    bool canPastePattern() const noexcept           { return patternClipboard.has_value(); }
    bool pastePattern (int index);
    bool clearPattern (int index);
    bool renamePattern (int index, const juce::String& name);
    bool copyStep (int fromPattern, int fromStep, int toPattern, int toStep);
    bool pasteStep (int toPattern, int toStep, const tarnwick::PatternSnapshot::Step&);

    // The chain, its mode and whether it loops (message thread). editChain sets all three as
    // one action of the history; the setters below are not recorded.
    bool editChain (const std::vector<tarnwick::ChainEntry>&, bool mode, bool loops);
    std::vector<tarnwick::ChainEntry> getChain() const;
    void setChain (const std::vector<tarnwick::ChainEntry>&);
    bool isChainMode() const noexcept               { return sequencer.chainMode(); }
    void setChainMode (bool on) noexcept            { sequencer.setChainMode (on); }
    bool doesChainLoop() const noexcept             { return sequencer.chainLoops(); }
    void setChainLoops (bool loops) noexcept        { sequencer.setChainLoops (loops); }

    // Shows the edited pattern's length on "sequencerLength" when another pattern became the
    // edited one (the window calls it as it refreshes).
    void showEditedLength();

    //==============================================================================
    // Presets (message thread, or the host's thread for its program calls).
    struct PresetIdentity
    {
        juce::String category, name;   // no name: a state that came from no preset
        bool isFactory = true;
    };

    // Loads a preset's saved state: the sound, and the patterns, chain, tempo and the pattern
    // chosen unless `keepPatternOnLoad`; the transport (run, host sync, fill) stays. One action
    // of the history, so undo brings back what was there (the transport again staying). False,
    // changing nothing, when the data is no state the restore reads.
    // `chosenByHost`: the host's own program change. The host then knows what it loaded, and
    // hears only that the program is current, not that the state changed besides (a host
    // takes that for an edit of the preset it has just loaded).
    bool loadPreset (const juce::MemoryBlock& presetState, const tarnwick::PresetEntry& entry, bool chosenByHost = false);
    bool loadFactoryPreset (int program, bool chosenByHost = false);
    PresetIdentity getCurrentPreset() const;
    // Changed since it was loaded or saved: a parameter of the sound or sequencer moved, or the
    // pattern history holds edits since.
    bool isPresetEdited() const;
    // The state to write as the user preset `entry`; once written, markPresetSaved makes it
    // the current preset.
    juce::MemoryBlock getStateAsPreset (const tarnwick::PresetEntry& entry);
    void markPresetSaved (const tarnwick::PresetEntry& entry);
    void markPresetRenamed (const tarnwick::PresetEntry& from, const tarnwick::PresetEntry& to);
    // The host hears of a changed program or state later, on the message thread; this tells
    // it now, when something is waiting (message thread).
    void tellHostNow()                                          { hostDisplayUpdate.handleUpdateNowIfNeeded(); }

    // A VST3 host's component handler, through which a program chosen in the window (not by
    // the host) reaches the host's own preset display. Held with a reference. Message thread.
    void setIComponentHandler (Steinberg::FUnknown* handler) override;
    std::atomic<bool> keepPatternOnLoad { false };

    // While on and the sequencer runs, a key pressed (MIDI in or the on-screen keyboard) sets
    // "sequencerTranspose" to its distance from middle C instead of sounding.
    std::atomic<bool> transposeLatch { false };
    // Step recording moves a note outside the key's scale to the nearest note of it.
    std::atomic<bool> scaleLock { false };
    bool isTransposeLatchPlaying() const noexcept;   // the latch is on and the sequencer runs

    // What the audio thread sets from MIDI reaches a parameter on the message thread: the
    // bend range a controller set (registered parameter 0) and the transposition the latch
    // took from a key. The audio thread leaves the value here and plays it at once.
    struct ParameterFollower : juce::Timer
    {
        static constexpr int noValue = std::numeric_limits<int>::min();
        ParameterFollower (KorvaneAudioProcessor& p, const char* id) : processor (p), parameterId (id) {}
        ~ParameterFollower() override { stopTimer(); }
        void timerCallback() override;
        KorvaneAudioProcessor& processor;
        const char* parameterId;
        std::atomic<int> pending { noValue };
    };

    ParameterFollower bendRangeFollower { *this, tarnwick::bendRangeParameterId };
    ParameterFollower mpeModeFollower { *this, tarnwick::mpeModeParameterId };
    ParameterFollower mpeBendRangeFollower { *this, tarnwick::mpeBendRangeParameterId };
    ParameterFollower transposeFollower { *this, tarnwick::SequencerParameterIds::transpose };

    //==============================================================================
    // MIDI learn: hardware controllers bound to parameters (message and host threads). Kept
    // in the saved state, and kept when a preset loads: they belong to the player's setup,
    // not to a sound. Mappings a document may not hold are dropped (see usableMidiMappings).
    std::vector<tarnwick::MidiMapping> getMidiMappings() const;
    void setMidiMappings (const std::vector<tarnwick::MidiMapping>&);
    bool isMappableParameter (const juce::String& parameterId) const;
    // Counts every setMidiMappings (a restore's too), so a window can tell the mappings changed.
    int getMidiMappingsVersion() const noexcept     { return midiMappingsVersion.load(); }

    // A new instance starts with the mappings the player saved as the default (see
    // defaultMidiMapFile), until a restored state brings its own. Saving writes the
    // mappings there now; the result says why it failed.
    juce::Result saveMidiMappingsAsDefault() const;

    // The latest controller heard on any channel ((channel << 8) | number, -1: none), for MIDI learn.
    std::atomic<int> learnHeard { -1 };
    void handleMappedController (int channel, int number, int value) noexcept;   // audio thread
    // Hands what learned controllers set to the host now (message thread; a timer does it too).
    void tellHostOfMidiMovesNow();

    //==============================================================================
    // Microtuning: a Scala scale and keyboard mapping give every note its frequency; none is
    // twelve equal tones, as before tunings existed. Kept in the saved state (the files'
    // texts); a preset brings its own or keeps the one there is. Message and host threads.
    void setTuning (std::optional<tarnwick::Tuning>);
    std::optional<tarnwick::Tuning> getTuning() const;
    int getTuningVersion() const noexcept           { return tuningVersion.load(); }

    // The note's frequency as the tuning gives it: 0 without a tuning (the voices' own twelve
    // equal tones), -1 for a key the tuning leaves out. Any thread, no lock.
    double tunedFrequency (int note) const noexcept
    {
        if (! tuned.load (std::memory_order_acquire) || ! juce::isPositiveAndBelow (note, 128))
            return 0.0;

        const auto frequency = tunedFrequencies[(size_t) note].load (std::memory_order_relaxed);
        return frequency > 0.0 ? frequency : -1.0;
    }

    //==============================================================================
    // Parameter locks.
    void clearActiveLocks() noexcept;
    void setActiveLock (int slot, float value) noexcept;   // one live lock, as a step's would be
    float getEffectiveParameterValue (int lockIndex, const juce::String& parameterId) const;

    //==============================================================================
    // Sample import (message thread).
    bool loadSample (const juce::File& file);
    juce::String getSampleDisplayName() const;
    std::shared_ptr<const SampleData> getLoadedSample() const;   // message and host threads
    void readSequencerState (const juce::ValueTree& patternTree);

    //==============================================================================
    // Engine operations called from processBlock (audio thread).
    void advanceSequencer (juce::MidiBuffer& midi, int numSamples);
    void triggerStep (int step, int samplePosition, double stepLengthSamples, juce::MidiBuffer& midi);
    void updateVoiceParameters() noexcept;          // reads the voice parameters for the block
    void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    // `live`: from the host or the on-screen keyboard, not from the sequencer.
    void handleMidiEvent (const juce::MidiMessage& message, bool live = false) noexcept;
    void handleExpression (const juce::MidiMessage& message) noexcept;
    void handleController (int number, int value) noexcept;
    void changeExpression (float switchValue, float rangeValue) noexcept;

    // The switch, the bend range and the expressive controller's zone and bend range, read
    // in a block after one of them moved; only a change costs more.
    void updateExpression() noexcept
    {
        if (! expressionActivity.moved.load (std::memory_order_relaxed))
            return;

        expressionActivity.moved.store (false, std::memory_order_relaxed);
        const auto switchValue = midiExpressionValue->load (std::memory_order_relaxed);
        const auto rangeValue = bendRangeValue->load (std::memory_order_relaxed);
        const auto mpeModeRead = mpeModeValue->load (std::memory_order_relaxed);
        const auto mpeRangeRead = mpeBendRangeValue->load (std::memory_order_relaxed);

        if (switchValue != expression.switchValue || rangeValue != expression.rangeValue)
            changeExpression (switchValue, rangeValue);

        if (mpeModeRead != mpe.modeValue || mpeRangeRead != mpe.rangeValue)
            changeMpe (mpeModeRead, mpeRangeRead);
    }
    void changeMpe (float modeValue, float rangeValue) noexcept;
    // A note's own channel's gestures, and the messages that set up the zone; true when the
    // message was one of them and needs nothing else.
    bool followRegisteredParameter (int channel, int number, int value) noexcept;
    void handleMemberExpression (int channel, const juce::MidiMessage& message) noexcept;
    void setMpeZone (tarnwick::MpeZone zone) noexcept;
    void setMpeBendRange (int semitones) noexcept;
    tarnwick::MpeZone getMpeZone() const noexcept   { return mpe.zone; }   // audio thread, or with it stopped
    void liftPedals() noexcept;
    void releasePedalledNotes() noexcept;
    void startVoice (int note, float velocity) noexcept;
    void releaseNote (int note) noexcept;
    void allNotesOff (bool immediate) noexcept;
    void processSendEffects (juce::AudioBuffer<float>& buffer) noexcept;
    void applyMasterStage (juce::AudioBuffer<float>& buffer) noexcept;

    float renderOscillator (double& phase, int wave, double frequency) const noexcept;
    static float polyBlep (float t, float dt) noexcept;
    float renderSampleOscillator (double& position, const SampleData* sample, double frequency) const noexcept;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;

    // The keys the on-screen keyboard plays, from the thread that pressed them (the keyboard
    // state calls its listeners one at a time, under its own lock) to the audio thread, which
    // plays them at the start of its next block without taking that lock.
    struct KeyboardActivity : juce::MidiKeyboardState::Listener
    {
        struct Key
        {
            int channel = 1, note = 0;
            float velocity = 0.0f;
            bool on = false;
        };

        void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override    { push ({ channel, note, velocity, true }); }
        void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override   { push ({ channel, note, velocity, false }); }

        void push (const Key& key) noexcept
        {
            const auto scope = fifo.write (1);   // a key beyond the room is dropped

            if (scope.blockSize1 > 0)
                keys[(size_t) scope.startIndex1] = key;
            else if (scope.blockSize2 > 0)
                keys[(size_t) scope.startIndex2] = key;
        }

        static constexpr int capacity = 512;
        std::array<Key, capacity> keys {};
        juce::AbstractFifo fifo { capacity };
    } keyboardActivity;

    void playKeyboardKeys() noexcept;   // audio thread

    // Notes struck live (MIDI in, the on-screen keyboard) since the window last looked: the
    // chord step recording takes. Set by the audio thread, taken by the window.
    std::array<std::atomic<std::uint64_t>, 2> struckNotes {};

    // Set whenever a lockable parameter moves (the parameter state calls its listeners on
    // the thread that moved it, after storing the value); while it is clear and no lock is
    // live, the values read for the last block still hold.
    struct ParameterActivity : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float) override  { moved.store (true); }
        std::atomic<bool> moved { true };
    } parameterActivity;

    // The same for the LFOs' and the matrix's parameters: while it is clear and the lockable
    // ones read as they did, the matrix built for the last block still holds.
    ParameterActivity modulationActivity;

    // The same for the parameters of the player's gestures (see updateExpression).
    ParameterActivity expressionActivity;
    static constexpr std::array<const char*, 4> expressionParameterIds {
        tarnwick::midiExpressionParameterId, tarnwick::bendRangeParameterId, tarnwick::mpeModeParameterId, tarnwick::mpeBendRangeParameterId
    };
    std::array<float, tarnwick::numLockSlots - tarnwick::numKnobLockSlots> modulationBlockValues {};   // as the matrix was built with
    tarnwick::SendEffects sendEffects;
    tarnwick::MasterStage masterStage;
    tarnwick::VoiceBank voiceBank;
    tarnwick::Sequencer sequencer;
    tarnwick::PatternHistory patternHistory;    // the window's edits; message and host threads only
    std::mutex patternChangeLock;               // undo, redo and restore; never the audio thread
    std::array<float, tarnwick::numLockSlots> blockValues {};   // effective values, read once a block
    bool blockValuesHaveLocks = true;                            // blockValues were read with live locks
    bool silenceHint = false;        // within processBlock: the buffer is known to hold only zeros
    bool blockValuesFresh = false;   // within processBlock: blockValues holds the block's values
    std::array<std::atomic<std::uint64_t>, 2> heldNotes {};
    juce::CriticalSection sampleLock;
    juce::String sampleFilePath;
    double currentSampleRate = 44100.0;


    // An LV2 host learns the parameters' values only from the plug-in's own messages, and
    // the wrapper sends one only for a value that moves. Every value is announced once the
    // wrapper is ready to listen (it prepares the plug-in after that) and after each restore,
    // on the message thread.
    struct ValueAnnouncer : juce::AsyncUpdater
    {
        explicit ValueAnnouncer (juce::AudioProcessor& p) : processor (p) {}
        void handleAsyncUpdate() override;
        juce::AudioProcessor& processor;
    };

    // Tells the host what changed, later, on the message thread. A host may hold a lock of
    // its own across a call into the plug-in (a program change from its preset menu) and
    // take it again when it hears of the change, so the plug-in never calls back into the host
    // from within such a call.
    struct HostDisplayUpdate : juce::AsyncUpdater
    {
        explicit HostDisplayUpdate (KorvaneAudioProcessor& p) : processor (p) {}
        ~HostDisplayUpdate() override { cancelPendingUpdate(); }
        // `chosenHere`: a program the plug-in chose itself, which the host did not see coming.
        void post (const ChangeDetails&, bool chosenHere = false);
        void handleAsyncUpdate() override;
        KorvaneAudioProcessor& processor;
        std::atomic<int> pending { 0 };
    };

private:
    // Effective value of a lockable parameter: the live lock when it is finite (limited
    // to the parameter's range), else the parameter's own value.
    float effective (int slot) const noexcept
    {
        const auto lock = sequencer.activeLocks()[(size_t) slot];

        if (std::isfinite (lock))
            return juce::jlimit (lockRanges[(size_t) slot].getStart(), lockRanges[(size_t) slot].getEnd(), lock);

        return lockableValues[(size_t) slot]->load (std::memory_order_relaxed);
    }

    float plainValue (std::atomic<float>* value) const noexcept { return value->load (std::memory_order_relaxed); }

    // Within processBlock, the value read for the block; elsewhere, the value now.
    float blockValue (int slot) const noexcept
    {
        return blockValuesFresh ? blockValues[(size_t) slot] : effective (slot);
    }

    void publishSample (std::shared_ptr<const SampleData> newSample);

    // Parameter values held once, so the audio thread never looks an ID up by string.
    std::array<std::atomic<float>*, tarnwick::numLockSlots> lockableValues {};
    std::array<juce::Range<float>, tarnwick::numLockSlots> lockRanges {};
    std::atomic<float>* runValue = nullptr;
    std::atomic<float>* syncValue = nullptr;
    std::atomic<float>* bpmValue = nullptr;
    std::atomic<float>* gateValue = nullptr;
    std::atomic<float>* lengthValue = nullptr;
    std::atomic<float>* swingValue = nullptr;
    std::atomic<float>* fillValue = nullptr;
    std::atomic<float>* directionValue = nullptr;
    std::atomic<float>* patternValue = nullptr;
    std::atomic<float>* oscQualityValue = nullptr;
    std::atomic<float>* voiceMixValue = nullptr;
    std::atomic<float>* midiExpressionValue = nullptr;
    std::atomic<float>* bendRangeValue = nullptr;
    std::atomic<float>* mpeModeValue = nullptr;
    std::atomic<float>* mpeBendRangeValue = nullptr;
    std::atomic<float>* transposeValue = nullptr;
    std::atomic<float>* keyValue = nullptr;
    std::atomic<float>* scaleValue = nullptr;

    // The LFOs' and the matrix's parameters that no step locks; the others are lock slots.
    struct LfoValues { std::atomic<float>* sync = nullptr, * mode = nullptr, * phase = nullptr, * delay = nullptr, * fade = nullptr; };
    struct SlotValues { std::atomic<float>* source = nullptr, * destination = nullptr, * via = nullptr; };
    std::array<LfoValues, tarnwick::numLfos> lfoValues {};
    std::array<SlotValues, tarnwick::numModulationSlots> slotValues {};
    void updateModulation() noexcept;

    int transposeFromKey = ParameterFollower::noValue;   // audio thread: the latch's, until the parameter has it
    bool transposeLatchActive = false;                   // audio thread, for the block

    // The keyboard player's gestures, audio thread only: the bend wheel's last position
    // (-1 … +1), the pedals, the notes whose keys are down, the notes a pedal holds after
    // their keys came up, and the notes the sostenuto pedal caught.
    struct Expression
    {
        double bend = 0.0;
        int bendRange = -1;
        float switchValue = -1.0f, rangeValue = -1.0f;   // the parameters as last read
        bool on = false, sustain = false, sostenuto = false;
        int wheelCoarse = 0, wheelFine = 0;               // controllers 1 and 33
        int registeredCoarse = 127, registeredFine = 127; // the registered parameter chosen (127, 127: none)
        std::array<std::uint64_t, 2> keysDown {}, heldByPedal {}, caughtBySostenuto {};
    };

    Expression expression;

    // An expressive controller's zone, audio thread only: the note channels' bends (-1 … +1),
    // the registered parameter each channel has chosen, and the notes the sustain pedal holds
    // on each note channel after their keys came up.
    struct Mpe
    {
        tarnwick::MpeZone zone;
        int bendRange = tarnwick::defaultMpeBendRange;
        float modeValue = -1.0f, rangeValue = -1.0f;     // the parameters as last read
        std::array<double, 17> bend {};
        std::array<std::uint8_t, 17> registeredCoarse, registeredFine;
        std::array<std::array<std::uint64_t, 2>, 17> heldByPedal {};

        Mpe()   { registeredCoarse.fill (127); registeredFine.fill (127); }
    };

    Mpe mpe;

    // "sequencerLength" is the edited pattern's length: whoever moves it (the window, a
    // host's automation, a restore) sets that pattern's length, on the thread that moved it.
    struct LengthFollower : juce::AudioProcessorValueTreeState::Listener
    {
        explicit LengthFollower (KorvaneAudioProcessor& p) : processor (p) {}
        void parameterChanged (const juce::String&, float value) override;
        KorvaneAudioProcessor& processor;
        std::atomic<int> mirroring { 0 };   // while above 0, the parameter only shows a length

        // For a scope in which the parameter moves without being an edit (any thread).
        struct Mirror
        {
            explicit Mirror (LengthFollower& f) : follower (f)  { follower.mirroring.fetch_add (1); }
            ~Mirror()                                           { follower.mirroring.fetch_sub (1); }
            LengthFollower& follower;
        };
    } lengthFollower { *this };

    std::array<tarnwick::SequencerStep, tarnwick::numSteps>& editedSteps() noexcept                { return sequencer.patternAt (getEditedPattern()).steps; }
    const std::array<tarnwick::SequencerStep, tarnwick::numSteps>& editedSteps() const noexcept    { return sequencer.patternAt (getEditedPattern()).steps; }

    std::vector<tarnwick::MidiMapping> midiMappings;
    mutable std::mutex midiMappingsLock;         // message and host threads, never the audio thread
    std::atomic<int> midiMappingsVersion { 0 };

    // The mappings as the audio thread reads them: published and announced as the sample is
    // (see acquireSample); the tables live on the message and host threads under their lock.
    using MidiMapTable = tarnwick::MidiMapTable;
    MidiMapTable* acquireMidiMap() noexcept;
    void publishMidiMap (const std::vector<tarnwick::MidiMapping>&);
    void retireMidiMaps();
    void tellHostOfMidiMoves (MidiMapTable*);
    std::atomic<MidiMapTable*> publishedMidiMap { nullptr }, midiMapInUse { nullptr };
    MidiMapTable* blockMidiMap = nullptr;        // the audio thread's, for this block, taken at its first controller
    bool midiMapAcquired = false;
    std::vector<std::unique_ptr<MidiMapTable>> midiMapTables;
    std::mutex midiMapTablesLock;

    struct MidiMapFollower : juce::Timer
    {
        explicit MidiMapFollower (KorvaneAudioProcessor& p) : processor (p) {}
        ~MidiMapFollower() override { stopTimer(); }
        void timerCallback() override;
        KorvaneAudioProcessor& processor;
    } midiMapFollower { *this };
    void writeMidiMappings (juce::ValueTree& state) const;
    void readMidiMappings (juce::ValueTree& state);

    // The tuning's table, each entry swapped in on its own: a note that starts while a new
    // tuning comes in takes the old frequency or the new one, never a torn one.
    std::array<std::atomic<double>, 128> tunedFrequencies {};
    std::atomic<bool> tuned { false };
    std::optional<tarnwick::Tuning> tuning;
    mutable std::mutex tuningLock;               // message and host threads
    std::atomic<int> tuningVersion { 0 };
    void writeTuning (juce::ValueTree& state) const;
    void readTuning (juce::ValueTree& state);

    std::array<juce::String, tarnwick::numPatterns> patternNames;
    mutable std::mutex patternNamesLock;         // message and host threads
    std::optional<tarnwick::PatternSnapshot> patternClipboard;
    bool recordPatternEdit (const tarnwick::PatternSnapshot& before, tarnwick::PatternSnapshot after, int step, bool editsChain = false);
    void setPatternNameNow (int index, const juce::String& name);
    void writeSequencerState (juce::ValueTree& state);
    void readPatternBank (juce::ValueTree& state);
    bool restoreState (const void* data, int sizeInBytes, bool clearsHistory);
    void writeState (juce::MemoryBlock&);   // getStateInformation, with the whole-state lock held
    std::optional<tarnwick::PatternAction> stepThroughHistory (bool back);   // undo, or redo
    // A state restored as a preset load or its undo, keeping the transport as it is now.
    bool restoreKeepingTransport (const juce::MemoryBlock& state);
    // Whole-state changes (restores, preset loads and their undo) happen one at a time, from
    // whichever thread; taken before patternChangeLock, never the other way round.
    std::mutex wholeStateLock;
    // The document a preset loads as: the preset's, with the transport (and the pattern,
    // when kept) of the current one, and every parameter it does not name at its default.
    std::unique_ptr<juce::XmlElement> presetDocument (const juce::XmlElement& preset, const juce::XmlElement& current,
                                                      bool keepsPattern, const tarnwick::PresetEntry& entry) const;

    // The preset the state came from, and what it was when loaded, to tell an edit.
    void writePresetIdentity (juce::ValueTree& state) const;
    void readPresetIdentity (const juce::ValueTree& state);
    void takePresetBaseline();
    std::vector<float> soundValues() const;
    // Every parameter but the transport, the chosen pattern and the length it shows, held once.
    std::vector<juce::AudioProcessorParameter*> soundParameters;
    // Whether the sound and every pattern are what a new instance has (the Default preset).
    bool playsTheDefaultPreset() const;
    std::vector<float> defaultSoundValues;
    tarnwick::PatternSnapshot defaultPattern;
    PresetIdentity currentPreset;
    bool presetEditedWhenRestored = false;
    std::vector<float> presetBaseline;
    std::uint64_t presetBaselineEdit = 0;        // the history's newest action then
    mutable std::mutex presetLock;               // message and host threads
    std::atomic<int> currentProgram { 0 };
    bool hasUserProgram() const noexcept;
    Steinberg::FUnknown* componentHandler = nullptr;   // the VST3 host's, referenced
    void tellVst3HostOfProgramChosenHere();

    int preparedBlockSize = 0;

    // The sequencer's notes for the block, kept apart from the host's buffer (whose room the
    // host chose) in room reserved for the fastest pattern a prepared block can hold.
    juce::MidiBuffer sequencedMidi;
    ValueAnnouncer valueAnnouncer { *this };
    HostDisplayUpdate hostDisplayUpdate { *this };
    void announceValuesToLv2Host();

    // The loaded sample reaches the audio thread as a plain pointer. The audio thread
    // announces the one it renders with in `sampleInUse` and checks that it is still the
    // published one; a replaced sample is freed only once it is not announced. Every step
    // is sequentially consistent, so this holds on weakly ordered processors too. The
    // owners, and the samples replaced but possibly still announced, live on the message
    // and host threads under `retiredSamplesLock`; the audio thread never takes it.
    const SampleData* acquireSample() noexcept;
    std::atomic<const SampleData*> publishedSample { nullptr }, sampleInUse { nullptr };
    const SampleData* blockSample = nullptr;  // the audio thread's sample for this block
    std::shared_ptr<const SampleData> loadedSample;
    std::vector<std::shared_ptr<const SampleData>> retiredSamples;
    juce::CriticalSection retiredSamplesLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvaneAudioProcessor)
};
