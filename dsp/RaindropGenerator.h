#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>

/** Generative note layer: plays its notes on MIDI channel 16 through the piano synthesiser. */
class RaindropGenerator
{
public:
    static constexpr int midiChannel = 16;

    RaindropGenerator();

    /** Host's preparing thread. */
    void prepare (double sampleRate);
    /** Audio thread: adds the block's generated notes to midi. */
    void process (juce::MidiBuffer& midi, int numSamples, juce::AudioProcessorValueTreeState& parameters, double bpm) noexcept;
    /** Audio thread: note-offs for every note the generator holds, at the start of the block. */
    void releaseAllNotes (juce::MidiBuffer& midi) noexcept;

    /** Per-note pan of generated notes (-1..1) and their level; read by the synthesiser on the audio thread. */
    std::array<float, 128> panTable {};
    float level = 1.0f;

private:
    double sampleRate = 44100.0;
    std::array<bool, 128> sounding {};

    JUCE_DECLARE_NON_COPYABLE (RaindropGenerator)
};
