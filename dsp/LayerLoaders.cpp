#include "dsp/LayerLoaders.h"
#include "dsp/TexturePlayer.h"

namespace
{
    template <typename ThreadType>
    void stopAndDelete (std::unique_ptr<ThreadType>& thread)
    {
        if (thread != nullptr)
        {
            thread->stopThread (-1);
            thread.reset();
        }
    }
}

//==============================================================================
NoiseLoopLoader::Thread::Thread (NoiseLoopLoader& ownerIn, juce::File noiseFolder)
    : juce::Thread ("KelvoNoiseLoops"), owner (ownerIn), folder (std::move (noiseFolder)) {}

void NoiseLoopLoader::Thread::run()
{
    // Decoding of the noise loops lands with the layer decoder; until then the players keep what they have.
}

NoiseLoopLoader::NoiseLoopLoader (LoopPlayer& vinyl, LoopPlayer& tape, LoopPlayer& room)
    : vinylLoop (vinyl), tapeLoop (tape), roomLoop (room)
{
    formatManager.registerBasicFormats();
}

NoiseLoopLoader::~NoiseLoopLoader() { stop(); }

void NoiseLoopLoader::stop() { stopAndDelete (thread); }

void NoiseLoopLoader::restart (const juce::File& noiseFolder)
{
    stop();
    thread = std::make_unique<Thread> (*this, noiseFolder);
    thread->startThread (juce::Thread::Priority::low);
}

//==============================================================================
AtmosBedLoader::Thread::Thread (AtmosBedLoader& ownerIn, juce::File bedsFolder, juce::String bedName)
    : juce::Thread ("KelvoAtmosBed"), owner (ownerIn), folder (std::move (bedsFolder)), name (std::move (bedName)) {}

void AtmosBedLoader::Thread::run()
{
    // Bed decoding lands with the layer decoder.
}

std::atomic<int> AtmosBedLoader::decodesStarted { 0 };

AtmosBedLoader::AtmosBedLoader (LoopPlayer& target) : player (target)
{
    formatManager.registerBasicFormats();
}

AtmosBedLoader::~AtmosBedLoader() { stop(); }

void AtmosBedLoader::stop() { stopAndDelete (thread); }

void AtmosBedLoader::restart (const juce::File& bedsFolder, const juce::String& bedName)
{
    stop();
    thread = std::make_unique<Thread> (*this, bedsFolder, bedName);
    thread->startThread (juce::Thread::Priority::low);
    ++decodesStarted;
}

//==============================================================================
TextureSetLoader::Thread::Thread (TextureSetLoader& ownerIn, juce::File setFolder)
    : juce::Thread ("KelvoTextureSet"), owner (ownerIn), folder (std::move (setFolder)) {}

void TextureSetLoader::Thread::run()
{
    // Texture-set decoding lands with the texture loader.
}

TextureSetLoader::TextureSetLoader (TexturePlayer& target) : player (target)
{
    formatManager.registerBasicFormats();
}

TextureSetLoader::~TextureSetLoader() { stop(); }

void TextureSetLoader::stop() { stopAndDelete (thread); }

void TextureSetLoader::restart (const juce::File& setFolder)
{
    stop();
    thread = std::make_unique<Thread> (*this, setFolder);
    thread->startThread (juce::Thread::Priority::low);
}
