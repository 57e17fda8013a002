#include "engine/SamplerEngine.h"
#include "processor/Settings.h"
#include "processor/TuningTable.h"
#include "dsp/TexturePlayer.h"
#include <algorithm>
#include <cmath>

namespace
{
    /** JUCE's synthesiser handles an event early, at the previous split, when it lies fewer samples after that split
        than its minimum sub-block (32 by default, which this synthesiser keeps); events at the very start of a
        block are the only ones handled at once before any split. Offline pieces follow the same rule, so that an
        offline block starts its notes where one render call would. */
    constexpr int synthMinimumSubBlock = 32;
    /** Room for the events of one split of an offline block (a few hundred short messages), so that copying them
        into the piece's buffer allocates nothing. */
    constexpr size_t pieceEventBytes = 4096;
}

int micMaskForLoadMode (int micLoadMode) noexcept
{
    switch (micLoadMode)
    {
        case 1:  return 1; // close
        case 2:  return 5; // close and room
        default: return 7; // close, overhead, room
    }
}

SamplerEngine::SamplerEngine()
{
    formatManager.registerBasicFormats();
    micMask = micMaskForLoadMode (getSettingsFile()->getIntValue (SettingsKeys::micLoadMode, 0));

    for (int i = 0; i < numVoices; ++i)
    {
        auto* voice = new PianoVoice (i);
        voice->streamer = &streamer;
        voice->releaseSamples = &releaseSamples;
        voices[(size_t) i] = voice;
        synth.addVoice (voice);
    }

    synth.setNoteStealingEnabled (true);
}

SamplerEngine::~SamplerEngine()
{
    stopLoaderThread (std::move (loadThread));
    libraryWatch.stop();
    savedLibraryWatch.stop();
    streamer.stop();
}

void SamplerEngine::followSavedLibrary (const juce::File& saved)
{
    if (saved == juce::File() || saved == loadingRoot())
    {
        savedLibraryWatch.stop();
        return;
    }
    if (savedLibraryWatch.folder() != saved)
        savedLibraryWatch.watch (saved, LibraryWatch::Role::saved, LibraryWatch::Verdict::away);
}

void SamplerEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    synth.setCurrentPlaybackSampleRate (newSampleRate);

    // A streamer whose thread was left behind in a read takes new slots: the voices let go of the old ones first.
    if (streamer.slotsReplacedAtNextPrepare())
        for (auto* voice : voices)
            voice->releaseStreams();

    streamer.prepare (newSampleRate);
    pieceEvents.ensureSize (pieceEventBytes);
    mechanicalNoises.prepare (newSampleRate);
    releaseSamples.prepare (newSampleRate);
    movementNoises.prepare (newSampleRate);
    feltLayer.prepare (newSampleRate);

    // The tables start straight and are rebuilt from the parameters at the next block.
    setVelocityCurve (0.5f, 0.5f);
    stretchCents.fill (0.0f);
    lastCurveHandleX = lastCurveHandleY = -1.0f;
    lastStretchAmount = -1.0f;
}

void SamplerEngine::setVelocityCurve (float x, float y) noexcept
{
    // A quadratic Bezier from (0, 0) to (1, 1) through the handle: solve the horizontal coordinate for t.
    const float a = 2.0f * x;
    for (int i = 0; i < 128; ++i)
    {
        const float u = (float) i / 127.0f;
        float t;
        if (std::abs (1.0f - a) < 0.000001f)
            t = a > 0.000001f ? u / a : u;
        else
            t = (std::sqrt (std::max (0.0f, a * a + 4.0f * (1.0f - a) * u)) - a) / (2.0f * (1.0f - a));
        t = juce::jlimit (0.0f, 1.0f, t);
        velocityCurve[(size_t) i] = juce::jlimit (0.0f, 1.0f, 2.0f * t * (1.0f - t) * y + t * t);
    }
}

void SamplerEngine::setStretchTuning (float amount) noexcept
{
    // Railsback-like stretch: +25 cents at the top, about -13.5 at the bottom, none at A3.
    for (int n = 0; n < 128; ++n)
    {
        const float d = (float) (n - 57) / 70.0f;
        stretchCents[(size_t) n] = d * d * d * 25.0f * amount;
    }
}

float micFaderGain (float dB) noexcept
{
    // Written as "not above" so that a value that is not a number is silence too.
    if (dB <= -59.9f || ! (dB > -100.0f))
        return 0.0f;
    return std::pow (10.0f, dB * 0.05f);
}

namespace
{
    /** An MPE lower zone: manager channel 1, members 2 to 15, 48 semitones of per-note bend. */
    constexpr int mpeDefaultLastMember = 15;
    constexpr float mpeDefaultBendRange = 48.0f;
    constexpr float standardBendRange = 2.0f;
}

void SamplerEngine::BlockParameters::resolve (juce::AudioProcessorValueTreeState& p) noexcept
{
    struct Entry { ParameterAccess::Handle BlockParameters::* handle; const char* id; float fallback; };
    static constexpr Entry entries[] {
        { &BlockParameters::pedalBankOn, "pedalBankOn", 1.0f }, { &BlockParameters::sampleBank, "sampleBank", 0.0f },
        { &BlockParameters::unaCorda, "unaCorda", 0.0f }, { &BlockParameters::attack, "attack", 0.015f },
        { &BlockParameters::decay, "decay", 0.5f }, { &BlockParameters::sustain, "sustain", 0.6f },
        { &BlockParameters::release, "release", 0.4f }, { &BlockParameters::hammerNoise, "hammerNoise", 0.5f },
        { &BlockParameters::keyNoise, "keyNoise", 0.0f }, { &BlockParameters::keyNoiseOn, "keyNoiseOn", 1.0f },
        { &BlockParameters::dynamics, "dynamics", 1.0f }, { &BlockParameters::micAlign, "micAlign", 0.0f },
        { &BlockParameters::feltVolume, "feltVolume", 0.0f }, { &BlockParameters::feltOn, "feltOn", 0.0f },
        { &BlockParameters::pedalNoise, "pedalNoise", 0.6f }, { &BlockParameters::pedalNoiseOn, "pedalNoiseOn", 1.0f },
        { &BlockParameters::damperNoise, "damperNoise", 0.3f }, { &BlockParameters::damperNoiseOn, "damperNoiseOn", 1.0f },
        { &BlockParameters::curveX, "velCurveHandleX", 0.5f }, { &BlockParameters::curveY, "velCurveHandleY", 0.5f },
        { &BlockParameters::detune, "detune", 0.0f }, { &BlockParameters::stretch, "stretchTuning", 0.0f },
        { &BlockParameters::colour, "color", 0.5f }, { &BlockParameters::mpeMode, "mpeMode", 0.0f },
        { &BlockParameters::micClose, "micCloseGain", 0.0f }, { &BlockParameters::micOver, "micOverGain", -4.0f },
        { &BlockParameters::micRoom, "micRoomGain", -10.0f }, { &BlockParameters::movementOn, "movementOn", 1.0f },
        { &BlockParameters::movementVolume, "movementVolume", 0.5f },
        { &BlockParameters::movementIntensity, "movementIntensity", 1.0f },
    };

    for (const auto& entry : entries)
        (this->*entry.handle).resolve (p, entry.id, entry.fallback);
    state = &p;
}

void SamplerEngine::renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                 juce::AudioProcessorValueTreeState& p) noexcept
{
    const int n = buffer.getNumSamples();

    waitForLoadOffline();

    auto& b = blockParameters;
    if (b.state != &p)
        b.resolve (p);

    if (b.pedalBankOn.exists())
        synth.pedalBankOn = b.pedalBankOn.read() > 0.5f;
    if (b.sampleBank.exists())
        synth.sampleBank = juce::roundToInt (b.sampleBank.read());
    if (b.unaCorda.exists())
        synth.unaCorda = b.unaCorda.read();

    const float attack = b.attack.read();
    const float decay = b.decay.read();
    const float sustain = b.sustain.read();
    const float release = b.release.read();
    const float hammerNoise = b.hammerNoise.read();
    const float keyNoise = b.keyNoise.read() * b.keyNoiseOn.read();
    const float dynamics = b.dynamics.read();
    const float micAlign = b.micAlign.read();
    const float feltVolume = b.feltVolume.read();
    const float feltGain = b.feltOn.read() > 0.5f && b.feltVolume.exists() ? feltVolume * feltVolume : 0.0f;
    const float pedalNoise = b.pedalNoise.read();
    const float pedalNoiseGain = std::pow (pedalNoise, 1.4f) * 0.5f * b.pedalNoiseOn.read();
    const float damperNoise = b.damperNoise.read() * b.damperNoiseOn.read();
    const float curveX = b.curveX.read();
    const float curveY = b.curveY.read();
    const float detune = b.detune.read();
    const float stretch = b.stretch.read();
    const float colour = b.colour.read();

    // A comparison with NaN counts as a change.
    if (! (curveX == lastCurveHandleX && curveY == lastCurveHandleY))
    {
        setVelocityCurve (curveX, curveY);
        lastCurveHandleX = curveX;
        lastCurveHandleY = curveY;
    }
    if (! (stretch == lastStretchAmount))
    {
        setStretchTuning (stretch);
        lastStretchAmount = stretch;
    }

    synth.mpeModeParameter = b.mpeMode.read() > 0.5f;
    if (! synth.zoneFromMessage)
    {
        // The zone starts at 48 semitones when the parameter switches it on; a range received later by RPN 0
        // is kept from then on.
        if (synth.mpeModeParameter && ! synth.mpeActive.load (std::memory_order_relaxed))
            synth.mpeBendRange = mpeDefaultBendRange;
        synth.mpeActive.store (synth.mpeModeParameter, std::memory_order_relaxed);
        if (synth.mpeModeParameter)
        {
            synth.mpeManagerChannel = 1;
            synth.mpeFirstMemberChannel = 2;
            synth.mpeLastMemberChannel = mpeDefaultLastMember;
        }
    }
    const float bendRange = synth.mpeActive.load (std::memory_order_relaxed) ? synth.mpeBendRange : standardBendRange;

    std::array<float, 3> micTarget { 1.0f, 0.0f, 0.0f };
    if (hasMicFolders.load (std::memory_order_relaxed))
        micTarget = { micFaderGain (b.micClose.read()), micFaderGain (b.micOver.read()), micFaderGain (b.micRoom.read()) };

    // The library installation stops the voices on the loader thread under the synthesiser's lock, and reads
    // their player pointers as it does; so the block settings are written under that lock. It is let go before
    // the render (which takes it again), so an offline wait for the streams never holds up an installation.
    {
        const juce::ScopedLock settingsLock (synth.getLock());


        for (auto* voice : voices)
        {
            if (voice == nullptr)
                continue;
            voice->setEnvelope (attack, decay, sustain, release);
            voice->mechanicalNoises = &mechanicalNoises;
            voice->hammerNoise = hammerNoise;
            voice->keyNoise = keyNoise;
            voice->feltLayer = &feltLayer;
            voice->feltGain = feltGain;
            voice->texturePlayer = texturePlayer;
            voice->engine = this;
            voice->sharedScratch = &voiceScratch;
            voice->dynamics = dynamics;
            voice->micAlign = micAlign;
            voice->randomStart = randomStartOffset;
            voice->setDetune (detune);
            voice->velocityCurve = velocityCurve.data();
            voice->stretchCents = stretchCents.data();
            voice->colour = colour;
            voice->damperNoise = damperNoise;
            voice->damperSampleGain = damperNoise * damperNoise * 0.1f;
            voice->micTarget = micTarget;
            voice->bendRange = bendRange;

            // A retuning reaches sounding notes within one block.
            if (tuningTable != nullptr && voice->note >= 0 && voice->note <= 127)
            {
                const auto ratio = (float) tuningTable->ratioForNote (voice->note);
                if (ratio != voice->tuningRatio)
                {
                    voice->tuningRatio = ratio;
                    voice->updateIncrement();
                }
            }
        }

        synth.mechanicalNoises = &mechanicalNoises;
        synth.releaseSamples = &releaseSamples;
        synth.feltLayer = &feltLayer;
        synth.eventTexturePlayer = texturePlayer;
        synth.pedalNoisePlayer = &mechanicalNoises;
        synth.pedalNoiseGain = pedalNoiseGain;
        mechanicalNoises.eventOffset = 0;
        feltLayer.eventOffset = 0;
        releaseSamples.eventOffset = 0;
        if (texturePlayer != nullptr)
            texturePlayer->eventOffset = 0;
    }

    // Offline, the streams are waited for before the voices play; a long block goes in pieces the streamer can fill.
    if (streamer.offline.load (std::memory_order_relaxed) && streamer.hasSlots())
        renderSynthInPieces (buffer, midi, n);
    else
        synth.renderNextBlock (buffer, midi, 0, n);

    mechanicalNoises.renderBlock (buffer);
    feltLayer.renderBlock (buffer);
    releaseSamples.renderBlock (buffer);

    // Generated notes (channel 16) never wake the player-movement noises.
    bool noteOn = false;
    for (const auto metadata : midi)
    {
        const auto* data = metadata.data;
        if (metadata.numBytes >= 3 && (data[0] & 0xf0) == 0x90 && (data[0] & 0x0f) != 15 && data[2] > 0)
            noteOn = true;
    }
    movementNoises.renderBlock (buffer, b.movementOn.read() > 0.5f, b.movementVolume.read(), (int) b.movementIntensity.read(),
                                noteOn);
}

void SamplerEngine::waitForLoadOffline() noexcept
{
    if (! streamer.offline.load (std::memory_order_relaxed) || ! loading.load())
        return;

    const auto load = loadsStarted.load();

    if (load == loadWaitedOut)
        return;

    // Offline, a block may take as long as it needs: the notes of a render started while the library loads wait for
    // their sounds, as the streams are waited for below. The installation takes the synthesiser's lock, which is not
    // held here. The host may switch to real time while a block waits (setNonRealtime from its own thread), and the
    // processor clears the offline flag at once: the wait reads it again at every step and ends then.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    offlineLoadWaits.fetch_add (1, std::memory_order_relaxed);

    while (loading.load() && streamer.offline.load (std::memory_order_relaxed))
    {
        if (juce::Time::getMillisecondCounterHiRes() - start >= offlineLoadWaitMs)
        {
            loadWaitedOut = load;
            return;
        }

        juce::Thread::sleep (offlineLoadWaitStepMs);
    }
}

void SamplerEngine::renderSynthInPieces (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int n) noexcept
{
    auto next = midi.findNextSamplePosition (0);
    const auto end = midi.cend();
    bool firstSplit = true;
    bool waiting = true;
    int pos = 0;

    while (pos < n)
    {
        // The events due here, handled first (a render of no samples), so that the voices they start or bend are
        // waited for before they play.
        pieceEvents.clear();

        for (; next != end; ++next)
        {
            const auto event = *next;
            const int ahead = event.samplePosition - pos;

            if (ahead >= n - pos || ahead >= (firstSplit ? 1 : synthMinimumSubBlock))
                break;

            pieceEvents.addEvent (event.data, event.numBytes, event.samplePosition);
        }

        if (! pieceEvents.isEmpty())
        {
            synth.renderNextBlock (buffer, pieceEvents, pos, 0);
            pieceEvents.clear();
        }

        // Up to the next event, in pieces no longer than the streams' read-ahead lasts at their voices' rates.
        const int stretchEnd = next != end ? std::min (n, (*next).samplePosition) : n;

        while (pos < stretchEnd)
        {
            int length = stretchEnd - pos;

            if (waiting)
            {
                updateStreamReading();
                length = streamer.offlineRenderableSamples (length);
                // The first wait of a block asks for the next blocks, as far as the streamer reads ahead, so that it
                // keeps ahead of the render; later pieces wait only for what they play. A stream that cannot be read
                // has held this block up once; the rest renders without waiting.
                waiting = pos == 0 ? streamer.waitForStreams (n) : streamer.waitForStreams (length, 1);
            }

            synth.renderNextBlock (buffer, pieceEvents, pos, length);
            pos += length;
        }

        firstSplit = false;
    }

    // Events at or beyond the block's end come after its samples, as in one render call.
    for (; next != end; ++next)
    {
        const auto event = *next;
        pieceEvents.addEvent (event.data, event.numBytes, event.samplePosition);
    }

    if (! pieceEvents.isEmpty())
    {
        synth.renderNextBlock (buffer, pieceEvents, n, 0);
        pieceEvents.clear();
    }
}

void SamplerEngine::updateStreamReading() noexcept
{
    // Under the synthesiser's lock: a library installation stops voices (and gives back their streams) under it.
    const juce::ScopedLock lock (synth.getLock());

    // Where each voice reads now and how far it can still read: an event handled just before (a pedal catching a
    // releasing note) may have changed that since its last render call, and the wait that follows goes by it.
    for (auto* voice : voices)
    {
        if (voice != nullptr)
        {
            for (size_t m = 0; m < voice->streams.size(); ++m)
            {
                if (auto* slot = voice->streams[m])
                {
                    streamer.setVoiceReading (slot, (juce::int64) voice->position + voice->micReadOffset[m], voice->increment);
                    streamer.setPlayableEnd (slot, voice->playableEnd ((int) m));
                }
            }
        }
    }
}

void SamplerEngine::stopStreaming()
{
    streamer.stop();
}

void SamplerEngine::setTuningTable (TuningTable* table)
{
    tuningTable = table;
    for (auto* voice : voices)
        if (voice != nullptr)
            voice->tuningTable = table;
}

