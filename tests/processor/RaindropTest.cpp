// The raindrop generator as the block road runs it: keys go into the block's MIDI, and the generated notes are
// read back on channel 16 from the MIDI the block played (the processor's raindropMidi), with their absolute
// sample times. No library is needed: the events, not the sound, are what is checked here.
#include "processor/KelvoProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/TempoPlayHead.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <set>
#include <optional>

// The binary compiles its test files as one: this file's own names stay its own.
namespace raindrop_tests
{
using namespace kelvo::test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    struct NoteEvent
    {
        int64_t time;
        bool on;
        int note;
        int velocity;
    };

    /** A prepared processor with the generator on, a clock, and every generated event it has played. */
    struct Rig
    {
        explicit Rig (std::optional<double> bpm = 120.0) : head (bpm)
        {
            p.setPlayHead (&head);
            p.prepareToPlay (rate, blockSize);
            set ("raindropOn", 1.0f);
            set ("raindropHumanize", 0.0f);
            set ("raindropEvolve", 0.0f);
            set ("raindropDecay", 1.0f);
            set ("raindropMix", 0.85f);
        }

        ~Rig() { p.setPlayHead (nullptr); }

        void set (const char* id, float value)
        {
            auto* param = p.parameters.getParameter (id);
            ASSERT_NE (param, nullptr) << id;
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        }

        /** Plays on for the given time; the keys' events are at seconds from now. */
        void play (double seconds, std::vector<std::pair<double, juce::MidiMessage>> keys = {})
        {
            const int64_t end = clock + (int64_t) (seconds * rate);
            std::vector<std::pair<int64_t, juce::MidiMessage>> due;
            for (auto& k : keys)
                due.emplace_back (clock + (int64_t) (k.first * rate), k.second);

            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            while (clock < end)
            {
                midi.clear();
                for (auto& d : due)
                    if (d.first >= clock && d.first < clock + blockSize)
                        midi.addEvent (d.second, (int) (d.first - clock));
                p.processBlock (buffer, midi);
                for (const auto m : p.raindropMidi)
                {
                    const auto msg = m.getMessage();
                    if (msg.getChannel() != 16)
                        continue;
                    if (msg.isNoteOn())
                        events.push_back ({ clock + m.samplePosition, true, msg.getNoteNumber(), msg.getVelocity() });
                    else if (msg.isNoteOff())
                        events.push_back ({ clock + m.samplePosition, false, msg.getNoteNumber(), 0 });
                }
                clock += blockSize;
            }
        }

        std::vector<NoteEvent> noteOns (int64_t from = 0, int64_t to = std::numeric_limits<int64_t>::max()) const
        {
            std::vector<NoteEvent> ons;
            for (const auto& e : events)
                if (e.on && e.time >= from && e.time < to)
                    ons.push_back (e);
            return ons;
        }

        TempoPlayHead head;
        KelvoProcessor p;
        std::vector<NoteEvent> events;
        int64_t clock = 0;
    };

    juce::MidiMessage keyDown (int note, int velocity = 100) { return juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity); }
    juce::MidiMessage keyUp (int note) { return juce::MidiMessage::noteOff (1, note); }

    /** Notes still sounding after walking the events in order (a note-on sounds until a note-off of its key). */
    std::map<int, int> soundingAfter (const std::vector<NoteEvent>& events)
    {
        std::map<int, int> sounding;
        for (const auto& e : events)
        {
            if (e.on)
                sounding[e.note] = 1;
            else
                sounding.erase (e.note);
        }
        return sounding;
    }
}

//==============================================================================
// Motif mode: each lane steps through its activity's rhythm on the sixteenth grid of the host tempo. With
// humanise 0 there is no swing, phrase timing or lateness, so the onsets fall exactly on the pattern.
TEST (RaindropMotif, OnsetsFollowTheLanePatternsOnTheSixteenthGrid)
{
    Rig rig;
    rig.set ("raindropMode", 0.0f);
    rig.set ("raindropSpread", 0.0f);   // octave jumps of one octave at most: the lanes' notes do not overlap
    rig.play (12.0, { { 0.0, keyDown (48) }, { 0.0, keyDown (72) } });

    const int64_t step = 6000;   // a sixteenth at 120 BPM and 48 kHz
    // Lane 0 (48, activity 1): hits on 0, 3, 6 of 8. Lane 1 (72 with octave +1, activity 3): 2, 5, 8, 12 of 16.
    struct Lane { int low, high; std::vector<int64_t> gaps; };
    for (const auto& lane : { Lane { 36, 60, { 3, 3, 2 } }, Lane { 72, 96, { 3, 3, 4, 6 } } })
    {
        std::vector<int64_t> onsets;
        for (const auto& e : rig.noteOns())
        {
            ASSERT_TRUE ((e.note >= 36 && e.note <= 60) || (e.note >= 72 && e.note <= 96)) << e.note;
            if (e.note >= lane.low && e.note <= lane.high)
                onsets.push_back (e.time);
        }
        ASSERT_GE (onsets.size(), (size_t) 12) << lane.low;

        // The pattern may be entered at any of its hits: find the phase from the first gap pair.
        size_t phase = lane.gaps.size();
        for (size_t s = 0; s < lane.gaps.size() && phase == lane.gaps.size(); ++s)
            if (onsets[1] - onsets[0] == lane.gaps[s] * step && onsets[2] - onsets[1] == lane.gaps[(s + 1) % lane.gaps.size()] * step)
                phase = s;
        ASSERT_LT (phase, lane.gaps.size()) << "first gaps " << onsets[1] - onsets[0] << ", " << onsets[2] - onsets[1];
        for (size_t i = 1; i < onsets.size(); ++i)
            EXPECT_EQ (onsets[i] - onsets[i - 1], lane.gaps[(phase + i - 1) % lane.gaps.size()] * step)
                << "lane of " << lane.low << ", onset " << i;
    }

    // Each note lasts 0.8 of a sixteenth, its note-off sent from the pending queue blocks later at its exact time.
    std::map<int, int64_t> lastOn;
    int offs = 0;
    for (const auto& e : rig.events)
    {
        if (e.on)
            lastOn[e.note] = e.time;
        else if (lastOn.count (e.note) != 0)
        {
            EXPECT_EQ (e.time - lastOn[e.note], 4800) << "note " << e.note;
            ++offs;
        }
    }
    EXPECT_GT (offs, 20);
}

// The host's tempo sets the grid; no tempo, or one below 20 BPM, plays at 120.
TEST (RaindropMotif, HostTempoBelowTwentyPlaysAt120)
{
    struct Case { std::optional<double> bpm; int64_t step; };
    for (const auto& c : { Case { std::nullopt, 6000 }, Case { 0.0, 6000 }, Case { 10.0, 6000 }, Case { 19.9, 6000 },
                           Case { 120.0, 6000 }, Case { 60.0, 12000 }, Case { 240.0, 3000 } })
    {
        Rig rig (c.bpm);
        rig.set ("raindropMode", 0.0f);
        rig.set ("raindropSpread", 0.0f);
        rig.play (10.0, { { 0.0, keyDown (48) } });   // lane 0: activity 1, hits 0, 3, 6 of 8

        const auto ons = rig.noteOns();
        ASSERT_GE (ons.size(), (size_t) 6) << (c.bpm ? *c.bpm : -1.0);
        for (size_t i = 1; i < ons.size(); ++i)
        {
            const auto gap = ons[i].time - ons[i - 1].time;
            EXPECT_TRUE (gap == 3 * c.step || gap == 2 * c.step)
                << "tempo " << (c.bpm ? *c.bpm : -1.0) << ": gap " << gap << " at onset " << i;
        }
    }
}

//==============================================================================
// A lone held note in the Particles mode opens with six ornament notes at fixed proportions and then falls
// silent; their pitches are the note or its octave, their velocities capped at 70 and lifted to at least 30 on
// the odd steps.
TEST (RaindropParticles, LoneNoteOrnamentAtLongPreDelay)
{
    struct Case
    {
        int velocity;
        std::map<int, int> exactVelocity;   // ornament step -> velocity it must have
    };
    // Velocity 100: steps 1 and 3 lie above the cap. Velocity 10: steps 1 and 5 are lifted to 30 (mix 0.85 gives
    // min(0.3775 x 127, 30)), steps 0 and 2 fall to the floor of 1.
    for (const auto& c : { Case { 100, { { 1, 70 }, { 3, 70 } } }, Case { 10, { { 0, 1 }, { 1, 30 }, { 2, 1 }, { 5, 30 } } } })
    {
        Rig rig;
        rig.set ("raindropMode", 1.0f);
        rig.set ("raindropPreDelay", 0.93f);
        rig.play (14.0, { { 0.0, keyDown (60, c.velocity) } });

        const auto ons = rig.noteOns();
        ASSERT_EQ (ons.size(), (size_t) 6) << "velocity " << c.velocity;
        for (int x = 0; x < 6; ++x)
        {
            const auto& e = ons[(size_t) x];
            if (x == 3)
                EXPECT_EQ (e.note, 60);
            else
                EXPECT_TRUE (e.note == 60 || e.note == 72) << "step " << x << ": " << e.note;
            EXPECT_GE (e.velocity, 1);
            EXPECT_LE (e.velocity, 70) << "step " << x;
            if (x == 1 || x == 3 || x == 5)
            {
                EXPECT_GE (e.velocity, 30) << "step " << x;
            }
            if (c.exactVelocity.count (x) != 0)
            {
                EXPECT_EQ (e.velocity, c.exactVelocity.at (x)) << "velocity " << c.velocity << ", step " << x;
            }
        }

        // The first note waits 0.443 of the first-note delay (3 fs x 0.93^2), then the gaps keep their
        // proportions: 0.557 of that delay, then 4 s x 0.62 split 0.659 : 0.341 and 4 s x 0.43 split 0.661 : 0.339,
        // all times the lane's gap scale (0.92..1.08) and a 1 % wobble.
        const double d0 = std::floor (3.0 * rate * 0.93 * 0.93);
        const double scale = (double) ons[0].time / (0.443 * d0);
        EXPECT_GT (scale, 0.919);
        EXPECT_LT (scale, 1.081);
        const double expected[] = { 0.557 * d0, 4 * 0.62 * 0.659 * rate, 4 * 0.62 * 0.341 * rate, 4 * 0.43 * 0.661 * rate, 4 * 0.43 * 0.339 * rate };
        for (int g = 0; g < 5; ++g)
            EXPECT_NEAR ((double) (ons[(size_t) g + 1].time - ons[(size_t) g].time) / (expected[g] * scale), 1.0, 0.025) << "gap " << g + 1;
    }
}

// The retrigger guard must not take the clock's start for a strike: the first notes after preparing sound.
TEST (RaindropFrame, FirstNotesAfterPreparingSound)
{
    {
        // Particles, pre-delay 0: the ornament's first note comes about 3,200 samples in, within the 0.25 s guard.
        Rig rig;
        rig.set ("raindropMode", 1.0f);
        rig.set ("raindropPreDelay", 0.0f);
        rig.play (8.0, { { 0.0, keyDown (60) } });
        EXPECT_EQ (rig.noteOns().size(), (size_t) 6);
    }
    {
        // Motif at rate 1, pre-delay 0: the first step comes within 1,500 samples, inside its 3,000-sample guard.
        Rig rig;
        rig.set ("raindropMode", 0.0f);
        rig.set ("raindropRate", 1.0f);
        rig.set ("raindropPreDelay", 0.0f);
        rig.play (2.0, { { 0.0, keyDown (60) } });
        const auto ons = rig.noteOns();
        ASSERT_FALSE (ons.empty());
        EXPECT_LE (ons.front().time, 1500);
    }
}

// Particle notes on one key are at least 0.25 s apart, however dense the stream.
TEST (RaindropParticles, EqualNotesKeepAQuarterSecondApart)
{
    Rig rig;
    rig.set ("raindropMode", 1.0f);
    rig.set ("raindropDensity", 1.0f);
    rig.set ("raindropRate", 1.0f);
    rig.set ("raindropSpread", 0.0f);    // the pool is the held notes alone: the same keys come back often
    rig.set ("raindropMelody", 0.0f);    // and repeats are favoured
    rig.set ("raindropHumanize", 0.4f);
    rig.set ("raindropScale", 0.0f);
    rig.play (20.0, { { 0.0, keyDown (60) }, { 0.0, keyDown (64) }, { 0.0, keyDown (67) }, { 0.0, keyDown (71) } });

    const auto ons = rig.noteOns();
    ASSERT_GT (ons.size(), (size_t) 100);
    std::map<int, int64_t> last;
    int repeats = 0;
    for (const auto& e : ons)
    {
        if (last.count (e.note) != 0)
        {
            EXPECT_GE (e.time - last[e.note], (int64_t) (0.25 * rate)) << "note " << e.note << " at " << e.time;
            ++repeats;
        }
        last[e.note] = e.time;
    }
    EXPECT_GT (repeats, 50);
}

// Every generated pitch class belongs to the chosen scale, rooted on the lowest held note.
TEST (RaindropParticles, GeneratedNotesStayInTheScale)
{
    const std::vector<std::vector<int>> scales { { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, { 0, 2, 4, 5, 7, 9, 11 },
        { 0, 2, 3, 5, 7, 8, 10 }, { 0, 2, 4, 7, 9 }, { 0, 2, 3, 5, 7, 9, 10 }, { 0, 1, 3, 5, 7, 8, 10 },
        { 0, 2, 4, 6, 7, 9, 11 }, { 0, 2, 4, 5, 7, 9, 10 }, { 0, 2, 3, 5, 7, 8, 11 }, { 0, 2, 3, 5, 7, 9, 11 },
        { 0, 3, 5, 7, 10 }, { 0, 3, 5, 6, 7, 10 }, { 0, 2, 4, 6, 8, 10 }, { 0, 1, 3, 4, 6, 7, 9, 10 },
        { 0, 2, 3, 5, 6, 8, 9, 11 }, { 0, 1, 3, 5, 6, 8, 10 } };
    for (int s = 0; s < (int) scales.size(); ++s)
    {
        const auto& scale = scales[(size_t) s];
        Rig rig;
        rig.set ("raindropMode", 1.0f);
        rig.set ("raindropScale", (float) s);
        rig.set ("raindropSpread", 1.0f);
        rig.set ("raindropDensity", 0.8f);
        rig.set ("raindropMelody", 0.6f);
        rig.set ("raindropDecay", 0.6f);
        // Root D (62) and two more degrees of the scale, an octave up and further.
        const int root = 62;
        rig.play (8.0, { { 0.0, keyDown (root) }, { 0.0, keyDown (root + 12 + scale[2]) }, { 0.0, keyDown (root + 24 + scale[scale.size() - 1]) } });

        const auto ons = rig.noteOns();
        ASSERT_GT (ons.size(), (size_t) 10) << "scale " << s;
        std::set<int> classes;
        for (const auto& e : ons)
        {
            const int interval = ((e.note - root) % 12 + 12) % 12;
            EXPECT_NE (std::find (scale.begin(), scale.end(), interval), scale.end()) << "scale " << s << ": note " << e.note;
            classes.insert (interval);
        }
        EXPECT_GE (classes.size(), (size_t) 2) << "scale " << s;
    }
}

//==============================================================================
// Every generated note-on is ended by a note-off, also when the generator is switched off while notes sound:
// the off-switch sends the note-offs at the start of that block, and nothing generated starts afterwards.
TEST (RaindropFrame, EveryNoteEndsAlsoWhenSwitchedOffMidNote)
{
    for (const float mode : { 0.0f, 1.0f })
    {
        Rig rig;
        rig.set ("raindropMode", mode);
        rig.set ("raindropDecay", 0.7f);
        rig.set ("raindropDensity", 0.9f);
        rig.set ("raindropHumanize", 0.4f);
        rig.set ("raindropSeed", 7.0f);
        rig.play (3.0, { { 0.0, keyDown (48) }, { 0.1, keyDown (55) }, { 0.2, keyDown (64) } });
        // Play on until generated notes sound (their note-offs pending) at the end of a block.
        while (soundingAfter (rig.events).empty() && rig.clock < (int64_t) (10 * rate))
            rig.play (blockSize / rate);
        ASSERT_FALSE (soundingAfter (rig.events).empty()) << "mode " << mode << ": switch off while notes sound";

        const int64_t switchedAt = rig.clock;
        rig.set ("raindropOn", 0.0f);
        rig.play (4.0, { { 1.0, keyUp (48) }, { 1.0, keyUp (55) }, { 1.0, keyUp (64) } });

        EXPECT_TRUE (soundingAfter (rig.events).empty()) << "mode " << mode;
        for (const auto& e : rig.events)
            if (e.time >= switchedAt)
            {
                EXPECT_FALSE (e.on) << "mode " << mode << ": note-on at " << e.time;
                EXPECT_EQ (e.time, switchedAt) << "mode " << mode << ": note-off of " << e.note;
            }
    }
}

// A held note released lets its lane go: all note-offs arrive, and a Particles lane plays out its decay tail.
TEST (RaindropFrame, EveryNoteEndsAfterTheKeysAreReleased)
{
    for (const float mode : { 0.0f, 1.0f })
    {
        Rig rig;
        rig.set ("raindropMode", mode);
        rig.set ("raindropDecay", 0.3f);
        rig.set ("raindropDensity", 1.0f);
        rig.play (4.0, { { 0.0, keyDown (60) }, { 0.0, keyDown (67) }, { 3.0, keyUp (60) }, { 3.0, keyUp (67) } });
        rig.play (10.0);
        ASSERT_GT (rig.noteOns().size(), (size_t) 5) << "mode " << mode;
        EXPECT_TRUE (soundingAfter (rig.events).empty()) << "mode " << mode;
        // The tail: (0.3^2 x 14 + 0.8) x 1.9 s = 3.91 s from the note-on at most.
        EXPECT_TRUE (rig.noteOns ((int64_t) (3.95 * rate)).empty()) << "mode " << mode;
    }
}

//==============================================================================
// A seed repeats a performance: the same phrase on two processors (each seeded otherwise at random), and again on
// one processor after it went idle, gives the same events; another seed gives other events.
TEST (RaindropFrame, SameSeedRepeatsThePerformance)
{
    const std::vector<std::pair<double, juce::MidiMessage>> phrase { { 0.0, keyDown (57, 90) }, { 0.0, keyDown (64, 70) },
                                                                     { 0.5, keyDown (69, 80) }, { 6.0, keyUp (57) },
                                                                     { 6.0, keyUp (64) }, { 6.0, keyUp (69) } };
    auto perform = [&] (Rig& rig, int seed)
    {
        rig.set ("raindropMode", 1.0f);
        rig.set ("raindropSeed", (float) seed);
        rig.set ("raindropHumanize", 0.5f);
        rig.set ("raindropEvolve", 1.0f);
        rig.set ("raindropDecay", 0.6f);
        rig.set ("raindropMelody", 0.7f);
        rig.set ("raindropScale", 1.0f);
        rig.set ("raindropSpread", 0.8f);
        const auto start = rig.clock;
        const auto first = rig.events.size();
        rig.play (12.0, phrase);
        std::vector<NoteEvent> relative (rig.events.begin() + (long) first, rig.events.end());
        for (auto& e : relative)
            e.time -= start;
        return relative;
    };
    auto same = [] (const std::vector<NoteEvent>& a, const std::vector<NoteEvent>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].time != b[i].time || a[i].on != b[i].on || a[i].note != b[i].note || a[i].velocity != b[i].velocity)
                return false;
        return true;
    };

    Rig one, two, other;
    const auto a = perform (one, 42);
    const auto b = perform (two, 42);
    one.play (12.0);   // the first phrase's decay tails end: the generator is idle again
    const auto again = perform (one, 42);
    const auto c = perform (other, 43);

    ASSERT_GT (a.size(), (size_t) 20);
    EXPECT_TRUE (same (a, b));
    EXPECT_TRUE (same (a, again));
    EXPECT_FALSE (same (a, c));
}

//==============================================================================
// The latch: lifting keys keeps their lanes; switching it off releases the notes struck while it was on, and also
// a key that was down when it went on and was lifted while it was on.
TEST (RaindropFrame, LatchOffReleasesLiftedKeys)
{
    struct Case { const char* name; bool struckBeforeLatch; };
    for (const auto& c : { Case { "held before the latch", true }, Case { "struck while latched", false } })
    {
        Rig rig;
        rig.set ("raindropMode", 0.0f);
        rig.set ("raindropSpread", 0.0f);
        if (c.struckBeforeLatch)
        {
            rig.play (1.0, { { 0.0, keyDown (48) } });
            rig.set ("raindropLatch", 1.0f);
            rig.play (1.0);
        }
        else
        {
            rig.set ("raindropLatch", 1.0f);
            rig.play (2.0, { { 0.1, keyDown (48) } });   // the latch is on from the first block
        }
        rig.play (3.0, { { 0.0, keyUp (48) } });
        const int64_t latchOff = rig.clock;
        EXPECT_GE (rig.noteOns (latchOff - (int64_t) (2.5 * rate), latchOff).size(), (size_t) 3) << c.name << ": plays on while latched";

        rig.set ("raindropLatch", 0.0f);
        rig.play (3.0);
        EXPECT_TRUE (rig.noteOns (latchOff + blockSize).empty()) << c.name << ": stops with the latch";
        EXPECT_TRUE (soundingAfter (rig.events).empty()) << c.name;
    }

    // A key still down when the latch goes off plays on.
    Rig rig;
    rig.set ("raindropMode", 0.0f);
    rig.play (1.0, { { 0.0, keyDown (48) } });
    rig.set ("raindropLatch", 1.0f);
    rig.play (1.0);
    rig.set ("raindropLatch", 0.0f);
    const int64_t latchOff = rig.clock;
    rig.play (3.0);
    EXPECT_GE (rig.noteOns (latchOff).size(), (size_t) 5);
}

//==============================================================================
// The authored interval-transition table: probabilities in every row that sum to 1, around the measured anchors.
TEST (RaindropTables, IntervalTransitionRowsSumToOneAroundTheAnchors)
{
    for (int r = 0; r < 49; ++r)
    {
        double sum = 0.0;
        for (int c = 0; c < 49; ++c)
        {
            EXPECT_GT (intervalTransitions[(size_t) r][(size_t) c], 0.0f) << r << ", " << c;
            sum += intervalTransitions[(size_t) r][(size_t) c];
        }
        EXPECT_NEAR (sum, 1.0, 1e-5) << "row " << r;
    }
    auto at = [] (int previous, int next) { return intervalTransitions[(size_t) (previous + 24)][(size_t) (next + 24)]; };
    EXPECT_EQ (at (0, 0), 0.1497f);
    EXPECT_EQ (at (0, -12), 0.070f);
    EXPECT_EQ (at (0, -24), 0.054f);
    EXPECT_EQ (at (24, -24), 0.24f);
    EXPECT_EQ (at (24, -12), 0.158f);
    EXPECT_EQ (at (-24, 24), 0.42f);
    EXPECT_EQ (at (-24, 12), 0.092f);

    // The chooser's row walk: a draw just above the first columns' mass moves past them.
    EXPECT_EQ (pickMelodyInterval (-24, 0.0f), -24);
    EXPECT_EQ (pickMelodyInterval (-24, 0.9999999f), 24);
    EXPECT_EQ (pickMelodyInterval (24, 0.1f), -24);
}

// Euclidean patterns of the busy activities: Bjorklund's distribution, unrotated.
TEST (RaindropTables, EuclideanPatternsOfTheBusyActivities)
{
    struct Case { int activity; int length; std::vector<int> hits; };
    for (const auto& c : { Case { 5, 13, { 1, 3, 5, 7, 9, 11 } }, Case { 6, 14, { 1, 3, 5, 7, 9, 11, 13 } },
                           Case { 7, 15, { 0, 2, 4, 6, 8, 10, 12, 14 } } })
    {
        const auto p = rhythmForActivity (c.activity);
        EXPECT_EQ (p.length, c.length);
        std::vector<int> hits;
        for (int s = 0; s < 16; ++s)
            if (p.steps[(size_t) s])
                hits.push_back (s);
        EXPECT_EQ (hits, c.hits) << "activity " << c.activity;
    }
    // 3 in 8 is the tresillo.
    const auto tresillo = buildEuclideanRhythm (8, 3);
    std::vector<int> hits;
    for (int s = 0; s < 8; ++s)
        if (tresillo[(size_t) s])
            hits.push_back (s);
    EXPECT_EQ (hits.size(), (size_t) 3);
}

// Nine held keys: only the eight lowest get lanes, so nothing is played around the highest.
TEST (RaindropFrame, OnlyTheEightLowestKeysGetLanes)
{
    Rig rig;
    rig.set ("raindropMode", 0.0f);
    rig.set ("raindropSpread", 0.0f);   // lanes reach one octave around their key (two with the octave row)
    std::vector<std::pair<double, juce::MidiMessage>> keys;
    for (int k = 0; k < 8; ++k)
        keys.push_back ({ 0.0, keyDown (36 + 2 * k) });
    keys.push_back ({ 0.0, keyDown (100) });
    rig.play (8.0, keys);

    const auto ons = rig.noteOns();
    ASSERT_GT (ons.size(), (size_t) 40);
    for (const auto& e : ons)
        EXPECT_LT (e.note, 80) << "a note around the ninth key";
}

// Mix at 0 stops new notes but not the note-offs of those already sounding, and the clock runs on: when the
// mix comes back, the lanes go on where the clock is.
TEST (RaindropFrame, MixAtZeroSilencesButEndsSoundingNotes)
{
    Rig rig;
    rig.set ("raindropMode", 1.0f);
    rig.set ("raindropDensity", 1.0f);
    rig.set ("raindropSeed", 3.0f);
    rig.play (3.0, { { 0.0, keyDown (60) }, { 0.0, keyDown (64) }, { 0.0, keyDown (67) } });
    while (soundingAfter (rig.events).empty() && rig.clock < (int64_t) (10 * rate))
        rig.play (blockSize / rate);
    ASSERT_FALSE (soundingAfter (rig.events).empty());

    const int64_t mutedAt = rig.clock;
    rig.set ("raindropMix", 0.0f);
    rig.play (5.0);
    EXPECT_TRUE (rig.noteOns (mutedAt).empty());
    EXPECT_TRUE (soundingAfter (rig.events).empty());

    const int64_t back = rig.clock;
    rig.set ("raindropMix", 0.85f);
    rig.play (4.0);
    const auto ons = rig.noteOns (back);
    ASSERT_FALSE (ons.empty());
    EXPECT_LT (ons.front().time - back, (int64_t) (1.0 * rate)) << "the lanes were not held back by the pause";
}

// A host may prepare again while generated notes sound, at the rate it had (the synthesiser then keeps its
// voices) or at another. Every note sounding then gets its note-off in the first block afterwards, before
// anything else the generator plays, so no generated voice is left ringing.
TEST (RaindropFrame, PreparingAgainEndsTheSoundingNotes)
{
    struct Case { float mode; double newRate; int newBlock; };
    for (const Case c : { Case { 1.0f, rate, blockSize }, Case { 0.0f, rate, blockSize }, Case { 1.0f, rate, 2 * blockSize },
                          Case { 1.0f, 2 * rate, blockSize } })
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << ", prepared again at " << c.newRate << " Hz, blocks of "
                                         << c.newBlock);
        Rig rig;
        rig.set ("raindropMode", c.mode);
        rig.set ("raindropDecay", 0.7f);
        rig.set ("raindropDensity", 0.9f);
        rig.set ("raindropSeed", 11.0f);
        rig.play (2.0, { { 0.0, keyDown (48) }, { 0.1, keyDown (55) }, { 0.2, keyDown (64) } });
        while (soundingAfter (rig.events).empty() && rig.clock < (int64_t) (10 * rate))
            rig.play (blockSize / rate);
        const auto sounding = soundingAfter (rig.events);
        ASSERT_FALSE (sounding.empty()) << "prepare while notes sound";

        const int64_t preparedAt = rig.clock;
        rig.p.prepareToPlay (c.newRate, c.newBlock);
        rig.play (blockSize / rate);

        std::set<int> endedAtOnce;
        for (const auto& e : rig.events)
            if (e.time == preparedAt && ! e.on)
                endedAtOnce.insert (e.note);
        for (const auto& [note, _] : sounding)
            EXPECT_EQ (endedAtOnce.count (note), (size_t) 1) << "note " << note << " rings on";

        // The keys still held keep the generator playing, and it ends its notes as usual once they are lifted
        // (with a shorter decay tail, so that the particles' tails are over in time).
        rig.set ("raindropDecay", 0.3f);
        // (The rig counts seconds at its own rate: at the doubled rate they pass in half the time.)
        rig.play (3.0, { { 0.5, keyUp (48) }, { 0.5, keyUp (55) }, { 0.5, keyUp (64) } });
        rig.play (12.0);
        EXPECT_FALSE (rig.noteOns (preparedAt).empty());
        EXPECT_TRUE (soundingAfter (rig.events).empty());
    }
}
} // namespace raindrop_tests
