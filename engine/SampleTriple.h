#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>

/** Three recordings that belong together: the close, overhead and room microphones of one release sample, or
    the low, mid and high intensities of the movement noise. Each buffer keeps the first two channels of its file, the ones played. */
struct SampleTriple
{
    std::array<juce::AudioBuffer<float>, 3> buffers;
    std::array<bool, 3> present {};
    int velocity = 0;            // 1..127 from a release file's name
    double sampleRate = 96000.0; // rate of the last file read, 96000 when it reported none
};
