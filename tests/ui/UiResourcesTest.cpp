// Embedded resources, the interface image cache, the typefaces and popup-menu placement.
#include "ui/PaintFixture.h"
#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace ui_resources_tests
{
namespace
{
    // The resource set, in the order it is compiled in.
    const std::vector<std::string> expectedResourceNames {
        "IBMPlexSansRegular_ttf", "CormorantGaramondRegular_ttf", "CormorantGaramondBold_ttf",
        "splash_1_png", "splash_2_png", "splash_3_png", "splash_4_png", "splash_5_png", "splash_bysallowen_png",
        "iconprev_png", "iconnext_png", "iconundo_png", "iconredo_png", "iconclose_png",
        "dustoverlay_jpg", "papertexture_jpg",
        "A1rule_png", "A2metertracks_png", "A3floorshadow_png", "A4fadertracks_png",
        "A5underlineidle_png", "A5underlinehover_png", "A5underlinetitle_png", "A5underlinereadout_png",
        "A6box_png", "A6boxoff_png", "A6edgeon_png", "A6edgedrag_png",
        "B1slate_png", "B2pillon_png", "B2pilloff_png", "B3cardidle_png", "B3cardactive_png",
        "D2tallennacard_png", "D3emptybay_png", "E3curveaxes_png", "F1piano_png", "wordmark_png",
        "winworkbench_png", "winresponse_png", "winfinish_png",
        "winworkbenchunderline_png", "winresponseunderline_png", "winfinishunderline_png",
        "sigilkelvo_png", "sigilhiljaa_png", "sigilkirkas_png", "sigilyo_png", "sigilusva_png", "sigilsade_png",
        "sigillumi_png", "sigililtarusko_png", "sigilunohdus_png", "sigilomat_png", "sigiltallenna_png",
        "introbackground_jpg", "pianotopdown_png", "restingtext_txt"
    };

    struct ImageSize
    {
        const char* name;
        int width, height;
    };

    // Pixel sizes of every embedded image (placeholders and artwork alike).
    const std::vector<ImageSize> expectedImageSizes {
        { "splash_1_png", 491, 705 }, { "splash_2_png", 469, 705 }, { "splash_3_png", 423, 705 },
        { "splash_4_png", 471, 705 }, { "splash_5_png", 396, 705 }, { "splash_bysallowen_png", 583, 274 },
        { "iconprev_png", 1254, 1254 }, { "iconnext_png", 1254, 1254 }, { "iconundo_png", 1254, 1254 },
        { "iconredo_png", 1254, 1254 }, { "iconclose_png", 1254, 1254 },
        { "dustoverlay_jpg", 3495, 2533 }, { "papertexture_jpg", 4240, 2828 },
        { "A1rule_png", 2332, 88 }, { "A2metertracks_png", 360, 104 }, { "A3floorshadow_png", 1060, 104 },
        { "A4fadertracks_png", 952, 128 },
        { "A5underlineidle_png", 800, 128 }, { "A5underlinehover_png", 800, 128 },
        { "A5underlinetitle_png", 800, 128 }, { "A5underlinereadout_png", 800, 128 },
        { "A6box_png", 560, 392 }, { "A6boxoff_png", 560, 392 }, { "A6edgeon_png", 560, 392 },
        { "A6edgedrag_png", 560, 392 },
        { "B1slate_png", 260, 160 }, { "B2pillon_png", 340, 120 }, { "B2pilloff_png", 340, 120 },
        { "B3cardidle_png", 704, 432 }, { "B3cardactive_png", 704, 432 }, { "D2tallennacard_png", 704, 232 },
        { "D3emptybay_png", 944, 144 }, { "E3curveaxes_png", 624, 380 }, { "F1piano_png", 1120, 472 },
        { "wordmark_png", 2048, 1024 },
        { "winworkbench_png", 1064, 1052 }, { "winresponse_png", 1344, 1112 }, { "winfinish_png", 1144, 1232 },
        { "winworkbenchunderline_png", 1064, 1052 }, { "winresponseunderline_png", 1344, 1112 },
        { "winfinishunderline_png", 1144, 1232 },
        { "sigilkelvo_png", 640, 224 }, { "sigilhiljaa_png", 640, 224 }, { "sigilkirkas_png", 640, 224 },
        { "sigilyo_png", 640, 224 }, { "sigilusva_png", 640, 224 }, { "sigilsade_png", 640, 224 },
        { "sigillumi_png", 640, 224 }, { "sigililtarusko_png", 640, 224 }, { "sigilunohdus_png", 640, 224 },
        { "sigilomat_png", 640, 224 }, { "sigiltallenna_png", 640, 224 },
        { "introbackground_jpg", 4096, 2730 }, { "pianotopdown_png", 1000, 800 }
    };

    uint32_t hash31 (const std::string& name)
    {
        uint32_t hash = 0;
        for (char c : name)
            hash = hash * 31u + (uint32_t) (int) (signed char) c;
        return hash;
    }

    juce::Image decodeResource (const char* name)
    {
        int size = 0;
        const char* data = findEmbeddedResource (name, size);
        if (data == nullptr)
            return {};
        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    }

    int alphaAt (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getAlpha();
    }

    /** A transparent ARGB image with solid white rectangles of the given alpha. */
    juce::Image fixture (int width, int height, std::initializer_list<juce::Rectangle<int>> inked,
                         juce::uint8 alpha = 255)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        for (auto r : inked)
            image.clear (r, juce::Colours::white.withAlpha (alpha));
        return image;
    }

    /** The bounding box of the pixels whose alpha is above the threshold (empty when none). */
    juce::Rectangle<int> inkBounds (const juce::Image& image, int threshold = 127)
    {
        int minX = image.getWidth(), minY = image.getHeight(), maxX = -1, maxY = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (alphaAt (image, x, y) > threshold)
                {
                    minX = std::min (minX, x);
                    maxX = std::max (maxX, x);
                    minY = std::min (minY, y);
                    maxY = std::max (maxY, y);
                }
        if (maxX < 0)
            return {};
        return { minX, minY, maxX - minX + 1, maxY - minY + 1 };
    }

    int64_t totalAlpha (const juce::Image& image)
    {
        int64_t sum = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum += alphaAt (image, x, y);
        return sum;
    }

    /** Whether every pixel of the rectangle's outer rows and columns includes ink: true for a rectangle that was
        measured tight around ink, false for a band that came back whole because it held none. */
    bool hasInkOnEveryEdge (const juce::Image& image, juce::Rectangle<int> r)
    {
        auto rowHasInk = [&] (int y) {
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (alphaAt (image, x, y) > 5) return true;
            return false;
        };
        auto columnHasInk = [&] (int x) {
            for (int y = r.getY(); y < r.getBottom(); ++y)
                if (alphaAt (image, x, y) > 5) return true;
            return false;
        };
        return ! r.isEmpty() && rowHasInk (r.getY()) && rowHasInk (r.getBottom() - 1)
               && columnHasInk (r.getX()) && columnHasInk (r.getRight() - 1);
    }

    juce::Image blankCanvas (int width, int height)
    {
        return juce::Image (juce::Image::ARGB, width, height, true);
    }
}

//======================================================================================================================
// Embedded resources

TEST (EmbeddedResources, TheSetIsExactlyTheFiftyEightNamesInOrder)
{
    ASSERT_EQ (numEmbeddedResources(), (int) expectedResourceNames.size());
    for (int i = 0; i < numEmbeddedResources(); ++i)
        EXPECT_EQ (std::string (embeddedResourceName (i)), expectedResourceNames[(size_t) i]) << "index " << i;

    EXPECT_EQ (embeddedResourceName (-1), nullptr);
    EXPECT_EQ (embeddedResourceName (58), nullptr);
}

TEST (EmbeddedResources, NamesHaveDistinctHashesAndEachFindsItsBytes)
{
    std::set<uint32_t> hashes;
    std::set<const char*> data;
    for (const auto& name : expectedResourceNames)
    {
        hashes.insert (hash31 (name));
        int size = -1;
        const char* bytes = findEmbeddedResource (name.c_str(), size);
        ASSERT_NE (bytes, nullptr) << name;
        EXPECT_GT (size, 0) << name;
        data.insert (bytes);
    }
    EXPECT_EQ (hashes.size(), expectedResourceNames.size());
    EXPECT_EQ (data.size(), expectedResourceNames.size());

    // Fonts start with a TrueType or OpenType signature, PNG images with theirs.
    int size = 0;
    const auto* plex = reinterpret_cast<const unsigned char*> (findEmbeddedResource ("IBMPlexSansRegular_ttf", size));
    ASSERT_GE (size, 4);
    EXPECT_TRUE ((plex[0] == 0 && plex[1] == 1 && plex[2] == 0 && plex[3] == 0) || std::memcmp (plex, "OTTO", 4) == 0);
    const auto* png = reinterpret_cast<const unsigned char*> (findEmbeddedResource ("A1rule_png", size));
    EXPECT_EQ (std::memcmp (png, "\x89PNG", 4), 0);
}

TEST (EmbeddedResources, UnknownEmptyAndNullNamesGiveNothing)
{
    for (const char* name : { (const char*) nullptr, "", "A1-rule.png", "a1rule_png", "A1rule_png ", "sigiljouset_png",
                              "IBMPlexSansRegular_ttf_" })
    {
        int size = 1234;
        EXPECT_EQ (findEmbeddedResource (name, size), nullptr) << (name != nullptr ? name : "(null)");
        EXPECT_EQ (size, 0) << (name != nullptr ? name : "(null)");
    }
}

TEST (EmbeddedResources, EveryImageDecodesAtItsPixelSizePngsWithAlpha)
{
    for (const auto& expected : expectedImageSizes)
    {
        const auto image = decodeResource (expected.name);
        ASSERT_TRUE (image.isValid()) << expected.name;
        EXPECT_EQ (image.getWidth(), expected.width) << expected.name;
        EXPECT_EQ (image.getHeight(), expected.height) << expected.name;
        if (juce::String (expected.name).endsWith ("_png"))
        {
            EXPECT_TRUE (image.hasAlphaChannel()) << expected.name;
        }
    }
    // Every image of the set is in the table above: 58 resources less the three fonts and the resting text's boxes.
    EXPECT_EQ (expectedImageSizes.size(), expectedResourceNames.size() - 4);
}

//======================================================================================================================
// The interface image cache

TEST (UiImageCache, TableNamesTheImagesAndEveryIdButThirtyFiveMeasures)
{
    EXPECT_STREQ (uiImageResourceName (0), "A1rule_png");
    EXPECT_STREQ (uiImageResourceName (uiA4FaderTracks), "A4fadertracks_png");
    EXPECT_STREQ (uiImageResourceName (uiSigilJouset), "sigiljouset_png");
    EXPECT_STREQ (uiImageResourceName (39), "sigiltallenna_png");
    EXPECT_STREQ (uiImageResourceName (-1), "");
    EXPECT_STREQ (uiImageResourceName (40), "");
    EXPECT_EQ (getUiImage (-1), nullptr);
    EXPECT_EQ (getUiImage (40), nullptr);

    for (int id = 0; id < numUiImages; ++id)
    {
        const auto* entry = getUiImage (id);
        if (id == uiSigilJouset)
        {
            EXPECT_EQ (entry, nullptr);
            continue;
        }
        ASSERT_NE (entry, nullptr) << "id " << id;
        EXPECT_EQ (entry->image.getFormat(), juce::Image::ARGB) << "id " << id;

        // The decoded size is the resource's own, as in the table of images.
        const auto expected = std::find_if (expectedImageSizes.begin(), expectedImageSizes.end(),
                                            [&] (const ImageSize& s) { return std::string (s.name) == uiImageResourceName (id); });
        ASSERT_NE (expected, expectedImageSizes.end()) << "id " << id;
        EXPECT_EQ (entry->image.getWidth(), expected->width) << "id " << id;
        EXPECT_EQ (entry->image.getHeight(), expected->height) << "id " << id;

        EXPECT_FALSE (entry->opaqueArea.isEmpty()) << "id " << id;
        EXPECT_TRUE (entry->image.getBounds().contains (entry->opaqueArea)) << "id " << id;
        EXPECT_TRUE (hasInkOnEveryEdge (entry->image, entry->opaqueArea)) << "id " << id;

        // Only the ids that own a sub-rectangle get one.
        EXPECT_EQ (! entry->faderTrackTop.isEmpty() || ! entry->faderTrackBottom.isEmpty(),
                   id == uiA4FaderTracks) << "id " << id;
        EXPECT_EQ (! entry->meterTrackTop.isEmpty() || ! entry->meterTrackBottom.isEmpty(),
                   id == uiA2MeterTracks) << "id " << id;
        EXPECT_EQ (! entry->boxInnerArea.isEmpty(), id == uiA6Box || id == uiA6BoxOff) << "id " << id;
    }
}

TEST (UiImageCache, EntriesAreDecodedOnceAndIdThirtyFiveStaysEmpty)
{
    const auto* first = getUiImage (uiWordmark);
    ASSERT_NE (first, nullptr);
    const auto* pixels = first->image.getPixelData();
    for (int i = 0; i < 3; ++i)
    {
        const auto* again = getUiImage (uiWordmark);
        EXPECT_EQ (again, first);
        EXPECT_EQ (again->image.getPixelData(), pixels);
    }

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (getUiImage (uiSigilJouset), nullptr);

    auto canvas = blankCanvas (64, 64);
    {
        juce::Graphics g (canvas);
        EXPECT_FALSE (drawUiImage (g, uiSigilJouset, { 32.0f, 32.0f }, 0.05f, 0.05f, juce::Colours::white));
        EXPECT_FALSE (drawUiImagePart (g, uiSigilJouset, 0.0f, 64.0f, 32.0f, juce::Colours::white, UiImagePart::whole));
    }
    EXPECT_TRUE (inkBounds (canvas, 0).isEmpty());
}

TEST (UiImageCache, ThreadsAskingAtOnceShareOneEntryPerImage)
{
    // The editor's start decodes the face's images on a thread of its own while the message thread asks for them:
    // every thread must get the one entry of an id, fully measured, whoever decoded it.
    constexpr int threadCount = 4;
    std::array<std::array<const CachedUiImage*, numUiImages>, threadCount> seen {};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&seen, t]
        {
            for (int i = 0; i < numUiImages; ++i)
            {
                const int id = t % 2 == 0 ? i : numUiImages - 1 - i; // half of them from the other end
                seen[(size_t) t][(size_t) id] = getUiImage (id);
            }
        });
    for (auto& thread : threads)
        thread.join();

    for (int id = 0; id < numUiImages; ++id)
    {
        SCOPED_TRACE (uiImageResourceName (id));
        for (int t = 0; t < threadCount; ++t)
            EXPECT_EQ (seen[(size_t) t][(size_t) id], getUiImage (id));
        if (id != uiSigilJouset)
        {
            ASSERT_NE (getUiImage (id), nullptr);
            EXPECT_FALSE (getUiImage (id)->opaqueArea.isEmpty());
        }
    }
}

TEST (UiImageCache, OpaqueBoundsClipsTheAreaAndFindsTheInk)
{
    struct Case
    {
        const char* what;
        juce::Image image;
        juce::Rectangle<int> area, clipped, expected;
    };
    const std::vector<Case> cases {
        { "all alpha 5: the whole area", fixture (20, 10, { { 0, 0, 20, 10 } }, 5),
          { 0, 0, 20, 10 }, { 0, 0, 20, 10 }, { 0, 0, 20, 10 } },
        { "one pixel of alpha 6", fixture (20, 10, { { 7, 3, 1, 1 } }, 6),
          { 0, 0, 20, 10 }, { 0, 0, 20, 10 }, { 7, 3, 1, 1 } },
        { "two blocks", fixture (40, 30, { { 2, 20, 5, 3 }, { 30, 4, 6, 2 } }),
          { 0, 0, 40, 30 }, { 0, 0, 40, 30 }, { 2, 4, 34, 19 } },
        { "area partly outside: clipped first", fixture (20, 10, { { 1, 1, 2, 2 } }),
          { -5, -5, 10, 10 }, { 0, 0, 5, 5 }, { 1, 1, 2, 2 } },
        { "ink outside the area is not counted", fixture (20, 10, { { 15, 5, 2, 2 } }),
          { 0, 0, 10, 10 }, { 0, 0, 10, 10 }, { 0, 0, 10, 10 } },
        { "area wholly outside", fixture (20, 10, { { 0, 0, 20, 10 } }),
          { 30, 30, 5, 5 }, {}, {} },
    };
    for (const auto& c : cases)
    {
        auto area = c.area;
        EXPECT_EQ (opaqueBounds (c.image, area), c.expected) << c.what;
        EXPECT_EQ (area, c.clipped) << c.what;
    }

    // The cache measures any image with its whole bounds, converting to ARGB first.
    juce::Image rgb (juce::Image::RGB, 12, 8, true);
    const auto measured = measureUiImage (uiA1Rule, rgb);
    EXPECT_EQ (measured.image.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (measured.opaqueArea, juce::Rectangle<int> (0, 0, 12, 8));
    EXPECT_EQ (measureUiImage (uiA1Rule, fixture (20, 10, { { 0, 0, 20, 10 } }, 5)).opaqueArea,
               juce::Rectangle<int> (0, 0, 20, 10));
    EXPECT_TRUE (measureUiImage (uiA1Rule, {}).image.isNull());
}

TEST (UiImageCache, TrackRowsAreMeasuredInTheirBands)
{
    // Fader tracks (id 3): upper track in rows 20..75, lower from row 76; ink in rows 0..19 is outside both.
    const auto fader = measureUiImage (uiA4FaderTracks,
                                       fixture (200, 128, { { 5, 2, 10, 4 }, { 10, 40, 150, 12 }, { 20, 90, 170, 20 } }));
    EXPECT_EQ (fader.opaqueArea, juce::Rectangle<int> (5, 2, 185, 108));
    EXPECT_EQ (fader.faderTrackTop, juce::Rectangle<int> (10, 40, 150, 12));
    EXPECT_EQ (fader.faderTrackBottom, juce::Rectangle<int> (20, 90, 170, 20));
    EXPECT_TRUE (fader.meterTrackTop.isEmpty() && fader.meterTrackBottom.isEmpty() && fader.boxInnerArea.isEmpty());

    // A band without ink comes back whole (clipped to the image).
    const auto onlyTop = measureUiImage (uiA4FaderTracks, fixture (200, 100, { { 10, 40, 150, 12 } }));
    EXPECT_EQ (onlyTop.faderTrackBottom, juce::Rectangle<int> (0, 76, 200, 24));

    // 76 rows or fewer: no lower band at all.
    const auto shortFader = measureUiImage (uiA4FaderTracks, fixture (200, 76, { { 10, 40, 150, 12 } }));
    EXPECT_TRUE (shortFader.faderTrackBottom.isEmpty());
    EXPECT_EQ (shortFader.faderTrackTop, juce::Rectangle<int> (10, 40, 150, 12));

    // Meter tracks (id 1): rows 0..63 and from row 64.
    const auto meter = measureUiImage (uiA2MeterTracks, fixture (360, 104, { { 8, 10, 300, 30 }, { 12, 63, 4, 1 },
                                                                              { 30, 64, 320, 20 } }));
    EXPECT_EQ (meter.meterTrackTop, juce::Rectangle<int> (8, 10, 300, 54));
    EXPECT_EQ (meter.meterTrackBottom, juce::Rectangle<int> (30, 64, 320, 20));
    EXPECT_TRUE (meter.faderTrackTop.isEmpty() && meter.faderTrackBottom.isEmpty() && meter.boxInnerArea.isEmpty());

    const auto shortMeter = measureUiImage (uiA2MeterTracks, fixture (100, 64, { { 8, 10, 30, 30 } }));
    EXPECT_TRUE (shortMeter.meterTrackBottom.isEmpty());
}

TEST (UiImageCache, BoxInnerAreaIsScannedFromTheFrame)
{
    // A 4-pixel ink frame around (10, 5, 80, 50): its inside runs from column 14 and row 9. The scans from the
    // right and the bottom stop on the pixel before the frame, so the measured inside ends one pixel short of it
    // on those two sides: (14, 9) to (85, 50).
    juce::Image frame = fixture (100, 60, { { 10, 5, 80, 50 } });
    frame.clear ({ 14, 9, 72, 42 });
    const auto box = measureUiImage (uiA6Box, frame);
    EXPECT_EQ (box.opaqueArea, juce::Rectangle<int> (10, 5, 80, 50));
    EXPECT_EQ (box.boxInnerArea, juce::Rectangle<int> (14, 9, 71, 41));
    EXPECT_EQ (measureUiImage (uiA6BoxOff, frame).boxInnerArea, box.boxInnerArea);
    EXPECT_TRUE (box.faderTrackTop.isEmpty() && box.meterTrackTop.isEmpty());
    EXPECT_TRUE (measureUiImage (uiA6EdgeOn, frame).boxInnerArea.isEmpty());

    // A hand-drawn frame line: two strokes 3 pixels apart read as one line; a gap of 4 or more ends it.
    juce::Image doubled = fixture (100, 60, { { 10, 5, 80, 50 } });
    doubled.clear ({ 12, 7, 76, 46 });          // outer stroke 2 px
    doubled.clear ({ 15, 10, 70, 40 }, juce::Colours::white); // second stroke 2 px, 3 px further in
    doubled.clear ({ 17, 12, 66, 36 });
    EXPECT_EQ (measureUiImage (uiA6Box, doubled).boxInnerArea, juce::Rectangle<int> (17, 12, 65, 35));

    juce::Image spaced = fixture (100, 60, { { 10, 5, 80, 50 } });
    spaced.clear ({ 12, 7, 76, 46 });           // outer stroke 2 px
    spaced.clear ({ 16, 11, 68, 38 }, juce::Colours::white); // a second stroke 4 px further in is not frame
    spaced.clear ({ 18, 13, 64, 34 });
    EXPECT_EQ (measureUiImage (uiA6Box, spaced).boxInnerArea, juce::Rectangle<int> (12, 7, 75, 45));

    // Faint ink (alpha 12) inside the frame is no frame; alpha 13 is.
    juce::Image faint = frame;
    faint.clear ({ 14, 9, 3, 42 }, juce::Colours::white.withAlpha ((juce::uint8) 12));
    EXPECT_EQ (measureUiImage (uiA6Box, faint).boxInnerArea, juce::Rectangle<int> (14, 9, 71, 41));
    juce::Image firm = frame;
    firm.clear ({ 14, 9, 3, 42 }, juce::Colours::white.withAlpha ((juce::uint8) 13));
    EXPECT_EQ (measureUiImage (uiA6Box, firm).boxInnerArea, juce::Rectangle<int> (17, 9, 68, 41));
}

TEST (UiImageCache, BoxWithoutARealInsideGetsTheInset)
{
    struct Case
    {
        const char* what;
        juce::Image image;
        juce::Rectangle<int> expected;
    };
    auto withHole = [] (int w, int h, juce::Rectangle<int> hole) {
        auto image = fixture (w, h, { { 0, 0, w, h } });
        image.clear (hole);
        return image;
    };
    const std::vector<Case> cases {
        { "solid block", fixture (100, 60, { { 10, 5, 80, 50 } }), { 25, 15, 50, 30 } },
        { "inside 7 px wide", withHole (100, 60, { 46, 4, 7, 52 }), { 15, 10, 70, 40 } },
        { "inside 12 px wide is measured", withHole (100, 60, { 44, 4, 12, 52 }), { 44, 4, 11, 51 } },
        { "inside 4 px high", withHole (100, 60, { 4, 28, 92, 4 }), { 15, 10, 70, 40 } },
        { "small box: inset clamps to zero", fixture (20, 12, { { 0, 0, 20, 12 } }), { 15, 10, 0, 0 } },
        { "nothing inked: the scans meet no frame", fixture (100, 60, {}), { 0, 0, 100, 60 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (measureUiImage (uiA6Box, c.image).boxInnerArea, c.expected) << c.what;

    EXPECT_EQ (measureBoxInnerArea (fixture (100, 60, { { 10, 5, 80, 50 } }), { 10, 5, 80, 50 }),
               juce::Rectangle<int> (25, 15, 50, 30));
}

TEST (UiImageCache, DrawPlacesTheOpaqueAreaOnTheCentre)
{
    // Ink at (20, 4, 10, 6) of a 40 x 20 image, drawn at twice its size centred on (100, 50).
    const auto entry = measureUiImage (uiSigilKelvo, fixture (40, 20, { { 20, 4, 10, 6 } }));
    ASSERT_EQ (entry.opaqueArea, juce::Rectangle<int> (20, 4, 10, 6));

    auto canvas = blankCanvas (200, 100);
    {
        juce::Graphics g (canvas);
        EXPECT_TRUE (drawCachedUiImage (g, entry, { 100.0f, 50.0f }, 2.0f, 2.0f, juce::Colour (0xffc99e63)));
    }
    const auto ink = inkBounds (canvas);
    EXPECT_NEAR (ink.getX(), 90, 1);
    EXPECT_NEAR (ink.getRight(), 110, 1);
    EXPECT_NEAR (ink.getY(), 44, 1);
    EXPECT_NEAR (ink.getBottom(), 56, 1);

    // The image's colours are ignored: its alpha is filled with the colour.
    const auto centre = canvas.getPixelAt (100, 50);
    EXPECT_EQ (centre.getARGB(), 0xffc99e63u);

    // Scaled differently along each axis, and tinted with a half-transparent colour.
    auto stretched = blankCanvas (200, 100);
    {
        juce::Graphics g (stretched);
        EXPECT_TRUE (drawCachedUiImage (g, entry, { 60.0f, 30.0f }, 4.0f, 1.0f, juce::Colours::white.withAlpha (0.5f)));
    }
    const auto half = inkBounds (stretched, 60);
    EXPECT_NEAR (half.getX(), 40, 1);
    EXPECT_NEAR (half.getRight(), 80, 1);
    EXPECT_NEAR (half.getY(), 27, 1);
    EXPECT_NEAR (half.getBottom(), 33, 1);
    EXPECT_NEAR (alphaAt (stretched, 60, 30), 128, 2);

    CachedUiImage empty;
    juce::Graphics g (stretched);
    EXPECT_FALSE (drawCachedUiImage (g, empty, { 0.0f, 0.0f }, 1.0f, 1.0f, juce::Colours::white));
}

TEST (UiImageCache, DrawPartStretchesThePartAcrossTheWidth)
{
    // Fader tracks: the upper track (10, 30, 40, 10), the lower one (4, 90, 50, 20).
    const auto entry = measureUiImage (uiA4FaderTracks, fixture (60, 128, { { 10, 30, 40, 10 }, { 4, 90, 50, 20 } }));
    ASSERT_EQ (entry.faderTrackTop, juce::Rectangle<int> (10, 30, 40, 10));
    ASSERT_EQ (entry.faderTrackBottom, juce::Rectangle<int> (4, 90, 50, 20));

    struct Case
    {
        int part;
        juce::Rectangle<int> expected; // x 20..100, half height around row 50
    };
    for (const auto& c : std::vector<Case> { { UiImagePart::faderTrackTop, { 20, 47, 80, 6 } },  // 5 rows tall
                                              { UiImagePart::faderTrackBottom, { 20, 45, 80, 10 } } })
    {
        auto canvas = blankCanvas (160, 100);
        {
            juce::Graphics g (canvas);
            EXPECT_TRUE (drawCachedUiImagePart (g, entry, 20.0f, 80.0f, 50.0f, juce::Colours::white, c.part));
        }
        const auto ink = inkBounds (canvas);
        EXPECT_NEAR (ink.getX(), c.expected.getX(), 1) << "part " << c.part;
        EXPECT_NEAR (ink.getRight(), c.expected.getRight(), 1) << "part " << c.part;
        EXPECT_NEAR ((ink.getY() + ink.getBottom()) * 0.5, 50.0, 1.0) << "part " << c.part;
        EXPECT_NEAR (ink.getHeight(), c.expected.getHeight(), 1) << "part " << c.part;
    }

    // Whole (and any unknown part, and a part this id does not measure): the opaque area (4, 30, 50, 80).
    auto whole = blankCanvas (160, 100);
    {
        juce::Graphics g (whole);
        EXPECT_TRUE (drawCachedUiImagePart (g, entry, 20.0f, 100.0f, 50.0f, juce::Colours::white, UiImagePart::whole));
    }
    const auto wholeInk = inkBounds (whole);
    EXPECT_NEAR (wholeInk.getX(), 20, 1);
    EXPECT_NEAR (wholeInk.getRight(), 120, 1);
    EXPECT_NEAR (wholeInk.getY(), 30, 1);  // rows 30..110 at half scale around 50
    EXPECT_NEAR (wholeInk.getBottom(), 70, 1);
    for (int part : { 7, -1, (int) UiImagePart::meterTrackTop, (int) UiImagePart::meterTrackBottom })
    {
        auto other = blankCanvas (160, 100);
        {
            juce::Graphics g (other);
            EXPECT_TRUE (drawCachedUiImagePart (g, entry, 20.0f, 100.0f, 50.0f, juce::Colours::white, part));
        }
        EXPECT_EQ (inkBounds (other), wholeInk) << "part " << part;
    }
}

TEST (UiImageCache, ShortFaderImageDrawsTheWholeOpaqueAreaForTheLowerTrack)
{
    const auto entry = measureUiImage (uiA4FaderTracks, fixture (60, 70, { { 10, 30, 40, 10 }, { 6, 50, 48, 8 } }));
    ASSERT_TRUE (entry.faderTrackBottom.isEmpty());
    ASSERT_EQ (entry.opaqueArea, juce::Rectangle<int> (6, 30, 48, 28));

    auto asLower = blankCanvas (160, 100);
    auto asWhole = blankCanvas (160, 100);
    {
        juce::Graphics g (asLower);
        EXPECT_TRUE (drawCachedUiImagePart (g, entry, 10.0f, 96.0f, 50.0f, juce::Colours::white,
                                            UiImagePart::faderTrackBottom));
    }
    {
        juce::Graphics g (asWhole);
        EXPECT_TRUE (drawCachedUiImagePart (g, entry, 10.0f, 96.0f, 50.0f, juce::Colours::white, UiImagePart::whole));
    }
    const auto ink = inkBounds (asLower);
    EXPECT_NEAR (ink.getX(), 10, 1);
    EXPECT_NEAR (ink.getRight(), 106, 1);
    EXPECT_NEAR (ink.getY(), 43, 1); // 28 rows at half scale around row 50
    EXPECT_NEAR (ink.getBottom(), 57, 1);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 160; ++x)
            ASSERT_EQ (asLower.getPixelAt (x, y).getARGB(), asWhole.getPixelAt (x, y).getARGB()) << x << ", " << y;
}

TEST (UiImageCache, DrawPartWithNoWidthDrawsNothing)
{
    const auto entry = measureUiImage (uiA4FaderTracks, fixture (60, 128, { { 10, 30, 40, 10 } }));
    for (float width : { 0.0f, -5.0f })
    {
        auto canvas = blankCanvas (100, 100);
        {
            juce::Graphics g (canvas);
            EXPECT_FALSE (drawCachedUiImagePart (g, entry, 10.0f, width, 50.0f, juce::Colours::white,
                                                 UiImagePart::faderTrackTop));
            EXPECT_FALSE (drawUiImagePart (g, uiA4FaderTracks, 10.0f, width, 50.0f, juce::Colours::white,
                                           UiImagePart::whole));
        }
        EXPECT_TRUE (inkBounds (canvas, 0).isEmpty()) << width;
    }

    CachedUiImage empty;
    auto canvas = blankCanvas (10, 10);
    juce::Graphics g (canvas);
    EXPECT_FALSE (drawCachedUiImagePart (g, empty, 0.0f, 10.0f, 5.0f, juce::Colours::white, UiImagePart::whole));
}

TEST (UiImageCache, EmbeddedImagesDrawThroughTheCache)
{
    // The cache's own entries are placed by their measured opaque area. Drawn at full size horizontally, so that
    // faint edges of the artwork keep their strength and the ink found on the canvas is the measured area.
    const auto* rule = getUiImage (uiA1Rule);
    ASSERT_NE (rule, nullptr);
    const auto o = rule->opaqueArea.toFloat();
    auto canvas = blankCanvas (2400, 120);
    {
        juce::Graphics g (canvas);
        EXPECT_TRUE (drawUiImage (g, uiA1Rule, { 1200.0f, 60.0f }, 1.0f, 1.0f, juce::Colours::white));
    }
    const auto ink = inkBounds (canvas, 5);
    EXPECT_NEAR (ink.getX(), 1200.0f - o.getWidth() * 0.5f, 2.0f);
    EXPECT_NEAR (ink.getRight(), 1200.0f + o.getWidth() * 0.5f, 2.0f);
    EXPECT_NEAR (ink.getY(), 60.0f - o.getHeight() * 0.5f, 2.0f);
    EXPECT_NEAR (ink.getBottom(), 60.0f + o.getHeight() * 0.5f, 2.0f);

    auto part = blankCanvas (2400, 120);
    {
        juce::Graphics g (part);
        EXPECT_TRUE (drawUiImagePart (g, uiA1Rule, 30.0f, o.getWidth(), 60.0f, juce::Colours::white,
                                      UiImagePart::whole));
    }
    const auto partInk = inkBounds (part, 5);
    EXPECT_NEAR (partInk.getX(), 30.0f, 2.0f);
    EXPECT_NEAR (partInk.getRight(), 30.0f + o.getWidth(), 2.0f);
    EXPECT_NEAR ((partInk.getY() + partInk.getBottom()) * 0.5f, 60.0f, 2.0f);
    EXPECT_NEAR (partInk.getHeight(), o.getHeight() * 0.5f, 3.0f);
}

//======================================================================================================================
// What the real artwork must give (the placeholder images, plain rectangles, do not): the tracks sit inside their
// row bands with transparent rows around them, and the boxes are ink frames with a transparent inside.

TEST (UiImageCacheRealArtwork, FaderTracksLieInsideTheirBands)
{
    const auto* entry = getUiImage (uiA4FaderTracks);
    ASSERT_NE (entry, nullptr);
    const auto& top = entry->faderTrackTop;
    const auto& bottom = entry->faderTrackBottom;
    EXPECT_TRUE (hasInkOnEveryEdge (entry->image, top)) << "no ink in rows 20..75";
    EXPECT_TRUE (hasInkOnEveryEdge (entry->image, bottom)) << "no ink from row 76";
    // Not cut by the band limits: transparent rows above and below each track.
    EXPECT_GT (top.getY(), 20);
    EXPECT_LT (top.getBottom(), 76);
    EXPECT_GT (bottom.getY(), 76);
    EXPECT_LT (bottom.getBottom(), entry->image.getHeight());
    EXPECT_GE (entry->opaqueArea.getY(), 20);
}

TEST (UiImageCacheRealArtwork, MeterTracksLieInsideTheirBands)
{
    const auto* entry = getUiImage (uiA2MeterTracks);
    ASSERT_NE (entry, nullptr);
    const auto& top = entry->meterTrackTop;
    const auto& bottom = entry->meterTrackBottom;
    EXPECT_TRUE (hasInkOnEveryEdge (entry->image, top)) << "no ink in rows 0..63";
    EXPECT_TRUE (hasInkOnEveryEdge (entry->image, bottom)) << "no ink from row 64";
    EXPECT_GT (top.getY(), 0);
    EXPECT_LT (top.getBottom(), 64);
    EXPECT_GT (bottom.getY(), 64);
    EXPECT_LT (bottom.getBottom(), entry->image.getHeight());
}

TEST (UiImageCacheRealArtwork, BoxesAreInkFramesWithAMeasuredInside)
{
    for (int id : { (int) uiA6Box, (int) uiA6BoxOff })
    {
        const auto* entry = getUiImage (id);
        ASSERT_NE (entry, nullptr) << "id " << id;
        const auto& o = entry->opaqueArea;
        const juce::Rectangle<int> inset (o.getX() + 15, o.getY() + 10, std::max (0, o.getWidth() - 30),
                                          std::max (0, o.getHeight() - 20));
        const auto& inner = entry->boxInnerArea;
        EXPECT_NE (inner, inset) << "id " << id << ": the inside was not found";
        EXPECT_GT (inner.getWidth(), 8) << "id " << id;
        EXPECT_GT (inner.getHeight(), 4) << "id " << id;
        EXPECT_TRUE (o.reduced (1).contains (inner)) << "id " << id;
        // The middle of the inside is transparent, the frame around it is ink.
        EXPECT_LE (alphaAt (entry->image, inner.getCentreX(), inner.getCentreY()), 12) << "id " << id;
        EXPECT_GT (alphaAt (entry->image, inner.getX() - 1, o.getY() + o.getHeight() / 2), 12) << "id " << id;
    }
}

//======================================================================================================================
// downscaleImage

TEST (DownscaleImage, GivesExactlyTheRequestedSize)
{
    const auto source = fixture (1000, 800, { { 100, 100, 800, 600 } });
    struct Size { int w, h; };
    for (const auto s : std::vector<Size> { { 100, 80 }, { 37, 19 }, { 1, 1 }, { 999, 799 }, { 500, 400 },
                                            { 1500, 900 }, { 10, 700 } })
    {
        const auto result = downscaleImage (source, s.w, s.h);
        EXPECT_EQ (result.getWidth(), s.w);
        EXPECT_EQ (result.getHeight(), s.h);
        EXPECT_EQ (result.getFormat(), juce::Image::ARGB);
    }
    // The ink keeps its place: (100..900, 100..700) of 1000 x 800 is (10..90, 10..70) of 100 x 80.
    const auto small = downscaleImage (source, 100, 80);
    const auto ink = inkBounds (small);
    EXPECT_NEAR (ink.getX(), 10, 1);
    EXPECT_NEAR (ink.getRight(), 90, 1);
    EXPECT_NEAR (ink.getY(), 10, 1);
    EXPECT_NEAR (ink.getBottom(), 70, 1);
}

// An opaque image (a JPEG picture, a snapshot of the opaque editor) resampled to a size that is not a whole
// fraction of its own: the pixels along the edges, which the resampling covers only in part, come out the same
// whatever the memory under the new image held before. JUCE's Image::rescaled does not clear an image without
// alpha, and they blended with it.
TEST (DownscaleImage, AnOpaqueImagesEdgesDoNotTakeInWhatTheMemoryHeld)
{
    juce::Image source (juce::Image::RGB, 101, 67, false);
    source.clear (source.getBounds(), juce::Colour (0xff8a6a4a));

    // Leaves freed blocks of the new image's size filled with the byte, for the next allocations to reuse.
    const auto dirty = [] (int width, int height, unsigned char value)
    {
        const size_t bytes = (size_t) ((3 * width + 3) & ~3) * (size_t) (height + 1); // JUCE's RGB rows, plus one
        std::vector<void*> blocks;
        for (int i = 0; i < 16; ++i)
        {
            blocks.push_back (std::malloc (bytes));
            std::memset (blocks.back(), value, bytes);
        }
        for (auto* block : blocks)
            std::free (block);
    };
    const auto shrink = [&] (unsigned char value)
    {
        dirty (77, 45, value);
        return downscaleImage (source, 77, 45);
    };

    const auto overOnes = shrink (0xff), overZeros = shrink (0x00);
    EXPECT_EQ (paintfixture::differingPixels (overOnes, overZeros), 0);
    // The middle is the picture's colour.
    EXPECT_EQ (overZeros.getPixelAt (38, 22), juce::Colour (0xff8a6a4a));
}

TEST (DownscaleImage, NoSizeOrNoImageGivesANullImage)
{
    const auto source = fixture (64, 64, { { 0, 0, 64, 64 } });
    struct Size { int w, h; };
    for (const auto s : std::vector<Size> { { 0, 0 }, { 0, 10 }, { 10, 0 }, { -4, 10 }, { 10, -1 } })
        EXPECT_TRUE (downscaleImage (source, s.w, s.h).isNull()) << s.w << " x " << s.h;
    EXPECT_TRUE (downscaleImage ({}, 10, 10).isNull());
}

TEST (DownscaleImage, HalvingStepsKeepAThinLine)
{
    // A 2-pixel line across a 1024-pixel image shown at 64 pixels: a sixteenth of its height, so each row it
    // falls into should carry about an eighth of full ink. A single resampling step from full size only samples
    // a few source rows per output row and either misses the line or shows it at full strength.
    auto source = fixture (1024, 1024, { { 0, 517, 1024, 2 } });
    const auto stepped = downscaleImage (source, 64, 64);
    const auto direct = source.rescaled (64, 64, juce::Graphics::highResamplingQuality);

    const double expectedInk = 64.0 * 255.0 * 2.0 / 16.0;
    EXPECT_NEAR ((double) totalAlpha (stepped), expectedInk, expectedInk * 0.25);
    EXPECT_GT (std::abs ((double) totalAlpha (direct) - expectedInk), expectedInk * 0.5);

    // The line is visible along its whole length, at an even strength.
    int lineRow = 0, best = 0;
    for (int y = 0; y < 64; ++y)
        if (alphaAt (stepped, 32, y) > best)
        {
            best = alphaAt (stepped, 32, y);
            lineRow = y;
        }
    EXPECT_GE (best, 20);
    for (int x = 2; x < 62; ++x)
        EXPECT_NEAR (alphaAt (stepped, x, lineRow), best, 3) << x;
}

//======================================================================================================================
// Typefaces

TEST (Typefaces, TheThreeEmbeddedFacesLoadWithTheirNames)
{
    EXPECT_EQ (sansFont (12.0f).getTypefaceName(), "IBM Plex Sans");
    EXPECT_EQ (serifFont (12.0f).getTypefaceName(), "Cormorant Garamond");
    EXPECT_EQ (serifBoldFont (12.0f).getTypefaceName(), "Cormorant Garamond");
    EXPECT_EQ (sansFont (12.0f).getTypefacePtr()->getStyle(), "Regular");
    EXPECT_EQ (serifFont (12.0f).getTypefacePtr()->getStyle(), "Regular");
    EXPECT_EQ (serifBoldFont (12.0f).getTypefacePtr()->getStyle(), "Bold");

    // One typeface per factory, shared by every font it makes; the height is the one asked for.
    EXPECT_EQ (sansFont (10.0f).getTypefacePtr(), sansFont (30.0f).getTypefacePtr());
    EXPECT_NE (serifFont (10.0f).getTypefacePtr(), serifBoldFont (10.0f).getTypefacePtr());
    EXPECT_FLOAT_EQ (serifFont (17.5f).getHeight(), 17.5f);
}

TEST (Typefaces, TextHasAWidthThatFollowsTheHeight)
{
    const juce::String text ("kelvo moment");
    for (auto factory : { &sansFont, &serifFont, &serifBoldFont })
    {
        const float small = factory (12.0f).getStringWidthFloat (text);
        const float large = factory (24.0f).getStringWidthFloat (text);
        EXPECT_GT (small, 20.0f);
        EXPECT_NEAR (large / small, 2.0f, 0.05f);
    }
    // Three different faces: the same text sets to three different widths.
    const float sans = sansFont (20.0f).getStringWidthFloat (text);
    const float serif = serifFont (20.0f).getStringWidthFloat (text);
    const float bold = serifBoldFont (20.0f).getStringWidthFloat (text);
    EXPECT_GT (std::abs (sans - serif), 1.0f);
    EXPECT_GT (bold, serif);

    // Text is drawn with ink.
    auto canvas = blankCanvas (200, 40);
    {
        juce::Graphics g (canvas);
        g.setColour (juce::Colours::white);
        g.setFont (serifFont (24.0f));
        g.drawText (text, canvas.getBounds(), juce::Justification::centredLeft);
    }
    EXPECT_GT (totalAlpha (canvas), 255 * 50);
}

TEST (Typefaces, BytesThatAreNoFontFallBackToTheDefaultFaces)
{
    const auto defaultSans = juce::Font::getDefaultTypefaceForFont (
        juce::Font (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain));
    const auto defaultSerif = juce::Font::getDefaultTypefaceForFont (
        juce::Font (juce::Font::getDefaultSerifFontName(), 12.0f, juce::Font::plain));
    ASSERT_NE (defaultSans, nullptr);
    ASSERT_NE (defaultSerif, nullptr);

    int plexSize = 0;
    const char* plex = findEmbeddedResource ("IBMPlexSansRegular_ttf", plexSize);
    ASSERT_NE (plex, nullptr);

    juce::MemoryBlock garbage (4096);
    juce::Random random (7);
    random.fillBitsRandomly (garbage.getData(), garbage.getSize());
    const char trueTypeHeaderOnly[] = { 0, 1, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0 };

    struct Case
    {
        const char* what;
        const void* data;
        size_t size;
    };
    const std::vector<Case> cases {
        { "null", nullptr, 0 },
        { "no bytes", plex, 0 },
        { "random bytes", garbage.getData(), garbage.getSize() },
        { "a truncated font", plex, 100 },
        { "a header without tables", trueTypeHeaderOnly, sizeof (trueTypeHeaderOnly) },
    };
    for (const auto& c : cases)
    {
        for (bool serif : { false, true })
        {
            const auto typeface = createTypefaceOrDefault (c.data, c.size, serif, false);
            ASSERT_NE (typeface, nullptr) << c.what;
            EXPECT_EQ (typeface->getName(), (serif ? defaultSerif : defaultSans)->getName()) << c.what;
            const auto font = juce::Font (typeface).withHeight (14.0f);
            EXPECT_GT (font.getStringWidthFloat ("kelvo"), 5.0f) << c.what;
        }
    }

    const auto bold = createTypefaceOrDefault (garbage.getData(), garbage.getSize(), true, true);
    ASSERT_NE (bold, nullptr);
    EXPECT_EQ (bold->getName(), defaultSerif->getName());

    // The real bytes make the real face.
    EXPECT_EQ (createTypefaceOrDefault (plex, (size_t) plexSize, false, false)->getName(), "IBM Plex Sans");
}

//======================================================================================================================
// Popup-menu placement

namespace
{
    /** knob -> face -> content -> editor (its own look-and-feel) -> host window (another look-and-feel). */
    struct EditorChain
    {
        juce::LookAndFeel_V4 hostLook, editorLook, otherLook;
        juce::Component host, editor, content, face, knob;

        EditorChain()
        {
            host.setLookAndFeel (&hostLook);
            editor.setLookAndFeel (&editorLook);
            host.addAndMakeVisible (editor);
            editor.addAndMakeVisible (content);
            content.addAndMakeVisible (face);
            face.addAndMakeVisible (knob);
        }

        ~EditorChain()
        {
            knob.setLookAndFeel (nullptr);
            face.setLookAndFeel (nullptr);
            editor.setLookAndFeel (nullptr);
            host.setLookAndFeel (nullptr);
        }
    };
}

TEST (MenuPlacement, FindsTheEditorsContentUnderItsLookAndFeel)
{
    EditorChain chain;
    EXPECT_EQ (findLookAndFeelRoot (&chain.knob), &chain.content);
    EXPECT_EQ (findLookAndFeelRoot (&chain.face), &chain.content);
    EXPECT_EQ (findLookAndFeelRoot (&chain.content), &chain.content);
    EXPECT_EQ (findLookAndFeelRoot (&chain.editor), &chain.editor);   // its parent resolves to the host's
    EXPECT_EQ (findLookAndFeelRoot (&chain.host), &chain.host);       // no parent
    EXPECT_EQ (findLookAndFeelRoot (nullptr), nullptr);

    // A component whose parent resolves to another look-and-feel is its own root.
    chain.knob.setLookAndFeel (&chain.otherLook);
    EXPECT_EQ (findLookAndFeelRoot (&chain.knob), &chain.knob);

    // A look-and-feel set on the face starts a new root below the content.
    chain.knob.setLookAndFeel (nullptr);
    chain.face.setLookAndFeel (&chain.otherLook);
    EXPECT_EQ (findLookAndFeelRoot (&chain.knob), &chain.knob);
    EXPECT_EQ (findLookAndFeelRoot (&chain.face), &chain.face);

    // Setting the editor's own look-and-feel on the face again changes nothing: the object decides.
    chain.face.setLookAndFeel (&chain.editorLook);
    EXPECT_EQ (findLookAndFeelRoot (&chain.knob), &chain.content);
}

TEST (MenuPlacement, WithoutAnyLookAndFeelTheTopsDirectChildIsTheRoot)
{
    juce::Component top, middle, leaf;
    top.addAndMakeVisible (middle);
    middle.addAndMakeVisible (leaf);
    EXPECT_EQ (findLookAndFeelRoot (&leaf), &middle);
    EXPECT_EQ (findLookAndFeelRoot (&middle), &middle);
}

TEST (MenuPlacement, MenuOptionsTargetTheComponentAndParentTheRoot)
{
    EditorChain chain;

    const auto fromKnob = menuOptionsFor (&chain.knob);
    EXPECT_EQ (fromKnob.getTargetComponent(), &chain.knob);
    EXPECT_EQ (fromKnob.getParentComponent(), &chain.content);

    const auto fromContent = menuOptionsFor (&chain.content);
    EXPECT_EQ (fromContent.getTargetComponent(), &chain.content);
    EXPECT_EQ (fromContent.getParentComponent(), nullptr);

    juce::Component alone;
    const auto fromAlone = menuOptionsFor (&alone);
    EXPECT_EQ (fromAlone.getTargetComponent(), &alone);
    EXPECT_EQ (fromAlone.getParentComponent(), nullptr);
}
} // namespace ui_resources_tests
