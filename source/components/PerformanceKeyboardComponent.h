#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <cstdint>
#include <functional>

// The on-screen keyboard. A mouse click reports its key for chord editing instead of playing
// it; notes that reach the keyboard state from MIDI still light their keys as usual. A strip
// of markers above the keys shows the notes the processor holds and the selected step's chord.
class PerformanceKeyboardComponent : public juce::MidiKeyboardComponent,
                                     public juce::SettableTooltipClient
{
public:
    static constexpr int markerStripHeight = 14;

    explicit PerformanceKeyboardComponent (juce::MidiKeyboardState& keyboardState);

    // The editor sets the tooltip; the text lives here beside the behaviour it explains.
    static juce::String getDefaultTooltip();

    void setHeldNotes (const juce::BigInteger& notes);
    void setChordNotes (const juce::BigInteger& notes);
    // Pitch classes of the key's scale (bit n: pitch class n from C) get a mark; 0: none.
    void setScaleMask (std::uint16_t mask);

    std::function<void (int note)> onKeyClicked;

    void paint (juce::Graphics&) override;

protected:
    bool mouseDownOnKey (int midiNoteNumber, const juce::MouseEvent&) override;
    bool mouseDraggedToKey (int midiNoteNumber, const juce::MouseEvent&) override;

    // The framework asks for this only once the component sits in a window; it is not
    // private so that a subclass, or a test without a display, can reach the handler too.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void paintMarkerStrip (juce::Graphics&);

    juce::BigInteger heldNoteMarks;
    juce::BigInteger chordNoteMarks;
    std::uint16_t scaleMask = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PerformanceKeyboardComponent)
};
