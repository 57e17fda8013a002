#include "dsp/ColourStages.h"

void ToneLidStage::prepare (double newSampleRate) { sampleRate = newSampleRate; }
void ToneLidStage::process (float*, float*, int, float, int) noexcept {}

void UnaCordaStage::prepare (double newSampleRate) { sampleRate = newSampleRate; }
void UnaCordaStage::process (float*, float*, int, float) noexcept {}

void MicPositionStage::prepare (double newSampleRate) { sampleRate = newSampleRate; }
void MicPositionStage::process (float*, float*, int, float) noexcept {}

void FeltStage::prepare (double newSampleRate) { sampleRate = newSampleRate; }
void FeltStage::process (float*, float*, int, float) noexcept {}
