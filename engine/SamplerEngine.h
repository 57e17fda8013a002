#pragma once

#include "engine/DiskStreamer.h"
#include "engine/LibraryScan.h"
#include "engine/LibraryWatch.h"
#include "engine/LoaderThread.h"
#include "engine/PianoSynthesiser.h"
#include "engine/SampleFiles.h"
#include "processor/ParameterAccess.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <limits>
#include <memory>

class TuningTable;
class TexturePlayer;
class DecodeBudget;

/** Everything that turns MIDI into sampled piano: the synthesiser and its 48 voices, the disk streamer and the
    library loader. The processor constructs, prepares, renders and destroys it. */
class SamplerEngine
{
public:
    static constexpr int numVoices = PianoSynthesiser::maxVoices;

    /** Only this much of each microphone's file is held in memory; the streamer reads the rest. */
    static constexpr int preloadFrames = 48000;
    /** Files are used for at most ten minutes. */
    static constexpr double maxFileSeconds = 600.0;
    /** A flat library has no streams: its sounds play from memory, up to this long. */
    static constexpr double flatSampleSeconds = 20.0;
    /** Bank folders with at least this many entries are decoded on a thread pool. */
    static constexpr int parallelLoadThreshold = 64;
    /** Offline rendering: the longest the blocks wait, all told, for a library load in progress before they render
        without it. A full library loads in a few seconds, from a cold, slow disk in some tens: a host that bounces
        right after opening a project (a batch export, a render farm) waits for the piano instead of rendering
        silence, and a load that never ends holds it no longer than this. */
    static constexpr int offlineLoadWaitMs = 60000;
    /** That wait looks at the load this often. */
    static constexpr int offlineLoadWaitStepMs = 5;

    /** The library loading thread ("SampleLoader"). It takes the engine's load settings as the load starts, reads
        with formats of its own, and reaches the engine (its progress, the installation) and the decode budget only
        through its lifeline, so that a thread the engine gave up on (stuck in a file that does not answer) never
        touches the engine once it has gone. */
    class LoadThread : public LoaderThread
    {
    public:
        LoadThread (SamplerEngine& engineIn, juce::File rootIn, juce::String mainBankIn);
        void run() override;

        SamplerEngine* const engine; // reached only through the lifeline (whileOwned)
        const juce::File root;
        const juce::String mainBank;
        const int micMask;           // the engine's, as the load started
        const int decodeThreads;     // the engine's, as the load started
    };

    /** Threads of the decoding pool for a machine with the given number of cores: one core is left to the
        audio and message threads, never fewer than 2 nor more than 8. */
    static int poolThreadsForCores (int cores) noexcept;
    /** Any thread: the cores this process may run on (its CPU affinity where the system has one, else all). */
    static int usableCores() noexcept;

    /** Message thread. Reads "micLoadMode" from the settings file. */
    SamplerEngine();
    /** Message thread: stops the loader (waiting at most loaderStopTimeoutMs; one still running then is left
        behind, cut off from the engine), then the streamer (likewise, at most DiskStreamer::stopTimeoutMs). */
    ~SamplerEngine();

    /** Host's preparing thread. When the streamer's last thread was left behind, the voices first give back their
        streams, whose slots go with it (see DiskStreamer::slotsReplacedAtNextPrepare). */
    void prepare (double sampleRate);
    /** Audio thread: adds the piano into the buffer; never clears it. */
    void renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::AudioProcessorValueTreeState& parameters) noexcept;
    /** Host's preparing thread (releaseResources): stops the streamer, waiting at most DiskStreamer::stopTimeoutMs. */
    void stopStreaming();
    /** Message thread, once from the processor constructor. */
    void setTuningTable (TuningTable* table);
    /** Rebuilds the velocity table from the curve handle; (0.5, 0.5) is the straight line. */
    void setVelocityCurve (float handleX, float handleY) noexcept;
    /** Rebuilds the stretch-tuning table for an amount 0..1. */
    void setStretchTuning (float amount) noexcept;
    /** Message thread: (re)starts loading the library at root on the "SampleLoader" thread, stopping a running
        load first (waiting for it at most loaderStopTimeoutMs, as the destructor does), and watches the root from
        then on (libraryWatch). Returns whether the new thread started. */
    bool startLoading (const juce::File& root);
    /** Message thread: the root of the last load started (the library that plays once it is loaded); empty before
        the first. */
    juce::File loadingRoot() const { return loadThread != nullptr ? loadThread->root : juce::File(); }

    //==============================================================================
    // Loader thread (or a test's own thread, with thread null).

    /** Scans the microphone-folder layout from mainBank ("normal"). */
    bool scanLibrary (const juce::File& root, const juce::String& mainBank, LibraryScan& scan, const juce::Thread* thread);
    /** Scans a root without the layout as one flat folder of samples. */
    bool scanFlatLibrary (const juce::File& root, LibraryScan& scan, const juce::Thread* thread);
    /** Installs a finished scan: the sounds replace the old set under the synthesiser's lock; old sounds are
        freed here, on the calling thread, never on the audio thread. */
    void installLibrary (LibraryScan& scan);

    PianoSynthesiser synth;
    MechanicalNoisePlayer mechanicalNoises;
    MovementNoisePlayer movementNoises;
    FeltLayerPlayer feltLayer;
    TexturePlayer* texturePlayer = nullptr;
    ReleaseSamplePlayer releaseSamples;
    DiskStreamer streamer;
    juce::AudioFormatManager formatManager;
    double sampleRate = 44100.0;
    std::array<PianoVoice*, numVoices> voices {};
    /** Audio thread: the working buffers the voices render through, one after another. */
    PianoVoice::RenderScratch voiceScratch;
    /** Level for each MIDI velocity 0..127 along the curve of "velCurveHandleX/Y"; entry 80 is the reference. */
    std::array<float, 128> velocityCurve {};
    float lastCurveHandleX = -1.0f, lastCurveHandleY = -1.0f;
    /** Stretch-tuning offset in cents for each MIDI note. */
    std::array<float, 128> stretchCents {};
    float lastStretchAmount = -1.0f;
    /** Every note starts at a random point of its first 3 ms, so repeated notes do not phase identically. */
    bool randomStartOffset = true;
    TuningTable* tuningTable = nullptr;
    int micMask = 7;
    /** Threads of the decoding pool; 0 chooses from the machine's cores. Set before loading (benchmarks). */
    int decodeThreads = 0;
    /** Where the players' banks take their decoded memory from: the instrument's one budget of its players and
        layers. Set before loading, on the message thread; null gives each bank a budget of its own. */
    DecodeBudget* decodeBudget = nullptr;

    /** Published for the editor: read without locks on the message thread. */
    /** Any thread: MPE handling is on in the synthesiser ("mpeMode", or an MPE configuration message); the audio
        thread writes it. */
    bool mpeActive() const noexcept { return synth.mpeActive.load (std::memory_order_relaxed); }
    std::atomic<bool> hasMicFolders { false };
    std::atomic<int> soundCount { 0 };
    std::atomic<bool> loading { false };
    /** Loads started (the message thread counts them in startLoading; any thread reads). */
    std::atomic<juce::uint32> loadsStarted { 0 };
    std::atomic<float> loadProgress { 0.0f };
    /** Any thread; diagnostics: the offline blocks that began to wait for a library load, since construction. */
    juce::uint32 countOfflineLoadWaits() const noexcept { return offlineLoadWaits.load (std::memory_order_relaxed); }

    std::unique_ptr<LoadThread> loadThread;
    /** Message thread: looks whether the folder of the last load holds its library; startLoading points it at the
        new root. */
    LibraryWatch libraryWatch;
    /** Message thread: looks whether the saved library is back while nothing or another library plays in its place
        (followSavedLibrary); it watches nothing otherwise. */
    LibraryWatch savedLibraryWatch;
    /** Message thread, after a library search and load: watches the saved folder (savedLibraryWatch, known to be
        away) when one is saved and it is not the root of the last load, so that it can be taken again once it is
        back; otherwise watches nothing there. */
    void followSavedLibrary (const juce::File& saved);

private:
    /** What one load reads and where it publishes: the engine's own settings and formats for a load its caller
        runs (thread null, or a thread of the caller's), the loader thread's own for a load on "SampleLoader". */
    struct LoadContext
    {
        const juce::Thread* thread;
        juce::AudioFormatManager& formats;
        int micMask;
        int decodeThreads;
        DecodeBudget* decodeBudget;
        SamplerEngine* engine;     // reached through loader's lifeline when there is one
        LoadThread* loader;        // null for a load its caller runs

        /** Stores the progress of a load run on a thread, while the engine is there. */
        void publishProgress (float fraction) const;
    };
    LoadContext callerContext (const juce::Thread* thread);

    static bool scanLibrary (const LoadContext& context, const juce::File& root, const juce::String& mainBank, LibraryScan& scan);
    static bool scanFlatLibrary (const LoadContext& context, const juce::File& root, LibraryScan& scan);
    /** Lists one bank folder and loads a sound for each entry, on the pool when the folder is large. */
    static bool loadSamplesParallel (const LoadContext& context, const juce::File& bankFolder, int bank, LibraryScan& scan);

    struct BankLoad;
    /** Loads entry index of the bank; the onset detection works in the calling thread's scratch. */
    static void loadSample (const LoadContext& context, BankLoad& load, int index, juce::AudioFormatManager& formats,
                            OnsetScratch& onsetScratch);

    /** Audio thread, offline rendering: the synthesiser's part of a block in pieces the streamer can fill, waiting
        for the streams before each piece; the MIDI events keep their sample positions. */
    void renderSynthInPieces (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int numSamples) noexcept;
    /** Audio thread: tells the streamer where and how fast each voice reads its streams now. */
    void updateStreamReading() noexcept;
    /** Audio thread, at the start of a block: in offline rendering, while a library load is in progress, waits for it
        to end (5 ms steps, offlineLoadWaitMs at most for one load; a load waited out is not waited for again). In real
        time it returns at once, and a wait in progress ends as soon as the streamer's offline flag is cleared. */
    void waitForLoadOffline() noexcept;
    /** Offline blocks that began to wait for a load (see countOfflineLoadWaits). Written on the audio thread. */
    std::atomic<juce::uint32> offlineLoadWaits { 0 };
    /** Audio thread: the load whose offline wait ran out (see waitForLoadOffline); loadsStarted never names it. */
    juce::uint32 loadWaitedOut = std::numeric_limits<juce::uint32>::max();

    /** The parameters the block reads, looked up by id on the first block of a parameter state and from then on read
        through their handles (a lookup by id compares strings, and the block reads thirty of them). Audio thread. */
    struct BlockParameters
    {
        void resolve (juce::AudioProcessorValueTreeState& state) noexcept;

        const juce::AudioProcessorValueTreeState* state = nullptr;
        ParameterAccess::Handle pedalBankOn, sampleBank, unaCorda, attack, decay, sustain, release, hammerNoise, keyNoise,
            keyNoiseOn, dynamics, micAlign, feltVolume, feltOn, pedalNoise, pedalNoiseOn, damperNoise, damperNoiseOn,
            curveX, curveY, detune, stretch, colour, mpeMode, micClose, micOver, micRoom, movementOn, movementVolume,
            movementIntensity;
    };
    BlockParameters blockParameters;

    /** The events handed to one piece of an offline block; its room is reserved in prepare. */
    juce::MidiBuffer pieceEvents;

    JUCE_DECLARE_NON_COPYABLE (SamplerEngine)
};

/** The microphone mask for a "micLoadMode" value: 1 close only, 2 close and room, else all three. */
int micMaskForLoadMode (int micLoadMode) noexcept;
/** Any thread (pure): a microphone fader in dB as a gain; the bottom of the fader (-59.9 dB) is silence. */
float micFaderGain (float dB) noexcept;
