// The microphone blend view on the real parameter layout: which microphone dominates and how strongly each glyph
// shows as the gains move, the piano's layout before and after the face sets its target (with a synthetic image of
// known opaque bounds and with the embedded piano), the marker points, the active accent, the reveal drawn along
// the pen strokes rather than faded, the simple markers when there are no glyphs, and the vector piano when there
// is no image.
#include "ui/windows/MicBlendComponent.h"
#include "ui/PaintFixture.h"
#include <gtest/gtest.h>
#include <memory>

namespace
{
    using Rect = juce::Rectangle<int>;
    using RectF = juce::Rectangle<float>;

    /** The blend view's size on the face at the design size, and the face's piano target in its coordinates. */
    constexpr int faceViewWidth = 626;
    constexpr int faceViewHeight = 426;
    const Rect designTarget (16, 21, 560, 236);

    /** A 200 x 100 image whose opaque part is (20, 10) .. (179, 89): fractions (0.1, 0.1, 0.8, 0.8). */
    juce::Image syntheticPiano()
    {
        juce::Image image (juce::Image::ARGB, 200, 100, true);
        image.clear ({ 20, 10, 160, 80 }, juce::Colour (0xffa08060));
        image.setPixelAt (0, 0, juce::Colours::white.withAlpha ((juce::uint8) 8)); // too faint to count
        return image;
    }

    /** Points the reveal progress at a value for one scope, as the face does while it paints. */
    struct ScopedReveal
    {
        explicit ScopedReveal (float r) : progress (r) { revealProgressSource = &progress; }
        ~ScopedReveal() { revealProgressSource = nullptr; }
        float progress;
    };

    juce::Image render (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

    class MicBlendTest : public ::testing::Test
    {
    protected:
        void setGains (float close, float over, float room)
        {
            processor.setPlain ("micCloseGain", close);
            processor.setPlain ("micOverGain", over);
            processor.setPlain ("micRoomGain", room);
        }

        std::unique_ptr<MicBlendComponent> faceView (bool withTarget = true)
        {
            auto view = std::make_unique<MicBlendComponent> (state);
            view->setSize (faceViewWidth, faceViewHeight);
            view->setFaceMode();
            if (withTarget)
                view->setPianoTarget (designTarget);
            return view;
        }

        paintfixture::StubProcessor processor;
        juce::AudioProcessorValueTreeState& state = processor.parameters;
    };

    TEST_F (MicBlendTest, TheDominantMicrophoneFollowsTheGains)
    {
        MicBlendComponent view (state);
        EXPECT_EQ (view.getDominantMic(), 0); // the layout's defaults: close 0 dB, overhead and room -10 dB

        struct Case
        {
            float close, over, room;
            bool dimmed;
            int dominant;
        };
        const Case cases[] = {
            { 0.0f, -10.0f, -10.0f, false, 0 },
            { 0.0f, -1.4f, -10.0f, false, -1 },  // 1.4 dB apart: no lead
            { 0.0f, -2.0f, -10.0f, false, 0 },
            { -30.0f, -2.0f, -2.1f, false, -1 }, // the two loudest 0.1 dB apart
            { -5.0f, -5.0f, -40.0f, false, -1 }, // tied at the top
            { -20.0f, -20.0f, 3.0f, false, 2 },
            { -60.0f, 24.0f, 22.0f, false, 1 },
            { 0.0f, -10.0f, -10.0f, true, -1 },  // dimmed: none
        };
        for (const auto& c : cases)
        {
            view.setDimmed (c.dimmed);
            setGains (c.close, c.over, c.room);
            EXPECT_EQ (view.getDominantMic(), c.dominant) << c.close << " " << c.over << " " << c.room;
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ (view.getDominantGlow (i).target, i == c.dominant ? 1.0f : 0.0f) << i;
        }
        view.setDimmed (false);
        EXPECT_EQ (view.getDominantMic(), 0); // undimming finds the leader again
    }

    TEST_F (MicBlendTest, QuieterMicrophonesFadeDownToAFloor)
    {
        MicBlendComponent view (state);
        struct Case
        {
            float close, over, room;
            bool dimmed;
            float factors[3];
        };
        const Case cases[] = {
            { 0.0f, -10.0f, -10.0f, false, { 1.0f, 0.62f, 0.62f } },
            { -20.0f, -25.0f, -20.0f, false, { 1.0f, 0.81f, 1.0f } },
            { 0.0f, -30.0f, -60.0f, false, { 1.0f, 0.22f, 0.22f } }, // 1 - 1.14 and below: the floor
            { 24.0f, 4.0f, 24.0f, false, { 1.0f, 0.24f, 1.0f } },
            { 0.0f, -10.0f, -10.0f, true, { 0.22f, 0.22f, 0.22f } },
        };
        for (const auto& c : cases)
        {
            view.setDimmed (c.dimmed);
            setGains (c.close, c.over, c.room);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR (view.micLevelFactor (i), c.factors[i], 1e-4f) << c.close << " " << c.over << " mic " << i;
        }
    }

    TEST_F (MicBlendTest, PianoFitsItsAspectUntilTheFaceSetsATarget)
    {
        MicBlendComponent view (state, syntheticPiano(), true);
        EXPECT_EQ (view.getOpaqueFraction(), RectF (0.1f, 0.1f, 0.8f, 0.8f));

        // Outside the face: below the label, centred; inner area (2, 17, 300, 100), aspect 2.
        view.setSize (304, 118);
        EXPECT_EQ (view.getPianoRect(), RectF (52.0f, 17.0f, 200.0f, 100.0f));
        EXPECT_TRUE (view.getImageRect().isEmpty());
        EXPECT_EQ (view.getPianoBounds(), Rect (72, 27, 160, 80)); // the opaque part

        // In the face without a target: no label room, at the left; a narrow view limits the width instead.
        view.setFaceMode();
        view.setSize (104, 300);
        EXPECT_EQ (view.getPianoRect(), RectF (2.0f, 1.0f, 100.0f, 50.0f));
        EXPECT_EQ (view.getPianoBounds(), Rect (12, 6, 80, 40));

        // With the target: s = min (236 / 472, 560 / 1120) = 0.5; the opaque part is centred on the target.
        view.setSize (faceViewWidth, faceViewHeight);
        view.setPianoTarget (designTarget);
        EXPECT_EQ (view.getPianoRect(), designTarget.toFloat());
        EXPECT_EQ (view.getImageRect().getWidth(), 100.0f);
        EXPECT_EQ (view.getImageRect().getHeight(), 50.0f);
        EXPECT_EQ (view.getOpaqueRect().getWidth(), 80.0f);
        EXPECT_EQ (view.getOpaqueRect().getCentre(), designTarget.toFloat().getCentre());
        EXPECT_EQ (view.getPianoBounds(), designTarget);

        // An image without the cache's layout ignores the target.
        MicBlendComponent plain (state, syntheticPiano(), false);
        plain.setSize (faceViewWidth, faceViewHeight);
        plain.setFaceMode();
        plain.setPianoTarget (designTarget);
        EXPECT_TRUE (plain.getImageRect().isEmpty());
        EXPECT_EQ (plain.getPianoRect().getPosition(), juce::Point<float> (2.0f, 1.0f));
    }

    TEST_F (MicBlendTest, TheEmbeddedPianoIsDrawnAtHalfSizeCentredOnTheTarget)
    {
        auto view = faceView();
        ASSERT_TRUE (view->hasPianoImage());
        ASSERT_TRUE (view->isPianoFromUiCache());
        EXPECT_FLOAT_EQ (view->getImageRect().getWidth(), 560.0f);
        EXPECT_FLOAT_EQ (view->getImageRect().getHeight(), 236.0f);
        EXPECT_NEAR (view->getOpaqueRect().getCentreX(), (float) designTarget.getCentreX(), 1e-3f);
        EXPECT_NEAR (view->getOpaqueRect().getCentreY(), (float) designTarget.getCentreY(), 1e-3f);
        EXPECT_EQ (view->getPianoBounds(), designTarget);
        EXPECT_TRUE (view->getGlyphs().hasAnyImage());
        EXPECT_EQ (view->getGlyphs().renderedFor, designTarget.toFloat());
    }

    TEST_F (MicBlendTest, MarkerPointsFollowTheTargetOrTheVisiblePiano)
    {
        const float fx[] = { 0.075f, 0.61f, 0.985f };
        const float fy[] = { 0.56f, 0.325f, 0.48f };

        MicBlendComponent view (state, syntheticPiano(), true);
        view.setSize (104, 300);
        view.setFaceMode();
        const auto opaque = view.getOpaqueRect(); // (12, 6, 80, 40) before the target
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (view.getMicMarkerPoint (i),
                       juce::Point<float> (opaque.getX() + fx[i] * opaque.getWidth(),
                                           opaque.getY() + fy[i] * opaque.getHeight()));

        view.setSize (faceViewWidth, faceViewHeight);
        view.setPianoTarget (designTarget);
        const auto t = designTarget.toFloat();
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (view.getMicMarkerPoint (i),
                       juce::Point<float> (t.getX() + fx[i] * t.getWidth(), t.getY() + fy[i] * t.getHeight()));
            // The repaint area holds the glyph and a 30 px square around its centre.
            const auto area = view.getMicArea (i);
            EXPECT_TRUE (area.contains (view.getGlyphs().bounds[(size_t) i]));
            EXPECT_TRUE (
                area.toFloat().contains (RectF (30.0f, 30.0f).withCentre (view.getGlyphs().centres[(size_t) i])));
        }
    }

    TEST_F (MicBlendTest, ActiveMicrophoneAccentJumpsOrEases)
    {
        auto view = faceView();
        view->setActiveMic (1, true);
        EXPECT_EQ (view->getActiveMic(), 1);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (view->getActiveAccent (i).value, i == 1 ? 1.0f : 0.0f);
            EXPECT_FALSE (view->getActiveAccent (i).isEasing());
        }

        view->setActiveMic (2, false);
        auto& room = view->getActiveAccent (2);
        auto& over = view->getActiveAccent (1);
        EXPECT_TRUE (room.isEasing());
        EXPECT_EQ (room.value, 0.0f);
        room.advance (room.startTimeMs + 60);
        over.advance (over.startTimeMs + 60);
        EXPECT_GT (room.value, 0.5f);
        EXPECT_LT (room.value, 1.0f);
        EXPECT_LT (over.value, 0.5f);
        room.advance (room.startTimeMs + 200);
        EXPECT_EQ (room.value, 1.0f);

        // The same index again changes nothing; -1 clears every accent.
        view->setActiveMic (2, true);
        EXPECT_TRUE (over.isEasing());
        view->setActiveMic (-1, true);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (view->getActiveAccent (i).value, 0.0f);
        EXPECT_EQ (view->getActiveMic(), -1);
    }

    TEST_F (MicBlendTest, ThePianoIsTracedAlongItsStrokesNotFaded)
    {
        auto view = faceView();
        const auto full = render (*view);
        const auto map = &view->getRevealMap();
        ASSERT_FALSE (map->isEmpty());
        EXPECT_EQ (map->stride, (560 + 3) / 4); // one cell per 4 px of the 560 px piano at scale 1

        // r = 0.445: the piano is half revealed (o = 0.5) and the microphones and details not yet (c = 0).
        juce::Image half;
        {
            ScopedReveal reveal (0.445f);
            half = render (*view);
        }
        // Compare inside the target, above the casters and floor line and outside the glyph boxes.
        auto area = designTarget.withHeight ((int) (designTarget.getHeight() * 0.85f));
        constexpr int strongInk = 40; // the line art is thin: scaled to half size most of its pixels are partly covered
        int shownFully = 0, hidden = 0, faded = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                bool inGlyph = false;
                for (const auto& b : view->getGlyphs().bounds)
                    inGlyph = inGlyph || b.contains (x, y);
                const int a = full.getPixelAt (x, y).getAlpha();
                if (inGlyph || a < strongInk)
                    continue;
                const int h = half.getPixelAt (x, y).getAlpha();
                shownFully += h >= a - 2 ? 1 : 0;
                hidden += h == 0 ? 1 : 0;
                faded += (h > 0 && h < a - 2) ? 1 : 0;
            }
        // A plain fade would leave every strong pixel at about half its alpha.
        EXPECT_GT (shownFully, 500);
        EXPECT_GT (hidden, 500);
        EXPECT_LT (faded, (shownFully + hidden) / 4); // only the soft edges are in between
    }

    TEST_F (MicBlendTest, ATargetThatKeepsTheDrawnSizeStillGetsATracedReveal)
    {
        // 564 x 238 fits the piano at exactly 560 x 236 before the target is set, the size the target then draws it
        // at: the scaled image is not re-made, but the strokes now lie elsewhere on it, so the map must follow.
        MicBlendComponent view (state);
        view.setSize (564, 238);
        view.setFaceMode();
        ASSERT_EQ (view.getPianoRect(), RectF (2.0f, 1.0f, 560.0f, 236.0f));
        render (view);
        EXPECT_TRUE (view.getRevealMap().isEmpty()); // no target: a plain fade

        view.setPianoTarget ({ 2, 1, 560, 236 });
        ASSERT_EQ (view.getImageRect().getWidth(), 560.0f);
        render (view);
        EXPECT_FALSE (view.getRevealMap().isEmpty());
        EXPECT_EQ (view.getRevealMap().stride, 140);
    }

    TEST_F (MicBlendTest, WithoutATargetThePianoFadesInPlainly)
    {
        auto view = faceView (false);
        const auto full = render (*view);
        EXPECT_TRUE (view->getRevealMap().isEmpty());
        juce::Image half;
        {
            ScopedReveal reveal (0.445f); // o = 0.5
            half = render (*view);
        }
        const auto piano = view->getPianoRect().toNearestInt().reduced (2);
        int strongest = 0, compared = 0;
        for (int y = piano.getY(); y < piano.getBottom(); ++y)
            for (int x = piano.getX(); x < piano.getRight(); ++x)
                if (full.getPixelAt (x, y).getAlpha() > 100)
                {
                    ++compared;
                    strongest = std::max (strongest, (int) half.getPixelAt (x, y).getAlpha());
                }
        ASSERT_GT (compared, 100);
        EXPECT_NEAR (strongest, 128, 2);
    }

    TEST_F (MicBlendTest, ADimmedViewDrawsThePianoAndGlyphsFainter)
    {
        auto view = faceView();
        const auto full = render (*view);
        view->setDimmed (true);
        const auto dim = render (*view);

        // The piano at 0.45 of its alpha: compare its strongest pixels away from the glyphs.
        const auto piano = designTarget.withHeight (180).withTrimmedLeft (60).withTrimmedRight (40);
        int compared = 0;
        for (int y = piano.getY(); y < piano.getBottom(); ++y)
            for (int x = piano.getX(); x < piano.getRight(); ++x)
            {
                const int a = full.getPixelAt (x, y).getAlpha();
                bool inGlyph = false;
                for (const auto& b : view->getGlyphs().bounds)
                    inGlyph = inGlyph || b.contains (x, y);
                if (a < 150 || inGlyph)
                    continue;
                ++compared;
                EXPECT_NEAR (dim.getPixelAt (x, y).getAlpha(), a * 0.45f, 2.0f) << x << ", " << y;
            }
        EXPECT_GT (compared, 100);

        // Every glyph at the 0.22 floor: the close glyph's ink drops from full to 0.22 (its level is 1 undimmed).
        const auto close = view->getGlyphs().bounds[0];
        const int before = paintfixture::strongestPixel (full, close).getAlpha();
        const int after = paintfixture::strongestPixel (dim, close).getAlpha();
        EXPECT_EQ (before, 255);
        EXPECT_NEAR (after, 56, 2); // 0.22 x 255
    }

    TEST_F (MicBlendTest, ATinyPianoGetsSimpleMarkersInsteadOfGlyphs)
    {
        auto view = faceView (false);
        view->setPianoTarget ({ 16, 21, 560, 2 }); // u below 0.01
        ASSERT_FALSE (view->getGlyphs().hasAnyImage());
        view->setPianoTarget ({});
        view->setSize (120, 2); // an aspect-fitted piano too low for glyphs as well
        ASSERT_FALSE (view->getGlyphs().hasAnyImage());
        view->setSize (120, 3);
        const auto image = render (*view);
        for (int i = 0; i < 3; ++i)
        {
            const auto p = view->getMicMarkerPoint (i).toInt();
            EXPECT_GT (paintfixture::alphaAt (image, juce::jlimit (0, 119, p.x), juce::jlimit (0, 2, p.y)), 0) << i;
        }
    }

    TEST_F (MicBlendTest, WithoutAnImageTheVectorPianoFillsTheInnerArea)
    {
        MicBlendComponent view (state, juce::Image(), false);
        EXPECT_FALSE (view.hasPianoImage());
        view.setSize (400, 300);
        EXPECT_EQ (view.getInnerArea(), RectF (8.0f, 26.0f, 384.0f, 270.0f)); // below the label
        EXPECT_EQ (view.getPianoBounds(), view.getLocalBounds());
        const auto image = render (view);
        const auto ink = paintfixture::inkBounds (image.getClippedImage ({ 0, 22, 400, 278 }), 8).translated (0, 22);
        // 5:4 inside 384 x 270: 337.5 x 270, centred.
        EXPECT_NEAR (ink.getCentreX(), 200, 3);
        EXPECT_NEAR (ink.getWidth(), 337.5, 6);
        EXPECT_NEAR (ink.getHeight(), 270, 6);
        EXPECT_GT (paintfixture::countInked (image.getClippedImage ({ 0, 0, 120, 22 })), 0); // the "mic blend" label
    }
}
