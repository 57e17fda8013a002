#include "ui/toolkit/HoverAnimator.h"

#include <algorithm>
#include <cmath>

namespace
{
    /** Steps of every ease: about one display frame. */
    constexpr int hoverTimerIntervalMs = 16;
    /** Targets closer than this to the current one do not restart an ease. */
    constexpr float sameTargetTolerance = 0.00001f;
}

const float* revealProgressSource = nullptr;

HoverAnimator::HoverAnimator (float initialValue, int duration)
    : value (initialValue), target (initialValue), start (initialValue), durationMs (duration)
{
}

HoverAnimator::~HoverAnimator()
{
    stopTimer();
    onChange = nullptr;
}

void HoverAnimator::setTarget (float newTarget)
{
    if (std::abs (newTarget - target) < sameTargetTolerance)
        return;

    start = value;
    target = newTarget;
    delayMs = 0;
    startTimeMs = juce::Time::getMillisecondCounter();

    if (! isTimerRunning())
        startTimer (hoverTimerIntervalMs);
}

void HoverAnimator::jumpTo (float newValue)
{
    stopTimer();
    value = target = start = newValue;
    delayMs = 0;
    if (onChange)
        onChange();
}

void HoverAnimator::advance (juce::uint32 nowMs)
{
    const auto elapsed = (juce::int64) (juce::uint32) (nowMs - startTimeMs);
    if (elapsed < delayMs)
        return;

    // A duration of 0 or less completes at once.
    const float t = durationMs <= 0 ? 1.0f
                                    : juce::jlimit (0.0f, 1.0f, (float) (elapsed - delayMs) / (float) durationMs);
    const float u = 1.0f - t;
    value = start + (target - start) * (1.0f - u * u * u);
    if (onChange)
        onChange();

    if (t >= 1.0f)
    {
        value = target;
        stopTimer();
        if (onChange)
            onChange();
    }
}

void HoverAnimator::timerCallback()
{
    advance (juce::Time::getMillisecondCounter());
}

float easeOutCubic (float x)
{
    const float c = juce::jlimit (0.0f, 1.0f, x);
    const float u = 1.0f - c;
    return 1.0f - u * u * u;
}

float revealAlpha (int order)
{
    if (revealProgressSource == nullptr || order < 0)
        return 1.0f;
    const float r = *revealProgressSource;
    if (r >= 1.0f)
        return 1.0f;
    // Order n starts to appear at n / 70 of the first 0.8 of the progress and is fully shown 0.15 later.
    return juce::jlimit (0.0f, 1.0f, (r - (float) order / 70.0f * 0.8f) / 0.15f);
}
