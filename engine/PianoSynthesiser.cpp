#include "engine/PianoSynthesiser.h"
#include "engine/MidiVelocity.h"
#include "engine/PianoKeys.h"
#include "engine/SamplePlayers.h"
#include "dsp/TexturePlayer.h"
#include <algorithm>
#include <cmath>

namespace
{
    // Sustain level (CC 64 / 127) above which the pedal counts as down for banks, grains and pedal noises.
    constexpr float pedalDownThreshold = 0.3f;
    // Velocity steps within which a neighbouring layer is blended in (its gain reaches 0 at this distance).
    constexpr int crossfadeSteps = 12;
    // A key released under MPE pressure lets its damper fall once min(1 - pressure, damper) reaches this.
    constexpr float damperFallThreshold = 0.9f;
    // Una corda samples take over from this soft-pedal or "unaCorda" value.
    constexpr float unaCordaThreshold = 0.5f;
    // Most layers one note-on may consider; two of them sound.
    constexpr int maxCandidates = 4;
    constexpr int maxLayersPerNote = 2;
    // Range of the per-note pitch-bend sensitivity set by RPN 0, in semitones.
    constexpr int minBendRange = 1, maxBendRange = 96;

    constexpr int ccDataEntry = 6, ccSustain = 64, ccSostenuto = 66, ccSoftPedal = 67, ccTimbre = 74;
    constexpr int ccRpnLsb = 100, ccRpnMsb = 101;
    constexpr int rpnPitchBendRange = 0, rpnMpeConfiguration = 6;

    float crossfadeGain (int distance) noexcept
    {
        return std::cos (((float) distance / (float) crossfadeSteps) * juce::MathConstants<float>::halfPi);
    }

    bool containsVelocity (const PianoSound& s, int v) noexcept { return s.appliesToVelocity (v); }
    bool startsAbove (const PianoSound& s, int v) noexcept { return s.lowVelocity >= v + 1 && s.lowVelocity <= v + crossfadeSteps; }
    bool endsBelow (const PianoSound& s, int v) noexcept { return s.highVelocity >= v - crossfadeSteps && s.highVelocity <= v - 1; }

    /** The largest round-robin number among the layers that may sound at velocity v (1 when none). */
    int roundRobinsFor (const std::vector<PianoSound*>& sounds, int v, bool exact) noexcept
    {
        int r = 1;
        for (auto* s : sounds)
            if (containsVelocity (*s, v) || (! exact && (startsAbove (*s, v) || endsBelow (*s, v))))
                r = std::max (r, s->roundRobin);
        return r;
    }

    /** The largest round-robin number among the sounds with the same velocity range as s (at least 1). */
    int roundRobinsOfLayer (const std::vector<PianoSound*>& sounds, const PianoSound& layer) noexcept
    {
        int m = 1;
        for (auto* s : sounds)
            if (s->lowVelocity == layer.lowVelocity && s->highVelocity == layer.highVelocity)
                m = std::max (m, s->roundRobin);
        return m;
    }

    struct Candidate
    {
        PianoSound* sound = nullptr;
        float gain = 0.0f;
    };
}

PianoSynthesiser::PianoSynthesiser() : soundTable (std::make_unique<SoundTable>())
{
    channelTimbre.fill (0.5f);
}

PianoSynthesiser::~PianoSynthesiser() = default;

void PianoSynthesiser::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    juce::uint64 sounding = 0;
    for (int i = 0; i < voices.size(); ++i)
        if (pianoVoice (i).sound != nullptr)
            ++sounding;

    // The audio thread is the only writer: a plain load and store.
    voiceFrames.store (voiceFrames.load (std::memory_order_relaxed) + sounding * (juce::uint64) std::max (0, numSamples),
                       std::memory_order_relaxed);
    juce::Synthesiser::renderVoices (buffer, startSample, numSamples);
    audioClock += std::max (0, numSamples);
}

//==============================================================================
void PianoSynthesiser::handleMidiEvent (const juce::MidiMessage& m)
{
    const int ch = m.getChannel();

    // Whatever the players start while this event is handled begins at the event's place in the block.
    const int offset = std::max (0, (int) m.getTimeStamp());
    if (mechanicalNoises != nullptr)  mechanicalNoises->eventOffset = offset;
    if (feltLayer != nullptr)         feltLayer->eventOffset = offset;
    if (eventTexturePlayer != nullptr) eventTexturePlayer->eventOffset = offset;
    if (releaseSamples != nullptr)    releaseSamples->eventOffset = offset;

    const bool onChannel = ch >= 1 && ch <= 16;
    const bool isMember = mpeActive.load (std::memory_order_relaxed) && ch >= mpeFirstMemberChannel && ch <= mpeLastMemberChannel;

    // Called only from the block render, which already holds the synthesiser's lock.

    if (m.isController() && onChannel)
    {
        const int cc = m.getControllerNumber();
        const int value = m.getControllerValue();

        if (cc == ccRpnMsb) { rpnMsb[(size_t) ch] = value; return; }
        if (cc == ccRpnLsb) { rpnLsb[(size_t) ch] = value; return; }

        if (cc == ccDataEntry && rpnMsb[(size_t) ch] == 0)
        {
            if (rpnLsb[(size_t) ch] == rpnMpeConfiguration)
            {
                if (ch != 1)
                    return;

                if (value > 0)
                {
                    mpeActive.store (true, std::memory_order_relaxed);
                    mpeManagerChannel = 1;
                    mpeFirstMemberChannel = 2;
                    mpeLastMemberChannel = std::min (value + 1, 15); // channel 16 carries generated notes
                    zoneFromMessage = true;
                }
                else
                {
                    mpeActive.store (mpeModeParameter, std::memory_order_relaxed);
                    zoneFromMessage = false;
                }
                return;
            }

            if (rpnLsb[(size_t) ch] == rpnPitchBendRange)
            {
                if (! (mpeActive.load (std::memory_order_relaxed) && ch == mpeManagerChannel))
                    mpeBendRange = (float) juce::jlimit (minBendRange, maxBendRange, value);
                return;
            }
        }
    }

    // MPE pressure: a key released while still pressed keeps sounding until its pressure lets the damper fall.
    if ((m.isChannelPressure() || m.isAftertouch()) && isMember)
    {
        const int byte = m.isChannelPressure() ? m.getChannelPressureValue() : m.getAfterTouchValue();
        const float p = juce::jlimit (0.0f, 1.0f, (float) byte / 127.0f);

        for (int i = voices.size(); --i >= 0;)
        {
            auto& voice = pianoVoice (i);
            if (! voice.isPlayingChannel (ch))
                continue;

            voice.pressure = p;
            if (! voice.keyDown && ! voice.sostenutoHeld && voice.note < firstUndampedNote
                && std::min (1.0f - voice.pressure, voice.damper) >= damperFallThreshold
                && ! voice.envelope.isFalling())
            {
                voice.release();
                voice.releaseFelt();
                voice.releaseGrain();
            }
        }
        return;
    }

    if (m.isController() && onChannel)
    {
        const int cc = m.getControllerNumber();
        const int value = m.getControllerValue();

        if (cc == ccTimbre && isMember)
        {
            const float t = (float) value / 127.0f;
            channelTimbre[(size_t) ch] = t;

            for (int i = voices.size(); --i >= 0;)
            {
                auto& voice = pianoVoice (i);
                if (! voice.isPlayingChannel (ch))
                    continue;

                voice.timbre = juce::jlimit (0.0f, 1.0f, t);
                const float c = juce::jlimit (0.0f, 1.0f, voice.timbre - 0.5f + voice.colour);
                voice.shelfLeft.design (voice.shelfVelocity, voice.note, c);
                voice.shelfRight.design (voice.shelfVelocity, voice.note, c);
            }
            return;
        }

        if (cc == ccSustain)
        {
            // Each channel's pedal is its own. A voice remembers the channels whose pedal lifts its damper, so a
            // pedal's release reaches every voice its press reached, whatever channel that voice plays by then;
            // where several pedals lift one damper, the one pressed furthest sets it.
            channelSustain[(size_t) ch] = value;
            const auto bit = channelBit (ch);
            const bool lifts = (float) value / 127.0f > pedalDownThreshold;

            for (int i = voices.size(); --i >= 0;)
            {
                auto& voice = pianoVoice (i);
                if (! pedalReaches (voice, ch) && (voice.sustainChannels & bit) == 0)
                    continue;

                voice.sustainChannels = lifts ? (juce::uint16) (voice.sustainChannels | bit)
                                              : (juce::uint16) (voice.sustainChannels & ~bit);
                voice.controllerMoved (ccSustain, std::max (value, sustainValueOf (voice.sustainChannels)));
            }

            const float old = sustainLevel.load (std::memory_order_relaxed);
            const float level = (float) sustainValueOf (allChannels) / 127.0f;
            updateSustainPedal (level);

            if (pedalNoisePlayer != nullptr && pedalNoiseGain > 0.0f)
            {
                const bool pressed = old <= pedalDownThreshold && level > pedalDownThreshold;
                const bool lifted  = old > pedalDownThreshold && level <= pedalDownThreshold;
                if (pressed || lifted)
                    pedalNoisePlayer->triggerPedal (pressed, pedalNoiseGain);
            }
            // JUCE's own sustain handling is never used: the voices' dampers do the sustaining.
            return;
        }

        if (cc == ccSostenuto)
        {
            // Each channel's pedal is its own, and its release lets go of exactly the notes its press caught.
            const bool down = value >= 64;
            const auto bit = channelBit (ch);
            const bool wasDown = (sostenutoChannels & bit) != 0;

            for (int i = voices.size(); --i >= 0;)
            {
                auto& voice = pianoVoice (i);

                if (wasDown && ! down)
                    dropSostenutoHold (voice, bit);
                else if (! wasDown && down && pedalReaches (voice, ch))
                {
                    // Only keys held at this moment are caught.
                    if (voice.keyDown && voice.isVoiceActive())
                    {
                        voice.sostenutoChannels = (juce::uint16) ((voice.sostenutoHeld ? voice.sostenutoChannels : 0) | bit);
                        voice.sostenutoHeld = true;
                    }
                }
            }

            sostenutoChannels = down ? (juce::uint16) (sostenutoChannels | bit) : (juce::uint16) (sostenutoChannels & ~bit);
            sostenutoDown = sostenutoChannels != 0;
            return;
        }

        if (cc == ccSoftPedal)
            softPedal = (float) value / 127.0f;  // the voices of the channel follow through JUCE below
    }

    // Events at one place are handled one after another with no audio rendered between them, so the clock and the
    // offset together name the event's place.
    currentEvent = { audioClock, offset };
    handlingEvent = true;
    juce::Synthesiser::handleMidiEvent (m);
    handlingEvent = false;
}

bool PianoSynthesiser::isKeyHeld (int ch, int note) const noexcept
{
    if (ch != generatedChannel)
        return (keyDownChannels[(size_t) note] & channelBit (ch)) != 0;

    // Generated notes are not recorded as held keys: their voices tell.
    for (int i = voices.size(); --i >= 0;)
        if (const auto& voice = pianoVoice (i); voice.keyDown && voice.getCurrentlyPlayingNote() == note
                                                 && voice.isPlayingChannel (ch))
            return true;
    return false;
}

bool PianoSynthesiser::pedalReaches (const PianoVoice& voice, int ch) const noexcept
{
    // The zone's manager channel speaks for every note; otherwise a pedal acts on its own channel (and on
    // free voices). A new note takes the sustain pedals as they are when it starts.
    if (mpeActive.load (std::memory_order_relaxed) && ch == mpeManagerChannel && ch != generatedChannel)
        return true;
    return voice.isPlayingChannel (ch) || voice.isPlayingChannel (0);
}

juce::uint16 PianoSynthesiser::liftingChannels() const noexcept
{
    juce::uint16 channels = 0;
    for (int c = 1; c <= 16; ++c)
        if ((float) channelSustain[(size_t) c] / 127.0f > pedalDownThreshold)
            channels |= channelBit (c);
    return channels;
}

int PianoSynthesiser::sustainValueOf (juce::uint16 channels) const noexcept
{
    int value = 0;
    for (int c = 1; c <= 16; ++c)
        if ((channels & channelBit (c)) != 0)
            value = std::max (value, channelSustain[(size_t) c]);
    return value;
}

void PianoSynthesiser::dropSostenutoHold (PianoVoice& voice, juce::uint16 channels) noexcept
{
    if (! voice.sostenutoHeld || (voice.sostenutoChannels & channels) == 0)
        return;

    voice.sostenutoChannels = (juce::uint16) (voice.sostenutoChannels & ~channels);
    voice.sostenutoHeld = voice.sostenutoChannels != 0;
    if (! voice.sostenutoHeld && ! voice.keyDown)
        voice.stopNote (0.0f, true);
}

void PianoSynthesiser::updateSustainPedal (float level) noexcept
{
    const float old = sustainLevel.load (std::memory_order_relaxed);
    sustainLevel.store (level, std::memory_order_relaxed);

    if (old > pedalDownThreshold && level <= pedalDownThreshold)
    {
        for (size_t note = 0; note < 128; ++note)
        {
            if (grainHeldByPedal[note] && noteGrainId[note] != 0)
            {
                if (grainTexturePlayer != nullptr)
                    grainTexturePlayer->releaseGrain (noteGrainId[note]);
                noteGrainId[note] = 0;
                grainHeldByPedal[note] = false;
            }
        }
    }
}

//==============================================================================
int PianoSynthesiser::chooseBank() const noexcept
{
    if (sampleBank == 1 && hasHalfSpeedBank)
        return 3;
    if (sampleBank == 2 && hasVinylBank)
        return 4;
    if (isUsingUnaCordaSamples())
        return 2;
    if (hasPedalBank && pedalBankOn && sustainLevel.load (std::memory_order_relaxed) > pedalDownThreshold)
        return 1;
    return 0;
}

void PianoSynthesiser::noteOn (int ch, int note, float velocity)
{
    const juce::ScopedLock sl (lock);

    strike (ch, note, velocity);

    // This note's own key-up came first at this same place: the note ends now, struck, as a short note ends.
    if (handlingEvent && isChannelNote (ch, note))
    {
        auto& early = earlyKeyUps[earlyKeyUpIndex (ch, note)];
        if (early.place == currentEvent)
        {
            early.place = {};
            noteOff (ch, note, early.velocity, true);
        }
    }
}

void PianoSynthesiser::strike (int ch, int note, float velocity)
{
    const int v = std::max (1, toMidiVelocity (velocity));

    const bool isGenerated = ch == generatedChannel;

    if (note >= 0 && note <= 127 && ! isGenerated)
    {
        keyDown[(size_t) note].store (true, std::memory_order_relaxed);
        keyDownChannels[(size_t) note] |= channelBit (ch);
    }

    // Generated notes never hold more than their share of the voices: the oldest one makes room.
    if (isGenerated)
    {
        int count = 0;
        PianoVoice* oldest = nullptr;
        for (int i = voices.size(); --i >= 0;)
        {
            auto& voice = pianoVoice (i);
            if (! voice.generated || ! voice.isVoiceActive())
                continue;
            ++count;
            if (oldest == nullptr || voice.wasStartedBefore (*oldest))
                oldest = &voice;
        }

        if (count >= maxGeneratedVoices && oldest != nullptr)
        {
            oldest->keyDown = false;
            oldest->setKeyDown (false);
            oldest->sostenutoHeld = false;
            oldest->release();
        }
    }

    // A repeated note lets the previous strike of the key ring out in its release.
    for (int i = voices.size(); --i >= 0;)
    {
        auto& voice = pianoVoice (i);
        if (voice.getCurrentlyPlayingNote() == note && voice.isPlayingChannel (ch))
        {
            voice.keyDown = false;
            voice.setKeyDown (false);
            voice.release();
            voice.releaseFelt();
            voice.releaseGrain();
        }
    }

    int bank = chooseBank();

    if (note < 0 || note > 127)
        return;

    const std::vector<PianoSound*>* layers = &soundsFor (bank, note);
    bool exact = bank == 3 || bank == 4;  // half speed and vinyl are never blended with neighbours
    int r = roundRobinsFor (*layers, v, exact);

    int containing = 0;
    for (auto* s : *layers)
        if (containsVelocity (*s, v))
            ++containing;

    // With the pedal down and no pedal layer for this velocity, the nearest pedal layer below joins the
    // normal bank's layer so that the pedal's resonance does not vanish between layers.
    PianoSound* partner = nullptr;
    float partnerGain = 0.0f, mainGain = 1.0f;

    if (containing == 0 && bank != 0)
    {
        if (bank == 1)
        {
            int k = -1;
            for (auto* s : *layers)
                if (endsBelow (*s, v))
                    k = std::max (k, s->highVelocity);

            if (k >= 0)
            {
                int partnerRoundRobins = 1;
                for (auto* s : *layers)
                    if (s->highVelocity == k)
                        partnerRoundRobins = std::max (partnerRoundRobins, s->roundRobin);

                const int n = (roundRobinCounter[(size_t) note] % partnerRoundRobins) + 1;
                for (auto* s : *layers)
                    if (s->highVelocity == k && s->roundRobin == n)
                        partner = s;

                if (partner != nullptr)
                {
                    const float angle = ((float) (v - k) / (float) crossfadeSteps) * juce::MathConstants<float>::halfPi;
                    partnerGain = std::cos (angle);
                    mainGain = std::sin (angle);
                }
            }
        }

        bank = 0;
        layers = &soundsFor (0, note);
        exact = false;
        r = roundRobinsFor (*layers, v, exact);
    }

    int n = 1;
    if (r >= 2)
    {
        n = (roundRobinCounter[(size_t) note] % r) + 1;
        roundRobinCounter[(size_t) note] = n;
    }

    std::array<Candidate, maxCandidates> candidates;
    int numCandidates = 0;
    const auto add = [&] (PianoSound* s, float gain) noexcept
    {
        if (numCandidates < maxCandidates)
            candidates[(size_t) numCandidates++] = { s, gain };
    };

    for (auto* s : *layers)
    {
        // A layer with fewer round robins than the note's count cycles through its own.
        const int m = roundRobinsOfLayer (*layers, *s);
        if (s->roundRobin != ((n - 1) % m) + 1)
            continue;

        if (partner != nullptr)
        {
            if (containsVelocity (*s, v))
                add (s, mainGain);
        }
        else if (containsVelocity (*s, v))
            add (s, 1.0f);
        else if (! exact && startsAbove (*s, v))
            add (s, crossfadeGain (s->lowVelocity - v));
        else if (! exact && endsBelow (*s, v))
            add (s, crossfadeGain (v - s->highVelocity));
    }

    if (partner != nullptr)
        add (partner, partnerGain);

    if (numCandidates == 0)
        return;

    // Largest gain first; equal gains keep their order.
    for (int i = 1; i < numCandidates; ++i)
        for (int j = i; j > 0 && candidates[(size_t) j].gain > candidates[(size_t) j - 1].gain; --j)
            std::swap (candidates[(size_t) j], candidates[(size_t) j - 1]);

    // The two loudest layers at most; a layer that finds no voice is skipped, and the second one never
    // carries the note's extras.
    for (int i = 0; i < std::min (numCandidates, maxLayersPerNote); ++i)
    {
        auto* sound = candidates[(size_t) i].sound;
        auto* voice = static_cast<PianoVoice*> (findFreeVoice (sound, ch, note, isNoteStealingEnabled()));
        if (voice == nullptr)
            continue;

        // A stolen voice ends its old note (as JUCE would inside startVoice) before its flags are rewritten,
        // so that the old note's extras are let go according to what that note was.
        if (voice->getCurrentlyPlayingSound() != nullptr)
            voice->stopNote (0.0f, false);

        voice->layerGain = candidates[(size_t) i].gain;
        voice->releaseGrain();
        voice->secondary = isGenerated || i == 1;
        voice->generated = isGenerated;
        voice->timbre = (ch >= 1 && ch <= 16) ? juce::jlimit (0.0f, 1.0f, channelTimbre[(size_t) ch]) : 0.5f;

        // A new note takes the soft pedal as it is now, and no sostenuto hold: the sostenuto pedal only
        // catches keys that were already down when it was pressed.
        voice->softGain = 1.0f - softPedalDepth * softPedal;
        voice->sostenutoHeld = false;
        voice->sostenutoChannels = 0;

        // A played note takes the sustain pedals that are down now, on whatever channel, as a free voice takes
        // them, so that each of those pedals lets it go when it comes up. Generated notes end by themselves.
        voice->sustainChannels = isGenerated ? (juce::uint16) 0 : liftingChannels();
        if (! isGenerated)
            voice->controllerMoved (ccSustain, sustainValueOf (voice->sustainChannels));

        voice->panLeft = voice->panRight = 1.0f;
        if (isGenerated && raindropPanTable != nullptr)
        {
            const float level = raindropLevel != nullptr ? *raindropLevel : 1.0f;
            const float p = juce::jlimit (-1.0f, 1.0f, raindropPanTable[note]);
            const float angle = (p + 1.0f) * 0.25f * juce::MathConstants<float>::pi;
            voice->panLeft = juce::MathConstants<float>::sqrt2 * std::cos (angle) * level;
            voice->panRight = juce::MathConstants<float>::sqrt2 * std::sin (angle) * level;
        }

        voice->audioClock = &audioClock;
        startVoice (voice, sound, ch, note, velocity);
    }
}

void PianoSynthesiser::noteOff (int ch, int note, float velocity, bool allowTailOff)
{
    const juce::ScopedLock sl (lock);

    // A key-up for a key that is not down may belong to a note whose key-down comes at the same sample but after it
    // (a MIDI file's reader and many hosts put key-ups first among events at one time): kept for the key-down.
    if (handlingEvent && allowTailOff && isChannelNote (ch, note) && ! isKeyHeld (ch, note))
        earlyKeyUps[earlyKeyUpIndex (ch, note)] = { currentEvent, velocity };

    if (ch == generatedChannel)
    {
        // Generated notes end quietly: no key-up noise, no release sample.
        for (int i = voices.size(); --i >= 0;)
        {
            auto& voice = pianoVoice (i);
            if (voice.getCurrentlyPlayingNote() == note && voice.isPlayingChannel (ch))
            {
                voice.keyDown = false;
                voice.setKeyDown (false);
                voice.sostenutoHeld = false;
                voice.release();
            }
        }
        return;
    }

    if (note >= 0 && note <= 127)
    {
        keyDown[(size_t) note].store (false, std::memory_order_relaxed);
        keyDownChannels[(size_t) note] &= (juce::uint16) ~channelBit (ch);

        if (auto& id = noteGrainId[(size_t) note]; id != 0)
        {
            if (sustainLevel.load (std::memory_order_relaxed) > pedalDownThreshold)
            {
                grainHeldByPedal[(size_t) note] = true;
            }
            else
            {
                if (grainTexturePlayer != nullptr)
                    grainTexturePlayer->releaseGrain (id);
                id = 0;
            }
        }
    }

    // JUCE's pedal flags are never set, so every voice of the key is told; the voice decides from its
    // damper, pressure and sostenuto hold whether it really stops.
    juce::Synthesiser::noteOff (ch, note, velocity, allowTailOff);
}

void PianoSynthesiser::allNotesOff (int ch, bool allowTailOff)
{
    const juce::ScopedLock sl (lock);

    // Channel 0 (a library installation, a rate change) ends everything; a channel's all-notes-off ends what
    // belongs to that channel: its keys, its pedals' state and holds, its notes and their texture grains.
    const bool everything = ch < 1 || ch > 16;
    const auto channels = everything ? allChannels : channelBit (ch);

    for (size_t note = 0; note < keyDownChannels.size(); ++note)
    {
        keyDownChannels[note] &= (juce::uint16) ~channels;
        if (everything || keyDownChannels[note] == 0)
            keyDown[note].store (false, std::memory_order_relaxed);
    }

    for (int c = 1; c <= 16; ++c)
        if ((channels & channelBit (c)) != 0)
            channelSustain[(size_t) c] = 0;
    sostenutoChannels = (juce::uint16) (sostenutoChannels & ~channels);
    sostenutoDown = sostenutoChannels != 0;

    if (everything)
    {
        sustainLevel.store (0.0f, std::memory_order_relaxed);

        // Without tail this runs off the audio thread (a library installation on the loader thread, a rate change),
        // while the texture player renders outside this lock: the release is then a request the audio thread honours.
        if (grainTexturePlayer != nullptr)
        {
            if (allowTailOff)
                grainTexturePlayer->releaseAll();
            else
                grainTexturePlayer->requestReleaseAll();
        }
        noteGrainId.fill (0);
        grainHeldByPedal.fill (false);
    }
    else
    {
        // The other channels' pedals stay as they are, and so do the grains they hold.
        updateSustainPedal ((float) sustainValueOf (allChannels) / 127.0f);

        for (size_t note = 0; note < noteGrainId.size(); ++note)
        {
            if (noteGrainId[note] == 0 || noteGrainChannel[note] != ch)
                continue;
            if (grainTexturePlayer != nullptr)
            {
                if (allowTailOff)
                    grainTexturePlayer->releaseGrain (noteGrainId[note]);
                else
                    grainTexturePlayer->requestRelease (noteGrainId[note]);
            }
            noteGrainId[note] = 0;
            grainHeldByPedal[note] = false;
        }
    }

    // The channel's sostenuto holds end. The notes stopped below then fall as their dampers let them; a note of
    // another channel that only this channel's pedal held is let go here.
    for (int i = voices.size(); --i >= 0;)
    {
        auto& voice = pianoVoice (i);
        if (everything || voice.isPlayingChannel (ch))
        {
            voice.sostenutoChannels = (juce::uint16) (voice.sostenutoChannels & ~channels);
            voice.sostenutoHeld = voice.sostenutoHeld && voice.sostenutoChannels != 0;
            // The channel's notes lose their grains even where a pedal keeps the note itself sounding.
            if (! everything && allowTailOff)
                voice.releaseGrain();
        }
        else
        {
            dropSostenutoHold (voice, channels);
        }
    }

    juce::Synthesiser::allNotesOff (ch, allowTailOff);

    // Without tail this is a library installation or a rate change: the stopped voices start their next
    // note from silence, however soon it comes.
    if (! allowTailOff)
        for (int i = 0; i < voices.size(); ++i)
            if (auto& voice = pianoVoice (i); voice.sound == nullptr)
                voice.forgetOutput();
}

//==============================================================================
juce::SynthesiserVoice* PianoSynthesiser::findFreeVoice (juce::SynthesiserSound* sound, int ch, int note, bool steal) const
{
    const juce::ScopedLock sl (lock);

    const int limit = voiceLimit.load (std::memory_order_relaxed);
    if (limit < voices.size())
    {
        int active = 0;
        for (auto* voice : voices)
            if (voice->isVoiceActive())
                ++active;

        if (active >= limit)
            return steal ? findVoiceToSteal (sound, ch, note) : nullptr;
    }

    for (auto* voice : voices)
        if (! voice->isVoiceActive() && voice->canPlaySound (sound))
            return voice;

    return steal ? findVoiceToSteal (sound, ch, note) : nullptr;
}

juce::SynthesiserVoice* PianoSynthesiser::findVoiceToSteal (juce::SynthesiserSound* sound, int ch, int note) const
{
    const juce::ScopedLock sl (lock);

    constexpr float noScore = -1.0e9f;
    float bestScore = noScore, bestGeneratedScore = noScore;
    juce::SynthesiserVoice* best = nullptr;
    juce::SynthesiserVoice* bestGenerated = nullptr;

    for (int i = 0; i < voices.size(); ++i)
    {
        auto& voice = pianoVoice (i);
        // Only sounding voices are stolen: under the eco limit a free voice must stay free.
        if (! voice.isVoiceActive() || ! voice.canPlaySound (sound))
            continue;

        const float score = voiceStealScore (voice, note);
        if (best == nullptr || score > bestScore)
        {
            best = &voice;
            bestScore = score;
        }
        if (voice.generated && (bestGenerated == nullptr || score > bestGeneratedScore))
        {
            bestGenerated = &voice;
            bestGeneratedScore = score;
        }
    }

    if (bestGenerated != nullptr)
        return bestGenerated;
    if (best != nullptr)
        return best;
    return juce::Synthesiser::findVoiceToSteal (sound, ch, note);
}

float PianoSynthesiser::voiceStealScore (const PianoVoice& voice, int note) const noexcept
{
    // Weights of the stealing score; higher = steal first.
    constexpr float quietWeight = 40.0f;      // a faded voice is lost the least
    constexpr float releasingBonus = 50.0f;
    constexpr float sameNoteBonus = 100.0f;   // a new strike of the key replaces the old one anyway
    constexpr float agePerSecond = 2.0f, maxAgeBonus = 30.0f;
    constexpr float keyUpBonus = 40.0f;
    constexpr int bassNote = 48;
    constexpr float bassProtection = 25.0f;   // bass notes carry the harmony and ring long
    constexpr double youngSeconds = 0.1;
    constexpr float youngProtection = 200.0f; // a note just started is almost never stolen

    const double age = voice.secondsSinceStart();
    const int voiceNote = voice.getCurrentlyPlayingNote();

    float score = (1.0f - voice.getEnvelopeLevel()) * quietWeight;
    if (voice.getState() == VoiceEnvelope::release)
        score += releasingBonus;
    if (voiceNote == note)
        score += sameNoteBonus;
    score += std::min (maxAgeBonus, agePerSecond * (float) age);
    if (! voice.keyDown)
        score += keyUpBonus;
    if (voiceNote < bassNote)
        score -= bassProtection;
    if (age < youngSeconds)
        score -= youngProtection;
    return score;
}

//==============================================================================
std::unique_ptr<PianoSynthesiser::SoundTable> PianoSynthesiser::buildSoundTable (const juce::ReferenceCountedArray<juce::SynthesiserSound>& sounds)
{
    auto table = std::make_unique<SoundTable>();
    for (auto* s : sounds)
        if (auto* sound = dynamic_cast<PianoSound*> (s); sound != nullptr && sound->bank >= 0 && sound->bank < numBanks)
            for (int note = 0; note < 128; ++note)
                if (sound->appliesToNote (note))
                    (*table)[(size_t) sound->bank][(size_t) note].push_back (sound);
    return table;
}

void PianoSynthesiser::swapSoundTables (SoundTable& other) noexcept
{
    for (size_t bank = 0; bank < (size_t) numBanks; ++bank)
        for (size_t note = 0; note < 128; ++note)
            (*soundTable)[bank][note].swap (other[bank][note]);
}

bool PianoSynthesiser::isUsingUnaCordaSamples() const noexcept
{
    return hasUnaCordaBank.load (std::memory_order_relaxed) && std::max (unaCorda, softPedal) >= unaCordaThreshold;
}

std::array<bool, 128> PianoSynthesiser::heldKeys() const noexcept
{
    std::array<bool, 128> keys;
    for (size_t note = 0; note < keys.size(); ++note)
        keys[note] = keyDown[note].load (std::memory_order_relaxed);
    return keys;
}

bool PianoSynthesiser::isSustainDown() const noexcept
{
    return sustainLevel.load (std::memory_order_relaxed) > pedalDownThreshold;
}
