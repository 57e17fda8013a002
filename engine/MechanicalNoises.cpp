/*
 * Loads the recordings of a library's "mechanical" folder into one bank on a loader thread and
 * plays them as one-shot noises on the audio thread. Loading sorts each kind's files by register
 * and velocity layer, then cuts, normalises and fades each recording while drawing memory from one
 * shared decode budget. The finished bank reaches the audio thread through a HandOverSlot. Each
 * renderBlock first adopts a newly published bank, which stops every voice because voices point
 * into the old bank's samples, and only then mixes the voices. trigger and triggerPedal choose a
 * sample, gain, pan and filter, and startVoice places it in one of the fixed voices.
 */
#include "engine/MechanicalNoises.h"
#include "engine/LoaderThread.h"
#include "engine/PlayerBankFiles.h"
#include "engine/SampleFiles.h"
#include "dsp/Turns.h"
#include <algorithm>
#include <cmath>

namespace
{
    /** Every noise is cut to this length: the mechanism's sounds are short, and the bank lives in memory. */
    constexpr double maxNoiseSeconds = 3.0;
    /** Hammer and key noises end quickly; the pedal's longer fade keeps its resonant tail from stopping hard. */
    constexpr double keyFadeOutSeconds = 0.025;
    constexpr double pedalFadeOutSeconds = 0.18;
    /** Every recording starts with a short fade so that a cut file cannot click. */
    constexpr double noiseFadeInSeconds = 0.004;
    /** Recordings are normalised to this peak; the trigger gains are scaled to it. Quieter than this is silence. */
    constexpr float noiseNormalisedPeak = 0.1f;
    // A recording whose peak is at or below this keeps its own level, so a near-silent file is not
    // raised to 0.1 along with its noise.
    constexpr float silentNoisePeak = 0.00001f;

    /** Registers by key: below C3 low, from C5 up high. */
    constexpr int firstMiddleNote = 48;
    // Notes 48 to 71 use the middle register; notes from 72 up use the high register.
    constexpr int firstHighNote = 72;
    /** Pan runs from the lowest key of the piano (fully left) to the highest (fully right). */
    constexpr int lowestKey = 21;
    // Notes outside 21..108 are clamped to the nearest edge of the pan.
    constexpr int highestKey = 108;
    /** Upper velocity edges of the five velocity layers, 0.2 wide each; a register list holds them in order. */
    constexpr std::array<float, 4> velocityLayerTops { 0.2f, 0.4f, 0.6f, 0.8f };
    /** At full velocity the noise is unfiltered; below, a one-pole low-pass at 900 Hz + 8 kHz x velocity
        darkens soft strokes. */
    constexpr float unfilteredVelocity = 0.995f;
    constexpr double lowpassBaseHz = 900.0;
    constexpr double lowpassVelocityHz = 8000.0;
    constexpr float minLowpassCoeff = 0.01f;
    /** Key noises sit well below the hammer's. */
    constexpr float keyNoiseScale = 0.15f;
    /** The pedal's level against the keys, and the lighter sound of the pedal coming up. */
    constexpr float pedalNoiseScale = 0.096f;
    constexpr float pedalUpScale = 0.7f;
    // The equal-power centre, cos(π/4), matching the pan law in trigger.
    constexpr float centrePan = 0.70710677f;

    /** The register list of a kind for a note's register, falling back to the middle register. */
    const std::vector<NoiseSample>* registerFor (const NoiseRegisters& registers, int r) noexcept
    {
        // A kind whose folder was missing has no registers, so every r gives null.
        if ((int) registers.size() <= r)
            return nullptr;
        const auto* list = &registers[(size_t) r];
        // Falls back to the middle list only when it holds samples, so an empty low or high list
        // with an empty middle gives null.
        if (list->empty() && registers.size() > 1 && ! registers[1].empty())
            list = &registers[1];
        return list->empty() ? nullptr : list;
    }

    void applyFades (juce::AudioBuffer<float>& audio, double fileRate, double fadeOutSeconds)
    {
        const int n = audio.getNumSamples();
        // Compared as doubles, so that no rate can overflow the frame count.
        const auto fadeIn = (int) std::min ((double) (n / 4), std::trunc (noiseFadeInSeconds * fileRate));
        const auto fadeOut = (int) std::min ((double) (n / 2), std::trunc (fadeOutSeconds * fileRate));

        if (fadeIn > 0)
            audio.applyGainRamp (0, fadeIn, 0.0f, 1.0f);
        if (fadeOut > 0)
            audio.applyGainRamp (n - fadeOut, fadeOut, 1.0f, 0.0f);
    }
}

//==============================================================================
bool loadNoiseBank (const juce::File& folder, juce::AudioFormatManager& formats, int kind, NoiseRegisters& destination,
                    bool splitByUp, double maxSeconds, double fadeOutSeconds, const juce::Thread* thread,
                    FolderDecodeBudget* budget)
{
    // Returns before touching destination, so a missing folder leaves the kind's registers as they
    // were.
    if (! folder.isDirectory())
        return false;

    FolderDecodeBudget ownBudget;
    // With no budget passed, the files draw on a budget that lasts only for this call.
    auto& folderBudget = budget != nullptr ? *budget : ownBudget;

    destination.clear();
    // Exactly three lists, so the register index 0..2 computed below is always in range; anything
    // destination held before is dropped.
    destination.resize (3);

    // ".flac" before ".wav", one file per base name, then in path order: the order of the velocity layers.
    auto files = listSampleFiles (folder);
    // Sorted stably by full path, ignoring case; paths equal apart from case keep the order
    // listSampleFiles gave them.
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                      { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });

    bool loaded = false;
    for (const auto& file : files)
    {
        // A stop request between files ends the load with false, even when some files already
        // loaded.
        if (loaderAskedToExit (thread))
            return false;

        const auto name = file.getFileNameWithoutExtension().toLowerCase();
        // "low" is tested first, so a name with both words goes low; e.g. "hammer_high_3" goes
        // high and "hammer_3" goes middle.
        const int reg = name.contains ("low") ? 0 : (name.contains ("high") ? 2 : 1);

        if (splitByUp)
        {
            const bool up = name.contains ("up");
            // The skip comes before opening, so when both key kinds read one folder, each file is
            // decoded by only one of the two passes.
            if ((kind == 1 && up) || (kind == 2 && ! up))
                continue;
        }

        auto reader = openBankFile (formats, file);
        // A file that will not open or read is skipped; only the other files decide the result.
        if (reader == nullptr)
            continue;

        NoiseSample sample;
        if (! readBankFile (*reader, bankFileFrameLimit (*reader, maxSeconds), sample.audio, folderBudget, file))
            continue;
        sample.sampleRate = reader->sampleRate;

        const int n = sample.audio.getNumSamples();
        float peak = 0.0f;
        // One peak over all channels and one gain for all, so a stereo recording keeps its
        // balance; e.g. a peak of 0.5 gets gain 0.2.
        for (int c = 0; c < sample.audio.getNumChannels(); ++c)
            peak = std::max (peak, sample.audio.getMagnitude (c, 0, n));
        if (peak > silentNoisePeak)
            sample.audio.applyGain (noiseNormalisedPeak / peak);

        // Fades after normalising, timed by the file's own rate, which is the rate the buffer is
        // at.
        applyFades (sample.audio, reader->sampleRate, fadeOutSeconds);

        // Appended in sorted order, so a sample's index within its list is its velocity layer.
        destination[(size_t) reg].push_back (std::move (sample));
        loaded = true;
    }

    return loaded;
}

MechanicalNoiseBank* scanMechanicalFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread,
                                          DecodeBudget* decodeBudget)
{
    if (! folder.isDirectory())
        return nullptr;

    // Held by unique_ptr so that every null return frees the partly built bank.
    auto bank = std::make_unique<MechanicalNoiseBank>();
    bool any = false;
    // Every folder of the bank draws on the one budget of the players and layers.
    FolderDecodeBudget budget (decodeBudget, DecodeSlot::mechanical, lifelineOf (thread));

    any |= loadNoiseBank (folder.getChildFile ("hammer"), formats, 0, bank->hammer, false, maxNoiseSeconds, keyFadeOutSeconds, thread, &budget);
    any |= loadNoiseBank (folder.getChildFile ("pedal"), formats, 0, bank->pedalDown, false, maxNoiseSeconds, pedalFadeOutSeconds, thread, &budget);
    any |= loadNoiseBank (folder.getChildFile ("pedalup"), formats, 0, bank->pedalUp, false, maxNoiseSeconds, pedalFadeOutSeconds, thread, &budget);

    // Separate folders are used when either exists; a missing one of the pair leaves its kind
    // without registers.
    if (folder.getChildFile ("keydown").isDirectory() || folder.getChildFile ("keyup").isDirectory())
    {
        any |= loadNoiseBank (folder.getChildFile ("keydown"), formats, 1, bank->keyDown, false, maxNoiseSeconds, keyFadeOutSeconds, thread, &budget);
        any |= loadNoiseBank (folder.getChildFile ("keyup"), formats, 2, bank->keyUp, false, maxNoiseSeconds, keyFadeOutSeconds, thread, &budget);
    }
    else
    {
        // Both kinds come from one folder.
        const auto keys = folder.getChildFile ("keys");
        // The same folder is read twice, once per kind, and both passes draw on the one budget.
        any |= loadNoiseBank (keys, formats, 1, bank->keyDown, true, maxNoiseSeconds, keyFadeOutSeconds, thread, &budget);
        any |= loadNoiseBank (keys, formats, 2, bank->keyUp, true, maxNoiseSeconds, keyFadeOutSeconds, thread, &budget);
    }

    // A stop request discards the whole bank even when folders loaded.
    if (loaderAskedToExit (thread) || ! any)
        return nullptr;
    // Only a bank that is returned reaches keep; every null return leaves the budget without it.
    budget.keep();
    return bank.release();
}

//==============================================================================
void MechanicalNoisePlayer::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    for (auto& v : voices)
        v.active = false;
}

void MechanicalNoisePlayer::stopAllVoices() noexcept
{
    // Clears the sample as well as the flag, so no voice keeps a pointer into a bank that is being
    // replaced or freed.
    for (auto& v : voices)
    {
        v.active = false;
        v.sample = nullptr;
    }
}

void MechanicalNoisePlayer::trigger (int type, int note, float velocity, float gain) noexcept
{
    // Acquire, so the bank's contents built on the loader thread are visible here once its pointer
    // is.
    const auto* current = bank.current.load (std::memory_order_acquire);
    // Written as "not above 0" so a gain that is not a number is rejected too.
    if (current == nullptr || ! (gain > 0.0f))
        return;

    const int r = note < firstMiddleNote ? 0 : (note < firstHighNote ? 1 : 2);
    // Any type other than hammer or keyDown plays the key-up noise.
    const auto& registers = type == hammer ? current->hammer : (type == keyDown ? current->keyDown : current->keyUp);
    const auto* list = registerFor (registers, r);
    if (list == nullptr)
        return;

    int layer = 0;
    // Counts the layer tops the velocity reaches; e.g. 0.5 passes 0.2 and 0.4 and stops at 0.6,
    // giving layer 2, and 0.2 exactly gives layer 1.
    while (layer < (int) velocityLayerTops.size() && ! (velocity < velocityLayerTops[(size_t) layer]))
        ++layer;
    // A list with fewer samples than layers gives its last sample to the higher layers; e.g. layer
    // 2 of a two-sample list plays sample 1.
    const auto& sample = (*list)[(size_t) std::min (layer, (int) list->size() - 1)];

    // Equal-power pan by key position; e.g. note 60 gives p = 39/87 ≈ 0.448, angle ≈ 0.704, so
    // left ≈ 0.762 and right ≈ 0.647.
    const float p = juce::jlimit (0.0f, 1.0f, (float) (note - lowestKey) / (float) (highestKey - lowestKey));
    const float angle = p * juce::MathConstants<float>::halfPi;

    float coefficient = 1.0f;
    if (! (velocity >= unfilteredVelocity))
    {
        // E.g. velocity 0.5 gives 8000 × 0.5 + 900 = 4900 Hz.
        const double cutoff = lowpassVelocityHz * velocity + lowpassBaseHz;
        coefficient = juce::jlimit (minLowpassCoeff, 1.0f, onePoleCoefficient (cutoff, sampleRate));
    }

    startVoice (sample, velocity * gain * (type == hammer ? 1.0f : keyNoiseScale), std::cos (angle), std::sin (angle), coefficient);
}

void MechanicalNoisePlayer::triggerPedal (bool pressed, float gain) noexcept
{
    const auto* current = bank.current.load (std::memory_order_acquire);
    if (current == nullptr)
        return;

    const auto& registers = pressed ? current->pedalDown : current->pedalUp;
    if (registers.empty())
        return;
    // Pedal noises have no registers of their own: the middle list is used when the kind has more
    // than one register.
    const auto& list = registers[registers.size() > 1 ? 1 : 0];
    if (list.empty())
        return;

    auto& index = pressed ? pedalDownIndex : pedalUpIndex;
    // Round robin starting from -1, so three recordings play 0, 1, 2, 0; the modulo keeps the
    // index in range even after a bank with fewer recordings arrives.
    index = (index + 1) % (int) list.size();

    const float g = gain * pedalNoiseScale * (pressed ? 1.0f : pedalUpScale);
    startVoice (list[(size_t) index], g, centrePan, centrePan, 1.0f);
}

void MechanicalNoisePlayer::startVoice (const NoiseSample& sample, float gain, float left, float right, float coefficient) noexcept
{
    // An empty recording or a gain that is not above 0 starts no voice.
    if (sample.audio.getNumSamples() <= 0 || ! (gain > 0.0f))
        return;

    MechanicalVoice* voice = nullptr;
    for (auto& v : voices)
    {
        if (! v.active)
        {
            voice = &v;
            break;
        }
    }

    if (voice == nullptr)
    {
        // Steals the voice furthest through its sample, counting a voice without one as fully
        // through; ties go to the earlier voice, and because furthest starts at -1, a voice is
        // always chosen.
        double furthest = -1.0;
        for (auto& v : voices)
        {
            const double through = v.sample != nullptr ? v.position / (double) v.sample->audio.getNumSamples() : 1.0;
            if (through > furthest)
            {
                furthest = through;
                voice = &v;
            }
        }
    }

    voice->active = true;
    // The noise begins eventOffset frames into the next rendered block, where its event fell.
    voice->delay = eventOffset;
    voice->sample = &sample;
    voice->position = 0.0;
    // Resamples from the file's rate; e.g. a 48 kHz file at a 44.1 kHz host steps about 1.088
    // frames per output frame.
    voice->step = sampleRate > 0.0 ? sample.sampleRate / sampleRate : 1.0;
    voice->gain = gain;
    voice->panLeft = left;
    voice->panRight = right;
    voice->lowpassCoeff = coefficient;
    // Cleared so a stolen voice does not carry the previous noise's filter memory.
    voice->filterState = {};
}

void MechanicalNoisePlayer::renderBlock (juce::AudioBuffer<float>& output) noexcept
{
    // The callback runs when a newly published bank is taken, stopping every voice before any of
    // them reads a sample.
    bank.adoptParkOnly ([this] (MechanicalNoiseBank*, MechanicalNoiseBank*) noexcept { stopAllVoices(); });

    const int c = output.getNumChannels();
    const int n = output.getNumSamples();
    float* out0 = c > 0 ? output.getWritePointer (0) : nullptr;
    float* out1 = c > 1 ? output.getWritePointer (1) : nullptr;

    for (auto& v : voices)
    {
        if (! v.active)
            continue;
        if (v.sample == nullptr)
        {
            v.active = false;
            continue;
        }

        const auto& audio = v.sample->audio;
        const int length = audio.getNumSamples();
        // Plays in stereo only when both the output and the sample have two channels; a stereo
        // sample into a mono output plays only its channel 0.
        const bool stereo = c >= 2 && audio.getNumChannels() >= 2;
        const float* in0 = audio.getReadPointer (0);
        const float* in1 = stereo ? audio.getReadPointer (1) : nullptr;

        int frame = 0;
        if (v.delay > 0)
        {
            // A delay longer than the block skips the whole block; e.g. 100 frames in a 64-frame
            // block leaves 36 for the next block.
            const int skip = std::min (n, v.delay);
            frame = skip;
            v.delay -= skip;
        }

        for (; frame < n; ++frame)
        {
            // Stops at the last frame, so the interpolation's second index never runs past the
            // end; a one-frame sample ends at once.
            if (v.position >= (double) (length - 1))
            {
                v.active = false;
                break;
            }

            const int i0 = (int) v.position;
            const int i1 = std::min (i0 + 1, length - 1);
            const float t = (float) (v.position - (double) i0);

            const float x0 = (in0[i0] + (in0[i1] - in0[i0]) * t) * v.gain;
            // One-pole low-pass, y += (x − y) × c; with c = 1, y equals the input.
            v.filterState[0] += (x0 - v.filterState[0]) * v.lowpassCoeff;
            const float y0 = v.filterState[0];

            if (stereo)
            {
                const float x1 = (in1[i0] + (in1[i1] - in1[i0]) * t) * v.gain;
                v.filterState[1] += (x1 - v.filterState[1]) * v.lowpassCoeff;
                out0[frame] += y0;
                out1[frame] += v.filterState[1];
            }
            else if (out1 != nullptr)
            {
                // A mono sample into stereo output takes the pan gains.
                out0[frame] += y0 * v.panLeft;
                out1[frame] += y0 * v.panRight;
            }
            else if (out0 != nullptr)
            {
                out0[frame] += y0;
            }

            v.position += v.step;
        }
    }
}

void MechanicalNoisePlayer::releaseBuffers() noexcept
{
    stopAllVoices();
    // Each bank is swapped out for null before deletion, so a second call frees nothing twice.
    delete bank.current.exchange (nullptr);
    delete bank.pending.exchange (nullptr);
    for (auto& r : bank.retired)
        delete r.exchange (nullptr);
}
