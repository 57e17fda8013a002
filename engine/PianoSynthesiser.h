#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>
#include <memory>

#include "engine/PianoSound.h"
#include <vector>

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
    static constexpr int numBanks = 5; // normal, sustain pedal, una corda, half speed, vinyl

    /** Per bank and MIDI note, the sounds whose note range holds the note, in installation order. */
    using SoundTable = std::array<std::array<std::vector<PianoSound*>, 128>, numBanks>;

    PianoSynthesiser();

    /** Loader thread: a table for the given sounds, built before the synthesiser's lock is taken. */
    static std::unique_ptr<SoundTable> buildSoundTable (const juce::ReferenceCountedArray<juce::SynthesiserSound>& sounds);
    /** Loader thread, holding the synthesiser's lock: exchanges the table list by list (no allocation). */
    void swapSoundTables (SoundTable& other) noexcept;
    /** The lock each block renders under; the library installation takes it for its exchange. */
    const juce::CriticalSection& getLock() const noexcept { return lock; }

    /** Audio thread: the sounds of a bank for a note. */
    const std::vector<PianoSound*>& soundsFor (int bank, int note) const noexcept { return (*soundTable)[(size_t) bank][(size_t) note]; }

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
    bool hasPedalBank = false;
    bool hasUnaCordaBank = false;
    bool hasHalfSpeedBank = false;
    bool hasVinylBank = false;
    float unaCorda = 0.0f;
    float softPedal = 0.0f;

private:
    std::unique_ptr<SoundTable> soundTable;
};
