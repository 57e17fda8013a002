#pragma once

#include <juce_events/juce_events.h>
#include <functional>

/** Eases one value towards a target over durationMs with an ease-out cubic curve on a 16 ms timer, calling
    onChange on every step. Message thread only. */
class HoverAnimator : private juce::Timer
{
public:
    HoverAnimator (float initialValue, int durationMs);
    ~HoverAnimator() override;

    /** Starts easing from the current value; a target within 0.00001 of the current one changes nothing. */
    void setTarget (float newTarget);
    /** Stops any ease and sets the value at once. */
    void jumpTo (float newValue);

    bool isEasing() const { return isTimerRunning(); }

    float value;
    float target;
    float start;
    int durationMs;
    int delayMs = 0;
    juce::uint32 startTimeMs = 0;
    std::function<void()> onChange;

    /** One step of the ease at the given millisecond counter (the timer passes the current one). */
    void advance (juce::uint32 nowMs);

private:
    void timerCallback() override;
};

/** 1 - (1 - c)^3 with c = x clamped to 0..1. */
float easeOutCubic (float x);

/** The reveal progress of the face while it paints its children; null otherwise. */
extern const float* revealProgressSource;

/** Alpha multiplier of a control with that reveal order: 1 without a progress, at progress 1 or for order < 0. */
float revealAlpha (int order);
