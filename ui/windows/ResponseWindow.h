#pragma once

#include "ui/windows/EnvelopeCurveEditor.h"
#include "ui/windows/ModuleRow.h"
#include "ui/windows/V2Window.h"
#include "ui/windows/VelocityCurveEditor.h"

class TuningTable;

/** The door window "response": how the instrument answers the player. The envelope and velocity curve editors
    side by side, and below them the group "voice": release samples, velocity colour, global tune, stretch tuning,
    and the temperament with its root, which act on the processor's tuning table directly.

    Message thread only: every function below, the constructor and the destructor. */
class ResponseWindow : public V2Window
{
public:
    /** The curve block above the rows: the editors under their headings, then a gap before the group. */
    static constexpr int curveBlockHeight = 182;
    static constexpr int curveBlockGap = 16;

    ResponseWindow (juce::AudioProcessorValueTreeState& state, TuningTable& tuningTable);
    ~ResponseWindow() override;

    int getContentHeight (int contentWidth) override;
    void layoutContent (juce::Rectangle<int> contentArea) override;
    void paintContentExtras (juce::Graphics& g) override;

    /** Re-reads the temperament and the root from the tuning table (a session restored, a Scala file loaded, any
        change made elsewhere); the editor's timer calls it. */
    void syncIndex();

    /** The temperament stepper's entries: the five temperaments, then the name a Scala tuning shows under. The
        Scala entry is only shown, never stepped onto. */
    static juce::StringArray temperamentStepperNames();

    /** The temperament row's two steppers. */
    ChoiceStepper* getTemperamentStepper() const noexcept { return temperamentRow.getMainStepper(); }
    ChoiceStepper* getRootStepper() const noexcept { return rootStepper; }

private:
    TuningTable& tuning;
    /** The temperament the stepper last showed, to tell which way a step onto the Scala entry went. */
    int shownTemperament = 0;

    int readTemperamentIndex();
    void temperamentStepped (int index);
    void rootStepped (int index);

public:
    EnvelopeCurveEditor envelopeEditor;
    VelocityCurveEditor velocityEditor;
    ModuleRow releaseSamplesRow, velocityColourRow, tuneRow, stretchRow, temperamentRow;
    /** Heading strips and the frames drawn over the editors, in Panel coordinates; empty until laid out. */
    juce::Rectangle<int> envelopeHeadingRect, velocityHeadingRect;
    juce::Rectangle<float> envelopeFrameRect, velocityFrameRect;

private:
    ChoiceStepper* rootStepper = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResponseWindow)
};
