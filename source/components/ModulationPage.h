#pragma once

#include "components/LfoShapeView.h"
#include "components/ModulationRing.h"
#include "components/SynthLookAndFeel.h"
#include "engine/Modulation.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The MOD page: the two LFOs and the eight rows of the modulation matrix, every control bound
// to its parameter. It takes the place of the sound panels in the window.
//
// The LFOs' shapes and rates and the rows' amounts can be locked per step. In lock mode
// those controls let go of their parameters and report each move through onLockEdit; the
// owner writes the lock and shows the selected step's locks with showLocks.
class ModulationPage : public juce::Component
{
public:
    explicit ModulationPage (juce::AudioProcessorValueTreeState&);
    ~ModulationPage() override;

    // A control by its parameter's ID; nullptr when the page has none of that kind for it.
    // Every control is a LearnableControl.
    juce::Slider* getSlider (const juce::String& parameterId);
    juce::ComboBox* getComboBox (const juce::String& parameterId);
    juce::Component* getControl (const juce::String& parameterId);
    juce::StringArray getParameterIds() const;
    LfoShapeView& getShapeView (int lfo)    { return shapeViews[(size_t) lfo]; }     // lfo counts from 0

    // The slider of a lockable control (an LFO's rate, a row's amount), for its modulation ring.
    juce::Slider* getLockableSlider (int lockSlot);

    void setLockMode (bool shouldBeOn);
    bool isLockModeOn() const noexcept    { return lockMode; }

    // In lock mode, shows each lockable control's lock (NaN: none, and then the value the
    // control had as the mode began).
    void showLocks (const std::function<float (int lockSlot)>& lockOf);

    // Marks the captions of the locked controls; bit i is lock slot numKnobLockSlots + i.
    void markLockedSlots (std::uint32_t lockedBits);

    std::function<void (int lockSlot, float value)> onLockEdit;
    std::function<void()> onLockGestureStart, onLockGestureEnd;

    // The matrix's rows as the parameters hold them now. Message thread only.
    tarnwick::modulationRing::Slots readMatrix() const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    struct Control;

    // Combo boxes in a smaller type, with a narrow arrow; the amounts' bars fill from zero.
    struct Look : SynthLookAndFeel
    {
        Look();
        juce::Font getComboBoxFont (juce::ComboBox&) override;
        void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
        void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                               float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    };

    Control& addControl (const juce::String& parameterId, bool isChoice, int lockSlot, const char* caption);
    void controlChanged (Control&);
    void refreshLfoView (int lfo);

    juce::AudioProcessorValueTreeState& state;
    Look look;
    std::vector<std::unique_ptr<Control>> controls;

    struct LfoControls
    {
        Control* shape = nullptr;
        Control* rate = nullptr;
        Control* sync = nullptr;
        Control* mode = nullptr;
        Control* phase = nullptr;
        Control* delay = nullptr;
        Control* fade = nullptr;
    };

    struct RowControls
    {
        Control* source = nullptr;
        Control* destination = nullptr;
        Control* amount = nullptr;
        Control* via = nullptr;
    };

    std::array<LfoControls, tarnwick::numLfos> lfos {};
    std::array<RowControls, tarnwick::numModulationSlots> rows {};
    std::array<LfoShapeView, tarnwick::numLfos> shapeViews;
    std::array<juce::Label, tarnwick::numModulationSlots> rowNumbers;
    std::array<juce::Label, 4> columnCaptions;
    std::array<juce::Rectangle<int>, tarnwick::numLfos> lfoPanels {};
    juce::Rectangle<int> matrixPanel;

    std::array<const std::atomic<float>*, tarnwick::numModulationSlots> sourceValues {}, destinationValues {}, amountValues {};
    bool lockMode = false;
    bool updating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModulationPage)
};
