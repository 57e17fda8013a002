#include "engine/PianoVoice.h"
#include "engine/DiskStreamer.h"
#include "engine/MidiVelocity.h"
#include "engine/PianoKeys.h"
#include "engine/SamplePlayers.h"
#include "engine/SamplerEngine.h"
#include "dsp/TexturePlayer.h"
#include "dsp/Turns.h"
#include "processor/TuningTable.h"
#include <algorithm>
#include <cmath>
#include <limits>

// Every x86-64 processor has SSE2: the voice's render then takes four frames at a time where it can.
#if defined (__SSE2__) || defined (_M_X64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
 #define PIANO_VOICE_FOUR_LANES 1
 #include <emmintrin.h>
#else
 #define PIANO_VOICE_FOUR_LANES 0
#endif

namespace
{
    //==============================================================================
    // The voices' 48-bit linear congruential generator.
    constexpr juce::uint64 mask48 = (juce::uint64 (1) << 48) - 1;
    constexpr juce::uint64 lcgMultiplier = 25214903917ull;
    constexpr juce::uint64 lcgIncrement = 11ull;

    // Seeds. Every generator of a voice is derived from the voice's index (not its address), so that a render
    // repeats exactly from run to run while the 48 voices still humanise differently.
    constexpr juce::uint64 voiceSeedMultiplier = 2654435761ull;
    constexpr juce::uint64 eqSeedMultiplier = 6364136223846793005ull;
    constexpr juce::uint64 burstSeedOffset = 2442080900120ull;

    inline juce::uint64 next48 (juce::uint64 x) noexcept { return (x * lcgMultiplier + lcgIncrement) & mask48; }

    /** The generator state as a number in [0, 1): its upper 32 bits, kept just short of 1. */
    inline double unit48 (juce::uint64 x) noexcept
    {
        return std::min (0.9999999, (double) (juce::uint32) (x >> 16) * (1.0 / 4294967296.0));
    }

    //==============================================================================
    // Note start.

    /** Largest random detune of a note, cents either way. */
    constexpr double humaniseCents = 3.0;
    /** Largest random gain change of a note, as a fraction either way (6 %). */
    constexpr double humaniseGainRange = 0.12;
    /** The random start point falls within the first 3 ms of the sample. */
    constexpr double randomStartSeconds = 0.003;
    /** A retriggered voice fades its previous output out over 4 ms, so the restart has no step. */
    constexpr double restartFadeSeconds = 0.004;
    /** A key let go during the attack lets the attack reach its peak before the damper falls (the hammer strikes
        however short the press), but waits no longer than this after the note starts: the default attack (15 ms)
        peaks in about 22 ms, and through a slower attack, a swell the player chose, a short press stays short. */
    constexpr double longestStrikeSeconds = 0.03;
    /** Raw velocity that stands for the reference level when no velocity curve is set (80 / 127). */
    constexpr float referenceVelocityWithoutCurve = 0.63f;
    constexpr int referenceVelocityIndex = 80;
    /** Dynamics: dB of level offset per velocity step, and the range of the default curve. */
    constexpr float dynamicsDbPerStep = 0.32f;
    constexpr float defaultDynamicRangeDb = 38.0f;
    /** Ceiling of a velocity level after the dynamics scaling (about +9.5 dB). */
    constexpr float maxVelocityLevel = 3.0f;

    //==============================================================================
    // Render.

    /** Frames over which a microphone whose file runs on past its head, but that has no stream, fades out after
        the head's last frame (the same length as the streamer's underrun fade). */
    constexpr int headRunOutFrames = StreamSlot::underrunFadeFrames;
    /** Microphones whose gain stays below this over a block are not read. */
    constexpr float micSilentGain = 0.0001f;
    /** Note pan: notes 21..108 spread over a 0.3 part of the quarter circle, centred. */
    constexpr int lowestPanNote = 21;
    constexpr float panNoteSpan = 87.0f;
    constexpr float panWidth = 0.3f;
    constexpr float panOffset = 0.35f;

    //==============================================================================
    // Release.

    /** Sustain pedal: below 0.3 of its travel the dampers touch the strings, from 0.7 they are fully lifted. */
    constexpr float pedalHalfStart = 0.3f;
    constexpr float pedalHalfWidth = 0.4f;
    /** Pressing the pedal until the damper is below this during a release catches the note again. */
    constexpr float pedalRecatchDamper = 0.5f;
    /** The damper falls when it is above this (pedal) or when min(1 − pressure, damper) reaches it. */
    constexpr float damperDownThreshold = 0.9f;
    /** Half speed bank: no key-release sounds. */
    constexpr int halfSpeedBank = 3;
    constexpr int unaCordaBank = 2;
    /** The kept texture grain of a note survives the voice while the sustain pedal is above this. */
    constexpr float grainPedalThreshold = 0.3f;

    //==============================================================================
    // Catmull-Rom interpolation of four taps at fraction t between p0 and p1.
    inline float catmullRom (float pm1, float p0, float p1, float p2, float t) noexcept
    {
        return ((((p0 - p1) * 1.5f + (p2 - pm1) * 0.5f) * t + (pm1 - 2.5f * p0 + 2.0f * p1 - 0.5f * p2)) * t
                + (p1 - pm1) * 0.5f) * t + p0;
    }

    /** Per block and microphone: where its frames come from and how loud it is. */
    struct MicRead
    {
        bool active = false;
        const float* head[2] { nullptr, nullptr };
        int headLength = 0;
        bool runsOnPastHead = false;     // the file continues beyond the head but there is no stream
        StreamSlot* slot = nullptr;
        juce::int64 writePos = 0;        // loaded once per render call
        float gain = 0.0f, gainStep = 0.0f, level = 1.0f;
        int readOffset = 0, lastFrame = 0;

        // The one-pass render's view (set by setDirectRanges): positions i whose taps i - 1 .. i + 2 need no
        // clamping and lie in the head, or in the ring below writePos; whether the ring has no underrun fade running;
        // and the last position read straight from the ring, whose furthest tap the ring must remember as the last
        // value it gave (-1: none since that was written).
        juce::int64 headLo = 0, headHi = -1, ringLo = 0, ringHi = -1;
        bool ringSteady = false;
        juce::int64 lastRingIndex = -1;
        const float* ring[2] { nullptr, nullptr };
    };

    inline bool ringIsSteady (const MicRead& mic, bool twoChannels) noexcept
    {
        return mic.slot != nullptr && mic.slot->underrunFade[0] == 0 && (! twoChannels || mic.slot->underrunFade[1] == 0);
    }

    /** The ranges of positions whose four taps are read directly (see MicRead), for this render call. */
    inline void setDirectRanges (MicRead& mic, int headFrames, int lastTap, bool twoChannels) noexcept
    {
        using int64 = juce::int64;
        constexpr int64 none = std::numeric_limits<int64>::max();
        const int64 off = mic.readOffset;
        const int64 commonHi = std::min ((int64) lastTap - 2, (int64) mic.lastFrame - 2 - off);
        mic.headLo = std::max<int64> (1, 1 - off);
        mic.headHi = std::min ({ commonHi, (int64) mic.headLength - 3 - off,
                                 mic.slot != nullptr ? (int64) headFrames - 3 - off : none });
        mic.ringLo = std::max<int64> (1, (int64) headFrames + 1 - off);
        mic.ringHi = mic.slot != nullptr ? std::min (commonHi, mic.writePos - 3 - off) : -1;
        mic.ringSteady = ringIsSteady (mic, twoChannels);
        mic.lastRingIndex = -1;
        if (mic.slot != nullptr)
        {
            mic.ring[0] = mic.slot->ring (0);
            mic.ring[1] = twoChannels ? mic.slot->ring (1) : mic.ring[0];
        }
    }

    /** One tap: source frame p of channel ch of a microphone (head or ring). */
    inline float readMic (MicRead& mic, int ch, juce::int64 p, int headFrames) noexcept
    {
        const juce::int64 f = std::min ((juce::int64) mic.lastFrame, p + mic.readOffset);

        if (mic.slot != nullptr && f >= headFrames)
            return mic.slot->readFrame (ch, f, mic.writePos);

        if (mic.headLength <= 0)
            return 0.0f;

        const float* data = mic.head[ch];

        if (f < 0)
            return data[0];

        if (f >= mic.headLength)
        {
            const float last = data[mic.headLength - 1];

            if (! mic.runsOnPastHead)
                return last;

            // No stream for the rest of the file: fade out from the head's last frame, as an underrun does.
            const auto beyond = std::min<juce::int64> (f - mic.headLength + 1, headRunOutFrames);
            return last * (1.0f - (float) beyond / (float) headRunOutFrames);
        }

        return data[f];
    }

    /** Cache lines fetched ahead per channel and call: a 256-sample block at twice the recorded rate; the reads
        beyond are left to the hardware's own prefetching. */
    constexpr int maxPrefetchLines = 128;
    constexpr juce::int64 framesPerLine = 64 / (juce::int64) sizeof (float);

    /** Prefetch hints: into every cache level (for the frames the call reads now), or up to the second level (for
        the next call's, which is rendered after every other voice's: the first level would not keep them). */
    constexpr int nearCaches = 3, secondLevelCache = 2;

    template <int locality = nearCaches>
    inline void prefetchLine (const float* p) noexcept
    {
       #if defined (__GNUC__) || defined (__clang__)
        __builtin_prefetch (p, 0, locality);
       #else
        juce::ignoreUnused (p);
       #endif
    }

    /** Prefetches the source frames from .. to (inclusive) of channel data, a ring when mask is not 0. */
    template <int locality = nearCaches>
    inline void prefetchFrames (const float* data, juce::int64 from, juce::int64 to, juce::int64 mask) noexcept
    {
        if (to < from)
            return;
        to = std::min (to, from + framesPerLine * maxPrefetchLines);
        for (auto f = from; f <= to + framesPerLine - 1; f += framesPerLine)
            prefetchLine<locality> (data + (mask != 0 ? (std::min (f, to) & mask) : std::min (f, to)));
    }

    /** Prefetches what a microphone reads for positions first .. last: head frames and ring frames below writePos. */
    template <int locality = nearCaches>
    inline void prefetchMicFrames (MicRead& mic, double first, double last, int headFrames, bool twoChannels) noexcept
    {
        using int64 = juce::int64;
        const int64 from = std::max<int64> (0, (int64) first - 1 + mic.readOffset);
        const int64 to = std::min<int64> (mic.lastFrame, (int64) last + 2 + mic.readOffset);
        const int channels = twoChannels ? 2 : 1;

        const int64 headEnd = std::min<int64> (mic.headLength, mic.slot != nullptr ? headFrames : mic.headLength) - 1;
        if (mic.headLength > 0 && from <= headEnd)
            for (int c = 0; c < channels; ++c)
                prefetchFrames<locality> (mic.head[c], from, std::min (to, headEnd), 0);

        if (mic.slot != nullptr)
        {
            const int64 ringFrom = std::max<int64> (from, headFrames);
            const int64 ringTo = std::min (to, mic.writePos - 1);
            if (ringFrom <= ringTo)
                for (int c = 0; c < channels; ++c)
                    prefetchFrames<locality> (mic.slot->ring (c), ringFrom, ringTo, StreamSlot::ringMask);
        }
    }

    /** The interpolated values of one microphone (channel 0 into left, channel 1 into right when twoChannels) for
        the frames whose positions are given. Where all four taps of a frame lie in the head, or in the ring below
        the loaded writePos with no underrun fade running, the frames are read directly in runs; any other frame
        goes through readMic tap by tap, which keeps the ring's underrun handling exactly. */
    template <bool twoChannels>
    void readMicFrames (MicRead& mic, const int* index, const std::array<std::array<float, PianoVoice::renderChunkFrames>, 4>& w,
                        float* left, float* right, int count, int headFrames, int lastTap) noexcept
    {
        using int64 = juce::int64;
        const int64 off = mic.readOffset;
        const int64 lastFrame = mic.lastFrame;
        const float* w0 = w[0].data();
        const float* w1 = w[1].data();
        const float* w2 = w[2].data();
        const float* w3 = w[3].data();

        // Positions i whose taps i - 1 .. i + 2 need no clamping and fall in the head, or in the valid ring.
        constexpr int64 none = std::numeric_limits<int64>::max();
        const int64 commonHi = std::min ((int64) lastTap - 2, lastFrame - 2 - off);
        const int64 headLo = std::max<int64> (1, 1 - off);
        const int64 headHi = std::min ({ commonHi, (int64) mic.headLength - 3 - off,
                                         mic.slot != nullptr ? (int64) headFrames - 3 - off : none });
        const int64 ringLo = std::max<int64> (1, (int64) headFrames + 1 - off);
        const int64 ringHi = mic.slot != nullptr ? std::min (commonHi, mic.writePos - 3 - off) : -1;

        int j = 0;

        while (j < count)
        {
            int k = j;

            while (k < count && index[k] >= headLo && index[k] <= headHi)
                ++k;

            if (k > j)
            {
                const float* h0 = mic.head[0];
                const float* h1 = mic.head[1];
                for (int q = j; q < k; ++q)
                {
                    const int f = (int) (index[q] + off - 1);
                    left[q] = w0[q] * h0[f] + w1[q] * h0[f + 1] + w2[q] * h0[f + 2] + w3[q] * h0[f + 3];
                    if constexpr (twoChannels)
                        right[q] = w0[q] * h1[f] + w1[q] * h1[f + 1] + w2[q] * h1[f + 2] + w3[q] * h1[f + 3];
                }
                j = k;
                continue;
            }

            const bool ringSteady = mic.slot != nullptr && mic.slot->underrunFade[0] == 0
                                    && (! twoChannels || mic.slot->underrunFade[1] == 0);

            if (ringSteady)
                while (k < count && index[k] >= ringLo && index[k] <= ringHi)
                    ++k;

            if (k > j)
            {
                constexpr int64 mask = StreamSlot::ringMask;
                const float* r0 = mic.slot->ring (0);
                const float* r1 = twoChannels ? mic.slot->ring (1) : r0;
                for (int q = j; q < k; ++q)
                {
                    const int64 f = index[q] + off - 1;
                    const int64 a = f & mask, b = (f + 1) & mask, c = (f + 2) & mask, d = (f + 3) & mask;
                    left[q] = w0[q] * r0[a] + w1[q] * r0[b] + w2[q] * r0[c] + w3[q] * r0[d];
                    if constexpr (twoChannels)
                        right[q] = w0[q] * r1[a] + w1[q] * r1[b] + w2[q] * r1[c] + w3[q] * r1[d];
                }

                // The ring remembers the last value it gave, for a later underrun's fade.
                const int64 lastRead = (index[k - 1] + off + 2) & mask;
                mic.slot->lastSample[0] = r0[lastRead];
                if constexpr (twoChannels)
                    mic.slot->lastSample[1] = r1[lastRead];
                j = k;
                continue;
            }

            // A frame at an edge: the sample's start or end, the head's end, or the ring's valid range.
            const int i = index[j];
            const int tap[4] { std::max (0, i - 1), std::min (i, lastTap), std::min (i + 1, lastTap), std::min (i + 2, lastTap) };
            const float wj[4] { w0[j], w1[j], w2[j], w3[j] };

            float l = 0.0f;
            for (int q = 0; q < 4; ++q)
                l += wj[q] * readMic (mic, 0, tap[q], headFrames);
            left[j] = l;

            if constexpr (twoChannels)
            {
                float r = 0.0f;
                for (int q = 0; q < 4; ++q)
                    r += wj[q] * readMic (mic, 1, tap[q], headFrames);
                right[j] = r;
            }

            ++j;
        }
    }
}

#if defined (__GNUC__) || defined (__clang__)
 #define PIANO_VOICE_NOINLINE __attribute__ ((noinline))
#else
 #define PIANO_VOICE_NOINLINE __declspec (noinline)
#endif

namespace
{
    /** The ring remembers the last value it gave, for a later underrun's fade: the furthest tap of the last position
        that the one-pass render read straight from it. */
    inline void rememberLastRingValue (MicRead& mic, bool twoChannels) noexcept
    {
        if (mic.lastRingIndex < 0)
            return;
        const auto f = (mic.lastRingIndex + mic.readOffset + 2) & StreamSlot::ringMask;
        mic.slot->lastSample[0] = mic.slot->ring (0)[f];
        if (twoChannels)
            mic.slot->lastSample[1] = mic.slot->ring (1)[f];
        mic.lastRingIndex = -1;
    }

    /** One channel of a position at an edge (the sample's start or end, the head's end, the ring's valid range or an
        underrun fade): its four taps read one by one through readMic, as the staged render reads them. Out of line:
        it is rare, and the one-pass loop stays small. */
    PIANO_VOICE_NOINLINE float edgeFrame (MicRead& mic, int ch, int i, const float (&w)[4], int headFrames, int lastTap) noexcept
    {
        const int tap[4] { std::max (0, i - 1), std::min (i, lastTap), std::min (i + 1, lastTap), std::min (i + 2, lastTap) };
        float sum = 0.0f;
        for (int q = 0; q < 4; ++q)
            sum += w[q] * readMic (mic, ch, tap[q], headFrames);
        return sum;
    }
}

//==============================================================================
void VoiceEnvelope::setParameters (float a, float d, float s, float r) noexcept
{
    if (a == lastAttack && d == lastDecay && s == lastSustain && r == lastRelease)
        return;

    lastAttack = a;
    lastDecay = d;
    lastSustain = s;
    lastRelease = r;

    // One-pole coefficient for a time constant of t seconds (never shorter than half a millisecond).
    const auto coef = [fs = sampleRate] (float t)
    {
        const auto samples = (float) (std::max (0.0005, (double) t) * fs);
        return 1.0f - std::exp (-1.0f / samples);
    };

    attackCoef = coef (a);
    decayCoef = coef (0.4f * d);
    settleCoef = coef (2.0f * d);
    sustainLevel = s;
    releaseCoef = coef (0.23f * r);
}

namespace
{
    // Levels this small are flushed, so the recursions never run into denormals.
    constexpr float flushLevel = 1.0e-15f;
    // Ring ends here (−160 dB); release ends at −60 dB.
    constexpr float ringEndLevel = 0.00000001f;
    constexpr float releaseEndLevel = 0.001f;
    // Attack aims above 1 so that it reaches full level in finite time; decay and release aim just below
    // their targets for the same reason.
    constexpr float attackTarget = 1.3f;
    constexpr float attackDone = 0.995f;
    constexpr float targetUndershoot = 0.01f;
    constexpr float decayToSettleMargin = 0.15f;
    constexpr float maxRateCoef = 0.99f;

    inline float flushedEnvelopeLevel (float level) noexcept { return std::abs (level) < flushLevel ? 0.0f : level; }
}

#if defined (__GNUC__) || defined (__clang__)
 #define PIANO_VOICE_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
 #define PIANO_VOICE_ALWAYS_INLINE __forceinline
#endif

namespace
{
    /** One sample of the envelope (VoiceEnvelope::step); always inlined, so that the render's per-sample loop keeps the
        envelope in registers. */
    PIANO_VOICE_ALWAYS_INLINE float stepEnvelope (VoiceEnvelope& env) noexcept
    {
        using State = VoiceEnvelope::State;
        auto& state = env.state;
        auto& level = env.level;
        const auto attackCoef = env.attackCoef, decayCoef = env.decayCoef, settleCoef = env.settleCoef;
        const auto ringFactor = env.ringFactor, sustainLevel = env.sustainLevel, releaseCoef = env.releaseCoef;
        const auto releaseSlowdown = env.releaseSlowdown, noteRateScale = env.noteRateScale;
        const auto velocityRateScale = env.velocityRateScale;
        constexpr auto attack = State::attack, decay = State::decay, settle = State::settle, ring = State::ring,
                       release = State::release, idle = State::idle;

        switch (state)
        {
            case attack:
                level += (attackTarget - level) * attackCoef;
                --env.strikeSamplesLeft;
                if (level >= attackDone)
                {
                    level = 1.0f;
                    state = env.releaseAfterAttack != idle ? env.releaseAfterAttack : decay;
                    env.releaseAfterAttack = idle;
                    return 1.0f;
                }
                if (env.releaseAfterAttack != idle && env.strikeSamplesLeft <= 0)
                {
                    state = env.releaseAfterAttack;
                    env.releaseAfterAttack = idle;
                }
                return std::min (1.0f, level);

            case decay:
            {
                const float k = std::min (maxRateCoef, noteRateScale * decayCoef * velocityRateScale);
                const float done = sustainLevel + decayToSettleMargin;
                level += k * (sustainLevel - targetUndershoot - level);
                if (level <= done)
                    state = settle;
                // A level above a threshold that is itself above the flush level needs no flushing.
                if (level <= done || done < flushLevel)
                    level = flushedEnvelopeLevel (level);
                return level;
            }

            case settle:
            {
                const float k = std::min (maxRateCoef, noteRateScale * settleCoef * velocityRateScale);
                const float done = sustainLevel;
                level += k * (0.5f * sustainLevel - targetUndershoot - level);
                if (level <= done)
                    state = ring;
                if (level <= done || done < flushLevel)
                    level = flushedEnvelopeLevel (level);
                return level;
            }

            // Ring and release end before their level could come near the flush level: it needs no flushing.
            case ring:
                level *= ringFactor;
                if (level < ringEndLevel)
                {
                    level = 0.0f;
                    state = idle;
                }
                return level;

            case release:
                level += (releaseCoef / releaseSlowdown) * (-targetUndershoot - level);
                if (level <= releaseEndLevel)
                {
                    level = 0.0f;
                    state = idle;
                }
                return level;

            default:
                return 0.0f;
        }
    }
}

float VoiceEnvelope::step() noexcept
{
    return stepEnvelope (*this);
}

int VoiceEnvelope::process (float* out, int n) noexcept
{
    // The same recursions as step(), one tight loop per state: each runs until the state changes, with the
    // state's coefficients in registers.
    int j = 0, idleAt = n;
    float x = level;

    // Decay and settle: an exponential towards a target just under the level they hand over at, which they pass
    // on to the next state once reached.
    const auto glideDown = [&] (float rateCoef, float target, float done, State nextState)
    {
        const float k = std::min (maxRateCoef, noteRateScale * rateCoef * velocityRateScale);
        // A level above a threshold that is itself above the flush level needs no flushing.
        const bool flushAbove = done < flushLevel;
        while (j < n)
        {
            x += k * (target - x);
            if (x <= done)
            {
                out[j++] = x = flushedEnvelopeLevel (x);
                state = nextState;
                break;
            }
            if (flushAbove)
                x = flushedEnvelopeLevel (x);
            out[j++] = x;
        }
    };

    while (j < n)
    {
        switch (state)
        {
            case attack:
            {
                const float c = attackCoef;
                while (j < n)
                {
                    x += (attackTarget - x) * c;
                    --strikeSamplesLeft;
                    if (x >= attackDone)
                    {
                        x = 1.0f;
                        state = releaseAfterAttack != idle ? releaseAfterAttack : decay;
                        releaseAfterAttack = idle;
                        out[j++] = 1.0f;
                        break;
                    }
                    out[j++] = std::min (1.0f, x);
                    if (releaseAfterAttack != idle && strikeSamplesLeft <= 0)
                    {
                        state = releaseAfterAttack;
                        releaseAfterAttack = idle;
                        break;
                    }
                }
                break;
            }

            case decay:
                glideDown (decayCoef, sustainLevel - targetUndershoot, sustainLevel + decayToSettleMargin, settle);
                break;

            case settle:
                glideDown (settleCoef, 0.5f * sustainLevel - targetUndershoot, sustainLevel, ring);
                break;

            case ring:
            {
                const float f = ringFactor;
                while (j < n)
                {
                    x *= f;
                    if (x < ringEndLevel)
                    {
                        x = 0.0f;
                        state = idle;
                        idleAt = j;
                        out[j++] = 0.0f;
                        break;
                    }
                    out[j++] = x; // at or above ringEndLevel: far from the flush level
                }
                break;
            }

            case release:
            {
                const float c = releaseCoef / releaseSlowdown;
                while (j < n)
                {
                    x += c * (-targetUndershoot - x);
                    if (x <= releaseEndLevel)
                    {
                        x = 0.0f;
                        state = idle;
                        idleAt = j;
                        out[j++] = 0.0f;
                        break;
                    }
                    out[j++] = x; // above releaseEndLevel: far from the flush level
                }
                break;
            }

            default:
                // Idle: the output is 0 and the level stays as it is.
                std::fill (out + j, out + n, 0.0f);
                level = x;
                return std::min (idleAt, j);
        }
    }

    level = x;
    return idleAt;
}

void VoiceEnvelope::fall (int target) noexcept
{
    if (state == attack)
        releaseAfterAttack = target;
    else if (state != idle)
        state = target;
}

juce::int64 VoiceEnvelope::samplesUntilIdle() const noexcept
{
    if (state == idle)
        return 0;
    if (state != release)
        return -1;

    // The release glides as (level + u) x (1 - c)^k towards -u and ends at releaseEndLevel, so it takes
    // log ((end + u) / (level + u)) / log (1 - c) steps; single-precision rounding is covered by a margin.
    constexpr double relativeMargin = 0.02;
    constexpr juce::int64 stepMargin = 16;
    const double c = (double) releaseCoef / (double) releaseSlowdown;
    const double from = (double) level + targetUndershoot, to = (double) releaseEndLevel + targetUndershoot;

    if (! (c > 0.0 && c < 1.0) || ! (from > 0.0))
        return -1;
    if (from <= to)
        return stepMargin;

    const double steps = std::log (to / from) / std::log1p (-c);
    return (juce::int64) std::ceil (steps * (1.0 + relativeMargin)) + stepMargin;
}

//==============================================================================
void ColourShelf::design (float velocity, int note, float colour) noexcept
{
    // Gain: 4 dB of colour swing plus 3 dB that follows the velocity, at most 6 dB either way.
    constexpr float deadZone = 0.02f;
    constexpr float colourDb = 4.0f, velocityDb = 3.0f, maxDb = 6.0f, flatDb = 0.05f;
    // Corner: rises 25 Hz per note from 2.5 kHz, within 2..8 kHz.
    constexpr float cornerBase = 2500.0f, cornerPerNote = 25.0f, cornerMin = 2000.0f, cornerMax = 8000.0f;

    b0 = 1.0f;
    b1 = b2 = a1 = a2 = 0.0f;

    const float w = (colour - 0.5f) * 2.0f;
    if (std::abs (w) < deadZone || ! (sampleRate > 0.0))
        return;

    const float gainDb = juce::jlimit (-maxDb, maxDb, (juce::jlimit (0.0f, 1.0f, velocity) - 0.5f) * w * velocityDb + w * colourDb);
    const float f = juce::jlimit (cornerMin, cornerMax, (float) note * cornerPerNote + cornerBase);

    if (std::abs (gainDb) < flatDb)
        return;

    const float A = std::pow (10.0f, gainDb / 40.0f);
    const float omega = twoPi * f / (float) sampleRate;
    const float cosw = std::cos (omega);
    const float alpha = std::sin (omega) / 2.0f * std::sqrt (A + 1.0f / A + 2.0f);
    const float twoRootAAlpha = 2.0f * std::sqrt (A) * alpha;

    const float a0 = (A + 1.0f) - (A - 1.0f) * cosw + twoRootAAlpha;
    b0 = A * ((A + 1.0f) + (A - 1.0f) * cosw + twoRootAAlpha) / a0;
    b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cosw) / a0;
    b2 = A * ((A + 1.0f) + (A - 1.0f) * cosw - twoRootAAlpha) / a0;
    a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cosw) / a0;
    a2 = ((A + 1.0f) - (A - 1.0f) * cosw - twoRootAAlpha) / a0;
}

//==============================================================================
PianoVoice::PianoVoice (int voiceIndex) : index (voiceIndex)
{
    // Seeded from the index rather than the object's address: voices differ from each other, and the same
    // voice humanises the same way in every run, so renders repeat exactly.
    const auto identity = (juce::uint64) (juce::int64) voiceIndex + 1;
    random = (identity * voiceSeedMultiplier) & mask48;
    randomEq.random = (identity * eqSeedMultiplier) & mask48;
    releaseNoise.seed = (random + burstSeedOffset) & mask48;
}

PianoVoice::~PianoVoice() = default;

bool PianoVoice::canPlaySound (juce::SynthesiserSound* s)
{
    return dynamic_cast<PianoSound*> (s) != nullptr;
}

void PianoVoice::setDetune (float semitones) noexcept
{
    if (semitones == lastDetune)
        return;

    lastDetune = semitones;
    detuneRatio = std::pow (2.0, (double) semitones / 12.0);
    updateIncrement();
}

void PianoVoice::updateIncrement() noexcept
{
    increment = baseIncrement * bendRatio * detuneRatio * stretchRatio * (double) tuningRatio * humaniseRatio;
}

double PianoVoice::secondsSinceStart() const noexcept
{
    const double rate = getSampleRate();
    if (audioClock == nullptr || rate <= 0.0)
        return 0.0;
    return (double) (*audioClock - startSample) / rate;
}

//==============================================================================
void PianoVoice::takeSource (const PianoSound& snd) noexcept
{
    const bool refValid = snd.refMic >= 0 && snd.refMic < numMics;
    source.refMic = refValid ? snd.refMic : 0;
    source.frames = refValid ? snd.micFrames[(size_t) source.refMic] : 0;
    source.stereoPath = snd.micCount > 1 || (refValid && snd.hasStream[(size_t) source.refMic]) || snd.isStereo;
    source.isStereo = snd.isStereo;
    source.monoLength = snd.heads[(size_t) source.refMic].getNumSamples();

    for (size_t m = 0; m < (size_t) numMics; ++m)
    {
        const auto& head = snd.heads[m];
        source.hasMic[m] = snd.hasMic[m];
        source.hasStream[m] = snd.hasStream[m];
        const bool holdsFrames = head.getNumChannels() > 0 && head.getNumSamples() > 0;
        source.headLength[m] = holdsFrames ? head.getNumSamples() : 0;
        source.head[m][0] = holdsFrames ? head.getReadPointer (0) : nullptr;
        source.head[m][1] = holdsFrames ? head.getReadPointer (head.getNumChannels() > 1 ? 1 : 0) : nullptr;
    }
}

void PianoVoice::startNote (int k, float v, juce::SynthesiserSound* s, int wheel)
{
    auto* newSound = dynamic_cast<PianoSound*> (s);
    if (newSound == nullptr)
        return;

    sound = newSound;
    const double rate = getSampleRate();
    const auto& snd = *sound;
    takeSource (snd);

    micGain = micTarget;
    pressure = 0.0f;

    for (int m = 0; m < numMics; ++m)
    {
        micLevel[(size_t) m] = snd.micLevel[(size_t) m];
        micReadOffset[(size_t) m] = (int) std::nearbyint ((float) snd.micOffset[(size_t) m] * micAlign);
        micLastFrame[(size_t) m] = std::max (0, snd.micFrames[(size_t) m] - 1);
    }

    if (tuningTable != nullptr)
        tuningRatio = (float) tuningTable->ratioForNote (k);

    unaCordaSound = snd.bank == unaCordaBank;

    releaseStreams();

    const bool refValid = snd.refMic >= 0 && snd.refMic < numMics;
    headFrames = refValid ? snd.heads[(size_t) snd.refMic].getNumSamples() : 0;

    const double rateRatio = rate > 0.0 ? snd.sampleRate / rate : 1.0;
    const double pitchRatio = std::pow (2.0, (double) (k - snd.rootNote) / 12.0);

    if (streamer != nullptr)
    {
        const int setId = streamer->sampleSetId.load (std::memory_order_relaxed);

        for (int m = 0; m < numMics; ++m)
        {
            if (! snd.hasMic[(size_t) m] || ! snd.hasStream[(size_t) m])
                continue;

            auto* slot = streamer->acquireStream (snd.streams[(size_t) m], headFrames, setId, pitchRatio * rateRatio);
            streams[(size_t) m] = slot;

            // The ring goes on from the head's last frame: a stream with no data beyond the head (its file gone, or
            // not yet read) fades out from there, as a head without a stream does, instead of stepping to silence.
            const auto last = std::min (source.headLength[(size_t) m], headFrames) - 1;

            if (slot != nullptr && last >= 0)
                slot->lastSample = { source.head[(size_t) m][0][last], source.head[(size_t) m][1][last] };
        }
    }

    velocityGain = v;
    position = 0.0;
    releaseNoise.sampleRate = rate;
    releaseNoise.active = false;
    releaseNoise.counter = releaseNoise.length = 0;
    releaseNoise.amplitude = 0.0f;
    releaseNoise.decay = 1.0f;
    releaseNoise.s1 = releaseNoise.s2 = 0.0f;
    releaseNoise.x1 = releaseNoise.x2 = releaseNoise.y1 = releaseNoise.y2 = 0.0f;
    bendRatio = 1.0;
    noteVelocity = v;
    note = k;
    keyDown = true;
    startSample = audioClock != nullptr ? *audioClock : 0;

    fadeFrom = lastOutput;
    fadeLength = std::max (1, (int) (rate * restartFadeSeconds));
    fadeCounter = fadeLength;

    baseIncrement = pitchRatio * rateRatio;
    stretchRatio = stretchCents != nullptr && k >= 0 && k < 128 ? std::pow (2.0, (double) stretchCents[k] / 1200.0) : 1.0;

    random = next48 (random);
    humaniseRatio = std::pow (2.0, (unit48 (random) - 0.5) * humaniseCents * 2.0 / 1200.0);

    updateIncrement();

    if (randomStart)
    {
        const auto span = (juce::uint64) std::max (0, (int) (snd.sampleRate * randomStartSeconds));
        random = next48 (random);
        position += (double) ((((random >> 16) & 0xffffffffull) * span) >> 32);
    }

    if (wheel != 8192)
        pitchWheelMoved (wheel);

    if (rate > 0.0 && rate != envelope.sampleRate)
    {
        envelope.sampleRate = rate;

        if (envelope.lastAttack >= 0.0f)
        {
            const float a = envelope.lastAttack;
            envelope.lastAttack = -1.0f;
            envelope.setParameters (a, envelope.lastDecay, envelope.lastSustain, envelope.lastRelease);
        }

        // The ring decays by the same amount per second at every rate.
        envelope.ringFactor = (float) std::pow (0.99999, 44100.0 / rate);
    }

    undamped = k >= firstUndampedNote;
    envelope.state = VoiceEnvelope::attack;
    envelope.releaseAfterAttack = VoiceEnvelope::idle;
    envelope.strikeSamplesLeft = std::max (1, (int) (rate * longestStrikeSeconds));
    envelope.noteRateScale = std::max (0.3f, 1.0f + (float) (k - 60) * 0.012f);
    envelope.velocityRateScale = 0.8f + 0.4f * v;

    // Velocity level relative to the reference velocity index 80.
    float e, reference;
    if (velocityCurve != nullptr)
    {
        e = velocityCurve[toMidiVelocity (v)];
        reference = velocityCurve[referenceVelocityIndex];
    }
    else
    {
        e = v;
        reference = referenceVelocityWithoutCurve;
    }

    if (std::abs (dynamics - 1.0f) > 0.001f)
    {
        const float K = dynamics;
        const float curveDb = 20.0f * std::log10 (std::max (0.0001f, e) / reference);
        const float offsetDb = (v * 127.0f - (float) referenceVelocityIndex) * dynamicsDbPerStep;
        const float S = offsetDb + curveDb;
        const float rangeDb = K <= 1.0f ? K * 30.0f + 8.0f : (K - 1.0f) * 40.0f + defaultDynamicRangeDb;
        const float R = (rangeDb <= defaultDynamicRangeDb || S < 0.0f) ? rangeDb / defaultDynamicRangeDb : 1.0f;
        e = juce::jlimit (0.0f, maxVelocityLevel, reference * std::pow (10.0f, (S * R - offsetDb) / 20.0f));
    }

    random = next48 (random);
    velocityGain = e * (float) (1.0 + (unit48 (random) - 0.5) * humaniseGainRange);

    shelfLeft.sampleRate = shelfRight.sampleRate = rate;
    shelfLeft.reset();
    shelfRight.reset();
    shelfVelocity = v;
    const float c = juce::jlimit (0.0f, 1.0f, timbre - 0.5f + colour);
    shelfLeft.design (v, k, c);
    shelfRight.design (v, k, c);

    // Random all-pass chain and peaking filter for mono single-microphone sounds.
    {
        auto& eq = randomEq;
        eq.sampleRate = rate;

        for (size_t i = 0; i < eq.allpassCoefficient.size(); ++i)
        {
            eq.random = next48 (eq.random);
            eq.allpassCoefficient[i] = (float) (0.3 + 0.4 * unit48 (eq.random));
            eq.allpassState[i] = 0.0f;
        }

        eq.x1 = eq.x2 = eq.y1 = eq.y2 = 0.0f;
        const auto s1 = next48 (eq.random);
        const auto s2 = next48 (s1);
        const auto s3 = next48 (s2);
        eq.random = s3;

        eq.b0 = 1.0f;
        eq.b1 = eq.b2 = eq.a1 = eq.a2 = 0.0f;
        const double g = (unit48 (s2) - 0.5) * 1.6;

        if (std::abs (g) >= 0.05 && rate > 0.0)
        {
            const double A = std::pow (10.0, g / 40.0);
            const double f = 800.0 * std::pow (3.75, unit48 (s1));
            const double Q = unit48 (s3) + 0.7;
            const double w = juce::MathConstants<double>::twoPi * f / rate;
            const double alpha = std::sin (w) / (2.0 * Q);
            const double a0 = 1.0 + alpha / A;
            eq.b0 = (float) ((1.0 + alpha * A) / a0);
            eq.b1 = eq.a1 = (float) (-2.0 * std::cos (w) / a0);
            eq.b2 = (float) ((1.0 - alpha * A) / a0);
            eq.a2 = (float) ((1.0 - alpha / A) / a0);
        }
    }

    if (mechanicalNoises != nullptr && ! secondary)
    {
        if (hammerNoise > 0.0f)
            mechanicalNoises->trigger (MechanicalNoisePlayer::hammer, k, v, hammerNoise);
        if (keyNoise > 0.0f)
            mechanicalNoises->trigger (MechanicalNoisePlayer::keyDown, k, v, keyNoise);
    }

    if (feltLayer != nullptr && feltGain > 0.0f && ! secondary && feltLayer->hasBank())
        feltLayer->trigger (k, v, feltGain);

    grainId = 0;
    if (texturePlayer != nullptr && ! secondary)
        grainId = texturePlayer->startGrain (k, v);
}

//==============================================================================
namespace
{
   #if PIANO_VOICE_FOUR_LANES
    /** Four frames of one channel at once: frame q's taps are base[d[q]] .. base[d[q] + 3], and each frame's value is
        w0 x tap 0 + w1 x tap 1 + w2 x tap 2 + w3 x tap 3, added in that order as the frame-by-frame read adds them. */
    PIANO_VOICE_ALWAYS_INLINE __m128 interpolateFour (const float* base, const int (&d)[4], __m128 w0, __m128 w1, __m128 w2,
                                                      __m128 w3) noexcept
    {
        __m128 a = _mm_loadu_ps (base + d[0]);
        __m128 b = _mm_loadu_ps (base + d[1]);
        __m128 c = _mm_loadu_ps (base + d[2]);
        __m128 e = _mm_loadu_ps (base + d[3]);
        _MM_TRANSPOSE4_PS (a, b, c, e); // a: every frame's first tap, b its second, ...
        return _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (w0, a), _mm_mul_ps (w1, b)), _mm_mul_ps (w2, c)),
                           _mm_mul_ps (w3, e));
    }

    PIANO_VOICE_ALWAYS_INLINE float lastLane (__m128 x) noexcept
    {
        return _mm_cvtss_f32 (_mm_shuffle_ps (x, x, _MM_SHUFFLE (3, 3, 3, 3)));
    }
   #endif

    /** The stereo path without damper noise, in one pass over up to n frames: position, tap weights, envelope, the
        active microphones' reads and gains, the shelves (unless flat), the gains and pans, the restart fade and the
        output, frame by frame. Stops early where the position reaches endPosition or the envelope goes idle (that
        frame is not rendered), and says so in ended. Returns the frames rendered. The voice's position, envelope,
        shelves, fade and last output move on.

        With four lanes (SSE2), frames go four at a time wherever none of the four needs handling of its own (every
        microphone reads all four straight from its head or its steady ring, no restart fade runs, the sample and the
        envelope last beyond them): weights, reads, microphone mix, gains and output then run in the lanes, in the
        same order of operations as frame by frame, so the output is the same to the bit. The recursions (position,
        envelope, gain glides, shelves) still step frame by frame. */
    template <bool twoChannels, bool oneMic>
    int renderOnePass (PianoVoice& v, MicRead* const* mics, int numActive, int n, double endPosition, bool& ended,
                       bool shelved, int headFrames, int lastTap, float* outL, float* outR) noexcept
    {
        // With one microphone its index is a constant, and its gain glide stays in a register.
        const int count = oneMic ? 1 : numActive;
        float gains[PianoVoice::numMics] {};
        for (int a = 0; a < count; ++a)
            gains[a] = mics[a]->gain;

        using int64 = juce::int64;
        constexpr int64 mask = StreamSlot::ringMask;

        // Locals, so that the recursions stay in registers rather than go through memory the output may alias.
        auto env = v.envelope;
        auto shelfL = v.shelfLeft, shelfR = v.shelfRight;
        int fade = v.fadeCounter;
        const float fadeLength = (float) v.fadeLength;
        const float fadeFromL = v.fadeFrom[0], fadeFromR = v.fadeFrom[1];
        const float velocityFactor = v.velocityGain, layerFactor = v.layerGain;
        const float softFactor = v.unaCordaSound ? 1.0f : v.softGain;
        const float panLeft = v.panLeft, panRight = v.panRight;
        float lastL = 0.0f, lastR = 0.0f;
        double position = v.position;
        const double increment = v.increment;

       #if PIANO_VOICE_FOUR_LANES
        // A rising position bounds a group's four positions by its last one.
        const bool groups = v.fourLanes && increment > 0.0;
        const __m128 velocityLanes = _mm_set1_ps (velocityFactor), layerLanes = _mm_set1_ps (layerFactor);
        const __m128 softLanes = _mm_set1_ps (softFactor), panLeftLanes = _mm_set1_ps (panLeft);
        const __m128 panRightLanes = _mm_set1_ps (panRight);
       #endif

        // Envelope outputs already stepped for the next frames (a group that could not go four at a time), and
        // whether the envelope went idle right after them.
        float stepped[4] {};
        int steppedAt = 0, steppedCount = 0;
        bool idleAfterStepped = false;

        int j = 0;
        while (j < n)
        {
            float e;

            if (steppedAt < steppedCount)
            {
                e = stepped[steppedAt++];
            }
            else
            {
                if (idleAfterStepped)
                {
                    ended = true;
                    break;
                }

               #if PIANO_VOICE_FOUR_LANES
                if (groups && fade <= 0 && n - j >= 4)
                {
                    const double p0 = position, p1 = p0 + increment, p2 = p1 + increment, p3 = p2 + increment;

                    if (p3 < endPosition)
                    {
                        float e4[4];
                        int live = 4;
                        for (int q = 0; q < 4; ++q)
                        {
                            e4[q] = stepEnvelope (env);
                            if (env.state == VoiceEnvelope::idle)
                            {
                                live = q;
                                break;
                            }
                        }

                        const int i0 = (int) p0, i1 = (int) p1, i2 = (int) p2, i3 = (int) p3;
                        bool fromRing[PianoVoice::numMics] {};
                        bool lanes = live == 4;

                        for (int a = 0; a < count && lanes; ++a)
                        {
                            const MicRead& mic = *mics[a];
                            if (i0 >= mic.headLo && i3 <= mic.headHi)
                                fromRing[a] = false;
                            else if (mic.ringSteady && i0 >= mic.ringLo && i3 <= mic.ringHi
                                     && (((int64) i0 + mic.readOffset - 1) & mask) + (i3 - i0) + 3 <= mask)
                                fromRing[a] = true;
                            else
                                lanes = false;
                        }

                        if (! lanes)
                        {
                            // Frame by frame, with the envelope already stepped.
                            for (int q = 0; q < live; ++q)
                                stepped[q] = e4[q];
                            steppedAt = 0;
                            steppedCount = live;
                            idleAfterStepped = live < 4;
                            continue;
                        }

                        const __m128 t = _mm_set_ps ((float) (p3 - (double) i3), (float) (p2 - (double) i2),
                                                     (float) (p1 - (double) i1), (float) (p0 - (double) i0));
                        const __m128 half = _mm_set1_ps (0.5f), one = _mm_set1_ps (1.0f);
                        const __m128 oneAndHalf = _mm_set1_ps (1.5f), two = _mm_set1_ps (2.0f);
                        const __m128 twoAndHalf = _mm_set1_ps (2.5f);
                        // The weights as the frame-by-frame render forms them.
                        const __m128 w0 = _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_sub_ps (one, _mm_mul_ps (half, t)), t), half), t);
                        const __m128 w1 = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_sub_ps (_mm_mul_ps (oneAndHalf, t), twoAndHalf), t), t), one);
                        const __m128 w2 = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_sub_ps (two, _mm_mul_ps (oneAndHalf, t)), t), half), t);
                        const __m128 w3 = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (_mm_mul_ps (half, t), half), t), t);
                        const int d[4] { 0, i1 - i0, i2 - i0, i3 - i0 };

                        __m128 L = _mm_setzero_ps(), R = _mm_setzero_ps();

                        for (int a = 0; a < count; ++a)
                        {
                            MicRead& mic = *mics[a];
                            const float* c0;
                            const float* c1;

                            if (fromRing[a])
                            {
                                const int64 f = ((int64) i0 + mic.readOffset - 1) & mask;
                                c0 = mic.ring[0] + f;
                                c1 = mic.ring[1] + f;
                                mic.lastRingIndex = i3;
                            }
                            else
                            {
                                const int f = i0 + mic.readOffset - 1;
                                c0 = mic.head[0] + f;
                                c1 = mic.head[1] + f;
                            }

                            const __m128 l = interpolateFour (c0, d, w0, w1, w2, w3);
                            const __m128 r = twoChannels ? interpolateFour (c1, d, w0, w1, w2, w3) : l;

                            // Gains glide by one step per sample, each used before it advances.
                            const float step = mic.gainStep;
                            const float g0 = gains[a], g1 = g0 + step, g2 = g1 + step, g3 = g2 + step;
                            gains[a] = g3 + step;
                            const __m128 g = _mm_mul_ps (_mm_set_ps (g3, g2, g1, g0), _mm_set1_ps (mic.level));
                            L = _mm_add_ps (L, _mm_mul_ps (l, g));
                            R = _mm_add_ps (R, _mm_mul_ps (r, g));
                        }

                        if (shelved)
                        {
                            alignas (16) float l4[4], r4[4];
                            _mm_store_ps (l4, L);
                            _mm_store_ps (r4, R);
                            for (int q = 0; q < 4; ++q)
                            {
                                l4[q] = shelfL.process (l4[q]);
                                r4[q] = shelfR.process (r4[q]);
                            }
                            L = _mm_load_ps (l4);
                            R = _mm_load_ps (r4);
                        }

                        const __m128 eLanes = _mm_set_ps (e4[3], e4[2], e4[1], e4[0]);
                        const __m128 gain = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (eLanes, velocityLanes), layerLanes), softLanes);
                        const __m128 left = _mm_mul_ps (_mm_mul_ps (gain, L), panLeftLanes);
                        const __m128 right = _mm_mul_ps (_mm_mul_ps (gain, R), panRightLanes);

                        _mm_storeu_ps (outL + j, _mm_add_ps (_mm_loadu_ps (outL + j), left));
                        if (outR != nullptr)
                            _mm_storeu_ps (outR + j, _mm_add_ps (_mm_loadu_ps (outR + j), right));
                        lastL = lastLane (left);
                        lastR = lastLane (right);

                        position = p3 + increment;
                        j += 4;
                        continue;
                    }
                }
               #endif

                if (position >= endPosition)
                {
                    ended = true;
                    break;
                }

                e = stepEnvelope (env);
                if (env.state == VoiceEnvelope::idle)
                {
                    ended = true;
                    break;
                }
            }

            // Catmull-Rom weights of the four taps around the position.
            const int i = (int) position;
            const float t = (float) (position - (double) i);
            position += increment;
            const float w[4] { ((1.0f - 0.5f * t) * t - 0.5f) * t, (1.5f * t - 2.5f) * t * t + 1.0f,
                               ((2.0f - 1.5f * t) * t + 0.5f) * t, (0.5f * t - 0.5f) * t * t };
            float L = 0.0f, R = 0.0f;

            for (int a = 0; a < count; ++a)
            {
                MicRead& mic = *mics[a];
                float l, r;

                if (i >= mic.headLo && i <= mic.headHi)
                {
                    const int f = (int) (i + mic.readOffset - 1);
                    const float* h0 = mic.head[0];
                    l = w[0] * h0[f] + w[1] * h0[f + 1] + w[2] * h0[f + 2] + w[3] * h0[f + 3];
                    if constexpr (twoChannels)
                    {
                        const float* h1 = mic.head[1];
                        r = w[0] * h1[f] + w[1] * h1[f + 1] + w[2] * h1[f + 2] + w[3] * h1[f + 3];
                    }
                    else
                    {
                        r = l;
                    }
                }
                else if (mic.ringSteady && i >= mic.ringLo && i <= mic.ringHi)
                {
                    const int64 f = (int64) i + mic.readOffset - 1;
                    const int64 p0 = f & mask, p1 = (f + 1) & mask, p2 = (f + 2) & mask, p3 = (f + 3) & mask;
                    const float* r0 = mic.ring[0];
                    l = w[0] * r0[p0] + w[1] * r0[p1] + w[2] * r0[p2] + w[3] * r0[p3];
                    if constexpr (twoChannels)
                    {
                        const float* r1 = mic.ring[1];
                        r = w[0] * r1[p0] + w[1] * r1[p1] + w[2] * r1[p2] + w[3] * r1[p3];
                    }
                    else
                    {
                        r = l;
                    }
                    mic.lastRingIndex = i;
                }
                else
                {
                    rememberLastRingValue (mic, twoChannels);
                    l = edgeFrame (mic, 0, i, w, headFrames, lastTap);
                    r = twoChannels ? edgeFrame (mic, 1, i, w, headFrames, lastTap) : l;
                    mic.ringSteady = ringIsSteady (mic, twoChannels);
                }

                // Gains glide by one step per sample, each used before it advances.
                const float g = gains[a] * mic.level;
                gains[a] += mic.gainStep;
                L += l * g;
                R += r * g;
            }

            if (shelved)
            {
                L = shelfL.process (L);
                R = shelfR.process (R);
            }

            const float gain = e * velocityFactor * layerFactor * softFactor;
            float left = (gain * L) * panLeft;
            float right = (gain * R) * panRight;

            // Restart fade of the previous note's output.
            if (fade > 0)
            {
                const float f = (float) fade / fadeLength;
                --fade;
                left += f * fadeFromL;
                right += f * fadeFromR;
            }

            outL[j] += left;
            if (outR != nullptr)
                outR[j] += right;
            lastL = left;
            lastR = right;
            ++j;
        }

        for (int a = 0; a < count; ++a)
        {
            rememberLastRingValue (*mics[a], twoChannels);
            mics[a]->gain = gains[a];
        }

        v.position = position;
        v.envelope = env;
        v.shelfLeft = shelfL;
        v.shelfRight = shelfR;
        v.fadeCounter = fade;
        if (j > 0)
            v.lastOutput = { lastL, lastR };
        return j;
    }
}

//==============================================================================
void PianoVoice::renderNextBlock (juce::AudioBuffer<float>& buffer, int start, int n)
{
    // A free voice is silent for these samples, so a note started after them has nothing to fade out. (A voice
    // stopped and restarted at the same event, as when it is stolen, still fades its last output.)
    if (sound == nullptr)
    {
        forgetOutput();
        return;
    }

    // JUCE sets and clears a voice's note and sound together; the note is read without copying the sound's pointer
    // (a copy counts a reference up and down, two atomic operations per voice and call).
    if (getCurrentlyPlayingNote() < 0)
    {
        releaseStreams();
        sound = nullptr;
        forgetOutput();
        return;
    }

    // What the render reads of the sound was taken at note start: a call touches the voice and the sample data only.
    const auto& src = source;
    const int N = src.frames;
    const bool stereoPath = src.stereoPath;

    // The note pan, with one cosine and one sine whenever the note is not the one they were last taken for.
    if (note != notePan.note)
    {
        const float p = juce::jlimit (0.0f, 1.0f, (float) (note - lowestPanNote) / panNoteSpan);
        const float angle = (p * panWidth + panOffset) * halfPi;
        notePan = { note, std::cos (angle), std::sin (angle) };
    }
    const float cosPan = notePan.cosPan;
    const float sinPan = notePan.sinPan;

    std::array<MicRead, numMics> mics;

    for (int m = 0; m < numMics; ++m)
    {
        auto& mic = mics[(size_t) m];
        mic.active = (micGain[(size_t) m] > micSilentGain || micTarget[(size_t) m] > micSilentGain) && src.hasMic[(size_t) m];
        mic.gain = micGain[(size_t) m];
        mic.gainStep = n >= 1 ? (micTarget[(size_t) m] - micGain[(size_t) m]) / (float) n : 0.0f;
        mic.level = micLevel[(size_t) m];
        mic.readOffset = micReadOffset[(size_t) m];
        mic.lastFrame = micLastFrame[(size_t) m];
        mic.slot = streams[(size_t) m];
        mic.runsOnPastHead = mic.slot == nullptr && src.hasStream[(size_t) m];
        mic.headLength = src.headLength[(size_t) m];
        mic.head[0] = src.head[(size_t) m][0];
        mic.head[1] = src.head[(size_t) m][1];

        // Only ring frames below this value are valid during this call.
        if (mic.slot != nullptr)
            mic.writePos = mic.slot->writePos.load (std::memory_order_acquire);
    }

    const float* monoHead = src.headLength[(size_t) src.refMic] > 0 ? src.head[(size_t) src.refMic][0] : nullptr;
    const int monoLength = src.monoLength;

    const float softFactor = unaCordaSound ? 1.0f : softGain;
    const float layerFactor = layerGain;
    const float velocityFactor = velocityGain;
    const bool stereoSource = src.isStereo;
    const int lastTap = std::max (0, N - 1);
    const double endPosition = (double) (N - 2);

    float* outL = nullptr;
    float* outR = nullptr;
    bool ended = false;

    const auto endVoice = [this]
    {
        handOverGrain();
        clearCurrentNote();
        sound = nullptr;
        releaseStreams();
        // A voice that ended is idle with a zero level, however it ended; the rest of the block is silent.
        envelope.state = VoiceEnvelope::idle;
        envelope.level = 0.0f;
        forgetOutput();
    };

    auto& s = sharedScratch != nullptr ? *sharedScratch : scratch;

    // Ask the cache for the frames this call will read: the ring's were just written by the streamer thread and
    // the heads are shared by many notes, so both are often far away; fetched together, their misses overlap.
    const double lastPosition = position + (double) n * increment;
    for (auto& mic : mics)
        if (mic.active)
            prefetchMicFrames (mic, position, lastPosition, headFrames, stereoSource);

    // Without damper noise, the stereo path renders the call in one pass: position, weights, envelope, reads,
    // microphone mix, shelves, gains and the output frame by frame, so that the position's, the envelope's and the
    // shelves' recursions run alongside the reads instead of each in a loop of its own. Same arithmetic, in the same
    // order, as the stages below, which render damper noise and the mono path.
    const bool onePass = stereoPath && ! releaseNoise.active;
    std::array<MicRead*, numMics> activeMics {};
    int numActive = 0;
    if (onePass)
        for (auto& mic : mics)
            if (mic.active)
            {
                setDirectRanges (mic, headFrames, lastTap, stereoSource);
                activeMics[(size_t) numActive++] = &mic;
            }
    // A flat shelf passes its input through unchanged: it is left out.
    const bool shelved = ! (shelfLeft.isFlat() && shelfRight.isFlat());

    if (onePass && n > 0 && ! (position >= endPosition))
    {
        outL = buffer.getWritePointer (0, start);
        outR = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1, start) : nullptr;
        const auto render = stereoSource ? (numActive == 1 ? &renderOnePass<true, true> : &renderOnePass<true, false>)
                                         : (numActive == 1 ? &renderOnePass<false, true> : &renderOnePass<false, false>);
        render (*this, activeMics.data(), numActive, n, endPosition, ended, shelved, headFrames, lastTap, outL, outR);
    }
    else if (onePass && n > 0)
    {
        ended = true; // the sample had already ended
    }

    // Otherwise the block in pieces of the scratch's length; each stage runs over the piece before the next starts.
    for (int done = 0; done < n && ! ended && ! onePass;)
    {
        const int len = std::min (renderChunkFrames, n - done);

        // Positions, up to the sample's end.
        const double pieceStart = position;
        int frames = 0;
        while (frames < len && ! (position >= endPosition))
        {
            const int i = (int) position;
            s.index[(size_t) frames] = i;
            s.frac[(size_t) frames] = (float) (position - (double) i);
            position += increment;
            ++frames;
        }

        if (frames < len)
            ended = true;

        // Envelope; once it is idle the voice ends, as soon as no damper noise is left to play.
        const int idleAt = envelope.process (s.envelope.data(), frames);
        int count = frames;

        if (idleAt < frames)
        {
            const int noiseUntil = releaseNoise.active ? std::max (1, releaseNoise.length - releaseNoise.counter) : 0;
            const int endAt = std::max (idleAt, noiseUntil);

            if (endAt < frames)
            {
                count = endAt;
                ended = true;
                position = pieceStart;
                for (int j = 0; j < count; ++j)
                    position += increment;
            }
        }

        // Damper noise.
        const bool noise = releaseNoise.active && count > 0;
        if (noise)
        {
            auto& b = releaseNoise;

            for (int j = 0; j < count; ++j)
            {
                float z = 0.0f;

                if (b.counter < b.length)
                {
                    const float a = b.amplitude;
                    b.amplitude *= b.decay;
                    b.noise = b.noise * 1664525u + 1013904223u;
                    ++b.counter;
                    const float white = (float) (juce::int32) b.noise * (1.0f / 2147483648.0f);

                    const float d = white - b.s2;
                    const float band = b.c1 * b.s1 + b.c2 * d;
                    const float low = b.s2 + b.c2 * b.s1 + b.c3 * d;
                    b.s1 = 2.0f * band - b.s1;
                    b.s2 = 2.0f * low - b.s2;

                    const float shelf = b.b0 * band + b.b1 * b.x1 + b.b2 * b.x2 - b.a1 * b.y1 - b.a2 * b.y2;
                    b.x2 = b.x1; b.x1 = band; b.y2 = b.y1; b.y1 = shelf;

                    z = a * shelf * b.gain;
                }

                s.noise[(size_t) j] = z;

                if (b.counter >= b.length)
                {
                    b.active = false;
                    std::fill (s.noise.begin() + j + 1, s.noise.begin() + count, 0.0f);
                    break;
                }
            }
        }

        if (count <= 0)
            break;

        float* left = s.left.data();
        float* right = s.right.data();
        const float* e = s.envelope.data();
        const float* z = s.noise.data();

        if (stereoPath)
        {
            for (int j = 0; j < count; ++j)
            {
                const float t = s.frac[(size_t) j];
                s.weight[0][(size_t) j] = ((1.0f - 0.5f * t) * t - 0.5f) * t;
                s.weight[1][(size_t) j] = (1.5f * t - 2.5f) * t * t + 1.0f;
                s.weight[2][(size_t) j] = ((2.0f - 1.5f * t) * t + 0.5f) * t;
                s.weight[3][(size_t) j] = (0.5f * t - 0.5f) * t * t;
            }

            std::fill (left, left + count, 0.0f);
            std::fill (right, right + count, 0.0f);

            for (auto& mic : mics)
            {
                if (! mic.active)
                    continue;   // its gain is not used again this block: micGain takes the target after it

                float* l = s.micLeft.data();
                float* r = stereoSource ? s.micRight.data() : l;

                if (stereoSource)
                    readMicFrames<true> (mic, s.index.data(), s.weight, l, r, count, headFrames, lastTap);
                else
                    readMicFrames<false> (mic, s.index.data(), s.weight, l, r, count, headFrames, lastTap);

                // Gains glide by one step per sample, each used before it advances.
                if (mic.gainStep == 0.0f)
                {
                    const float g = mic.gain * mic.level;
                    for (int j = 0; j < count; ++j)
                    {
                        left[j] += l[j] * g;
                        right[j] += r[j] * g;
                    }
                }
                else
                {
                    float* g = s.micGain.data();
                    for (int j = 0; j < count; ++j)
                    {
                        g[j] = mic.gain * mic.level;
                        mic.gain += mic.gainStep;
                    }
                    for (int j = 0; j < count; ++j)
                    {
                        left[j] += l[j] * g[j];
                        right[j] += r[j] * g[j];
                    }
                }
            }

            // Colour shelves, the two channels side by side.
            if (shelved)
            {
                auto sl = shelfLeft, sr = shelfRight;
                for (int j = 0; j < count; ++j)
                {
                    left[j] = sl.process (left[j]);
                    right[j] = sr.process (right[j]);
                }
                shelfLeft = sl;
                shelfRight = sr;
            }

            if (noise)
            {
                for (int j = 0; j < count; ++j)
                {
                    const float gain = e[j] * velocityFactor * layerFactor * softFactor;
                    left[j] = (gain * left[j] + z[j] * cosPan) * panLeft;
                    right[j] = (gain * right[j] + z[j] * sinPan) * panRight;
                }
            }
            else
            {
                for (int j = 0; j < count; ++j)
                {
                    const float gain = e[j] * velocityFactor * layerFactor * softFactor;
                    left[j] = (gain * left[j]) * panLeft;
                    right[j] = (gain * right[j]) * panRight;
                }
            }
        }
        else
        {
            float* x = s.micLeft.data();

            if (monoHead != nullptr)
            {
                const int top = monoLength - 1;
                for (int j = 0; j < count; ++j)
                {
                    const int i = s.index[(size_t) j];
                    const float t = s.frac[(size_t) j];
                    const int tap[4] { std::max (0, i - 1), std::min (i, lastTap), std::min (i + 1, lastTap), std::min (i + 2, lastTap) };
                    x[j] = catmullRom (monoHead[std::min (tap[0], top)], monoHead[std::min (tap[1], top)],
                                       monoHead[std::min (tap[2], top)], monoHead[std::min (tap[3], top)], t);
                }
            }
            else
            {
                std::fill (x, x + count, 0.0f);
            }

            auto shelf = shelfLeft;
            auto eq = randomEq;

            for (int j = 0; j < count; ++j)
            {
                float y = shelved ? shelf.process (x[j]) : x[j];

                for (size_t k = 0; k < eq.allpassCoefficient.size(); ++k)
                {
                    const float c = eq.allpassCoefficient[k];
                    const float out = eq.allpassState[k] - c * y;
                    eq.allpassState[k] = c * out + y;
                    y = out;
                }

                const float peak = eq.b0 * y + eq.b1 * eq.x1 + eq.b2 * eq.x2 - eq.a1 * eq.y1 - eq.a2 * eq.y2;
                eq.x2 = eq.x1; eq.x1 = y; eq.y2 = eq.y1; eq.y1 = peak;
                x[j] = peak;
            }

            shelfLeft = shelf;
            randomEq = eq;

            for (int j = 0; j < count; ++j)
            {
                const float out = (e[j] * x[j] + (noise ? z[j] : 0.0f)) * velocityFactor * layerFactor * softFactor;
                left[j] = (out * cosPan) * panLeft;
                right[j] = (out * sinPan) * panRight;
            }
        }

        // Restart fade of the previous note's output.
        for (int j = 0; j < count && fadeCounter > 0; ++j)
        {
            const float f = (float) fadeCounter / (float) fadeLength;
            --fadeCounter;
            left[j] += f * fadeFrom[0];
            right[j] += f * fadeFrom[1];
        }

        if (outL == nullptr)
        {
            outL = buffer.getWritePointer (0, start);
            outR = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1, start) : nullptr;
        }

        float* dl = outL + done;
        for (int j = 0; j < count; ++j)
            dl[j] += left[j];

        if (outR != nullptr)
        {
            float* dr = outR + done;
            for (int j = 0; j < count; ++j)
                dr[j] += right[j];
        }

        lastOutput = { left[count - 1], right[count - 1] };
        done += count;
    }

    micGain = micTarget;

    if (ended)
    {
        endVoice();
        return;
    }

    // The frames the next call will read, as far as they are there now, towards the cache while the other voices
    // render: that call then finds them near instead of waiting for them at its start.
    const double nextLast = position + (double) n * increment;
    for (auto& mic : mics)
        if (mic.active)
            prefetchMicFrames<secondLevelCache> (mic, position, nextLast, headFrames, stereoSource);

    for (int m = 0; m < numMics; ++m)
    {
        if (auto* slot = streams[(size_t) m])
        {
            slot->readPos.store ((juce::int64) position + micReadOffset[(size_t) m], std::memory_order_release);
            if (streamer != nullptr)
            {
                streamer->setPlayableEnd (slot, playableEnd (m));
                streamer->markActive (slot, mics[(size_t) m].active);
            }
        }
    }
}

juce::int64 PianoVoice::playableEnd (int m) const noexcept
{
    // The voice renders on while its envelope or the damper noise after it lasts.
    const auto envelopeLeft = envelope.samplesUntilIdle();
    if (envelopeLeft < 0)
        return StreamSlot::noEnd;

    const juce::int64 noiseLeft = releaseNoise.active ? std::max (0, releaseNoise.length - releaseNoise.counter) : 0;
    const auto samples = std::max (envelopeLeft, noiseLeft);
    // The Catmull-Rom taps reach two frames past the position; one more for the frame the end lies in.
    constexpr juce::int64 tapReach = 3;
    return (juce::int64) position + micReadOffset[(size_t) m] + (juce::int64) std::ceil ((double) samples * increment) + tapReach;
}

//==============================================================================
void PianoVoice::stopNote (float velocity, bool allowTailOff)
{
    keyDown = false;

    // A voice already released has had its key-up: a re-struck key's note-off reaches the earlier strike too,
    // and must not let its damper fall a second time. (Idle while it still has a sound, the voice is playing
    // out its damper noise after its release.)
    if (allowTailOff && sound != nullptr && (envelope.isFalling() || envelope.state == VoiceEnvelope::idle))
        return;

    const float b = 0.8f * (velocity > 0.01f ? juce::jlimit (0.0f, 1.0f, velocity) : 0.5f);
    envelope.releaseSlowdown = juce::jlimit (0.25f, 4.0f, 1.4f - b);

    // A free voice (JUCE's all-notes-off reaches every voice) only forgets its holds: its note is stale.
    if (sound == nullptr)
    {
        if (! allowTailOff)
        {
            envelope.state = VoiceEnvelope::idle;
            envelope.level = 0.0f;
            sostenutoHeld = false;
            clearCurrentNote();
        }
        return;
    }

    if (! allowTailOff)
    {
        envelope.state = VoiceEnvelope::idle;
        envelope.releaseAfterAttack = VoiceEnvelope::idle;
        envelope.level = 0.0f;
        releaseNoise.active = false;
        releaseFelt();
        releaseGrain();
        sostenutoHeld = false;
        clearCurrentNote();
        sound = nullptr;
        releaseStreams();
        return;
    }

    if (note >= firstUndampedNote)
    {
        releaseGrain();
        return;
    }

    if (std::min (1.0f - pressure, damper) < damperDownThreshold || sostenutoHeld)
        return;

    const float d = b + 0.6f;

    if (! secondary && mechanicalNoises != nullptr && keyNoise > 0.0f)
        mechanicalNoises->trigger (MechanicalNoisePlayer::keyUp, note, noteVelocity, d * keyNoise);

    envelope.fall (undamped ? VoiceEnvelope::settle : VoiceEnvelope::release);

    releaseGrain();
    releaseFelt();

    if (secondary || sound->bank == halfSpeedBank)
        return;

    if (releaseSamples != nullptr && releaseSamples->hasBank() && damperSampleGain > 0.0f)
    {
        releaseSamples->trigger (note, noteVelocity, d * damperSampleGain, secondsSinceStart(), micTarget);
        return;
    }

    // The damper falling: a short band-passed noise burst, brighter and shorter for higher notes.
    const float g = d * damperNoise;
    if (g < 0.001f || note >= firstUndampedNote)
        return;

    auto& burst = releaseNoise;
    const double fs = burst.sampleRate;
    burst.active = true;
    burst.counter = 0;
    burst.amplitude = 1.0f;
    burst.gain = g * noteVelocity * 0.4f;

    const float e = (float) (note - 21);
    const float durationMs = juce::jlimit (20.0f, 80.0f, 60.0f - 0.55f * e);
    burst.length = (int) (durationMs * fs * 0.001);
    burst.decay = burst.length > 0 ? std::exp (-3.0f / (float) burst.length) : 0.0f;

    const auto s1 = next48 (burst.seed);
    const double r = unit48 (s1);
    const auto s2 = next48 (s1);
    burst.seed = s2;
    burst.noise = (juce::uint32) ((s2 >> 16) & 0xffffffffull);

    const double f = juce::jlimit (300.0, 3000.0, 400.0 + 24.0 * (double) e) + (r - 0.5) * 100.0;
    const float g2 = (float) std::tan (juce::MathConstants<double>::pi * f / fs);
    burst.c1 = 1.0f / (1.0f + g2 * (g2 + 1.1111112f));
    burst.c2 = g2 * burst.c1;
    burst.c3 = g2 * burst.c2;
    burst.s1 = burst.s2 = 0.0f;

    // Low shelf at 200 Hz, +2.5 dB.
    const float A = std::pow (10.0f, 0.0625f);
    const float omega = (float) (1256.6371 / fs);
    const float cosw = std::cos (omega);
    const float alpha = std::sin (omega) / 2.0f * std::sqrt (A + 1.0f / A + 2.0f);
    const float twoRootAAlpha = 2.0f * std::sqrt (A) * alpha;
    const float a0 = (A + 1.0f) + (A - 1.0f) * cosw + twoRootAAlpha;
    burst.b0 = A * ((A + 1.0f) - (A - 1.0f) * cosw + twoRootAAlpha) / a0;
    burst.b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cosw) / a0;
    burst.b2 = A * ((A + 1.0f) - (A - 1.0f) * cosw - twoRootAAlpha) / a0;
    burst.a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cosw) / a0;
    burst.a2 = ((A + 1.0f) + (A - 1.0f) * cosw - twoRootAAlpha) / a0;
}

void PianoVoice::controllerMoved (int controller, int value)
{
    if (controller == 64)
    {
        const float x = (float) value / 127.0f;

        if (x < pedalHalfStart)
            damper = 1.0f;
        else if (x < pedalHalfStart + pedalHalfWidth)
            damper = 1.0f - (x - pedalHalfStart) / pedalHalfWidth;
        else
            damper = 0.0f;

        // Pressing the pedal past half-way during a release catches the note again: it rings on (a fall still
        // waiting for the attack's peak does not happen).
        if (x >= pedalHalfStart && damper < pedalRecatchDamper)
        {
            if (envelope.state == VoiceEnvelope::release)
                envelope.state = VoiceEnvelope::ring;
            envelope.releaseAfterAttack = VoiceEnvelope::idle;
        }

        // Pedal up: notes whose keys are up lose their hold, unless sostenuto or key pressure still holds them.
        // Free voices only take the damper position.
        if (sound != nullptr && damper > damperDownThreshold && ! keyDown && ! sostenutoHeld
            && 1.0f - pressure >= damperDownThreshold && ! envelope.isFalling())
        {
            release();
            releaseFelt();
            releaseGrain();
        }
    }
    else if (controller == 67)
    {
        softGain = 1.0f - softPedalDepth * (float) value / 127.0f;
    }
}

void PianoVoice::pitchWheelMoved (int position14)
{
    bendRatio = std::pow (2.0, ((double) (position14 - 8192) / 8192.0) * (double) bendRange / 12.0);
    updateIncrement();
}

//==============================================================================
void PianoVoice::releaseStreams() noexcept
{
    if (streamer == nullptr)
        return;

    for (auto& slot : streams)
    {
        if (slot != nullptr)
        {
            streamer->releaseStream (slot);
            slot = nullptr;
        }
    }
}

void PianoVoice::releaseGrain() noexcept
{
    if (texturePlayer != nullptr && grainId != 0)
    {
        // The texture player renders outside the synthesiser's lock: a stop from the library installation only
        // asks for the release, which the audio thread makes before the player's next grain or block.
        if (stoppedByInstallation)
            texturePlayer->requestRelease (grainId);
        else
            texturePlayer->releaseGrain (grainId);
        grainId = 0;
    }
}

void PianoVoice::handOverGrain() noexcept
{
    if (grainId == 0)
        return;

    if (engine != nullptr && note >= 0 && note < 128)
    {
        auto& synth = engine->synth;
        auto* player = synth.grainTexturePlayer;
        const auto k = (size_t) note;

        if (synth.noteGrainId[k] != 0)
        {
            if (player != nullptr)
                player->releaseGrain (synth.noteGrainId[k]);
            synth.noteGrainId[k] = 0;
            synth.grainHeldByPedal[k] = false;
        }

        if (keyDown || synth.sustainLevel.load (std::memory_order_relaxed) > grainPedalThreshold)
        {
            synth.noteGrainId[k] = grainId;
            // The channel of the note, for a later all-notes-off of that channel.
            int channel = 0;
            for (int c = 1; c <= 16 && channel == 0; ++c)
                channel = isPlayingChannel (c) ? c : 0;
            synth.noteGrainChannel[k] = channel;
            synth.grainHeldByPedal[k] = ! keyDown;
        }
        else if (player != nullptr)
        {
            player->releaseGrain (grainId);
        }
    }
    else if (texturePlayer != nullptr)
    {
        texturePlayer->releaseGrain (grainId);
    }

    grainId = 0;
}

void PianoVoice::release() noexcept
{
    // A damper already falling at the attack's peak is left to fall there.
    if (envelope.state != VoiceEnvelope::idle && ! envelope.isFalling())
        envelope.state = undamped ? VoiceEnvelope::settle : VoiceEnvelope::release;
}

void PianoVoice::releaseFelt() noexcept
{
    if (feltLayer == nullptr || secondary)
        return;

    // The felt player renders outside the synthesiser's lock: a stop from the library installation only asks
    // for the release, which the audio thread makes before the player's next voice, release or block.
    if (stoppedByInstallation)
        feltLayer->requestRelease (note);
    else
        feltLayer->releaseNote (note);
}

void PianoVoice::forgetOutput() noexcept
{
    lastOutput = { 0.0f, 0.0f };
    fadeCounter = 0;
}
