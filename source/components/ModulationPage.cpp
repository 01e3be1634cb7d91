/*
 * Builds and runs the page of LFO and modulation matrix controls, each tied to a parameter of the
 * state. addControl makes every control and keeps it in `controls`; `lfos` and `rows` only point
 * into that list. Normally attachments carry values between controls and parameters. In lock mode
 * the lockable controls are detached, show the values showLocks gives them and report edits
 * through onLockEdit, until setLockMode puts the parameters' values back.
 */
#include "components/ModulationPage.h"
#include "components/EditorLayout.h"
#include "components/LearnableControl.h"
#include "components/Palette.h"
#include "engine/ParameterLayout.h"

#include <cmath>

using namespace tarnwick;

namespace
{
    constexpr int gap = 12;
    constexpr int captionHeight = 16, boxHeight = 24;

    // A panel's inside below its title row, as the sound panels have it.
    juce::Rectangle<int> insideOf (juce::Rectangle<int> panel)
    {
        // A panel of 300 by 200 leaves 280 by 156: 10 pixels off each side, then 24 for the title
        // row.
        auto inside = panel.reduced (10);
        inside.removeFromTop (24);
        return inside;
    }

    juce::Font captionFont()    { return juce::Font (10.5f, juce::Font::bold).withExtraKerningFactor (0.08f); }

    // Also the colour markLockedSlots gives back to a caption whose slot has no lock.
    const auto captionColour = palette::textMuted;
}

//==============================================================================
// One control and its parameter: a knob or bar for a float, a combo box for a choice.
struct ModulationPage::Control
{
    juce::String parameterId;
    int lockSlot = -1;    // -1: not lockable
    // Exactly one of slider and box is set, by addControl; the methods below take the box whenever
    // there is no slider.
    std::unique_ptr<juce::Slider> slider;
    std::unique_ptr<juce::ComboBox> box;
    juce::Label caption;
    // The attachments are declared after the slider and box, so they are destroyed before the
    // controls they listen to.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> boxAttachment;
    // The value held when lock mode came on; it is shown again for a slot without a lock and when
    // the mode ends.
    double valueBeforeLocks = 0.0;

    juce::Component& component()    { return slider != nullptr ? static_cast<juce::Component&> (*slider) : *box; }

    // For a combo box this is the index from 0, the same number that show() takes back.
    double getValue() const
    {
        return slider != nullptr ? slider->getValue() : (double) box->getSelectedItemIndex();
    }

    // Sends no notification, so controlChanged does not run; a caller that changes an LFO's shape,
    // phase or sync this way must refresh its view itself.
    void show (double value)
    {
        if (slider != nullptr)
            slider->setValue (value, juce::dontSendNotification);
        else
            box->setSelectedItemIndex (juce::roundToInt (value), juce::dontSendNotification);
    }

    // A new attachment shows the parameter's current value.
    void attach (juce::AudioProcessorValueTreeState& state)
    {
        // Does nothing when already attached. A second attachment on one control would write each
        // change to the parameter twice.
        if (slider != nullptr && sliderAttachment == nullptr)
            sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, *slider);
        else if (box != nullptr && boxAttachment == nullptr)
            boxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, parameterId, *box);
    }

    // From here the control's moves no longer reach the parameter, and changes of the parameter no
    // longer move the control.
    void detach()
    {
        sliderAttachment.reset();
        boxAttachment.reset();
    }
};

//==============================================================================
ModulationPage::Look::Look()
{
    setColour (juce::ComboBox::backgroundColourId, palette::backgroundDark);
    setColour (juce::ComboBox::outlineColourId, palette::outlineGrey);
    setColour (juce::ComboBox::textColourId, palette::textBright);
    setColour (juce::ComboBox::arrowColourId, palette::textMuted);
    setColour (juce::ComboBox::focusedOutlineColourId, palette::modulationMagenta);
    setColour (juce::PopupMenu::backgroundColourId, palette::panelFill);
    setColour (juce::PopupMenu::textColourId, palette::textBright);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, palette::modulationMagenta.withAlpha ((juce::uint8) 0x55));
    setColour (juce::PopupMenu::highlightedTextColourId, palette::textBright);
}

juce::Font ModulationPage::Look::getComboBoxFont (juce::ComboBox& box)
{
    // Six tenths of the box's height, at most 13: a box 20 high gets 12, one 24 high would get
    // 14.4 and is held at 13.
    return juce::Font (juce::jmin (13.0f, (float) box.getHeight() * 0.6f));
}

void ModulationPage::Look::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The text ends 18 pixels before the right edge, which leaves room for the arrow that
    // drawComboBox centres 15 pixels from that edge.
    label.setBounds (2, 1, juce::jmax (0, box.getWidth() - 20), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
    label.setMinimumHorizontalScale (0.8f);
}

// The button rectangle that JUCE passes in is ignored; the arrow is placed from the width alone,
// in step with positionComboBoxText.
void ModulationPage::Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto bounds = juce::Rectangle<int> (width, height).toFloat().reduced (0.5f);
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (bounds, 4.0f);
    g.setColour (box.findColour (box.hasKeyboardFocus (false) ? juce::ComboBox::focusedOutlineColourId : juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (bounds, 4.0f, 1.0f);

    const auto arrowX = (float) width - 15.0f, centreY = (float) height * 0.5f;
    juce::Path arrow;
    arrow.startNewSubPath (arrowX - 4.0f, centreY - 2.0f);
    arrow.lineTo (arrowX, centreY + 2.0f);
    arrow.lineTo (arrowX + 4.0f, centreY - 2.0f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withMultipliedAlpha (box.isEnabled() ? 1.0f : 0.3f));
    g.strokePath (arrow, juce::PathStrokeType (1.6f));
}

void ModulationPage::Look::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                             float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Only a bar whose range has values on both sides of zero is drawn here; everything else keeps
    // the base look.
    if (style != juce::Slider::LinearBar || ! (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0))
    {
        SynthLookAndFeel::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    // A bipolar amount: the bar grows from the middle, to the left for negative amounts.
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat();
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.fillRoundedRectangle (bounds, 3.0f);

    // Zero's place comes from the slider's own range, so it need not be the middle. With an even
    // range of -1 to +1 and a bar 100 wide from x = 0, zero is at 50; a value of -0.5 puts
    // sliderPos at 25, and the fill goes from 25 to 50.
    const auto zero = bounds.getX() + (float) slider.valueToProportionOfLength (0.0) * bounds.getWidth();
    const auto left = juce::jmin (zero, sliderPos), right = juce::jmax (zero, sliderPos);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.fillRect (juce::Rectangle<float> (left, bounds.getY() + 1.0f, right - left, bounds.getHeight() - 2.0f));

    // Zero is marked at the edges, clear of the value's text in the middle.
    g.setColour (palette::textMuted.withAlpha ((juce::uint8) 0x99));
    g.drawVerticalLine (juce::roundToInt (zero), bounds.getY() + 1.0f, bounds.getY() + 5.0f);
    g.drawVerticalLine (juce::roundToInt (zero), bounds.getBottom() - 5.0f, bounds.getBottom() - 1.0f);
    g.setColour (slider.findColour (juce::Slider::textBoxOutlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 3.0f, 1.0f);
}

//==============================================================================
ModulationPage::ModulationPage (juce::AudioProcessorValueTreeState& stateToUse) : state (stateToUse)
{
    // The child controls have no look of their own and take this one from the page.
    setLookAndFeel (&look);

    for (int lfo = 0; lfo < numLfos; ++lfo)
    {
        // Parameter ids count LFOs from 1, while the arrays count from 0.
        const auto id = [lfo] (const char* field) { return lfoParameterId (lfo + 1, field); };
        auto& l = lfos[(size_t) lfo];
        // Shape and rate are the lockable controls of an LFO, and each LFO's slots lie two after
        // those of the LFO before. The others get -1 and stay attached in lock mode.
        l.shape = &addControl (id ("Shape"), true, Slot::lfo1Shape + 2 * lfo, "SHAPE");
        l.sync  = &addControl (id ("Sync"), true, -1, "SYNC");
        l.mode  = &addControl (id ("Mode"), true, -1, "MODE");
        l.rate  = &addControl (id ("Rate"), false, Slot::lfo1Rate + 2 * lfo, "RATE");
        l.phase = &addControl (id ("Phase"), false, -1, "PHASE");
        l.delay = &addControl (id ("Delay"), false, -1, "DELAY");
        l.fade  = &addControl (id ("Fade"), false, -1, "FADE");
        addAndMakeVisible (shapeViews[(size_t) lfo]);
        // Attaching may already have changed a control inside addControl, but its pointer in `l`
        // was not stored yet, so controlChanged could not match it. The view therefore gets its
        // first refresh here, once all are in place.
        refreshLfoView (lfo);
    }

    for (int slot = 0; slot < numModulationSlots; ++slot)
    {
        const auto id = [slot] (const char* field) { return modulationParameterId (slot + 1, field); };
        auto& row = rows[(size_t) slot];
        row.source      = &addControl (id ("Source"), true, -1, nullptr);
        row.destination = &addControl (id ("Destination"), true, -1, nullptr);
        row.amount      = &addControl (id ("Amount"), false, Slot::mod1Amount + slot, nullptr);
        row.via         = &addControl (id ("Via"), true, -1, nullptr);

        // These pointers let readMatrix read the parameters themselves, whatever the controls
        // show. All three ids must exist in the state, as readMatrix uses the pointers without a
        // null check.
        sourceValues[(size_t) slot] = state.getRawParameterValue (id ("Source"));
        destinationValues[(size_t) slot] = state.getRawParameterValue (id ("Destination"));
        amountValues[(size_t) slot] = state.getRawParameterValue (id ("Amount"));

        auto& number = rowNumbers[(size_t) slot];
        number.setText (juce::String (slot + 1), juce::dontSendNotification);
        number.setFont (juce::Font (13.0f, juce::Font::bold));
        number.setJustificationType (juce::Justification::centred);
        number.setColour (juce::Label::textColourId, captionColour);
        number.setInterceptsMouseClicks (false, false);
        addAndMakeVisible (number);
    }

    const char* columnNames[] { "SOURCE", "DESTINATION", "AMOUNT", "VIA" };

    for (size_t i = 0; i < columnCaptions.size(); ++i)
    {
        auto& caption = columnCaptions[i];
        caption.setText (columnNames[i], juce::dontSendNotification);
        caption.setFont (captionFont());
        caption.setColour (juce::Label::textColourId, captionColour);
        caption.setInterceptsMouseClicks (false, false);
        addAndMakeVisible (caption);
    }
}

ModulationPage::~ModulationPage()
{
    // The attachments go first, while the state, the controls and the page's members that their
    // callbacks use are all still there.
    for (auto& control : controls)
        control->detach();

    // The look is a member and is destroyed before the Component base, so the page must let go of
    // it here.
    setLookAndFeel (nullptr);
}

// Makes one control, sets up its callbacks and tooltip, shows it and attaches it last. A float
// with a lock slot from Slot::mod1Amount up becomes a bar, any other float a knob. A null caption
// makes no caption; the matrix has its column captions instead.
ModulationPage::Control& ModulationPage::addControl (const juce::String& parameterId, bool isChoice, int lockSlot, const char* captionText)
{
    auto control = std::make_unique<Control>();
    // The callbacks below keep this reference. It stays valid as `controls` grows, since the list
    // moves only the unique_ptr and not the Control.
    auto& c = *control;
    c.parameterId = parameterId;
    c.lockSlot = lockSlot;

    if (isChoice)
    {
        c.box = std::make_unique<Learnable<juce::ComboBox>>();

        // The items must be there before attach(), because the attachment selects one of them.
        // Their ids start at 1, as a combo box keeps 0 for no selection.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (parameterId)))
            c.box->addItemList (choice->choices, 1);

        c.box->onChange = [this, &c] { controlChanged (c); };
    }
    else
    {
        c.slider = std::make_unique<Learnable<juce::Slider>>();
        auto& slider = *c.slider;

        if (lockSlot >= Slot::mod1Amount)
        {
            // A matrix amount: a flat bar with its value written on it, drawn from zero by
            // Look::drawLinearSlider. The text is read-only, so the value is set by dragging or
            // with the wheel.
            slider.setSliderStyle (juce::Slider::LinearBar);
            slider.setTextBoxStyle (juce::Slider::TextBoxLeft, true, 0, 0);
            slider.setColour (juce::Slider::backgroundColourId, palette::backgroundDark);
            slider.setColour (juce::Slider::trackColourId, palette::modulationMagenta.withAlpha ((juce::uint8) 0x8C));
            slider.setColour (juce::Slider::textBoxTextColourId, palette::textBright);
            slider.setColour (juce::Slider::textBoxOutlineColourId, palette::outlineGrey);
            slider.setMouseDragSensitivity (160);
        }
        else
        {
            constexpr auto pi = juce::MathConstants<float>::pi;
            slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            // Angles run clockwise from the top, so the knob turns through 270 degrees, from the
            // lower left to the lower right.
            slider.setRotaryParameters (1.25f * pi, 2.75f * pi, true);
            slider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 76, 20);
            slider.setMouseDragSensitivity (180);
            // Not in magenta: that is the colour of the ring a modulated rate shows.
            slider.setColour (juce::Slider::rotarySliderFillColourId, palette::accentTeal);
        }

        slider.setScrollWheelEnabled (true);
        slider.onValueChange = [this, &c] { controlChanged (c); };
        // Outside lock mode the attachment tells the host where a drag starts and ends. In lock
        // mode it is gone for lockable controls, so these two callbacks report the gesture
        // instead.
        slider.onDragStart = [this, &c]
        {
            if (lockMode && c.lockSlot >= 0 && onLockGestureStart != nullptr)
                onLockGestureStart();
        };
        slider.onDragEnd = [this, &c]
        {
            if (lockMode && c.lockSlot >= 0 && onLockGestureEnd != nullptr)
                onLockGestureEnd();
        };
    }

    auto& component = c.component();
    // Clicking a control leaves the keyboard focus where it was.
    component.setWantsKeyboardFocus (false);

    if (auto* parameter = state.getParameter (parameterId))
        component.setTitle (parameter->getName (64));

    // component() returns a plain Component, which has no setTooltip, so the slider and the box
    // are each set through their own type.
    if (c.slider != nullptr)
        c.slider->setTooltip (component.getTitle());
    else
        c.box->setTooltip (component.getTitle());

    addAndMakeVisible (component);

    if (captionText != nullptr)
    {
        c.caption.setText (captionText, juce::dontSendNotification);
        c.caption.setFont (captionFont());
        c.caption.setColour (juce::Label::textColourId, captionColour);
        c.caption.setJustificationType (c.slider != nullptr ? juce::Justification::centred : juce::Justification::centredLeft);
        c.caption.setInterceptsMouseClicks (false, false);
        addAndMakeVisible (c.caption);
    }

    // Comes after the callbacks and the items: attaching sets the control to the parameter's value
    // and may call controlChanged at once.
    c.attach (state);
    controls.push_back (std::move (control));
    return c;
}

// Runs for changes from the user and from an attachment alike. It reports a lock edit only in lock
// mode, for a lockable control, and not while the page itself is setting values.
void ModulationPage::controlChanged (Control& control)
{
    for (int lfo = 0; lfo < numLfos; ++lfo)
    {
        const auto& l = lfos[(size_t) lfo];

        if (&control == l.shape || &control == l.phase || &control == l.sync)
            refreshLfoView (lfo);
    }

    if (lockMode && ! updating && control.lockSlot >= 0 && onLockEdit != nullptr)
        onLockEdit (control.lockSlot, (float) control.getValue());
}

void ModulationPage::refreshLfoView (int lfo)
{
    const auto& l = lfos[(size_t) lfo];

    if (l.shape == nullptr || l.phase == nullptr || l.sync == nullptr || l.rate == nullptr)
        return;    // still being built

    // The picture takes the values on show, so in lock mode it follows a locked shape.
    shapeViews[(size_t) lfo].setShape (l.shape->box->getSelectedItemIndex(), (float) l.phase->slider->getValue());

    // A synced LFO follows the tempo, and its rate knob has no say.
    l.rate->slider->setAlpha (l.sync->box->getSelectedItemIndex() > 0 ? 0.4f : 1.0f);
}

//==============================================================================
juce::Slider* ModulationPage::getSlider (const juce::String& parameterId)
{
    // Gives null for an unknown id and also for a choice, which has a combo box instead;
    // getComboBox does the reverse, and getControl finds either kind.
    for (auto& control : controls)
        if (control->parameterId == parameterId)
            return control->slider.get();

    return nullptr;
}

juce::ComboBox* ModulationPage::getComboBox (const juce::String& parameterId)
{
    for (auto& control : controls)
        if (control->parameterId == parameterId)
            return control->box.get();

    return nullptr;
}

juce::Component* ModulationPage::getControl (const juce::String& parameterId)
{
    for (auto& control : controls)
        if (control->parameterId == parameterId)
            return &control->component();

    return nullptr;
}

juce::StringArray ModulationPage::getParameterIds() const
{
    juce::StringArray ids;

    // The ids come in building order: each LFO's controls first, then the matrix row by row.
    for (const auto& control : controls)
        ids.add (control->parameterId);

    return ids;
}

juce::Slider* ModulationPage::getLockableSlider (int lockSlot)
{
    // A slot that belongs to a choice, such as an LFO's shape, gives null, as it has no slider.
    for (auto& control : controls)
        if (control->lockSlot == lockSlot)
            return control->slider.get();

    return nullptr;
}

//==============================================================================
void ModulationPage::setLockMode (bool shouldBeOn)
{
    // A repeated call must stop here: turning the mode on twice would save the lock values on show
    // as valueBeforeLocks and lose the real ones.
    if (shouldBeOn == lockMode)
        return;

    // controlChanged reports no lock edits while this is set; the setter puts the old value back
    // on return.
    const juce::ScopedValueSetter<bool> guard (updating, true);
    lockMode = shouldBeOn;

    for (auto& control : controls)
    {
        if (control->lockSlot < 0)
            continue;

        if (lockMode)
        {
            // The value is saved and the control cut loose before any lock is shown, so that
            // showing or editing a lock cannot write to the parameter.
            control->valueBeforeLocks = control->getValue();
            control->detach();
        }
        else
        {
            // The old value is shown first, then the new attachment brings the control to the
            // parameter's present value, which may have changed during lock mode.
            control->show (control->valueBeforeLocks);
            control->attach (state);
        }
    }

    // show() changes the controls silently, so the pictures and the dimmed rate knobs are brought
    // up to date here.
    for (int lfo = 0; lfo < numLfos; ++lfo)
        refreshLfoView (lfo);

    if (! lockMode)
        markLockedSlots (0);
}

// lockOf gives the lock of a slot, or a number that is not finite, such as NaN, where there is
// none. Controls with a lock slot of -1 are still attached and keep showing their parameter.
void ModulationPage::showLocks (const std::function<float (int)>& lockOf)
{
    if (! lockMode)
        return;

    const juce::ScopedValueSetter<bool> guard (updating, true);

    for (auto& control : controls)
    {
        if (control->lockSlot < 0)
            continue;

        const auto lock = lockOf (control->lockSlot);
        // Without a lock the control goes back to its saved value, so nothing stays on show from
        // locks shown earlier.
        control->show (std::isfinite (lock) ? (double) lock : control->valueBeforeLocks);
    }

    for (int lfo = 0; lfo < numLfos; ++lfo)
        refreshLfoView (lfo);
}

// Bit n stands for lock slot numKnobLockSlots + n, so bit 0 is the first slot after the knobs'.
// Every slot asked about must lie within 32 of that start, or the shift is undefined.
void ModulationPage::markLockedSlots (std::uint32_t lockedBits)
{
    const auto colourFor = [lockedBits] (int lockSlot)
    {
        return ((lockedBits >> (lockSlot - numKnobLockSlots)) & 1u) != 0 ? palette::lockYellow : captionColour;
    };

    // Setting an unchanged colour repaints nothing.
    for (auto& l : lfos)
    {
        l.shape->caption.setColour (juce::Label::textColourId, colourFor (l.shape->lockSlot));
        l.rate->caption.setColour (juce::Label::textColourId, colourFor (l.rate->lockSlot));
    }

    // The amounts have no caption of their own, so a locked amount colours its row's number.
    for (size_t i = 0; i < rows.size(); ++i)
        rowNumbers[i].setColour (juce::Label::textColourId, colourFor (rows[i].amount->lockSlot));
}

// Reads the parameters and not the controls, so locks shown on the page do not change the result.
// Each value is an atomic load of its own; together they are no single snapshot.
modulationRing::Slots ModulationPage::readMatrix() const
{
    modulationRing::Slots slots;

    for (size_t i = 0; i < slots.size(); ++i)
    {
        slots[i].source = juce::roundToInt (sourceValues[i]->load());
        slots[i].destination = juce::roundToInt (destinationValues[i]->load());
        slots[i].amount = amountValues[i]->load();
    }

    return slots;
}

//==============================================================================
void ModulationPage::paint (juce::Graphics& g)
{
    for (int lfo = 0; lfo < numLfos; ++lfo)
        layout::drawSectionPanel (g, lfoPanels[(size_t) lfo], "LFO " + juce::String (lfo + 1), "M" + juce::String (lfo + 1),
                                  lfo == 0 ? palette::modulationMagenta : palette::accentPurple);

    layout::drawSectionPanel (g, matrixPanel, "MODULATION MATRIX", "8 SLOTS", palette::modulationMagenta);

    // Faint lines between the matrix's rows.
    g.setColour (palette::lineGrey);

    // Starts at the second row, as each line belongs between two rows. The heights come from the
    // number labels, so the lines follow what resized() has laid out.
    for (size_t i = 1; i < rows.size(); ++i)
    {
        const auto top = rowNumbers[i].getY() - 1;
        g.drawHorizontalLine (top, (float) matrixPanel.getX() + 10.0f, (float) matrixPanel.getRight() - 10.0f);
    }
}

void ModulationPage::resized()
{
    auto area = getLocalBounds();
    // At a width of 1000 the LFOs get 460, the gap 12 and the matrix the remaining 528.
    auto lfoColumn = area.removeFromLeft (juce::roundToInt (0.46 * area.getWidth()));
    area.removeFromLeft (gap);
    matrixPanel = area;

    // The second panel takes what is left, odd pixel included: a height of 601 gives 294, the gap
    // of 12 and 295.
    lfoPanels[0] = lfoColumn.removeFromTop ((lfoColumn.getHeight() - gap) / 2);
    lfoColumn.removeFromTop (gap);
    lfoPanels[1] = lfoColumn;

    for (int lfo = 0; lfo < numLfos; ++lfo)
    {
        auto inside = insideOf (lfoPanels[(size_t) lfo]);
        // Kept before any strip is cut off, so both shares below are of the full width. From 440,
        // the shape gets 110, the choices 88 and the knobs 226 after the gaps.
        const auto width = inside.getWidth();
        auto& l = lfos[(size_t) lfo];

        // The shape's picture under its box, then the sync and the mode, then four knobs.
        auto shapeColumn = inside.removeFromLeft (juce::roundToInt (0.25 * width));
        inside.removeFromLeft (10);
        auto choiceColumn = inside.removeFromLeft (juce::roundToInt (0.2 * width));
        inside.removeFromLeft (6);

        l.shape->caption.setBounds (shapeColumn.removeFromTop (captionHeight));
        l.shape->box->setBounds (shapeColumn.removeFromTop (boxHeight));
        shapeColumn.removeFromTop (8);
        // The picture fills the rest of the column; when that gets too small, it draws only its
        // frame.
        shapeViews[(size_t) lfo].setBounds (shapeColumn);

        for (auto* choice : { l.sync, l.mode })
        {
            choice->caption.setBounds (choiceColumn.removeFromTop (captionHeight));
            choice->box->setBounds (choiceColumn.removeFromTop (boxHeight));
            choiceColumn.removeFromTop (10);
        }

        // The knobs keep the sound knobs' proportions and sit in the middle of the height left.
        const auto knobHeight = juce::jmin (inside.getHeight() - captionHeight, 96);
        auto knobRow = inside.withSizeKeepingCentre (inside.getWidth(), knobHeight + captionHeight);
        // Whole pixels only: a row 226 wide gives four cells of 56 and leaves two pixels unused at
        // the right.
        const auto cellWidth = knobRow.getWidth() / 4;

        for (auto* knob : { l.rate, l.phase, l.delay, l.fade })
        {
            auto cell = knobRow.removeFromLeft (cellWidth);
            knob->caption.setBounds (cell.removeFromTop (captionHeight));
            knob->slider->setBounds (cell.reduced (2, 0));
        }
    }

    // The matrix: a caption row, then eight rows of number, source, destination, amount, via.
    auto inside = insideOf (matrixPanel);
    auto captionRow = inside.removeFromTop (captionHeight);
    constexpr int numberWidth = 24, spacing = 8;
    // Four spacings: one after the number and three between the four columns.
    const auto free = inside.getWidth() - numberWidth - 4 * spacing;
    // The last width is a placeholder, as widthOf gives the via column everything up to the right
    // edge, rounding included. With 508 inside, 452 are free: 113, 122 and 104, then via starts at
    // 395 and gets 113.
    const std::array<int, 4> widths { juce::roundToInt (0.25 * free), juce::roundToInt (0.27 * free), juce::roundToInt (0.23 * free), 0 };
    const auto columnX = [&] (int column)
    {
        auto x = inside.getX() + numberWidth + spacing;

        for (int i = 0; i < column; ++i)
            x += widths[(size_t) i] + spacing;

        return x;
    };
    const auto widthOf = [&] (int column) { return column < 3 ? widths[(size_t) column] : inside.getRight() - columnX (3); };

    for (int column = 0; column < 4; ++column)
        columnCaptions[(size_t) column].setBounds (columnX (column), captionRow.getY(), widthOf (column), captionHeight);

    // The pixels left over by the division stay empty below the last row.
    const auto rowHeight = inside.getHeight() / numModulationSlots;
    // At least three pixels stay free above and below: a row of 30 gives a control of 24, while a
    // row of 40 stops at 26 and has seven on each side.
    const auto controlHeight = juce::jmin (26, rowHeight - 6);

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto row = inside.removeFromTop (rowHeight);
        const auto y = row.getY() + (row.getHeight() - controlHeight) / 2;
        rowNumbers[i].setBounds (row.getX(), row.getY(), numberWidth, row.getHeight());

        // In the order of the column captions, so that each control lands under its own heading.
        const std::array<Control*, 4> cells { rows[i].source, rows[i].destination, rows[i].amount, rows[i].via };

        for (int column = 0; column < 4; ++column)
            cells[(size_t) column]->component().setBounds (columnX (column), y, widthOf (column), controlHeight);
    }
}
