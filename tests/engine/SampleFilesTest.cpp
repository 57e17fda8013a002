/*
 * Checks how sample files are named, ranged and found on disk. It covers parsing of note names,
 * "note_vVelocity_rrN" names and flat "noteVlayer" names, and how note, velocity and layer ranges
 * split the keyboard. It also checks which files a folder listing keeps (FLAC over WAV, no
 * companion "._" files, only regular files), how microphone partners are chosen, and how bank and
 * flat listings pair entries with ranges. Each test builds its files through a LibraryFixture
 * rooted at a fresh path from freshLibraryRoot. The fixture's own written files are checked last,
 * since the loading tests depend on them decoding as described.
 */
#include "engine/SampleFiles.h"
#include "support/LibraryFixture.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <string>
#include <limits>

using kelvo::test::LibraryFixture;
using kelvo::test::SampleSpec;

namespace
{
    /** A new, empty library root inside a folder of its own (so that "Mechanical" beside it is ours too). */
    juce::File freshLibraryRoot()
    {
        // getNonexistentChildFile picks a "case" name not yet present in the home folder. The root
        // is "library" inside it, so the root's parent belongs to this test alone and a sibling
        // "Mechanical" written there cannot clash with a real one.
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        return home.getNonexistentChildFile ("case", {}, false).getChildFile ("library");
    }

    // Keeps the listing's order, so tests can check with indexOf which files come first.
    juce::StringArray fileNamesOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;
        for (const auto& f : files)
            names.add (f.getFileName());
        return names;
    }

    // Returns the first entry matching all three numbers, or nullptr so a test can assert that a
    // sample was left out. A round robin of 1 is the default because most fixture names end in
    // "_rr1".
    const SampleFileEntry* entryFor (const BankListing& listing, int note, int velocity, int roundRobin = 1)
    {
        for (const auto& e : listing.entries)
            if (e.note == note && e.velocity == velocity && e.roundRobin == roundRobin)
                return &e;
        return nullptr;
    }

    // A null entry passes through as null, so rangeFor (listing, entryFor (...)) stays usable when
    // the entry is missing, though callers assert it first.
    const KeyRange* rangeFor (const BankListing& listing, const SampleFileEntry* entry)
    {
        if (entry == nullptr)
            return nullptr;
        // The pointer difference to begin() gives the entry's index. This relies on listing.ranges
        // running parallel to listing.entries, which the bank listing test asserts, and on the
        // entry pointing into this same listing.
        const auto i = (int) (entry - listing.entries.begin());
        return &listing.ranges.getReference (i);
    }

    /** A thread that is never started but has been told to exit, as the loader is when a new load begins. */
    struct StoppedThread : juce::Thread
    {
        // The exit request is signalled in the constructor and the thread is never started, so
        // threadShouldExit() is already true for any code that checks it.
        StoppedThread() : juce::Thread ("SampleLoader") { signalThreadShouldExit(); }
        void run() override {}
    };
}

// Lets failure messages show ranges as low..high.
static std::ostream& operator<< (std::ostream& os, const InclusiveRange& r)
{
    return os << r.low << ".." << r.high;
}

//==============================================================================
TEST (SampleFileNames, NoteNamesMapToMidiNotes)
{
    // MIDI numbering puts C-1 at 0, so a name's value is 12 × (octave + 1) plus the pitch class,
    // plus or minus one for a sharp or flat. For example, B#3 is 59 + 1 = 60 and Cb4 is 60 − 1 =
    // 59. noteNameToMidi does not limit the result: G#9 gives 128 and C-2 gives −12, and the file
    // name parser refuses those later. −1 means the text is not a note name.
    struct Case { const char* text; int midi; };
    const Case cases[] = {
        { "C4", 60 }, { "A0", 21 }, { "C-1", 0 }, { "Cb4", 59 }, { "B#3", 60 }, { "F#2", 42 }, { "Db3", 49 },
        { "G9", 127 }, { "G#9", 128 }, { "Bb-1", 10 }, { "C-2", -12 },
        { "C", 12 },          // no octave digits read as octave 0
        { "E4x", 64 },        // characters after the octave are ignored
        { "C+4", 60 },        // the octave may carry a sign
        { "", -1 }, { "c4", -1 }, { "H4", -1 }, { "#4", -1 }, { " C4", -1 }, { "4", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (noteNameToMidi (c.text), c.midi) << '"' << c.text << '"';
}

TEST (SampleFileNames, AcceptedNamesGiveNoteVelocityAndRoundRobin)
{
    struct Case { const char* name; int note, velocity, roundRobin; };
    const Case cases[] = {
        { "C4_v64_rr1", 60, 64, 1 },
        { "F#2_v127_rr3", 42, 127, 3 },
        { "Cb4_v1_rr16", 59, 1, 16 },
        { "C-1_v10_rr2", 0, 10, 2 },
        { "A0_v64_rr1", 21, 64, 1 },
        { "G9_v1_rr1", 127, 1, 1 },
        { "Db3_v80_rr2", 49, 80, 2 },
        { "C4_v64x_rr1x", 60, 64, 1 },       // digits end each number; the rest is ignored
        { "C4_v064_rr01", 60, 64, 1 },
        { "C4_v64_rr1_take2", 60, 64, 1 },
        { "C4_v64_rr1 (copy)", 60, 64, 1 },  // a space after a number ends it
        { "C4_v 64_rr 2", 60, 64, 2 },       // leading white space before a number is skipped
        { "C4_v+64_rr1", 60, 64, 1 },
    };
    for (const auto& c : cases)
    {
        // Each output starts at a sentinel so an unwritten output shows up as −99 rather than as a
        // plausible number.
        int note = -99, velocity = -99, roundRobin = -99;
        // ASSERT stops at the first refused name, so one failure does not also report three wrong
        // outputs.
        ASSERT_TRUE (parseSampleFileName (c.name, note, velocity, roundRobin)) << c.name;
        EXPECT_EQ (note, c.note) << c.name;
        EXPECT_EQ (velocity, c.velocity) << c.name;
        EXPECT_EQ (roundRobin, c.roundRobin) << c.name;
    }
}

TEST (SampleFileNames, RefusedNamesLeaveTheOutputsAlone)
{
    // Every refused name must leave all three outputs untouched, so parseSampleFileName may only
    // write them once the whole name is accepted. Velocity must lie in 1..127, round robin in
    // 1..16 and the note in 0..127.
    const char* refused[] = {
        "c4_v64_rr1", "C4_V64_RR1", "C4_v64_RR1",           // case-sensitive
        "C4_v0_rr1", "C4_v128_rr1", "C4_v-5_rr1", "C4_vx_rr1",
        "C4_v64_rr0", "C4_v64_rr17", "C4_v64_rrx",
        "G#9_v64_rr1", "C-2_v64_rr1", "Cb-1_v64_rr1", "H4_v64_rr1",
        "_v64_rr1", "C4v64_rr1", "C4_64_rr1", "C4_v_rr1", "C4_v64_r1", "C4_v64_rr", "C4_v64", "C4_v64_", "C4", "",
        " C4_v64_rr1", "C4 v64 rr1",
        "C4_v4294967360_rr1",     // 2^32 + 64: must not wrap around to 64
        "C4_v99999999999999999999_rr1",
        "C357913946_v64_rr1",     // octave so large that 12 x octave wraps to note 68 in 32 bits
    };
    for (const char* name : refused)
    {
        // Three different sentinels show whether a refused parse wrote one output into another's
        // place.
        int note = -99, velocity = -98, roundRobin = -97;
        EXPECT_FALSE (parseSampleFileName (name, note, velocity, roundRobin)) << '"' << name << '"';
        EXPECT_EQ (note, -99) << name;
        EXPECT_EQ (velocity, -98) << name;
        EXPECT_EQ (roundRobin, -97) << name;
    }
}

TEST (SampleFileNames, LeadingIntegersReadLikeTheCLibrary)
{
    struct Case { const char* text; int value; };
    // Reads like strtol clamped to int: white space is skipped, then one optional sign and then
    // digits. "- 1" gives 0 because the sign must be followed directly by a digit. Text without a
    // number gives 0, and overflow clamps to the int limits instead of wrapping.
    const Case cases[] = {
        { "64", 64 }, { "64x", 64 }, { "  7", 7 }, { "\t-3z", -3 }, { "+5", 5 }, { "", 0 }, { "x1", 0 },
        { "-", 0 }, { "- 1", 0 }, { "007", 7 },
        { "99999999999999999999", std::numeric_limits<int>::max() },
        { "-99999999999999999999", std::numeric_limits<int>::min() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (readLeadingInteger (c.text), c.value) << '"' << c.text << '"';
}

//==============================================================================
TEST (SampleRanges, NeighboursSplitAtTheirMidpoint)
{
    struct Case { std::set<int> notes; std::vector<InclusiveRange> expected; };
    // The lower note keeps up to floor((a + b) / 2) and the upper starts at ceil((a + b) / 2). For
    // example, 60 and 65 sum to 125, giving 0..62 and 63..127. For 21, 24 and 27 the sums 45 and
    // 51 give splits 22|23 and 25|26. The lowest note always starts at 0 and the highest ends at
    // 127.
    const Case cases[] = {
        { { 60 }, { { 0, 127 } } },
        { { 60, 62 }, { { 0, 61 }, { 61, 127 } } },          // even sum: both hold the midpoint
        { { 60, 61 }, { { 0, 60 }, { 61, 127 } } },          // odd sum: they meet without overlap
        { { 60, 65 }, { { 0, 62 }, { 63, 127 } } },
        { { 21, 24, 27 }, { { 0, 22 }, { 23, 25 }, { 26, 127 } } },
        { { 0, 127 }, { { 0, 63 }, { 64, 127 } } },
    };
    for (const auto& c : cases)
    {
        // The result is a map keyed by note, with one range for each note given.
        const auto ranges = noteRangesFor (c.notes);
        ASSERT_EQ (ranges.size(), c.notes.size());
        size_t i = 0;
        for (const int note : c.notes)
            EXPECT_EQ (ranges.at (note), c.expected[i++]) << "note " << note;
    }
}

TEST (SampleRanges, EveryPairOfNotesCoversTheKeyboardWithoutGaps)
{
    // All 128 × 127 / 2 = 8128 pairs are checked.
    for (int a = 0; a < 128; ++a)
        for (int b = a + 1; b < 128; ++b)
        {
            const auto ranges = noteRangesFor ({ a, b });
            const auto lower = ranges.at (a), upper = ranges.at (b);
            ASSERT_TRUE (lower.contains (a) && upper.contains (b)) << a << " " << b;
            ASSERT_EQ (lower.low, 0);
            ASSERT_EQ (upper.high, 127);
            // With the lower range ending at floor of the midpoint and the upper starting at its
            // ceiling, the overlap is 1 for an even sum and 0 for an odd one. It is never
            // negative, so no key between two samples is left unplayed.
            const int overlap = lower.high - upper.low + 1;
            ASSERT_EQ (overlap, (a + b) % 2 == 0 ? 1 : 0) << a << " " << b;
        }
}

TEST (SampleRanges, VelocitiesStartAtOneAndThePedalBankTopIsLimited)
{
    struct Case { std::set<int> velocities; bool pedal; std::vector<InclusiveRange> expected; };
    // Velocities split at midpoints like notes, but the lowest starts at 1, since velocity 0 is no
    // note. The top range normally reaches 127; for the pedal bank it ends at the top velocity +
    // 12, capped at 127. For example, 41 and 100 sum to 141, giving 1..70 and 71..; with the pedal
    // flag the top ends at 112. 40 and 80 sum to 120, so 60 lies in both.
    const Case cases[] = {
        { { 41, 80, 121 }, false, { { 1, 60 }, { 61, 100 }, { 101, 127 } } },
        { { 41, 80, 121 }, true, { { 1, 60 }, { 61, 100 }, { 101, 127 } } },   // 121 + 12 clipped at 127
        { { 41, 100 }, true, { { 1, 70 }, { 71, 112 } } },
        { { 41, 100 }, false, { { 1, 70 }, { 71, 127 } } },
        { { 40, 80 }, false, { { 1, 60 }, { 60, 127 } } },                    // 60 lies in both
        { { 64 }, true, { { 1, 76 } } },
        { { 127 }, true, { { 1, 127 } } },
        { { 1 }, false, { { 1, 127 } } },
    };
    for (const auto& c : cases)
    {
        const auto ranges = velocityRangesFor (c.velocities, c.pedal);
        ASSERT_EQ (ranges.size(), c.velocities.size());
        size_t i = 0;
        for (const int v : c.velocities)
            EXPECT_EQ (ranges.at (v), c.expected[i++]) << "velocity " << v << (c.pedal ? " (pedal bank)" : "");
    }
    // No velocities give an empty map, not a default range.
    EXPECT_TRUE (velocityRangesFor ({}, true).empty());
}

//==============================================================================
TEST (SampleFolders, FlacBeatsWavAndCompanionFilesAreDropped)
{
    LibraryFixture fx (freshLibraryRoot());
    const auto tiny = SampleSpec::sine (440.0, 0.5f, 64);
    fx.addFile ("f/C4_v64_rr1.wav", tiny.withFormat (SampleSpec::Format::wav16));
    fx.addFile ("f/C4_v64_rr1.flac", tiny);
    fx.addFile ("f/._C4_v64_rr1.wav", tiny.withFormat (SampleSpec::Format::wav16));
    fx.addFile ("f/._D4_v64_rr1.flac", tiny);
    fx.addFile ("f/D4_v64_rr1.wav", tiny.withFormat (SampleSpec::Format::wav24));
    fx.addFile ("f/E4_v64_rr1.FLAC", tiny);      // the patterns ignore case, as the directory listing does
    fx.addFile ("f/e4_v64_rr1.wav", tiny.withFormat (SampleSpec::Format::wav16)); // base names compare with case
    fx.addFile ("f/E4_v64_rr1.wav", tiny.withFormat (SampleSpec::Format::wav16)); // loses to the ".FLAC" file
    fx.addFile ("f/F4_v64_rr1.aiff.txt", tiny);
    fx.addFile ("f/sub/G4_v64_rr1.flac", tiny);  // never recursive
    fx.addFolder ("f/A4_v64_rr1.flac");          // a folder is not a file
    fx.addJunk ("f/junk.wav");                   // listed: the listing looks at names only

    // The listing is not recursive and keeps one file per base name.
    const auto files = listSampleFiles (fx.root().getChildFile ("f"));
    const auto names = fileNamesOf (files);

    // The five are: C4 as FLAC, D4 as WAV (no FLAC beside it), E4 as ".FLAC" over its WAV, "e4" (a
    // different base name because of case), and junk.wav. Dropped are the "._" files, the
    // ".aiff.txt" name, the file in "sub" and the folder named like a FLAC file.
    EXPECT_EQ (names.size(), 5) << names.joinIntoString (", ").toStdString();
    for (const char* expected : { "C4_v64_rr1.flac", "E4_v64_rr1.FLAC", "D4_v64_rr1.wav", "e4_v64_rr1.wav", "junk.wav" })
        EXPECT_TRUE (names.contains (expected, false)) << expected << " missing from " << names.joinIntoString (", ");
    // Listing order puts both "*.flac" matches ahead of the WAV files.
    EXPECT_TRUE (names.indexOf ("C4_v64_rr1.flac") < 2 && names.indexOf ("E4_v64_rr1.FLAC") < 2)
        << "the \"*.flac\" files come first: " << names.joinIntoString (", ");

    // A missing folder lists as empty rather than failing.
    EXPECT_TRUE (listSampleFiles (fx.root().getChildFile ("missing")).isEmpty());
}

TEST (SampleFolders, NamesThatAreNotUtf8AreLeftOutOfTheListing)
{
    // JUCE cannot hold such a name safely: an overlong form (here a NUL written in three bytes) makes its string copy
    // run past its buffer, and a Latin-1 letter makes it cut the name at the wrong place. They are left out, and the
    // well-formed names beside them, non-ASCII ones included, are listed as ever.
    LibraryFixture fx (freshLibraryRoot());
    const auto tiny = SampleSpec::sine (440.0, 0.5f, 64);
    const auto folder = fx.addFolder ("f");
    fx.addFile ("f/C4_v64_rr1.flac", tiny);
    fx.addFile (juce::String::fromUTF8 ("f/D4_v64_rr1_\xc3\xa9.flac"), tiny); // UTF-8 "é"

    // The folder's path as raw bytes, so names that are not valid UTF-8 can be joined to it
    // without going through juce::String.
    const std::string folderBytes = folder.getFullPathName().toStdString() + "/";
    for (const std::string& badName : { std::string ("E4_v64_rr1_\xe9.flac"),
                                       std::string ("F4_v64_rr1\xe0\x80\x80_and_a_long_tail_after_it.flac"),
                                       std::string ("G4_v64_rr1\xff.wav") })
    {
        // The fixture writes through juce::String, which cannot carry the bad bytes. Each name is
        // therefore written as "staging.flac" and then renamed with the C library's rename. The
        // rename moves the staging file away, so each pass writes a new one.
        const auto made = fx.addFile ("f/staging.flac", tiny);
        ASSERT_EQ (std::rename (made.getFullPathName().toRawUTF8(), (folderBytes + badName).c_str()), 0) << badName;
    }

    const auto names = fileNamesOf (listSampleFiles (folder));
    // Only the two well-formed names remain, since no "staging.flac" is left behind.
    EXPECT_EQ (names.size(), 2) << names.joinIntoString (", ").toStdString();
    EXPECT_TRUE (names.contains ("C4_v64_rr1.flac"));
    EXPECT_TRUE (names.contains (juce::String::fromUTF8 ("D4_v64_rr1_\xc3\xa9.flac")));
}

TEST (SampleFolders, PartnersPreferTheCloseExtensionThenFlacThenWav)
{
    LibraryFixture fx (freshLibraryRoot());
    const auto tiny = SampleSpec::sine (440.0, 0.5f, 64);
    const auto wav = tiny.withFormat (SampleSpec::Format::wav24);
    // Every case looks for its partner in this overhead folder, from a close folder that holds
    // none of the named files.
    const auto overhead = fx.addFolder ("normal/overhead");

    fx.addSample ("normal", "overhead", "A4_v64_rr1.flac", tiny);
    fx.addSample ("normal", "overhead", "A4_v64_rr1.wav", wav);
    fx.addSample ("normal", "overhead", "B4_v64_rr1.flac", tiny);
    fx.addSample ("normal", "overhead", "B4_v64_rr1.wav", wav);
    fx.addSample ("normal", "overhead", "C5_v64_rr1.flac", tiny);
    fx.addSample ("normal", "overhead", "D5_v64_rr1.wav", wav);
    fx.addSample ("normal", "overhead", "E5_v64_rr1.FLAC", tiny);
    fx.addFolder ("normal/overhead/F5_v64_rr1.flac");
    fx.addSample ("normal", "overhead", "F5_v64_rr1.wav", wav);
    fx.addSample ("normal", "overhead", "G5_v64_rr1.flac", tiny);
    fx.addSample ("normal", "overhead", "G5_v64_rr1.wav", wav);

    struct Case { const char* closeName; const char* partner; };
    const Case cases[] = {
        { "A4_v64_rr1.flac", "A4_v64_rr1.flac" },
        { "B4_v64_rr1.wav", "B4_v64_rr1.wav" },   // the close file's own extension first
        { "C5_v64_rr1.wav", "C5_v64_rr1.flac" },
        { "D5_v64_rr1.flac", "D5_v64_rr1.wav" },
        { "E5_v64_rr1.flac", "" },                // the candidates are exact names (a case-sensitive file system)
        { "F5_v64_rr1.flac", "F5_v64_rr1.wav" },  // a folder of that name is passed over
        { "G5_v64_rr1.FLAC", "G5_v64_rr1.flac" }, // no partner of the very name: ".flac" before ".wav"
        { "A5_v64_rr1.flac", "" },
    };
    const auto closeFolder = fx.addFolder ("normal/close");
    for (const auto& c : cases)
    {
        // No partner is expected as an empty string; otherwise the expected value is the partner's
        // full path.
        const auto expected = juce::String (c.partner).isEmpty() ? juce::String() : overhead.getChildFile (c.partner).getFullPathName();
        EXPECT_EQ (findMicSampleFile (closeFolder.getChildFile (c.closeName), overhead), expected) << c.closeName;
    }

    EXPECT_EQ (findMicSampleFile (closeFolder.getChildFile ("A4_v64_rr1.flac"), fx.root().getChildFile ("normal/room")), "")
        << "a missing microphone folder gives no partner";
}

TEST (SampleFolders, BankListingGivesEntriesPartnersAndRanges)
{
    LibraryFixture fx (freshLibraryRoot());
    const auto tiny = SampleSpec::sine (440.0, 0.5f, 64);
    const auto wav = tiny.withFormat (SampleSpec::Format::wav16);

    // C4 v64: FLAC and WAV in close; partners only as WAV in overhead and FLAC in room.
    const auto c4 = fx.addSample ("normal", "close", "C4_v64_rr1.flac", tiny);
    fx.addSample ("normal", "close", "C4_v64_rr1.wav", wav);
    const auto c4Overhead = fx.addSample ("normal", "overhead", "C4_v64_rr1.wav", wav);
    const auto c4Room = fx.addSample ("normal", "room", "C4_v64_rr1.flac", tiny);
    // D4 v100 rr2: WAV close, no overhead, room in both formats.
    const auto d4 = fx.addSample ("normal", "close", "D4_v100_rr2.wav", wav);
    fx.addSample ("normal", "room", "D4_v100_rr2.flac", tiny);
    const auto d4Room = fx.addSample ("normal", "room", "D4_v100_rr2.wav", wav);
    // Ignored: names that do not parse, a companion file, and microphone files without a close file.
    fx.addSample ("normal", "close", "notes_v1_rr1.wav", wav);
    fx.addSample ("normal", "close", "C4_v64_rr17.flac", tiny);
    fx.addSample ("normal", "close", "._E4_v64_rr1.wav", wav);
    fx.addSample ("normal", "overhead", "F4_v64_rr1.flac", tiny);
    fx.addSample ("normal", "room", "F4_v64_rr1.flac", tiny);

    const auto listing = listBankFolder (fx.bankFolder ("normal"), nullptr, false);
    ASSERT_TRUE (listing.ok);
    // Two entries: C4 v64 and D4 v100 rr2. "notes" does not parse, rr17 exceeds 16, the "._" file
    // is a companion file, and F4 exists only in overhead and room, with no close file.
    ASSERT_EQ (listing.entries.size(), 2);
    ASSERT_EQ (listing.ranges.size(), listing.entries.size());

    const auto* c = entryFor (listing, 60, 64);
    const auto* d = entryFor (listing, 62, 100, 2);
    ASSERT_NE (c, nullptr);
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (c->path, c4.getFullPathName()) << "the FLAC file wins over the WAV file of the same name";
    EXPECT_EQ (c->overheadPath, c4Overhead.getFullPathName());
    EXPECT_EQ (c->roomPath, c4Room.getFullPathName());
    EXPECT_EQ (d->path, d4.getFullPathName());
    // D4 has no overhead file, so its overhead path is empty rather than a missing path.
    EXPECT_EQ (d->overheadPath, "");
    EXPECT_EQ (d->roomPath, d4Room.getFullPathName());

    // Notes 60 and 62 share 61; velocities 64 and 100 share 82.
    EXPECT_EQ (rangeFor (listing, c)->notes, (InclusiveRange { 0, 61 }));
    EXPECT_EQ (rangeFor (listing, d)->notes, (InclusiveRange { 61, 127 }));
    EXPECT_EQ (rangeFor (listing, c)->velocities, (InclusiveRange { 1, 82 }));
    EXPECT_EQ (rangeFor (listing, d)->velocities, (InclusiveRange { 82, 127 }));
    // The listing also exposes the per-note and per-velocity maps, matching the per-entry ranges.
    EXPECT_EQ (listing.noteRanges.at (62), (InclusiveRange { 61, 127 }));
    EXPECT_EQ (listing.velocityRanges.at (64), (InclusiveRange { 1, 82 }));

    // Read as the sustain-pedal bank, the top velocity reaches 12 above itself.
    const auto pedal = listBankFolder (fx.bankFolder ("normal"), nullptr, true);
    ASSERT_TRUE (pedal.ok);
    EXPECT_EQ (rangeFor (pedal, entryFor (pedal, 62, 100, 2))->velocities, (InclusiveRange { 82, 112 }));
    EXPECT_EQ (rangeFor (pedal, entryFor (pedal, 60, 64))->velocities, (InclusiveRange { 1, 82 }));
}

TEST (SampleFolders, OnlyRegularFilesAreSamplesOrPartners)
{
    // The loader opens every listed file and partner; opening a FIFO waits for a writer for good.
    LibraryFixture fx (freshLibraryRoot());
    const auto tiny = SampleSpec::sine (440.0, 0.5f, 64);
    const auto wav = tiny.withFormat (SampleSpec::Format::wav16);

    const auto c4 = fx.addSample ("normal", "close", "C4_v64_rr1.flac", tiny);
    fx.addFifo ("normal/close/D4_v64_rr1.flac");                          // a FIFO alone: no entry
    fx.addFifo ("normal/close/E4_v64_rr1.flac");                          // a FIFO beside a regular namesake:
    const auto e4 = fx.addSample ("normal", "close", "E4_v64_rr1.wav", wav); //   the regular file is the sample
    fx.addFifo ("normal/overhead/C4_v64_rr1.flac");                       // a FIFO partner is passed over ...
    const auto c4Overhead = fx.addSample ("normal", "overhead", "C4_v64_rr1.wav", wav); // ... for the next candidate
    fx.addFifo ("normal/room/C4_v64_rr1.flac");
    fx.addFifo ("normal/room/C4_v64_rr1.wav");                            // only FIFOs: no room partner

    // Symbolic links are followed: a link to a regular file is a sample, a link to a FIFO is not.
    const auto target = fx.addFile ("elsewhere/G4.flac", tiny);
    ASSERT_TRUE (target.createSymbolicLink (fx.micFolder ("normal", "close").getChildFile ("G4_v64_rr1.flac"), false));
    const auto fifoTarget = fx.addFifo ("elsewhere/A4.flac");
    ASSERT_TRUE (fifoTarget.createSymbolicLink (fx.micFolder ("normal", "close").getChildFile ("A4_v64_rr1.flac"), false));

    const auto names = fileNamesOf (listSampleFiles (fx.micFolder ("normal", "close")));
    // The three are C4, E4's WAV (its FLAC namesake being a FIFO) and the link G4 to a regular
    // file. D4's FIFO and A4's link to a FIFO are left out.
    EXPECT_EQ (names.size(), 3) << names.joinIntoString (", ");
    for (const char* expected : { "C4_v64_rr1.flac", "E4_v64_rr1.wav", "G4_v64_rr1.flac" })
        EXPECT_TRUE (names.contains (expected)) << expected << " missing from " << names.joinIntoString (", ");

    const auto listing = listBankFolder (fx.bankFolder ("normal"), nullptr, false);
    ASSERT_TRUE (listing.ok);
    // The third entry is G4 through its symbolic link; lines below check that D4 (62) and A4 (69)
    // have no entry.
    EXPECT_EQ (listing.entries.size(), 3);
    const auto* c = entryFor (listing, 60, 64);
    const auto* e = entryFor (listing, 64, 64);
    ASSERT_NE (c, nullptr);
    ASSERT_NE (e, nullptr);
    EXPECT_EQ (c->path, c4.getFullPathName());
    EXPECT_EQ (c->overheadPath, c4Overhead.getFullPathName());
    // Both room candidates are FIFOs, so the room partner is empty.
    EXPECT_EQ (c->roomPath, "");
    EXPECT_EQ (e->path, e4.getFullPathName());
    EXPECT_EQ (entryFor (listing, 62, 64), nullptr);
    EXPECT_EQ (entryFor (listing, 69, 64), nullptr);

    // A flat folder follows the same rule.
    LibraryFixture flat (freshLibraryRoot());
    flat.addFlatFile ("C4v1.flac", tiny);
    flat.addFifo ("D4v1.flac");
    // A flat folder's names are read as "noteVlayer"; D4v1.flac is a FIFO, so only C4 remains.
    const auto flatListing = listFlatFolder (flat.root());
    ASSERT_TRUE (flatListing.ok);
    ASSERT_EQ (flatListing.entries.size(), 1);
    EXPECT_EQ (flatListing.entries.getReference (0).note, 60);
}

TEST (SampleFolders, BankListingFailsWithoutCloseEntriesOrWhenTheThreadStops)
{
    LibraryFixture fx (freshLibraryRoot());
    const auto tiny = SampleSpec::sine (440.0, 0.5f, 64);

    fx.addSample ("sustainpedal", "overhead", "C4_v64_rr1.flac", tiny);   // no "close"
    fx.addSample ("unacorda", "close", "readme.flac", tiny);              // nothing parses
    fx.addJunk ("unacorda/close/notes.txt");
    fx.addFolder ("halfspeed/close");                                      // empty
    fx.addSample ("normal", "close", "C4_v64_rr1.flac", tiny);

    // "vinyl" was never created, so a missing bank fails like one with no close folder, no
    // parsable names or an empty close folder. Failure also leaves the entries empty.
    for (const char* bank : { "sustainpedal", "unacorda", "halfspeed", "vinyl" })
    {
        const auto listing = listBankFolder (fx.bankFolder (bank), nullptr, false);
        EXPECT_FALSE (listing.ok) << bank;
        EXPECT_TRUE (listing.entries.isEmpty()) << bank;
    }

    StoppedThread stopped;
    // A thread already asked to exit makes the listing give up, even though this bank would
    // otherwise list fine.
    const auto listing = listBankFolder (fx.bankFolder ("normal"), &stopped, false);
    EXPECT_FALSE (listing.ok);
    EXPECT_TRUE (listing.entries.isEmpty());

    // A null thread means there is nothing to stop with, so the same bank lists.
    juce::Thread* noThread = nullptr;
    EXPECT_TRUE (listBankFolder (fx.bankFolder ("normal"), noThread, false).ok);
}

//==============================================================================
TEST (FlatFolder, NamesSplitAtTheLastVIntoNoteAndLayer)
{
    struct Case { const char* name; bool ok; int note, layer; };
    // The name splits at its last 'v'. The part before it must be a note name in 0..127 (C-2 is
    // −12) and the part after is the layer, 1..16, read with trailing text ignored. "Gv3" has no
    // octave digits, so it is octave 0: 12 + 7 = 19. Refused names leave both outputs alone.
    const Case cases[] = {
        { "C4v1", true, 60, 1 },
        { "C4v16", true, 60, 16 },
        { "F4v8", true, 65, 8 },
        { "Gv3", true, 19, 3 },
        { "G#9v2", true, 128, 2 },   // no upper bound on the note here
        { "C4v3x", true, 60, 3 },
        { "C4v0", false, 0, 0 }, { "C4v17", false, 0, 0 }, { "C4v", false, 0, 0 },
        { "v3", false, 0, 0 },       // the 'v' must not be the first character
        { "c4v1", false, 0, 0 }, { "C-2v1", false, 0, 0 },
        { "C4_v64_rr1", false, 0, 0 },  // splits at "C4_" and "64_rr1": layer 64
        { "C4", false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        int note = -99, layer = -99;
        ASSERT_EQ (parseFlatSampleFileName (c.name, note, layer), c.ok) << c.name;
        EXPECT_EQ (note, c.ok ? c.note : -99) << c.name;
        EXPECT_EQ (layer, c.ok ? c.layer : -99) << c.name;
    }
}

TEST (FlatFolder, LayersCoverEightVelocitiesEachAndTheTopOneReaches127)
{
    struct Case { int layer; InclusiveRange velocities; };
    // Layer n covers velocities 8(n − 1) + 1 to 8n; layer 16 would end at 128 and is cut to 127.
    for (const auto& c : { Case { 1, { 1, 8 } }, Case { 2, { 9, 16 } }, Case { 8, { 57, 64 } },
                           Case { 15, { 113, 120 } }, Case { 16, { 121, 127 } } })
        EXPECT_EQ (flatLayerVelocityRange (c.layer), c.velocities) << "layer " << c.layer;
}

TEST (FlatFolder, ListingKeepsParsingFilesWithTheirRanges)
{
    LibraryFixture fx (freshLibraryRoot());
    const auto tiny = SampleSpec::sine (440.0, 0.5f, 64);
    fx.addFlatFile ("C4v1.wav", tiny.withFormat (SampleSpec::Format::wav16));
    fx.addFlatFile ("C4v16.wav", tiny.withFormat (SampleSpec::Format::wav16));
    fx.addFlatFile ("F4v8.wav", tiny.withFormat (SampleSpec::Format::wav16));
    const auto f4Flac = fx.addFlatFile ("F4v8.flac", tiny);
    fx.addFlatFile ("._C4v2.wav", tiny);
    fx.addFlatFile ("ambience.wav", tiny);
    fx.addJunk ("C4v3.txt");

    const auto listing = listFlatFolder (fx.root());
    ASSERT_TRUE (listing.ok);
    // Three entries: C4v1, C4v16 and F4v8 as FLAC. The "._" file, the unparsable "ambience" and
    // the ".txt" file are dropped.
    ASSERT_EQ (listing.entries.size(), 3);

    struct Expected { const char* name; int note, layer; InclusiveRange notes, velocities; };
    // Notes 60 and 65 sum to 125, splitting 0..62 and 63..127. Velocities come from the layer
    // alone, not from the neighbouring layers.
    const Expected expected[] = {
        { "C4v1", 60, 1, { 0, 62 }, { 1, 8 } },
        { "C4v16", 60, 16, { 0, 62 }, { 121, 127 } },
        { "F4v8", 65, 8, { 63, 127 }, { 57, 64 } },
    };
    for (const auto& x : expected)
    {
        const FlatSampleEntry* found = nullptr;
        for (const auto& e : listing.entries)
            if (e.file.getFileNameWithoutExtension() == x.name)
                found = &e;
        ASSERT_NE (found, nullptr) << x.name;
        EXPECT_EQ (found->note, x.note) << x.name;
        EXPECT_EQ (found->layer, x.layer) << x.name;
        EXPECT_EQ (found->range.notes, x.notes) << x.name;
        EXPECT_EQ (found->range.velocities, x.velocities) << x.name;
        if (x.note == 65)
        {
            EXPECT_EQ (found->file, f4Flac) << "the FLAC file wins over the WAV file of the same name";
        }
    }

    // Unlike listSampleFiles, a missing flat folder is a failed listing, not an empty one.
    EXPECT_FALSE (listFlatFolder (fx.root().getChildFile ("missing")).ok);
}

//==============================================================================
// The fixture's files are what later loading tests stand on: check that they read back as described.
TEST (LibraryFixture, WrittenFilesReadBackWithTheirLengthRateChannelsAndSignal)
{
    LibraryFixture fx (freshLibraryRoot());
    using F = SampleSpec::Format;

    struct Case { const char* path; SampleSpec spec; };
    const Case cases[] = {
        { "a/sine.flac", SampleSpec::sine (1000.0, 0.5f, 4800) },
        { "a/sine16.wav", SampleSpec::sine (440.0, 0.25f, 3000).withRate (44100.0).withFormat (F::wav16) },
        { "a/stereo.wav", SampleSpec::sine (220.0, 0.7f, 9600).withRate (96000.0).withChannels (2).withOtherChannelGain (0.5f).withFormat (F::wav24) },
        { "a/stereo.flac", SampleSpec::noise (0.3f, 2000, 7).withChannels (2).withOtherChannelGain (-1.0f) },
        { "a/late.flac", SampleSpec::sine (500.0, 0.5f, 4000).withOnset (1234) },
        { "a/impulse.wav", SampleSpec::impulse (321, 0.9f, 1000).withFormat (F::wav24) },
        { "a/silence.flac", SampleSpec::silence (500).withRate (22050.0) },
    };

    for (const auto& c : cases)
    {
        const auto file = fx.addFile (c.path, c.spec);
        double rate = 0.0;
        juce::int64 length = -1;
        int channels = 0;
        // readSampleFile reports the file's rate, length in frames and channel count through the
        // pointers, and returns the decoded audio.
        const auto audio = kelvo::test::readSampleFile (file, &rate, &length, &channels);
        const auto expected = kelvo::test::renderSampleSpec (c.spec);

        ASSERT_EQ (channels, c.spec.channels) << c.path;
        EXPECT_EQ (rate, c.spec.sampleRate) << c.path;
        EXPECT_EQ (length, (juce::int64) c.spec.lengthFrames) << c.path;
        ASSERT_EQ (audio.getNumSamples(), c.spec.lengthFrames) << c.path;

        // Before the onset the file is exactly silent; every sample matches within one quantisation step.
        const float tolerance = c.spec.quantisationStep();
        float peak = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            for (int t = 0; t < audio.getNumSamples(); ++t)
            {
                const float got = audio.getSample (ch, t);
                peak = std::max (peak, std::abs (got));
                // Silence before the onset must be exact zeros, not just within tolerance.
                if (t < c.spec.onsetFrame)
                {
                    ASSERT_EQ (got, 0.0f) << c.path << " channel " << ch << " frame " << t;
                }
                ASSERT_NEAR (got, expected.getSample (ch, t), tolerance) << c.path << " channel " << ch << " frame " << t;
            }

        // Noise gets a wider margin on its peak than a sine.
        if (c.spec.signal == SampleSpec::Signal::silence)
            EXPECT_EQ (peak, 0.0f) << c.path;
        else
            EXPECT_NEAR (peak, c.spec.level, c.spec.signal == SampleSpec::Signal::noise ? 0.02f : 0.01f) << c.path;
    }

    // Independent of the rendering: a 1 kHz sine at 48 kHz has period 48, an impulse sits where it was put.
    const auto sine = kelvo::test::readSampleFile (fx.root().getChildFile ("a/sine.flac"));
    // 48000 / 1000 = 48 frames per period. Samples 97 frames apart are compared with the sample
    // one period later.
    for (int t = 0; t + 48 < sine.getNumSamples(); t += 97)
        ASSERT_NEAR (sine.getSample (0, t), sine.getSample (0, t + 48), 1.0e-5f) << t;
    // Frame 12 is a quarter of the 48-frame period, where a sine starting at phase zero reaches
    // its level of 0.5.
    EXPECT_NEAR (sine.getSample (0, 12), 0.5f, 1.0e-5f) << "a quarter period in";
    const auto impulse = kelvo::test::readSampleFile (fx.root().getChildFile ("a/impulse.wav"));
    // The largest sample of frames 0..320 is zero, so nothing precedes the impulse at 321.
    EXPECT_EQ (impulse.findMinMax (0, 0, 321).getEnd(), 0.0f);
    EXPECT_NEAR (impulse.getSample (0, 321), 0.9f, 1.0e-6f);
    // Frames 322 to 999 are all zero after the impulse.
    EXPECT_EQ (impulse.getMagnitude (0, 322, 1000 - 322), 0.0f);
}

TEST (LibraryFixture, MicTrioShiftsTheSameSignalByTheGivenOffsets)
{
    LibraryFixture fx (freshLibraryRoot());
    const int onset = 200, overheadOffset = 17, roomOffset = 95;
    const auto trio = fx.addMicTrio ("normal", "C4_v100_rr1.flac", SampleSpec::noise (0.5f, 3000, 3).withOnset (onset),
                                     overheadOffset, roomOffset);

    EXPECT_EQ (trio.close, fx.micFolder ("normal", "close").getChildFile ("C4_v100_rr1.flac"));
    EXPECT_EQ (trio.overhead, fx.micFolder ("normal", "overhead").getChildFile ("C4_v100_rr1.flac"));
    EXPECT_EQ (trio.room, fx.micFolder ("normal", "room").getChildFile ("C4_v100_rr1.flac"));

    const auto close = kelvo::test::readSampleFile (trio.close);
    const std::pair<juce::File, int> shifted[] = { { trio.overhead, overheadOffset }, { trio.room, roomOffset } };
    for (const auto& [file, offset] : shifted)
    {
        const auto audio = kelvo::test::readSampleFile (file);
        ASSERT_EQ (audio.getNumSamples(), close.getNumSamples());
        // Each microphone stays silent until the close onset plus its own offset; for room that is
        // 200 + 95 = 295 frames.
        EXPECT_EQ (audio.getMagnitude (0, 0, onset + offset), 0.0f) << "silent before the shifted onset";
        // Two samples are summed because a single noise sample at the onset could itself be zero.
        EXPECT_GT (std::abs (audio.getSample (0, onset + offset)) + std::abs (audio.getSample (0, onset + offset + 1)), 0.0f);
        // Exact equality, not tolerance: each shifted file holds the close file's samples moved by
        // the offset.
        for (int t = onset; t + offset < audio.getNumSamples(); ++t)
            ASSERT_EQ (audio.getSample (0, t + offset), close.getSample (0, t)) << "offset " << offset << " frame " << t;
    }
}

TEST (LibraryFixture, JunkTruncatedFlacAndFoldersAreWhereTheySayTheyAre)
{
    LibraryFixture fx (freshLibraryRoot());

    const auto junk = fx.addJunk ("normal/close/C4_v64_rr1.wav", 777);
    EXPECT_EQ (junk.getSize(), 777);
    // Zero channels means the bytes did not open as audio.
    EXPECT_EQ (kelvo::test::readSampleFile (junk).getNumChannels(), 0) << "junk must not open as audio";

    const auto spec = SampleSpec::noise (0.5f, 48000);
    const auto whole = fx.addFile ("whole.flac", spec);
    // 0.5 keeps half the bytes of the whole FLAC file, as the next check shows.
    const auto cut = fx.addTruncatedFlac ("normal/close/D4_v64_rr1.flac", spec, 0.5);
    EXPECT_EQ (cut.getSize(), whole.getSize() / 2);
    juce::int64 announced = 0;
    const auto cutAudio = kelvo::test::readSampleFile (cut, nullptr, &announced);
    EXPECT_EQ (announced, 48000) << "the header survives and announces the full length";
    const auto wholeAudio = kelvo::test::readSampleFile (whole);
    // The decode still yields all 48000 frames the header announces, with the lost part as
    // silence.
    ASSERT_EQ (cutAudio.getNumSamples(), 48000);
    EXPECT_EQ (cutAudio.getSample (0, 100), wholeAudio.getSample (0, 100)) << "the beginning decodes";
    EXPECT_LT (cutAudio.getMagnitude (0, 40000, 8000), 1.0e-6f) << "the lost end reads as silence";

    // "mechanical" and "release" go inside the root, while "Mechanical" goes beside it in the
    // root's parent, which freshLibraryRoot makes unique to this test.
    EXPECT_EQ (fx.makeMechanicalFolder(), fx.root().getChildFile ("mechanical"));
    EXPECT_EQ (fx.makeReleaseFolder(), fx.root().getChildFile ("release"));
    EXPECT_EQ (fx.makeSiblingMechanicalFolder(), fx.root().getParentDirectory().getChildFile ("Mechanical"));
    EXPECT_TRUE (fx.root().getChildFile ("mechanical").isDirectory());
    EXPECT_TRUE (fx.root().getChildFile ("release").isDirectory());
    EXPECT_TRUE (fx.root().getParentDirectory().getChildFile ("Mechanical").isDirectory());
}
