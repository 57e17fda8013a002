#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <memory>
#include "ui/toolkit/SallowenLookAndFeel.h"

/** The handles of the envelope curve. */
enum class EnvelopeHandle : int
{
    none = 0,
    attack = 1,        // the peak of the attack
    decaySustain = 2,  // the end of the decay, which is also the start of the sustain plateau
    release = 3        // the end of the release
};

/** The legal span and default of one envelope parameter, in the parameter's own units. */
struct ParameterLimits
{
    float start = 0.0f;
    float end = 1.0f;
    float defaultValue = 0.0f;
};

/** Width on the warped time axis of a segment lasting `seconds`: real seconds at or above the knee, a log
    compression below it that never gets narrower than 0.65 of the knee. Pure: any thread. */
float warpEnvelopeTime (float seconds, float knee) noexcept;
/** The inverse of warpEnvelopeTime: the seconds a warped width stands for (0 at or below 0.65 of the knee).
    Pure: any thread. */
float unwarpEnvelopeTime (float width, float knee) noexcept;

/** The amplitude envelope of the piano voices drawn as a curve over "attack", "decay", "sustain" and "release",
    with three handles to drag, arrow keys, the wheel, four typed-value labels under the curve and resets from a
    right-click menu, an alt-click or a double-click. Attached without the undo manager. Draws no background.

    Message thread only: every function below, the constructor and the destructor. */
class EnvelopeCurveEditor : public juce::Component
{
public:
    /** Parameter indices of the per-parameter arrays below. */
    enum ParameterIndex : int { attackIndex = 0, decayIndex, sustainIndex, releaseIndex, numParameters };

    /** Knees of the time warp, in seconds. */
    static constexpr float attackKnee = 0.7f;
    static constexpr float decayKnee = 2.0f;
    static constexpr float releaseKnee = 2.0f;
    /** Fixed width of the sustain plateau on the warped axis. */
    static constexpr float sustainPlateauWidth = 0.5f;

    explicit EnvelopeCurveEditor (juce::AudioProcessorValueTreeState& state);
    ~EnvelopeCurveEditor() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** Each sets its parameters back to their defaults as one complete gesture; a missing parameter is skipped. */
    void resetAttack();
    void resetDecayAndSustain();
    void resetRelease();
    void resetAll();

    /** Recomputes the displayed time span from the current values, unless a handle is being dragged. */
    void updateTimeSpan();
    /** The five points of the curve: start, attack peak, decay end, plateau end, release end. All (0, 0) when
        the plot area is empty. */
    std::array<juce::Point<float>, 5> getCurvePoints() const;
    /** The plot area: the component less a 6 px margin and the 18 px label strip. */
    juce::Rectangle<float> getPlotArea() const noexcept;
    /** The handle within reach of a point (component coordinates), none when no handle is near enough. */
    EnvelopeHandle handleAt (juce::Point<float> position) const;

    /** The right-click menu for a handle (none: only "reset all"). Its items act through their own actions,
        which do nothing once this editor is gone. */
    juce::PopupMenu buildContextMenu (EnvelopeHandle handle);

    /** Seconds from typed text: "250", "250ms" give 0.25; "1.2", "1.2 s" give 1.2; empty gives the fallback. */
    static float parseTimeText (const juce::String& text, float fallback);
    /** A level from typed text: "60", "60%", "0.6" give 0.6; empty gives the fallback. */
    static float parsePercentText (const juce::String& text, float fallback);
    /** "250 ms" below one second, "1.5 s" from one second on. */
    static juce::String formatTimeText (float seconds);
    /** "60%". */
    static juce::String formatPercentText (float level);

    // Read-only views for owners and tests.
    float getValue (ParameterIndex index) const noexcept { return values[(size_t) index]; }
    const ParameterLimits& getLimits (ParameterIndex index) const noexcept { return limits[(size_t) index]; }
    float getTimeSpan() const noexcept { return timeSpan; }
    EnvelopeHandle getDraggedHandle() const noexcept { return draggedHandle; }
    EnvelopeHandle getHoveredHandle() const noexcept { return hoveredHandle; }
    EnvelopeHandle getSelectedHandle() const noexcept { return selectedHandle; }
    juce::Label& getValueLabel (ParameterIndex index) noexcept { return labels[(size_t) index]; }
    juce::Rectangle<int> getLetterCell (ParameterIndex index) const noexcept { return letterCells[(size_t) index]; }
    const juce::Path& getCurvePath() const noexcept { return curvePath; }

private:
    void parameterChanged (ParameterIndex index, float newValue);
    /** Sets the label to the canonical text of the cached value (empty for a missing parameter), without
        notification. */
    void showValue (ParameterIndex index);
    void setUpValueLabel (juce::Label& label, const juce::String& componentId);
    void styleValueEditor (juce::Label& label);
    void updateLabelColours();
    void drawEnvelopeHandle (juce::Graphics& g, juce::Point<float> point, bool hovered, bool dragged) const;
    void rebuildCurvePath();
    void paintCurveAndHandles (juce::Graphics& g);
    /** Writes one parameter as a complete gesture from a value in its own units, clamped to its limits. */
    void writeAsGesture (ParameterIndex index, float newValue);
    void resetParameter (ParameterIndex index);
    /** Resets the parameters a handle moves. */
    void resetHandle (EnvelopeHandle handle);
    /** Repaints the area of a handle's dot and halo (nothing for none). */
    void repaintHandle (EnvelopeHandle handle);
    void beginHandleGesture (EnvelopeHandle handle);
    void endHandleGesture (EnvelopeHandle handle);
    float xToTime (float x) const noexcept;
    float yToLevel (float y) const noexcept;

    //==============================================================================
    // Members in declaration order.
    juce::AudioProcessorValueTreeState& parameterState;
    std::array<std::unique_ptr<juce::ParameterAttachment>, numParameters> attachments;
    std::array<float, numParameters> values { 0.015f, 0.5f, 0.6f, 1.5f };
    EnvelopeHandle draggedHandle = EnvelopeHandle::none;
    EnvelopeHandle hoveredHandle = EnvelopeHandle::none;
    EnvelopeHandle selectedHandle = EnvelopeHandle::none;
    juce::Point<float> mouseDownPosition;
    std::array<float, numParameters> valuesAtMouseDown {};
    float timeSpan = 4.0f;
    ValueLabelLookAndFeel valueLabelLookAndFeel;
    std::array<juce::Label, numParameters> labels;
    std::array<juce::Rectangle<int>, numParameters> letterCells;
    std::array<ParameterLimits, numParameters> limits;
    juce::Font letterFont;
    juce::Font valueFont;
    juce::Path curvePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvelopeCurveEditor)
};
