/*
 * Loads up to three looped recordings, one each for low, mid and high intensity, into a
 * SampleTriple on a loader thread, and plays one of them as a continuous bed on the audio thread.
 * Each renderBlock first adopts a newly published triple, restarting the loop silent. Note
 * activity raises an activity value that decays frame by frame, and the level follows it with
 * separate attack and release rates. A change of intensity crossfades from the old recording to
 * the new at the same loop position. The loop hides its join by fading the recording's end into
 * its beginning over a seam, and it wraps to the end of that seam.
 */
#include "engine/MovementNoises.h"
#include "engine/PlayerBankFiles.h"
#include "processor/UserFiles.h"
#include <cmath>
#include <memory>

namespace
{
    /** Each intensity is a long loop; more than this of a file is not kept in memory. */
    constexpr double movementFileSeconds = 30.0;
    /** Rate a bank reports when no file gave one. */
    constexpr double movementFallbackRate = 96000.0;

    /** Whether a buffer of the bank is there and long enough to loop. */
    bool playable (const SampleTriple& triple, int index) noexcept
    {
        // The player refuses a recording with no more than minPlayableFrames frames or no
        // channels, as well as one that never loaded.
        return triple.present[(size_t) index]
            && triple.buffers[(size_t) index].getNumSamples() > MovementNoisePlayer::minPlayableFrames
            && triple.buffers[(size_t) index].getNumChannels() > 0;
    }
}

SampleTriple* scanMovementFolder (const juce::File& folder, juce::AudioFormatManager& formats, const juce::Thread* thread,
                                  DecodeBudget* decodeBudget)
{
    if (! folder.isDirectory())
        return nullptr;

    auto triple = std::make_unique<SampleTriple>();
    triple->sampleRate = movementFallbackRate;

    // A null thread is never asked to exit.
    const auto asked = [thread] { return thread != nullptr && thread->threadShouldExit(); };
    static const char* const names[] = { "low", "mid", "high" };
    bool any = false;
    FolderDecodeBudget budget (decodeBudget, DecodeSlot::movement, lifelineOf (thread));

    // A stop request is checked before each of the three files.
    for (int i = 0; i < 3 && ! asked(); ++i)
    {
        // Only a regular file counts: a FIFO named like a recording would block the loader in opening it.
        auto file = folder.getChildFile (juce::String (names[i]) + ".wav");
        // The .flac file is tried only when there is no regular .wav file of that name.
        if (! isRegularFile (file))
            file = folder.getChildFile (juce::String (names[i]) + ".flac");

        auto reader = openBankFile (formats, file);
        if (reader == nullptr)
            continue;

        const int frames = bankFileFrameLimit (*reader, movementFileSeconds);
        // A recording too short to loop is skipped before anything is decoded.
        if (frames <= MovementNoisePlayer::minPlayableFrames)
            continue;

        auto& buffer = triple->buffers[(size_t) i];
        if (! readBankFile (*reader, frames, buffer, budget, file))
        {
            // A failed read empties the buffer, and present stays false for that slot.
            buffer.setSize (0, 0);
            continue;
        }

        triple->present[(size_t) i] = true;
        // The whole triple reports one rate, that of the last file to load.
        triple->sampleRate = reader->sampleRate > 0.0 ? reader->sampleRate : movementFallbackRate;
        any = true;
    }

    // A stop request discards whatever loaded.
    if (asked() || ! any)
        return nullptr;

    // Only a triple that is returned reaches keep.
    budget.keep();
    return triple.release();
}

void MovementNoisePlayer::prepare (double newSampleRate) noexcept
{
    // Written as "not above 0" so that a rate that is not a number falls back too.
    const double r = newSampleRate > 0.0 ? newSampleRate : defaultSampleRate;
    sampleRate = r;
    position = 0.0;
    level = 0.0f;
    activity = 0.0f;
    // Per-frame decay: activity falls to 1/e of its value after activitySeconds.
    activityDecay = (float) std::exp (-1.0 / (activitySeconds * r));
    // One-pole coefficients: the level covers about 63% of the gap to its target in attackSeconds
    // when rising and in releaseSeconds when falling.
    attackCoeff = (float) (1.0 - std::exp (-1.0 / (attackSeconds * r)));
    releaseCoeff = (float) (1.0 - std::exp (-1.0 / (releaseSeconds * r)));
    previousLayer = -1;
    crossfade = 1.0f;
    // The max keeps the step at or below 1, so even at a very low rate a crossfade takes at least
    // one frame.
    crossfadeStep = (float) (1.0 / std::max (1.0, crossfadeSeconds * r));
}

int MovementNoisePlayer::loopSeamFrames (int frames) const noexcept
{
    // The seam lasts seamSeconds but at most a quarter of the recording and never less than 1
    // frame, so the weight in readLoopFrame never divides by zero.
    const int seam = std::min ((int) (seamSeconds * sampleRate), frames / 4);
    return seam < 2 ? 1 : seam;
}

float MovementNoisePlayer::readLoopFrame (const float* samples, int frames, int seam, double p) const noexcept
{
    const auto at = [samples, frames] (double pos) noexcept
    {
        const int i = (int) pos;
        const float frac = (float) (pos - (double) i);
        const float x0 = samples[i];
        // The interpolation after the last frame reads frame 0.
        const float x1 = samples[i + 1 < frames ? i + 1 : 0];
        return x0 + (x1 - x0) * frac;
    };

    if (p >= (double) frames)
        p = std::fmod (p, (double) frames);

    const float a = at (p);
    // Within the last seam frames the end is mixed with the beginning; e.g. with 1000 frames and a
    // 100-frame seam, p = 950 gives q = 50 and w = 0.5, so half of frame 950 plus half of frame
    // 50.
    const double seamStart = (double) (frames - seam);
    if (p <= seamStart)
        return a;

    // The end of the recording fades into its beginning over the seam.
    const double q = p - seamStart;
    const float b = at (q);
    const float w = (float) (q / (double) seam);
    return b * w + a * (1.0f - w);
}

float MovementNoisePlayer::readLoopFrame (const juce::AudioBuffer<float>& buffer, int frames, int channel, double p) const noexcept
{
    return readLoopFrame (buffer.getReadPointer (channel), frames, loopSeamFrames (frames), p);
}

void MovementNoisePlayer::renderBlock (juce::AudioBuffer<float>& output, bool on, float volume, int intensity, bool noteActivity) noexcept
{
    // A new bank starts its loop at frame 0, silent, at the intensity already chosen.
    bank.adoptParkOnly ([this] (SampleTriple*, SampleTriple*) noexcept
    {
        // The layer is kept; only the position, level and any crossfade are reset.
        position = 0.0;
        level = 0.0f;
        previousLayer = -1;
        crossfade = 1.0f;
    });

    const SampleTriple* triple = bank.current.load (std::memory_order_acquire);
    if (triple == nullptr)
        return;

    // Silent with nothing to start: the loop does not advance.
    if (level <= 0.0f && activity <= 0.0f && ! (on && noteActivity))
        return;

    const int wanted = juce::jlimit (0, 2, intensity);
    // A switch happens only to an intensity whose recording loaded, and it crossfades from the
    // layer playing.
    if (wanted != layer && triple->present[(size_t) wanted])
    {
        previousLayer = layer;
        layer = wanted;
        crossfade = 0.0f;
    }

    if (layer < 0 || layer > 2 || ! playable (*triple, layer))
        return;

    const auto& current = triple->buffers[(size_t) layer];
    const int length = current.getNumSamples();
    const int seam = loopSeamFrames (length);
    // The old layer joins the crossfade only when its recording is playable.
    const bool hasPrevious = previousLayer >= 0 && previousLayer <= 2 && playable (*triple, previousLayer);
    const auto* previous = hasPrevious ? &triple->buffers[(size_t) previousLayer] : nullptr;
    const int previousLength = hasPrevious ? previous->getNumSamples() : 0;
    const int previousSeam = hasPrevious ? loopSeamFrames (previousLength) : 0;

    // Wraps the position in case the new layer's recording is shorter than the old one.
    if (position >= (double) length)
        position = std::fmod (position, (double) length);

    if (noteActivity)
        activity = 1.0f;

    const double step = triple->sampleRate / sampleRate;
    const int numChannels = output.getNumChannels();
    const int numFrames = output.getNumSamples();
    if (numChannels < 1)
        return;

    // Channel 1 of a stereo recording feeds the right output; a mono one feeds both sides.
    const float* current0 = current.getReadPointer (0);
    const float* current1 = current.getReadPointer (current.getNumChannels() > 1 ? 1 : 0);
    const float* previous0 = hasPrevious ? previous->getReadPointer (0) : nullptr;
    const float* previous1 = hasPrevious ? previous->getReadPointer (previous->getNumChannels() > 1 ? 1 : 0) : nullptr;
    float* left = output.getWritePointer (0);
    float* right = numChannels > 1 ? output.getWritePointer (1) : nullptr;
    const double loopBack = (double) (length - seam);

    for (int i = 0; i < numFrames; ++i)
    {
        // With the noise off, the level releases toward 0 while activity keeps decaying.
        const float target = on ? activity : 0.0f;
        activity *= activityDecay;
        level += (target - level) * (target > level ? attackCoeff : releaseCoeff);
        if (level < silenceFloor)
            level = 0.0f;
        if (activity < silenceFloor)
            activity = 0.0f;

        const bool fading = hasPrevious && crossfade < 1.0f;
        // Equal-power crossfade, whose squared gains sum to 1; e.g. crossfade 0.25 gives the new
        // layer 0.5 and the old 0.866.
        const float currentGain = fading ? std::sqrt (crossfade) : 1.0f;
        const float previousGain = fading ? std::sqrt (1.0f - crossfade) : 0.0f;
        const float gain = level * volume;

        float x0 = readLoopFrame (current0, length, seam, position);
        if (fading)
            x0 = readLoopFrame (previous0, previousLength, previousSeam, position) * previousGain + x0 * currentGain;
        left[i] += gain * x0;

        if (right != nullptr)
        {
            // Stereo when either side of the fade has a second channel; current1 falls back to
            // channel 0 for a mono recording.
            const bool stereo = current.getNumChannels() > 1 || (fading && previous->getNumChannels() > 1);
            if (stereo)
            {
                float x1 = readLoopFrame (current1, length, seam, position);
                if (fading)
                    x1 = readLoopFrame (previous1, previousLength, previousSeam, position) * previousGain + x1 * currentGain;
                right[i] += gain * x1;
            }
            else
            {
                right[i] += gain * x0;
            }
        }

        if (fading)
            crossfade = std::min (crossfade + crossfadeStep, 1.0f);

        // Past the end the loop continues from the end of the seam, where the fade into the beginning ended.
        position += step;
        if (position >= (double) length)
            position = (double) seam + std::fmod (position - (double) length, loopBack);
    }
}
