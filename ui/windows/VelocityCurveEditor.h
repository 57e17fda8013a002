#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <memory>

/** How note velocity maps to loudness: a quadratic Bezier from (0, 0) to (1, 1) whose control point is the
    handle in "velCurveHandleX" and "velCurveHandleY". The sampler engine builds its velocity table from the same
    two parameters with the same curve, so the curve drawn is the curve played: x is velocity / 127, y the level.
    The handle is dragged (shift or ctrl for fine), nudged by the arrow keys, raised and lowered by the wheel,
    reset by a double-click or an alt-click, and set from the presets of the right-click menu. Attached without
    the undo manager. Draws no background.

    Message thread only: every function below, the constructor and the destructor. */
class VelocityCurveEditor : public juce::Component
{
public:
    /** A handle position offered by the right-click menu. */
    struct Preset
    {
        const char* name;
        float handleX;
        float handleY;
    };

    /** The menu's presets, in menu order: straight, lift the soft notes, hold the soft notes back. */
    static const std::array<Preset, 3>& presets() noexcept;

    explicit VelocityCurveEditor (juce::AudioProcessorValueTreeState& state);
    ~VelocityCurveEditor() override;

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

    /** Writes both coordinates as one gesture each (X's begun first); nothing unless both parameters exist. */
    void setHandle (float x, float y);
    /** Puts the handle back on the straight line (0.5, 0.5), X then Y, each as one complete gesture. */
    void resetToStraight();

    /** The right-click menu: the heading "velocity curve" and the presets. Its items act through their own
        actions, which do nothing once this editor is gone. */
    juce::PopupMenu buildPresetMenu();

    /** The plot area: the component less a 6 px margin and the 18 px readout strip. */
    juce::Rectangle<float> getPlotArea() const noexcept;
    /** The handle's position in component coordinates. */
    juce::Point<float> getHandlePosition() const noexcept;
    /** The curve as last painted (component coordinates). */
    const juce::Path& getCurvePath() const noexcept { return curvePath; }

    // Read-only views for owners and tests.
    float getHandleX() const noexcept { return handleX; }
    float getHandleY() const noexcept { return handleY; }
    bool isDragging() const noexcept { return dragging; }
    bool isHovered() const noexcept { return hovered; }
    /** The readout's numbers: the handle's coordinates on the 0..127 scale, rounded half to even. */
    int getReadoutIn() const noexcept;
    int getReadoutOut() const noexcept;

private:
    juce::Point<float> toNormalised (juce::Point<float> position) const noexcept;
    juce::Point<float> toPixels (float u, float v) const noexcept;
    void updateHover (juce::Point<float> position);
    void repaintHandleAndReadout();
    /** Ends the two gestures a drag began, if one is under way (mouse up, or the editor going in the middle of one). */
    void endDrag();
    void writeAsGesture (juce::ParameterAttachment& attachment, float value);
    void showPresetMenu (const juce::MouseEvent& e);

    //==============================================================================
    // Members in declaration order.
    juce::AudioProcessorValueTreeState& parameterState;
    std::unique_ptr<juce::ParameterAttachment> attachmentX;
    std::unique_ptr<juce::ParameterAttachment> attachmentY;
    float handleX = 0.5f;
    float handleY = 0.5f;
    bool dragging = false;
    bool hovered = false;
    float mouseDownX = 0.0f;
    float mouseDownY = 0.0f;
    float handleXAtMouseDown = 0.5f;
    float handleYAtMouseDown = 0.5f;
    juce::Font wordFont;
    juce::Font numberFont;
    juce::Path curvePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelocityCurveEditor)
};
