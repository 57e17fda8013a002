// splash.png: the intro splash through its course on a clock the sheet sets: two frames at the design size (the
// wordmark rising with its echoes, then settled), thumbnails from the first frame to the end of the exit, the
// fallback of five letter images and the maker line when the wordmark image is missing, and the splash at 0.8 and
// 1.6 times the editor's size (it covers the editor unscaled, so the wordmark keeps its size), a splash shown
// while its picture still decodes (the plain ground, the picture then fading in from it), its exit over a stand-in
// of the face, the card's image blended over the one image of the face its first exit frame takes, and that exit on
// a busy machine whose every splash frame costs 150 ms: every frame it draws, in steps of a tenth at most.

#include "tools/gallery/GallerySheet.h"
#include "tools/gallery/FaceStage.h"

#include "ui/editor/IntroSplash.h"
#include "ui/toolkit/SallowenLookAndFeel.h"
#include "ui/toolkit/BackgroundImages.h"
#include "ui/toolkit/UiImageCache.h"

#include <cmath>
#include <utility>
#include <vector>

namespace gallery
{
namespace splashsheet
{
    constexpr juce::uint32 leavesAtMs = 3400;
    constexpr float thumbnailFactor = 0.3f;
    constexpr int frameGap = 14;
    constexpr int captionRowHeight = 14;
    constexpr int letterCropWidth = 540, letterCropHeight = 220;

    /** A splash of a given size on a clock the sheet moves; a click can start its exit at a chosen time. */
    struct ClockedSplash
    {
        ClockedSplash (int width, int height)
        {
            splash.setSize (width, height);
            // The course starts at the first frame drawn: at openedMs.
            splash.createComponentSnapshot ({ 0, 0, 1, 1 }, true, 1.0f);
        }

        /** The splash as it is drawn t ms after opening (with the exit started at leaveAt). During the exit a
            frame is drawn every 16 ms on the way there, as its timer draws them: each frame drawn takes the fade
            at most a tenth further. */
        juce::Image frameAt (juce::uint32 t, float sheetScale, float factor = 1.0f,
                             juce::uint32 leaveAt = leavesAtMs)
        {
            if (t >= leaveAt && ! splash.isLeaving())
            {
                // The exit's fade runs from the first frame drawn after it starts.
                nowMs = openedMs + leaveAt;
                splash.startLeaving();
                splash.createComponentSnapshot (splash.getLocalBounds(), true, sheetScale * factor);
            }
            // At the scale of the frame shown: the exit takes its images again when the scale changes.
            if (splash.isLeaving())
                while (nowMs + 16 < openedMs + t)
                {
                    nowMs += 16;
                    splash.createComponentSnapshot (splash.getLocalBounds(), true, sheetScale * factor);
                }
            nowMs = openedMs + t;
            return splash.createComponentSnapshot (splash.getLocalBounds(), true, sheetScale * factor);
        }

        juce::uint32 openedMs = 50000, nowMs = openedMs;
        IntroSplash splash { [this] { return nowMs; } };
    };

    struct Moment
    {
        juce::uint32 t;
        const char* caption;
    };

    const Moment thumbnails[] = {
        { 0, "0 ms: the ground alone" },
        { 300, "300 ms: the picture fading in" },
        { 900, "900 ms: picture in, wordmark rising" },
        { 1300, "1300 ms: echoes round the wordmark" },
        { 2000, "2000 ms: echoes fading" },
        { 2600, "2600 ms: settled" },
        { 3400 + 400, "exit + 400 ms" },
        { 3400 + 800, "exit + 800 ms: fading, zooming" },
        { 3400 + 1200, "exit + 1200 ms" },
    };

    const Moment letterThumbnails[] = {
        { 900, "900 ms: the first letters rise" },
        { 1300, "1300 ms: all five with echoes" },
        { 2100, "2100 ms: the maker line widens" },
        { 3000, "3000 ms: settled" },
    };

    void placeFrame (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area, int width, int height)
    {
        drawImageOpaque (g, image, area.withSize (width, height).toFloat());
    }
}

juce::Image renderSplashSheet (float scale)
{
    using namespace splashsheet;
    Sheet sheet ("splash", u8text ("the intro splash over the whole editor (1134 \xc3\x97 680): picture fade-in, the "
                                   "wordmark rising with two echoes, exit at 3400 ms or on a click (1400 ms fade and zoom)"),
                 sheetWidth, scale, 7400);
    auto& g = sheet.graphics();

    sheet.section ("at the design size", "the wordmark rising with its echoes; settled");
    for (const auto& m : { Moment { 1300, "1300 ms: rising, both echoes visible" }, Moment { 2600, "2600 ms: settled" } })
    {
        ClockedSplash s (editorWidth, editorHeight);
        drawLabel (g, u8text (m.caption), sheet.take (captionRowHeight, 2), colours::label, 10.0f);
        placeFrame (g, s.frameAt (m.t, scale), sheet.take (editorHeight, frameGap), editorWidth, editorHeight);
    }

    const int thumbWidth = (int) std::round (editorWidth * thumbnailFactor);
    const int thumbHeight = (int) std::round (editorHeight * thumbnailFactor);
    const int cellWidth = thumbWidth + 12, cellHeight = thumbHeight + 44;

    sheet.section (u8text ("its course, \xc3\x97 0.3"), "one splash on a moving clock, left to right");
    {
        ClockedSplash s (editorWidth, editorHeight);
        sheet.grid ((int) std::size (thumbnails), 3, cellWidth, cellHeight, [&] (int i, juce::Rectangle<int> cell)
        {
            placeFrame (g, s.frameAt (thumbnails[i].t, scale, thumbnailFactor), cellDrawingArea (cell), thumbWidth,
                        thumbHeight);
            const auto f = s.splash.currentFrame();
            drawCaption (g, cell, u8text (thumbnails[i].caption),
                         "alpha " + formatNumber (f.exitAlpha) + u8text (" \xc2\xb7 picture ")
                             + formatNumber (f.backgroundAlpha) + u8text (" \xc2\xb7 wordmark ")
                             + formatNumber (f.wordmark) + u8text (" \xc2\xb7 echoes ") + formatNumber (f.echoAlpha));
        });
    }

    sheet.section (u8text ("a click at 500 ms, \xc3\x97 0.3"), "the exit starts at once from the half-shown picture");
    {
        ClockedSplash s (editorWidth, editorHeight);
        const Moment early[] = { { 500, "click at 500 ms" }, { 1000, "+ 500 ms" }, { 1500, "+ 1000 ms" } };
        sheet.grid ((int) std::size (early), 3, cellWidth, cellHeight, [&] (int i, juce::Rectangle<int> cell)
        {
            placeFrame (g, s.frameAt (early[i].t, scale, thumbnailFactor, 500), cellDrawingArea (cell), thumbWidth,
                        thumbHeight);
            drawCaption (g, cell, u8text (early[i].caption),
                         "alpha " + formatNumber (s.splash.currentFrame().exitAlpha));
        });
    }

    sheet.section (u8text ("wordmark image missing, \xc3\x97 0.3"), "five letter images and the maker line instead");
    {
        setUiImageMissingForTests (uiWordmark, true);
        ClockedSplash s (editorWidth, editorHeight);
        sheet.grid ((int) std::size (letterThumbnails), 3, cellWidth, cellHeight, [&] (int i, juce::Rectangle<int> cell)
        {
            placeFrame (g, s.frameAt (letterThumbnails[i].t, scale, thumbnailFactor), cellDrawingArea (cell),
                        thumbWidth, thumbHeight);
            drawCaption (g, cell, u8text (letterThumbnails[i].caption), {});
        });

        // The middle of two of those frames at the design size, where the letters can be read.
        ClockedSplash closeUp (editorWidth, editorHeight);
        const juce::Rectangle<int> middle (editorWidth / 2 - letterCropWidth / 2, editorHeight / 2 - letterCropHeight / 2,
                                           letterCropWidth, letterCropHeight);
        const Moment crops[] = { { 1300, "1300 ms, design size: letters with echoes" },
                                 { 3000, "3000 ms, design size: settled, with the maker line" } };
        sheet.grid ((int) std::size (crops), 2, letterCropWidth + 20, letterCropHeight + 44,
                    [&] (int i, juce::Rectangle<int> cell)
        {
            closeUp.nowMs = closeUp.openedMs + crops[i].t;
            placeFrame (g, closeUp.splash.createComponentSnapshot (middle, true, scale), cellDrawingArea (cell),
                        letterCropWidth, letterCropHeight);
            drawCaption (g, cell, u8text (crops[i].caption), {});
        });
        setUiImageMissingForTests (uiWordmark, false);
    }

    sheet.section (u8text ("the picture still decoding, \xc3\x97 0.3"),
                   "the plain ground until the picture arrives, nothing brighter than the dark picture that follows; "
                   "its course starts there, the picture fading in from the ground");
    {
        holdLargeImagesForTests (true);
        juce::uint32 nowMs = 50000;
        IntroSplash splash ([&nowMs] { return nowMs; });
        splash.setSize (editorWidth, editorHeight);
        const auto snapshot = [&] { return splash.createComponentSnapshot (splash.getLocalBounds(), true, scale * thumbnailFactor); };
        std::vector<std::pair<juce::Image, const char*>> frames;
        frames.emplace_back (snapshot(), "waiting for the picture");
        holdLargeImagesForTests (false);
        waitForBackgroundImages();
        const juce::uint32 startMs = nowMs;
        for (const auto& m : { Moment { 0, "arrived: the course's first frame" }, Moment { 300, "+ 300 ms" },
                               Moment { 900, "+ 900 ms: picture in" } })
        {
            nowMs = startMs + m.t;
            frames.emplace_back (snapshot(), m.caption);
        }
        sheet.grid ((int) frames.size(), 3, cellWidth, cellHeight, [&] (int i, juce::Rectangle<int> cell)
        {
            placeFrame (g, frames[(size_t) i].first, cellDrawingArea (cell), thumbWidth, thumbHeight);
            drawCaption (g, cell, u8text (frames[(size_t) i].second), {});
        });
    }

    sheet.section (u8text ("its exit over the face, \xc3\x97 0.3"),
                   "a click at 2600 ms over a stand-in face: its first exit frame takes one image of the face, the "
                   "card then fades over that image; the face is not painted again");
    {
        /** The face's marks, counting how often they are painted. */
        struct CountedMarks : stage::FaceMarks
        {
            void paint (juce::Graphics& g) override
            {
                ++paints;
                stage::FaceMarks::paint (g);
            }
            int paints = 0;
        };
        SallowenLookAndFeel look;
        juce::Component window;
        window.setSize (editorWidth, editorHeight);
        stage::FaceStandIn face (look, editorHeight);
        window.addAndMakeVisible (face);
        CountedMarks marks;
        marks.setBounds (window.getLocalBounds());
        face.addAndMakeVisible (marks);
        juce::uint32 nowMs = 50000;
        IntroSplash splash ([&nowMs] { return nowMs; });
        splash.setBounds (window.getLocalBounds());
        window.addAndMakeVisible (splash);
        const auto snapshot = [&] { return window.createComponentSnapshot (window.getLocalBounds(), true, scale * thumbnailFactor); };
        snapshot(); // the course starts
        nowMs += 2600;
        splash.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &splash,
                                            &splash, juce::Time(), {}, juce::Time(), 1, false));
        std::vector<std::pair<juce::Image, juce::String>> frames;
        const juce::uint32 clickMs = nowMs;
        for (const juce::uint32 t : { 0u, 200u, 450u, 700u, 950u, 1200u })
        {
            // The frames between, as the splash's timer draws them.
            while (t > 0 && nowMs + 16 < clickMs + t)
            {
                nowMs += 16;
                snapshot(); // at the scale of the frames shown, as a window draws them all at its own
            }
            nowMs = clickMs + t;
            auto frame = snapshot();
            frames.emplace_back (std::move (frame),
                                 (t == 0 ? juce::String ("the exit's first frame") : "exit + " + juce::String ((int) t) + " ms")
                                     + u8text (" \xc2\xb7 alpha ") + formatNumber (splash.currentFrame().exitAlpha)
                                     + u8text (" \xc2\xb7 paints of the face: ") + juce::String (marks.paints));
        }
        sheet.grid ((int) frames.size(), 3, cellWidth, cellHeight, [&] (int i, juce::Rectangle<int> cell)
        {
            placeFrame (g, frames[(size_t) i].first, cellDrawingArea (cell), thumbWidth, thumbHeight);
            drawCaption (g, cell, frames[(size_t) i].second, {});
        });
        splash.stopTimer();
    }

    sheet.section (u8text ("its exit on a busy machine, \xc3\x97 0.3"),
                   "each of the splash's own frames costs 150 ms: every frame it draws from a click at 1000 ms, the "
                   "card's image over the face's, at most a tenth further each; the last is the face alone");
    {
        /** The splash whose every frame moves the clock on by 150 ms once drawn. */
        struct BusySplash : IntroSplash
        {
            explicit BusySplash (juce::uint32& clockToMove)
                : IntroSplash ([&clockToMove] { return clockToMove; }), clock (clockToMove) {}
            void paint (juce::Graphics& g) override
            {
                IntroSplash::paint (g);
                clock += 150;
            }
            juce::uint32& clock;
        };
        SallowenLookAndFeel look;
        juce::Component window;
        window.setSize (editorWidth, editorHeight);
        stage::FaceStandIn face (look, editorHeight);
        window.addAndMakeVisible (face);
        stage::FaceMarks marks;
        marks.setBounds (window.getLocalBounds());
        face.addAndMakeVisible (marks);
        juce::uint32 nowMs = 50000;
        BusySplash splash (nowMs);
        splash.setBounds (window.getLocalBounds());
        window.addAndMakeVisible (splash);
        const auto snapshot = [&] { return window.createComponentSnapshot (window.getLocalBounds(), true, scale * thumbnailFactor); };
        snapshot(); // the course starts
        while (splash.elapsedMs() < 1000)
        {
            nowMs += 16;
            splash.timerCallback();
            window.createComponentSnapshot ({ 0, 0, 1, 1 }, true, 1.0f);
        }
        splash.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &splash,
                                            &splash, juce::Time(), {}, juce::Time(), 1, false));
        const juce::uint32 clickMs = nowMs;
        std::vector<std::pair<juce::Image, juce::String>> frames;
        for (;;)
        {
            const juce::uint32 drawnAt = nowMs;
            auto frame = snapshot();
            frames.emplace_back (std::move (frame), "exit + " + juce::String ((int) (drawnAt - clickMs)) + " ms"
                                                        + u8text (" \xc2\xb7 alpha ")
                                                        + formatNumber (splash.currentFrame().exitAlpha));
            nowMs += 16;
            splash.timerCallback();
            if (splash.isFinished() || nowMs - clickMs > 10000)
                break;
        }
        sheet.grid ((int) frames.size(), 4, cellWidth * 3 / 4, cellHeight * 3 / 4 + 10, [&] (int i, juce::Rectangle<int> cell)
        {
            placeFrame (g, frames[(size_t) i].first, cellDrawingArea (cell), thumbWidth * 3 / 4, thumbHeight * 3 / 4);
            drawCaption (g, cell, frames[(size_t) i].second, {});
        });
        splash.stopTimer();
    }

    sheet.section (u8text ("0.8\xc3\x97 and 1.6\xc3\x97"),
                   u8text ("the splash covers the editor unscaled: 907 \xc3\x97 544, and the middle of 1814 \xc3\x97 1088"));
    {
        const int smallW = (int) std::round (editorWidth * smallScale), smallH = (int) std::round (editorHeight * smallScale);
        ClockedSplash small (smallW, smallH);
        placeFrame (g, small.frameAt (2600, scale), sheet.take (smallH, frameGap), smallW, smallH);

        const int largeW = (int) std::round (editorWidth * largeScale), largeH = (int) std::round (editorHeight * largeScale);
        ClockedSplash large (largeW, largeH);
        large.nowMs = large.openedMs + 2600;
        const juce::Rectangle<int> middle ((largeW - editorWidth) / 2, (largeH - editorHeight) / 2, editorWidth,
                                           editorHeight);
        placeFrame (g, large.splash.createComponentSnapshot (middle, true, scale), sheet.take (editorHeight, frameGap),
                    editorWidth, editorHeight);
    }

    return sheet.finish();
}
} // namespace gallery
