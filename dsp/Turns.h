#pragma once

#include <juce_core/juce_core.h>

/** A full and a quarter turn in radians, in the single precision the stages' phases, sweeps and pans run in.
    Code that works in double precision uses juce::MathConstants<double> directly. */
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float halfPi = juce::MathConstants<float>::halfPi;
