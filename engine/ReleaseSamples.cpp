/*
 * Loads the damper-release recordings of a library and plays them on 24 voices of their own. On
 * the loader thread, scanReleaseFolder reads each note's close, overhead and room files into a
 * ReleaseBank, charging their decoded memory to the release slot of a DecodeBudget, and sorts each
 * note's samples by velocity. On the audio thread, renderBlock first adopts a newly published
 * bank, stopping every voice so none points into the old one. trigger picks the sample and a
 * voice, and renderBlock mixes each voice's audible microphones into the output. prepare sets the
 * rate and fade length before any block runs.
 */
#include "engine/ReleaseSamples.h"
#include "engine/MidiVelocity.h"
#include "engine/PlayerBankFiles.h"
#include "engine/SampleFiles.h"
#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    /** Frames of the longest loaded microphone of a sample. */
    int longestLoadedFrames (const SampleTriple& sample) noexcept
    {
        // Microphones that are not present add nothing, so a sample with none loaded gives 0, and
        // renderBlock then stops its voice.
        int frames = 0;
        for (size_t m = 0; m < sample.buffers.size(); ++m)
            if (sample.present[m])
                frames = std::max (frames, sample.buffers[m].getNumSamples());
        return frames;
    }

    /** Linear interpolation between frames i and i + 1 (the caller keeps i + 1 inside the buffer). */
    inline float lerp (const float* x, int i, float f) noexcept
    {
        // f runs from 0 to 1, so f = 0.25 gives x[i] plus a quarter of the way to x[i + 1].
        return x[i] + (x[i + 1] - x[i]) * f;
    }
}

//==============================================================================
void ReleaseSamplePlayer::prepare (double newSampleRate) noexcept
{
    // A rate that is 0, negative, NaN or infinite falls back to 48000 with a one-frame fade; at
    // 44100 the fade is floor(176.4) = 176 frames.
    const bool usable = newSampleRate > 0.0 && std::isfinite (newSampleRate);
    sampleRate = usable ? newSampleRate : defaultSampleRate;
    const double frames = usable ? std::floor (fadeSeconds * newSampleRate) : 0.0;
    // At least one frame, so the fade divisions in renderBlock never divide by zero.
    fadeFrames = (int) std::clamp (frames, 1.0, (double) std::numeric_limits<int>::max());
    stopAllVoices();
}

void ReleaseSamplePlayer::stopAllVoices() noexcept
{
    for (auto& voice : voices)
        voice = ReleaseVoice {};
}

float ReleaseSamplePlayer::heldGain (double heldSeconds) noexcept
{
    // Held 1.15 s gives 1 − 1.0 × 0.13 = 0.87; held 0.1 s exceeds 1 and is clamped to 1; held 10 s
    // goes below 0.5 and is clamped to 0.5.
    return (float) std::clamp (1.0 - (heldSeconds - fullGainHeldSeconds) * gainLossPerHeldSecond, minimumHeldGain, 1.0);
}

void ReleaseSamplePlayer::trigger (int note, float velocity, float baseGain, double heldSeconds,
                                   const std::array<float, 3>& micGains) noexcept
{
    const auto* current = bank.current.load (std::memory_order_relaxed);
    // Written as ! (baseGain > 0) so that a NaN gain is rejected too.
    if (current == nullptr || ! (baseGain > 0.0f) || note < 0 || note > 127)
        return;

    const auto& list = current->samples[(size_t) note];
    if (list.empty())
        return;

    // The nearest recorded velocity; the list is ascending, so a tie keeps the lower one.
    const int target = std::max (1, toMidiVelocity (velocity));
    const SampleTriple* chosen = nullptr;
    int bestDistance = std::numeric_limits<int>::max();
    for (const auto& candidate : list)
    {
        const int distance = std::abs (candidate.velocity - target);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            chosen = &candidate;
        }
    }

    // A free voice, else the one furthest through its sample: its sound is the quietest to cut.
    ReleaseVoice* voice = nullptr;
    for (auto& v : voices)
    {
        if (! v.active)
        {
            voice = &v;
            // A free voice has no earlier sound to cross-fade, so its tail is cleared.
            voice->tailLeft = voice->tailRight = 0.0f;
            voice->tailCount = 0;
            break;
        }
    }

    if (voice == nullptr)
    {
        // Starting below 0 lets a voice still at position 0 be stolen.
        double furthest = -1.0;
        for (auto& v : voices)
        {
            if (v.sample == nullptr)
                continue;
            const int frames = longestLoadedFrames (*v.sample);
            // Progress as a fraction, so samples of different lengths compare fairly; a zero
            // length divides by 1 instead.
            const double through = v.position / (frames > 0 ? (double) frames : 1.0);
            if (through > furthest)
            {
                furthest = through;
                voice = &v;
            }
        }

        if (voice == nullptr)
            return;

        // The stolen voice's last output fades out linearly over fadeFrames under the new sound,
        // so the cut does not jump.
        voice->tailLeft = voice->lastLeft;
        voice->tailRight = voice->lastRight;
        voice->tailCount = fadeFrames;
    }

    voice->active = true;
    voice->sample = chosen;
    voice->position = 0.0;
    voice->gain = heldGain (heldSeconds) * baseGain;
    voice->micGain = micGains;
    voice->lastLeft = voice->lastRight = 0.0f;
    // The sound starts at the event's offset inside the next rendered block.
    voice->delay = eventOffset;
}

void ReleaseSamplePlayer::renderBlock (juce::AudioBuffer<float>& output) noexcept
{
    // A new bank takes over only when the old one can be parked; the voices let go of the old one first.
    bank.adoptParkOnly ([this] (ReleaseBank*, ReleaseBank*) noexcept { stopAllVoices(); });

    const int channels = output.getNumChannels();
    const int n = output.getNumSamples();
    if (n < 1)
        return;

    // A mono output gets only the left mix; with no channels the voices still advance.
    float* outLeft = channels >= 1 ? output.getWritePointer (0) : nullptr;
    float* outRight = channels >= 2 ? output.getWritePointer (1) : nullptr;
    const float fade = (float) fadeFrames;

    for (auto& voice : voices)
    {
        if (! voice.active)
            continue;

        if (voice.sample == nullptr)
        {
            voice.active = false;
            continue;
        }

        const auto& sample = *voice.sample;
        const int length = longestLoadedFrames (sample);
        if (length == 0)
        {
            voice.active = false;
            continue;
        }

        // A 96 kHz recording at a 48 kHz host steps 2 frames per output frame.
        const double step = sample.sampleRate / sampleRate;

        // Which microphones to read: loaded and audible. Mono recordings feed both sides from channel 0.
        const float* micLeft[3] {};
        const float* micRight[3] {};
        int micFrames[3] {};
        float micGain[3] {};
        int mics = 0;
        for (size_t m = 0; m < 3; ++m)
        {
            const auto& buffer = sample.buffers[m];
            if (! sample.present[m] || voice.micGain[m] < silentMicGain || buffer.getNumChannels() < 1)
                continue;
            micLeft[mics] = buffer.getReadPointer (0);
            micRight[mics] = buffer.getReadPointer (buffer.getNumChannels() >= 2 ? 1 : 0);
            micFrames[mics] = buffer.getNumSamples();
            micGain[mics] = voice.micGain[m];
            ++mics;
        }

        // With a delay of 100 and 64-frame blocks, the first block skips all 64 frames, and the
        // next starts at frame 36.
        int frame = 0;
        if (voice.delay >= 1)
        {
            const int skip = std::min (n, voice.delay);
            frame = skip;
            voice.delay -= skip;
        }

        for (; frame < n; ++frame)
        {
            const int i = (int) voice.position;
            // The voice stops one frame early because lerp reads frame i + 1.
            if (i >= length - 1)
            {
                voice.active = false;
                break;
            }

            const float f = (float) (voice.position - (double) i);
            float left = 0.0f, right = 0.0f;
            for (int k = 0; k < mics; ++k)
            {
                // A microphone shorter than the longest one drops out on its own while the others
                // play on.
                if (i < micFrames[k] - 1)
                {
                    left += micGain[k] * lerp (micLeft[k], i, f);
                    right += micGain[k] * lerp (micRight[k], i, f);
                }
            }

            left *= voice.gain;
            right *= voice.gain;
            // Fade-in by sample position: at position 88 of a 176-frame fade the output is at half
            // gain.
            if (voice.position < (double) fadeFrames)
            {
                const float in = (float) (voice.position / (double) fadeFrames);
                left *= in;
                right *= in;
            }

            if (voice.tailCount > 0)
            {
                // The tail starts at full weight and loses 1/fadeFrames per frame.
                const float remaining = (float) voice.tailCount / fade;
                --voice.tailCount;
                left += remaining * voice.tailLeft;
                right += remaining * voice.tailRight;
            }

            if (outLeft != nullptr)
                outLeft[frame] += left;
            if (outRight != nullptr)
                outRight[frame] += right;
            // Stored after the tail is added, so a later steal continues from what was actually
            // heard.
            voice.lastLeft = left;
            voice.lastRight = right;
            voice.position += step;
        }
    }
}

//==============================================================================
ReleaseBank* scanReleaseFolder (const juce::File& folder, juce::AudioFormatManager& formats, int micMask, const juce::Thread* thread,
                                DecodeBudget* decodeBudget)
{
    const auto closeFolder = folder.getChildFile ("close");
    if (! closeFolder.isDirectory())
        return nullptr;

    const std::array<juce::File, 3> micFolders { closeFolder, folder.getChildFile ("overhead"), folder.getChildFile ("room") };
    auto bank = std::make_unique<ReleaseBank>();
    // Without keep(), the destructor returns the slot to its earlier charge, so every early return
    // below gives back what this scan took.
    FolderDecodeBudget budget (decodeBudget, DecodeSlot::release, lifelineOf (thread)); // the three microphones' folders together

    for (const auto& file : listSampleFiles (closeFolder))
    {
        // The unique_ptr frees the partly built bank.
        if (thread != nullptr && thread->threadShouldExit())
            return nullptr;

        int note = 0, velocity = 0, take = 0;
        // Only the first take is used, so each note has at most one sample per velocity.
        if (! parseSampleFileName (file.getFileNameWithoutExtension(), note, velocity, take) || note > 127 || take != 1)
            continue;

        SampleTriple sample;
        sample.velocity = velocity;
        bool anyMic = false;

        for (size_t m = 0; m < micFolders.size(); ++m)
        {
            // Bit m of micMask selects microphone m: close, overhead, room.
            if ((micMask & (1 << m)) == 0)
                continue;

            const auto path = findMicSampleFile (file, micFolders[m]);
            if (path.isEmpty())
                continue;

            auto reader = openBankFile (formats, juce::File (path));
            if (reader == nullptr)
                continue;

            const int frames = bankFileFrameLimit (*reader, ReleaseSamplePlayer::maxSampleSeconds);
            if (! readBankFile (*reader, frames, sample.buffers[m], budget, juce::File (path)))
            {
                // Frees whatever a failed read left, so the microphone counts as absent.
                sample.buffers[m].setSize (0, 0);
                continue;
            }

            sample.present[m] = true;
            // Each loaded microphone overwrites this rate, and renderBlock steps every microphone
            // of the sample by it.
            sample.sampleRate = reader->sampleRate;
            anyMic = true;
        }

        if (anyMic)
        {
            bank->samples[(size_t) note].push_back (std::move (sample));
            bank->loaded = true;
        }
    }

    // Ascending order gives trigger's tie rule, which keeps the lower velocity.
    for (auto& list : bank->samples)
        std::sort (list.begin(), list.end(), [] (const SampleTriple& a, const SampleTriple& b) { return a.velocity < b.velocity; });

    if (! bank->loaded)
        return nullptr;
    // The charge is kept only for a bank that is returned; the caller owns the raw pointer.
    budget.keep();
    return bank.release();
}
