#pragma once

#include <juce_core/juce_core.h>
#include <cmath>

/** A full and a quarter turn in radians, in the single precision the stages' phases, sweeps and pans run in.
    Code that works in double precision uses juce::MathConstants<double> directly. */
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float halfPi = juce::MathConstants<float>::halfPi;

/** The coefficient of a one-pole smoother with its corner at hz, 1 - e^(-2 pi hz / rate), worked out in double
    precision. */
inline float onePoleCoefficient (double hz, double rate) noexcept
{
    return (float) (1.0 - std::exp (-juce::MathConstants<double>::twoPi * hz / rate));
}
