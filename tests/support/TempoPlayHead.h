#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>

namespace kelvo::test
{
    /** A host transport for tests: playing, with the given tempo, or with no tempo at all when none is given. */
    struct TempoPlayHead : juce::AudioPlayHead
    {
        explicit TempoPlayHead (std::optional<double> bpmIn) : bpm (bpmIn) {}

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            if (bpm.has_value())
                info.setBpm (*bpm);
            info.setIsPlaying (true);
            return info;
        }

        std::optional<double> bpm;
    };
}
