#pragma once

// The editor's readouts as pure rules: the peak-meter ballistics and the load smoothing shared by the status bar
// and the master output, the chord name over the held notes and the tuning text. Plain functions of their inputs:
// any thread, no allocation beyond the strings they return.

#include <juce_core/juce_core.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <optional>

class TuningTable;

namespace readouts
{
/** Joins the parts of the tuning text and the note names of the chord text: a space, U+00B7, a space. */
const juce::String& partSeparator();

//==============================================================================
/** Ticks a peak stays on the status bar's meter before it falls (about 1 s at the editor's 41 ms). */
constexpr int statusMeterHoldTicks = 24;
/** The master output's meter holds half as long. */
constexpr int masterMeterHoldTicks = 12;
/** Per-tick fall of a meter once its hold has run out. */
constexpr float meterFallFactor = 0.88f;
/** A falling level below this (-80 dB) snaps to exactly 0, so the meter comes to rest. */
constexpr float meterRestLevel = 1.0e-4f;

/** One tick of a meter channel: a peak at or above the shown level takes it and restarts the hold; below it the
    hold counts down, then the level falls by meterFallFactor and snaps to 0 below meterRestLevel.
    Returns true when the shown level changed. */
bool advanceMeter (float& shownLevel, int& holdTicks, float peak, int holdLength) noexcept;

//==============================================================================
/** Weight of a new load value in the smoothed load (the rest stays with the previous value). */
constexpr float loadSmoothing = 0.2f;
/** The load readout refreshes at most this often, so its digits stay readable. */
constexpr juce::uint32 loadRefreshIntervalMs = 500;
/** Upper end of the load in thousandths (999 %). */
constexpr int maxLoadThousandths = 9990;

/** The smoothed load after one more published value (negative values count as 0). */
float smoothLoad (float previous, float published) noexcept;
/** The smoothed load in thousandths, clamped to 0..maxLoadThousandths and truncated. */
int loadThousandths (float smoothed) noexcept;

//==============================================================================
/** The suffix of the first chord-table row equal to the 12-bit pitch-class set rotated so that root becomes bit 0;
    nothing when no row matches. The major row's suffix is empty, which is a match. */
std::optional<juce::String> chordQualityName (int pitchClassSet, int root);

/** The 128 MIDI notes as a bit set: bit n of low for notes 0..63, bit n - 64 of high for 64..127. */
struct HeldNotes
{
    juce::uint64 low = 0, high = 0;

    bool operator== (const HeldNotes& other) const noexcept { return low == other.low && high == other.high; }
    bool operator!= (const HeldNotes& other) const noexcept { return ! operator== (other); }
    bool isEmpty() const noexcept { return low == 0 && high == 0; }
    bool contains (int note) const noexcept;
    void add (int note) noexcept;
};

/** The notes held on any channel of a keyboard state. Any thread (the state's own reads are lock-free). */
HeldNotes heldNotesOf (const juce::MidiKeyboardState& state);

/** Only the lowest notes held decide the chord name. */
constexpr int maxChordNotes = 24;

/** The chord readout for a set of held notes: empty with none; one pitch class: its name and octave ("c4"); two:
    a bare fifth ("c5") or both names; three or more: the chord name over the lowest note, or a chord over another
    bass ("c/e"), or the first four pitch class names going up from the bass, with an ellipsis when more remain. */
juce::String chordText (const HeldNotes& notes);

//==============================================================================
/** Temperament type of a Scala file: it reads "scala file" rather than a display name. */
constexpr int scalaTemperamentType = 5;

/** The tuning readout. With a followed, connected MTS-ESP master: "mts · " and its scale name in lower case, or
    "mts-esp" when it gives no name. Otherwise the temperament's name (clamped to the list), followed by its root
    for every temperament but equal. */
juce::String tuningText (bool followedMaster, const juce::String& masterScaleName, int temperamentType, int root);

/** The tuning readout of a tuning table: asks its external source for a master and, when the source is an
    MTS-ESP client, for its scale name. Message thread (the scale name is read through the MTS-ESP library). */
juce::String tuningTextOf (const TuningTable& table);
} // namespace readouts
