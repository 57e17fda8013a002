#pragma once

#include "engine/PianoSound.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <limits>

class TuningTable;
class TexturePlayer;
class DiskStreamer;
class SamplerEngine;
struct StreamSlot;
struct MechanicalNoisePlayer;
struct ReleaseSamplePlayer;
struct FeltLayerPlayer;

/** Amplitude envelope of a voice. States: 0 idle, 1 attack, 2 decay, 3 settle, 4 ring, 5 release. */
struct VoiceEnvelope
{
    enum State { idle = 0, attack = 1, decay = 2, settle = 3, ring = 4, release = 5 };

    /** Audio thread (block settings): recomputes the coefficients when a value changed. */
    void setParameters (float attackSeconds, float decaySeconds, float sustain, float releaseSeconds) noexcept;
    /** Audio thread: one sample; returns the envelope output. */
    float step() noexcept;
    /** Audio thread: n samples of step()'s output into out. Returns the first sample after whose step the state was
        idle (n when it never was); the samples from there on are 0. */
    int process (float* out, int n) noexcept;
    /** Audio thread: at most how many more samples the envelope gives before it is idle, while that is known (a
        release fades out within a set time; 0 when idle); -1 while the note may sound on. Never too few: rounding
        is allowed for. */
    juce::int64 samplesUntilIdle() const noexcept;
    /** Audio thread: the damper falls, and the envelope goes to target (release, or settle for a note without a
        damper). During the attack the hammer is still on its way to the string: the attack runs on to its peak, for
        at most strikeSamplesLeft more samples, and the release follows from there. So a key let go at the very
        moment it went down still strikes its note before the damper stops it. */
    void fall (int target) noexcept;
    /** The damper has fallen, or falls once the attack ends. */
    bool isFalling() const noexcept { return state == release || releaseAfterAttack != idle; }

    double sampleRate = 44100.0;
    int state = idle;
    float level = 0.0f;
    /** The state a fall during the attack waits to enter (idle when none waits). */
    int releaseAfterAttack = idle;
    /** Samples the attack may still run while a fall waits; set at note start, counted down through the attack. */
    int strikeSamplesLeft = 0;
    float lastAttack = -1.0f, lastDecay = -1.0f, lastSustain = -1.0f, lastRelease = -1.0f;
    float attackCoef = 0.01f;
    float decayCoef = 0.001f;
    float settleCoef = 0.0002f;
    float ringFactor = 0.99999f;
    float sustainLevel = 0.8f;
    float releaseCoef = 0.005f;
    float releaseSlowdown = 1.0f;
    float noteRateScale = 1.0f;
    float velocityRateScale = 1.0f;
};

/** High shelf whose gain follows the "color" setting and the note's velocity. Direct form I. */
struct ColourShelf
{
    void design (float velocity, int note, float colour) noexcept;
    void reset() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
    /** The shelf passes its input through unchanged (no colour, or too little to matter): it may be left out. */
    bool isFlat() const noexcept { return b0 == 1.0f && b1 == 0.0f && b2 == 0.0f && a1 == 0.0f && a2 == 0.0f; }
    float process (float x) noexcept
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1; x1 = x; y2 = y1; y1 = y;
        return y;
    }

    double sampleRate = 44100.0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

/** Per-note random colouring of mono single-microphone sounds: four all-pass sections and a peaking filter. */
struct RandomEq
{
    double sampleRate = 44100.0;
    juce::uint64 random = 0;
    std::array<float, 4> allpassCoefficient { 0.5f, 0.5f, 0.5f, 0.5f };
    std::array<float, 4> allpassState { 0, 0, 0, 0 };
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

/** A short band-passed noise burst: the sound of a damper falling when no release samples are installed. */
struct ReleaseNoiseBurst
{
    double sampleRate = 44100.0;
    bool active = false;
    int counter = 0;
    int length = 0;
    float gain = 0.0f;
    float amplitude = 0.0f;
    float decay = 1.0f;
    juce::uint32 noise = 12345;
    juce::uint64 seed = 0;
    float c1 = 0, c2 = 0, c3 = 0;
    float s1 = 0, s2 = 0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

/** One sample layer of one note: reads its sound's heads and disk streams, mixes the microphones, shapes the
    result and triggers the note's extras. Everything runs on the audio thread under the synthesiser's lock. */
class PianoVoice : public juce::SynthesiserVoice
{
public:
    static constexpr int numMics = PianoSound::numMics;

    explicit PianoVoice (int voiceIndex);
    ~PianoVoice() override;

    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int currentPitchWheelPosition) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void pitchWheelMoved (int newPitchWheelValue) override;
    void controllerMoved (int controllerNumber, int newControllerValue) override;
    void renderNextBlock (juce::AudioBuffer<float>&, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;

    void setDetune (float semitones) noexcept;
    void setEnvelope (float attack, float decay, float sustain, float release) noexcept { envelope.setParameters (attack, decay, sustain, release); }
    /** Recomputes increment from its six factors. */
    void updateIncrement() noexcept;
    /** Gives back the stream slots the voice holds. */
    void releaseStreams() noexcept;
    /** Releases the voice's texture grain. */
    void releaseGrain() noexcept;
    /** At the end of the voice: the grain outlives it while its key or the pedal holds it. */
    void handOverGrain() noexcept;
    /** Moves the voice to its release (settle for undamped notes); an idle or releasing voice is left alone. */
    void release() noexcept;
    /** Releases this voice's felt-layer note (not for a secondary voice). */
    void releaseFelt() noexcept;
    /** The voice has been silent since its last note: the next note has no previous output to fade out. */
    void forgetOutput() noexcept;

    /** Audio thread: the source frame of microphone m (exclusive) beyond which this voice reads nothing more as
        things stand now, its taps and the microphone's offset included; StreamSlot::noEnd while the note may sound on
        (anything but a release or the damper noise after it). The streamer reads no further for it. */
    juce::int64 playableEnd (int m) const noexcept;

    /** Audio thread: seconds of audio rendered since the note started. */
    double secondsSinceStart() const noexcept;

    /** Envelope state, for the synthesiser's stealing and pedal logic. */
    int getState() const noexcept { return envelope.state; }
    float getEnvelopeLevel() const noexcept { return envelope.level; }

    const int index;

    // Members in order; "block setting" ones are written by the engine before every block.
    VoiceEnvelope envelope;
    bool undamped = false;
    ReleaseSamplePlayer* releaseSamples = nullptr;
    float damperSampleGain = 1.0f;                 // block setting
    DiskStreamer* streamer = nullptr;
    std::array<StreamSlot*, numMics> streams { nullptr, nullptr, nullptr };
    int headFrames = 0;
    PianoSound* sound = nullptr;
    bool unaCordaSound = false;
    double baseIncrement = 1.0;
    double increment = 1.0;
    double bendRatio = 1.0;
    double detuneRatio = 1.0;
    double stretchRatio = 1.0;
    double humaniseRatio = 1.0;
    float lastDetune = 0.0f;
    double position = 0.0;
    std::array<float, 2> lastOutput { 0.0f, 0.0f };
    std::array<float, 2> fadeFrom { 0.0f, 0.0f };
    int fadeCounter = 0;
    int fadeLength = 1;
    juce::uint64 random = 0;                       // 48-bit generator, seeded from the voice's index
    float velocityGain = 1.0f;
    float layerGain = 1.0f;
    int note = -1;
    /** The synthesiser's audio clock when the note started. Ages are counted in rendered audio, never in wall time,
        so that an offline render steals and releases exactly as the same piece played live. */
    juce::int64 startSample = 0;
    /** The synthesiser's audio clock (output samples rendered so far), given by the synthesiser before it starts
        the voice; null until then (the voice's age is then 0). */
    const juce::int64* audioClock = nullptr;
    bool keyDown = false;
    bool sostenutoHeld = false;
    /** The channels whose sostenuto pedal holds the note (bit ch - 1); meaningful while sostenutoHeld. Each
        pedal's release lets go of the notes its press caught. Written by the synthesiser. */
    juce::uint16 sostenutoChannels = 0;
    /** The channels whose sustain pedal is lifting this voice's damper (bit ch - 1): a pedal's release reaches
        every voice its press reached, whatever channel the voice plays by then. Written by the synthesiser. */
    juce::uint16 sustainChannels = 0;
    float damper = 1.0f;
    float pressure = 0.0f;
    float timbre = 0.5f;
    float shelfVelocity = 0.5f;
    float softGain = 1.0f;
    float hammerNoise = 0.5f;                      // block setting
    const float* velocityCurve = nullptr;          // block setting
    float dynamics = 1.0f;                         // block setting
    const float* stretchCents = nullptr;           // block setting
    MechanicalNoisePlayer* mechanicalNoises = nullptr; // block setting
    float keyNoise = 0.0f;                         // block setting
    bool secondary = false;
    bool generated = false;
    float panLeft = 1.0f, panRight = 1.0f;
    FeltLayerPlayer* feltLayer = nullptr;          // block setting
    float feltGain = 0.0f;                         // block setting
    TexturePlayer* texturePlayer = nullptr;        // block setting
    SamplerEngine* engine = nullptr;               // block setting
    int grainId = 0;
    /** Loader thread, holding the synthesiser's lock: true while the library installation stops the voice. The
        felt and texture-grain releases are then requests the audio thread honours, not calls into the players. */
    bool stoppedByInstallation = false;
    ColourShelf shelfLeft, shelfRight;
    float colour = 0.5f;                           // block setting
    RandomEq randomEq;
    ReleaseNoiseBurst releaseNoise;
    float damperNoise = 0.3f;                      // block setting
    float noteVelocity = 0.0f;
    float tuningRatio = 1.0f;
    TuningTable* tuningTable = nullptr;
    float bendRange = 2.0f;                        // block setting
    std::array<float, numMics> micTarget { 1.0f, 0.0f, 0.0f }; // block setting
    std::array<float, numMics> micGain { 1.0f, 0.0f, 0.0f };
    float micAlign = 0.0f;                         // block setting
    std::array<int, numMics> micReadOffset { 0, 0, 0 };
    std::array<int, numMics> micLastFrame { 0, 0, 0 };
    bool randomStart = true;                       // block setting
    std::array<float, numMics> micLevel { 1.0f, 1.0f, 1.0f };

    /** The render works on this many frames at a time; a longer call is rendered in pieces. Short enough that the
        scratch (about 3 KB) stays in the first-level cache, long enough that the per-piece set-up is negligible. */
    static constexpr int renderChunkFrames = 64;

    /** Audio thread: the render's working buffers, one piece long, so that each stage runs as a loop over
        contiguous samples. Sized here so that the render never allocates. */
    struct RenderScratch
    {
        alignas (16) std::array<int, renderChunkFrames> index;       // integer part of the position
        alignas (16) std::array<float, renderChunkFrames> frac;      // fractional part
        alignas (16) std::array<float, renderChunkFrames> envelope;
        alignas (16) std::array<float, renderChunkFrames> noise;     // damper noise
        alignas (16) std::array<std::array<float, renderChunkFrames>, 4> weight; // Catmull-Rom weights of the taps
        alignas (16) std::array<float, renderChunkFrames> micLeft, micRight, micGain;
        alignas (16) std::array<float, renderChunkFrames> left, right;
    };

    /** Whether the stereo path may take four frames at a time where the processor allows it (SSE2). The frame-by-
        frame render gives the same output to the bit; tests compare the two. */
    bool fourLanes = true;

    /** Block setting: the engine's scratch, which all its voices share (they render one after another on the audio
        thread), so that it stays in the cache; the voice's own when none is set. */
    RenderScratch* sharedScratch = nullptr;

private:
    RenderScratch scratch;

    /** What the render reads of the sound, taken when the note starts. A sound is never written once installed, and
        a voice whose sound is removed stops first, so these stay valid while the note sounds; the render then reads
        the voice and the sample data only, not the sound and its buffers, which are often far from the cache. */
    struct NoteSource
    {
        int refMic = 0;
        int frames = 0;              // the reference microphone's whole length
        bool stereoPath = false;
        bool isStereo = false;
        int monoLength = 0;          // frames of the reference microphone's head
        std::array<bool, numMics> hasMic {}, hasStream {};
        std::array<int, numMics> headLength {};                     // 0 when the head holds nothing
        std::array<std::array<const float*, 2>, numMics> head {};   // channels 0 and 1 (0 again for one channel)
    };
    NoteSource source;

    /** At note start: takes what the render reads of the sound. */
    void takeSource (const PianoSound&) noexcept;

    /** The note pan's gains for the note they were computed for (the render's; a note of -1 has none yet). */
    struct NotePan { int note = std::numeric_limits<int>::min(); float cosPan = 1.0f, sinPan = 0.0f; };
    NotePan notePan;

    JUCE_DECLARE_NON_COPYABLE (PianoVoice)
};
