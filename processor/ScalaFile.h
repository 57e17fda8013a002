#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <vector>

/** A scale read from a Scala (.scl) file: its description line and its degrees in cents above the unison, the
    last being the period (normally the octave).

    The format: lines starting with "!" and blank lines are skipped; the first remaining line is the description,
    the second the number of degrees (a leading integer, 1..128), then one degree per line: a ratio ("3/2"), cents
    (a number with a "." such as "701.955") or a whole-number ratio ("3" = 3/1). Text after a number is ignored. */
struct ScalaFile
{
    /** A larger file is refused unread, so that a wrong path cannot pull a big file into memory. */
    static constexpr juce::int64 maxFileBytes = 262144;
    /** Most degrees a scale may declare. */
    static constexpr int maxDegrees = 128;

    juce::String description;
    /** Cents of degrees 1..n (the unison is implied). */
    std::vector<double> degrees;

    /** Reads a file; refuses a missing file, a folder or anything else that is not a regular file (a FIFO), one
        larger than maxFileBytes, or malformed content. */
    static juce::Result load (const juce::File& file, ScalaFile& result);
    /** Parses the text of a file. On failure result is left untouched. */
    static juce::Result parse (const juce::String& text, ScalaFile& result);
    /** Cents of one degree line (trimmed): a ratio, cents, or a whole-number ratio; 0 when it cannot be read or
        a ratio part is not positive. */
    static double degreeCents (const juce::String& line);

    /** The scale folded onto the twelve pitch classes: offsets in cents from equal temperament for each interval
        above the root. Twelve degrees map one to one (the period is not used); any other size puts each degree
        on the nearest semitone of its position within the period (halves to the even neighbour), the first
        degree to reach a pitch class wins, and pitch classes no degree reaches stay at 0. */
    std::array<float, 12> pitchClassCents() const;
};
