#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

/** A decoded texture set: grains that the piano voices start and the player renders. */
struct TextureSet
{
    juce::OwnedArray<juce::AudioBuffer<float>> samples;
    juce::Array<double> sampleRates;
};

/** Granular texture layer played under the piano. The voices start and release grains; the block road renders
    them once per block after the sampler. */
class TexturePlayer
{
public:
    static constexpr int maxVoices = 16;

    TexturePlayer();
    ~TexturePlayer();

    /** Message thread, from prepareToPlay: sizes the scratch buffers for blocks of up to maxBlockSize. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Loader thread: hands a decoded set over (null silences the layer). */
    void setTextureSet (TextureSet* setToOwn);

    /** Audio thread. */
    void renderBlock (juce::AudioBuffer<float>& buffer, float level, float detune, float intensity,
                      float attackSeconds, float releaseSeconds) noexcept;

    /** Audio thread: starts a grain for a note; returns its id, or 0 when none started. */
    int startGrain (int note, float velocity) noexcept { juce::ignoreUnused (note, velocity); return 0; }
    /** Audio thread: lets a grain fade out. */
    void releaseGrain (int grainId) noexcept { juce::ignoreUnused (grainId); }
    /** Audio thread: lets every grain fade out. */
    void releaseAll() noexcept {}

    /** Samples into the block at which grains started now begin (set by the synthesiser per MIDI event). */
    int eventOffset = 0;

    /** Audio thread: voices that new grains may take (16, or 8 in eco mode); written by any thread. */
    std::atomic<int> voiceCount { maxVoices };

private:
    double sampleRate = 48000.0;
    int blockSize = 0;
    juce::uint32 randomState = 22222;
    std::atomic<TextureSet*> currentSet { nullptr };

    JUCE_DECLARE_NON_COPYABLE (TexturePlayer)
};
