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

/** All tracks of a MIDI file merged, with times in seconds. Only a regular file is read, checked as it opens and read
    through that one descriptor: a FIFO, even one put there after the path was checked, never makes this wait. */
inline bool readMidi (const juce::File& file, juce::MidiMessageSequence& out)
{
    SampleFileStream in (file);
    juce::MidiFile midi;
    if (! in.openedOk() || ! midi.readFrom (in))
        return false;
    midi.convertTimestampTicksToSeconds();
    for (int t = 0; t < midi.getNumTracks(); ++t)
        out.addSequence (*midi.getTrack (t), 0.0);
    out.updateMatchedPairs();
    return true;
}
