#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <cstdint>
#include <vector>

//==============================================================================
/** Voss-McCartney pink noise: eight rows, each renewed at half the rate of the one before, plus a white term.
    Audio thread (owned by the humaniser). */
struct PinkRows
{
    std::array<float, 8> rows {};
    int counter = 0;
    float sum = 0.0f;

    void seed (juce::Random& random) noexcept;
    float next (juce::Random& random) noexcept;
};

/** Velocity and timing variation of generated notes. Audio thread, apart from the fields that prepare sets. */
struct RaindropHumanizer
{
    float velocityAmount = 0.4f;
    float timingAmount = 0.3f;
    double sampleRate = 44100.0;
    PinkRows pinkA, pinkB;
    bool seeded = false;

    /** Samples by which a note on this sixteenth comes late (a few ms plus a slow pink wander). */
    int timingOffset (int beatStep, juce::Random& random) noexcept;
    /** The base velocity shaped by the bar accent, the phrase arc and pink wander; 1..127. */
    int velocity (int base, int beatStep, int phrasePos, juce::Random& random) noexcept;

private:
    void seedOnFirstUse (juce::Random& random) noexcept;
};

//==============================================================================
/** One bar-long rhythm on the sixteenth grid. */
struct RhythmPattern
{
    std::array<bool, 16> steps {};
    std::array<float, 16> accents {};
    int length = 16;
};

/** The fixed patterns of activities 0..4. Any thread. */
RhythmPattern makeRhythmPreset (int activity) noexcept;
/** Bjorklund's even distribution of hits over length steps (at most 16), unrotated. Any thread. */
std::array<bool, 16> buildEuclideanRhythm (int length, int hits) noexcept;
/** The pattern of an activity 0..7: the presets below 5, Euclidean rhythms from 5. Any thread. */
RhythmPattern rhythmForActivity (int activity) noexcept;

/** Three rows of eight entries per lane slot (activity, figure, octave), the template and its evolving copy. */
struct RaindropMotif
{
    static constexpr int activityRow = 0, figureRow = 8, octaveRow = 16;

    float evolveAmount = 0.0f;
    std::array<int32_t, 24> templateRows {};
    std::array<int32_t, 24> workingRows {};

    RaindropMotif() noexcept;

    /** Small evolution step: each entry of the working motif may move by one. Audio thread. */
    void mutate (juce::Random& random) noexcept;
    /** Large evolution step: one change of the whole motif at most. Audio thread. */
    void mutateLarge (juce::Random& random) noexcept;
};

//==============================================================================
/** Scales of "raindropScale", in choice order: a count and the semitone offsets from the root. */
struct RaindropScale
{
    int count;
    std::array<int, 12> offsets;
};
extern const std::array<RaindropScale, 16> raindropScales;

/** Probabilities of the next melodic interval (column, -24..24 semitones) after the previous one (row). */
using IntervalTransitionTable = std::array<std::array<float, 49>, 49>;
extern const IntervalTransitionTable intervalTransitions;

/** The next interval after previousInterval for a draw in 0..1 (the row lookup of the melody chooser). Any thread. */
int pickMelodyInterval (int previousInterval, float draw) noexcept;

/** The notes the Particles mode chooses from: the held notes, their octave copies and the scale's filter. */
class HarmonyPool
{
public:
    static constexpr int maxEntries = 512;

    struct Entry
    {
        int32_t note;
        int32_t weight;
    };

    std::vector<Entry> pool;
    int32_t lastInterval = 0;
    std::vector<int32_t> candidates;

    /** Message thread (construction): reserves both lists, so the audio thread never grows them. */
    HarmonyPool();

    /** Audio thread: rebuilds the lists from the given notes (count 0 leaves the pool as it was). */
    void update (const int* notes, int count, int scaleIndex, float spread) noexcept;
    /** Audio thread: a melodic choice among the candidates, pulled towards the target. */
    int pickMelodyNote (int previous, int target, float metricWeight, juce::Random& random, float melody) noexcept;
    /** Audio thread: the first candidate nearest to x; 60 when there are none. */
    int nearest (int x) const noexcept;
    /** Message thread (prepare) or audio thread: empties both lists and forgets the last interval. */
    void clear() noexcept;

private:
    std::array<int8_t, 128> poolWeight {}; // weight of each note in pool, -1 when it is not there
};

//==============================================================================
/** Per MIDI note, what the keyboard did last. */
struct RaindropNoteState
{
    bool held = false;
    bool latched = false;
    uint8_t velocity = 0;
};

/** One stream of generated notes around one held note. */
struct RaindropLane
{
    int32_t note = -1;
    bool active = false;
    int64_t nextTime = 0;
    int32_t lastJump = 0;
    float contour = 0.0f;
    int32_t phrasePos = 0;
    int32_t lastNote = 0;
    int32_t stepCounter = 0;
    float pan = 0.0f;
    int8_t panSign = 0;
    bool released = false;
    uint8_t ornamentStep = 0;
    bool solo = false;
    float gapScale = 1.0f;
    uint32_t lcg = 0;
    uint8_t velocity = 100;
    int64_t releaseTime = 0;
    int64_t startTime = 0;
};

struct PendingNoteOff
{
    int32_t note = 0;
    int64_t due = 0;
};

//==============================================================================
/** Generative note layer: turns the held notes into streams of generated notes (Motif or Particles mode) and
    plays them on MIDI channel 16 through the piano synthesiser, which reads panTable and level. */
class RaindropGenerator
{
public:
    static constexpr int midiChannel = 16;
    static constexpr int maxLanes = 8;
    static constexpr int maxPending = 1024;

    RaindropGenerator();

    /** Message thread, while no block is processed: new rate, clock at 0, lanes and phrase reset. Generated
        notes still sounding get their note-offs at the start of the next block. */
    void prepare (double sampleRate);
    /** Audio thread: reads the held notes from midi and adds the block's generated notes to it. */
    void process (juce::MidiBuffer& midi, int numSamples, juce::AudioProcessorValueTreeState& parameters, double bpm) noexcept;
    /** Audio thread: note-offs at the start of the block for every pending generated note; back to idle. */
    void releaseAllNotes (juce::MidiBuffer& midi) noexcept;

    /** Any thread: the most bytes that one call of process or releaseAllNotes adds to a block's MIDI of
        numSamples samples (the block road makes that much room before it calls them). */
    static size_t maxMidiBytesPerBlock (int numSamples, double sampleRate) noexcept;

    /** Audio thread: one generated note with its note-off now or later; nothing when the same note was struck
        less than minimumGap samples ago. */
    void scheduleNote (juce::MidiBuffer& midi, int note, int velocity, int offset, int64_t length, int numSamples,
                       float pan, int64_t minimumGap) noexcept;
    /** Audio thread: gives each of the (at most eight lowest) held notes its lane, keeping lanes that go on. */
    void setHeldNotes (const int* held, int count, int64_t firstNoteDelay) noexcept;
    /** Audio thread: note-ons and note-offs of every channel change the held and latched notes. */
    void scanMidi (const juce::MidiBuffer& midi) noexcept;
    /** Audio thread. */
    void setLatch (bool on) noexcept;
    /** Audio thread: notes held or latched. */
    int countHeldNotes() const noexcept;
    /** Audio thread: mean velocity of the notes held or latched; 0 when none. */
    float averageHeldVelocity() const noexcept;

    // State, in this order; the audio thread owns all of it (prepare runs while no block does).
    std::array<RaindropNoteState, 128> notes {};
    std::array<int32_t, 128> noteOnOffset {};
    bool latch = false;
    HarmonyPool harmony;
    RaindropMotif motif;
    RaindropHumanizer humanizer;
    double sampleRate = 44100.0;
    int64_t now = 0;
    int64_t evolveTimer = 0;
    int32_t evolveCount = 0;
    std::array<RaindropLane, maxLanes> lanes {};
    int32_t laneCount = 0;
    int32_t beatStep = 0;
    float velocityScale = 1.0f;
    int32_t seed = 0;
    bool started = false;
    int64_t phraseStart = 0;
    float decay = 1.0f;
    float melody = 0.0f;
    float syncAmount = 0.15f;
    int32_t mode = 0;

    /** Per-note pan of generated notes (-1..1) and their level; read by the synthesiser on the audio thread. */
    std::array<float, 128> panTable {};
    float level = 0.64f;

    std::array<PendingNoteOff, maxPending> pendingOffs {};
    int32_t pendingCount = 0;
    std::array<int64_t, 128> lastTrigger {};
    juce::Random random;

private:
    struct BlockContext
    {
        int n = 0;
        double beat = 0.0;           // samples per beat
        double rateInterval = 0.0;   // R: two beats at rate 0 down to an eighth of a beat at rate 1
        double freeInterval = 0.0;   // U: the particle interval when not synchronised
        int64_t firstNoteDelay = 0;
        float mix = 0.0f, density = 0.0f, spread = 0.0f, humanize = 0.0f;
    };

    float draw() noexcept;
    int drawSign() noexcept;
    int drawTopBits() noexcept;
    static uint32_t stepLcg (uint32_t& state) noexcept;
    static float lcgUnit (uint32_t state) noexcept;
    static int fold (int note) noexcept;
    float phraseTiming (const RaindropLane& lane) const noexcept;
    double decayWindow() const noexcept;

    void sendNoteOff (juce::MidiBuffer& midi, int note, int offset) noexcept;
    void removePendingAt (int index) noexcept;
    void resetLanes() noexcept;

    void motifLaneEvent (juce::MidiBuffer& midi, int laneIndex, int offset, const BlockContext& block) noexcept;
    void playMotifStep (juce::MidiBuffer& midi, int laneIndex, int numSamples, float spread, float mix, double step,
                        float accent, int offset) noexcept;
    void playParticle (juce::MidiBuffer& midi, int laneIndex, const BlockContext& block) noexcept;
    void advanceParticle (RaindropLane& lane, const BlockContext& block) noexcept;

    JUCE_DECLARE_NON_COPYABLE (RaindropGenerator)
};
