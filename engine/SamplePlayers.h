#pragma once

#include "dsp/HandOverSlot.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <array>

// The four sample players that the voices and the synthesiser trigger beside the piano sounds. Each gets its
// bank from the library installation through a hand-over slot (park-only policy: the audio thread never frees).

/** Hammer, key and pedal noises of a library's "mechanical" folder. */
struct MechanicalNoiseBank
{
    juce::OwnedArray<juce::AudioBuffer<float>> samples;
};

/** Key-release samples of a library's "release" folder. */
struct ReleaseBank
{
    juce::OwnedArray<juce::AudioBuffer<float>> samples;
};

/** Player-movement noises: three recordings. */
struct SampleTriple
{
    juce::OwnedArray<juce::AudioBuffer<float>> samples;
};

/** Felt-layer samples. */
struct FeltBank
{
    juce::OwnedArray<juce::AudioBuffer<float>> samples;
};

// The players' own sounds land with their banks; until then their entry points exist and stay silent, so that
// the voices and the synthesiser can already call them. All entry points run on the audio thread.

struct MechanicalNoisePlayer
{
    enum Type { hammer = 0, keyDown = 1, keyUp = 2 };

    void trigger (int type, int note, float velocity, float gain) noexcept { juce::ignoreUnused (type, note, velocity, gain); }
    void triggerPedal (bool pressed, float gain) noexcept { juce::ignoreUnused (pressed, gain); }
    void renderBlock (juce::AudioBuffer<float>&) noexcept {}

    HandOverSlot<MechanicalNoiseBank> bank;
    int eventOffset = 0; // samples into the block at which what is started now begins
};

struct ReleaseSamplePlayer
{
    bool hasBank() const noexcept { return bank.current.load (std::memory_order_relaxed) != nullptr; }
    void trigger (int note, float velocity, float baseGain, double heldSeconds, const std::array<float, 3>& micGains) noexcept
    {
        juce::ignoreUnused (note, velocity, baseGain, heldSeconds, micGains);
    }
    void renderBlock (juce::AudioBuffer<float>&) noexcept {}

    HandOverSlot<ReleaseBank> bank;
    int eventOffset = 0;
};

struct MovementNoisePlayer
{
    void renderBlock (juce::AudioBuffer<float>&, bool on, float volume, int intensity, bool noteOn) noexcept
    {
        juce::ignoreUnused (on, volume, intensity, noteOn);
    }

    HandOverSlot<SampleTriple> bank;
};

struct FeltLayerPlayer
{
    bool hasBank() const noexcept { return bank.current.load (std::memory_order_relaxed) != nullptr; }
    /** One felt layer of a note, with its crossfade weight. */
    void trigger (int note, int layer, float weight, float pitchOffset, float levelOffsetDb, float velocityOffsetDb,
                  float feltGain, float velocityGain, float jitterDb, float velocity) noexcept
    {
        juce::ignoreUnused (note, layer, weight, pitchOffset, levelOffsetDb, velocityOffsetDb, feltGain, velocityGain, jitterDb, velocity);
    }
    void releaseNote (int note) noexcept { juce::ignoreUnused (note); }
    void renderBlock (juce::AudioBuffer<float>&) noexcept {}

    HandOverSlot<FeltBank> bank;
    juce::uint32 random = 1;   // 32-bit generator x = x * 1664525 + 1013904223
    int eventOffset = 0;
};

/** Loader thread: the banks of the folders beside the piano samples. Each gives null when the folder has no
    usable recordings; the players then keep what they have. */
MechanicalNoiseBank* scanMechanicalFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread);
SampleTriple* scanMovementFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread);
FeltBank* scanFeltFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread);
ReleaseBank* scanReleaseFolder (const juce::File& folder, juce::AudioFormatManager& formats, int micMask, const juce::Thread* thread);
