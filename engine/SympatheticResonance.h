#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** Sympathetic string resonance: 88 string models, one per key from MIDI 21 to 108, excited by the instrument's
    own output. Only free strings sound (sustain pedal down or their key held); a string whose damper falls is
    silenced at once. Eight fixed body bands driven by the dry output are added to the strings.

    Threads: prepare runs on the host's preparing thread while no block is processed; process runs on the audio
    thread and never allocates (every line is sized in prepare, the chunk scratch is fixed). ecoMode may be
    written by any thread at any time. */
class SympatheticResonance
{
public:
    static constexpr int numStrings = 88;
    static constexpr int lowestNote = 21;           // string k belongs to MIDI note k + 21
    static constexpr int numBodyBands = 8;
    static constexpr int firstHighString = 51;      // MIDI 72: the strings from here up have a second line
    static constexpr int numHighLines = numStrings - firstHighString;
    static constexpr int numPartials = 4;           // the 2nd to 5th partials of every string
    static constexpr int chunkFrames = 256;         // a block is worked through in chunks of this many frames
    static constexpr int stringLanes = 4;           // strings run side by side, so that their loops overlap

    /** A line for one upper partial of a string, tuned with the string's inharmonicity. */
    struct PartialLine
    {
        std::vector<float> line;
        int32_t index = 0;
        float state = 0.0f;     // the partial's loss low-pass
        float gain = 1.0f;      // 1 / p² for partial p once prepared
    };

    /** One string: a delay line of one period with a loss low-pass, a loop gain, a DC blocker and a soft limit
        in the loop, plus four partial lines. */
    struct KeyResonator
    {
        std::vector<float> line;
        int32_t writeIndex = 0;
        float lossState = 0.0f;
        float lossCoeff = 0.0f;
        float decay = 0.995f;
        float prevLoop = 0.0f;
        float dcState = 0.0f;
        float dcCoeff = 0.995f;
        std::array<PartialLine, numPartials> partials;

        /** Preparing thread: sizes and clears the lines for the fundamental at the sample rate. */
        void prepare (double fundamentalHz, double sampleRate, int midiNote);
        /** Audio thread: runs the string over the frames, excitation in, the string's output written to output
            (not added). With eco, or while the partials have no lines, only the fundamental line runs. */
        void process (const float* excitation, float* output, int frames, bool eco) noexcept;
        /** Audio thread: silences the string and its partials at once; the read positions stay. */
        void damp() noexcept;
    };

    /** A fixed body resonance: a state-variable band-pass. */
    struct BodyBand
    {
        float frequency = 0.0f;  // Hz, kept for reference
        float gain = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;
        float g = 0.0f;          // tan (pi * frequency / sample rate)
        float k = 0.0f;          // damping, 1 / Q
    };

    /** A second, half-period line for a high string: brightens the treble. */
    struct HighLine
    {
        std::vector<float> line;
        int32_t index = 0;
        float state = 0.0f;
        float feedback = 0.985f;

        /** Audio thread. */
        void clear() noexcept;
    };

    SympatheticResonance();

    /** Host's preparing thread, while no block is processed: sizes every line for the rate and clears it. The
        free flags, the silence count and the body band states carry over. */
    void prepare (double sampleRate);

    /** Audio thread, once per block after the piano has been rendered into the block: adds the resonance into
        channel 0 and, when there is one, channel 1. sustainDown is the sustain pedal (damper lift for every
        string), keyDown the keys physically held (MIDI note numbers), amount the "sympatheticAmount" value. */
    void process (juce::AudioBuffer<float>& block, bool sustainDown, const std::array<bool, 128>& keyDown, float amount) noexcept;

    /** Eco mode: drops the partial lines and the high lines. Written by any thread (relaxed), read by the audio
        thread once per block. */
    std::atomic<bool> ecoMode { false };

    // Members in order; the audio thread owns them between preparations.
    std::array<KeyResonator, numStrings> strings;
    std::array<BodyBand, numBodyBands> bodyBands;
    std::array<HighLine, numHighLines> highLines;
    std::array<float, numStrings> panLeft {};
    std::array<float, numStrings> panRight {};
    double sampleRate = 44100.0;
    int64_t silentFrames = 0;     // frames of silent input since the input last sounded
    std::array<bool, numStrings> free {};  // whether each string was free in the previous block

private:
    // Chunk scratch, fixed so that process never allocates.
    std::array<float, chunkFrames> mono {}, excitation {};
    std::array<std::array<float, chunkFrames>, stringLanes> stringOut {};
    std::array<float, chunkFrames> stringLeft {}, stringRight {}, highLeft {}, highRight {}, body {};
    std::array<int, numStrings> freeStrings {};
    std::array<int, numHighLines> freeHighStrings {};

    JUCE_DECLARE_NON_COPYABLE (SympatheticResonance)
};
