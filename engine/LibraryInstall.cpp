// Installing a loaded library into the running engine: microphone alignment, then one short exchange of the
// sound set under the synthesiser's lock, then the players' banks through their hand-over slots.

#include "engine/SamplerEngine.h"
#include <map>

namespace
{
    /** Onset differences beyond this are not a microphone's distance but a different attack. */
    constexpr double maxAlignmentSeconds = 0.008;
    /** Soft notes have weak, smeared onsets; only firm strikes measure the microphones' distances. */
    constexpr int minAlignmentVelocity = 72;
    /** Overhead distances vary along the keyboard: each note takes the median of its neighbours within this. */
    constexpr int overheadNeighbourNotes = 2;

    template <typename Bank, typename Slot>
    void publishBank (std::unique_ptr<Bank>& bank, Slot& slot)
    {
        if (bank != nullptr)
            slot.publish (bank.release());
    }
}

int upperMedian (std::vector<int> values, int fallback)
{
    if (values.empty())
        return fallback;
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

void alignMicrophones (const juce::ReferenceCountedArray<juce::SynthesiserSound>& sounds)
{
    std::map<int, std::vector<PianoSound*>> groups; // by root note, ascending; scan order inside
    for (auto* s : sounds)
        if (auto* sound = dynamic_cast<PianoSound*> (s); sound != nullptr && sound->micCount > 1)
            groups[sound->rootNote].push_back (sound);

    struct NoteValues { int overhead = 0, room = 0; };
    std::map<int, NoteValues> perNote;

    for (const auto& [note, group] : groups)
    {
        double rate = 96000.0;
        for (const auto* sound : group)
            if (sound->sampleRate > 0.0)
                rate = sound->sampleRate;
        const int limit = (int) (rate * maxAlignmentSeconds);

        auto collect = [&] (int mic)
        {
            std::vector<int> differences;
            for (const auto* sound : group)
            {
                if (sound->velocity < minAlignmentVelocity || ! sound->hasMic[0] || ! sound->hasMic[(size_t) mic])
                    continue;
                const int close = sound->onset[0], other = sound->onset[(size_t) mic];
                if (close < 0 || other < 0)
                    continue;
                const int d = other - close;
                if (d >= 0 && d <= limit)
                    differences.push_back (d);
            }
            return upperMedian (differences, 0);
        };

        perNote[note] = { collect (1), collect (2) };
    }

    std::vector<int> roomValues;
    for (const auto& [note, values] : perNote)
        roomValues.push_back (values.room);
    const int roomOffset = std::max (0, upperMedian (roomValues, 0));

    for (const auto& [note, group] : groups)
    {
        std::vector<int> neighbours;
        for (const auto& [other, values] : perNote)
            if (std::abs (other - note) <= overheadNeighbourNotes)
                neighbours.push_back (values.overhead);
        const int overheadOffset = std::max (0, upperMedian (neighbours, 0));

        for (auto* sound : group)
        {
            sound->micOffset[0] = 0;
            sound->micOffset[1] = sound->hasMic[1] ? overheadOffset : 0;
            sound->micOffset[2] = sound->hasMic[2] ? roomOffset : 0;
        }
    }
}

void SamplerEngine::installLibrary (LibraryScan& scan)
{
    alignMicrophones (scan.sounds);

    ++streamer.sampleSetId;

    auto table = PianoSynthesiser::buildSoundTable (scan.sounds);
    juce::ReferenceCountedArray<juce::SynthesiserSound> previous;

    {
        const juce::ScopedLock lock (synth.getLock());

        for (int i = 0; i < synth.getNumSounds(); ++i)
            previous.add (synth.getSound (i));

        // The players render outside this lock, so the voices stopped here leave their players alone.
        for (auto* voice : voices)
            voice->stoppedByInstallation = true;
        synth.allNotesOff (0, false);
        for (auto* voice : voices)
            voice->stoppedByInstallation = false;
        synth.clearSounds();
        for (auto* sound : scan.sounds)
            synth.addSound (sound);

        synth.hasPedalBank = scan.hasPedalBank;
        synth.hasUnaCordaBank = scan.hasUnaCordaBank;
        synth.hasHalfSpeedBank = scan.hasHalfSpeedBank;
        synth.hasVinylBank = scan.hasVinylBank;
        synth.swapSoundTables (*table);

        hasMicFolders.store (scan.multiMic);
        soundCount.store (scan.sounds.size());
    }

    publishBank (scan.mechanicalBank, mechanicalNoises.bank);
    publishBank (scan.releaseBank, releaseSamples.bank);
    publishBank (scan.movementBank, movementNoises.bank);
    publishBank (scan.feltBank, feltLayer.bank);

    // The old table and the last references to the old sounds go here, on this thread.
    table.reset();
    previous.clear();
}
