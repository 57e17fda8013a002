#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The thin line under the face: the chord being played (or, with no note held, the tuning), the "mpe" pill, the
    processing load as a percentage and a small stereo peak meter. The editor's timer feeds every value through
    the setters; the bar only stores, throttles and draws. Each setter repaints only when something visible
    changed and says so. Message thread only. */
class StatusBar : public juce::Component
{
public:
    StatusBar();

    /** Message thread: stores the tuning readout; true (and a repaint) when it differs. */
    bool setTuningText (const juce::String& text);
    /** Message thread: stores the chord readout (empty: the tuning shows); true (and a repaint) when it differs. */
    bool setChordText (const juce::String& text);
    /** Message thread: lights or dims the "mpe" pill; true (and a repaint) when it changed. */
    bool setMpeActive (bool active);
    /** Message thread: one meter tick with the published peaks; true (and a repaint) when either level moved. */
    bool setLevels (float left, float right);
    /** Message thread: smooths in the published load; repaints (and returns true) when the shown thousandths
        change, at most once per refresh interval of the clock. */
    bool setLoad (float publishedLoad);

    /** The load percentage as drawn ("12.5%"): the smoothed load at paint time, clamped to 0..999 %. */
    juce::String loadText() const;
    /** The readout drawn on the left: the chord when one is held, else the tuning. */
    const juce::String& mainText() const { return chordText.isNotEmpty() ? chordText : tuningText; }

    void paint (juce::Graphics& g) override;

    /** The millisecond clock of the load throttle; tests replace it. */
    std::function<juce::uint32()> clock = [] { return juce::Time::getMillisecondCounter(); };

    juce::String tuningText { "equal" };
    juce::String chordText;
    bool mpeActive = false;
    float peakLeft = 0.0f, peakRight = 0.0f;
    int holdLeft = 0, holdRight = 0;
    float load = 0.0f;
    int shownLoad = -1;
    juce::uint32 lastLoadRefreshMs = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusBar)
};
