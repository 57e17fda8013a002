#pragma once

#include "dsp/ColourStages.h"
#include "dsp/FinishChain.h"
#include "dsp/LayerLoaders.h"
#include "dsp/LoopPlayer.h"
#include "dsp/NostalgiaStage.h"
#include "dsp/OutputStage.h"
#include "dsp/PadLayer.h"
#include "dsp/RaindropGenerator.h"
#include "dsp/TexturePlayer.h"
#include "engine/PlayerBankFiles.h"
#include "engine/SamplerEngine.h"
#include "engine/SympatheticResonance.h"
#include "library/LibraryDownloader.h"
#include "processor/MidiLearnManager.h"
#include "processor/MtsEspClient.h"
#include "processor/PresetManager.h"
#include "processor/TuningTable.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** The instrument's audio processor: the one object a host creates, owner of every audio-side object.

    Threads: the constructor, destructor, createEditor and the layer reloads run on the message thread;
    prepareToPlay and releaseResources on the host's preparing thread (never during processBlock);
    processBlock on the audio thread. The editor reads the published atomics from its timer. */
class KelvoProcessor : public juce::AudioProcessor
{
public:
    /** Defers a call to the message thread; a burst of triggers in one message-loop turn gives one call. */
    class AsyncKick : public juce::AsyncUpdater
    {
    public:
        void handleAsyncUpdate() override
        {
            if (function)
                function();
        }

        std::function<void()> function;
    };

    KelvoProcessor();
    ~KelvoProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Kelvo"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    /** Any thread (a host switches the mode from its own, possibly while a block renders): besides JUCE's flag,
        stores the mode into the streamer's offline flag at once, so that a block waiting offline for a library load
        stops waiting as soon as the host goes real time. processBlock stores it again before each render. */
    void setNonRealtime (bool renderingOffline) noexcept override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 10.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    /** The host's session state. Any thread but the audio thread. */
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Restores a session. Any thread but the audio thread. Restoring is not an edit: once its values are in the
        parameter state's tree, the undo history is cleared; on the message thread at once, from another thread
        by a call posted to the message thread (the tree's undo history belongs to it). */
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The 114 parameters in host order. Reads no state. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Message thread: restarts the noise loops and both choice layers from a library root. */
    void loadLayerLibrary (const juce::File& root);
    /** Message thread: restart one choice layer from layerLibraryRoot and the current parameter value. */
    void reloadAtmosBed();
    void reloadTextureSet();

    /** Message thread: downloads the sample library into the folder on the downloader's thread; once it is
        complete the folder becomes the library path and is loaded. False (and nothing changes) while a
        download runs. */
    bool startLibraryDownload (const juce::File& targetFolder);

    /** Any thread: the library root the layers load from (empty until one is known). */
    juce::String getLayerLibraryRoot() const;

    //==============================================================================
    // Values the block road computes itself.

    /** Any thread (pure): the una corda stage's amount, the larger of "unaCorda" and the soft pedal, scaled
        down when new notes already come from the una corda samples. */
    static float unaCordaAmount (float parameter, float softPedal, bool usingUnaCordaSamples) noexcept;
    /** Any thread (pure): the felt stage's amount, 0.14 + 0.14 × volume² when "feltOn" is on, else 0. */
    static float feltAmount (float feltOn, float feltVolume) noexcept;
    /** Any thread (pure): the published load after a block whose own load was measured. */
    static float smoothedLoad (float previous, float measured) noexcept;
    /** Audio thread: the texture intensity of this block, the modulation wheel's while it overrides
        "textureIntensity" (until "textureSet" is next set). */
    float currentTextureIntensity() noexcept;

    //==============================================================================
    // Test hooks: each stores values into the very fields that the audio thread, the sample loader and the
    // downloader publish, so that what the editor's timer makes of them can be tested without audio, disk or
    // network. Message thread, and only while the thread that owns the field is not running (no block being
    // processed, no load, no download); the running threads would overwrite the values at once.

    /** Message thread: the output peaks of the last block (linear, left and right). */
    void publishOutputPeaksForTests (float left, float right) noexcept;
    /** Message thread: the smoothed processing load (1.0: a block took as long as it lasts). */
    void publishLoadForTests (float load) noexcept;
    /** Message thread: the synthesiser's MPE-active flag. */
    void publishMpeActiveForTests (bool active) noexcept;
    /** Message thread: the sample loader's installed sound count, loading flag and progress 0..1. */
    void publishLibraryLoadForTests (int soundCount, bool loading, float progress) noexcept;
    /** Message thread: the downloader's state and error codes and its byte counters. */
    void publishDownloadForTests (DownloadState state, DownloadError error, juce::int64 bytesDone,
                                  juce::int64 bytesInFlight, juce::int64 totalBytes) noexcept;

    //==============================================================================
    // Members in declaration order: the order of construction and the reverse of destruction.
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;
    juce::SmoothedValue<float> masterGainSmoother;
    ToneLidStage toneLidStage;
    int limiterLookahead = 128;
    std::vector<float> limiterDelayLeft, limiterDelayRight;
    int limiterWritePos = 0;
    float limiterGain = 1.0f;
    LookaheadLimiter::Window limiterWindow;
    AmbientNoiseGenerator ambientNoise;
    /** The one budget of decoded memory that the players' banks and the layers share; it outlives every loader. */
    DecodeBudget decodeBudget;
    LoopPlayer vinylLoop, tapeLoop, roomLoop;
    NoiseLoopLoader noiseLoopLoader { vinylLoop, tapeLoop, roomLoop };
    LoopPlayer atmosBedPlayer;
    AtmosBedLoader atmosBedLoader { atmosBedPlayer };
    LibraryDownloader libraryDownloader;
    juce::String layerLibraryRoot;
    AsyncKick atmosBedKick;
    std::atomic<int> atmosBedIndex { -1 };
    std::unique_ptr<juce::ParameterAttachment> atmosBedAttachment;
    TexturePlayer texturePlayer;
    TextureSetLoader textureSetLoader { texturePlayer };
    AsyncKick textureSetKick;
    std::atomic<int> textureSetIndex { -1 };
    std::unique_ptr<juce::ParameterAttachment> textureSetAttachment;
    std::atomic<bool> modWheelOverrideActive { false };
    float modWheelIntensity = 0.0f;
    juce::Random random;
    bool raindropWasOn = false;
    juce::SmoothedValue<float> softPedalSmoother;
    UnaCordaStage unaCordaStage;
    MicPositionStage micPositionStage;
    FeltStage feltStage;
    SamplerEngine samplerEngine;
    SympatheticResonance sympatheticResonance;
    FinishChain finishChain;
    RaindropGenerator raindropGenerator;
    PadLayer padLayer;
    NostalgiaStage nostalgiaStage;
    std::unique_ptr<PresetManager> presetManager;
    MidiLearnManager midiLearnManager { &parameters };
    TuningTable tuningTable;
    MtsEspClient mtsEspClient;
    juce::MidiBuffer mtsFilteredMidi;
    /** The MIDI of the last block in which the raindrop generator ran (the host's events and the generated
        notes, as the sampler played them); empty after other blocks. Audio thread. */
    juce::MidiBuffer raindropMidi;
    std::atomic<float> outputPeakLeft { 0.0f }, outputPeakRight { 0.0f };
    float levelFollower = 0.0f;
    /** "warmthMacro" as the last block took it: the warmth stage glides from it to the next block's value. */
    float warmthBefore = 0.0f;
    std::atomic<float> cpuLoad { 0.0f };
    /** Posted by a session restored on another thread: forgetRestoreInUndoHistory on the message thread. Last, so
        that it is cancelled before anything it touches goes. */
    AsyncKick restoreSettleKick;

private:
    /** Writes the parameters' values into the state's tree and clears the undo history after them. Message
        thread. */
    void forgetRestoreInUndoHistory();

    /** Guards the text of layerLibraryRoot, which the editor may read from its timer. */
    mutable juce::SpinLock layerRootLock;
    JUCE_DECLARE_WEAK_REFERENCEABLE (KelvoProcessor)
    JUCE_DECLARE_NON_COPYABLE (KelvoProcessor)
};

/** Writes the four eco-mode limits for the "cpuEcoMode" setting. Preparing or message thread. */
void applyCpuEcoMode (KelvoProcessor& processor);
/** Writes the four limits for the given eco state. */
void applyCpuEcoMode (KelvoProcessor& processor, bool eco);
