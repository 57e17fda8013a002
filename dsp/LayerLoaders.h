#pragma once

#include "dsp/LoopPlayer.h"
#include "engine/LoaderThread.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <memory>

class TexturePlayer;
struct TextureSet;
class DecodeBudget;
class FolderDecodeBudget;

/** Loader thread: whether what a reader's header announces can be true of the file: a rate between 1 kHz and
    1 MHz (or none at all, a rate of 0, when allowMissingRate), and for an uncompressed format (WAV, AIFF) no more
    frames than the file's bytes can hold. A header that fails this is not decoded: it would have the loader
    allocate for audio that is not there. */
bool hasPlausibleHeader (const juce::AudioFormatReader& reader, const juce::File& file, bool allowMissingRate = false);

/** Loader thread (or any thread but the audio thread): decodes one layer file into a loop of at most two channels
    and 120 seconds at the file's own rate, with DC removed, optionally high-passed (highPassHz > 0, a second-order
    Butterworth run twice), optionally levelled (ceilingDb > 0: 20 ms loudness held within ceilingDb of the file's
    median loudness) and normalised to an RMS of 0.2 (peaks at most 1.7). Null when the path is not a regular file,
    does not decode, is shorter than one second, reports no usable rate, stops early, the calling thread (may
    be null) is asked to exit, or the loop does not fit into what is left of its load's budget (when one is
    given; a fresh one of its own otherwise). */
std::unique_ptr<LayerLoop> decodeLayerFile (const juce::File& file, juce::AudioFormatManager& formats,
                                            juce::Thread* callingThread, double ceilingDb, double highPassHz,
                                            FolderDecodeBudget* budget = nullptr);

/** Loader thread: decodes the first file of a folder that gives a loop: "<name><preferredExtension>" when it
    exists, else the matches of "<name>.*" in the order the file system lists them. Null when none does, or when
    the calling thread is asked to exit. The loop found is counted against budget (see decodeLayerFile). */
std::unique_ptr<LayerLoop> decodeNamedLayer (const juce::File& folder, const juce::String& name,
                                             const juce::String& preferredExtension, juce::AudioFormatManager& formats,
                                             juce::Thread* callingThread, double ceilingDb, double highPassHz,
                                             FolderDecodeBudget* budget = nullptr);

/** Decodes the three noise loops ("vinyl", "tape", "room") of a library's "noise" folder on its own thread. */
class NoiseLoopLoader
{
public:
    class Thread : public LoaderThread
    {
    public:
        Thread (NoiseLoopLoader& ownerIn, juce::File noiseFolder);
        void run() override;

        LoopPlayer* const players[3]; // the owner's vinyl, tape and room loops
        juce::File folder;
    };

    NoiseLoopLoader (LoopPlayer& vinyl, LoopPlayer& tape, LoopPlayer& room);
    ~NoiseLoopLoader();

    /** Message thread: stops the running decode (waiting at most loaderStopTimeoutMs) and starts one on the
        given folder. */
    void restart (const juce::File& noiseFolder);
    /** Message thread: stops and deletes the thread (see stopLoaderThread). */
    void stop();
    bool isRunning() const { return thread != nullptr && thread->isThreadRunning(); }

    LoopPlayer& vinylLoop;
    LoopPlayer& tapeLoop;
    LoopPlayer& roomLoop;
    /** The instrument's one budget of its players and layers; set before the first restart (message thread). Null
        gives each load a budget of its own. */
    DecodeBudget* decodeBudget = nullptr;
    std::unique_ptr<Thread> thread;
};

/** Decodes the chosen atmosphere bed from the library's "atmos/beds" folder on its own thread. */
class AtmosBedLoader
{
public:
    class Thread : public LoaderThread
    {
    public:
        Thread (AtmosBedLoader& ownerIn, juce::File bedsFolder, juce::String bedName);
        void run() override;

        LoopPlayer& player; // the owner's
        juce::File folder;
        juce::String name;
    };

    explicit AtmosBedLoader (LoopPlayer& target);

    /** Bed decodes started in this process: a diagnostic for the editor's status and for tests. */
    static std::atomic<int> decodesStarted;
    ~AtmosBedLoader();

    /** Message thread: stops the running decode (waiting at most loaderStopTimeoutMs) and starts one for the
        named bed. */
    void restart (const juce::File& bedsFolder, const juce::String& bedName);
    /** Message thread: stops and deletes the thread (see stopLoaderThread). */
    void stop();
    bool isRunning() const { return thread != nullptr && thread->isThreadRunning(); }

    LoopPlayer& player;
    /** The instrument's one budget of its players and layers; set before the first restart (message thread). */
    DecodeBudget* decodeBudget = nullptr;
    std::unique_ptr<Thread> thread;
};

/** Decodes the chosen texture set from "atmos/textures/<name>" on its own thread. */
class TextureSetLoader
{
public:
    class Thread : public LoaderThread
    {
    public:
        Thread (TextureSetLoader& ownerIn, juce::File setFolder);
        void run() override;

        TexturePlayer& player; // the owner's
        juce::File folder;
    };

    explicit TextureSetLoader (TexturePlayer& target);
    ~TextureSetLoader();

    /** Texture-set decodes started in this process: a diagnostic for the editor's status and for tests. */
    static std::atomic<int> decodesStarted;

    /** Loader thread: decodes a texture-set folder (see TextureSets.h for its naming). Null when the folder gives
        no usable sample or the calling thread (may be null) is asked to exit. The set takes its memory from the
        texture-set slot of decodeBudget (a budget of its own when null), reached through the lifeline when given
        (see FolderDecodeBudget). */
    static std::unique_ptr<TextureSet> loadSet (const juce::File& setFolder, juce::AudioFormatManager& formats,
                                                juce::Thread* callingThread, DecodeBudget* decodeBudget = nullptr,
                                                std::shared_ptr<LoaderLifeline> lifeline = {});

    /** Message thread: stops the running decode (waiting at most loaderStopTimeoutMs) and starts one on the
        set folder. */
    void restart (const juce::File& setFolder);
    /** Message thread: stops and deletes the thread (see stopLoaderThread). */
    void stop();
    bool isRunning() const { return thread != nullptr && thread->isThreadRunning(); }

    TexturePlayer& player;
    /** The instrument's one budget of its players and layers; set before the first restart (message thread). */
    DecodeBudget* decodeBudget = nullptr;
    std::unique_ptr<Thread> thread;
};
