#pragma once

#include "engine/PianoSound.h"
#include "engine/PianoVoice.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

class TexturePlayer;
struct MechanicalNoisePlayer;
struct ReleaseSamplePlayer;
struct FeltLayerPlayer;

/** The piano synthesiser: chooses a bank, velocity layers and round robins for each note, starts up to two
    voices per note, steals by score, handles the sustain, sostenuto and soft pedals and an MPE lower zone.
    Everything runs on the audio thread under JUCE's synthesiser lock, except allNotesOff from a rate change (message
    thread) or a library installation (loader thread). */
class PianoSynthesiser : public juce::Synthesiser
{
public:
    static constexpr int maxVoices = 48;
    static constexpr int ecoVoices = 32;
    static constexpr int maxGeneratedVoices = 32;  // voices the raindrop generator's notes may hold
    static constexpr int generatedChannel = 16;
    static constexpr int numBanks = 5;             // normal, sustain pedal, una corda, half speed, vinyl

    /** Per bank and MIDI note, the sounds whose note range holds the note, in installation order. */
    using SoundTable = std::array<std::array<std::vector<PianoSound*>, 128>, numBanks>;

    PianoSynthesiser();
    ~PianoSynthesiser() override;

    void noteOn (int midiChannel, int midiNoteNumber, float velocity) override;
    void noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff) override;
    void allNotesOff (int midiChannel, bool allowTailOff) override;

    /** Higher = steal first. */
    float voiceStealScore (const PianoVoice& voice, int note) const noexcept;
    /** The sustain part of the controller handling (level and pedal-up grain release). */
    void updateSustainPedal (float level) noexcept;

    /** Loader thread: a table for the given sounds, built before the synthesiser's lock is taken. */
    static std::unique_ptr<SoundTable> buildSoundTable (const juce::ReferenceCountedArray<juce::SynthesiserSound>& sounds);
    /** Loader thread, holding the synthesiser's lock: exchanges the table list by list (no allocation). */
    void swapSoundTables (SoundTable& other) noexcept;
    /** Audio thread: the sounds of a bank for a note. */
    const std::vector<PianoSound*>& soundsFor (int bank, int note) const noexcept { return (*soundTable)[(size_t) bank][(size_t) note]; }
    /** The lock each block renders under; the library installation takes it for its exchange. */
    const juce::CriticalSection& getLock() const noexcept { return lock; }

    /** Audio thread (block road): true when new notes come from the una corda bank. */
    bool isUsingUnaCordaSamples() const noexcept;
    /** Audio thread (block road, outside the lock): the keys held now, read one by one. */
    std::array<bool, 128> heldKeys() const noexcept;
    /** Audio thread (block road, outside the lock): whether the sustain pedal is down now. */
    bool isSustainDown() const noexcept;

    PianoVoice* getPianoVoice (int index) const noexcept { return static_cast<PianoVoice*> (getVoice (index)); }

    // Members in order (audio thread unless noted).
    MechanicalNoisePlayer* mechanicalNoises = nullptr;   // set every block by the engine
    ReleaseSamplePlayer* releaseSamples = nullptr;
    FeltLayerPlayer* feltLayer = nullptr;
    TexturePlayer* eventTexturePlayer = nullptr;
    TexturePlayer* grainTexturePlayer = nullptr;         // set by the processor's constructor, under the lock
    std::array<int, 128> noteGrainId {};
    /** Per MIDI note, the channel of the note whose grain noteGrainId keeps (an all-notes-off ends its own). */
    std::array<int, 128> noteGrainChannel {};
    std::array<bool, 128> grainHeldByPedal {};
    /** MPE handling is on ("mpeMode", or an MPE configuration message). Written only by the audio thread; the
        editor's timer reads it, so it is a relaxed atomic. */
    std::atomic<bool> mpeActive { false };
    int mpeManagerChannel = 1;
    int mpeFirstMemberChannel = 2;
    int mpeLastMemberChannel = 15;
    float mpeBendRange = 48.0f;
    std::array<float, 17> channelTimbre;                 // index 1..16
    bool mpeModeParameter = false;
    const float* raindropPanTable = nullptr;             // set in prepareToPlay
    const float* raindropLevel = nullptr;
    bool zoneFromMessage = false;
    std::array<int, 17> rpnMsb {};
    std::array<int, 17> rpnLsb {};
    /** The sustain pedal pressed furthest on any channel, CC 64 / 127 (for a player on one channel, its pedal).
        Written under the lock (audio thread, and the loader thread's installation); the block road reads it
        outside the lock, so it is a relaxed atomic, as are keyDown and hasUnaCordaBank. */
    std::atomic<float> sustainLevel { 0.0f };
    /** Some channel's sostenuto pedal is down (sostenutoChannels is not empty). */
    bool sostenutoDown = false;
    std::array<std::atomic<bool>, 128> keyDown {};
    std::array<int, 128> roundRobinCounter {};
    bool hasPedalBank = false;
    bool pedalBankOn = true;
    std::atomic<bool> hasUnaCordaBank { false };
    bool hasHalfSpeedBank = false;
    bool hasVinylBank = false;
    int sampleBank = 0;
    float softPedal = 0.0f;
    float unaCorda = 0.0f;
    MechanicalNoisePlayer* pedalNoisePlayer = nullptr;
    float pedalNoiseGain = 0.0f;
    /** Most voices that may sound at once: 48, or 32 in eco mode. Written by any thread (relaxed). */
    std::atomic<int> voiceLimit { maxVoices };
    /** Voice-frames rendered so far: for every stretch of a block, the voices sounding at its start times its
        frames. Written only by the audio thread (relaxed); any thread may read it, benchmarks once rendering
        has stopped. */
    std::atomic<juce::uint64> voiceFrames { 0 };
    /** Audio thread: output samples rendered so far, advanced after each stretch of a block, so that at a MIDI event
        it stands at the event's place. Voices measure their age on it (stealing, held time): a render at any pace,
        offline or live, then makes the same decisions. */
    juce::int64 audioClock = 0;

protected:
    juce::SynthesiserVoice* findFreeVoice (juce::SynthesiserSound*, int midiChannel, int midiNoteNumber, bool stealIfNoneAvailable) const override;
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound*, int midiChannel, int midiNoteNumber) const override;
    void handleMidiEvent (const juce::MidiMessage&) override;
    /** Audio thread: counts the voice-frames of the stretch, then renders the voices. */
    void renderVoices (juce::AudioBuffer<float>&, int startSample, int numSamples) override;
    using juce::Synthesiser::renderVoices;

private:
    PianoVoice& pianoVoice (int index) const noexcept { return *static_cast<PianoVoice*> (voices.getUnchecked (index)); }
    /** What noteOn does for the key-down itself: bank, layers, round robin and the voices. */
    void strike (int ch, int note, float velocity);
    /** Whether the key of a note on channel ch is down now (for the generated channel: whether a voice holds it). */
    bool isKeyHeld (int ch, int note) const noexcept;
    static bool isChannelNote (int ch, int note) noexcept { return ch >= 1 && ch <= 16 && note >= 0 && note <= 127; }
    static size_t earlyKeyUpIndex (int ch, int note) noexcept { return (size_t) ((ch - 1) * 128 + note); }
    /** Channel ch's bit in keyDownChannels; none outside 1..16. */
    static juce::uint16 channelBit (int ch) noexcept { return ch >= 1 && ch <= 16 ? (juce::uint16) (1u << (ch - 1)) : (juce::uint16) 0; }
    /** Whether a sustain or sostenuto press on channel ch acts on this voice. */
    bool pedalReaches (const PianoVoice& voice, int ch) const noexcept;
    /** The channels whose sustain pedal is down far enough to lift a damper. */
    juce::uint16 liftingChannels() const noexcept;
    /** The furthest-pressed sustain value (0..127) among the given channels; 0 for none. */
    int sustainValueOf (juce::uint16 channels) const noexcept;
    /** The voice's sostenuto holds by these channels end; a voice left without hold whose key is up is let go. */
    void dropSostenutoHold (PianoVoice& voice, juce::uint16 channels) noexcept;
    static constexpr juce::uint16 allChannels = 0xffff;
    /** The bank new notes come from, before the fallback for missing layers. */
    int chooseBank() const noexcept;

    std::unique_ptr<SoundTable> soundTable;

    /** Where in the audio a MIDI event is handled: the audio clock then and the event's offset in its block. No two
        events at different places share both; the default names no place. */
    struct EventPlace
    {
        juce::int64 clock = -1;
        int offset = 0;
        bool operator== (const EventPlace& other) const noexcept { return clock == other.clock && offset == other.offset; }
    };
    /** A key-up that came while its key was up: the note-on of that key at the same place ends at once with it. */
    struct EarlyKeyUp
    {
        EventPlace place;
        float velocity = 0.0f;
    };

    EventPlace currentEvent;
    bool handlingEvent = false;                          // inside handleMidiEvent (JUCE's note handling)
    std::array<EarlyKeyUp, 16 * 128> earlyKeyUps {};     // per channel 1..16 and note
    /** Per note, the channels whose key is down (bit ch - 1; channel 16's generated notes are not recorded): a key-up on one channel is early when that
        channel's key is up, whatever other channels hold (in MPE every note has a channel of its own). keyDown above
        is one flag per note for every channel, cleared by a key-up on any of them. Audio thread, under the lock. */
    std::array<juce::uint16, 128> keyDownChannels {};
    /** Last CC 64 value of channels 1 to 16 (index 0 unused). Each channel's sustain pedal is its own: sustainLevel
        above is the furthest-pressed of them. */
    std::array<int, 17> channelSustain {};
    /** The channels whose sostenuto pedal is down (bit ch - 1). */
    juce::uint16 sostenutoChannels = 0;
};
