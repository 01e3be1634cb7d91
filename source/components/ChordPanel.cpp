/*
 * Gathers one chord choice from rows of buttons and hands it to the owner through onWrite. Each
 * click goes through a choose method, which stores a limited value in the shared choice; write
 * then relights the buttons from it and calls the owner. Until a quality or a degree has been
 * clicked, hasWritten is false and the option buttons change the choice without writing anything.
 * The lights are always derived from the choice, not from the buttons' own state. The owner
 * supplies the key and scale, which name and enable the degree buttons, and the message text.
 */
#include "components/ChordPanel.h"
#include "components/TitleRowStyle.h"

using namespace tarnwick;

namespace
{
    using titleRow::styleButton;

    // Indexed by inversion number, 0 to 3, in step with inversionButtons.
    constexpr std::array<const char*, 4> inversionNames { "ROOT", "1ST", "2ND", "3RD" };
}

ChordPanel::ChordPanel()
{
    setWantsKeyboardFocus (false);

    // The index is cast straight to ChordQuality, so the names must stand in the order of the
    // enum. It is captured by value because the loop variable is gone when the click comes.
    for (size_t i = 0; i < qualityButtons.size(); ++i)
    {
        auto& button = qualityButtons[i];
        button.setButtonText (chordQualityNames[i]);
        button.setTitle (juce::String ("Chord quality ") + chordQualityNames[i]);
        button.onClick = [this, i] { chooseQuality ((ChordQuality) i); };
        styleButton (button, palette::accentOrange);
        addAndMakeVisible (button);
    }

    // These buttons get no text here: their numerals depend on the scale and are filled in by
    // setKeyAndScale at the end of the constructor.
    for (size_t i = 0; i < degreeButtons.size(); ++i)
    {
        auto& button = degreeButtons[i];
        button.onClick = [this, i] { chooseDegree ((int) i); };
        styleButton (button, palette::accentTeal);
        addAndMakeVisible (button);
    }

    for (size_t i = 0; i < inversionButtons.size(); ++i)
    {
        inversionButtons[i].setButtonText (inversionNames[i]);
        inversionButtons[i].setTitle (juce::String ("Inversion ") + juce::String ((int) i));
        inversionButtons[i].onClick = [this, i] { chooseInversion ((int) i); };
    }

    for (size_t i = 0; i < voicingButtons.size(); ++i)
    {
        voicingButtons[i].setButtonText (juce::String (chordVoicingNames[i]).toUpperCase());
        voicingButtons[i].setTitle (juce::String ("Voicing ") + chordVoicingNames[i]);
        voicingButtons[i].onClick = [this, i] { chooseVoicing ((ChordVoicing) i); };
    }

    for (size_t i = 0; i < octaveButtons.size(); ++i)
    {
        // Button 0 is octave -2 and button 4 is octave +2; refreshButtons uses the same shift.
        // Only positive octaves need a sign added, so the labels run -2, -1, 0, +1, +2.
        const auto octave = (int) i - 2;
        octaveButtons[i].setButtonText (octave > 0 ? "+" + juce::String (octave) : juce::String (octave));
        octaveButtons[i].setTitle ("Octave " + octaveButtons[i].getButtonText());
        octaveButtons[i].onClick = [this, octave] { chooseOctave (octave); };
    }

    triadButton.onClick = [this] { chooseSeventh (false); };
    seventhButton.onClick = [this] { chooseSeventh (true); };
    // The tooltips hold an en dash, which is outside ASCII, so they must be read as UTF-8.
    triadButton.setTooltip (juce::String::fromUTF8 ("Stegknapparna I–VII skriver treklanger."));
    seventhButton.setTooltip (juce::String::fromUTF8 ("Stegknapparna I–VII skriver septimackord."));

    // These two arrays have the same type and can share a loop through pointers. The octave array
    // has five elements, which makes it another type with a loop of its own.
    for (auto* group : { &inversionButtons, &voicingButtons })
        for (auto& button : *group)
            styleButton (button, palette::accentTeal), addAndMakeVisible (button);

    for (auto* button : { &triadButton, &seventhButton })
        styleButton (*button, palette::accentTeal), addAndMakeVisible (*button);

    for (auto& button : octaveButtons)
        styleButton (button, palette::accentTeal), addAndMakeVisible (button);

    closeButton.setButtonText (juce::String::fromUTF8 ("\xc3\x97"));
    closeButton.setTitle ("Close the chord panel");
    // The callback is tested at the click, not here, so the owner may set it after construction or
    // leave it empty.
    closeButton.onClick = [this] { if (onClose != nullptr) onClose(); };
    styleButton (closeButton, palette::accentOrange);
    addAndMakeVisible (closeButton);

    for (auto [label, text] : { std::pair { &qualityCaption, "QUALITY" }, { &degreeCaption, "DEGREE" }, { &inversionCaption, "INVERSION" },
                                { &voicingCaption, "VOICING" }, { &octaveCaption, "OCTAVE" } })
    {
        label->setText (text, juce::dontSendNotification);
        label->setFont (juce::Font (9.5f, juce::Font::bold).withExtraKerningFactor (0.08f));
        label->setColour (juce::Label::textColourId, palette::textMuted);
        // Clicks pass through the captions to whatever lies behind them.
        label->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*label);
        // The pointers refer to member labels, so the list owns nothing and is valid as long as
        // the panel.
        captions.push_back (label);
    }

    message.setFont (juce::Font (10.0f, juce::Font::bold).withExtraKerningFactor (0.04f));
    message.setColour (juce::Label::textColourId, palette::accentTeal);
    message.setJustificationType (juce::Justification::centredLeft);
    message.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (message);
    setMessage ("CLICK A QUALITY OR A DEGREE TO WRITE THE SELECTED STEPS", false);

    // Gives the degree buttons a first set of names, for key 0 and scale 0, until the owner passes
    // its own.
    setKeyAndScale (0, 0);
    // Lights the defaults (root, the close voicing, octave 0, triad), while no quality or degree
    // is lit yet.
    refreshButtons();
    // Last, because a change of size calls resized, which places the children set up above.
    setSize (preferredWidth, preferredHeight);
}

// Quality and degree exclude each other through byDegree; the stored degree is kept but no longer
// lit. hasWritten must be set before write, which tests it.
void ChordPanel::chooseQuality (ChordQuality quality)
{
    choice.byDegree = false;
    choice.quality = quality;
    hasWritten = true;
    write();
}

void ChordPanel::chooseDegree (int degree)
{
    choice.byDegree = true;
    // Keeps the value within the seven degree buttons: 9 becomes 6.
    choice.degree = juce::jlimit (0, 6, degree);
    hasWritten = true;
    write();
}

// Inversion, voicing and octave alter the chord last asked for. Clicked before any chord, they are
// remembered and go out with the first one.
void ChordPanel::chooseInversion (int inversion)
{
    choice.inversion = juce::jlimit (0, 3, inversion);
    write();
}

void ChordPanel::chooseVoicing (ChordVoicing voicing)
{
    choice.voicing = voicing;
    write();
}

void ChordPanel::chooseOctave (int octave)
{
    choice.octave = juce::jlimit (-2, 2, octave);
    write();
}

// The seventh matters only to chords by degree, so with a quality chosen the click moves the
// lights and leaves the written steps alone.
void ChordPanel::chooseSeventh (bool seventh)
{
    choice.seventh = seventh;

    if (choice.byDegree)
        write();
    else
        refreshButtons();
}

// The buttons are refreshed first, so they are right even when nothing is sent, and already up to
// date when the owner's callback runs.
void ChordPanel::write()
{
    refreshButtons();

    if (hasWritten && onWrite != nullptr)
        onWrite (choice);
}

// Sets the lights without notification, so that relighting cannot set off further clicks. At most
// one button is lit among the qualities and degrees together.
void ChordPanel::refreshButtons()
{
    for (size_t i = 0; i < qualityButtons.size(); ++i)
        qualityButtons[i].setToggleState (hasWritten && ! choice.byDegree && (int) choice.quality == (int) i, juce::dontSendNotification);

    for (size_t i = 0; i < degreeButtons.size(); ++i)
        degreeButtons[i].setToggleState (hasWritten && choice.byDegree && choice.degree == (int) i, juce::dontSendNotification);

    for (size_t i = 0; i < inversionButtons.size(); ++i)
        inversionButtons[i].setToggleState (choice.inversion == (int) i, juce::dontSendNotification);

    for (size_t i = 0; i < voicingButtons.size(); ++i)
        voicingButtons[i].setToggleState ((int) choice.voicing == (int) i, juce::dontSendNotification);

    for (size_t i = 0; i < octaveButtons.size(); ++i)
        octaveButtons[i].setToggleState (choice.octave == (int) i - 2, juce::dontSendNotification);

    triadButton.setToggleState (! choice.seventh, juce::dontSendNotification);
    seventhButton.setToggleState (choice.seventh, juce::dontSendNotification);
}

void ChordPanel::setMessage (const juce::String& text, bool isProblem)
{
    message.setText (text, juce::dontSendNotification);
    message.setColour (juce::Label::textColourId, isProblem ? palette::accentOrange : palette::accentTeal);
}

// Names each degree by the chord the scale builds on it: upper case by default, lower case for
// minor and diminished, with a degree sign added for diminished. In C major, index 1 gives "ii"
// and index 6 gives "vii°". Where no quality comes back, the numeral stays in upper case.
void ChordPanel::setKeyAndScale (int key, int scale)
{
    const auto degrees = degreeCount (scale);

    for (size_t i = 0; i < degreeButtons.size(); ++i)
    {
        auto& button = degreeButtons[i];
        const auto quality = diatonicQuality (scale, (int) i, false);
        const auto minorish = quality && (*quality == ChordQuality::min || *quality == ChordQuality::dim);
        auto numeral = romanNumeral ((int) i);

        if (minorish)
            numeral = numeral.toLowerCase();

        if (quality && *quality == ChordQuality::dim)
            numeral += juce::String::fromUTF8 ("\xc2\xb0");

        button.setButtonText (numeral);
        // A scale with five degrees leaves the last two buttons disabled.
        button.setEnabled ((int) i < degrees);
        // The title keeps the plain numeral, and both table indexes are limited so that a key or
        // scale out of range still finds a name.
        button.setTitle ("Degree " + romanNumeral ((int) i) + " of " + sequencerKeyNames[(size_t) juce::jlimit (0, 11, key)]
                         + " " + sequencerScaleNames[(size_t) juce::jlimit (0, 12, scale)]);
    }
}

void ChordPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (palette::black (0x60));
    // The shadow is the panel's shape moved 3 px down; it must be drawn first so that the fill
    // covers all but its edge.
    g.fillRoundedRectangle (bounds.translated (0.0f, 3.0f), 9.0f);
    g.setColour (palette::panelFill);
    g.fillRoundedRectangle (bounds.reduced (0.5f), 9.0f);
    g.setColour (palette::accentOrange.withAlpha ((juce::uint8) 0xA0));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 9.0f, 1.2f);

    g.setColour (palette::accentOrange);
    g.fillRoundedRectangle (11.0f, 11.0f, 22.0f, 2.5f, 1.25f);
    g.setColour (palette::textMuted.interpolatedWith (palette::accentOrange, 0.16f));
    g.setFont (juce::Font (10.5f, juce::Font::bold).withExtraKerningFactor (0.1f));
    g.drawText ("CHORD", 40, 4, 200, 18, juce::Justification::centredLeft);
}

// Cuts strips off the area from top to bottom, so the order of the calls is the order on screen.
// At the preferred 680 x 180 the inset leaves 160 px of height; the title takes 22 with its gap
// and five rows take 27 each, 135 in all, which leaves 3 px.
void ChordPanel::resized()
{
    auto area = getLocalBounds().reduced (10);
    auto top = area.removeFromTop (18);
    closeButton.setBounds (top.removeFromRight (22));
    area.removeFromTop (4);

    constexpr int captionWidth = 74, rowHeight = 22, rowGap = 5;
    // Takes the next row and the gap below it, puts the caption in the left 74 px and returns what
    // remains for the buttons.
    const auto row = [&] (juce::Label& caption)
    {
        auto line = area.removeFromTop (rowHeight);
        area.removeFromTop (rowGap);
        caption.setBounds (line.removeFromLeft (captionWidth));
        return line;
    };

    // Two lines of ten qualities.
    auto qualities = row (qualityCaption);
    auto qualities2 = area.removeFromTop (rowHeight);
    area.removeFromTop (rowGap);
    // The second line has no caption, but the same width is cut off so that its columns stand
    // under the first line's.
    qualities2.removeFromLeft (captionWidth);
    const auto qualityWidth = qualities.getWidth() / 10;

    for (size_t i = 0; i < qualityButtons.size(); ++i)
        qualityButtons[i].setBounds ((i < 10 ? qualities : qualities2).removeFromLeft (qualityWidth).reduced (2, 0));

    auto degrees = row (degreeCaption);
    // The 120 px kept back are the 12 px gap and the two 54 px buttons that follow the degrees.
    const auto degreeWidth = (degrees.getWidth() - 120) / 7;

    for (auto& button : degreeButtons)
        button.setBounds (degrees.removeFromLeft (degreeWidth).reduced (2, 0));

    degrees.removeFromLeft (12);
    triadButton.setBounds (degrees.removeFromLeft (54).reduced (2, 0));
    seventhButton.setBounds (degrees.removeFromLeft (54).reduced (2, 0));

    auto options = row (inversionCaption);
    const auto optionWidth = 56;

    for (auto& button : inversionButtons)
        button.setBounds (options.removeFromLeft (optionWidth).reduced (2, 0));

    options.removeFromLeft (14);
    voicingCaption.setBounds (options.removeFromLeft (62));

    for (auto& button : voicingButtons)
        button.setBounds (options.removeFromLeft (68).reduced (2, 0));

    auto octaves = row (octaveCaption);

    for (auto& button : octaveButtons)
        button.setBounds (octaves.removeFromLeft (40).reduced (2, 0));

    octaves.removeFromLeft (12);
    // The message gets the rest of the octave row: 586 - 200 - 12 = 374 px at the preferred width.
    message.setBounds (octaves);
}
