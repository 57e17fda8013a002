#include "ui/toolkit/BackgroundImages.h"

#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/EmbeddedResources.h"

#include <juce_events/juce_events.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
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
        Loader()
        {
            worker = std::thread ([this] { run(); });
        }

        ~Loader() override
        {
            stopRequested = true;
            if (worker.joinable())
                worker.join();
            cancelPendingUpdate();
            clearSingletonInstance();
        }

        juce::Image image (LargeImage which) const
        {
            return delivered ? published[(size_t) which] : juce::Image();
        }

        bool arrived() const { return delivered; }

        juce::Image icon (int index)
        {
            std::unique_lock<std::mutex> lock (mutex);
            iconsCondition.wait (lock, [this] { return iconsDecoded; });
            return icons[(size_t) index];
        }

        void waitUntilDecoded()
        {
            {
                std::unique_lock<std::mutex> lock (mutex);
                decodedCondition.wait (lock, [this] { return decoded; });
            }
            deliver();
        }

        void hold (bool shouldHold)
        {
            held = shouldHold;
            if (held)
            {
                delivered = false;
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

    private:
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

            std::array<juce::Image, numLargeImages> images;
            for (int i = 0; i < numLargeImages && ! stopRequested; ++i)
                images[(size_t) i] = decodeLargeImage (i);

            {
                const std::lock_guard<std::mutex> lock (mutex);
                results = std::move (images);
                decoded = true;
            }
            decodedCondition.notify_all();
            if (! stopRequested)
                triggerAsyncUpdate();
        }

        void handleAsyncUpdate() override { deliver(); }

        void deliver()
        {
            if (delivered || held)
                return;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                if (! decoded)
                    return;
                published = results;
            }
            delivered = true;
            cancelPendingUpdate();
            // A listener may remove itself, or another, from its callback: each is called while still registered.
            const auto toCall = listeners;
            for (auto* listener : toCall)
                if (std::find (listeners.begin(), listeners.end(), listener) != listeners.end())
                    listener->largeImagesArrived();
        }

        std::thread worker;
        std::atomic<bool> stopRequested { false };

        // Shared with the decoding thread, under the mutex.
        std::mutex mutex;
        std::condition_variable decodedCondition;
        std::array<juce::Image, numLargeImages> results;
        bool decoded = false;
        std::condition_variable iconsCondition;
        std::array<juce::Image, numIcons + numButtonIcons> icons; // the tinted ones, then the buttons'
        bool iconsDecoded = false;

        // The message thread's own.
        std::array<juce::Image, numLargeImages> published;
        bool delivered = false;
        bool held = false;
        std::vector<LargeImageListener*> listeners;
    };

    JUCE_IMPLEMENT_SINGLETON (Loader)
}

juce::Image getLargeImage (LargeImage which)
{
    return backgroundimages_detail::Loader::getInstance()->image (which);
}

bool largeImagesReady()
{
    return backgroundimages_detail::Loader::getInstance()->arrived();
}

void waitForBackgroundImages()
{
    backgroundimages_detail::Loader::getInstance()->waitUntilDecoded();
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
