#pragma once

#include "engine/SampleFileStream.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <ctime>

/** CPU time of the calling thread in nanoseconds. */
inline juce::int64 threadCpuNanos()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (juce::int64) t.tv_sec * 1000000000 + (juce::int64) t.tv_nsec;
}

/** Why the time division in a MIDI file's header cannot time its events, or empty when it can. With 0 ticks per
    quarter note JUCE leaves every time in ticks and they would be taken for seconds; with 0 ticks per SMPTE frame
    it divides by zero. */
inline juce::String midiTimeDivisionProblem (const juce::MidiFile& midi)
{
    const int division = midi.getTimeFormat();
    if (division == 0)
        return "its header gives 0 ticks per quarter note";
    if (division < 0 && (division & 0xff) == 0)
        return "its header gives 0 ticks per SMPTE frame";
    return {};
}

/** All tracks of a MIDI file merged, with times in seconds. Only a regular file is read, checked as it opens and read
    through that one descriptor: a FIFO, even one put there after the path was checked, never makes this wait. A file
    whose time division cannot time its events is not read; why goes to problem when given. */
inline bool readMidi (const juce::File& file, juce::MidiMessageSequence& out, juce::String* problem = nullptr)
{
    SampleFileStream in (file);
    juce::MidiFile midi;
    if (! in.openedOk() || ! midi.readFrom (in))
        return false;
    if (const auto why = midiTimeDivisionProblem (midi); why.isNotEmpty())
    {
        if (problem != nullptr)
            *problem = why;
        return false;
    }
    midi.convertTimestampTicksToSeconds();
    for (int t = 0; t < midi.getNumTracks(); ++t)
        out.addSequence (*midi.getTrack (t), 0.0);
    out.updateMatchedPairs();
    return true;
}
