#pragma once

#include "ui/editor/MomentStrip.h"
#include "ui/toolkit/IconButton.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <memory>

class PresetManager;

/** The master output at the right end of the top strip: a horizontal fader on "masterGain" (a double click or an
    alt-click returns it to 0 dB), a two-row peak meter under it, and undo and redo buttons on the processor's undo
    manager. Every gesture on the fader (a drag, a click, a double click) is one undo transaction. The editor's
    timer feeds the meter and refreshes the buttons. Message thread only: every function, the constructor and the
    destructor. */
class MasterOutControl : public juce::Component
{
public:
    /** The undo manager may be null: the buttons then stay disabled and do nothing. */
    MasterOutControl (juce::AudioProcessorValueTreeState& state, juce::UndoManager* undoManager);
    ~MasterOutControl() override;

    /** Message thread: one meter tick with the published output peaks (linear). A peak at or above the shown level
        takes it and holds it for a while, then the level falls tick by tick and comes to rest at 0. Repaints the
        meter (and returns true) only when either level moved. */
    bool setLevels (float left, float right);

    /** Message thread: enables the undo and redo buttons as the undo manager's history allows; a button's state
        is only touched when it changes. */
    void updateUndoButtons();

    /** Message thread: reports "out" and the fader's value text through onValueReadout (active while dragged). */
    void showValue (bool active);

    /** Called with (name, value text, active); an empty value text means the fader was left. Set by the face. */
    std::function<void (const juce::String&, const juce::String&, bool)> onValueReadout;

    juce::Slider& getFader() { return fader; }
    IconButton& getUndoButton() { return *undoButton; }
    IconButton& getRedoButton() { return *redoButton; }
    juce::Rectangle<float> getMeterArea() const { return meterArea; }
    float getPeakLeft() const { return peakLeft; }
    float getPeakRight() const { return peakRight; }
    int getHoldLeft() const { return holdLeft; }
    int getHoldRight() const { return holdRight; }

    /** The colour of the 2 px cap at the end of a meter bar showing that level: red close to clipping. */
    static juce::Colour meterCapColour (float level);
    /** The length of a meter bar for a level over a row of the given width (0 at -60 dB and below). */
    static float meterBarLength (float level, float rowWidth);

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    /** Gives the undo and redo buttons their artwork, once. */
    void takeButtonIcons();
    void beginFaderGesture();
    void endFaderGesture();
    bool continuesMultipleClick() const;
    juce::Rectangle<int> meterRepaintArea() const;

    juce::AudioProcessorValueTreeState& state;
    juce::UndoManager* undoManager;
    juce::Slider fader;
    std::unique_ptr<juce::SliderParameterAttachment> faderAttachment;
    bool buttonIconsTaken = false;
    std::unique_ptr<IconButton> undoButton, redoButton;
    float peakLeft = 0.0f, peakRight = 0.0f;
    int holdLeft = 0, holdRight = 0;
    juce::Rectangle<float> meterArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasterOutControl)
};

/** The band across the top of the face: the wordmark on the left, the moment strip in the middle and the master
    output on the right, above a hand-drawn rule. The face wires the moment strip's callbacks and the master
    output's readout. Message thread only. */
class V2TopStrip : public juce::Component
{
public:
    V2TopStrip (juce::AudioProcessorValueTreeState& state, PresetManager& presets, juce::UndoManager* undoManager);
    ~V2TopStrip() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The width kept free for the wordmark on the left (before it is clamped to the strip's width). */
    int wordmarkAreaWidth() const;

    MomentStrip momentStrip;
    MasterOutControl masterOut;

private:
    juce::Font wordmarkFont;
    juce::Font makerFont;
    int wordmarkTextWidth = 0;
    juce::Image wordmarkCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (V2TopStrip)
};
