#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class LoopPlayer;

/** The finishing chain's lo-fi and tape unit: worn record and tape, with crackles, hiss and noise loops. */
class TapeStage
{
public:
    /** Host's preparing thread. */
    void prepare (double sampleRate);
    /** Audio thread. */
    void process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters) noexcept;

    /** Preparing thread: the vinyl and tape loops the stage plays in place of its generated noises. */
    LoopPlayer* vinylLoop = nullptr;
    LoopPlayer* tapeLoop = nullptr;

private:
    double sampleRate = 44100.0;
};
