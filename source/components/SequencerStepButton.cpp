/*
 * Paints one sequencer step and describes it in words, both from the same stored fields. The owner
 * pushes those fields in through setStepState and setTrigMarks, which ignore unchanged values and
 * otherwise store, repaint and tell the accessibility handler, in that order. The handler keeps no
 * copy of the state: it asks the button each time, so it need not be rebuilt when the step
 * changes.
 */
#include "components/SequencerStepButton.h"
#include "components/NoteNames.h"
#include "components/Palette.h"

using namespace tarnwick;

namespace
{
    // A toggle in the user's eyes: a click switches the step on or off (a Ctrl-click only
    // selects it, which the editor decides). The button itself is not a framework toggle,
    // so the state comes from the step rather than from getToggleState.
    class StepButtonAccessibilityHandler : public juce::AccessibilityHandler
    {
    public:
        // A press from assistive technology goes through triggerClick, so it ends in the same
        // onClick as a mouse click. The active flag is private to the button, which is why it
        // arrives as a function.
        StepButtonAccessibilityHandler (SequencerStepButton& buttonToWrap, std::function<bool()> isStepActive)
            : juce::AccessibilityHandler (buttonToWrap, juce::AccessibilityRole::toggleButton,
                                          juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                                                  [&buttonToWrap] { buttonToWrap.triggerClick(); }),
                                          { std::make_unique<StateText> (buttonToWrap) }),
              isActive (std::move (isStepActive))
        {
        }

        juce::AccessibleState getCurrentState() const override
        {
            // Checkable is set in both cases, so an inactive step is announced as unchecked rather
            // than as something that has no checked state.
            auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
            return isActive() ? state.withChecked() : state;
        }

    private:
        class StateText : public juce::AccessibilityTextValueInterface
        {
        public:
            explicit StateText (SequencerStepButton& b) : button (b) {}

            // The description is derived from the step, so it can be read but not set, and
            // setValueAsString ignores its text.
            bool isReadOnly() const override                        { return true; }
            juce::String getCurrentValueAsString() const override   { return button.getStateDescription(); }
            void setValueAsString (const juce::String&) override    {}

        private:
            SequencerStepButton& button;
        };

        std::function<bool()> isActive;
    };
}

// The index counts from zero and the name from one: index 0 becomes "Step 1".
SequencerStepButton::SequencerStepButton (int index)
    : juce::Button ("Step " + juce::String (index + 1)),
      stepIndex (index)
{
    setTitle (getName());
    // Clicking a step does not move the keyboard focus onto it.
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void SequencerStepButton::setStepState (bool newIsActive, bool newIsSelected, bool newIsPlaying, bool newHasLocks,
                                        bool newIsInPattern, int newRootNote, int newNoteCount)
{
    // Every field set below must also be compared here. One left out would change without a
    // repaint or an announcement until some other field changed with it.
    if (newIsActive == isActive && newIsSelected == isSelected && newIsPlaying == isPlaying && newHasLocks == hasLocks
        && newIsInPattern == isInPattern && newRootNote == rootNote && newNoteCount == noteCount)
        return;

    isActive = newIsActive;
    isSelected = newIsSelected;
    isPlaying = newIsPlaying;
    hasLocks = newHasLocks;
    isInPattern = newIsInPattern;
    rootNote = newRootNote;
    noteCount = newNoteCount;

    // A disabled framework button ignores clicks, which is how steps beyond the pattern stay out of reach.
    setEnabled (isInPattern);
    repaint();

    // Sent after the fields are stored, because a client that reacts by asking for the value gets
    // a description built from them. There may be no handler yet, hence the check.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void SequencerStepButton::setTrigMarks (const juce::String& marks)
{
    // The marks are part of the spoken description as well as the picture, so a change needs both
    // the repaint and the event.
    if (marks == trigMarks)
        return;

    trigMarks = marks;
    repaint();

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

juce::String SequencerStepButton::getNoteLabel() const
{
    // A count of zero or less hides rootNote, which keeps its value even when the step has no
    // notes.
    if (noteCount <= 0)
        return "---";

    if (noteCount == 1)
        return noteName (rootNote);

    // The number is how many notes come on top of the root: a count of 3 gives the root's name
    // followed by " +2".
    return noteName (rootNote) + " +" + juce::String (noteCount - 1);
}

juce::String SequencerStepButton::getStateDescription() const
{
    // Nothing else about the step is mentioned once it lies outside the pattern, even if it is
    // active or has notes.
    if (! isInPattern)
        return "outside the pattern";

    // The order of the parts is fixed. An active, selected step marked "x3" without notes reads
    // "active, selected, plays x3, no notes".
    juce::StringArray parts { isActive ? "active" : "inactive" };

    if (isSelected)  parts.add ("selected");
    if (isPlaying)   parts.add ("playing");
    if (hasLocks)    parts.add ("parameter locks");
    if (trigMarks.isNotEmpty())  parts.add ("plays " + trigMarks);

    parts.add (noteCount > 0 ? getNoteLabel() : "no notes");
    return parts.joinIntoString (", ");
}

void SequencerStepButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto width = getWidth();
    const auto height = getHeight();
    // The body is inset by 0.75 on each side, so a width of 40 gives a body from 0.75 to 39.25.
    // The limit at zero keeps a tiny button from getting a negative size.
    const auto innerWidth = juce::jmax (0.0f, (float) width - 1.5f);
    const auto innerHeight = juce::jmax (0.0f, (float) height - 1.5f);
    const auto body = juce::Rectangle<float> (0.75f, 0.75f, innerWidth, innerHeight);
    constexpr float cornerRadius = 5.0f;

    // This is only the starting colour. The first matching case below adjusts or replaces it, so a
    // playing step looks the same whether or not it is active, pressed or hovered.
    auto bodyColour = isInPattern && isActive ? palette::accentOrange.withAlpha ((juce::uint8) 0xB8)
                                              : palette::backgroundDark;

    // Steps beyond the pattern are the darkest thing in the row and ignore the mouse.
    if (! isInPattern)
        bodyColour = bodyColour.darker (0.36f);
    else if (isPlaying)
        bodyColour = palette::accentTeal.withAlpha ((juce::uint8) 0xC7);
    else if (shouldDrawButtonAsDown)
        bodyColour = bodyColour.darker (0.2f);
    else if (shouldDrawButtonAsHighlighted)
        bodyColour = bodyColour.brighter (0.12f);

    // The shadow goes first, two pixels lower, so the body covers all but its lower edge.
    g.setColour (palette::black (0x47));
    g.fillRoundedRectangle (body.translated (0.0f, 2.0f), cornerRadius);

    g.setColour (bodyColour);
    g.fillRoundedRectangle (body, cornerRadius);

    if (isInPattern)
        g.setColour (isSelected ? palette::textBright : palette::outlineGrey);
    else
        g.setColour (palette::lineGrey.withAlpha ((juce::uint8) 0x73));

    g.drawRoundedRectangle (body, cornerRadius, isSelected ? 2.0f : 1.0f);

    if (isPlaying)
    {
        g.setColour (palette::textBright.withAlpha ((juce::uint8) 0xE6));
        // The bar keeps four pixels clear of the body on either side: at width 40 it runs from
        // 4.75 to 35.25.
        g.fillRoundedRectangle ({ 4.75f, 4.75f, juce::jmax (0.0f, innerWidth - 8.0f), 2.5f }, 1.25f);
    }

    // Active and playing steps have a coloured fill, so their texts use other colours than those
    // on the dark fill.
    const auto isLit = isActive || isPlaying;

    if (! isInPattern)
        g.setColour (palette::textMuted.withAlpha ((juce::uint8) 0x47));
    else
        g.setColour (isLit ? palette::backgroundDeep : palette::textMuted);

    g.setFont (juce::Font (11.5f, juce::Font::bold));
    // Padded to two digits, so index 0 shows "01". It is centred in the top 30 pixels, or in the
    // whole height if that is less.
    g.drawText (juce::String (stepIndex + 1).paddedLeft ('0', 2), juce::Rectangle<int> (0, 0, width, juce::jmin (height, 30)),
                juce::Justification::centred, true);

    if (! isInPattern)
        g.setColour (palette::textMuted.withAlpha ((juce::uint8) 0x38));
    else
        g.setColour (isLit ? palette::textBright : palette::textMuted.withAlpha ((juce::uint8) 0xC7));

    g.setFont (juce::Font (10.0f, juce::Font::bold));
    // Takes the space from 28 pixels down to five above the bottom: at height 60 that is 28 to 55.
    // In a button too short for it the height becomes zero.
    g.drawText (getNoteLabel(), juce::Rectangle<int> (0, 28, width, juce::jmax (0, juce::jmax (0, height - 28) - 5)),
                juce::Justification::centred, true);

    if (isInPattern && trigMarks.isNotEmpty())
    {
        g.setColour (isLit ? palette::backgroundDeep : palette::accentTeal);
        g.setFont (juce::Font (9.0f, juce::Font::bold));
        // A ten-pixel strip that ends four pixels above the bottom: at height 60 it covers 46 to
        // 56.
        g.drawText (trigMarks, juce::Rectangle<int> (5, juce::jmax (0, height - 14), juce::jmax (0, width - 10), 10),
                    juce::Justification::centredLeft, true);
    }

    if (isInPattern && hasLocks)
    {
        g.setColour (palette::lockYellow);
        // The dot's right edge lies four pixels inside the body's: at width 40 it spans 31.25 to
        // 35.25.
        g.fillEllipse (innerWidth + 0.75f - 8.0f, 5.75f, 4.0f, 4.0f);
    }
}

std::unique_ptr<juce::AccessibilityHandler> SequencerStepButton::createAccessibilityHandler()
{
    // The function reads the member at each call, so the handler sees the current state and not
    // the one it was created with.
    return std::make_unique<StepButtonAccessibilityHandler> (*this, [this] { return isActive; });
}
