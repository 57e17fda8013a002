#pragma once

#include <juce_core/juce_core.h>
#include <map>
#include <set>

// File-system side of the sample library: the file-name grammar, the listing of a bank folder with the
// note and velocity ranges of its samples, and the flat-folder fallback. Everything here runs on the loader
// thread (or a test) and only reads directory entries; no audio file is opened.

/** Reads a leading decimal integer the way the C library does (strtol with base 10): optional white space,
    an optional sign, then digits up to the first non-digit. No digits gives 0; values beyond the int range
    saturate. */
int readLeadingInteger (const juce::String& text) noexcept;

/** MIDI note of a note name such as "C4", "F#2" or "Cb4": an upper-case letter A..G, an optional '#' or 'b',
    then the octave as a leading integer (may be negative, no digits count as octave 0). C4 is 60, C-1 is 0.
    Returns -1 when the first character is not A..G (or the text is empty). No range check: "G#9" gives 128. */
int noteNameToMidi (const juce::String& text);

/** Parses a sample name without extension, "<note>_v<velocity>_rr<roundRobin>" (for example C4_v64_rr1),
    case-sensitively. The note must be 0..127, the velocity 1..127 and the round robin 1..16; characters after
    each number are ignored. The outputs are written only when the name parses. */
bool parseSampleFileName (const juce::String& name, int& note, int& velocity, int& roundRobin);

/** The partner of a close file in a microphone folder: the file of the same full name, else the same name with
    ".flac", else with ".wav", each taken only when it is a regular file. Full path, or empty when micFolder is
    not a folder or holds no partner. */
juce::String findMicSampleFile (const juce::File& closeFile, const juce::File& micFolder);

/** The sample files directly in folder: its "*.flac" files followed by its "*.wav" files, each group in the
    order the directory gives them, with every file dropped whose name without extension equals that of an
    earlier file (so ".flac" wins over ".wav") or begins with "._" (companion files of other systems).
    Only regular files are listed (symbolic links are followed): a FIFO, socket or device is skipped. Names that
    are not valid UTF-8 are skipped too (JUCE cannot hold them safely), and so is everything in a folder whose own
    path is not.
    The patterns match as JUCE's directory listing matches them, ignoring case on every platform (".FLAC" is
    listed); the base names are compared case-sensitively. */
juce::Array<juce::File> listSampleFiles (const juce::File& folder);

/** One listed close file of a bank folder, with its overhead and room partners. */
struct SampleFileEntry
{
    juce::String path;         // full path of the close file
    juce::String overheadPath; // partner in "overhead", empty when none
    juce::String roomPath;     // partner in "room", empty when none
    int note = 0;
    int velocity = 0;
    int roundRobin = 0;
};

/** How far above its own velocity the top layer of the sustain-pedal bank reaches: the pedal-down recordings
    are not stretched over velocities far above the one they were played at. */
constexpr int sustainPedalTopVelocityReach = 12;

/** An inclusive range of MIDI notes or velocities. */
struct InclusiveRange
{
    int low = 0;
    int high = 0;

    bool contains (int value) const noexcept { return low <= value && value <= high; }
    bool operator== (const InclusiveRange& other) const noexcept { return low == other.low && high == other.high; }
};

/** The notes and velocities one sample plays. */
struct KeyRange
{
    InclusiveRange notes;
    InclusiveRange velocities;
};

/** Ranges for a set of distinct values: value i of the ascending list v covers (v[i-1] + v[i] + 1) / 2 ..
    (v[i] + v[i+1]) / 2, the lowest value starting at firstLow and the highest ending at lastHigh. When two
    neighbours sum to an even number both ranges hold the midpoint; when odd they meet without overlap. */
std::map<int, InclusiveRange> rangesForValues (const std::set<int>& values, int firstLow, int lastHigh);

/** Note ranges of the distinct notes of a bank: from 0 to 127. */
std::map<int, InclusiveRange> noteRangesFor (const std::set<int>& notes);

/** Velocity ranges of the distinct velocities of a bank: from 1 to 127, except that in the sustain-pedal bank
    the highest velocity reaches only sustainPedalTopVelocityReach above itself. */
std::map<int, InclusiveRange> velocityRangesFor (const std::set<int>& velocities, bool sustainPedalBank);


/** One bank folder (for example root/"normal") listed for loading. */
struct BankListing
{
    juce::Array<SampleFileEntry> entries; // the parsed close files, in listing order
    juce::Array<KeyRange> ranges;         // ranges[i] is what entries[i] plays
    std::map<int, InclusiveRange> noteRanges;     // by the note of the file name
    std::map<int, InclusiveRange> velocityRanges; // by the velocity of the file name
    bool ok = false;                      // false: no "close" folder, no parsing file, or the thread was told to exit
};

/** Lists bankFolder/"close" (with partners in "overhead" and "room") and derives each entry's note and
    velocity range. Names that do not parse are skipped silently. Checks thread (may be null) before each
    file and gives up with ok false when it is asked to exit. */
BankListing listBankFolder (const juce::File& bankFolder, const juce::Thread* thread, bool sustainPedalBank);

//==============================================================================
// Flat folder: a library root without "normal"/"close" is one folder of files named <note>v<layer>, such as
// C4v1 or F#3v16.

/** Number of velocity layers a flat folder can have; layer L plays velocities 8L-7 .. 8L. */
constexpr int flatFolderLayers = 16;

/** Splits a flat-folder name (without extension) at its last 'v': the note name before it (no upper bound is
    applied, but a negative note fails) and the layer 1..16 after it. Outputs are written only on success. */
bool parseFlatSampleFileName (const juce::String& name, int& note, int& layer);

/** Velocities a flat-folder layer plays: 8L-7 .. 8L, the top layer 121 .. 127. */
InclusiveRange flatLayerVelocityRange (int layer) noexcept;

/** One kept file of a flat folder. */
struct FlatSampleEntry
{
    juce::File file;
    int note = 0;
    int layer = 1;
    KeyRange range;
};

/** A flat folder listed for loading: the kept files in listing order with their ranges; ok false when the
    root is not a folder. An empty list with ok true means nothing parsed. */
struct FlatListing
{
    juce::Array<FlatSampleEntry> entries;
    bool ok = false;
};

FlatListing listFlatFolder (const juce::File& root);
