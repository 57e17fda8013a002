#pragma once

#include "engine/PianoSound.h"
#include "engine/SamplePlayers.h"
#include <memory>
#include <vector>

/** The result of one library scan on the loader thread: the piano sounds and the players' banks. It owns them
    until the installation takes them over; whatever is left is freed with it. */
struct LibraryScan
{
    juce::ReferenceCountedArray<juce::SynthesiserSound> sounds;
    std::unique_ptr<MechanicalNoiseBank> mechanicalBank;
    std::unique_ptr<ReleaseBank> releaseBank;
    std::unique_ptr<SampleTriple> movementBank;
    std::unique_ptr<FeltBank> feltBank;
    bool multiMic = false;
    bool hasPedalBank = false;
    bool hasUnaCordaBank = false;
    bool hasHalfSpeedBank = false;
    bool hasVinylBank = false;
};

/** Working memory of the onset detection, kept by a loading thread from one head to the next so that each head
    costs no allocation. Used by one thread at a time. */
struct OnsetScratch
{
    std::vector<double> energy;
};

/** The first frame where a window's energy reaches 1 % of the loudest 1 ms window of the head, or -1. Any loading
    thread; the scratch is that thread's own. */
void detectOnset (PianoSound& sound, int mic, double sampleRate, OnsetScratch& scratch);
/** The same with working memory of its own (one allocation per call). */
void detectOnset (PianoSound& sound, int mic, double sampleRate);
/** Loads up to maxSeconds of a file as the whole head of one microphone (flat libraries play from memory). The onset
    detection works in the scratch when one is given. */
void loadHeadFromReader (PianoSound& sound, juce::AudioFormatReader& reader, int mic, double maxSeconds, bool mono,
                         OnsetScratch* scratch = nullptr);
/** First frame at which some channel reaches 5 % of the head's peak; -1 for short, empty or silent heads. */
int peakOnsetIndex (const PianoSound& sound, int mic);
/** RMS over all channels of frames start .. start + count - 1 of a head. */
double headRms (const PianoSound& sound, int mic, int start, int count);
/** The element at index n / 2 after sorting (the upper middle), or the fallback for an empty list. */
int upperMedian (std::vector<int> values, int fallback);
/** Delays the overhead and room microphones so that their onsets line up with the close microphone's. */
void alignMicrophones (const juce::ReferenceCountedArray<juce::SynthesiserSound>& sounds);
/** The sustain-pedal bank's heads matched in loudness to the normal bank, per microphone. */
void matchPedalBankLoudness (const juce::ReferenceCountedArray<juce::SynthesiserSound>& sounds);
