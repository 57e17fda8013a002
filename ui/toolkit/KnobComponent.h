#pragma once

#include "processor/MidiLearnManager.h"
#include "ui/toolkit/HoverAnimator.h"
#include "ui/toolkit/ParameterGestures.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

/** The editor's rotary control: a slider bound to one parameter, drawn as ticks, a hand-wobbled track, a value
    arc and a pointer, with a lower-case label (and the mapped MIDI controller) and the value text underneath.
    Right-click offers MIDI learn and reset, a double click opens a typed-value editor, arrow keys and the wheel
    step the value. Every gesture is one undo transaction of the parameter state's undo manager; the notches of one
    turn of the wheel (none after a pause of more than 400 ms) are one, as a drag is.
    Message thread only: every member, public or not. */
class KnobComponent : public juce::Component,
                      private juce::Slider::Listener
{
public:
    /** Draws the dial of the owning knob; set on the inner slider only. */
    class KnobLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        explicit KnobLookAndFeel (KnobComponent* ownerKnob) : owner (ownerKnob) {}

        void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                               float startAngle, float endAngle, juce::Slider& slider) override;

    private:
        KnobComponent* owner;
    };

    /** Ids of the context menu's items (the menu's results). */
    enum MenuItem : int
    {
        cancelLearnItem = 1,
        learnItem = 2,
        unmapItem = 3,
        resetItem = 4
    };

    /** Binds to the parameter with this id; an id the state does not hold gives a knob that changes nothing. */
    KnobComponent (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                   const juce::String& label, const juce::String& tooltip);
    ~KnobComponent() override;

    /** Dims (ignores clicks, keys and focus; closes an open value editor without committing) or restores. */
    void setDimmed (bool shouldBeDimmed);
    /** Draws the value arc from the origin (0 of the parameter's range, else the middle) from now on. */
    void setBipolar();

    /** The right-click menu as it stands now: MIDI learn items when a manager is set, then reset. */
    juce::PopupMenu buildContextMenu() const;
    /** Acts on a result of that menu (0 = dismissed); repaints whatever the result. */
    void handleContextMenuResult (int result);

    /** The value text shown under the dial. */
    juce::String valueText() const;
    /** The label as drawn: lower case, with " [ccN]" when a controller is mapped to the parameter. */
    juce::String displayLabel() const;

    // Read-only views for owners and tests.
    juce::Slider& getSlider() noexcept { return slider; }
    const juce::Path& getRingPath() const noexcept { return ringPath; }
    juce::Rectangle<int> getLabelArea() const noexcept { return labelArea; }
    juce::Rectangle<int> getValueArea() const noexcept { return valueArea; }
    bool isBipolar() const noexcept { return bipolar; }
    float getBipolarOrigin() const noexcept { return bipolarOrigin; }
    bool isDimmed() const noexcept { return dimmed; }
    float getHoverValue() const noexcept { return hover.value; }
    float getPressValue() const noexcept { return press.value; }
    bool isDragging() const noexcept { return dragging; }

    //==============================================================================
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void resized() override;

private:
    void sliderValueChanged (juce::Slider*) override;

    void sendReadout (const juce::String& text, bool active);
    void showContextMenu();
    /** Moves the normalised value by the step (clamped 0..1) as one gesture of the knob's own. */
    void stepValue (double step);
    /** Where a gesture's change goes in the undo history: a step of its own, the first notch of a turn of the wheel
        (a step of its own that the turn's later notches join), or a later notch of that turn. */
    enum class UndoStep { own, wheelTurnStart, wheelTurnContinues };
    /** Sets the slider to the value as one complete gesture, in a new undo transaction unless it continues a turn
        of the wheel. */
    void setValueAsGesture (double newValue, UndoStep undoStep = UndoStep::own);
    /** The name of this knob's wheel-turn transactions. */
    juce::String wheelTurnName() const;
    /** Whether the undo manager's current transaction is a turn of this knob's wheel that nothing has followed. */
    bool wheelTurnIsCurrentTransaction() const;
    void openValueEditor();
    void closeValueEditor (bool commit);
    void placeValueEditor();

private:
    //==============================================================================
    // Members in declaration order.
    KnobLookAndFeel lookAndFeel { this };
    juce::Slider slider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    juce::String parameterId;
    juce::String label;
    juce::String tooltip;
    juce::RangedAudioParameter* parameter = nullptr;
    double defaultValue = 0.0;

public:
    /** Set by the editor to the processor's manager; null hides the MIDI learn items. */
    MidiLearnManager* midiLearn = nullptr;

private:
    HoverAnimator hover { 0.0f, 120 };
    HoverAnimator press { 0.0f, 120 };
    bool dragging = false;
    bool selfChange = false;
    WheelTravel wheelTravel;
    juce::int64 lastWheelNotchMs = 0; // event time of the last wheel notch; 0 before the first
    bool wheelTurnRecorded = false;   // a notch of the current turn of the wheel has made its undo step
    bool bipolar = false;
    float bipolarOrigin = 0.5f;
    juce::Path ringPath;
    int inkSeed = 0;

public:
    /** Order of this knob in the face's staggered fade-in; -1 = always fully visible. */
    int revealOrder = -1;

private:
    bool dimmed = false;

public:
    /** (name, value text, active): hover, drags and the knob's own changes; an empty text means released. */
    std::function<void (const juce::String&, const juce::String&, bool)> onValueReadout;

private:
    juce::Rectangle<int> labelArea;
    juce::Rectangle<int> valueArea;
    juce::String lastValueText;
    juce::Font labelFont;
    juce::Font valueFont;
    std::unique_ptr<juce::TextEditor> valueEditor;
    /** The state whose undo manager records every gesture. */
    juce::AudioProcessorValueTreeState& parameterState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobComponent)
};
