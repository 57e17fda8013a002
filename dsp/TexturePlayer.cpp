#include "dsp/TexturePlayer.h"
#include <algorithm>
#include <cmath>

namespace
{
    // The scratch holds at least this many frames, so a host announcing tiny blocks still gets texture.
    constexpr int minimumScratchFrames = 16;
    // The presence boost lifts what lies above this corner of a one-pole low-pass.
    constexpr double presenceCornerHz = 900.0;
    // Intensity, level and presence follow their targets with this time constant, once per block.
    constexpr double smoothingSeconds = 0.12;
    // Full intensity lifts the presence band by this much.
    constexpr float presenceDbPerIntensity = 4.0f;
    // Below this an envelope, a level or a gain is inaudible (-100 dB).
    constexpr float silent = 0.00001f;
    // ln(1000): the release falls 60 dB over its time; the attack covers 95 % (e^-3) of its way in its time.
    constexpr double releaseDecades = 6.9078;
    constexpr double attackTimeConstants = 3.0;
    // Short times click; the knobs' ends are held to these.
    constexpr double shortestRelease = 0.1;
    constexpr double shortestAttack = 0.05;
    // A soft note still gives a grain this loud; the velocity adds the rest up to 1.
    constexpr float velocityFloor = 0.35f;
    constexpr float velocitySpan = 0.65f;
    // A sample shorter than this cannot be read by the cubic interpolation.
    constexpr int shortestPlayableLoop = 8;
    // Random start points use the generator's top 24 bits.
    constexpr double randomScale = 1.0 / 16777215.0;

    inline float cubicAt (const float* s, int p, float t, int last) noexcept
    {
        const float sm1 = s[std::max (p - 1, 0)];
        const float s0 = s[p];
        const float s1 = s[std::min (p + 1, last)];
        const float s2 = s[std::min (p + 2, last)];
        return (((sm1 - 2.5f * s0 + 2.0f * s1 - 0.5f * s2) + ((s2 - sm1) * 0.5f + (s0 - s1) * 1.5f) * t) * t
                + (s1 - sm1) * 0.5f) * t + s0;
    }

    inline void wrap (TextureVoice& v) noexcept
    {
        const auto end = (double) v.slot->loopEnd - 1.0;
        const auto span = (double) (v.slot->loopEnd - v.slot->loopStart);
        while (v.position >= end && span > 0.0)
            v.position -= span;
    }
}

void TexturePlayer::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = (std::isfinite (newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 48000.0;
    scratch.setSize (2, std::max (minimumScratchFrames, maxBlockSize));
    scratch.clear();
    presenceCoef = 1.0f - std::exp ((float) (-juce::MathConstants<double>::twoPi * presenceCornerHz / sampleRate));
    for (auto& v : voices)
    {
        v.active = false;
        v.releasing = false;
    }
    level = presenceDb = presenceLowLeft = presenceLowRight = gain = 0.0f;
}

//==============================================================================
void TexturePlayer::requestRelease (int grainId) noexcept
{
    if (grainId == 0)
        return;
    for (auto& entry : releaseRequests)
    {
        int expected = 0;
        if (entry.compare_exchange_strong (expected, grainId, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
    // More requests than voices waiting: releasing every grain is better than leaving one sounding for good.
    releaseAllRequested.store (true, std::memory_order_release);
}

void TexturePlayer::requestReleaseAll() noexcept
{
    releaseAllRequested.store (true, std::memory_order_release);
}

void TexturePlayer::honourReleaseRequests() noexcept
{
    if (releaseAllRequested.load (std::memory_order_relaxed) && releaseAllRequested.exchange (false, std::memory_order_acquire))
        for (auto& v : voices)
            if (v.active)
                v.releasing = true;

    for (auto& entry : releaseRequests)
        if (entry.load (std::memory_order_relaxed) != 0)
            if (const int id = entry.exchange (0, std::memory_order_acquire); id != 0)
                for (auto& v : voices)
                    if (v.active && v.id == id)
                    {
                        v.releasing = true;
                        break;
                    }
}

void TexturePlayer::releaseGrain (int grainId) noexcept
{
    honourReleaseRequests();
    for (auto& v : voices)
        if (v.active && v.id == grainId)
        {
            v.releasing = true;
            return;
        }
}

void TexturePlayer::releaseAll() noexcept
{
    honourReleaseRequests();
    for (auto& v : voices)
        if (v.active)
            v.releasing = true;
}

bool TexturePlayer::hasActiveVoices() const noexcept
{
    return std::any_of (voices.begin(), voices.end(), [] (const TextureVoice& v) { return v.active; });
}

void TexturePlayer::stopAllVoices() noexcept
{
    for (auto& v : voices)
    {
        v.active = false;
        v.slot = nullptr;
    }
}

//==============================================================================
int TexturePlayer::startGrain (int note, float velocity) noexcept
{
    honourReleaseRequests();

    const auto* set = setSlot.current.load (std::memory_order_relaxed);
    if (set == nullptr)
        return 0;

    int s = (note - (TextureSet::firstNote - 1)) / TextureSet::noteStep; // truncates towards zero
    s = juce::jlimit (0, TextureSet::numSlots - 1, s);
    if (set->slots[(size_t) s] == nullptr)
    {
        const int nearest = set->nearest[(size_t) s];
        if (nearest >= TextureSet::numSlots)
            return 0;
        s = nearest;
    }
    const TextureSlot* sample = set->slots[(size_t) s].get();
    if (sample == nullptr || sample->loopEnd < shortestPlayableLoop)
        return 0;

    // The first free voice; else the quietest releasing one; else the quietest of all.
    const int count = juce::jlimit (1, maxVoices, voiceCount.load (std::memory_order_relaxed));
    int chosen = -1;
    for (int i = 0; i < count && chosen < 0; ++i)
        if (! voices[(size_t) i].active)
            chosen = i;
    for (int pass = 0; pass < 2 && chosen < 0; ++pass)
    {
        float lowest = 0.0f;
        for (int i = 0; i < count; ++i)
        {
            const auto& v = voices[(size_t) i];
            if ((pass == 1 || v.releasing) && (chosen < 0 || v.envelope < lowest))
            {
                chosen = i;
                lowest = v.envelope;
            }
        }
    }
    if (chosen < 0)
        chosen = 0;

    const auto r = nextRandom() >> 8;
    // Ids count up and wrap (in unsigned arithmetic), skipping 0, which means "no grain" to the piano side.
    nextId = (int) ((juce::uint32) nextId + 1u);
    if (nextId == 0)
        nextId = 1;

    auto& v = voices[(size_t) chosen];
    v.active = true;
    v.releasing = false;
    v.startDelay = std::max (0, eventOffset);
    v.slot = sample;
    v.position = r * randomScale * std::max (sample->loopEnd - sample->loopStart - 1, 1) + sample->loopStart;
    v.semitones = (float) (note - sample->note);
    v.gain = juce::jlimit (0.0f, 1.0f, std::isfinite (velocity) ? velocity : 0.0f) * velocitySpan + velocityFloor;
    v.envelope = 0.0f;
    v.id = nextId;
    return v.id;
}

//==============================================================================
double TexturePlayer::ratioOf (const TextureVoice& v, float detune) const noexcept
{
    return std::pow (2.0, (detune + v.semitones) / 12.0) * (v.slot->sampleRate / sampleRate);
}

void TexturePlayer::mixVoices (int m, float detune, float rho, float alpha) noexcept
{
    float* mixL = scratch.getWritePointer (0);
    float* mixR = scratch.getWritePointer (1);
    std::fill (mixL, mixL + m, 0.0f);
    std::fill (mixR, mixR + m, 0.0f);

    for (auto& v : voices)
    {
        if (! v.active || v.slot == nullptr)
            continue;

        const auto ratio = ratioOf (v, detune);
        int f0 = 0;
        if (v.startDelay > 0)
        {
            f0 = std::min (m, v.startDelay);
            v.startDelay -= f0;
        }

        const auto& b = v.slot->buffer;
        const float* s0 = b.getReadPointer (0);
        const float* s1 = b.getNumChannels() > 1 ? b.getReadPointer (1) : s0;
        const int last = v.slot->loopEnd - 1;

        for (int j = f0; j < m; ++j)
        {
            wrap (v);
            if (v.releasing)
            {
                v.envelope *= rho;
                if (v.envelope < silent)
                {
                    v.active = false;
                    break;
                }
            }
            else
            {
                v.envelope += (1.0f - v.envelope) * (1.0f - alpha);
            }

            const int p = juce::jlimit (0, last, (int) v.position);
            const auto t = (float) (v.position - std::floor (v.position));
            const float g = v.envelope * v.gain;
            mixL[j] += cubicAt (s0, p, t, last) * g;
            mixR[j] += cubicAt (s1, p, t, last) * g;
            v.position += ratio;
        }
    }
}

void TexturePlayer::mixToOutput (float* outL, float* outR, int m, float presence, float firstGain, float step) noexcept
{
    const float* mixL = scratch.getReadPointer (0);
    const float* mixR = scratch.getReadPointer (1);

    if (presence - 1.0f > 0.0001f)
    {
        const float boost = presence - 1.0f;
        for (int j = 0; j < m; ++j)
        {
            const float g = firstGain + (float) (j + 1) * step;
            presenceLowLeft += (mixL[j] - presenceLowLeft) * presenceCoef;
            presenceLowRight += (mixR[j] - presenceLowRight) * presenceCoef;
            outL[j] += (mixL[j] + (mixL[j] - presenceLowLeft) * boost) * g;
            if (outR != nullptr)
                outR[j] += (mixR[j] + (mixR[j] - presenceLowRight) * boost) * g;
        }
    }
    else
    {
        for (int j = 0; j < m; ++j)
        {
            const float g = firstGain + (float) (j + 1) * step;
            outL[j] += mixL[j] * g;
            if (outR != nullptr)
                outR[j] += mixR[j] * g;
        }
    }
}

//==============================================================================
void TexturePlayer::renderBlock (juce::AudioBuffer<float>& buffer, float targetGain, float detune, float intensity,
                                 float attackSeconds, float releaseSeconds) noexcept
{
    // Set adoption: the voices let go of the old set before it is parked, since its publisher may free it then.
    setSlot.clearParkOnly ([this] (TextureSet*, TextureSet*) noexcept { stopAllVoices(); });
    setSlot.adoptParkOnly ([this] (TextureSet*, TextureSet*) noexcept { stopAllVoices(); });

    honourReleaseRequests();

    const int n = buffer.getNumSamples();
    if (n <= 0 || buffer.getNumChannels() < 1)
        return;

    if (! std::isfinite (targetGain)) targetGain = 0.0f;
    if (! std::isfinite (detune)) detune = 0.0f;
    if (! std::isfinite (intensity)) intensity = 0.0f;
    const double release = std::max (std::isfinite (releaseSeconds) ? (double) releaseSeconds : 0.0, shortestRelease);
    const double attack = std::max (std::isfinite (attackSeconds) ? (double) attackSeconds : 0.0, shortestAttack);

    const float i = juce::jlimit (0.0f, 1.0f, intensity);
    const float k = std::exp ((float) (-n / (smoothingSeconds * sampleRate)));
    level += (i * i - level) * (1.0f - k);
    presenceDb += (presenceDbPerIntensity * i - presenceDb) * (1.0f - k);

    const auto rho = (float) std::exp (-releaseDecades / (release * sampleRate));
    const auto alpha = (float) std::exp (-attackTimeConstants / (attack * sampleRate));

    if (! hasActiveVoices() || targetGain <= 0.0f || level < silent)
    {
        // Nothing is heard, but the grains keep their time: envelopes and positions move on by the block.
        const auto blockFall = (float) std::exp (-releaseDecades * n / (release * sampleRate));
        const auto blockRise = 1.0f - (float) std::exp (-attackTimeConstants * n / (attack * sampleRate));
        for (auto& v : voices)
        {
            if (! v.active || v.slot == nullptr)
                continue;
            if (v.releasing)
            {
                v.envelope *= blockFall;
                if (v.envelope < silent)
                    v.active = false;
            }
            else
            {
                v.envelope += (1.0f - v.envelope) * blockRise;
            }
            v.position += ratioOf (v, detune) * n;
            wrap (v);
        }
        gain = targetGain * level;
        return;
    }

    const float target = targetGain * level;
    const int pieceLength = scratch.getNumSamples();
    if (pieceLength <= 0)
    {
        gain = target; // not prepared: nothing to mix into
        return;
    }

    // The scratch holds the prepared block size: a longer block is mixed in pieces of that size. The gain ramps
    // over the whole block, so the pieces join as one block would.
    const float presence = presenceDb <= -100.0f ? 0.0f : std::pow (10.0f, presenceDb / 20.0f);
    const float startGain = gain;
    const float step = (target - startGain) / (float) n;
    float* outL = buffer.getWritePointer (0);
    float* outR = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int start = 0; start < n; start += pieceLength)
    {
        const int m = std::min (pieceLength, n - start);
        mixVoices (m, detune, rho, alpha);
        mixToOutput (outL + start, outR != nullptr ? outR + start : nullptr, m, presence, startGain + (float) start * step, step);
    }

    gain = target;
    if (! std::isfinite (presenceLowLeft)) presenceLowLeft = 0.0f;
    if (! std::isfinite (presenceLowRight)) presenceLowRight = 0.0f;
}
