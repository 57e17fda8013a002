// The tuning table: historical temperaments on any root, Scala files folded onto the keyboard, the tuning's part of
// the session state, reads from the audio thread during changes, and the pitch the instrument actually plays.
#include "processor/KelvoProcessor.h"
#include "processor/ScalaFile.h"
#include "processor/TuningTable.h"
#include "support/AudioAnalysis.h"
#include "support/LibraryFixture.h"
#include "support/ProcessorHarness.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <set>
#include <thread>

using namespace kelvo::test;

namespace
{
    double centsOf (double ratio) { return 1200.0 * std::log2 (ratio); }

    /** Offsets from equal temperament of a scale given as ratios above the root. */
    std::array<double, 12> centsFromRatios (const std::array<double, 12>& ratios)
    {
        std::array<double, 12> c {};
        for (int i = 0; i < 12; ++i)
            c[(size_t) i] = centsOf (ratios[(size_t) i]) - 100.0 * i;
        return c;
    }

    /** Fifths from the root to each interval (negative: down), for a chain from Db to F# and one from Eb to G#. */
    constexpr int dbToFSharp[12] = { 0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5 };
    constexpr int ebToGSharp[12] = { 0, 7, 2, -3, 4, -1, 6, 1, 8, 3, -2, 5 };

    /** Offsets from equal temperament of a chain of fifths, each fifthCents wide, that reaches interval i after
        steps[i] fifths, folded into the octave. */
    std::array<double, 12> centsFromFifths (double fifthCents, const int (&steps)[12])
    {
        std::array<double, 12> c {};
        for (int i = 0; i < 12; ++i)
        {
            const double raw = steps[i] * fifthCents;
            c[(size_t) i] = raw - 1200.0 * std::floor (raw / 1200.0) - 100.0 * i;
        }
        return c;
    }

    const double pythagoreanFifth = centsOf (1.5);
    const double meantoneFifth = centsOf (1.5) - centsOf (81.0 / 80.0) / 4.0;

    /** Werckmeister III as published: C, C#, D, ... in cents above C (fifths C-G-D-A and B-F# narrowed by a
        quarter of the Pythagorean comma). */
    std::array<double, 12> werckmeisterPublished()
    {
        const double published[12] = { 0.0, 90.225, 192.18, 294.135, 390.225, 498.045,
                                       588.27, 696.09, 792.18, 888.27, 996.09, 1092.18 };
        std::array<double, 12> c {};
        for (int i = 0; i < 12; ++i)
            c[(size_t) i] = published[i] - 100.0 * i;
        return c;
    }

    void expectOffsets (const TuningTable& t, const std::array<double, 12>& byInterval, int root, double tolerance,
                        const std::string& what)
    {
        for (int n = 0; n < 128; ++n)
        {
            const double expected = byInterval[(size_t) (((n - root) % 12 + 12) % 12)];
            EXPECT_NEAR (t.getOffsetCents (n), expected, tolerance) << what << ", note " << n;
            EXPECT_NEAR (t.ratioForNote (n), std::pow (2.0, t.getOffsetCents (n) / 1200.0), 1.0e-6) << what << ", note " << n;
        }
    }

    std::array<float, 12> pitchClassesOf (const TuningTable& t)
    {
        std::array<float, 12> p {};
        for (int i = 0; i < 12; ++i)
            p[(size_t) i] = t.getOffsetCents (60 + ((i + t.root.load()) % 12));
        return p;
    }

    class FakeSource : public ExternalTuningSource
    {
    public:
        bool hasMaster() const noexcept override { return active; }
        float getNoteRatio (int midiNote) const noexcept override { return 1.0f + (float) midiNote / 1000.0f; }
        bool active = false;
    };

    juce::File scalaFolder()
    {
        auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("scales");
        folder.createDirectory();
        return folder;
    }

    juce::File writeScala (const juce::String& fileName, const juce::String& text)
    {
        auto file = scalaFolder().getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
        return file;
    }

    juce::String linesOf (std::initializer_list<const char*> lines)
    {
        juce::String text;
        for (auto* l : lines)
            text << l << "\n";
        return text;
    }

    juce::String equalSteps (int steps)
    {
        juce::String text;
        text << "! " << steps << "-tet.scl\n!\n" << steps << " equal steps\n " << steps << "\n!\n";
        for (int k = 1; k <= steps; ++k)
            text << juce::String (1200.0 * k / steps, 6) << "\n";
        return text;
    }

    const juce::String justTwelve = linesOf ({ "! just12.scl", "5-limit just chromatic", "12",
                                               "16/15", "9/8", "6/5", "5/4", "4/3", "45/32", "3/2", "8/5", "5/3", "9/5", "15/8", "2/1" });
    const juce::String justMajor = linesOf ({ "just major", "7", "9/8", "5/4", "4/3", "3/2", "5/3", "15/8", "2/1" });
}

//==============================================================================
TEST (TuningTable, StartsAsEqualTemperamentOnC)
{
    TuningTable t;
    for (int n = 0; n < 128; ++n)
    {
        EXPECT_EQ (t.ratioForNote (n), 1.0) << n;
        EXPECT_EQ (t.getOffsetCents (n), 0.0f) << n;
    }
    EXPECT_EQ (t.getName(), "equal temperament");
    EXPECT_EQ (t.temperamentType.load(), 0);
    EXPECT_EQ (t.root.load(), 0);
    EXPECT_TRUE (t.getScalaPath().isEmpty());
    EXPECT_EQ (t.ratioForNote (-1), 1.0);
    EXPECT_EQ (t.ratioForNote (128), 1.0);
}

TEST (TuningTable, TemperamentsMatchTheirIntervalsOnEveryRoot)
{
    struct Case { int type; const char* name; std::array<double, 12> cents; double tolerance; };
    // The just scale's tritone is 7/5. Werckmeister III is kept to the nearest cent, meantone to a tenth.
    const Case cases[] = {
        { 1, "just intonation (5-limit)",
          centsFromRatios ({ 1.0, 16.0 / 15, 9.0 / 8, 6.0 / 5, 5.0 / 4, 4.0 / 3, 7.0 / 5, 3.0 / 2, 8.0 / 5, 5.0 / 3, 9.0 / 5, 15.0 / 8 }), 0.002 },
        { 2, "werkmeister iii", werckmeisterPublished(), 0.3 },
        { 3, "pythagorean", centsFromFifths (pythagoreanFifth, dbToFSharp), 0.002 },
        { 4, "quarter-comma meantone", centsFromFifths (meantoneFifth, ebToGSharp), 0.06 },
    };

    for (const auto& c : cases)
    {
        for (const int root : { 0, 9, 7, 11 })
        {
            TuningTable t;
            t.setRoot (root);
            t.setTemperament (c.type);
            EXPECT_EQ (t.temperamentType.load(), c.type);
            EXPECT_EQ (t.root.load(), root);
            EXPECT_EQ (t.getName(), c.name);
            expectOffsets (t, c.cents, root, c.tolerance, std::string (c.name) + " on " + pitchClassNames()[root].toStdString());
        }
    }
}

TEST (TuningTable, WerckmeisterOnCAndOnAGivesThePublishedNotes)
{
    // Cents from equal temperament of named notes; on A every interval is counted from A.
    struct Row { int root; int note; double cents; };
    const Row rows[] = {
        { 0, 60, 0.0 }, { 0, 61, -9.775 }, { 0, 62, -7.82 }, { 0, 64, -9.775 }, { 0, 65, -1.955 }, { 0, 66, -11.73 },
        { 0, 67, -3.91 }, { 0, 69, -11.73 }, { 0, 71, -7.82 }, { 0, 21, -11.73 }, { 0, 108, 0.0 },
        { 9, 69, 0.0 }, { 9, 70, -9.775 }, { 9, 71, -7.82 }, { 9, 72, -5.865 }, { 9, 73, -9.775 }, { 9, 74, -1.955 },
        { 9, 76, -3.91 }, { 9, 60, -5.865 }, { 9, 64, -3.91 }, { 9, 81, 0.0 }, { 9, 21, 0.0 },
    };
    for (const auto& r : rows)
    {
        TuningTable t;
        t.setTemperament (2);
        t.setRoot (r.root);
        EXPECT_NEAR (t.getOffsetCents (r.note), r.cents, 0.3) << "root " << r.root << ", note " << r.note;
    }

    TuningTable t;
    t.setTemperament (2);
    EXPECT_EQ (t.getOffsetCents (61), -10.0f);
    EXPECT_EQ (t.ratioForNote (61), (double) std::pow (2.0f, -10.0f / 1200.0f));
    EXPECT_EQ (t.ratioForNote (60), 1.0);
}

TEST (TuningTable, RootAndTypeChanges)
{
    TuningTable t;
    t.setRoot (-3);
    EXPECT_EQ (t.root.load(), 0);
    t.setRoot (15);
    EXPECT_EQ (t.root.load(), 11);
    for (int n = 0; n < 128; ++n)
        ASSERT_EQ (t.getOffsetCents (n), 0.0f) << "equal temperament stays equal on any root";

    t.setRoot (7);
    t.setTemperament (3);
    EXPECT_EQ (t.getOffsetCents (67), 0.0f);
    EXPECT_NEAR (t.getOffsetCents (68), -9.775f, 1.0e-4f);

    // Back to equal: zeros and the name, the root kept.
    t.setTemperament (0);
    EXPECT_EQ (t.getName(), "equal temperament");
    EXPECT_EQ (t.root.load(), 7);
    EXPECT_EQ (t.getOffsetCents (68), 0.0f);

    // An unknown type is stored and nothing else changes.
    t.setTemperament (4);
    const float before = t.getOffsetCents (61);
    t.setTemperament (9);
    EXPECT_EQ (t.temperamentType.load(), 9);
    EXPECT_EQ (t.getOffsetCents (61), before);
    EXPECT_EQ (t.getName(), "quarter-comma meantone");

    // A Scala tuning without a file yet keeps what sounds.
    t.setTemperament (5);
    EXPECT_EQ (t.temperamentType.load(), 5);
    EXPECT_EQ (t.getOffsetCents (61), before);
    EXPECT_EQ (t.getName(), "quarter-comma meantone");
}

TEST (TuningTable, OffsetsAreFiniteAndWithinFourOctaves)
{
    struct Case { int note; float cents; float stored; };
    const Case cases[] = {
        { 60, 5000.0f, 4800.0f },
        { 61, -9000.0f, -4800.0f },
        { 62, std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { 63, std::numeric_limits<float>::infinity(), 0.0f },
        { 64, 12.5f, 12.5f },
    };
    TuningTable t;
    for (const auto& c : cases)
    {
        t.setNoteCents (c.note, c.cents);
        EXPECT_EQ (t.getOffsetCents (c.note), c.stored) << c.note;
        EXPECT_NEAR (t.ratioForNote (c.note), std::pow (2.0, c.stored / 1200.0), 1.0e-5 * std::pow (2.0, c.stored / 1200.0)) << c.note;
    }
    EXPECT_NEAR (t.ratioForNote (60), 16.0, 1.0e-4);

    t.setNoteCents (128, 10.0f);
    t.setNoteCents (-1, 10.0f);
    EXPECT_EQ (t.getOffsetCents (127), 0.0f);
    EXPECT_EQ (t.getOffsetCents (0), 0.0f);
}

TEST (TuningTable, AnActiveExternalSourceReplacesTheTable)
{
    TuningTable t;
    FakeSource source;
    t.setExternalSource (&source);
    t.setTemperament (2);

    EXPECT_EQ (t.ratioForNote (61), (double) t.getNoteRatio (61)) << "an inactive source is ignored";
    source.active = true;
    EXPECT_EQ (t.ratioForNote (61), (double) source.getNoteRatio (61)) << "the source's ratio, as it gives it";
    EXPECT_FLOAT_EQ ((float) t.ratioForNote (61), 1.061f);
    EXPECT_FLOAT_EQ ((float) t.ratioForNote (60), 1.060f) << "even where the table has no offset";
    EXPECT_EQ (t.ratioForNote (200), 1.0) << "notes outside the keyboard are never retuned";
}

TEST (TuningTable, DisplayLists)
{
    const auto names = temperamentDisplayNames();
    EXPECT_EQ (names, juce::StringArray ({ "equal", "just", "werckmeister iii", "pythagorean", "meantone" }));

    TuningTable t;
    t.setTemperament (2);
    EXPECT_NE (names[2], t.getName()) << "the status line and the stepper spell it differently";

    const auto& classes = pitchClassNames();
    ASSERT_EQ (classes.size(), 12);
    EXPECT_EQ (classes[0], "c");
    EXPECT_EQ (classes[3], "eb");
    EXPECT_EQ (classes[9], "a");
    EXPECT_EQ (classes[11], "b");
    EXPECT_EQ (&classes, &pitchClassNames());
}

//==============================================================================
TEST (ScalaFiles, DegreeLines)
{
    struct Case { const char* line; double cents; };
    const Case cases[] = {
        { "701.955", 701.955 },
        { "  701.955 cents, a fifth", 701.955 },
        { "3", centsOf (3.0) },
        { "3/2", centsOf (1.5) },
        { "3/2 ! pure fifth", centsOf (1.5) },
        { " 81 / 64 ", centsOf (81.0 / 64.0) },
        { "3/2/1", 0.0 },
        { "0/1", 0.0 },
        { "3/0", 0.0 },
        { "-3/2", 0.0 },
        { "-50.0", -50.0 },
        { "1.2e2", 120.0 },
        { "abc", 0.0 },
        { "fifth 3/2", 0.0 },
        { "0", 0.0 },
        { "1e999", 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (ScalaFile::degreeCents (c.line), c.cents, 1.0e-9) << c.line;
}

TEST (ScalaFiles, EqualDivisionsFoldOntoTheKeyboard)
{
    TuningTable t;

    // 12 equal steps: no offsets at all.
    auto file = writeScala ("12-tet.scl", equalSteps (12));
    ASSERT_TRUE (t.loadScalaFile (file).wasOk());
    EXPECT_EQ (t.getName(), "12 equal steps");
    EXPECT_EQ (t.temperamentType.load(), 5);
    EXPECT_EQ (t.getScalaPath(), file.getFullPathName());
    for (int n = 0; n < 128; ++n)
        ASSERT_NEAR (t.getOffsetCents (n), 0.0f, 1.0e-3f) << n;

    // 19 equal steps: each pitch class takes the first step that lands nearest to it; later steps that round to
    // a taken class are dropped (step 2 at 1.26 semitones loses to step 1 at 0.63).
    ASSERT_TRUE (t.loadScalaFile (writeScala ("19-tet.scl", equalSteps (19))).wasOk());
    const int firstStep[12] = { 0, 1, 3, 4, 6, 8, 9, 11, 12, 14, 16, 17 };
    const auto p19 = pitchClassesOf (t);
    for (int pc = 0; pc < 12; ++pc)
        EXPECT_NEAR (p19[(size_t) pc], 1200.0 * firstStep[pc] / 19.0 - 100.0 * pc, 1.0e-3) << "pitch class " << pc;
    EXPECT_NEAR (p19[1], -36.842, 1.0e-3);

    // 24 steps: the quarter tones lie exactly halfway and go to the even semitone, so 50 cents rounds to the
    // taken root and 150 to pitch class 2, ahead of the 200 that follows it.
    ASSERT_TRUE (t.loadScalaFile (writeScala ("24-tet.scl", equalSteps (24))).wasOk());
    const std::array<float, 12> expected24 { 0, 0, -50, 0, -50, 0, -50, 0, -50, 0, -50, 0 };
    const auto p24 = pitchClassesOf (t);
    for (int pc = 0; pc < 12; ++pc)
        EXPECT_NEAR (p24[(size_t) pc], expected24[(size_t) pc], 1.0e-3) << "pitch class " << pc;
}

TEST (ScalaFiles, JustScalesOnARoot)
{
    TuningTable t;
    t.setRoot (2);
    ASSERT_TRUE (t.loadScalaFile (writeScala ("just12.scl", justTwelve)).wasOk());
    EXPECT_EQ (t.getName(), "5-limit just chromatic");
    const auto just12 = centsFromRatios ({ 1.0, 16.0 / 15, 9.0 / 8, 6.0 / 5, 5.0 / 4, 4.0 / 3, 45.0 / 32, 3.0 / 2, 8.0 / 5, 5.0 / 3, 9.0 / 5, 15.0 / 8 });
    expectOffsets (t, just12, 2, 1.0e-3, "just chromatic on d");
    EXPECT_NEAR (t.getOffsetCents (63), 11.73, 0.01);
    EXPECT_NEAR (t.getOffsetCents (66), -13.69, 0.01);

    // Seven notes: the six scale degrees take their pitch classes, the others stay equal.
    t.setRoot (0);
    ASSERT_TRUE (t.loadScalaFile (writeScala ("major.scl", justMajor)).wasOk());
    const std::array<double, 12> major { 0, 0, 3.910, 0, -13.686, -1.955, 0, 1.955, 0, -15.641, 0, -11.731 };
    expectOffsets (t, major, 0, 1.0e-3, "just major on c");

    // The root stepper reads the file again on the new root.
    t.setRoot (9);
    EXPECT_EQ (t.temperamentType.load(), 5);
    expectOffsets (t, major, 9, 1.0e-3, "just major on a");
    EXPECT_EQ (t.getName(), "just major");

    // Equal temperament keeps the file's path and the root for the next time.
    t.setTemperament (0);
    EXPECT_EQ (t.getName(), "equal temperament");
    EXPECT_EQ (t.root.load(), 9);
    EXPECT_TRUE (t.getScalaPath().endsWith ("major.scl"));
}

TEST (ScalaFiles, OddButValidFiles)
{
    struct Case { const char* what; juce::String text; juce::String name; std::vector<double> degrees; };
    const Case cases[] = {
        { "comments, blank lines, indented and trailing text",
          juce::String ("! odd.scl\n!\n\n   \n  Odd scale   \n! a comment between\n  3 degrees follow\n\n100.0 cents\n! another\n3/2 fifth\n  2\n"),
          "Odd scale", { 100.0, centsOf (1.5), 1200.0 } },
        { "CR line ends", juce::String ("! cr\rCR scale\r2\r701.955\r2/1\r"), "CR scale", { 701.955, 1200.0 } },
        { "CR LF line ends", juce::String ("CRLF scale\r\n2\r\n5/4\r\n1200.0\r\n"), "CRLF scale", { centsOf (1.25), 1200.0 } },
        { "more degree lines than declared", juce::String ("short\n2\n100.0\n1200.0\n300.0\n"), "short", { 100.0, 1200.0 } },
        { "fewer degree lines than declared", juce::String ("five\n5\n100.0\n200.0\n2/1\n"), "five", { 100.0, 200.0, 1200.0 } },
        { "an empty description makes the count the description",
          juce::String ("!\n\n12\n3\n400.0\n700.0\n2/1\n"), "12", { 400.0, 700.0, 1200.0 } },
        { "an unreadable degree is unison", juce::String ("bad degree\n3\n100.0\nx\n2/1\n"), "bad degree", { 100.0, 0.0, 1200.0 } },
        { "no final newline", juce::String ("no newline\n1\n2/1"), "no newline", { 1200.0 } },
    };
    for (const auto& c : cases)
    {
        ScalaFile scale;
        const auto result = ScalaFile::parse (c.text, scale);
        ASSERT_TRUE (result.wasOk()) << c.what << ": " << result.getErrorMessage();
        EXPECT_EQ (scale.description, c.name) << c.what;
        ASSERT_EQ (scale.degrees.size(), c.degrees.size()) << c.what;
        for (size_t i = 0; i < c.degrees.size(); ++i)
            EXPECT_NEAR (scale.degrees[i], c.degrees[i], 1.0e-9) << c.what << ", degree " << i + 1;
    }

    // The same odd file through the table: 100 cents on pitch class 1 (0), 3/2 on 7 (+1.955).
    TuningTable t;
    ASSERT_TRUE (t.loadScalaFile (writeScala ("odd.scl", cases[0].text)).wasOk());
    EXPECT_EQ (t.getName(), "Odd scale");
    EXPECT_NEAR (t.getOffsetCents (67), 1.955, 1.0e-3);
    EXPECT_NEAR (t.getOffsetCents (61), 0.0, 1.0e-3);

    // A Latin-1 description (not UTF-8) is read, not refused.
    const char latin1[] = "Gr\xf6\xdf" "e\n1\n2/1\n";
    auto file = scalaFolder().getChildFile ("latin1.scl");
    ASSERT_TRUE (file.replaceWithData (latin1, sizeof (latin1) - 1));
    ASSERT_TRUE (t.loadScalaFile (file).wasOk());
    EXPECT_EQ (t.getName(), juce::String (juce::CharPointer_UTF8 ("Gr\xc3\xb6\xc3\x9f" "e")));
}

TEST (ScalaFiles, DescriptionsAreValidUnicodeInEveryEncodingRead)
{
    // The description names the tuning, which the session state keeps: JUCE's writer writes a surrogate as a
    // reference XML refuses. CESU-8 and UTF-16 spell a character beyond U+FFFF as a pair of surrogates.
    const auto utf16 = [] (std::initializer_list<juce::uint16> units, bool bigEndian)
    {
        std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
        for (const auto unit : units)
        {
            const char high = (char) (unit >> 8), low = (char) (unit & 0xff);
            bytes += bigEndian ? std::string ({ high, low }) : std::string ({ low, high });
        }
        return bytes;
    };
    const std::initializer_list<juce::uint16> utf16Text { 'Y', 0xd83d, 0xde00, ' ', 0xdc00, ' ', 0xd800, '\n', '1', '\n', '2', '\n' };
    struct Case { const char* what; std::string bytes; const char* name; };
    const Case cases[] = {
        { "UTF-8",                  "Y\xf0\x9f\x98\x80\n1\n2\n",                     "Y\xf0\x9f\x98\x80" },
        { "UTF-8 behind its mark",  "\xef\xbb\xbfY\xf0\x9f\x98\x80\n1\n2\n",         "Y\xf0\x9f\x98\x80" },
        { "CESU-8, lone ones too",  "Y\xed\xa0\xbd\xed\xb8\x80 \xed\xb0\x80 \xed\xa0\x80\n1\n2\n", "Y\xf0\x9f\x98\x80 \xef\xbf\xbd \xef\xbf\xbd" },
        { "an overlong form",       "Y\xc0\xbc\n1\n2\n",                             "Y\xef\xbf\xbd" },
        { "UTF-16, little-endian",  utf16 (utf16Text, false),                        "Y\xf0\x9f\x98\x80 \xef\xbf\xbd \xef\xbf\xbd" },
        { "UTF-16, big-endian",     utf16 (utf16Text, true),                         "Y\xf0\x9f\x98\x80 \xef\xbf\xbd \xef\xbf\xbd" },
    };
    for (const auto& c : cases)
    {
        const auto file = scalaFolder().getChildFile ("encoded.scl");
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        TuningTable t;
        ASSERT_TRUE (t.loadScalaFile (file).wasOk()) << c.what;
        EXPECT_EQ (t.getName(), juce::String (juce::CharPointer_UTF8 (c.name))) << c.what;
    }
}

TEST (ScalaFiles, RefusedFilesLeaveTheTuningAsItWas)
{
    // Exactly at the size limit is still read; one byte more is refused.
    const juce::String body = "big\n1\n2/1\n";
    const auto padding = (int) ScalaFile::maxFileBytes - 1 - (int) body.getNumBytesAsUTF8();
    const juce::String atLimit = body + juce::String::repeatedString ("!", padding) + "\n";
    ASSERT_EQ ((juce::int64) atLimit.getNumBytesAsUTF8(), ScalaFile::maxFileBytes);
    {
        TuningTable t;
        EXPECT_TRUE (t.loadScalaFile (writeScala ("at-limit.scl", atLimit)).wasOk());
    }

    struct Case { const char* what; juce::File file; const char* reason; };
    const Case cases[] = {
        { "missing", scalaFolder().getChildFile ("missing.scl"), "does not exist" },
        { "a folder", scalaFolder(), "is a folder" },
        { "oversized", writeScala ("over.scl", atLimit + "!"), "larger than" },
        { "empty", writeScala ("empty.scl", ""), "no description" },
        { "comments only", writeScala ("comments.scl", "! a\n! b\n"), "no description" },
        { "description only", writeScala ("one-line.scl", "name only\n"), "no description" },
        { "count not a number", writeScala ("twelve.scl", "words\ntwelve\n100.0\n"), "not a number" },
        { "count 0", writeScala ("zero.scl", "zero\n0\n100.0\n"), "declares 0" },
        { "count 129", writeScala ("many.scl", "many\n129\n100.0\n"), "declares 129" },
        { "count negative", writeScala ("negative.scl", "negative\n-5\n100.0\n"), "declares -5" },
        { "no degree lines", writeScala ("no-degrees.scl", "none\n3\n! nothing\n"), "no degree" },
    };
    for (const auto& c : cases)
    {
        TuningTable t;
        t.setRoot (9);
        t.setTemperament (2);
        const auto before = pitchClassesOf (t);

        const auto result = t.loadScalaFile (c.file);
        EXPECT_TRUE (result.failed()) << c.what;
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << c.what << ": " << result.getErrorMessage();
        EXPECT_EQ (pitchClassesOf (t), before) << c.what;
        EXPECT_EQ (t.getName(), "werkmeister iii") << c.what;
        // The table still records the Scala tuning that was asked for, so that the editor shows it.
        EXPECT_EQ (t.temperamentType.load(), 5) << c.what;
        EXPECT_EQ (t.getScalaPath(), c.file.getFullPathName()) << c.what;
    }

    // A FIFO opens only when a writer appears: it is refused before it is opened, directly and when the stored
    // path is read again by the temperament stepper. Run with a time limit, so that this fails, not hangs.
    {
        TuningTable t;
        t.setRoot (9);
        t.setTemperament (2);
        const auto fifo = scalaFolder().getChildFile ("fifo.scl");
        ASSERT_TRUE (kelvo::test::makeFifo (fifo));

        auto result = juce::Result::ok();
        EXPECT_TRUE (kelvo::test::finishesWithin ([&]
        {
            result = t.loadScalaFile (fifo);
            t.setTemperament (0);
            t.setTemperament (5);
        }, 20000, { fifo })) << "the Scala reader opened the FIFO";
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains ("not a regular file")) << result.getErrorMessage();
        EXPECT_EQ (t.getScalaPath(), fifo.getFullPathName());
        EXPECT_EQ (t.temperamentType.load(), 5);
        EXPECT_EQ (t.getName(), "equal temperament") << "the stepper's reload changed nothing either";
    }

    // A Scala tuning whose file has gone keeps sounding when the root changes.
    TuningTable t;
    auto file = writeScala ("vanishing.scl", justMajor);
    ASSERT_TRUE (t.loadScalaFile (file).wasOk());
    ASSERT_TRUE (file.deleteFile());
    t.setRoot (4);
    EXPECT_EQ (t.root.load(), 4);
    EXPECT_NEAR (t.getOffsetCents (64), -13.686, 1.0e-3) << "still the scale on c";
    EXPECT_EQ (t.getName(), "just major");
}

//==============================================================================
TEST (TuningState, SaveAndRestoreRoundTrip)
{
    TuningTable saved;
    saved.setRoot (7);
    saved.setTemperament (3);
    const auto tree = saved.saveState();

    EXPECT_TRUE (tree.hasType ("Microtuning"));
    EXPECT_EQ (tree.getProperty ("scaleName").toString(), "pythagorean");
    EXPECT_FALSE (tree.hasProperty ("scalaPath"));
    EXPECT_EQ ((int) tree.getProperty ("scale"), 3);
    EXPECT_EQ ((int) tree.getProperty ("root"), 7);
    // Every note but the root's pitch class (0 cents) is written, in ascending order.
    ASSERT_EQ (tree.getNumChildren(), 128 - 11);
    int previous = -1;
    for (const auto& note : tree)
    {
        const int midi = note.getProperty ("midi");
        EXPECT_GT (midi, previous);
        EXPECT_NE (midi % 12, 7);
        previous = midi;
    }

    // Through XML text, as the session state carries it.
    const auto reread = juce::ValueTree::fromXml (tree.toXmlString());
    TuningTable restored;
    restored.setTemperament (4);
    restored.restoreState (reread);
    EXPECT_EQ (restored.temperamentType.load(), 3);
    EXPECT_EQ (restored.root.load(), 7);
    EXPECT_EQ (restored.getName(), "pythagorean");
    for (int n = 0; n < 128; ++n)
    {
        ASSERT_EQ (restored.getOffsetCents (n), saved.getOffsetCents (n)) << n;
        ASSERT_EQ (restored.ratioForNote (n), saved.ratioForNote (n)) << n;
    }

    // A Scala tuning carries its path; restoring takes the notes as saved without reading the file.
    TuningTable scala;
    auto file = writeScala ("saved.scl", justTwelve);
    scala.setRoot (2);
    ASSERT_TRUE (scala.loadScalaFile (file).wasOk());
    const auto scalaTree = scala.saveState();
    EXPECT_EQ (scalaTree.getProperty ("scalaPath").toString(), file.getFullPathName());
    ASSERT_TRUE (file.deleteFile());
    TuningTable scalaRestored;
    scalaRestored.restoreState (scalaTree);
    EXPECT_EQ (scalaRestored.temperamentType.load(), 5);
    EXPECT_EQ (scalaRestored.getScalaPath(), file.getFullPathName());
    EXPECT_EQ (scalaRestored.getName(), "5-limit just chromatic");
    EXPECT_EQ (pitchClassesOf (scalaRestored), pitchClassesOf (scala));
}

TEST (TuningState, RestoreTakesOnlyWhatIsValid)
{
    juce::ValueTree tree ("Microtuning");
    tree.setProperty ("scaleName", "odd", nullptr);
    tree.setProperty ("scale", 9, nullptr);
    tree.setProperty ("root", -2, nullptr);
    auto addNote = [&tree] (const juce::var& midi, const juce::var& cents)
    {
        juce::ValueTree note ("Note");
        if (! midi.isVoid())
            note.setProperty ("midi", midi, nullptr);
        if (! cents.isVoid())
            note.setProperty ("cents", cents, nullptr);
        tree.appendChild (note, nullptr);
    };
    addNote (60, 12.5);
    addNote (61, std::numeric_limits<double>::quiet_NaN());
    addNote (62, 1.0e9);
    addNote (63, -1.0e300);
    addNote (200, 5.0);
    addNote (-1, 5.0);
    addNote (juce::var(), 5.0);
    addNote (64, juce::var());
    tree.appendChild (juce::ValueTree ("Other").setProperty ("midi", 65, nullptr).setProperty ("cents", 7.0, nullptr), nullptr);

    TuningTable t;
    t.setTemperament (2);
    t.restoreState (tree);
    EXPECT_EQ (t.temperamentType.load(), 0);
    EXPECT_EQ (t.root.load(), 0);
    EXPECT_EQ (t.getName(), "odd");
    EXPECT_EQ (t.getOffsetCents (60), 12.5f);
    EXPECT_EQ (t.getOffsetCents (61), 0.0f);
    EXPECT_EQ (t.getOffsetCents (62), 4800.0f);
    EXPECT_EQ (t.getOffsetCents (63), -4800.0f);
    EXPECT_EQ (t.getOffsetCents (64), 0.0f);
    EXPECT_EQ (t.getOffsetCents (65), 0.0f);
    for (int n : { 0, 66, 127 })
        EXPECT_EQ (t.getOffsetCents (n), 0.0f) << n;

    tree.setProperty ("root", 15, nullptr);
    t.restoreState (tree);
    EXPECT_EQ (t.root.load(), 11);

    // Offsets of a thousandth of a cent or less are not saved.
    TuningTable tiny;
    tiny.setNoteCents (10, 0.0005f);
    tiny.setNoteCents (11, 0.002f);
    const auto tinyTree = tiny.saveState();
    ASSERT_EQ (tinyTree.getNumChildren(), 1);
    EXPECT_EQ ((int) tinyTree.getChild (0).getProperty ("midi"), 11);

    // Anything but a "Microtuning" tree gives equal temperament, keeping the root and the Scala path.
    TuningTable kept;
    kept.setRoot (5);
    ASSERT_TRUE (kept.loadScalaFile (writeScala ("kept.scl", justMajor)).wasOk());
    for (const auto& other : { juce::ValueTree(), juce::ValueTree ("Tuning") })
    {
        kept.setTemperament (3);
        kept.restoreState (other);
        EXPECT_EQ (kept.temperamentType.load(), 0);
        EXPECT_EQ (kept.root.load(), 5);
        EXPECT_EQ (kept.getName(), "equal temperament");
        EXPECT_TRUE (kept.getScalaPath().endsWith ("kept.scl"));
        for (int n = 0; n < 128; ++n)
            ASSERT_EQ (kept.ratioForNote (n), 1.0) << n;
    }
}

//==============================================================================
TEST (TuningThreads, TheAudioThreadOnlyEverReadsValidRatios)
{
    // Every ratio any of the temperaments can give a note on any root, computed as the table computes them.
    std::set<float> valid { 1.0f };
    for (int type = 1; type <= 4; ++type)
        for (const float c : *temperamentCents (type))
            valid.insert (c == 0.0f ? 1.0f : std::pow (2.0f, c / 1200.0f));

    TuningTable t;
    std::atomic<bool> done { false };
    std::atomic<int> changes { 0 };

    std::thread writer ([&]
    {
        for (int i = 0; i < 4000; ++i)
        {
            t.setTemperament (i % 5);
            t.setRoot ((i * 7) % 12);
            changes.fetch_add (1, std::memory_order_relaxed);
        }
        done.store (true);
    });

    std::thread nameReader ([&]
    {
        const juce::StringArray names { "equal temperament", "just intonation (5-limit)", "werkmeister iii",
                                        "pythagorean", "quarter-comma meantone" };
        int bad = 0;
        while (! done.load())
            bad += names.contains (t.getName()) ? 0 : 1;
        EXPECT_EQ (bad, 0);
    });

    long reads = 0, invalid = 0;
    while (! done.load() || reads < 100000)
    {
        for (int n = 0; n < 128; ++n, ++reads)
            if (valid.count ((float) t.ratioForNote (n)) == 0)
                ++invalid;
    }
    writer.join();
    nameReader.join();

    EXPECT_EQ (invalid, 0) << "of " << reads << " reads";
    EXPECT_EQ (changes.load(), 4000);
    EXPECT_GT (reads, 100000);
}

//==============================================================================
namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    /** Two renders of the same note by the same voice differ only by the tuning ratio; what is left is the
        measurement's own error. */
    constexpr double pitchToleranceCents = 0.5;

    class TunedPlayback : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            KELVO_REQUIRE_REAL_TEST_LIBRARY (library);
        }

        std::unique_ptr<KelvoProcessor> makeProcessor()
        {
            auto p = kelvo::test::makeProcessorWithLibrary (library, rate, block);
            EXPECT_GT (p->samplerEngine.soundCount.load(), 0);
            return p;
        }

        /** Pitch of one note held for a second, measured over its middle part. */
        static double playedPitch (KelvoProcessor& p, int key, double expectedHz)
        {
            const auto out = kelvo::test::renderTimed (p, { { 0.0, juce::MidiMessage::noteOn (1, key, (juce::uint8) 80) } },
                                                       1.0, rate, block);
            return estimateFrequency (out, 0, 9600, 24000, rate, expectedHz);
        }

        juce::File library;
    };
}

TEST_F (TunedPlayback, WerckmeisterAndAScalaFileRetuneThePlayedNote)
{
    constexpr int e4 = 64;
    const double equalHz = 440.0 * std::pow (2.0, (e4 - 69) / 12.0);

    auto equal = makeProcessor();
    const double reference = playedPitch (*equal, e4, equalHz);
    ASSERT_GT (reference, 0.0);

    struct Case { const char* what; std::function<void (TuningTable&)> tune; double cents; };
    const Case cases[] = {
        { "werckmeister iii on c", [] (TuningTable& t) { t.setRoot (0); t.setTemperament (2); }, -10.0 },
        { "werckmeister iii on a", [] (TuningTable& t) { t.setRoot (9); t.setTemperament (2); }, -4.0 },
        { "just chromatic scala file on c", [] (TuningTable& t) { ASSERT_TRUE (t.loadScalaFile (writeScala ("play.scl", justTwelve)).wasOk()); },
          centsOf (1.25) - 400.0 },
    };
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        c.tune (p->tuningTable);
        const double played = playedPitch (*p, e4, equalHz);
        EXPECT_NEAR (centsBetween (played, reference), c.cents, pitchToleranceCents) << c.what << ": " << played << " Hz";
    }
}

TEST_F (TunedPlayback, TheEditorsTuningChangesAndStatusReadsDoNotRaceTheAudioThread)
{
    // The editor writes the root and the temperament on the message thread, as its steppers do, and its timer
    // reads what the audio thread publishes (MPE, the external source's master), while the audio thread renders
    // notes that read the ratios. The ThreadSanitizer tree runs this test.
    auto p = makeProcessor();
    auto& table = p->tuningTable;
    ASSERT_EQ (table.getExternalSource(), &p->mtsEspClient);
    auto* mpeMode = p->parameters.getParameter ("mpeMode");
    ASSERT_NE (mpeMode, nullptr);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    bool allFinite = true;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int i = 0; ! done.load() || i < 40; ++i)
        {
            midi.clear();
            if (i % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 57 + (i / 8) % 12, (juce::uint8) 90), 0);
            if (i % 8 == 6)
                midi.addEvent (juce::MidiMessage::noteOff (1, 57 + (i / 8) % 12), 0);
            p->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < block; ++s)
                    allFinite = allFinite && std::isfinite (buffer.getSample (ch, s));
            blocks.fetch_add (1);
        }
    });

    int mpeSeen = 0, mastersSeen = 0;
    for (int i = 0; i < 300; ++i)
    {
        // The root stepper: the new root, then the current temperament rebuilt on it.
        table.root = (i * 5) % 12;
        table.setTemperament (table.temperamentType.load());
        // The temperament stepper.
        table.setTemperament (i % 5);
        if (i % 50 == 0)
            mpeMode->setValueNotifyingHost (mpeMode->getValue() > 0.5f ? 0.0f : 1.0f);
        mpeSeen += p->samplerEngine.mpeActive() ? 1 : 0;
        mastersSeen += table.getExternalSource()->hasMaster() ? 1 : 0;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    done.store (true);
    audio.join();

    EXPECT_TRUE (allFinite);
    EXPECT_GE (blocks.load(), 40) << "the timer's reads saw MPE on " << mpeSeen << " times";
    EXPECT_EQ (mastersSeen, 0) << "no MTS-ESP master runs in the tests";

    // The published MPE flag follows the parameter from the next block on.
    for (const float on : { 1.0f, 0.0f })
    {
        mpeMode->setValueNotifyingHost (on);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer none;
        p->processBlock (buffer, none);
        EXPECT_EQ (p->samplerEngine.mpeActive(), on > 0.5f);
    }

    // The last change holds everywhere: the table is the one a fresh table builds from the same choice.
    TuningTable expected;
    expected.setRoot ((299 * 5) % 12);
    expected.setTemperament (299 % 5);
    EXPECT_EQ (table.root.load(), expected.root.load());
    EXPECT_EQ (table.temperamentType.load(), expected.temperamentType.load());
    for (int n = 0; n < 128; ++n)
        ASSERT_EQ (table.getNoteRatio (n), expected.getNoteRatio (n)) << n;
}
