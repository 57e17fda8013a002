#include "engine/SamplerEngine.h"
#include "processor/Settings.h"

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
        voices[(size_t) i] = voice;
        synth.addVoice (voice);
    }

    synth.setNoteStealingEnabled (true);
}

SamplerEngine::~SamplerEngine()
{
    if (loadThread != nullptr)
        loadThread->stopThread (-1);

    streamer.stop();
    loadThread.reset();
}

void SamplerEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    synth.setCurrentPlaybackSampleRate (newSampleRate);
    streamer.prepare (newSampleRate);
}

void SamplerEngine::renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                 juce::AudioProcessorValueTreeState&) noexcept
{
    if (streamer.offline.load (std::memory_order_relaxed))
        streamer.waitForStreams (buffer.getNumSamples());

    synth.renderNextBlock (buffer, midi, 0, buffer.getNumSamples());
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

