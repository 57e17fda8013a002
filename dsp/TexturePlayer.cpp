#include "dsp/TexturePlayer.h"

TexturePlayer::TexturePlayer() = default;

TexturePlayer::~TexturePlayer()
{
    delete currentSet.exchange (nullptr);
}

void TexturePlayer::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = juce::jmax (1, maxBlockSize);
}

void TexturePlayer::setTextureSet (TextureSet* setToOwn)
{
    // Until grains play, nothing on the audio thread reads the set, so the old one can go here.
    delete currentSet.exchange (setToOwn);
}

void TexturePlayer::renderBlock (juce::AudioBuffer<float>&, float, float, float, float, float) noexcept
{
}
