#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>

class TuningTable;
class TexturePlayer;
class DiskStreamer;

/** One sampled piano voice. */
class PianoVoice : public juce::SynthesiserVoice
{
public:
    explicit PianoVoice (int voiceIndex);

    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}
    void renderNextBlock (juce::AudioBuffer<float>&, int startSample, int numSamples) override;

    const int index;
    TuningTable* tuningTable = nullptr;
    DiskStreamer* streamer = nullptr;
};

/** The piano synthesiser: banks, velocity layers, round robins, pedals and the MPE zone. */
class PianoSynthesiser : public juce::Synthesiser
{
public:
    static constexpr int maxVoices = 48;
    static constexpr int ecoVoices = 32;

    PianoSynthesiser();

    /** Audio thread (block road): true when new notes come from the una corda bank. */
    bool isUsingUnaCordaSamples() const noexcept;

    /** Most piano voices that may sound at once: 48, or 32 in eco mode. Written by any thread. */
    std::atomic<int> voiceLimit { maxVoices };

    /** Generated (raindrop) notes: per-note pan table and level, set in prepareToPlay. */
    const float* raindropPanTable = nullptr;
    const float* raindropLevel = nullptr;

    /** Texture player through which the synthesiser releases grains. */
    TexturePlayer* grainTexturePlayer = nullptr;

    /** Audio thread state read by the block road. */
    float sustainLevel = 0.0f;
    std::array<bool, 128> keyDown {};
    bool hasUnaCordaBank = false;
    float unaCorda = 0.0f;
    float softPedal = 0.0f;
};
