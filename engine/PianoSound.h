#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>

/** What a voice gives the disk streamer to stream one microphone's file beyond its preloaded head. */
struct StreamSource
{
    juce::String path;
    double sourceRate = 96000.0;
    int numChannels = 2;
    juce::int64 length = 0;
};

/** One recorded key of one bank, velocity layer and round robin: the preloaded heads of its close, overhead and
    room recordings and what is needed to stream the rest. Filled on the loader thread; after installation it is
    never written again and is read by the voices on the audio thread. */
class PianoSound : public juce::SynthesiserSound
{
public:
    static constexpr int numMics = 3;

    using Ptr = juce::ReferenceCountedObjectPtr<PianoSound>;

    PianoSound (juce::String name, int rootNote, int lowNote, int highNote, int lowVelocity, int highVelocity);

    bool appliesToNote (int midiNoteNumber) override { return lowNote <= midiNoteNumber && midiNoteNumber <= highNote; }
    bool appliesToChannel (int) override { return true; }
    bool appliesToVelocity (int midiVelocity) const noexcept { return lowVelocity <= midiVelocity && midiVelocity <= highVelocity; }

    juce::String name;
    std::array<juce::AudioBuffer<float>, numMics> heads;
    std::array<int, numMics> micFrames { 0, 0, 0 };
    std::array<bool, numMics> hasStream { false, false, false };
    std::array<StreamSource, numMics> streams;
    std::array<bool, numMics> hasMic { false, false, false };
    int refMic = 0;
    int micCount = 1;
    bool isStereo = false;
    int roundRobin = 1;
    int bank = 0;
    int velocity = 64;
    std::array<float, numMics> micLevel { 1.0f, 1.0f, 1.0f };
    std::array<int, numMics> onset { -1, -1, -1 };
    std::array<int, numMics> micOffset { 0, 0, 0 };
    double sampleRate = 44100.0;
    int rootNote;
    int lowNote, highNote;
    int lowVelocity, highVelocity;

    JUCE_DECLARE_NON_COPYABLE (PianoSound)
};
