#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include "ui/toolkit/HoverAnimator.h"
#include "ui/toolkit/ParameterGestures.h"

/** The face's three microphone faders, "close", "overhead" and "room", on the gain parameters in decibels. Each
    is one line: its name, a thin track with a small handle, and the value on the right. A fader is dragged (finely
    with shift), scrolled, nudged with the arrow keys and typed into after a double click; every change is one
    undo step of the state's undo manager. The row tells its owner which fader is active and sends readouts.

    Message thread only: every function below, the constructor and the destructor. */
class MicFaderRow : public juce::Component,
                    public juce::TooltipClient
{
public:
    static constexpr int numFaders = 3;
    /** Height the row needs: three 24 px lines at a pitch of 32 px. */
    static constexpr int rowHeight = 88;
    static constexpr int lineHeight = 24;
    static constexpr int linePitch = 32;

    /** Fader states the face sets per moment character. */
    enum FaderState : int { normal = 0, dimmed = 1, off = 2 };

    struct Fader
    {
        juce::String label;
        juce::RangedAudioParameter* parameter = nullptr;
        std::unique_ptr<juce::ParameterAttachment> attachment;
        /** The parameter's normalised value, kept by the attachment. */
        float value = 0.0f;
        /** Normalised position of 0 dB when it lies strictly inside the range, else -1. */
        float unityPos = -1.0f;
        juce::Rectangle<int> bounds;
        juce::Rectangle<float> track;
        juce::Rectangle<int> labelRect, valueRect;
        HoverAnimator hover { 0.0f, 120 };
    };

    explicit MicFaderRow (juce::AudioProcessorValueTreeState& state);
    ~MicFaderRow() override;

    void mouseMove (const juce::MouseEvent& e) override;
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

    juce::String getTooltip() override;

    /** 0 normal, 1 dimmed, 2 off; switching a fader off ends its drag and cancels its edit. Ignored for an index
        outside 0..2 or an unchanged state. */
    void setFaderState (int index, int state);
    /** Closes the typed-value editor, applying a text with a digit in it when apply is set. */
    void finishValueEdit (bool apply);

    /** The fader hit at the point (off faders are never hit), or -1. */
    int faderAt (juce::Point<int> p) const;
    /** Whether the point is on that fader's track (5 px of slack at either end). */
    bool onTrack (int index, juce::Point<int> p) const;

    /** The static texts of a fader (index clamped to 0..2). */
    static juce::String faderLabel (int index);
    static juce::String faderParameterId (int index);
    static juce::String faderTooltip (int index);

    const Fader& getFader (int index) const noexcept { return faders[juce::jlimit (0, numFaders - 1, index)]; }
    /** The fader's hover ease; tests and the gallery drive it with HoverAnimator::advance or jumpTo. */
    HoverAnimator& getHoverAnimator (int index) noexcept { return faders[juce::jlimit (0, numFaders - 1, index)].hover; }
    int getFaderState (int index) const noexcept { return faderState[juce::jlimit (0, numFaders - 1, index)]; }
    int getHoverFader() const noexcept { return hoverFader; }
    int getDragFader() const noexcept { return dragFader; }
    int getKeyFader() const noexcept { return keyFader; }
    int getEditFader() const noexcept { return editFader; }
    /** The typed-value editor while it is open (also while it waits to be deleted after closing). */
    juce::TextEditor* getValueEditor() const noexcept { return valueEditor.get(); }
    /** The value text a fader shows (unit included, U+2212 for negatives); empty without a parameter. */
    juce::String valueText (int index) const;

    /** (index, dragging): the fader being dragged, else the hovered one, else -1; sent only on a change. */
    std::function<void (int, bool)> onActiveFaderChanged;

private:
    Fader faders[numFaders];
    int faderState[numFaders] { normal, normal, normal };
    int hoverFader = -1, dragFader = -1, keyFader = -1;
    bool fineMode = false;
    float fineStartValue = 0.0f;
    int fineStartX = 0;
    float firstClickValue = -1.0f;
    int firstClickFader = -1;
    int lastReportedFader = -1;
    int editFader = -1;
    std::unique_ptr<juce::TextEditor> valueEditor;
    juce::Font labelFont, valueFont;
    WheelTravel wheelTravel[numFaders];

public:
    /** (fader name, value text, active) for the face's readout line; an empty text means released. */
    std::function<void (const juce::String&, const juce::String&, bool)> onReadout;

private:
    /** The state whose undo manager records every gesture. */
    juce::AudioProcessorValueTreeState& parameterState;

    bool canChange (int index) const;
    void parameterChanged (int index, float denormalisedValue);
    void applyDrag (int x);
    void endDrag();
    /** Sets a fader's parameter (in dB) as one complete gesture, its own undo step. */
    void setAsGesture (int index, float decibels);
    void stepBy (int index, float decibels);
    void updateReadout (int index);
    void clearReadout (int index);
    void reportActiveFader();
    void openValueEditor (int index);
    juce::Rectangle<int> editorBounds() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MicFaderRow)
};
