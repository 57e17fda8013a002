#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <memory>

/** One decoded sample of a texture set, with the loop crossfade baked into its tail. */
struct TextureSlot
{
    juce::AudioBuffer<float> buffer; // 1 or 2 channels: the file's first two, the ones played
    double sampleRate = 48000.0;     // the file's rate
    int note = 60;                   // the MIDI note the sample was recorded at
    int loopEnd = 0;                 // end of the loop (exclusive): the buffer's length
    int loopStart = 0;               // the crossfade length baked into the tail, or 0 when there is none
};

/** A decoded texture set: one sample for every third note from 24 to 96, and for every slot the nearest slot
    that holds a sample. Built on the texture loader thread, then owned by the texture player's hand-over slot. */
struct TextureSet
{
    static constexpr int numSlots = 25;
    static constexpr int firstNote = 24;
    static constexpr int noteStep = 3;
    /** Entry of nearest when no slot holds a sample. */
    static constexpr juce::uint8 noSlot = 255;

    std::array<std::unique_ptr<TextureSlot>, numSlots> slots; // slot k: note firstNote + noteStep * k
    std::array<juce::uint8, numSlots> nearest;                // index of the nearest loaded slot (lower on a tie)
    bool anyLoaded = false;

    TextureSet() { nearest.fill (noSlot); }

    /** Fills nearest from the loaded slots and sets anyLoaded. */
    void updateNearest() noexcept;
};

namespace TextureSetFiles
{
    /** The note a texture file's name (without extension) announces: "n" followed by up to three characters read
        as a decimal number ("n24", "n024" and "n36_soft" give 24, 24 and 36). -1 when the name does not start
        with a lower-case "n". */
    int noteFromName (const juce::String& nameWithoutExtension);

    /** The slot of a note on the grid 24, 27, ..., 96, or -1 off the grid. */
    int slotForNote (int note) noexcept;

    /** The sample files of a set folder in loading order: regular "*.flac" files, then "*.wav" files, a name
        that repeats an earlier one (so a WAV file beside its FLAC namesake) and "._" names dropped. */
    juce::Array<juce::File> list (const juce::File& folder);
}
