/*
 * Turns held or latched keys into generated MIDI notes. Each key gets a lane that either steps
 * through a motif rhythm (mode 0) or emits particle notes at random, tempo-pulled gaps (mode 1).
 * process drives one block in order: it scans the incoming keys, sends note-offs that fall due,
 * rebuilds the lanes, refreshes the harmony pool the lanes pick pitches from, runs every lane
 * event due in the block, and evolves the motif every four seconds. Every note-on goes through
 * scheduleNote, which applies a per-key retrigger guard and carries note-offs across blocks in a
 * bounded queue. The shared sample clock now advances by the block length in every block that has
 * samples. prepare must run before process.
 */
#include "dsp/RaindropGenerator.h"
#include "processor/ParameterAccess.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // Draws are taken as floats and kept below 1 so that a cumulative walk always ends inside its table.
    constexpr float maxDraw = 0.9999999f;

    // Accent of each sixteenth within a bar: downbeat, half bar, quarters, eighths, the rest.
    constexpr std::array<float, 16> metricAccent { 1.0f, 0.15f, 0.3f, 0.15f, 0.55f, 0.15f, 0.3f, 0.15f,
                                                   0.8f, 0.15f, 0.3f, 0.15f, 0.55f, 0.15f, 0.3f, 0.15f };

    // Major-key profile (Krumhansl-Kessler) by interval from the root.
    constexpr std::array<float, 12> keyProfile { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f,
                                                 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };

    // Harmonic weight of a pool note by its interval from the root: root, fifth, thirds and fourth, the rest.
    constexpr std::array<int, 12> harmonicWeight { 5, 1, 2, 3, 3, 3, 1, 4, 1, 2, 2, 2 };

    // The six notes a lone held note opens with: velocity offsets and the side each one sits on.
    constexpr std::array<int, 6> ornamentVelocityOffset { -32, 15, -38, 30, -7, -9 };
    // Indexed by ornamentStep 0..5. playParticle multiplies the sign by a magnitude of 0.55 to
    // 0.9, so the six ornament notes land alternately left and right.
    constexpr std::array<float, 6> ornamentPanSign { -1.0f, 1.0f, 1.0f, -1.0f, -1.0f, 1.0f };

    // Generated notes are kept within the piano's keys.
    constexpr int lowestNote = 21, highestNote = 108;
    // Particle notes never come closer than this on the same key (a re-struck key needs time to speak).
    constexpr double retriggerGuardSeconds = 0.25;
    // The shortest particle gap and the longest silence between two particles of a lane.
    constexpr double shortestGapSeconds = 0.005, longestGapSeconds = 8.0;
    // The motif evolves once per this many seconds of running.
    constexpr double evolveIntervalSeconds = 4.0;
    // Host tempi below this are taken as no tempo at all.
    constexpr double lowestHostTempo = 20.0, defaultTempo = 120.0;
    // Per-block MIDI room: the notes one lane can start in one event (a burst), and the events each start may
    // bring along (its own note-off and one pending note-off forced out early).
    constexpr int maxNotesPerLaneEvent = 6, eventsPerNoteOn = 3;
    // Bytes of one short MIDI event in a juce::MidiBuffer (position, size, three data bytes), with slack.
    constexpr size_t bytesPerMidiEvent = 16;

    // A key never struck: far enough in the past that the retrigger guard lets its first note through.
    constexpr int64_t neverTriggered = std::numeric_limits<int64_t>::min() / 4;

    // Built once, during static initialisation. Entries 0..4 are the hand-made presets and entries
    // 5..7 are Euclidean patterns, so the audio thread only looks patterns up.
    const std::array<RhythmPattern, 8> rhythmTable = []
    {
        std::array<RhythmPattern, 8> table {};
        // The index is the activity value 0..7 that the motif's activity row holds.
        for (int a = 0; a < 8; ++a)
            table[(size_t) a] = rhythmForActivity (a);
        return table;
    }();
}

//==============================================================================
const std::array<RaindropScale, 16> raindropScales { {
    { 12, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } }, // Chromatic
    { 7, { 0, 2, 4, 5, 7, 9, 11 } },                   // Major
    { 7, { 0, 2, 3, 5, 7, 8, 10 } },                   // Natural Minor
    { 5, { 0, 2, 4, 7, 9 } },                          // Penta Major
    { 7, { 0, 2, 3, 5, 7, 9, 10 } },                   // Dorian
    { 7, { 0, 1, 3, 5, 7, 8, 10 } },                   // Phrygian
    { 7, { 0, 2, 4, 6, 7, 9, 11 } },                   // Lydian
    { 7, { 0, 2, 4, 5, 7, 9, 10 } },                   // Mixolydian
    { 7, { 0, 2, 3, 5, 7, 8, 11 } },                   // Harmonic Min
    { 7, { 0, 2, 3, 5, 7, 9, 11 } },                   // Melodic Min
    { 5, { 0, 3, 5, 7, 10 } },                         // Penta Minor
    { 6, { 0, 3, 5, 6, 7, 10 } },                      // Blues
    { 6, { 0, 2, 4, 6, 8, 10 } },                      // Whole Tone
    { 8, { 0, 1, 3, 4, 6, 7, 9, 10 } },                // Dim HW
    { 8, { 0, 2, 3, 5, 6, 8, 9, 11 } },                // Dim WH
    { 7, { 0, 1, 3, 5, 6, 8, 10 } },                   // Locrian
} };

/*  The interval-transition table. Seven entries are fixed from measured melodic motion:
        after 0:   next 0 -> 0.1497, next -12 -> 0.070, next -24 -> 0.054
        after +24: next -24 -> 0.24, next -12 -> 0.158
        after -24: next +24 -> 0.42, next +12 -> 0.092
    Every other entry of a row is a shape weight scaled so that the row sums to 1 with its fixed entries:
    - the shape by the size |q| of the next interval (the same up and down): steps of one and two semitones most
      likely, thirds next, the fourth and fifth somewhat less, tritone and sixths rare, a small bump at the
      octave, and wider leaps falling off with size (stepShape below);
    - after a leap of more than a fourth (|previous| > 5) the melody tends to turn back and fill the gap: the
      next intervals against the leap's direction are weighted up by 1 + |previous| / 8 and those with it down
      by max(0.25, 1 - |previous| / 24); repeated notes keep their shape weight. */
const IntervalTransitionTable intervalTransitions = []
{
    // Indexed by the size of the next interval, 0..24 semitones. For example, a repeat weighs 0.9,
    // a whole tone 1.7, an octave 0.4 and two octaves 0.06.
    constexpr std::array<double, 25> stepShape { 0.9,  1.6,  1.7,  1.1,  1.0,  0.8,  0.3,  0.75, 0.35,
                                                 0.3,  0.2,  0.15, 0.4,  0.08, 0.07, 0.06, 0.05, 0.045,
                                                 0.04, 0.035, 0.03, 0.025, 0.022, 0.02, 0.06 };
    // Anchors name a previous and a next interval; their values are taken as they are and are not
    // scaled.
    struct Anchor { int previous, next; double value; };
    constexpr std::array<Anchor, 7> anchors { { { 0, 0, 0.1497 }, { 0, -12, 0.070 }, { 0, -24, 0.054 },
                                                { 24, -24, 0.24 }, { 24, -12, 0.158 },
                                                { -24, 24, 0.42 }, { -24, 12, 0.092 } } };

    // Rows are indexed by the previous interval plus 24 and columns by the next interval plus 24.
    // Both therefore cover -24..+24 semitones, and each row is a distribution over the next
    // interval.
    IntervalTransitionTable table {};
    for (int r = 0; r < 49; ++r)
    {
        const int previous = r - 24;
        std::array<double, 49> weight {};
        std::array<bool, 49> fixed {};
        double fixedSum = 0.0;
        // Only the rows for a previous interval of 0, +24 and -24 have anchors. Every other row is
        // shape weights alone.
        for (const auto& anchor : anchors)
            if (anchor.previous == previous)
            {
                fixed[(size_t) (anchor.next + 24)] = true;
                weight[(size_t) (anchor.next + 24)] = anchor.value;
                fixedSum += anchor.value;
            }

        double freeSum = 0.0;
        for (int c = 0; c < 49; ++c)
        {
            if (fixed[(size_t) c])
                continue;
            const int next = c - 24;
            double w = stepShape[(size_t) std::abs (next)];
            // For example, after a fifth up (previous = +7), a whole tone down weighs 1.7 * (1 +
            // 7/8) = 3.19 and a whole tone up weighs 1.7 * max(0.25, 1 - 7/24) = 1.20. After two
            // octaves the down-weighting reaches its floor of 0.25.
            if (std::abs (previous) > 5 && next != 0)
                w *= ((next > 0) != (previous > 0)) ? 1.0 + std::abs (previous) / 8.0
                                                     : std::max (0.25, 1.0 - std::abs (previous) / 24.0);
            weight[(size_t) c] = w;
            freeSum += w;
        }

        // The free entries are scaled so that, with the anchors, the row sums to 1. In the row for
        // a repeated note the anchors sum to 0.2737, so the free weights share 0.7263. freeSum is
        // never zero because every stepShape entry is positive.
        const double scale = (1.0 - fixedSum) / freeSum;
        for (int c = 0; c < 49; ++c)
            table[(size_t) r][(size_t) c] = (float) (fixed[(size_t) c] ? weight[(size_t) c] : weight[(size_t) c] * scale);
    }
    return table;
}();

// Walks the row's cumulative sum until it reaches the draw. The previous interval is clamped to
// ±24 so any lastInterval is valid. If float rounding leaves the row's total just below the draw,
// the result is 0, a repeated note.
int pickMelodyInterval (int previousInterval, float draw) noexcept
{
    const auto& row = intervalTransitions[(size_t) juce::jlimit (0, 48, previousInterval + 24)];
    float sum = 0.0f;
    for (int c = 0; c < 49; ++c)
    {
        sum += row[(size_t) c];
        if (draw <= sum)
            return c - 24;
    }
    return 0;
}

//==============================================================================
void PinkRows::seed (juce::Random& random) noexcept
{
    // Fills every row with a uniform value in [-1, 1) and restarts the counter, so the rows that
    // next() replaces follow the same schedule after each seeding.
    sum = 0.0f;
    for (auto& row : rows)
    {
        row = std::min ((float) random.nextDouble(), maxDraw) * 2.0f - 1.0f;
        sum += row;
    }
    counter = 0;
}

float PinkRows::next (juce::Random& random) noexcept
{
    // The row replaced is the number of trailing zero bits of the counter, capped at 7. Row 0
    // changes every second call, row 1 every fourth, and so on. Counter 12 (binary 1100) replaces
    // row 2; 128 and 256 both replace row 7.
    ++counter;
    int r = 0;
    while (r < 7 && ((unsigned) counter & (1u << r)) == 0)
        ++r;
    sum -= rows[(size_t) r];
    rows[(size_t) r] = std::min ((float) random.nextDouble(), maxDraw) * 2.0f - 1.0f;
    sum += rows[(size_t) r];
    const float white = std::min ((float) random.nextDouble(), maxDraw) * 2.0f - 1.0f;
    // The slowly changing rows plus one fresh white value are divided by 9, which keeps the result
    // inside (-1, 1).
    return (sum + white) / 9.0f;
}

// Seeding is deferred until the first use after prepare or after a seeded phrase start clears
// seeded. The pink rows then come from the generator's random at that moment, which makes a seeded
// phrase repeatable.
void RaindropHumanizer::seedOnFirstUse (juce::Random& random) noexcept
{
    if (seeded)
        return;
    pinkA.seed (random);
    pinkB.seed (random);
    seeded = true;
}

// Returns a sample offset built from three terms: a beat-dependent sine of at most ±3h samples,
// pink jitter of up to ±1.2% of a second times h, and a constant lag of 0.3% of a second times h.
// At 48 kHz with h = 0.4 this gives ±230 samples of jitter and a 57-sample lag. The cast truncates
// toward zero, and callers clamp the result into the block.
int RaindropHumanizer::timingOffset (int beatStep, juce::Random& random) noexcept
{
    seedOnFirstUse (random);
    const double h = timingAmount;
    const double pink = pinkA.next (random);
    return (int) (std::sin (beatStep * 0.317) * h * 3.0 + pink * h * 0.012 * sampleRate + h * 0.003 * sampleRate);
}

int RaindropHumanizer::velocity (int base, int beatStep, int phrasePos, juce::Random& random) noexcept
{
    seedOnFirstUse (random);
    // The double modulo keeps a negative step count inside 0..15.
    const float accent = metricAccent[(size_t) (((beatStep % 16) + 16) % 16)];
    const float pink = pinkB.next (random);
    const float x = (float) (((phrasePos % 16) + 16) % 16) / 16.0f;
    // The phrase shape over the sixteen positions rises from 0.7 to 1.0 over the first 15%, then
    // swells on a sine to 1.15 at 65%. It falls linearly to 0.9 at 90% and then drops toward 0.75.
    // Position 15 gives 0.84.
    float shape;
    if (x < 0.15f)
        shape = 0.7f + x / 0.15f * 0.3f;
    else if (x < 0.65f)
        shape = 1.0f + 0.15f * std::sin ((x - 0.15f) * 2.0f * 1.5708f);
    else if (x < 0.9f)
        shape = 1.15f - (x - 0.65f);
    else
        shape = 0.9f - (x - 0.9f) / 0.1f * 0.15f;

    const float a = velocityAmount;
    // The shape scales the whole velocity, blended toward 1 by the amount, and pink noise and
    // metric accent add around the base. For example, base 70, amount 0.4, a downbeat (accent 1),
    // pink 0 and phrase position 0 give 0.88 * 74 = 65.
    const float v = ((shape - 1.0f) * a + 1.0f) * (pink * a * 15.0f + (accent - 0.5f) * a * 20.0f + (float) base);
    return juce::jlimit (1, 127, (int) v);
}

//==============================================================================
RhythmPattern makeRhythmPreset (int activity) noexcept
{
    // Activities 0..4 each have a fixed pattern of 8 or 16 steps with per-step accents; any other
    // value gets the activity-4 pattern.
    RhythmPattern p;
    auto hit = [&p] (int step, float accent)
    {
        p.steps[(size_t) step] = true;
        p.accents[(size_t) step] = accent;
    };
    switch (activity)
    {
        case 0: p.length = 16; hit (0, 1.0f); hit (4, 0.7f); hit (8, 0.8f); hit (12, 0.6f); break;
        case 1: p.length = 8; hit (0, 1.0f); hit (3, 0.8f); hit (6, 0.6f); break;
        case 2: p.length = 8; hit (0, 1.0f); hit (2, 0.6f); hit (4, 0.8f); hit (6, 0.5f); break;
        case 3: p.length = 16; hit (2, 0.9f); hit (5, 1.0f); hit (8, 0.7f); hit (12, 0.6f); break;
        case 4: default: p.length = 16; hit (0, 1.0f); hit (11, 0.6f); break;
    }
    return p;
}

namespace
{
    // Builds the Euclidean pattern recursively from the division table. Levels -1 and -2 write a
    // single rest or hit at the next position, and a level emits count copies of the level below
    // plus, when a remainder is left, one copy of the level two below. Positions past length are
    // counted but not written.
    struct Bjorklund
    {
        std::array<int, 34> count {}, remainder {};
        std::array<bool, 16>* steps = nullptr;
        int written = 0, length = 0;

        void build (int level) noexcept
        {
            if (level == -1 || level == -2)
            {
                if (written < length)
                    (*steps)[(size_t) written] = (level == -2);
                ++written;
                return;
            }
            for (int i = 0; i < count[(size_t) level]; ++i)
                build (level - 1);
            if (remainder[(size_t) level] > 0)
                build (level - 2);
        }
    };
}

// Runs repeated division of the rest count by the hit count, as in Euclid's algorithm, until the
// remainder is 0 or 1. Traced for length 15 with 8 hits: counts 0, 1, 7 give (hit, rest) seven
// times and then a hit. Length 14 with 7 hits gives (rest, hit) seven times, with hits on the odd
// steps.
std::array<bool, 16> buildEuclideanRhythm (int length, int hits) noexcept
{
    std::array<bool, 16> steps {};
    length = juce::jlimit (1, 16, length);
    hits = juce::jlimit (1, length, hits);

    Bjorklund b;
    b.steps = &steps;
    b.length = length;
    int divisor = length - hits;
    b.remainder[0] = hits;
    int level = 0;
    do
    {
        // count and remainder are sized 34 because level can reach 32 and the loop writes
        // remainder at level + 1.
        b.count[(size_t) level] = divisor / b.remainder[(size_t) level];
        b.remainder[(size_t) level + 1] = divisor % b.remainder[(size_t) level];
        divisor = b.remainder[(size_t) level];
        ++level;
    } while (b.remainder[(size_t) level] > 1 && level < 32);
    b.count[(size_t) level] = divisor;
    b.build (level);
    return steps;
}

// Activity is clamped to 0..7. Activities 5, 6 and 7 give Euclidean patterns of 13 steps with 6
// hits, 14 with 7 and 15 with 8.
RhythmPattern rhythmForActivity (int activity) noexcept
{
    activity = juce::jlimit (0, 7, activity);
    if (activity < 5)
        return makeRhythmPreset (activity);

    RhythmPattern p;
    p.length = juce::jlimit (2, 16, activity + 8);
    const int hits = juce::jlimit (1, p.length, 3 + (5 * activity) / 7);
    p.steps = buildEuclideanRhythm (p.length, hits);
    for (int s = 0; s < p.length; ++s)
        if (p.steps[(size_t) s])
            p.accents[(size_t) s] = s == 0 ? 1.0f : std::sin ((float) s * 0.7f) * 0.3f + 0.5f;
    return p;
}

//==============================================================================
RaindropMotif::RaindropMotif() noexcept
{
    // Three rows of eight slots each; a lane uses slot laneIndex % 8. The working rows start as a
    // copy of the template, and mutateLarge can restore parts of it.
    templateRows = { 1, 3, 0, 2, 5, 4, 1, 2,     // activity
                     0, 0, 1, 2, 3, 0, 0, 0,     // figure
                     0, 1, 0, 0, 0, -1, 0, 0 };  // octave
    workingRows = templateRows;
}

namespace
{
    // unitDraw lies in [0, maxDraw]. signDraw uses bit 30 of a random int to give ±1. topBitsDraw
    // takes the top three bits to give 0..7, a figure number or a slot.
    float unitDraw (juce::Random& random) noexcept { return std::min ((float) random.nextDouble(), maxDraw); }
    int signDraw (juce::Random& random) noexcept { return (((juce::uint32) random.nextInt() >> 30) & 1u) != 0 ? 1 : -1; }
    int topBitsDraw (juce::Random& random) noexcept { return (int) ((juce::uint32) random.nextInt() >> 29); }
}

void RaindropMotif::mutate (juce::Random& random) noexcept
{
    const float m = evolveAmount;
    for (int i = 0; i < 8; i += 2)
        for (int e = i; e <= i + 1; ++e)
        {
            if (unitDraw (random) < 0.15f * m)
                workingRows[(size_t) (activityRow + e)] = juce::jlimit (0, 7, workingRows[(size_t) (activityRow + e)] + signDraw (random));
            if (unitDraw (random) < 0.05f * m)
                workingRows[(size_t) (figureRow + e)] = topBitsDraw (random);
            if (unitDraw (random) < 0.05f * m)
                workingRows[(size_t) (octaveRow + e)] = juce::jlimit (-2, 2, workingRows[(size_t) (octaveRow + e)] + signDraw (random));
        }
}

// A single draw chooses at most one whole-motif change, in consecutive bands: all activities up
// (width 0.08m), all down (0.08m), a figure swap, an octave shift of every slot, or a partial
// restore (0.06m each). Above 0.34m nothing changes.
void RaindropMotif::mutateLarge (juce::Random& random) noexcept
{
    const float m = evolveAmount;
    if (m < 0.001f)
        return;

    const float u = unitDraw (random);
    if (u < 0.08f * m)
    {
        for (int e = 0; e < 8; ++e)
            workingRows[(size_t) (activityRow + e)] = juce::jlimit (0, 7, workingRows[(size_t) (activityRow + e)] + 1);
    }
    else if (u < 0.16f * m)
    {
        for (int e = 0; e < 8; ++e)
            workingRows[(size_t) (activityRow + e)] = juce::jlimit (0, 7, workingRows[(size_t) (activityRow + e)] - 1);
    }
    else if (u < 0.22f * m)
    {
        // The two slots may coincide, in which case the swap changes nothing.
        const int a = topBitsDraw (random);
        const int b = topBitsDraw (random);
        std::swap (workingRows[(size_t) (figureRow + a)], workingRows[(size_t) (figureRow + b)]);
    }
    else if (u < 0.28f * m)
    {
        const int sign = signDraw (random);
        for (int e = 0; e < 8; ++e)
            workingRows[(size_t) (octaveRow + e)] = juce::jlimit (-2, 2, workingRows[(size_t) (octaveRow + e)] + sign);
    }
    else if (u < 0.34f * m)
    {
        // Each slot has a 30% chance to return its activity and figure to the template. Octaves
        // are left as they are.
        for (int e = 0; e < 8; ++e)
            if (unitDraw (random) < 0.3f)
            {
                workingRows[(size_t) (activityRow + e)] = templateRows[(size_t) (activityRow + e)];
                workingRows[(size_t) (figureRow + e)] = templateRows[(size_t) (figureRow + e)];
            }
    }
}

//==============================================================================
HarmonyPool::HarmonyPool()
{
    // Reserving up front lets update's push_backs, which stop at maxEntries, stay within capacity.
    // A pool weight of -1 marks a note that is not in the pool.
    pool.reserve ((size_t) maxEntries);
    candidates.reserve ((size_t) maxEntries);
    poolWeight.fill (-1);
}

void HarmonyPool::clear() noexcept
{
    pool.clear();
    candidates.clear();
    poolWeight.fill (-1);
    lastInterval = 0;
}

// Candidates are the given notes plus octave copies (12j above a present pitch class, up to the
// highest piano key). A copy is added only if it lies within widthOctaves octaves of some given
// note and is not already listed. With count zero only the candidates are cleared; pool and
// poolWeight keep their last contents.
void HarmonyPool::update (const int* notes, int count, int scaleIndex, float spread) noexcept
{
    candidates.clear();
    if (count <= 0)
        return;

    int lowest = notes[0];
    std::array<bool, 12> present {};
    for (int i = 0; i < count; ++i)
    {
        lowest = std::min (lowest, notes[i]);
        present[(size_t) (((notes[i] % 12) + 12) % 12)] = true;
    }
    // The root is the pitch class of the lowest given note, so scale membership and harmonic
    // weight are both measured from it.
    const int root = ((lowest % 12) + 12) % 12;

    for (int i = 0; i < count && (int) candidates.size() < maxEntries; ++i)
        candidates.push_back (notes[i]);

    // The spread is rounded to whole octaves: 0.3 gives 1 octave and 0.2 gives 0. For example,
    // with 60, 64 and 67 at one octave, pitch class 0 gains copies 48 and 72, but not 84, which is
    // 17 semitones from 67.
    const int widthOctaves = (int) (spread * 2.0f + 0.5f);
    for (int pc = 0; pc < 12; ++pc)
    {
        if (! present[(size_t) pc])
            continue;
        for (int j = 1; j <= 8 && pc + 12 * j <= highestNote; ++j)
        {
            const int copy = pc + 12 * j;
            if ((int) candidates.size() >= maxEntries)
                break;
            if (std::find (candidates.begin(), candidates.end(), copy) != candidates.end())
                continue;
            for (int i = 0; i < count; ++i)
                if (std::abs (notes[i] - copy) <= 12 * widthOctaves)
                {
                    candidates.push_back (copy);
                    break;
                }
        }
    }

    // Sorting puts the lowest candidate at front(). nearest and the root in pickMelodyNote rely on
    // that order.
    std::sort (candidates.begin(), candidates.end());
    pool.clear();
    poolWeight.fill (-1);

    const auto& scale = raindropScales[(size_t) juce::jlimit (0, 15, scaleIndex)];
    // Candidates themselves are not filtered. The scale only decides which notes enter pool and
    // poolWeight, so it acts through the consonance test in pickMelodyNote. Scale 0 (chromatic)
    // admits every interval.
    for (const int note : candidates)
    {
        const int interval = (((note % 12) - root) % 12 + 12) % 12;
        if (scaleIndex != 0)
        {
            bool inScale = false;
            for (int k = 0; k < scale.count; ++k)
                inScale = inScale || scale.offsets[(size_t) k] == interval;
            if (! inScale)
                continue;
        }
        pool.push_back ({ note, harmonicWeight[(size_t) interval] });
        if (note >= 0 && note < 128)
            poolWeight[(size_t) note] = (int8_t) harmonicWeight[(size_t) interval];
    }
}

// Returns 60 when there are no candidates. Otherwise it draws an interval from the transition
// table, weights every candidate and makes a weighted random pick. It records the resulting
// interval for the next call.
int HarmonyPool::pickMelodyNote (int previous, int target, float metricWeight, juce::Random& random, float melody) noexcept
{
    if (candidates.empty())
        return 60;

    const int interval = pickMelodyInterval (lastInterval, unitDraw (random));
    // Here the root is the pitch class of the lowest candidate. That can be an octave copy below
    // the lowest given note, so it need not match the root update used.
    const int root = ((candidates.front() % 12) + 12) % 12;

    // Weights are summed twice (total, then the pick) rather than stored: the list may hold 512 notes.
    auto weightOf = [&] (int x) noexcept
    {
        float k = keyProfile[(size_t) ((((x % 12) - root) % 12 + 12) % 12)];
        // A note counts as consonant when its pool weight is 3 or more, meaning root, third,
        // fourth or fifth, and it passed the scale filter.
        const bool consonant = x >= 0 && x < 128 && poolWeight[(size_t) x] >= 3;
        if (consonant)
            k *= 1.5f;

        float o;
        // With melody off, the previous note is favoured 4× and its octaves 3×. With melody on,
        // steps of up to two semitones are favoured 5×, thirds 3.5× and up to a fifth 2×; a repeat
        // or a wider leap gets 0.5.
        if (melody < 0.01f)
        {
            if (previous <= 0)
                o = 1.0f;
            else if (x == previous)
                o = 4.0f;
            else if ((x - previous) % 12 == 0)
                o = 3.0f;
            else
                o = 1.0f;
        }
        else
        {
            const int d = std::abs (x - previous);
            o = d == 0 ? 0.5f : d <= 2 ? 5.0f : d <= 4 ? 3.5f : d <= 7 ? 2.0f : 0.5f;
        }
        if (melody > 0.01f)
        {
            const float l = (float) std::abs (x - previous - interval);
            const float g = std::exp (-l * l / 8.0f);
            const float t = l <= 2.0f ? 2.0f : l <= 4.0f ? 1.3f : 1.0f;
            // The extra pull toward previous + interval uses l, the miss in semitones. For
            // example, at melody 1 an exact hit multiplies by (5 + 1) * 2 = 12. At melody 0.5 the
            // Gaussian part is off and an exact hit doubles.
            o *= (g * 5.0f * std::max (2.0f * melody - 1.0f, 0.0f) + 1.0f) * (std::min (2.0f * melody, 1.0f) * (t - 1.0f) + 1.0f);
        }

        const float z = melody < 0.01f ? 7.0f : 0.0f;
        const float distance = (float) (x - target) - z;
        // A Gaussian pull toward the target with a width of 8 semitones: 8 away keeps 0.61 and 16
        // away keeps 0.14. With melody off the centre sits 7 semitones above the target.
        const float pull = std::exp (-distance * distance / 128.0f);
        // On strong positions (metricWeight near 1) consonant notes keep full weight and the rest
        // fall toward 0. On weak positions the others keep up to 0.8 while consonant notes fall to
        // half.
        return o * k * pull * (consonant ? metricWeight * 0.5f + 0.5f : (1.0f - metricWeight) * 0.8f);
    };

    float total = 0.0f;
    for (const int x : candidates)
        total += weightOf (x);
    // If every weight is negligible, the lowest candidate is returned and lastInterval is left
    // unchanged.
    if (total < 0.001f)
        return candidates.front();

    const float threshold = unitDraw (random) * total;
    // Starting from the highest candidate covers a threshold that float rounding puts just past
    // the last partial sum.
    int chosen = candidates.back();
    float sum = 0.0f;
    for (const int x : candidates)
    {
        sum += weightOf (x);
        if (threshold <= sum)
        {
            chosen = x;
            break;
        }
    }
    // The interval is taken from previous, which can be 0 before a lane has played;
    // pickMelodyInterval clamps whatever results.
    lastInterval = chosen - previous;
    return chosen;
}

// Returns the closest candidate. Because candidates are sorted and only a strictly closer one
// replaces the best, a tie goes to the lower note: with 60 and 64, x = 62 gives 60.
int HarmonyPool::nearest (int x) const noexcept
{
    if (candidates.empty())
        return 60;
    int best = candidates.front();
    for (const int c : candidates)
        if (std::abs (c - x) < std::abs (best - x))
            best = c;
    return best;
}

//==============================================================================
RaindropGenerator::RaindropGenerator()
{
    // Every key starts as never struck, and each generator gets its own random seed until a phrase
    // asks for a fixed one.
    lastTrigger.fill (neverTriggered);
    random.setSeedRandomly();
}

void RaindropGenerator::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    now = 0;
    evolveTimer = 0;
    evolveCount = 0;
    // Generated notes may still sound: the synthesiser keeps its voices when the rate stays. Their note-offs are
    // kept and fall due at once, so the first block after the preparation ends them (process sends due ones,
    // releaseAllNotes all of them).
    for (int i = 0; i < pendingCount; ++i)
        pendingOffs[(size_t) i].due = 0;
    // Lanes, mode and the harmony pool start empty. humanizer.seeded is cleared so the pink rows
    // reseed on first use at the new rate.
    laneCount = 0;
    mode = 0;
    humanizer.seeded = false;
    humanizer.sampleRate = newSampleRate;
    resetLanes();
    panTable.fill (0.0f);
    started = false;
    // The clock restarts at 0: a guard time of 0 would take every key as struck at the very start and drop the
    // first notes of the first gap, so every key starts as never struck.
    lastTrigger.fill (neverTriggered);
    harmony.clear();
}

// Returns the worst case of MIDI bytes one block can add, for reserving buffer space. For example,
// 512 samples at 48 kHz gives a shortest spacing of 240 samples and 3 events per lane. That makes
// 54 events per lane, plus every pending note-off, at 16 bytes each. Rates of 200 Hz or below use
// a spacing of one sample.
size_t RaindropGenerator::maxMidiBytesPerBlock (int numSamples, double rate) noexcept
{
    // Every lane event is at least the shortest particle gap or the retrigger guard's 5 ms from the next one
    // on the same key, and the block may also carry every pending note-off.
    const double shortest = std::max (1.0, shortestGapSeconds * std::max (1.0, rate));
    const auto eventsPerLane = (size_t) (std::max (0, numSamples) / shortest) + 1;
    const size_t events = (size_t) maxPending + (size_t) maxLanes * (size_t) maxNotesPerLaneEvent * (size_t) eventsPerNoteOn * eventsPerLane;
    return events * bytesPerMidiEvent;
}

void RaindropGenerator::resetLanes() noexcept
{
    for (auto& lane : lanes)
        lane = RaindropLane {};
}

float RaindropGenerator::draw() noexcept { return unitDraw (random); }
int RaindropGenerator::drawSign() noexcept { return signDraw (random); }
int RaindropGenerator::drawTopBits() noexcept { return topBitsDraw (random); }

// A 32-bit linear congruential step; unsigned arithmetic wraps modulo 2^32. Solo lanes keep their
// own state so their ornament does not depend on the shared random.
uint32_t RaindropGenerator::stepLcg (uint32_t& state) noexcept
{
    state = state * 1664525u + 1013904223u;
    return state;
}

float RaindropGenerator::lcgUnit (uint32_t state) noexcept
{
    // The top 24 bits divided by 2^24 give a value in [0, 1 - 2^-24].
    return (float) (state >> 8) / 16777216.0f;
}

// Moves a note by octaves into 21..108. That range is wider than an octave, so both loops end
// inside it: 115 becomes 103 and 10 becomes 22.
int RaindropGenerator::fold (int note) noexcept
{
    while (note > highestNote)
        note -= 12;
    while (note < lowestNote)
        note += 12;
    return note;
}

// The lane lifetime in samples when decay is below its maximum. Decay 0 gives 1.52 s, 0.5 gives
// 8.17 s and 1 gives 28.1 s.
double RaindropGenerator::decayWindow() const noexcept
{
    return ((double) decay * decay * 14.0 + 0.8) * 1.9 * sampleRate;
}

// Scales the next step or gap. Phrase positions 13..15 stretch it and positions 0 and 1 shorten
// it. For example, timing 0.4 makes position 15 last 1.022× and position 0 last 0.984×.
float RaindropGenerator::phraseTiming (const RaindropLane& lane) const noexcept
{
    const float x = (float) (((lane.phrasePos % 16) + 16) % 16) / 16.0f;
    const float t = humanizer.timingAmount;
    if (x > 0.8f)
        return 1.0f + (x - 0.8f) / 0.2f * 0.08f * t;   // the last steps of a phrase slow down
    if (x < 0.1f)
        return 1.0f - (0.1f - x) / 0.1f * 0.04f * t;   // its first step pushes
    return 1.0f;
}

//==============================================================================
void RaindropGenerator::sendNoteOff (juce::MidiBuffer& midi, int note, int offset) noexcept
{
    midi.addEvent (juce::MidiMessage::noteOff (midiChannel, note, (juce::uint8) 0), offset);
}

// Moves the last entry into the freed slot, so the order is not kept. A caller walking the queue
// must not advance its index after a removal.
void RaindropGenerator::removePendingAt (int index) noexcept
{
    pendingOffs[(size_t) index] = pendingOffs[(size_t) (pendingCount - 1)];
    --pendingCount;
}

// The only way a note-on is sent. It clamps the note and offset and applies the per-key guard on
// absolute time. It ends any earlier pending note-off of the same key, then sends the note-off in
// this block or queues it with an absolute due time. Because of that removal, the queue holds at
// most one note-off per key.
void RaindropGenerator::scheduleNote (juce::MidiBuffer& midi, int note, int velocity, int offset, int64_t length,
                                      int n, float pan, int64_t minimumGap) noexcept
{
    if (n <= 0)
        return;
    note = juce::jlimit (0, 127, note);
    offset = juce::jlimit (0, n - 1, offset);

    const int64_t t = now + offset;
    // A strike closer than minimumGap to the key's last strike is dropped silently. neverTriggered
    // is a quarter of the int64 minimum, so this subtraction cannot overflow.
    if (t - lastTrigger[(size_t) note] < minimumGap)
        return;
    lastTrigger[(size_t) note] = t;

    // The key is struck again: its earlier note-off would cut the new note short.
    for (int i = 0; i < pendingCount; ++i)
        if (pendingOffs[(size_t) i].note == note)
        {
            removePendingAt (i);
            break;
        }

    // Each key keeps the pan of its latest note in panTable, jittered by up to ±0.1 and clamped to
    // ±1.
    panTable[(size_t) note] = juce::jlimit (-1.0f, 1.0f, pan + (draw() * 2.0f - 1.0f) * 0.1f);
    midi.addEvent (juce::MidiMessage::noteOn (midiChannel, note, (juce::uint8) juce::jlimit (0, 127, velocity)), offset);

    const int64_t off = offset + std::max<int64_t> (0, length);
    if (off < n)
    {
        sendNoteOff (midi, note, (int) off);
        return;
    }
    if (pendingCount < maxPending)
    {
        pendingOffs[(size_t) pendingCount++] = { note, now + off };
        return;
    }
    // The queue is full: the note-off due first goes out now, at the end of this block, to make room.
    int earliest = 0;
    for (int i = 1; i < pendingCount; ++i)
        if (pendingOffs[(size_t) i].due < pendingOffs[(size_t) earliest].due)
            earliest = i;
    // The evicted note-off goes out on the block's last sample, and its slot takes the new one.
    sendNoteOff (midi, pendingOffs[(size_t) earliest].note, n - 1);
    pendingOffs[(size_t) earliest] = { note, now + off };
}

// Tracks key state from the incoming buffer on any channel, treating a note-on with velocity 0 as
// a note-off. It must run before this generator adds events to the same buffer, or its own notes
// would be read back as keys. noteOnOffset keeps the block position of each key's latest strike.
void RaindropGenerator::scanMidi (const juce::MidiBuffer& midi) noexcept
{
    for (const auto metadata : midi)
    {
        if (metadata.numBytes < 3)
            continue;
        const int status = metadata.data[0] & 0xf0;
        const int note = metadata.data[1];
        const int velocity = metadata.data[2];
        // Data bytes above 127 are not valid note numbers and would index past the key arrays.
        if (note >= 128)
            continue;
        auto& state = notes[(size_t) note];
        if (status == 0x90 && velocity > 0)
        {
            noteOnOffset[(size_t) note] = metadata.samplePosition;
            if (latch)
                state.latched = true;
            else
                state.held = true;
            state.velocity = (uint8_t) velocity;
        }
        else if (status == 0x80 || status == 0x90)
        {
            // With the latch on, a key lifted keeps its latched note, but it is no longer held: a key that was
            // already down when the latch went on therefore stops with the latch, like the keys struck while
            // it was on, instead of playing on until it is struck and lifted once more.
            state.held = false;
        }
    }
}

// Acts only on a change. Switching the latch on latches every key that is down; switching it off
// clears every latch, and keys still down keep playing as held.
void RaindropGenerator::setLatch (bool on) noexcept
{
    if (on && ! latch)
        for (auto& state : notes)
            if (state.held)
                state.latched = true;
    if (! on && latch)
        for (auto& state : notes)
            state.latched = false;
    latch = on;
}

int RaindropGenerator::countHeldNotes() const noexcept
{
    int count = 0;
    for (const auto& state : notes)
        if (state.held || state.latched)
            ++count;
    return count;
}

float RaindropGenerator::averageHeldVelocity() const noexcept
{
    int count = 0, sum = 0;
    for (const auto& state : notes)
        if (state.held || state.latched)
        {
            ++count;
            sum += state.velocity;
        }
    return count > 0 ? (float) sum / (float) count : 0.0f;
}

// Sends every queued note-off at the start of the block and forgets all key states and lanes. now
// and lastTrigger are kept.
void RaindropGenerator::releaseAllNotes (juce::MidiBuffer& midi) noexcept
{
    for (int i = 0; i < pendingCount; ++i)
        sendNoteOff (midi, pendingOffs[(size_t) i].note, 0);
    pendingCount = 0;
    for (auto& state : notes)
        state = RaindropNoteState {};
    started = false;
    resetLanes();
    laneCount = 0;
}

//==============================================================================
void RaindropGenerator::setHeldNotes (const int* held, int count, int64_t firstNoteDelay) noexcept
{
    // Rebuilds the lane array on every call from a copy of the old one. The held notes, given in
    // ascending order, take the first slots, and a lane still playing the same note moves into its
    // new slot with all its state.
    const auto old = lanes;
    const int oldCount = laneCount;
    std::array<bool, maxLanes> used {};
    resetLanes();

    const int d0 = (int) firstNoteDelay;
    const int toFill = std::min (count, maxLanes);
    int newLanes = 0;
    int filled = 0;
    for (int i = 0; i < toFill; ++i)
    {
        const int v = held[i];
        auto& lane = lanes[(size_t) i];
        bool moved = false;
        for (int j = 0; j < oldCount; ++j)
        {
            const auto& o = old[(size_t) j];
            if (! used[(size_t) j] && o.active && ! o.released && o.note == v)
            {
                lane = o;
                used[(size_t) j] = true;
                // A lone note that has not yet begun its ornament stops being solo once other keys
                // join it.
                if (count > 1 && lane.solo && lane.ornamentStep == 0 && ! lane.released)
                    lane.solo = false;
                moved = true;
                break;
            }
        }

        if (! moved)
        {
            lane.note = v;
            lane.active = true;
            // A new lane starts where its key was last struck within a block, so its first note
            // keeps that position.
            const int64_t q = now + noteOnOffset[(size_t) v];
            lane.startTime = q;
            if (mode == 1)
            {
                lane.panSign = -1;
                lane.velocity = notes[(size_t) v].velocity;
                lane.solo = (count == 1);
                if (count == 1)
                {
                    // The solo ornament is seeded from the Seed parameter and the note alone. With
                    // a fixed seed, the same key always plays the same ornament timing and
                    // velocities.
                    const uint32_t mixed = ((uint32_t) seed * 40503u) ^ ((uint32_t) v * 2654435761u) ^ 0x9E3779B9u;
                    lane.lcg = mixed * 1664525u + 1013904223u;
                    lane.gapScale = lcgUnit (lane.lcg) * 0.16f + 0.92f;
                    // The first ornament note comes after 44.3% of the first-note delay, scaled by
                    // the lane's gapScale of 0.92 to 1.08.
                    lane.nextTime = q + (int64_t) std::floor (0.443 * d0 * lane.gapScale);
                }
                else
                {
                    const float u1 = draw();
                    const float u2 = draw();
                    lane.gapScale = u1 * 0.16f + 0.92f;
                    // New lanes in the same call are staggered by about 0.78 s each, with ±10%
                    // spread, on top of the delay. For example, at 48 kHz the second new lane with
                    // u2 = 0.5 starts 37440 samples plus the delay after its strike.
                    lane.nextTime = q + (int64_t) std::floor ((u2 * 0.2 + 0.9) * (newLanes * sampleRate * 0.78)
                                                              + d0 * (double) lane.gapScale);
                }
            }
            else
            {
                // In motif mode the first step comes after 0.8 to 2.0 times the first-note delay.
                lane.nextTime = q + (int64_t) std::floor ((draw() * 1.2 + 0.8) * d0);
            }
            ++newLanes;
        }
        filled = i + 1;
    }

    // Lanes whose notes went away play out their tails after the held ones, while there is room.
    for (int j = 0; j < oldCount && filled < maxLanes; ++j)
        if (! used[(size_t) j] && old[(size_t) j].active)
        {
            lanes[(size_t) filled] = old[(size_t) j];
            lanes[(size_t) filled].released = true;
            ++filled;
        }

    laneCount = filled;
}

//==============================================================================
void RaindropGenerator::process (juce::MidiBuffer& midi, int n, juce::AudioProcessorValueTreeState& parameters, double bpm) noexcept
{
    // An empty block sends nothing and leaves the clock where it is.
    if (n <= 0)
        return;

    // Parameters read once per block are carried to the lane functions in this context.
    BlockContext block;
    block.n = n;
    block.mix = ParameterAccess::read (parameters, "raindropMix", 0.5f);
    block.density = ParameterAccess::read (parameters, "raindropDensity", 0.5f);
    block.spread = ParameterAccess::read (parameters, "raindropSpread", 0.3f);
    block.humanize = ParameterAccess::read (parameters, "raindropHumanize", 0.4f);
    const float rate = ParameterAccess::read (parameters, "raindropRate", 0.5f);

    scanMidi (midi);

    // Overdue note-offs, such as those set due at 0 by prepare, go out at offset 0. The index
    // advances only when nothing was removed, because removal swaps another entry into this slot.
    for (int i = 0; i < pendingCount;)
    {
        const int64_t t = pendingOffs[(size_t) i].due - now;
        if (t < n)
        {
            sendNoteOff (midi, pendingOffs[(size_t) i].note, (int) juce::jlimit<int64_t> (0, n - 1, t));
            removePendingAt (i);
        }
        else
        {
            ++i;
        }
    }

    // With the mix at zero no notes are generated, but due note-offs still go out and the clock
    // runs. Lanes are dropped only once no key is down or latched.
    if (block.mix < 0.001f)
    {
        if (countHeldNotes() == 0)
        {
            started = false;
            laneCount = 0;
        }
        now += n;
        return;
    }

    humanizer.velocityAmount = humanizer.timingAmount = block.humanize;
    setLatch (ParameterAccess::read (parameters, "raindropLatch", 0.0f) > 0.5f);
    const float meanVelocity = averageHeldVelocity();
    // The mean velocity of the held keys scales motif velocities between 0.85 and 1.0: a mean of
    // 64 gives 0.925, and no held keys give 1.
    velocityScale = meanVelocity > 0.0f ? 0.85f + 0.15f * meanVelocity / 127.0f : 1.0f;
    decay = ParameterAccess::read (parameters, "raindropDecay", 1.0f);
    melody = ParameterAccess::read (parameters, "raindropMelody", 0.0f);
    const double preDelay = ParameterAccess::read (parameters, "raindropPreDelay", 0.35f);
    seed = (int32_t) ParameterAccess::read (parameters, "raindropSeed", 0.0f);
    // With sync off, particle gaps are still pulled 15% of the way toward the sixteenth grid.
    syncAmount = ParameterAccess::read (parameters, "raindropSync", 0.0f) > 0.5f ? 1.0f : 0.15f;
    const float levelParameter = ParameterAccess::read (parameters, "raindropLevel", 1.0f);
    level = levelParameter * levelParameter;

    // The loop runs up through the note numbers, so held lists the keys in ascending order;
    // setHeldNotes relies on this.
    std::array<int, 128> held {};
    int k = 0;
    for (int note = 0; note < 128; ++note)
        if (notes[(size_t) note].held || notes[(size_t) note].latched)
            held[(size_t) k++] = note;
    mode = (int32_t) ParameterAccess::read (parameters, "raindropMode", 0.0f);

    const double window = decayWindow();
    bool anyStayed = false;
    // Lanes whose key is up are marked released, once, with the time of release. In particle mode
    // with decay below its maximum they keep playing until the decay window since their start has
    // passed; otherwise they stop at once.
    for (int i = 0; i < laneCount; ++i)
    {
        auto& lane = lanes[(size_t) i];
        if (! lane.active)
            continue;
        if (lane.note < 0 || notes[(size_t) lane.note].held || notes[(size_t) lane.note].latched)
        {
            anyStayed = true;
            continue;
        }
        if (! lane.released)
        {
            lane.released = true;
            lane.releaseTime = now;
        }
        if (mode == 1 && decay < 0.999f && (double) (now - lane.startTime) < window)
            anyStayed = true;
        else
            lane.active = false;
    }

    if (k == 0 && ! anyStayed)
    {
        laneCount = 0;
        started = false;
        now += n;
        return;
    }

    // A phrase starts with the first held key. A positive seed restarts the random stream, the
    // humanizer, the motif and the evolve timers, so the same seed and the same playing give the
    // same notes.
    if (k > 0 && ! started)
    {
        started = true;
        phraseStart = now;
        if (seed > 0)
        {
            random.setSeed (seed);
            humanizer.seeded = false;
            motif.workingRows = motif.templateRows;
            evolveTimer = 0;
            evolveCount = 0;
            harmony.lastInterval = 0;
            // As after prepare: a new phrase finds every key unstruck, so its first notes always sound.
            lastTrigger.fill (neverTriggered);
        }
    }

    // A host without a tempo, or with one too slow to make sense of, plays at 120.
    if (! std::isfinite (bpm) || bpm < lowestHostTempo)
        bpm = defaultTempo;
    block.beat = sampleRate * 60.0 / bpm;
    // q = 16^-rate, so rate 0, 0.5 and 1 give 1, 1/4 and 1/16. The tempo interval is two beats
    // times q. At 120 bpm and 48 kHz, rate 0.5 gives 12000 samples, half a beat.
    const double q = std::pow (0.0625, (double) rate);
    block.rateInterval = block.beat * 2.0 * q;

    // In particle mode the delay before first notes is the longer of 0.15 s and 3 s times preDelay
    // squared, divided by 1 + (keys - 1)/2. PreDelay 0.35 with three keys gives 0.3675 s / 2 =
    // 0.18 s. In motif mode it is the longer of a quarter tempo interval and 2 s times preDelay
    // squared.
    if (mode == 1)
        block.firstNoteDelay = (int64_t) ((double) std::max (std::floor (0.15 * sampleRate), std::floor (3.0 * sampleRate * preDelay * preDelay))
                                          / ((std::max (k, 1) - 1) * 0.5 + 1.0));
    else
        block.firstNoteDelay = (int64_t) std::max (std::floor (block.rateInterval / 4.0), std::floor (2.0 * sampleRate * preDelay * preDelay));
    setHeldNotes (held.data(), k, block.firstNoteDelay);

    // The pool is built from the held notes plus the notes of lanes still sounding out, without
    // duplicates. It holds at most 128 + maxLanes entries.
    std::array<int, 128 + maxLanes> poolNotes {};
    int poolCount = 0;
    for (int i = 0; i < k; ++i)
        poolNotes[(size_t) poolCount++] = held[(size_t) i];
    for (int i = 0; i < laneCount; ++i)
    {
        const auto& lane = lanes[(size_t) i];
        if (! lane.active || lane.note < 0 || lane.note > 127)
            continue;
        if (std::find (poolNotes.begin(), poolNotes.begin() + poolCount, lane.note) == poolNotes.begin() + poolCount)
            poolNotes[(size_t) poolCount++] = lane.note;
    }
    harmony.update (poolNotes.data(), poolCount, (int) ParameterAccess::read (parameters, "raindropScale", 2.0f), block.spread);

    // With sync off, the free interval is q seconds, independent of tempo: rate 0.5 gives 0.25 s.
    block.freeInterval = syncAmount >= 0.999f ? block.rateInterval : sampleRate * q;

    for (int i = 0; i < laneCount; ++i)
    {
        auto& lane = lanes[(size_t) i];
        const bool odd = (i % 2) == 1;
        lane.pan = odd ? 0.35f : -0.35f;
        // A lane's side is chosen once by slot parity; particle lanes then flip it with every
        // note.
        if (lane.panSign == 0)
            lane.panSign = odd ? 1 : -1;
        // A lane whose time fell behind, for example while the mix was at zero, resumes from the
        // start of this block.
        lane.nextTime = std::max (lane.nextTime, now);
    }

    // Sixteenths since the phrase start, computed once per block; every event in the block shares
    // this step.
    beatStep = (int32_t) std::floor (bpm / (sampleRate * 60.0) * (double) (now - phraseStart) * 4.0);

    for (int i = 0; i < laneCount; ++i)
    {
        auto& lane = lanes[(size_t) i];
        while (lane.active && lane.note >= 0 && lane.nextTime < now + n)
        {
            // Events are played in lane order, not in time order across lanes. Each lane plays
            // every event due before the block ends.
            const int64_t offset = std::max<int64_t> (0, lane.nextTime - now);
            if (offset >= n)
                break;
            const int64_t before = lane.nextTime;
            if (mode == 1)
            {
                playParticle (midi, i, block);
                advanceParticle (lane, block);
            }
            else
            {
                motifLaneEvent (midi, i, (int) offset, block);
            }
            // Whatever the tempo, a lane moves on (a tempo in the millions would round the step to nothing).
            lane.nextTime = std::max (lane.nextTime, before + 1);
        }
    }

    evolveTimer += n;
    // The timer counts only blocks that reach this point, which requires a non-zero mix and
    // sounding lanes. The motif mutates every four seconds of those, with a large change every
    // fourth time.
    if (evolveTimer >= (int64_t) std::floor (evolveIntervalSeconds * sampleRate))
    {
        evolveTimer = 0;
        motif.evolveAmount = ParameterAccess::read (parameters, "raindropEvolve", 0.3f) * 0.5f;
        motif.mutate (random);
        if (++evolveCount % 4 == 0)
            motif.mutateLarge (random);
    }

    now += n;
}

//==============================================================================
void RaindropGenerator::motifLaneEvent (juce::MidiBuffer& midi, int laneIndex, int offset, const BlockContext& block) noexcept
{
    auto& lane = lanes[(size_t) laneIndex];
    const int activity = juce::jlimit (0, 7, motif.workingRows[(size_t) (RaindropMotif::activityRow + laneIndex % 8)]);
    const auto& pattern = rhythmTable[(size_t) activity];
    const double step = block.beat / 4.0;

    // The step counter advances on rests as well as hits, so the pattern keeps its place. If
    // activity changes, the same counter is read in the new pattern's length.
    const int s = lane.stepCounter % pattern.length;
    if (pattern.steps[(size_t) s])
    {
        offset = juce::jlimit (0, block.n - 1, offset + humanizer.timingOffset (beatStep, random));
        playMotifStep (midi, laneIndex, block.n, block.spread, block.mix, step, pattern.accents[(size_t) s], offset);
    }

    lane.stepCounter += 1;
    const float h = block.humanize;
    // Swing alternates short and long sixteenths. At humanize 0.4 the pairs run 0.952 and 1.048 of
    // a step, still two steps together before phrase timing.
    const float swing = (lane.stepCounter % 2) == 1 ? 1.0f - 0.12f * h : 1.0f + 0.12f * h;
    lane.nextTime += (int64_t) (step * swing * phraseTiming (lane));
}

void RaindropGenerator::playMotifStep (juce::MidiBuffer& midi, int laneIndex, int n, float spread, float mix,
                                       double step, float accent, int offset) noexcept
{
    auto& lane = lanes[(size_t) laneIndex];
    const int slot = laneIndex % 8;
    const int activity = motif.workingRows[(size_t) (RaindropMotif::activityRow + slot)];
    const int octave = motif.workingRows[(size_t) (RaindropMotif::octaveRow + slot)];

    int jump = 0;
    // The chance of an octave jump rises from 20% at activity 0 to 70% at activity 7. A jump is ±1
    // octave half the time and ±2 octaves 30% of the time, limited to round(spread * 3) octaves
    // with at least 1.
    if (draw() < (float) activity / 7.0f * 0.5f + 0.2f)
    {
        const float u2 = draw();
        int w = 0;
        if (u2 < 0.5f)
            w = drawSign();
        else if (u2 < 0.8f)
            w = 2 * drawSign();
        const int limit = std::max (1, (int) (spread * 3.0f + 0.5f));
        jump = juce::jlimit (-limit, limit, w);
    }
    const int note = fold (lane.note + 12 * jump + 12 * octave);

    const int base = (int) (accent * 70.0f * (metricAccent[(size_t) (((beatStep % 16) + 16) % 16)] * 0.3f + 0.7f));
    const int v = humanizer.velocity (juce::jlimit (1, 127, base), beatStep, lane.phrasePos, random);

    double c = 1.0;
    // Velocity fades exponentially with a time constant of decay squared times 14 plus 0.8
    // seconds. That is the decay window before its 1.9 factor: at decay 0, 0.8 s in, the velocity
    // is 37% of its start.
    if (decay < 0.999f)
        c = std::exp (-(double) (now - lane.startTime) / (((double) decay * decay * 14.0 + 0.8) * sampleRate));

    // The level is set by the mix (24 to 76) and falls with more lanes, but never below 55%. For
    // example, mix 0.5, humanized velocity 90 and two lanes at scale 1 give 50.
    int velocity = (int) ((24.0 + 52.0 * mix) * (juce::jlimit (0.0, 1.0, v / 90.0) * 0.5 + 0.5)
                          * juce::jlimit (0.55, 1.0, (double) velocityScale / (laneCount * 0.25 + 0.5)) * c);
    velocity = std::min (velocity, 127);
    // At maximum decay a note never fades to silence. Otherwise a faded note is skipped, and its
    // phrase position does not advance.
    if (decay >= 0.999f)
        velocity = std::max (velocity, 1);
    if (velocity <= 0)
        return;

    lane.phrasePos = (lane.phrasePos + 1) % 16;
    lane.lastNote = note;
    // Notes last 80% of a sixteenth. The same key is not struck again within half a sixteenth, or
    // 5 ms if that is longer.
    scheduleNote (midi, note, velocity, offset, (int64_t) (0.8 * step), n, lane.pan,
                  std::max ((int64_t) (shortestGapSeconds * sampleRate), (int64_t) (0.5 * step)));
}

//==============================================================================
void RaindropGenerator::playParticle (juce::MidiBuffer& midi, int laneIndex, const BlockContext& block) noexcept
{
    auto& lane = lanes[(size_t) laneIndex];
    const int n = block.n;
    int offset = (int) juce::jlimit<int64_t> (0, n - 1, lane.nextTime - now);
    const auto minimumGap = (int64_t) (retriggerGuardSeconds * sampleRate);
    const double window = decayWindow();

    // A lone held note plays a fixed six-note ornament. After the sixth note, or once the decay
    // window has passed, a released lane ends. A held lane stays active but plays nothing more.
    if (lane.solo)
    {
        const int x = lane.ornamentStep;
        if (x > 5 || (decay < 0.999f && (double) (now - lane.startTime) >= window))
        {
            if (lane.released)
                lane.active = false;
            return;
        }

        // Four values are drawn on every ornament step, used or not, so each step takes the same
        // place in the lane's sequence.
        const float r1 = lcgUnit (stepLcg (lane.lcg));
        const float r2 = lcgUnit (stepLcg (lane.lcg));
        const float r3 = lcgUnit (stepLcg (lane.lcg));
        const float r4 = lcgUnit (stepLcg (lane.lcg));

        int octave = 0;
        // The chance of the upper octave depends on the ornament step: 30% on steps 0 and 4, 65%,
        // 70% and 85% on steps 1, 2 and 5, and never on step 3.
        switch (x)
        {
            case 3: octave = 0; break;
            case 5: octave = r1 < 0.85f ? 12 : 0; break;
            case 1: octave = r1 < 0.65f ? 12 : 0; break;
            case 2: octave = r1 < 0.7f ? 12 : 0; break;
            default: octave = r1 >= 0.7f ? 12 : 0; break;
        }
        const int note = fold (lane.note + octave);

        const float mix = block.mix;
        // The velocity starts from the key's velocity plus the step's offset and ±4 of jitter. The
        // mix adds or removes around 0.85: mix 0.5 removes 31.5 and mix 1 adds 6.
        float v = (float) ornamentVelocityOffset[(size_t) x] + (float) lane.velocity + (r2 - 0.5f) * 8.0f
                  + (mix - 0.85f) * (mix >= 0.85f ? 40.0f : 90.0f);
        // Steps 1, 3 and 5 get a floor of (mix * 0.35 + 0.08) * 127, but at most 30. At mix 0.5
        // the floor is 30.
        if (x == 1 || x == 3 || x == 5)
            v = std::max (v, std::min ((mix * 0.35f + 0.08f) * 127.0f, 30.0f));
        // After the key is lifted, velocity falls by 2.2 per second.
        if (lane.released)
            v -= (float) ((double) (now - lane.releaseTime) * 2.2 / sampleRate);
        const int velocity = juce::jlimit (1, 70, (int) v);

        lane.pan = ornamentPanSign[(size_t) x] * (r3 * 0.35f + 0.55f);
        lane.ornamentStep = (uint8_t) (x + 1);
        lane.lastNote = note;
        // Ornament notes ring for 2.2 to 4.0 seconds.
        scheduleNote (midi, note, velocity, offset, (int64_t) ((r4 * 1.8 + 2.2) * sampleRate), n, lane.pan, minimumGap);
        return;
    }

    const int slot = laneIndex % 8;
    const int activity = motif.workingRows[(size_t) (RaindropMotif::activityRow + slot)];
    const int figure = motif.workingRows[(size_t) (RaindropMotif::figureRow + slot)];
    const int octave = motif.workingRows[(size_t) (RaindropMotif::octaveRow + slot)];
    const float a7 = (float) activity / 7.0f;

    // The pitch jump below is in octaves. jump is never below -1, so a particle drops at most one
    // octave under its lane's register.
    offset = juce::jlimit (0, n - 1, offset + humanizer.timingOffset (beatStep, random));

    int jump = 0;
    if (draw() < a7 * 0.4f + 0.3f)
    {
        const float u2 = draw();
        const float u3 = draw();
        // j0 is ±1 octave 45% of the time (up 70% of those), otherwise +2 or +3 when u3 < 0.7 and
        // -2 or -3 when not. After the limit, a 30% chance per note keeps the direction of the
        // lane's last jump.
        int j0;
        if (u2 < 0.45f)
            j0 = u3 < 0.7f ? 1 : -1;
        else if (u3 < 0.7f)
            j0 = u2 < 0.75f ? 2 : 3;
        else
            j0 = u2 < 0.75f ? -2 : -3;
        const int limit = std::max (1, (int) (block.spread * 3.0f + 0.5f));
        int j = juce::jlimit (-limit, limit, j0);
        if (lane.lastJump > 0)
        {
            if (draw() < 0.3f)
                j = std::abs (j);
        }
        else if (lane.lastJump < 0)
        {
            if (draw() < 0.3f)
                j = -std::abs (j);
        }
        jump = std::max (j, -1);
    }
    lane.lastJump = jump;

    // The base velocity depends on the figure and grows with activity: short figure 1 is loudest,
    // bursts (figure 3) are softest.
    const float base = figure == 1 ? 60.0f + 30.0f * a7 : figure == 3 ? 35.0f + 20.0f * a7 : 40.0f + 25.0f * a7;
    const int hv = humanizer.velocity ((int) base, beatStep, lane.phrasePos, random);

    float envelope = 1.0f;
    if (decay < 0.999f)
    {
        // q is the fraction of the decay window used. The envelope rises to 1 at q = 0.545 and
        // falls to 0 at q = 1, with a floor of 0.65 before its peak. At q = 0.8 it is about 0.70.
        // Past the window a released lane ends.
        const double q = (double) (now - lane.startTime) / window;
        if (q >= 1.0)
        {
            if (lane.released)
                lane.active = false;
            return;
        }
        envelope = (float) (std::pow (q / 0.545, 1.2) * (1.0 - q) / 0.455);
        if (q < 0.545)
            envelope = std::max (envelope, 0.65f);
    }

    const float m = 32.0f + 80.0f * block.mix;
    // For example, mix 0.5 gives m = 72, with a floor of 44 before the envelope. A humanized
    // velocity of 55 or more with two lanes gives 72. Each key velocity point away from 100 then
    // adds or removes 0.8.
    float v = (std::max (std::min (m, 44.0f),
                         (juce::jlimit (0.0f, 1.0f, (float) hv / 55.0f) * 0.8f + 0.2f) * m
                             * juce::jlimit (0.8f, 1.0f, 1.0f / ((float) laneCount * 0.25f + 0.5f)))
               * envelope)
              + ((float) lane.velocity - 100.0f) * 0.8f;
    if (lane.released)
        v -= (float) ((double) (now - lane.releaseTime) * 2.2 / sampleRate);
    const bool accented = draw() < 0.12f;
    if (accented)
        v *= 1.45f;
    // Particles never exceed velocity 70, accented ones included.
    int velocity = std::min ((int) v, 70);
    if (decay >= 0.999f)
        velocity = std::max (velocity, 1);
    if (velocity <= 0)
        return;

    lane.panSign = (int8_t) -lane.panSign;
    // The pan flips side on every particle, with a magnitude of 0.65 to 0.95.
    lane.pan = (draw() * 0.3f + 0.65f) * (float) lane.panSign;

    // The step's metric accent plus 0.05 per lane (at most 0.4), clamped to 1. This decides how
    // strongly pickMelodyNote favours consonant notes.
    const float metricWeight = juce::jlimit (0.0f, 1.0f, juce::jlimit (0.0f, 0.4f, (float) laneCount * 0.05f)
                                                             + metricAccent[(size_t) (((beatStep % 16) + 16) % 16)]);
    // The lane's contour, a smoothed recent direction, moves the pitch target up or down by up to
    // 2, 3 or 4 semitones.
    const int c3 = (int) (3.0f * lane.contour);
    const int c4 = (int) (4.0f * lane.contour);
    const int c2 = (int) (2.0f * lane.contour);
    const int withoutOctaveRow = lane.note + 12 * jump;
    const double R = block.rateInterval;

    auto pick = [&] (int target) { return harmony.pickMelodyNote (lane.lastNote, target, metricWeight, random, melody); };
    // Within +-(1 or 2) octaves of the lane's own register.
    auto intoWindow = [&] (int note)
    {
        // The reach is one octave, or two when melody is above 0.5.
        const int reach = 12 * (1 + (melody > 0.5f ? 1 : 0));
        while (note > withoutOctaveRow + reach)
            note -= 12;
        while (note < withoutOctaveRow - reach)
            note += 12;
        return note;
    };

    int note = 0;
    double length = 0.0;
    // The figure chooses the particle's kind: 0 a long note of 1.4 to 2.8 s near the register, 1 a
    // short note, 2 a repeat of the last note 40% of the time, 3 a burst, 4 a fifth up or fourth
    // down snapped to the pool, 5 a soft high note, 6 the picked interval mirrored, and the rest a
    // wider contour.
    switch (figure)
    {
        case 0:
        {
            const float u8 = draw();
            note = fold (intoWindow (pick (withoutOctaveRow + c3)));
            length = (u8 * 1.4 + 1.4) * sampleRate;
            break;
        }
        case 1:
            note = fold (pick (withoutOctaveRow + c3));
            length = (0.15 + 0.15 * a7) * R;
            break;
        case 2:
            if (lane.lastNote >= 1 && draw() < 0.4f)
                note = fold (lane.lastNote);
            else
                note = fold (pick (withoutOctaveRow));
            length = (0.5 + 0.15 * a7) * R;
            break;
        case 3:
        {
            // A burst has 2 notes at activity 0 and up to 6 at activity 7. It uses the octave row,
            // and it leaves lastNote, phrase position and contour unchanged.
            const int count = 2 + (int) (4.0f * a7);
            // Each burst note rings at least 0.6 s.
            const auto burstLength = std::max ((int64_t) (0.6 * sampleRate), (int64_t) (((accented ? 0.12 : 0.0) + 0.05) * R));
            for (int i = 0; i < count; ++i)
            {
                const int burstNote = fold (pick (lane.note + 12 * jump + 12 * octave + c2));
                const double z = (double) i / count;
                // Burst notes crowd at the start and spread out quadratically. With four notes
                // they fall at 0, 0.025, 0.1 and 0.225 of the tempo interval. Offsets past the
                // block are clamped to its last sample, where the retrigger guard may drop repeats
                // of a key.
                const int at = (int) juce::jlimit<int64_t> (0, n - 1, offset + (int64_t) (z * z * R * 0.4));
                // Burst velocity rises to full at 40% of the burst and falls after, scaled between
                // 0.35 and 0.9 of the particle's velocity and clamped to 15..95.
                const double shape = z < 0.4 ? z / 0.4 : 1.0 - (z - 0.4) / 0.6;
                const int burstVelocity = juce::jlimit (15, 95, (int) ((shape * 0.55 + 0.35) * velocity));
                scheduleNote (midi, burstNote, burstVelocity, at, burstLength, n, lane.pan, minimumGap);
            }
            lane.ornamentStep = (uint8_t) std::min (255, lane.ornamentStep + 1);
            return;
        }
        case 4:
        {
            const int p = pick (withoutOctaveRow + c3);
            note = fold (harmony.nearest (drawSign() > 0 ? p + 7 : p - 5));
            length = (draw() * 0.3 + 0.5) * R;
            break;
        }
        case 5:
        {
            int p = pick (withoutOctaveRow + c3);
            // The high register starts at the lane's note or an octave above it, chosen by the top
            // bit of a random int.
            const int low = ((juce::uint32) random.nextInt() >> 31) != 0 ? lane.note + 12 : lane.note;
            // The pick is moved by octaves into 18..42 semitones above that start. The window is
            // 24 wide, so both loops end inside it.
            while (p < low + 18)
                p += 12;
            while (p > low + 42)
                p -= 12;
            note = fold (p);
            velocity = juce::jlimit (1, 127, (int) ((float) velocity * 0.4f));
            length = (draw() * 0.25 + 0.7) * R;
            break;
        }
        case 6:
        {
            const int p = pick (withoutOctaveRow + c3);
            // The picked note's distance from the lane's note, reduced to under an octave, is
            // mirrored up or down from the lane's note in its octave and snapped to the nearest
            // candidate.
            const int d = std::abs (lane.note - p) % 12;
            note = fold (harmony.nearest (lane.note + 12 * octave + (drawSign() > 0 ? d : -d)));
            length = (draw() * 0.4 + 0.4) * R;
            break;
        }
        default:
            note = fold (intoWindow (pick (withoutOctaveRow + c4)));
            length = (0.3 + 0.4 * a7) * R;
            break;
    }

    // The contour follows each move, in octaves clamped to ±1, with weight 0.25. At the phrase's
    // last position it reverses and halves, which turns the next phrase the other way.
    if (lane.lastNote > 0)
    {
        const float d = juce::jlimit (-1.0f, 1.0f, (float) (note - lane.lastNote) / 12.0f);
        lane.contour = 0.25f * d + 0.75f * lane.contour;
        if (lane.phrasePos == 15)
            lane.contour *= -0.5f;   // the phrase turns
    }
    lane.phrasePos = (lane.phrasePos + 1) % 16;
    lane.lastNote = note;
    lane.ornamentStep = (uint8_t) std::min (255, lane.ornamentStep + 1);

    // Every particle except a burst rings at least 1.5 s, whatever its figure's length.
    scheduleNote (midi, note, velocity, offset, std::max ((int64_t) length, (int64_t) (1.5 * sampleRate)), n, lane.pan, minimumGap);
}

void RaindropGenerator::advanceParticle (RaindropLane& lane, const BlockContext& block) noexcept
{
    // G is the decay time in seconds, 0.8 to 14.8, or 4 at maximum decay where there is no window.
    const double G = decay < 0.999f ? (double) decay * decay * 14.0 + 0.8 : 4.0;
    const double beat = block.beat;
    double e;

    // The gaps after ornament notes 1..5 are fixed proportions. After the first note the gap is
    // 0.557 of the first-note delay; after the next four, fractions of G. At G = 4 these are 1.63,
    // 0.85, 1.14 and 0.58 s, each times gapScale and ±1%.
    if (lane.solo && lane.ornamentStep >= 1 && lane.ornamentStep <= 5)
    {
        const double proportion[] = { 0.0,
                                      (double) block.firstNoteDelay * 0.557,
                                      G * 0.62 * 0.659 * sampleRate,
                                      G * 0.62 * 0.341 * sampleRate,
                                      G * 0.43 * 0.661 * sampleRate,
                                      G * 0.43 * 0.339 * sampleRate };
        e = proportion[lane.ornamentStep] * lane.gapScale * (lcgUnit (stepLcg (lane.lcg)) * 0.02 + 0.99);
    }
    else
    {
        // The gap is drawn from an exponential distribution whose mean falls with density. Density
        // 0, 0.5 and 1 give 4.5, 1.5 and 0.5 times the free interval. The draw's floor of 0.001
        // caps a gap at about 6.9 times the mean.
        const double density = block.density;
        const double m1 = (1.5 - density) * block.freeInterval;
        const double m2 = (3.0 - 2.0 * density) * m1;
        const double mean = m1 + (m2 - m1) * (1.0 - density);
        e = -std::log (std::max (0.001, (double) draw())) * mean;
        e *= phraseTiming (lane);
        // phase is the fraction of a beat at which the new time falls, counted from the phrase
        // start. The gap moves toward the nearest sixteenth by syncAmount. Under full sync, a gap
        // that snaps below 5 ms is lengthened by a sixteenth so notes do not stack.
        const double phase = std::fmod (e / beat + (double) (lane.nextTime - phraseStart) / beat, 1.0);
        e += (std::round (4.0 * phase) / 4.0 - phase) * beat * syncAmount;
        if (syncAmount >= 0.999f && e < shortestGapSeconds * sampleRate)
            e += beat / 4.0;
    }

    const double shortest = shortestGapSeconds * sampleRate;
    // Every gap lies between 5 ms and 8 s. Truncating to whole samples leaves at least one sample
    // at any rate above 200 Hz.
    const double gap = e < shortest ? shortest : std::min (e, longestGapSeconds * sampleRate);
    lane.nextTime += (int64_t) gap;
}
