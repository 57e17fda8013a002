#include "ui/toolkit/BackgroundImages.h"

#include "dsp/BackgroundPriority.h"

#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/UiImageCache.h"

#include <juce_events/juce_events.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

namespace backgroundimages_detail
{
    constexpr int numLargeImages = 3;
    constexpr int numIcons = 3;
    constexpr int numButtonIcons = 2;

    /** Brightness-to-alpha gains of the textures: dim paper needs a strong gain, the dust a gentler one. */
    constexpr float paperLumaFactor = 3.5f;
    constexpr float dustLumaFactor = 2.0f;

    /** Decodes one picture; runs on the decoding thread and touches nothing but the embedded bytes. */
    juce::Image decodeLargeImage (int index)
    {
        const char* const names[numLargeImages] = { "papertexture_jpg", "dustoverlay_jpg", "introbackground_jpg" };
        int size = 0;
        const char* data = findEmbeddedResource (names[index], size);
        if (data == nullptr || size <= 0)
            return {};

        switch ((LargeImage) index)
        {
            case LargeImage::paperTexture: return loadLumaAlphaImage (data, size, paperLumaFactor);
            case LargeImage::dustTexture:  return loadLumaAlphaImage (data, size, dustLumaFactor);
            case LargeImage::introPicture:
            default:                       return juce::ImageFileFormat::loadFrom (data, (size_t) size);
        }
    }

    /** The interface images the face draws in its first frame, in the order it first asks for them: decoded ahead
        on a thread of their own while the editor is being made (the wordmark alone is two megapixels). */
    constexpr std::array<int, 21> faceFirstUiImages {
        uiF1Piano,
        uiSigilKelvo, uiSigilHiljaa, uiSigilKirkas, uiSigilYo, uiSigilUsva, uiSigilSade, uiSigilLumi,
        uiSigilJouset, uiSigilIltarusko, uiSigilUnohdus, uiSigilTallenna,
        uiWordmark, uiB2PillOff, uiA1Rule, uiB1Slate, uiA2MeterTracks, uiA4FaderTracks, uiA3FloorShadow,
        uiA6BoxOff, uiA5UnderlineIdle
    };

    /** Then the door windows' cards (their frames and title underlines), in the doors' order: a door's first
        opening draws its card, and decoding its frame there (a megapixel) held that opening up by a quarter of a
        second. They come after everything a start draws (see doorCardsWaitMs), below the process's priority: they
        cost more processor time than the face's images, and decoded straight after them they ran beside the
        window's making and held a first start's first frame back by about a seventh of a second. */
    constexpr std::array<int, 6> doorCardUiImages {
        uiWinWorkbench, uiWinWorkbenchUnderline, uiWinResponse, uiWinResponseUnderline, uiWinFinish,
        uiWinFinishUnderline
    };

    /** Longest the door cards wait for the pictures a start asked for to be decoded: they start by then whatever
        the pictures do (a door opened earlier decodes its own card). */
    constexpr int doorCardsWaitMs = 30000;

    /** Decodes an embedded image as it is (null when it is missing or does not decode). */
    juce::Image decodeResource (const char* name)
    {
        int size = 0;
        const char* data = findEmbeddedResource (name, size);
        return data != nullptr && size > 0 ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
    }

    /** Decodes one icon, the three tinted ones (previous, next, close) first, their alpha stretched, then the
        buttons' artwork (undo, redo) as it is; runs on the decoding thread. */
    juce::Image decodeIcon (int index)
    {
        const char* const names[numIcons + numButtonIcons] = { "iconprev_png", "iconnext_png", "iconclose_png",
                                                               "iconundo_png", "iconredo_png" };
        const auto decoded = decodeResource (names[index]);
        return decoded.isValid() && index < numIcons ? prepareIconImage (decoded) : decoded;
    }

    /** Owns the decoding thread and the pictures. Deleted at JUCE's shutdown, before the message manager: the
        destructor joins the thread, so it never posts to a message queue that is gone nor runs code of a module
        that is unloaded. */
    class Loader : public juce::DeletedAtShutdown,
                   private juce::AsyncUpdater
    {
    public:
        Loader() = default;

        ~Loader() override
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                stopRequested = true;
            }
            workCondition.notify_all();
            decodedCondition.notify_all();
            if (worker.joinable())
                worker.join();
            if (interfaceWorker.joinable())
                interfaceWorker.join();
            cancelPendingUpdate();
            clearSingletonInstance();
        }

        /** Asks for a picture: the thread decodes it after the icons and the pictures of higher priority. */
        void request (LargeImage which)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                requested[(size_t) which] = true;
            }
            startWorker();
            workCondition.notify_all();
        }

        juce::Image image (LargeImage which)
        {
            request (which);
            return delivered[(size_t) which] && ! missingForTests[(size_t) which] ? published[(size_t) which]
                                                                                  : juce::Image();
        }

        bool arrived (LargeImage which)
        {
            request (which);
            return delivered[(size_t) which];
        }

        juce::Image icon (int index)
        {
            startWorker();
            std::unique_lock<std::mutex> lock (mutex);
            iconsCondition.wait (lock, [this] { return iconsDecoded; });
            return icons[(size_t) index];
        }

        /** Waits for the pictures given, then delivers whatever is decoded. */
        void waitUntilDecoded (std::initializer_list<LargeImage> which)
        {
            for (const auto w : which)
                request (w);
            {
                std::unique_lock<std::mutex> lock (mutex);
                decodedCondition.wait (lock, [this, which]
                {
                    return std::all_of (which.begin(), which.end(), [this] (LargeImage w) { return decoded[(size_t) w]; });
                });
            }
            deliver();
        }

        int decodeStamp (LargeImage which) const { return decodeStamps[(size_t) which].load(); }

        void setMissing (LargeImage which, bool missing) { missingForTests[(size_t) which] = missing; }

        void hold (bool shouldHold)
        {
            held = shouldHold;
            if (held)
            {
                delivered = {};
                published = {};
            }
            else
            {
                triggerAsyncUpdate();
            }
        }

        void add (LargeImageListener* listener)
        {
            if (std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
                listeners.push_back (listener);
        }

        void remove (LargeImageListener* listener)
        {
            listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
        }

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (Loader)

        /** Starts the decoding threads (once per loader): the pictures' and the interface images'. */
        void startWorker()
        {
            if (! worker.joinable())
                worker = std::thread ([this] { run(); });
            if (! interfaceWorker.joinable())
                interfaceWorker = std::thread ([this]
                {
                    // The cache decodes each image once, on whichever thread asks first: a frame that asks for one
                    // this thread is decoding waits for it, one that comes first decodes it itself.
                    for (const int id : faceFirstUiImages)
                        if (! stopRequested)
                            getUiImage (id);

                    // The door cards once the start's pictures are in (no door opens before the window shows), and
                    // below the threads a frame waits for.
                    {
                        std::unique_lock<std::mutex> lock (mutex);
                        decodedCondition.wait_for (lock, std::chrono::milliseconds (doorCardsWaitMs), [this]
                        {
                            return stopRequested || requestedPicturesDecoded();
                        });
                    }
                    runCallingThreadAtLowPriority();
                    for (const int id : doorCardUiImages)
                        if (! stopRequested)
                            getUiImage (id);
                });
        }

    private:
        /** Whether every picture asked for so far is decoded (under the mutex). */
        bool requestedPicturesDecoded() const
        {
            for (size_t i = 0; i < requested.size(); ++i)
                if (requested[i] && ! decoded[i])
                    return false;
            return true;
        }

        /** The next picture to decode (under the mutex): the intro's first, then the paper, then the dust; -1 when
            none is asked for and not decoded yet. */
        int nextToDecode() const
        {
            for (const auto which : { LargeImage::introPicture, LargeImage::paperTexture, LargeImage::dustTexture })
                if (requested[(size_t) which] && ! decoded[(size_t) which])
                    return (int) which;
            return -1;
        }

        void run()
        {
            // The icons first: the face draws them in its first frame.
            std::array<juce::Image, numIcons + numButtonIcons> decodedIcons;
            for (int i = 0; i < (int) decodedIcons.size() && ! stopRequested; ++i)
                decodedIcons[(size_t) i] = decodeIcon (i);
            {
                const std::lock_guard<std::mutex> lock (mutex);
                icons = std::move (decodedIcons);
                iconsDecoded = true;
            }
            iconsCondition.notify_all();

            // Then each picture as it is asked for, handed over on its own. The thread sleeps while nothing is
            // asked for.
            for (;;)
            {
                int next = -1;
                {
                    std::unique_lock<std::mutex> lock (mutex);
                    workCondition.wait (lock, [this, &next]
                    {
                        next = nextToDecode();
                        return stopRequested || next >= 0;
                    });
                    if (stopRequested)
                        return;
                }

                // The textures too at the process's priority: below it they starved behind the library's loading,
                // which starts with the processor, and on busy cores came a second or more after the face. No frame
                // waits for them (the panel is drawn plainly until they come, and fades them in).
                auto picture = decodeLargeImage (next);
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    results[(size_t) next] = std::move (picture);
                    decoded[(size_t) next] = true;
                    decodeStamps[(size_t) next] = takeArtworkDecodeStamp();
                    decodingOrder.push_back (next);
                }
                decodedCondition.notify_all();
                triggerAsyncUpdate();
            }
        }

        void handleAsyncUpdate() override { deliver(); }

        /** Hands over every decoded picture not delivered yet, in the order they were decoded. */
        void deliver()
        {
            if (held)
                return;
            std::vector<int> arriving;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                for (const int index : decodingOrder)
                    if (! delivered[(size_t) index])
                    {
                        published[(size_t) index] = results[(size_t) index];
                        delivered[(size_t) index] = true;
                        arriving.push_back (index);
                    }
            }
            // A listener may remove itself, or another, from its callback: each is called while still registered.
            for (const int index : arriving)
            {
                const auto toCall = listeners;
                for (auto* listener : toCall)
                    if (std::find (listeners.begin(), listeners.end(), listener) != listeners.end())
                        listener->largeImageArrived ((LargeImage) index);
            }
        }

        std::thread worker, interfaceWorker;

        // Shared with the decoding thread, under the mutex.
        std::mutex mutex;
        std::atomic<bool> stopRequested { false }; // written under the mutex, so that a waiting thread sees it
        std::condition_variable workCondition;
        std::array<bool, numLargeImages> requested {};
        std::condition_variable decodedCondition;
        std::array<juce::Image, numLargeImages> results;
        std::array<bool, numLargeImages> decoded {};
        std::array<std::atomic<int>, numLargeImages> decodeStamps {}; // read without the mutex by the probe
        std::vector<int> decodingOrder;
        std::condition_variable iconsCondition;
        std::array<juce::Image, numIcons + numButtonIcons> icons; // the tinted ones, then the buttons'
        bool iconsDecoded = false;

        // The message thread's own.
        std::array<juce::Image, numLargeImages> published;
        std::array<bool, numLargeImages> delivered {};
        bool held = false;
        std::array<bool, numLargeImages> missingForTests {};
        std::vector<LargeImageListener*> listeners;
    };

    JUCE_IMPLEMENT_SINGLETON (Loader)
}

void prepareEditorArtwork (bool withIntroPicture)
{
    auto* loader = backgroundimages_detail::Loader::getInstance();
    loader->startWorker();
    if (withIntroPicture)
        loader->request (LargeImage::introPicture);
    loader->request (LargeImage::paperTexture);
    loader->request (LargeImage::dustTexture);
}

juce::Image getLargeImage (LargeImage which)
{
    return backgroundimages_detail::Loader::getInstance()->image (which);
}

bool largeImageReady (LargeImage which)
{
    return backgroundimages_detail::Loader::getInstance()->arrived (which);
}

void waitForLargeImage (LargeImage which)
{
    backgroundimages_detail::Loader::getInstance()->waitUntilDecoded ({ which });
}

void waitForBackgroundImages()
{
    backgroundimages_detail::Loader::getInstance()->waitUntilDecoded (
        { LargeImage::introPicture, LargeImage::paperTexture, LargeImage::dustTexture });
}
int largeImageDecodeStamp (LargeImage which)
{
    auto* loader = backgroundimages_detail::Loader::getInstanceWithoutCreating();
    return loader != nullptr ? loader->decodeStamp (which) : 0;
}

juce::Image getBaseIcon (int kind)
{
    if (kind < 0 || kind >= backgroundimages_detail::numIcons)
        return {};
    return backgroundimages_detail::Loader::getInstance()->icon (kind);
}

juce::Image getButtonIcon (ButtonIcon which)
{
    const int index = (int) which;
    if (index < 0 || index >= backgroundimages_detail::numButtonIcons)
        return {};
    return backgroundimages_detail::Loader::getInstance()->icon (backgroundimages_detail::numIcons + index);
}

void addLargeImageListener (LargeImageListener* listener)
{
    backgroundimages_detail::Loader::getInstance()->add (listener);
}

void removeLargeImageListener (LargeImageListener* listener)
{
    // During or after JUCE's shutdown the loader may be gone, and with it every registration.
    if (auto* loader = backgroundimages_detail::Loader::getInstanceWithoutCreating())
        loader->remove (listener);
}

void holdLargeImagesForTests (bool hold)
{
    // Before the loader exists nothing is held: releasing then must not start the decoding.
    using backgroundimages_detail::Loader;
    if (auto* loader = hold ? Loader::getInstance() : Loader::getInstanceWithoutCreating())
        loader->hold (hold);
}

void setLargeImageMissingForTests (LargeImage which, bool missing)
{
    // Before the loader exists every picture is there: taking the mark away then must not start the decoding.
    using backgroundimages_detail::Loader;
    if (auto* loader = missing ? Loader::getInstance() : Loader::getInstanceWithoutCreating())
        loader->setMissing (which, missing);
}

void resetLargeImagesForTests()
{
    backgroundimages_detail::Loader::deleteInstance();
}
