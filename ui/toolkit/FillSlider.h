#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include "ui/toolkit/HoverAnimator.h"
#include "ui/toolkit/ParameterGestures.h"

struct CachedUiImage;

/** The horizontal control of the module rows and the face's character slider: a framed bar that fills from the
    left (or from an origin) with the value of one parameter, the title on the left, the value text on the right,
    an optional on/off dot (switching an on/off parameter, or muting the main parameter while remembering its
    value under "premute_" + id in the parameter state's tree) and optional three mode dots cycling a three-way
    parameter. Talks to the parameters only through juce::ParameterAttachment; every write is a gesture that
    begins a new transaction of the state's undo manager.

    Click sets the value at the mouse position, dragging follows the mouse (finely with shift), a double click
    restores the value the click replaced and opens a typed-value editor, arrow keys and the wheel step it.
    The compact variant draws only title, value and dot.

    Message thread only: every function below, the constructor and the destructor. */
class FillSlider : public juce::Component,
                   public juce::SettableTooltipClient
{
public:
    /** An empty on/off or mode id means none; an id the state does not hold gives no parameter (and a main id
        it does not hold leaves the slider without one: it then draws 0 and ignores input). */
    FillSlider (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                const juce::String& title, const juce::String& onOffParameterId = {},
                const juce::String& modeParameterId = {});
    ~FillSlider() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void resized() override;

    /** Compact drawing: no frame, no fill, no mode dots. Lays out again and repaints when it changes. */
    void setCompact (bool shouldBeCompact);
    /** Without an on/off parameter, a value of 0 counts as off and the dot mutes and un-mutes (default on). */
    void setDimAtZero (bool shouldDimAtZero);
    /** The fill runs from the parameter's 0 (when that lies inside the range) or from the middle. */
    void setBipolar();

    /** Whether the slider draws and behaves as on. */
    bool isActive() const;
    /** The normalised value of the main parameter as the slider last saw it. */
    float getNormalisedValue() const noexcept { return value; }
    bool isDragging() const noexcept { return dragging; }
    bool isBipolar() const noexcept { return bipolar; }
    float getBipolarOrigin() const noexcept { return bipolarOrigin; }
    /** The title as shown (lower case). */
    const juce::String& getTitle() const noexcept { return title; }

    /** The display text of the current value (unit included), as the readout sends it. */
    juce::String valueText() const;
    /** What the value line shows: "-" for an inactive compact slider, else the value text. */
    juce::String valueLineText() const;

    /** Where the fill goes, from the frame image of the current state. */
    juce::Rectangle<float> getTrackRectangle() const;
    /** The part of the track the value fills; empty at the origin. */
    juce::Rectangle<float> getFillRectangle() const;
    /** 0..1: how strongly the fill shows (the value, or for a bipolar slider its distance from the origin
        relative to the longer side). */
    float fillIntensity() const;

    /** The track for a frame image entry (null when the image is missing) and a component of width by height:
        the box's inner area (or the opaque bounds inset 15 by 10 when it has none) grown by 3 on every side,
        scaled by width / 432 and height / 72 about the opaque bounds' centre placed at the component's centre.
        Without an image, or for a size that is not positive, the component's bounds inset by half a pixel. */
    static juce::Rectangle<float> trackRectangleFor (const CachedUiImage* frame, float width, float height);

    juce::Rectangle<float> getToggleArea() const noexcept { return toggleArea; }
    juce::Rectangle<float> getDotArea() const noexcept { return dotArea; }
    juce::Rectangle<int> getValueArea() const noexcept { return valueArea; }
    juce::Rectangle<float> getModeArea() const noexcept { return modeArea; }
    int getValueWidth() const noexcept { return valueWidth; }
    /** The typed-value editor while it is open (also while it waits to be deleted after closing). */
    juce::TextEditor* getValueEditor() const noexcept { return valueEditor.get(); }

    /** Design size of the frame images' box, which the frame and the track are scaled from. */
    static constexpr float frameDesignWidth = 432.0f;
    static constexpr float frameDesignHeight = 72.0f;

private:
    juce::AudioProcessorValueTreeState& state;
    juce::String parameterId;
    juce::RangedAudioParameter* parameter = nullptr;
    juce::RangedAudioParameter* onOffParameter = nullptr;
    juce::RangedAudioParameter* modeParameter = nullptr;
    std::unique_ptr<juce::ParameterAttachment> mainAttachment, onOffAttachment, modeAttachment;
    juce::String title;
    float value = 0.0f;
    bool isOn = true;
    int mode = 1;
    float unmuteValue = 0.5f;
    float restoreValue = -1.0f;
    HoverAnimator hover { 0.0f, 120 };
    bool dimAtZero = true;

public:
    /** When true the slider always counts as on and its dot does nothing. */
    bool alwaysActive = false;

private:
    bool bipolar = false;
    float bipolarOrigin = 0.5f;
    bool compact = false;

public:
    /** Staggered reveal order on the face; -1 = always fully shown. */
    int revealOrder = -1;

private:
    bool dragging = false;
    bool fineMode = false;
    float fineStartValue = 0.0f;
    int fineStartX = 0;
    juce::Rectangle<float> toggleArea;
    juce::Rectangle<float> dotArea;
    juce::Rectangle<int> valueArea;
    juce::Rectangle<float> modeArea;
    juce::Font titleFont;
    juce::Font valueFont;
    int valueWidth = 0;

public:
    /** The face's readout hook: (title, value text, active); an empty value text means released. */
    std::function<void (const juce::String& name, const juce::String& valueText, bool active)> onValueReadout;

private:
    std::unique_ptr<juce::TextEditor> valueEditor;
    WheelTravel wheelTravel;

    void mainParameterChanged (float newValue);
    void onOffParameterChanged (float newValue);
    void modeParameterChanged (float newValue);
    void sendReadout (const juce::String& text, bool active);
    juce::String valueTextAt (float normalised) const;
    void applyDrag (int x);
    void stepBy (float step);
    void openValueEditor();
    void closeValueEditor (bool commit);
    void placeValueEditor();
    void paintCompact (juce::Graphics& g);
    void paintFull (juce::Graphics& g);
    void paintValueText (juce::Graphics& g, float valueReveal, juce::Rectangle<float> fill);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FillSlider)
};
