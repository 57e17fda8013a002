// The editor's readout rules on their own: meter ballistics tick by tick, load smoothing, the whole chord table
// (through held notes, with slash chords, bare fifths, two pitch classes, the fallback and octaves), and the
// tuning texts, the MTS-ESP master case included.
#include "ui/editor/Readouts.h"
#include "processor/TuningTable.h"
#include <gtest/gtest.h>
#include <initializer_list>

namespace
{
    using namespace readouts;

    juce::String u8 (const char* text) { return juce::String::fromUTF8 (text); }

    HeldNotes notes (std::initializer_list<int> list)
    {
        HeldNotes held;
        for (const int n : list)
            held.add (n);
        return held;
    }

    TEST (MeterBallistics, HoldsAPeakThenFallsGeometricallyAndComesToRest)
    {
        for (const int hold : { statusMeterHoldTicks, masterMeterHoldTicks })
        {
            SCOPED_TRACE (hold);
            float level = 0.0f;
            int ticks = 0;
            EXPECT_TRUE (advanceMeter (level, ticks, 0.5f, hold));
            EXPECT_EQ (level, 0.5f);
            for (int i = 0; i < hold; ++i)
            {
                EXPECT_FALSE (advanceMeter (level, ticks, 0.0f, hold)) << "tick " << i;
                EXPECT_EQ (level, 0.5f);
            }
            EXPECT_TRUE (advanceMeter (level, ticks, 0.0f, hold));
            EXPECT_FLOAT_EQ (level, 0.5f * 0.88f);
            EXPECT_TRUE (advanceMeter (level, ticks, 0.0f, hold));
            EXPECT_FLOAT_EQ (level, 0.5f * 0.88f * 0.88f);

            // 0.5 * 0.88^n drops below 1e-4 at n = 67; it must then be exactly 0, and stay there without change.
            int falls = 2;
            while (level > 0.0f && falls < 200)
            {
                advanceMeter (level, ticks, 0.0f, hold);
                ++falls;
            }
            EXPECT_EQ (falls, 67);
            EXPECT_EQ (level, 0.0f);
            EXPECT_FALSE (advanceMeter (level, ticks, 0.0f, hold));
        }
    }

    TEST (MeterBallistics, AHigherPeakDuringTheFallRestartsTheHold)
    {
        float level = 0.8f;
        int ticks = 0;
        advanceMeter (level, ticks, 0.1f, statusMeterHoldTicks); // falling: 0.8 * 0.88
        EXPECT_FLOAT_EQ (level, 0.704f);
        EXPECT_TRUE (advanceMeter (level, ticks, 0.75f, statusMeterHoldTicks));
        EXPECT_EQ (ticks, statusMeterHoldTicks);
        EXPECT_FALSE (advanceMeter (level, ticks, 0.7f, statusMeterHoldTicks)); // lower peak: held
        EXPECT_EQ (level, 0.75f);
    }

    TEST (LoadSmoothing, ConvergesToAConstantInputAndIgnoresNegativeAndNaN)
    {
        float load = 0.0f;
        load = smoothLoad (load, 0.5f);
        EXPECT_FLOAT_EQ (load, 0.1f);
        for (int i = 0; i < 100; ++i)
            load = smoothLoad (load, 0.5f);
        EXPECT_NEAR (load, 0.5f, 1.0e-5f);
        EXPECT_FLOAT_EQ (smoothLoad (0.5f, -3.0f), 0.4f);
        EXPECT_FLOAT_EQ (smoothLoad (0.5f, std::numeric_limits<float>::quiet_NaN()), 0.4f);

        struct Case { float smoothed; int thousandths; };
        for (const auto c : { Case { 0.0f, 0 }, Case { 0.1239f, 123 }, Case { -1.0f, 0 }, Case { 9.99f, 9990 },
                              Case { 50.0f, 9990 }, Case { std::numeric_limits<float>::quiet_NaN(), 0 } })
            EXPECT_EQ (loadThousandths (c.smoothed), c.thousandths) << c.smoothed;
    }

    TEST (ChordQualityName, MatchesEveryRowOnEveryRootAndTellsMajorFromNothing)
    {
        struct Row { int mask; const char* suffix; };
        const Row rows[] {
            { 0x495, "9" }, { 0x895, "maj9" }, { 0x48d, "m9" }, { 0x491, "7" }, { 0x891, "maj7" }, { 0x489, "m7" },
            { 0x889, "mmaj7" }, { 0x249, "dim7" }, { 0x449, "m7b5" }, { 0x291, "6" }, { 0x289, "m6" },
            { 0x95, "add9" }, { 0x8d, "madd9" }, { 0x4a1, "7sus4" }, { 0x91, "" }, { 0x89, "m" }, { 0x49, "dim" },
            { 0x111, "aug" }, { 0x85, "sus2" }, { 0xa1, "sus4" } };
        for (const auto& row : rows)
            for (int root = 0; root < 12; ++root)
            {
                // The row's intervals stacked on the root.
                const int set = ((row.mask << root) | (row.mask >> (12 - root))) & 0xfff;
                const auto name = chordQualityName (set, root);
                ASSERT_TRUE (name.has_value()) << row.suffix << " on " << root;
                EXPECT_EQ (*name, juce::String (row.suffix)) << "root " << root;
            }

        EXPECT_FALSE (chordQualityName (0x91, 4).has_value());   // c e g over e: no row
        EXPECT_FALSE (chordQualityName (0x003, 0).has_value());  // c db
        EXPECT_FALSE (chordQualityName (0, 0).has_value());
    }

    TEST (ChordText, NamesHeldNotesAsTheReadoutShowsThem)
    {
        struct Case { std::initializer_list<int> held; const char* text; };
        const Case cases[] {
            { {}, "" },
            { { 60, 64, 67 }, "c" },                       // C4 E4 G4
            { { 52, 55, 60 }, "c/e" },                     // E3 G3 C4: first inversion
            { { 55, 60, 64 }, "c/g" },                     // second inversion
            { { 60, 64, 67, 70 }, "c7" },
            { { 57, 60, 64, 67 }, "am7" },                 // a c e g: named from the bass before any other root
            { { 70, 74, 77, 81, 84 }, "bbmaj9" },
            { { 61, 64, 67 }, "dbdim" },
            { { 60, 67 }, "c5" },                          // bare fifth
            { { 60, 62 }, "c \xc2\xb7 d" },
            { { 64, 72 }, "e \xc2\xb7 c" }, // the other pitch class, going up from the bass
            { { 60, 61, 62, 63, 64 }, "c \xc2\xb7 db \xc2\xb7 d \xc2\xb7 eb \xc2\xb7 \xe2\x80\xa6" },
            { { 62, 63, 64, 72 }, "d \xc2\xb7 eb \xc2\xb7 e \xc2\xb7 c" }, // four: wraps past b, no ellipsis
            { { 48, 60 }, "c3" },                          // one pitch class in two octaves: the lowest note
            { { 60 }, "c4" },
            { { 21 }, "a0" },
            { { 5 }, "f-1" },
            { { 127 }, "g9" },
        };
        for (const auto& c : cases)
            EXPECT_EQ (chordText (notes (c.held)), u8 (c.text));
    }

    TEST (ChordText, OnlyTheLowest24HeldNotesDecide)
    {
        // 24 notes of C, E and G from the bottom up, then six more a semitone above: the extra notes would turn
        // the name into the fallback if they counted.
        HeldNotes held;
        int count = 0;
        for (int n = 0; n < 128 && count < 24; ++n)
            if (n % 12 == 0 || n % 12 == 4 || n % 12 == 7)
            {
                held.add (n);
                ++count;
            }
        EXPECT_EQ (chordText (held), "c");
        for (const int extra : { 97, 99, 101, 102, 104, 106 })
            held.add (extra);
        EXPECT_EQ (chordText (held), "c");
    }

    TEST (HeldNotes, ReadsEveryChannelOfAKeyboardState)
    {
        juce::MidiKeyboardState state;
        state.noteOn (1, 0, 1.0f);
        state.noteOn (16, 64, 1.0f);
        state.noteOn (3, 127, 0.5f);
        const auto held = heldNotesOf (state);
        EXPECT_EQ (held.low, (juce::uint64) 1);
        EXPECT_EQ (held.high, ((juce::uint64) 1 << 63) | 1u);
        state.noteOff (16, 64, 0.0f);
        EXPECT_FALSE (heldNotesOf (state).contains (64));
        EXPECT_FALSE (held.contains (128));
        EXPECT_FALSE (held.contains (-1));
    }

    TEST (TuningText, EveryTemperamentAndTheMtsEspCases)
    {
        struct Case { bool master; const char* scale; int type; int root; const char* text; };
        const Case cases[] {
            { false, "", 0, 0, "equal" },
            { false, "", 0, 5, "equal" },                        // the root is not shown for equal temperament
            { false, "", 1, 0, "just \xc2\xb7 c" },
            { false, "", 2, 3, "werckmeister iii \xc2\xb7 eb" },
            { false, "", 3, 6, "pythagorean \xc2\xb7 f#" },
            { false, "", 4, 11, "meantone \xc2\xb7 b" },
            { false, "", 5, 2, "scala file \xc2\xb7 d" },
            { false, "", 9, 40, "meantone \xc2\xb7 b" },   // clamped to the list and to 0..11
            { false, "", -2, -1, "equal \xc2\xb7 c" },
            { false, "Ignored", 0, 0, "equal" },                  // a name without a followed master is not shown
            { true, "Bohlen-Pierce 13", 2, 3, "mts \xc2\xb7 bohlen-pierce 13" },
            { true, "", 2, 3, "mts-esp" },
        };
        for (const auto& c : cases)
            EXPECT_EQ (tuningText (c.master, u8 (c.scale), c.type, c.root), u8 (c.text))
                << c.type << " " << c.root << " " << c.master;
    }

    /** An external source that is not an MTS-ESP client: a master without a scale name to ask for. */
    struct FakeSource : ExternalTuningSource
    {
        bool master = true;
        bool hasMaster() const noexcept override { return master; }
        float getNoteRatio (int) const noexcept override { return 1.0f; }
    };

    TEST (TuningText, ReadsTheTablesTypeRootAndSource)
    {
        TuningTable table;
        EXPECT_EQ (tuningTextOf (table), "equal");
        table.setRoot (3);
        table.setTemperament (2);
        EXPECT_EQ (tuningTextOf (table), u8 ("werckmeister iii \xc2\xb7 eb"));

        FakeSource source;
        table.setExternalSource (&source);
        EXPECT_EQ (tuningTextOf (table), "mts-esp");
        source.master = false; // following switched off, or the master gone: back to the temperament
        EXPECT_EQ (tuningTextOf (table), u8 ("werckmeister iii \xc2\xb7 eb"));
        table.setExternalSource (nullptr);
    }
}
