/*
 * Turns a bank's folders of sample files into listings of which note and velocity each file plays.
 * listBankFolder lists the close-mic folder through listSampleFiles (and entriesEndingIn below
 * it), parses each name with parseSampleFileName, pairs it with files of the same name in the
 * overhead and room folders, and then splits the note and velocity axes into ranges around the
 * sampled values with rangesForValues. listFlatFolder does the same for one folder of names in the
 * flat form, whose velocity comes from a fixed layer table. Between files, listBankFolder checks
 * the loader thread and, once the thread is asked to exit, returns an empty listing.
 */
#include "engine/SampleFiles.h"
#include "engine/LoaderThread.h"
#include "processor/UserFiles.h"
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <dirent.h>
 #include <strings.h>
#endif

namespace
{
    bool isCSpace (juce::juce_wchar c) noexcept
    {
        // The whitespace set of the C locale's isspace, so the integer parse skips the same
        // characters atoi would.
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    int clampToInt (juce::int64 value) noexcept
    {
        // Saturates instead of wrapping, so an octave or number too large for int still fails the
        // caller's range checks.
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(), value);
    }

    /** The entries directly in folder whose names end in extension, ignoring case as the listing pattern "*.flac"
        does, in the order the directory gives them. Names that are not valid UTF-8 are left out: JUCE's own listing
        copies every name into a juce::String, and an overlong form in one (a NUL written in three bytes, say) makes
        that copy run past its buffer, while a stray Latin-1 byte makes the name come apart at the wrong place. */
    juce::Array<juce::File> entriesEndingIn (const juce::File& folder, const char* extension)
    {
        juce::Array<juce::File> found;
       #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        // When hasUtf8Path rejects the folder, nothing is listed.
        if (! hasUtf8Path (folder))
            return found;
        DIR* dir = opendir (folder.getFullPathName().toRawUTF8());
        if (dir == nullptr)
            return found;

        const auto extensionLength = std::strlen (extension);
        // "." and ".." come back from readdir too, but they fail the suffix check.
        while (const auto* entry = readdir (dir))
        {
            const char* name = entry->d_name;
            const auto length = std::strlen (name);
            // The length test keeps name + length - extensionLength inside the name.
            if (length < extensionLength || strcasecmp (name + length - extensionLength, extension) != 0
                || ! isValidUtf8 (name, length))
                continue;
            found.add (folder.getChildFile (juce::String::fromUTF8 (name, (int) length)));
        }
        closedir (dir);
       #else
        found.addArray (folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + extension));
       #endif
        return found;
    }

    KeyRange keyRangeOf (const std::map<int, InclusiveRange>& noteRanges, int note,
                         const std::map<int, InclusiveRange>& velocityRanges, int velocity)
    {
        // at() needs every entry's note and velocity to be a key; listBankFolder builds both maps
        // from the same entries.
        return { noteRanges.at (note), velocityRanges.at (velocity) };
    }
}

// Parses like atoi: leading whitespace, an optional sign, then digits; trailing text is ignored
// and no digits gives 0. For example, "64_rest" gives 64.
int readLeadingInteger (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    while (isCSpace (*p))
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = (*p == '-');
        ++p;
    }

    // Accumulate with saturation: anything beyond the int range is out of every range we check anyway.
    constexpr juce::int64 limit = (juce::int64) std::numeric_limits<int>::max() + 1;
    juce::int64 value = 0;
    while (*p >= '0' && *p <= '9')
    {
        value = std::min (limit, value * 10 + (juce::int64) (*p - '0'));
        ++p;
    }

    return clampToInt (negative ? -value : value);
}

// Returns the MIDI note, with C-1 at 0. For example, "C#3" gives 1 + 36 + 12 = 49 and "G9" gives
// 127. A name with no octave digits reads octave 0, so "C" gives 12.
int noteNameToMidi (const juce::String& text)
{
    if (text.isEmpty())
        return -1;

    int pitchClass = 0;
    switch (text[0])
    {
        case 'C': pitchClass = 0;  break;
        case 'D': pitchClass = 2;  break;
        case 'E': pitchClass = 4;  break;
        case 'F': pitchClass = 5;  break;
        case 'G': pitchClass = 7;  break;
        case 'A': pitchClass = 9;  break;
        case 'B': pitchClass = 11; break;
        default:  return -1;
    }

    int octaveStart = 1;
    // On a one-letter name, text[1] is the terminator, so neither branch runs.
    if (text[1] == '#')
    {
        ++pitchClass;
        octaveStart = 2;
    }
    else if (text[1] == 'b')
    {
        --pitchClass;
        octaveStart = 2;
    }

    const juce::int64 octave = readLeadingInteger (text.substring (octaveStart));
    // "Cb-1" gives -1 + (-12) + 12 = -1, which callers reject as negative.
    return clampToInt (pitchClass + 12 * octave + 12);
}

// Expects note_vVELOCITY_rrN. For example, "C#3_v64_rr2" gives note 49, velocity 64 and round
// robin 2. The outputs are written only when every part passes.
bool parseSampleFileName (const juce::String& name, int& note, int& velocity, int& roundRobin)
{
    const int underscore = name.indexOfChar ('_');
    if (underscore < 1)
        return false;

    const int parsedNote = noteNameToMidi (name.substring (0, underscore));
    if (parsedNote < 0 || parsedNote > 127)
        return false;

    const juce::String rest = name.substring (underscore + 1);
    if (rest.length() < 5 || rest[0] != 'v')
        return false;

    const int velocityEnd = rest.indexOfChar ('_');
    if (velocityEnd < 2)
        return false;

    const int parsedVelocity = readLeadingInteger (rest.substring (1, velocityEnd));
    if (parsedVelocity < 1 || parsedVelocity > 127)
        return false;

    const juce::String tail = rest.substring (velocityEnd + 1);
    // The text after "rr" is read only up to its first non-digit, so "rr2_alt" still gives 2.
    if (tail.length() < 3 || ! tail.startsWith ("rr"))
        return false;

    const int parsedRoundRobin = readLeadingInteger (tail.substring (2));
    if (parsedRoundRobin < 1 || parsedRoundRobin > 16)
        return false;

    note = parsedNote;
    velocity = parsedVelocity;
    roundRobin = parsedRoundRobin;
    return true;
}

// The lookup order is an entry with the same full name, then the same base name with .flac, then
// with .wav. An empty string means the mic has no file for this sample.
juce::String findMicSampleFile (const juce::File& closeFile, const juce::File& micFolder)
{
    if (! micFolder.isDirectory())
        return {};

    // Only regular files: the loader opens what is found here, and opening a FIFO waits for a writer for good.
    const auto sameName = micFolder.getChildFile (closeFile.getFileName());
    if (isRegularFile (sameName))
        return sameName.getFullPathName();

    for (const char* extension : { ".flac", ".wav" })
    {
        const auto candidate = micFolder.getChildFile (closeFile.getFileNameWithoutExtension() + extension);
        if (isRegularFile (candidate))
            return candidate.getFullPathName();
    }

    return {};
}

juce::Array<juce::File> listSampleFiles (const juce::File& folder)
{
    juce::Array<juce::File> listed;
    if (! folder.isDirectory())
        return listed;

    // .flac entries are listed first, so when both C3_v64_rr1.flac and C3_v64_rr1.wav exist, the
    // loop below keeps the .flac.
    listed.addArray (entriesEndingIn (folder, ".flac"));
    listed.addArray (entriesEndingIn (folder, ".wav"));

    // Keeping the first file of every base name is the same as dropping, from the back, each file that has an
    // earlier namesake; a "._" name never suppresses a regular one because its namesakes begin with "._" too.
    juce::Array<juce::File> kept;
    std::set<juce::String> seen;
    for (const auto& file : listed)
    {
        const auto base = file.getFileNameWithoutExtension();
        if (base.startsWith ("._"))
            continue;
        // The directory listing counts FIFOs, sockets and devices as files; the loader would block opening a
        // FIFO, so only regular files (or links to them) are samples. Such an entry suppresses no namesake.
        if (! isRegularFile (file))
            continue;
        // insert reports false for a base name already seen, so only the first entry of each base
        // name is kept.
        if (seen.insert (base).second)
            kept.add (file);
    }
    return kept;
}

// Each value gets the stretch up to the midpoints with its neighbours. The first starts at
// firstLow and the last ends at lastHigh. For example, {40, 51} in 0..127 gives 40 → [0, 45] and
// 51 → [46, 127]. An empty set gives an empty map.
std::map<int, InclusiveRange> rangesForValues (const std::set<int>& values, int firstLow, int lastHigh)
{
    std::map<int, InclusiveRange> ranges;
    const std::vector<int> sorted (values.begin(), values.end());

    for (size_t i = 0; i < sorted.size(); ++i)
    {
        const int low = i == 0 ? firstLow : (sorted[i - 1] + sorted[i] + 1) / 2;
        const int high = i + 1 == sorted.size() ? lastHigh : (sorted[i] + sorted[i + 1]) / 2;
        ranges[sorted[i]] = { low, high };
    }
    return ranges;
}

std::map<int, InclusiveRange> noteRangesFor (const std::set<int>& notes)
{
    return rangesForValues (notes, 0, 127);
}

std::map<int, InclusiveRange> velocityRangesFor (const std::set<int>& velocities, bool sustainPedalBank)
{
    // The early return keeps rbegin from being dereferenced on an empty set.
    if (velocities.empty())
        return {};

    const int top = *velocities.rbegin();
    // In a sustain-pedal bank, the loudest layer reaches only sustainPedalTopVelocityReach above
    // its own velocity (at most 127), not always to 127.
    return rangesForValues (velocities, 1, sustainPedalBank ? std::min (top + sustainPedalTopVelocityReach, 127) : 127);
}

BankListing listBankFolder (const juce::File& bankFolder, const juce::Thread* thread, bool sustainPedalBank)
{
    BankListing listing;

    const auto close = bankFolder.getChildFile ("close");
    const auto overhead = bankFolder.getChildFile ("overhead");
    const auto room = bankFolder.getChildFile ("room");
    // Without a close folder, the listing stays not ok. The overhead and room folders may be
    // missing; their paths are then empty.
    if (! close.isDirectory())
        return listing;

    std::set<int> notes, velocities;
    for (const auto& file : listSampleFiles (close))
    {
        if (loaderAskedToExit (thread))
            return {};

        SampleFileEntry entry;
        if (! parseSampleFileName (file.getFileNameWithoutExtension(), entry.note, entry.velocity, entry.roundRobin))
            continue;

        entry.path = file.getFullPathName();
        entry.overheadPath = findMicSampleFile (file, overhead);
        entry.roomPath = findMicSampleFile (file, room);
        notes.insert (entry.note);
        velocities.insert (entry.velocity);
        listing.entries.add (entry);
    }

    // A folder with no parsable names leaves ok false.
    if (listing.entries.isEmpty())
        return listing;

    listing.noteRanges = noteRangesFor (notes);
    listing.velocityRanges = velocityRangesFor (velocities, sustainPedalBank);
    // Ranges are added in entry order, so ranges[i] belongs to entries[i].
    for (const auto& entry : listing.entries)
        listing.ranges.add (keyRangeOf (listing.noteRanges, entry.note, listing.velocityRanges, entry.velocity));

    listing.ok = true;
    return listing;
}

// Splits at the last 'v'. For example, "C#3v2" gives note 49 and layer 2. Layers run from 1 to
// flatFolderLayers.
bool parseFlatSampleFileName (const juce::String& name, int& note, int& layer)
{
    const int split = name.lastIndexOfChar ('v');
    if (split <= 0)
        return false;

    const int parsedNote = noteNameToMidi (name.substring (0, split));
    if (parsedNote < 0)
        return false;

    const int parsedLayer = readLeadingInteger (name.substring (split + 1));
    if (parsedLayer < 1 || parsedLayer > flatFolderLayers)
        return false;

    note = parsedNote;
    layer = parsedLayer;
    return true;
}

InclusiveRange flatLayerVelocityRange (int layer) noexcept
{
    // The top layer takes every velocity above the layers below it. Lower layers each cover eight,
    // so layer 1 is [1, 8] and layer 2 is [9, 16].
    if (layer >= flatFolderLayers)
        return { 8 * flatFolderLayers - 7, 127 };
    return { 8 * layer - 7, 8 * layer };
}

FlatListing listFlatFolder (const juce::File& root)
{
    FlatListing listing;
    if (! root.isDirectory())
        return listing;

    std::set<int> notes;
    for (const auto& file : listSampleFiles (root))
    {
        FlatSampleEntry entry;
        entry.file = file;
        if (! parseFlatSampleFileName (file.getFileNameWithoutExtension(), entry.note, entry.layer))
            continue;

        notes.insert (entry.note);
        listing.entries.add (entry);
    }

    const auto noteRanges = noteRangesFor (notes);
    for (auto& entry : listing.entries)
        entry.range = { noteRanges.at (entry.note), flatLayerVelocityRange (entry.layer) };

    // Unlike listBankFolder, a folder with no parsable names still counts as ok, with no entries.
    listing.ok = true;
    return listing;
}
