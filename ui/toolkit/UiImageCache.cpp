#include "ui/toolkit/UiImageCache.h"
#include "ui/toolkit/EmbeddedResources.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace
{
    // Pixels whose alpha is at or below this count as empty margin when measuring an opaque area: the artwork's
    // antialiasing and soft shadows leave faint fringes that must not widen it.
    constexpr int opaqueAlphaThreshold = 5;

    // A box frame's ink is a little stronger than the fringe, so that a faint shadow inside the frame does not
    // read as frame.
    constexpr int boxInkAlphaThreshold = 12;

    // A box scan stops this many pixels past the last ink pixel it saw: gaps in a hand-drawn frame line are
    // narrower than this.
    constexpr int boxInkGapPixels = 4;

    // The smallest inside (image pixels) that counts as a real box; anything smaller takes the inset below.
    constexpr int minBoxInnerWidth = 8;
    constexpr int minBoxInnerHeight = 4;

    // Where the inside of a box is assumed to start when it cannot be measured (image pixels).
    constexpr int boxFallbackInsetX = 15;
    constexpr int boxFallbackInsetY = 10;

    // The fader tracks (id 3): the upper track lies in rows 20..75, the lower one from row 76 down.
    constexpr int faderTopFirstRow = 20;
    constexpr int faderTopRows = 56;
    constexpr int faderBottomFirstRow = 76;

    // The meter tracks (id 1): rows 0..63 and from row 64 down.
    constexpr int meterTopRows = 64;

    // Grown around a part before it is drawn so the resampler sees the soft edges of the ink (image pixels).
    constexpr int partMargin = 6;

    // The artwork is drawn at twice the size it is shown.
    constexpr float partVerticalScale = 0.5f;

    // A resource shorter than this cannot hold an image header.
    constexpr int minImageBytes = 5;

    constexpr std::array<const char*, numUiImages> resourceNames {
        "A1rule_png", "A2metertracks_png", "A3floorshadow_png", "A4fadertracks_png",
        "A5underlineidle_png", "A5underlinehover_png", "A5underlinetitle_png", "A5underlinereadout_png",
        "A6box_png", "A6boxoff_png", "A6edgeon_png", "A6edgedrag_png",
        "B1slate_png", "B2pillon_png", "B2pilloff_png", "B3cardidle_png", "B3cardactive_png",
        "D2tallennacard_png", "D3emptybay_png", "E3curveaxes_png", "F1piano_png", "wordmark_png",
        "winworkbench_png", "winresponse_png", "winfinish_png",
        "winworkbenchunderline_png", "winresponseunderline_png", "winfinishunderline_png",
        "sigilkelvo_png", "sigilhiljaa_png", "sigilkirkas_png", "sigilyo_png", "sigilusva_png",
        "sigilsade_png", "sigillumi_png",
        "sigiljouset_png",
        "sigililtarusko_png", "sigilunohdus_png", "sigilomat_png", "sigiltallenna_png"
    };

    struct UiImageStore
    {
        std::array<CachedUiImage, numUiImages> entries;
        // Each entry is decoded by the first thread that asks for it; a thread asking meanwhile waits for it.
        std::array<std::once_flag, numUiImages> decoded;
        std::array<std::atomic<bool>, numUiImages> hiddenForTests {};
        std::array<std::atomic<int>, numUiImages> decodeStamps {};
    };

    std::atomic<int> artworkDecodeStamps { 0 };

    UiImageStore& store()
    {
        static UiImageStore s; // created thread-safely on first use, released at process exit
        return s;
    }

    /** Reads alpha bytes of any image format (RGB is opaque everywhere). */
    struct AlphaReader
    {
        explicit AlphaReader (const juce::Image& image)
            : data (image, juce::Image::BitmapData::readOnly), format (image.getFormat()) {}

        int alphaAt (int x, int y) const
        {
            const auto* p = data.getPixelPointer (x, y);
            switch (format)
            {
                case juce::Image::ARGB:          return reinterpret_cast<const juce::PixelARGB*> (p)->getAlpha();
                case juce::Image::SingleChannel: return *p;
                case juce::Image::RGB:
                case juce::Image::UnknownFormat:
                default:                         return 255;
            }
        }

        juce::Image::BitmapData data;
        juce::Image::PixelFormat format;
    };

    /** One scan of the box measurement: walks from `from` to `to` (inclusive) and returns the last ink position
        met, or -1 when none was. The walk ends at the first non-ink pixel that lies a gap or more past the last
        ink pixel. */
    int lastInkAlongScan (const juce::Image& image, const AlphaReader& reader, bool horizontal, int fixed,
                          int from, int to)
    {
        const int step = to >= from ? 1 : -1;
        int lastInk = -1;
        bool seenInk = false;

        for (int pos = from;; pos += step)
        {
            const int x = horizontal ? pos : fixed;
            const int y = horizontal ? fixed : pos;
            const bool ink = image.getBounds().contains (x, y) && reader.alphaAt (x, y) > boxInkAlphaThreshold;

            if (ink)
            {
                lastInk = pos;
                seenInk = true;
            }
            else if (seenInk && std::abs (pos - lastInk) >= boxInkGapPixels)
            {
                break;
            }

            if (pos == to)
                break;
        }
        return seenInk ? lastInk : -1;
    }

    /** Fills the image's alpha with the current colour, stretched into the destination. The software renderer
        resamples a scaled mask across the whole clip region, so the draw is clipped to the destination first: the
        same pixels, at the cost of the image's own area instead of the component's. */
    void drawMaskClipped (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> destination)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (destination.getSmallestIntegerContainer());
        g.drawImage (image, destination, juce::RectanglePlacement::stretchToFit, true);
    }

    bool drawPartOf (juce::Graphics& g, const CachedUiImage* entry, float x, float width, float centreY,
                     juce::Colour colour, int part)
    {
        if (entry == nullptr || entry->image.isNull() || ! (width > 0.0f))
            return false;

        const juce::Rectangle<int>* field = nullptr;
        switch (part)
        {
            case UiImagePart::faderTrackTop:    field = &entry->faderTrackTop; break;
            case UiImagePart::faderTrackBottom: field = &entry->faderTrackBottom; break;
            case UiImagePart::meterTrackTop:    field = &entry->meterTrackTop; break;
            case UiImagePart::meterTrackBottom: field = &entry->meterTrackBottom; break;
            default:                            break;
        }

        auto r = entry->opaqueArea;
        if (field != nullptr && field->getWidth() > 0 && field->getHeight() > 0)
            r = *field;

        if (r.getWidth() <= 0 || r.getHeight() <= 0)
            return false;

        const auto source = r.expanded (partMargin).getIntersection (entry->image.getBounds());
        if (source.getWidth() <= 0 || source.getHeight() <= 0)
            return false;

        const float s = width / (float) r.getWidth();
        const juce::Rectangle<float> destination (
            x - (float) (r.getX() - source.getX()) * s,
            centreY - ((float) r.getY() + (float) r.getHeight() * 0.5f - (float) source.getY()) * partVerticalScale,
            (float) source.getWidth() * s,
            (float) source.getHeight() * partVerticalScale);

        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setColour (colour);
        drawMaskClipped (g, entry->image.getClippedImage (source), destination);
        return true;
    }

    bool drawWholeOf (juce::Graphics& g, const CachedUiImage* entry, juce::Point<float> centre, float scaleX,
                      float scaleY, juce::Colour colour)
    {
        if (entry == nullptr || entry->image.isNull())
            return false;

        const auto& o = entry->opaqueArea;
        const juce::Rectangle<float> destination (
            centre.x - ((float) o.getWidth() * 0.5f + (float) o.getX()) * scaleX,
            centre.y - ((float) o.getHeight() * 0.5f + (float) o.getY()) * scaleY,
            (float) entry->image.getWidth() * scaleX,
            (float) entry->image.getHeight() * scaleY);

        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setColour (colour);
        drawMaskClipped (g, entry->image, destination);
        return true;
    }
}

const char* uiImageResourceName (int id)
{
    if (id < 0 || id >= numUiImages)
        return "";
    return resourceNames[(size_t) id];
}

const CachedUiImage* getUiImage (int id)
{
    if (id < 0 || id >= numUiImages)
        return nullptr;

    auto& s = store();
    auto& entry = s.entries[(size_t) id];

    // Tried once: an image that does not decode is never tried again.
    std::call_once (s.decoded[(size_t) id], [&s, &entry, id]
    {
        int size = 0;
        if (const char* data = findEmbeddedResource (uiImageResourceName (id), size);
            data != nullptr && size >= minImageBytes)
        {
            entry = measureUiImage (id, juce::ImageFileFormat::loadFrom (data, (size_t) size));
        }
        s.decodeStamps[(size_t) id] = takeArtworkDecodeStamp();
    });

    return entry.image.isNull() || s.hiddenForTests[(size_t) id] ? nullptr : &entry;
}

int takeArtworkDecodeStamp()
{
    return ++artworkDecodeStamps;
}

int uiImageDecodeStamp (int id)
{
    return id >= 0 && id < numUiImages ? store().decodeStamps[(size_t) id].load() : 0;
}

void setUiImageMissingForTests (int id, bool missing)
{
    if (id >= 0 && id < numUiImages)
        store().hiddenForTests[(size_t) id] = missing;
}

juce::Rectangle<int> opaqueBounds (const juce::Image& image, juce::Rectangle<int>& area)
{
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return area;

    const AlphaReader reader (image);
    int minX = area.getRight(), minY = area.getBottom(), maxX = -1, maxY = -1;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            if (reader.alphaAt (x, y) > opaqueAlphaThreshold)
            {
                minX = juce::jmin (minX, x);
                maxX = juce::jmax (maxX, x);
                minY = juce::jmin (minY, y);
                maxY = y;
            }
        }
    }

    if (maxX < 0)
        return area;
    return { minX, minY, maxX - minX + 1, maxY - minY + 1 };
}

juce::Rectangle<int> measureBoxInnerArea (const juce::Image& image, juce::Rectangle<int> opaqueArea)
{
    const int ox = opaqueArea.getX(), oy = opaqueArea.getY();
    const int ow = opaqueArea.getWidth(), oh = opaqueArea.getHeight();
    const int cx = ox + ow / 2, cy = oy + oh / 2;

    int left = ox, right = ox + ow, top = oy, bottom = oy + oh;

    if (image.isValid())
    {
        const AlphaReader reader (image);

        if (const int ink = lastInkAlongScan (image, reader, true, cy, ox, cx); ink >= 0)
            left = ink + 1;
        if (const int ink = lastInkAlongScan (image, reader, true, cy, ox + ow, cx); ink >= 0)
            right = ink - 1;
        if (const int ink = lastInkAlongScan (image, reader, false, cx, oy, cy); ink >= 0)
            top = ink + 1;
        if (const int ink = lastInkAlongScan (image, reader, false, cx, oy + oh, cy); ink >= 0)
            bottom = ink - 1;
    }

    if (right - left >= minBoxInnerWidth && bottom - top >= minBoxInnerHeight)
        return { left, top, right - left, bottom - top };

    return { ox + boxFallbackInsetX, oy + boxFallbackInsetY,
             juce::jmax (0, ow - 2 * boxFallbackInsetX), juce::jmax (0, oh - 2 * boxFallbackInsetY) };
}

CachedUiImage measureUiImage (int id, juce::Image image)
{
    CachedUiImage entry;
    if (image.isNull())
        return entry;

    if (image.getFormat() != juce::Image::ARGB)
        image = image.convertedToFormat (juce::Image::ARGB);

    entry.image = image;
    const int w = image.getWidth(), h = image.getHeight();

    auto whole = image.getBounds();
    entry.opaqueArea = opaqueBounds (image, whole);

    if (id == uiA4FaderTracks)
    {
        juce::Rectangle<int> top (0, faderTopFirstRow, w, faderTopRows);
        juce::Rectangle<int> bottom (0, faderBottomFirstRow, w, juce::jmax (0, h - faderBottomFirstRow));
        entry.faderTrackTop = opaqueBounds (image, top);
        entry.faderTrackBottom = opaqueBounds (image, bottom);
    }
    else if (id == uiA2MeterTracks)
    {
        juce::Rectangle<int> top (0, 0, w, meterTopRows);
        juce::Rectangle<int> bottom (0, meterTopRows, w, juce::jmax (0, h - meterTopRows));
        entry.meterTrackTop = opaqueBounds (image, top);
        entry.meterTrackBottom = opaqueBounds (image, bottom);
    }
    else if (id == uiA6Box || id == uiA6BoxOff)
    {
        entry.boxInnerArea = measureBoxInnerArea (image, entry.opaqueArea);
    }

    return entry;
}

bool drawUiImage (juce::Graphics& g, int id, juce::Point<float> centre, float scaleX, float scaleY,
                  juce::Colour colour)
{
    return drawWholeOf (g, getUiImage (id), centre, scaleX, scaleY, colour);
}

bool drawUiImagePart (juce::Graphics& g, int id, float x, float width, float centreY, juce::Colour colour,
                      int part)
{
    return drawPartOf (g, getUiImage (id), x, width, centreY, colour, part);
}

bool drawCachedUiImage (juce::Graphics& g, const CachedUiImage& entry, juce::Point<float> centre, float scaleX,
                        float scaleY, juce::Colour colour)
{
    return drawWholeOf (g, &entry, centre, scaleX, scaleY, colour);
}

bool drawCachedUiImagePart (juce::Graphics& g, const CachedUiImage& entry, float x, float width, float centreY,
                            juce::Colour colour, int part)
{
    return drawPartOf (g, &entry, x, width, centreY, colour, part);
}

juce::Image downscaleImage (const juce::Image& image, int width, int height)
{
    // Nothing to draw, and a halving loop towards a size of 0 would never end.
    if (image.isNull() || width <= 0 || height <= 0)
        return {};

    auto working = image;
    while (working.getWidth() >= 2 * width && working.getHeight() >= 2 * height)
        working = rescaledImage (working, working.getWidth() / 2, working.getHeight() / 2,
                                 juce::Graphics::highResamplingQuality);

    return rescaledImage (working, width, height, juce::Graphics::highResamplingQuality);
}

juce::Image rescaledImage (const juce::Image& image, int width, int height, juce::Graphics::ResamplingQuality quality)
{
    if (image.isNull() || (image.getWidth() == width && image.getHeight() == height))
        return image;

    juce::Image result (image.getFormat(), width, height, true, *image.getPixelData()->createType());
    juce::Graphics g (result);
    g.setImageResamplingQuality (quality);
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) width / (float) image.getWidth(),
                                                                 (float) height / (float) image.getHeight()),
                            false);
    return result;
}
