#pragma once

#include "engine/DiskStreamer.h"
#include "engine/PianoSynthesiser.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <memory>

class TuningTable;
class TexturePlayer;

/** Everything that turns MIDI into sampled piano: the synthesiser and its 48 voices, the disk streamer and the
    library loader. The processor constructs, prepares, renders and destroys it. */
class SamplerEngine
{
public:
    static constexpr int numVoices = PianoSynthesiser::maxVoices;

    /** The library loading thread ("SampleLoader"). */
    class LoadThread : public juce::Thread
    {
    public:
        LoadThread (SamplerEngine& ownerIn, juce::File rootIn);
        void run() override;

        SamplerEngine& owner;
        const juce::File root;
    };

    /** Message thread. Reads "micLoadMode" from the settings file. */
    SamplerEngine();
    /** Message thread: stops the loader (waiting without limit), then the streamer. */
    ~SamplerEngine();

    /** Host's preparing thread. */
    void prepare (double sampleRate);
    /** Audio thread: adds the piano into the buffer; never clears it. */
    void renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::AudioProcessorValueTreeState& parameters) noexcept;
    /** Host's preparing thread (releaseResources). */
    void stopStreaming();
    /** Message thread, once from the processor constructor. */
    void setTuningTable (TuningTable* table);
    /** Message thread: starts loading the library at root on the "SampleLoader" thread. */
    void startLoading (const juce::File& root);

    PianoSynthesiser synth;
    TexturePlayer* texturePlayer = nullptr;
    DiskStreamer streamer;
    juce::AudioFormatManager formatManager;
    double sampleRate = 44100.0;
    std::array<PianoVoice*, numVoices> voices {};
    TuningTable* tuningTable = nullptr;
    int micMask = 7;

    /** Published for the editor: read without locks on the message thread. */
    std::atomic<bool> hasMicFolders { false };
    std::atomic<int> soundCount { 0 };
    std::atomic<bool> loading { false };
    std::atomic<float> loadProgress { 0.0f };

    std::unique_ptr<LoadThread> loadThread;

private:
    JUCE_DECLARE_NON_COPYABLE (SamplerEngine)
};

/** The microphone mask for a "micLoadMode" value: 1 close only, 2 close and room, else all three. */
int micMaskForLoadMode (int micLoadMode) noexcept;
