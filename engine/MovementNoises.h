#pragma once

#include "dsp/HandOverSlot.h"
#include "engine/SampleTriple.h"
#include <juce_audio_formats/juce_audio_formats.h>

class DecodeBudget;

/** Loops the recording of the player moving at the instrument, at one of three intensities (buffers 0 low,
    1 mid, 2 high of its bank), and lets it swell while notes are played and fade away when the playing stops.
    It has no voices: one loop, one level.

    Threads: prepare on the host's preparing thread while no block runs; renderBlock and readLoopFrame on the
    audio thread; the bank arrives from the loader thread through `bank` (park-only policy). */
struct MovementNoisePlayer
{
    /** How long `activity` takes to decay to 1/e after the last note-on: the noise lingers a little after
        the playing stops, like a player settling. */
    static constexpr double activitySeconds = 1.5;
    /** Time constant of the level while it rises: the noise swells in quickly but not as a click. */
    static constexpr double attackSeconds = 0.15;
    /** Time constant of the level while it falls: a slow fade, so pauses between phrases do not pump. */
    static constexpr double releaseSeconds = 0.8;
    /** Length of a change of intensity (equal-power cross-fade). */
    static constexpr double crossfadeSeconds = 0.025;
    /** Longest loop seam: the end of the recording fades into its beginning over this long (at most a
        quarter of the recording). */
    static constexpr double seamSeconds = 0.4;
    /** Below this the level and the activity are set to 0: no denormals, and the player can go idle. */
    static constexpr float silenceFloor = 1.0e-18f;
    /** Rate used when the host gives none. */
    static constexpr double defaultSampleRate = 48000.0;
    /** A recording this short (in frames) or shorter cannot be looped with a seam; it is not played. */
    static constexpr int minPlayableFrames = 3;

    /** Host's preparing thread, no block running: takes the host rate (48000 when it is not above 0),
        derives the followers' coefficients from it and restarts the loop silent. Keeps the intensity. */
    void prepare (double newSampleRate) noexcept;

    /** Audio thread, once per block after the other players: adopts a new bank when one waits, then adds the
        loop into channels 0 and 1 of output. on: "movementOn"; volume: "movementVolume"; intensity: 0 low,
        1 mid, 2 high (clamped); noteActivity: the block holds a note-on that is not a generated note. */
    void renderBlock (juce::AudioBuffer<float>& output, bool on, float volume, int intensity, bool noteActivity) noexcept;

    /** Audio thread (pure): one linearly interpolated read of a channel of a recording of `frames` frames at
        position, with the loop seam: over the last loopSeamFrames (frames) frames the end fades into the
        beginning. A position past the end is taken modulo the length. frames must be above 0. */
    float readLoopFrame (const juce::AudioBuffer<float>& buffer, int frames, int channel, double position) const noexcept;

    /** Audio thread (pure): the seam of a recording of `frames` frames at this player's rate:
        min (0.4 s, a quarter of the recording), and 1 when that is below 2. */
    int loopSeamFrames (int frames) const noexcept;

    double sampleRate = defaultSampleRate;
    double position = 0.0;        // read position in frames of the current buffer
    float level = 0.0f;           // output level 0..1
    float activity = 0.0f;        // 1 at a note-on, then decays
    float activityDecay = 0.9999f;
    float attackCoeff = 0.001f;
    float releaseCoeff = 0.0003f;
    juce::int32 layer = 1;        // intensity played: 0 low, 1 mid, 2 high
    juce::int32 previousLayer = -1; // intensity fading out, -1 for none
    float crossfade = 1.0f;       // progress of the intensity cross-fade, 1 when done
    float crossfadeStep = 0.02f;
    HandOverSlot<SampleTriple> bank;

private:
    float readLoopFrame (const float* samples, int frames, int seam, double position) const noexcept;
};

/** Loader thread: the "low", "mid" and "high" recordings of a "movement" folder (each name + ".wav", else
    + ".flac"; at most 30 s each), or null when the folder holds none or the thread was asked to exit. The
    caller owns the result. Its recordings take their memory from the movement slot of decodeBudget (a budget of
    their own when null). */
SampleTriple* scanMovementFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread,
                                  DecodeBudget* decodeBudget = nullptr);
