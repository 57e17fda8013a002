#include "dsp/LoopPlayer.h"
#include <algorithm>
#include <cmath>

namespace
{
    // Below this a gain is inaudible (-100 dB): a swap needs no fade and a block at this level renders nothing.
    constexpr float silentLoopGain = 0.00001f;

    // The lowest host rate the player accepts; it keeps the resampling increment finite for any prepare call.
    constexpr double minimumHostRate = 8000.0;

    // The seam crossfade lasts a quarter of a second of the loop's own audio...
    constexpr double loopSeamCrossfadeSeconds = 0.25;
    // ...but never more than an eighth of the loop, so short loops still play mostly uncrossfaded.
    constexpr double maxCrossfadeFraction = 0.125;

    // New start phases fall between 0.1 and 0.9 of the loop, so two restarts rarely sound the same opening.
    constexpr double startPhaseLow = 0.1;
    constexpr double startPhaseSpan = 0.8;

    double randomStartPhase (juce::Random& random) noexcept
    {
        return random.nextDouble() * startPhaseSpan + startPhaseLow;
    }

    inline float interpolate (const float* s, int k, double f, int lastFrame) noexcept
    {
        k = juce::jlimit (0, lastFrame, k);
        const float a = s[k];
        return a + (s[std::min (k + 1, lastFrame)] - a) * (float) f;
    }
}

void LoopPlayer::prepare (double newSampleRate, juce::Random& random)
{
    sampleRate = (std::isnan (newSampleRate) || newSampleRate < minimumHostRate) ? minimumHostRate : newSampleRate;
    headA = randomStartPhase (random);
    headB = std::fmod (headA + 0.5, 1.0);
    headsAreFractions = true;
    gain = 0.0f;
}

void LoopPlayer::renderBlock (juce::AudioBuffer<float>& buffer, float targetGain, juce::Random& random) noexcept
{
    if (! std::isfinite (targetGain))
        targetGain = 0.0f;

    // Swap decision. Requests are read once, so a loop published while this block decides is left for the
    // next block (which fades first) rather than swapped in while the old loop is audible.
    const bool clearSeen = slot.clearRequested.load (std::memory_order_acquire);
    const bool pendingSeen = slot.pending.load (std::memory_order_acquire) != nullptr;

    if ((clearSeen || pendingSeen) && slot.current.load (std::memory_order_acquire) != nullptr && gain > silentLoopGain)
    {
        fading = true;
    }
    else
    {
        fading = false;

        if (clearSeen && slot.clearRequested.exchange (false))
        {
            slot.parkOrFree (slot.current.exchange (nullptr));
            gain = 0.0f;
        }

        LayerLoop* adopted = pendingSeen ? slot.pending.exchange (nullptr) : nullptr;

        if (adopted != nullptr)
        {
            slot.parkOrFree (slot.current.exchange (adopted));
            gain = 0.0f;
            const double length = (double) adopted->buffer.getNumSamples();
            headA = randomStartPhase (random) * length;
            headB = length > 0.0 ? std::fmod (length * 0.5 + headA, length) : 0.0;
            headsAreFractions = false;
        }
        else if (headsAreFractions)
        {
            if (const auto* loop = slot.current.load (std::memory_order_acquire))
            {
                const double length = (double) loop->buffer.getNumSamples();
                headA *= length;
                headB *= length;
                headsAreFractions = false;
            }
        }
    }

    const float target = fading ? 0.0f : targetGain;

    const LayerLoop* loop = slot.current.load (std::memory_order_acquire);
    if (loop == nullptr)
    {
        gain = 0.0f;
        return;
    }

    const int n = buffer.getNumSamples();
    const int numOut = std::min (2, buffer.getNumChannels());
    const int length = loop->buffer.getNumSamples();
    const int loopChannels = loop->buffer.getNumChannels();

    // An empty loop has nothing to play; it counts like a silent block.
    if (n < 1 || (target <= silentLoopGain && gain <= silentLoopGain) || length < 1 || loopChannels < 1)
    {
        gain = target;
        return;
    }

    const double L = (double) length;
    const int lastFrame = length - 1;
    const double loopRate = (loop->sampleRate > 0.0 && std::isfinite (loop->sampleRate)) ? loop->sampleRate : sampleRate;
    const double crossfade = std::min (loopRate * loopSeamCrossfadeSeconds, L * maxCrossfadeFraction);
    const double loopEnd = L - crossfade;
    const double increment = loopRate / sampleRate;
    const float step = (target - gain) / (float) n;
    const bool mono = loopChannels == 1;

    float* out[2] = { nullptr, nullptr };
    const float* src[2] = { nullptr, nullptr };
    double* head[2] = { &headA, &headA };
    for (int c = 0; c < numOut; ++c)
    {
        out[c] = buffer.getWritePointer (c); // also marks the buffer as not clear
        src[c] = loop->buffer.getReadPointer (mono ? 0 : c);
        head[c] = (mono && c == 1) ? &headB : &headA;
    }

    // A head at or past the last frame jumps back by loopEnd, landing where the crossfade's head value was
    // reading, so the seam is continuous. The fallback only matters for loops shorter than one increment.
    const auto advance = [&] (double& h) noexcept
    {
        h += increment;
        if (h >= (double) lastFrame)
        {
            h -= loopEnd;
            if (h >= (double) lastFrame || h < 0.0)
                h = loopEnd > 0.0 ? std::fmod (std::max (h, 0.0), loopEnd) : 0.0;
        }
    };

    for (int i = 0; i < n; ++i)
    {
        const float g = gain + (float) i * step;

        for (int c = 0; c < numOut; ++c)
        {
            const double p = *head[c];
            const int k = (int) p;
            const double f = p - (double) k;
            float v;

            if (p < loopEnd)
            {
                v = interpolate (src[c], k, f, lastFrame);
            }
            else
            {
                const double d = p - loopEnd;
                const float theta = (float) (d / crossfade) * juce::MathConstants<float>::halfPi;
                const int j = (int) d;
                const float fromStart = interpolate (src[c], j, d - (double) j, lastFrame);
                const float fromTail = interpolate (src[c], k, f, lastFrame);
                v = std::sin (theta) * fromStart + std::cos (theta) * fromTail;
            }

            out[c][i] += v * g;
        }

        advance (headA);
        advance (headB);
    }

    gain = target;
}
