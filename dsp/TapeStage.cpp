#include "dsp/TapeStage.h"

void TapeStage::prepare (double newSampleRate) { sampleRate = newSampleRate; }
void TapeStage::process (juce::AudioBuffer<float>&, juce::AudioProcessorValueTreeState&) noexcept {}
