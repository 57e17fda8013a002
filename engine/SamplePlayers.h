#pragma once

#include "dsp/HandOverSlot.h"
#include <juce_audio_formats/juce_audio_formats.h>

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

struct MechanicalNoisePlayer { HandOverSlot<MechanicalNoiseBank> bank; };
struct ReleaseSamplePlayer   { HandOverSlot<ReleaseBank> bank; };
struct MovementNoisePlayer   { HandOverSlot<SampleTriple> bank; };
struct FeltLayerPlayer       { HandOverSlot<FeltBank> bank; };

/** Loader thread: the banks of the folders beside the piano samples. Each gives null when the folder has no
    usable recordings; the players then keep what they have. */
MechanicalNoiseBank* scanMechanicalFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread);
SampleTriple* scanMovementFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread);
FeltBank* scanFeltFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread);
ReleaseBank* scanReleaseFolder (const juce::File& folder, juce::AudioFormatManager& formats, int micMask, const juce::Thread* thread);
