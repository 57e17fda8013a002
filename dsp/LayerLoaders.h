#pragma once

#include "dsp/LoopPlayer.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <memory>

class TexturePlayer;

/** Decodes the three noise loops ("vinyl", "tape", "room") of a library's "noise" folder on its own thread. */
class NoiseLoopLoader
{
public:
    class Thread : public juce::Thread
    {
    public:
        Thread (NoiseLoopLoader& ownerIn, juce::File noiseFolder);
        void run() override;

        NoiseLoopLoader& owner;
        juce::File folder;
    };

    NoiseLoopLoader (LoopPlayer& vinyl, LoopPlayer& tape, LoopPlayer& room);
    ~NoiseLoopLoader();

    /** Message thread: stops the running decode (waiting without limit) and starts one on the given folder. */
    void restart (const juce::File& noiseFolder);
    /** Message thread: stops and deletes the thread, waiting without limit. */
    void stop();
    bool isRunning() const { return thread != nullptr && thread->isThreadRunning(); }

    LoopPlayer& vinylLoop;
    LoopPlayer& tapeLoop;
    LoopPlayer& roomLoop;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<Thread> thread;
};

/** Decodes the chosen atmosphere bed from the library's "atmos/beds" folder on its own thread. */
class AtmosBedLoader
{
public:
    class Thread : public juce::Thread
    {
    public:
        Thread (AtmosBedLoader& ownerIn, juce::File bedsFolder, juce::String bedName);
        void run() override;

        AtmosBedLoader& owner;
        juce::File folder;
        juce::String name;
    };

    explicit AtmosBedLoader (LoopPlayer& target);

    /** Bed decodes started in this process: a diagnostic for the editor's status and for tests. */
    static std::atomic<int> decodesStarted;
    ~AtmosBedLoader();

    void restart (const juce::File& bedsFolder, const juce::String& bedName);
    void stop();
    bool isRunning() const { return thread != nullptr && thread->isThreadRunning(); }

    LoopPlayer& player;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<Thread> thread;
};

/** Decodes the chosen texture set from "atmos/textures/<name>" on its own thread. */
class TextureSetLoader
{
public:
    class Thread : public juce::Thread
    {
    public:
        Thread (TextureSetLoader& ownerIn, juce::File setFolder);
        void run() override;

        TextureSetLoader& owner;
        juce::File folder;
    };

    explicit TextureSetLoader (TexturePlayer& target);
    ~TextureSetLoader();

    void restart (const juce::File& setFolder);
    void stop();
    bool isRunning() const { return thread != nullptr && thread->isThreadRunning(); }

    TexturePlayer& player;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<Thread> thread;
};
