// The fill slider against the processor's real parameter layout: geometry of the track and the fill, the dot
// (on/off parameter or mute with a remembered value), mode dots, clicks, drags, fine drags, double clicks, keys,
// the wheel, the typed-value editor, undo transactions and the readout hook. Drawing is checked on pixels of
// rendered images.
#include "processor/KelvoProcessor.h"
#include "support/ProcessorHarness.h"
#include "ui/toolkit/FillSlider.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/PeerEvents.h"
#include <gtest/gtest.h>
#include <climits>
#include <functional>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace fill_slider_tests
{
using namespace kelvo::test;

namespace
{
    // At 432 x 72 the slider has the artwork's design size, so artworkNear scales the frames by 1
    // (w / 432, h / 72). barX and the y of 36 used throughout (half of 72) rely on these two
    // values.
    constexpr int sliderWidth = 432;
    constexpr int sliderHeight = 72;

    // The mouse events below use leftButton for presses and drags, shiftLeftButton for fine drags,
    // and noButtons for releases, enter, exit, wheel and double-click events.
    const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
    const juce::ModifierKeys shiftLeftButton { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
    const juce::ModifierKeys noButtons {};

    // Builds an event whose source and event component are both c. The press position equals the
    // current position, and one timestamp serves as both the event time and the press time. Tests
    // call the slider's handlers directly with it, so no window or peer is needed.
    juce::MouseEvent mouseEvent (juce::Component& c, float x, float y, juce::ModifierKeys mods, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                                 { x, y }, now, clicks, false);
    }

    /** One press and release at a point, as the mouse source sends them for one click of a sequence. */
    void click (juce::Component& c, float x, float y = 36.0f, int clicks = 1)
    {
        // A y of 36 is the vertical middle of the 72 px slider, so a click at x 10 lands in the 22
        // px toggle column.
        c.mouseDown (mouseEvent (c, x, y, leftButton, clicks));
        c.mouseUp (mouseEvent (c, x, y, noButtons, clicks));
    }

    /** A double click as JUCE delivers it: down, up, down, up, then the double click. */
    void doubleClick (juce::Component& c, float x, float y = 36.0f)
    {
        // The second press carries a click count of 2, as the mouse source reports it. So the
        // slider first sees two ordinary clicks, which move the value, before the double click
        // arrives.
        click (c, x, y, 1);
        click (c, x, y, 2);
        c.mouseDoubleClick (mouseEvent (c, x, y, noButtons, 2));
    }

    // Only deltaY is set, stepped and not inertial. In KeysAndWheelStepAndClamp a deltaY of 1
    // moves velCurveHandleX by 0.02 and 0.5 moves it by 0.01, so the step is proportional to
    // deltaY; isReversed flips its sign.
    juce::MouseWheelDetails wheelOf (float deltaY, bool reversed = false)
    {
        juce::MouseWheelDetails w;
        w.deltaX = 0.0f;
        w.deltaY = deltaY;
        w.isReversed = reversed;
        w.isSmooth = false;
        w.isInertial = false;
        return w;
    }

    juce::Image render (juce::Component& c)
    {
        // At scale 1.0 each image pixel is one component pixel, so alphaAt can use component
        // coordinates directly.
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    int alphaAt (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getAlpha();
    }

    /** Bounding box of the pixels with alpha above the threshold inside the area (empty when none). */
    juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area, int threshold = 8)
    {
        // The extremes start inverted so the first inked pixel sets all four. If x0 is still
        // INT_MAX, no pixel passed. Example: ink only at (5, 3) and (7, 4) gives { 5, 3, 3, 2 }.
        int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (alphaAt (image, x, y) > threshold)
                {
                    x0 = juce::jmin (x0, x); y0 = juce::jmin (y0, y);
                    x1 = juce::jmax (x1, x); y1 = juce::jmax (y1, y);
                }
        if (x0 == INT_MAX)
            return {};
        return { x0, y0, x1 - x0 + 1, y1 - y0 + 1 };
    }

    //==========================================================================
    /** Whether an interface image, drawn the way drawUiImage places it (its opaque area's centre on the
        point, scaled), puts any ink within 2 px of the pixel. False when the image is missing. */
    bool imageInkNear (int id, juce::Point<float> centre, float sx, float sy, juce::Point<int> p)
    {
        // A missing entry or a non-positive scale answers false. That lets callers skip the pixel
        // check instead of dividing by zero.
        const auto* entry = getUiImage (id);
        if (entry == nullptr || sx <= 0.0f || sy <= 0.0f)
            return false;
        const auto o = entry->opaqueArea.toFloat();
        // This is the image's top-left in component space, chosen so the opaque area's centre
        // lands on centre. Example: opaque { 64, 160, 432, 72 } centred at (216, 36) at scale 1
        // gives x0 = 216 - (216 + 64) = -64, so image column 64 falls at component x 0.
        const float x0 = centre.x - (o.getWidth() * 0.5f + o.getX()) * sx;
        const float y0 = centre.y - (o.getHeight() * 0.5f + o.getY()) * sy;
        // The window p - 2 .. p + 3 covers 2 px either side, since pixel p spans p .. p + 1. It is
        // mapped back into image columns and rows with floor and ceil so partial pixels count, and
        // clamped to the image.
        const int ix0 = juce::jmax (0, (int) std::floor (((float) p.x - 2.0f - x0) / sx));
        const int ix1 = juce::jmin (entry->image.getWidth() - 1, (int) std::ceil (((float) p.x + 3.0f - x0) / sx));
        const int iy0 = juce::jmax (0, (int) std::floor (((float) p.y - 2.0f - y0) / sy));
        const int iy1 = juce::jmin (entry->image.getHeight() - 1, (int) std::ceil (((float) p.y + 3.0f - y0) / sy));
        for (int iy = iy0; iy <= iy1; ++iy)
            for (int ix = ix0; ix <= ix1; ++ix)
                if (entry->image.getPixelAt (ix, iy).getAlpha() > 0)
                    return true;
        return false;
    }

    /** Whether the embedded artwork (either frame, or the edge mark at any of the given values) draws near the
        pixel: fill and value probes go where only the slider's own drawing lands. */
    bool artworkNear (const FillSlider& s, juce::Point<int> p, std::initializer_list<float> edgeValues)
    {
        // Both frames, on and off, are checked whatever the slider's state. A probe chosen here
        // therefore stays clear of the artwork in every render the test takes.
        const float w = (float) s.getWidth(), h = (float) s.getHeight();
        for (int id : { (int) uiA6Box, (int) uiA6BoxOff })
            if (imageInkNear (id, { w * 0.5f, h * 0.5f }, w / 432.0f, h / 72.0f, p))
                return true;

        const auto track = s.getTrackRectangle();
        // Each edge mark is centred at its value's x on the track's centre row. It is drawn at
        // half width and scaled to the track height; the height check keeps that scale from
        // dividing by zero.
        for (int id : { (int) uiA6EdgeOn, (int) uiA6EdgeDrag })
            if (const auto* edge = getUiImage (id); edge != nullptr && edge->opaqueArea.getHeight() > 0)
                for (float v : edgeValues)
                    if (imageInkNear (id, { track.getX() + track.getWidth() * v, track.getCentreY() }, 0.5f,
                                      track.getHeight() / (float) edge->opaqueArea.getHeight(), p))
                        return true;
        return false;
    }

    /** Titles end well before this x (a short title in the 11 px title font). */
    constexpr int clearOfTitleX = 100;

    /** The first pixel along the row at fractions from..to of the track, right of the title and left of maxX,
        that no artwork touches. */
    std::optional<juce::Point<int>> clearProbe (const FillSlider& s, float from, float to, int y,
                                                std::initializer_list<float> edgeValues, int maxX = INT_MAX)
    {
        const auto track = s.getTrackRectangle();
        // The track is stepped in hundredths of its width. The 1e-6 slack keeps float accumulation
        // from skipping the last fraction, so 0.6 .. 0.95 tries up to 36 points.
        for (float f = from; f <= to + 1.0e-6f; f += 0.01f)
        {
            const juce::Point<int> p ((int) (track.getX() + track.getWidth() * f), y);
            if (p.x >= clearOfTitleX && p.x < maxX && ! artworkNear (s, p, edgeValues))
                return p;
        }
        return std::nullopt;
    }

    // One call of the slider's onValueReadout hook: the name, the text and the active flag, in the
    // order they arrived.
    struct Readout
    {
        juce::String name, text;
        bool active;
    };

    /** Counts the begin and end of change gestures of one parameter. */
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        // Registers in its constructor and unregisters in its destructor, so it must not outlive
        // the parameter. Only gesture begin and end are counted; value changes are ignored.
        explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
        ~GestureCounter() override { parameter.removeListener (this); }
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended) += 1; }
        juce::AudioProcessorParameter& parameter;
        int begun = 0, ended = 0;
    };

    class FillSliderTest : public ::testing::Test
    {
    protected:
        // Each test gets a fresh processor. Flushing and then clearing the history keeps the
        // layout's own initial values out of the undo steps the tests count.
        void SetUp() override
        {
            flush();
            processor.undoManager.clearUndoHistory();
        }

        /** Writes the parameter values into the state's tree, which is what records them in the undo history
            (the state otherwise does it on its own timer). */
        void flush() { state.copyState(); }

        // Dereferences whatever getParameter returns, so tests use it only with ids from the
        // processor's layout. An unknown id goes through make instead, where the slider copes on
        // its own.
        juce::RangedAudioParameter& param (const juce::String& id) { return *state.getParameter (id); }
        float norm (const juce::String& id) { return param (id).getValue(); }
        // Sets the value as a host change would, with listeners notified, so the slider and its
        // readout see it just as they would see automation.
        void setNorm (const juce::String& id, float v) { param (id).setValueNotifyingHost (v); }

        std::unique_ptr<FillSlider> make (const juce::String& id, const juce::String& title,
                                          const juce::String& onOffId = {}, const juce::String& modeId = {})
        {
            // The on/off and mode ids default to empty strings, which the tests use for a slider
            // without those controls.
            auto s = std::make_unique<FillSlider> (state, id, title, onOffId, modeId);
            s->setSize (sliderWidth, sliderHeight);
            return s;
        }

        /** An x inside the bar (right of the dot, left of the mode dots and the value). */
        static float barX (float fraction) { return fraction * (float) sliderWidth; }

        // processor is declared before state, so the reference binds to a member that has already
        // been constructed.
        KelvoProcessor processor;
        juce::AudioProcessorValueTreeState& state = processor.parameters;
    };

    //==========================================================================
    CachedUiImage frameEntry (juce::Rectangle<int> opaque, juce::Rectangle<int> inner)
    {
        // A transparent 560 x 392 image: trackRectangleFor only reads the two rectangles, and an
        // image that is not null tells it the frame exists.
        CachedUiImage entry;
        entry.image = juce::Image (juce::Image::ARGB, 560, 392, true);
        entry.opaqueArea = opaque;
        entry.boxInnerArea = inner;
        return entry;
    }
}

//==============================================================================
TEST (FillSliderTrack, FromTheFrameImageOrTheBoundsWithoutOne)
{
    // The inner area { 30, 20, 372, 32 } grows by 3 px on each side into the expected track { 27,
    // 17, 378, 38 }.
    const auto designBox = frameEntry ({ 0, 0, 432, 72 }, { 30, 20, 372, 32 });
    // The same box placed elsewhere in its image: only its position relative to the opaque area counts.
    const auto offsetBox = frameEntry ({ 64, 160, 432, 72 }, { 94, 180, 372, 32 });
    // No inner area measured: the opaque bounds inset by 15 and 10 stand in for it.
    const auto noInner = frameEntry ({ 0, 0, 432, 72 }, {});
    CachedUiImage undecoded; // null image

    struct Case
    {
        const char* what;
        const CachedUiImage* frame;
        float w, h;
        juce::Rectangle<float> expected;
    };
    // The scale is w / 432 across and h / 72 down. Half size gives 13.5, 8.5, 189, 19. Doubling
    // only the width doubles x and width but keeps 17 and 38. The fallback inner area { 15, 10,
    // 402, 52 } grows by 3 px into { 12, 7, 408, 58 }. Without a usable frame the bounds are inset
    // by half a pixel, and sizes below a pixel clamp to 0.
    const Case cases[] = {
        { "design size", &designBox, 432, 72, { 27, 17, 378, 38 } },
        { "box offset in its image", &offsetBox, 432, 72, { 27, 17, 378, 38 } },
        { "half size", &designBox, 216, 36, { 13.5f, 8.5f, 189, 19 } },
        { "stretched wider only", &designBox, 864, 72, { 54, 17, 756, 38 } },
        { "inset fallback", &noInner, 432, 72, { 12, 7, 408, 58 } },
        { "missing image", nullptr, 432, 72, { 0.5f, 0.5f, 431, 71 } },
        { "image that did not decode", &undecoded, 300, 40, { 0.5f, 0.5f, 299, 39 } },
        { "no size", &designBox, 0, 0, { 0.5f, 0.5f, 0, 0 } },
        { "missing image, below a pixel", nullptr, 0.5f, 0.25f, { 0.5f, 0.5f, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        // The static helper is tested directly with each frame entry and size, so no component or
        // image cache is involved.
        const auto r = FillSlider::trackRectangleFor (c.frame, c.w, c.h);
        EXPECT_NEAR (r.getX(), c.expected.getX(), 1.0e-4f) << c.what;
        EXPECT_NEAR (r.getY(), c.expected.getY(), 1.0e-4f) << c.what;
        EXPECT_NEAR (r.getWidth(), c.expected.getWidth(), 1.0e-4f) << c.what;
        EXPECT_NEAR (r.getHeight(), c.expected.getHeight(), 1.0e-4f) << c.what;
    }
}

TEST (FillSliderTrack, FromAMeasuredFrameImage)
{
    // A box drawn in ink around a transparent inside, off-centre in an image of the artwork's size.
    juce::Image box (juce::Image::ARGB, 560, 392, true);
    {
        // An opaque white box is filled at the offset { 64, 160 }, and its inside is then cleared
        // back to transparent, so the cache has a real frame to measure.
        juce::Graphics g (box);
        g.setColour (juce::Colours::white);
        g.fillRect (64, 160, 432, 72);
    }
    box.clear ({ 94, 180, 373, 33 });

    const auto entry = measureUiImage (uiA6Box, box);
    // An empty opaque area means measureUiImage measured nothing. The later assertions would then
    // fail in a way that is harder to read, so this stops first.
    if (entry.opaqueArea.isEmpty())
        FAIL() << "the image cache does not measure the embedded frames";
    ASSERT_EQ (entry.opaqueArea, juce::Rectangle<int> (64, 160, 432, 72));
    ASSERT_EQ (entry.boxInnerArea, juce::Rectangle<int> (94, 180, 372, 32));

    // The measured entry yields the same track as the hand-built designBox, so measuring and
    // placing the frame agree.
    EXPECT_EQ (FillSlider::trackRectangleFor (&entry, 432, 72), juce::Rectangle<float> (27, 17, 378, 38));
}

TEST_F (FillSliderTest, LayoutOfDotModeDotsAndValue)
{
    auto row = make ("movementVolume", "Pianist", "movementOn", "movementIntensity");
    // The value column's width depends on the text, so the layout below is written relative to it.
    const int vw = row->getValueWidth();
    EXPECT_GE (vw, 10);
    // The toggle column is the left 22 px at full height. Its 6 px dot is centred at (11, 36).
    EXPECT_EQ (row->getToggleArea(), juce::Rectangle<float> (0, 0, 22, 72));
    EXPECT_EQ (row->getDotArea(), juce::Rectangle<float> (8, 33, 6, 6));
    // The value sits 8 px from the right edge. The 20 px mode area ends 8 px before the value,
    // hence the offset of 28 from the value's x.
    EXPECT_EQ (row->getValueArea(), juce::Rectangle<int> (432 - vw - 8, 0, vw, 72));
    EXPECT_EQ (row->getModeArea(), juce::Rectangle<float> ((float) (432 - vw - 8 - 28), 0, 20, 72));
    // The title is shown in lower case: "Pianist" becomes "pianist".
    EXPECT_EQ (row->getTitle(), "pianist");

    row->setCompact (true);
    // Compact mode removes the mode dots from the layout as well as from the drawing.
    EXPECT_TRUE (row->getModeArea().isEmpty()) << "compact sliders draw no mode dots";

    // Without an on/off parameter the dot exists only while a value of 0 counts as off.
    auto plain = make ("reverbMix", "space");
    EXPECT_FALSE (plain->getToggleArea().isEmpty());
    plain->setDimAtZero (false);
    EXPECT_TRUE (plain->getToggleArea().isEmpty());
    EXPECT_TRUE (plain->getDotArea().isEmpty());
    EXPECT_TRUE (plain->getModeArea().isEmpty());
}

TEST_F (FillSliderTest, ActiveStateFollowsOnOffParameterOrZero)
{
    // With an on/off parameter, activity follows that parameter, and alwaysActive overrides it.
    setNorm ("movementOn", 1.0f);
    auto row = make ("movementVolume", "pianist", "movementOn");
    EXPECT_TRUE (row->isActive());
    setNorm ("movementOn", 0.0f);
    EXPECT_FALSE (row->isActive());
    row->alwaysActive = true;
    EXPECT_TRUE (row->isActive());

    auto plain = make ("reverbMix", "space");
    // Without one, a value of 0 reads as off only while dim-at-zero is set (the default). Any
    // value other than 0 reads as active.
    setNorm ("reverbMix", 0.0f);
    EXPECT_FALSE (plain->isActive());
    plain->setDimAtZero (false);
    EXPECT_TRUE (plain->isActive());
    plain->setDimAtZero (true);
    setNorm ("reverbMix", 0.3f);
    EXPECT_TRUE (plain->isActive());
}

//==============================================================================
TEST_F (FillSliderTest, BipolarOriginFromTheParameterRange)
{
    struct Case
    {
        const char* id;
        float origin;
    };
    // detune -12..12: 0 in the middle; mic gain -60..24: 0 at 60/84; a 0..1 range has its 0 at an end.
    const Case cases[] = { { "detune", 0.5f }, { "micCloseGain", 60.0f / 84.0f }, { "reverbMix", 0.5f } };
    for (const auto& c : cases)
    {
        auto s = make (c.id, c.id);
        // Sliders start unipolar; setBipolar takes no origin, because the origin comes from the
        // parameter's range.
        EXPECT_FALSE (s->isBipolar());
        s->setBipolar();
        EXPECT_TRUE (s->isBipolar());
        EXPECT_NEAR (s->getBipolarOrigin(), c.origin, 1.0e-4f) << c.id;
    }
}

TEST_F (FillSliderTest, BipolarAtItsOriginDrawsOnlyTheOriginMark)
{
    auto s = make ("detune", "tune");
    s->setBipolar();
    setNorm ("detune", 0.5f);

    // At the origin the fill has no width and the intensity is 0.
    EXPECT_TRUE (s->getFillRectangle().isEmpty());
    EXPECT_FLOAT_EQ (s->fillIntensity(), 0.0f);

    setNorm ("detune", 0.25f);
    // The intensity is the distance from the origin over the half range on that side. 0.25 is 0.25
    // from 0.5, giving 0.5; 1.0 gives 1.0. The fill then runs from the track's centre to its right
    // end.
    EXPECT_FLOAT_EQ (s->fillIntensity(), 0.5f);
    setNorm ("detune", 1.0f);
    EXPECT_FLOAT_EQ (s->fillIntensity(), 1.0f);
    const auto track = s->getTrackRectangle();
    const auto fill = s->getFillRectangle();
    EXPECT_NEAR (fill.getX(), track.getCentreX(), 1.0e-3f);
    EXPECT_NEAR (fill.getRight(), track.getRight(), 1.0e-3f);

    // On pixels: probes inside the bar, left of the value text, where no artwork draws.
    const int y = (int) track.getCentreY();
    // Edge marks are excluded at 0.5 and 1.0, the two values rendered below. The right probe stops
    // 4 px before the value text so that the digits never count as fill.
    const auto right = clearProbe (*s, 0.6f, 0.95f, y, { 0.5f, 1.0f }, s->getValueArea().getX() - 4);
    const auto left = clearProbe (*s, 0.05f, 0.4f, y, { 0.5f, 1.0f });
    if (! right || ! left)
        FAIL() << "the frame artwork covers the bar: it must have a transparent inside";

    setNorm ("detune", 0.5f);
    const auto atOrigin = render (*s);
    const int centreX = (int) track.getCentreX();
    EXPECT_GT (alphaAt (atOrigin, centreX, y), 0) << "the origin mark";
    // Half the height minus 3 is row 33, three rows above the centre row. The mark must therefore
    // be taller than one row.
    EXPECT_GT (alphaAt (atOrigin, centreX, s->getHeight() / 2 - 3), 0) << "the origin mark's 8 px";
    EXPECT_EQ (alphaAt (atOrigin, right->x, y), 0) << "no fill at the origin";
    EXPECT_EQ (alphaAt (atOrigin, left->x, y), 0);

    // Full intensity shows the fill at cream alpha (1 x 0.1 + 0.05) = 0.15, right of the origin only.
    setNorm ("detune", 1.0f);
    const auto atTop = render (*s);
    // 0.15 x 255 = 38.25, so 38 within 3 allows for rounding in the renderer.
    EXPECT_NEAR (alphaAt (atTop, right->x, y), 38, 3);
    EXPECT_EQ (alphaAt (atTop, left->x, y), 0);
}

TEST_F (FillSliderTest, FillFromTheLeftFollowsTheValue)
{
    auto s = make ("reverbMix", "space");
    setNorm ("reverbMix", 0.5f);
    const auto track = s->getTrackRectangle();
    const auto fill = s->getFillRectangle();
    // Unipolar fills start at the track's left edge, and at 0.5 they cover half its width.
    EXPECT_FLOAT_EQ (fill.getX(), track.getX());
    EXPECT_NEAR (fill.getWidth(), track.getWidth() * 0.5f, 1.0e-3f);

    const int y = (int) track.getCentreY();
    const auto inside = clearProbe (*s, 0.05f, 0.45f, y, { 0.5f });
    const auto outside = clearProbe (*s, 0.55f, 0.95f, y, { 0.5f }, s->getValueArea().getX() - 4);
    // Without clear probe points the pixel check is skipped here; the geometry checks above still
    // hold.
    if (inside && outside)
    {
        const auto image = render (*s);
        // 0.1 x 255 = 25.5.
        EXPECT_NEAR (alphaAt (image, inside->x, y), 26, 3) << "(0.5 x 0.1 + 0.05) x 255";
        EXPECT_EQ (alphaAt (image, outside->x, y), 0);
    }

    // Switched off (here: at 0 with dim at zero) nothing fills.
    setNorm ("reverbMix", 0.0f);
    EXPECT_TRUE (s->getFillRectangle().isEmpty());
}

//==============================================================================
TEST_F (FillSliderTest, DotWithoutOnOffMutesAndRestoresThroughTheStateTree)
{
    struct Case
    {
        const char* id;
        // A normalised value; delayTime's real value there differs because its range starts at
        // 0.01.
        float startValue;  // normalised
    };
    // reverbMix 0..1; delayTime 0.01..1, whose minimum is not 0.
    const Case cases[] = { { "reverbMix", 0.4f }, { "delayTime", 0.4f } };

    for (const auto& c : cases)
    {
        auto s = make (c.id, c.id);
        setNorm (c.id, c.startValue);
        // The value is read back after setting it, so the later comparisons use whatever the
        // parameter actually stored.
        const float before = norm (c.id);
        const juce::Identifier key (juce::String ("premute_") + c.id);
        // A fresh processor has no "premute_" property, so anything found later was written by the
        // dot click.
        ASSERT_FALSE (state.state.hasProperty (key));

        // x 10 is inside the 22 px toggle column. The click remembers the normalised value in the
        // state tree and moves the parameter to normalised 0. That is its range start, which for
        // delayTime is 0.01, not 0.
        click (*s, 10.0f);
        ASSERT_TRUE (state.state.hasProperty (key)) << c.id;
        EXPECT_NEAR ((double) state.state.getProperty (key), before, 1.0e-6) << c.id;
        EXPECT_FLOAT_EQ (norm (c.id), 0.0f) << c.id;
        EXPECT_FLOAT_EQ (param (c.id).convertFrom0to1 (norm (c.id)), param (c.id).getNormalisableRange().start);
        EXPECT_FALSE (s->isActive());

        // A second dot click restores the remembered value.
        click (*s, 10.0f);
        EXPECT_NEAR (norm (c.id), before, 1.0e-5f) << c.id;
        EXPECT_TRUE (s->isActive());
    }
}

TEST_F (FillSliderTest, DotWithNothingRememberedRestoresTheDefault)
{
    struct Case
    {
        const char* id;
        float expected;  // normalised
    };
    // stereoWidth's default is 0.4; reverbMix's is 0, so it comes back at half.
    const Case cases[] = { { "stereoWidth", 0.4f }, { "reverbMix", 0.5f } };

    for (const auto& c : cases)
    {
        // The value is already muted, and nothing is remembered because the processor is fresh.
        // The dot then restores the default, unless the default is 0 itself, as for reverbMix, in
        // which case it restores half the range.
        setNorm (c.id, 0.0f);
        auto s = make (c.id, c.id);
        click (*s, 10.0f);
        EXPECT_NEAR (norm (c.id), c.expected, 1.0e-6f) << c.id;
    }
}

TEST_F (FillSliderTest, DotWithOnOffParameterTogglesIt)
{
    auto row = make ("movementVolume", "pianist", "movementOn", "movementIntensity");
    setNorm ("movementVolume", 0.7f);
    setNorm ("movementOn", 1.0f);

    // With an on/off parameter the dot flips that parameter between 0 and 1. It neither touches
    // the value nor writes a "premute_" property.
    click (*row, 10.0f);
    EXPECT_EQ (norm ("movementOn"), 0.0f);
    EXPECT_FALSE (row->isActive());
    click (*row, 10.0f);
    EXPECT_EQ (norm ("movementOn"), 1.0f);

    EXPECT_FLOAT_EQ (norm ("movementVolume"), 0.7f) << "the dot leaves the value alone";
    EXPECT_FALSE (state.state.hasProperty ("premute_movementVolume"));

    row->alwaysActive = true;
    click (*row, 10.0f);
    EXPECT_EQ (norm ("movementOn"), 1.0f) << "an always-active slider's dot does nothing";
}

TEST_F (FillSliderTest, ModeDotsCycleTheThreeWayParameter)
{
    auto row = make ("movementVolume", "pianist", "movementOn", "movementIntensity");
    auto& intensity = param ("movementIntensity");
    // The same x each time, the centre of the mode area. The value goes 2, 0, 1, 2, so each click
    // advances it by one and wraps after 2, wherever in the area it lands.
    const float x = row->getModeArea().getCentreX();
    const float volumeBefore = norm ("movementVolume");

    intensity.setValueNotifyingHost (intensity.convertTo0to1 (2.0f));
    click (*row, x);
    EXPECT_EQ (intensity.convertFrom0to1 (intensity.getValue()), 0.0f);
    click (*row, x);
    EXPECT_EQ (intensity.convertFrom0to1 (intensity.getValue()), 1.0f);
    click (*row, x);
    EXPECT_EQ (intensity.convertFrom0to1 (intensity.getValue()), 2.0f);
    EXPECT_FLOAT_EQ (norm ("movementVolume"), volumeBefore) << "mode clicks do not move the bar";
}

//==============================================================================
TEST_F (FillSliderTest, ClickJumpsAndDoubleClickRestoresAndOpensTheEditor)
{
    auto s = make ("reverbMix", "space");
    setNorm ("reverbMix", 0.6f);

    // A plain click jumps to the pointer without opening the editor.
    click (*s, barX (0.25f));
    EXPECT_NEAR (norm ("reverbMix"), 0.25f, 1.0e-6f) << "x / W";
    EXPECT_EQ (s->getValueEditor(), nullptr);

    setNorm ("reverbMix", 0.6f);
    // The double click's two preceding clicks both jump to 0.25, yet the value ends at 0.6. The
    // double click restores the value from before its sequence began and then opens the editor on
    // it.
    doubleClick (*s, barX (0.25f));
    EXPECT_NEAR (norm ("reverbMix"), 0.6f, 1.0e-6f) << "the value from before the first click";
    ASSERT_NE (s->getValueEditor(), nullptr);
    // reverbMix shows as a whole percentage, so 0.6 opens as "60", selected from 0 to 2.
    EXPECT_EQ (s->getValueEditor()->getText(), "60");
    EXPECT_TRUE (s->getValueEditor()->isVisible());
    EXPECT_EQ (s->getValueEditor()->getHighlightedRegion(), juce::Range<int> (0, 2)) << "the text is selected, ready to be typed over";
    EXPECT_FALSE (s->isDragging());

    // While the editor is open a press does nothing.
    click (*s, barX (0.9f));
    EXPECT_NEAR (norm ("reverbMix"), 0.6f, 1.0e-6f);
}

TEST_F (FillSliderTest, DoubleClickOnTheDotOrModeDotsIsIgnored)
{
    auto row = make ("movementVolume", "pianist", "movementOn", "movementIntensity");
    // The handler is called directly, without the clicks before it. Neither the dot nor the mode
    // area opens the editor.
    row->mouseDoubleClick (mouseEvent (*row, 10.0f, 36.0f, noButtons, 2));
    row->mouseDoubleClick (mouseEvent (*row, row->getModeArea().getCentreX(), 36.0f, noButtons, 2));
    EXPECT_EQ (row->getValueEditor(), nullptr);
}

TEST_F (FillSliderTest, ShiftPressStartsAFineDragWithoutAJump)
{
    // velCurveHandleX snaps to steps of 0.001, so the exact fine results below are not rounded
    // away, as they would be for reverbMix's 0.01.
    auto s = make ("velCurveHandleX", "x"); // interval 0.001: fine steps survive snapping
    setNorm ("velCurveHandleX", 0.5f);

    // A shift press starts a drag at the current value instead of jumping to 100 / 432.
    s->mouseDown (mouseEvent (*s, 100.0f, 36.0f, shiftLeftButton));
    EXPECT_NEAR (norm ("velCurveHandleX"), 0.5f, 1.0e-6f) << "no jump to 100 / 432";
    EXPECT_TRUE (s->isDragging());

    s->mouseDrag (mouseEvent (*s, 270.0f, 36.0f, shiftLeftButton));
    // Fine drags move 0.1 per 170 px, that is 1 / 1700 per pixel, about a quarter of the plain 1 /
    // 432. The distance is measured from the press point (x 100), not from the previous move.
    EXPECT_NEAR (norm ("velCurveHandleX"), 0.6f, 1.0e-6f) << "170 px of fine drag = 0.1";
    s->mouseDrag (mouseEvent (*s, 15.0f, 36.0f, shiftLeftButton));
    EXPECT_NEAR (norm ("velCurveHandleX"), 0.45f, 1.0e-6f) << "measured from the press: -85 px";

    // Releasing shift jumps to the pointer.
    s->mouseDrag (mouseEvent (*s, 324.0f, 36.0f, leftButton));
    EXPECT_NEAR (norm ("velCurveHandleX"), 0.75f, 1.0e-6f);

    // Pressing shift again continues finely from where the value is, without a jump.
    s->mouseDrag (mouseEvent (*s, 216.0f, 36.0f, shiftLeftButton));
    EXPECT_NEAR (norm ("velCurveHandleX"), 0.75f, 1.0e-6f);
    s->mouseDrag (mouseEvent (*s, 46.0f, 36.0f, shiftLeftButton));
    EXPECT_NEAR (norm ("velCurveHandleX"), 0.65f, 1.0e-6f);

    s->mouseUp (mouseEvent (*s, 46.0f, 36.0f, noButtons));
    EXPECT_FALSE (s->isDragging());
}

TEST_F (FillSliderTest, DragFollowsThePointerAndClampsAtTheEnds)
{
    auto s = make ("reverbMix", "space");
    // The press itself jumps to the pointer.
    s->mouseDown (mouseEvent (*s, barX (0.5f), 36.0f, leftButton));
    EXPECT_NEAR (norm ("reverbMix"), 0.5f, 1.0e-6f);
    s->mouseDrag (mouseEvent (*s, barX (0.75f), 36.0f, leftButton));
    EXPECT_NEAR (norm ("reverbMix"), 0.75f, 1.0e-6f);
    // Pointer positions outside the component clamp to the range ends rather than wrapping.
    s->mouseDrag (mouseEvent (*s, 900.0f, 36.0f, leftButton));
    EXPECT_FLOAT_EQ (norm ("reverbMix"), 1.0f);
    s->mouseDrag (mouseEvent (*s, -300.0f, 36.0f, leftButton));
    EXPECT_FLOAT_EQ (norm ("reverbMix"), 0.0f);
    s->mouseUp (mouseEvent (*s, -300.0f, 36.0f, noButtons));

    // A drag without a press in the bar does nothing.
    s->mouseDrag (mouseEvent (*s, barX (0.5f), 36.0f, leftButton));
    EXPECT_FLOAT_EQ (norm ("reverbMix"), 0.0f);
}

//==============================================================================
TEST_F (FillSliderTest, CompactInactiveShowsADash)
{
    auto s = make ("reverbMix", "space");
    s->setCompact (true);
    setNorm ("reverbMix", 0.0f);
    ASSERT_FALSE (s->isActive());
    // Compact and inactive, the value line is a dash rather than the number.
    EXPECT_EQ (s->valueLineText(), "-");

    // The value area is widened by 4 px so that anti-aliased edges are included, then clipped to
    // the component bounds.
    const auto area = s->getValueArea().expanded (4, 0).getIntersection (s->getLocalBounds());
    const auto dash = inkBounds (render (*s), area, 2);
    ASSERT_FALSE (dash.isEmpty());
    // A dash is at most 3 px tall, while the "0" below is at least 5 px.
    EXPECT_LE (dash.getHeight(), 3) << "a dash, not a digit";

    s->setDimAtZero (false); // now 0 counts as on and shows its number
    EXPECT_EQ (s->valueLineText(), "0");
    const auto digit = inkBounds (render (*s), area, 2);
    EXPECT_GE (digit.getHeight(), 5);

    // The full drawing shows the number even when off.
    s->setDimAtZero (true);
    // In the full drawing an inactive slider still shows its number.
    s->setCompact (false);
    EXPECT_FALSE (s->isActive());
    EXPECT_EQ (s->valueLineText(), "0");
}

TEST_F (FillSliderTest, CompactDrawsNoFrameOrFill)
{
    auto s = make ("reverbMix", "space");
    setNorm ("reverbMix", 0.8f);
    // The middle of the bar: right of the title, left of the value.
    const juce::Rectangle<int> bar (150, 0, 150, sliderHeight);
    EXPECT_FALSE (inkBounds (render (*s), bar).isEmpty()) << "full: frame and fill";

    s->setCompact (true);
    // Threshold 0 here: in compact mode not even faint pixels may land in the bar.
    EXPECT_TRUE (inkBounds (render (*s), bar, 0).isEmpty()) << "compact: only title, value and dot";
}

TEST_F (FillSliderTest, DotsShowOnOffAndModeOnPixels)
{
    setNorm ("movementOn", 1.0f);
    // At 0.1 the fill ends far left of the mode dots, so their alpha is not lifted by the fill.
    setNorm ("movementVolume", 0.1f); // the fill stays clear of the mode dots
    auto& intensity = param ("movementIntensity");
    intensity.setValueNotifyingHost (intensity.convertTo0to1 (2.0f));
    auto row = make ("movementVolume", "pianist", "movementOn", "movementIntensity");

    const auto dot = row->getDotArea().getCentre().toInt();
    // Mode dot i is sampled 2 px into its 8 px slot, starting at the mode area's left edge.
    const auto modeX = [&] (int i) { return (int) (row->getModeArea().getX() + 8.0f * (float) i + 2.0f); };

    const auto on = render (*row);
    EXPECT_GT (alphaAt (on, dot.x, dot.y), 200) << "a filled dot";
    // Mode 2 is current, so the third dot is bright.
    EXPECT_GT (alphaAt (on, modeX (2), 36), 200) << "the current mode in light cream";
    for (int i : { 0, 1 })
    {
        // Resting dots are compared only where no artwork overlaps them. 0x47 is the expected
        // alpha of a resting dot.
        if (! artworkNear (*row, { modeX (i), 36 }, { 0.1f }))
        {
            EXPECT_NEAR (alphaAt (on, modeX (i), 36), 0x47, 12) << "the others at rest";
        }
    }

    setNorm ("movementOn", 0.0f);
    const auto off = render (*row);
    if (! artworkNear (*row, dot, {}))
    {
        // The dot's centre is empty when off, but 3 px to its left (the ring's edge, at x 8 of the
        // 8 to 14 dot) has ink.
        EXPECT_EQ (alphaAt (off, dot.x, dot.y), 0) << "an open ring";
    }
    EXPECT_GT (alphaAt (off, dot.x - 3, dot.y), 0);

    if (getUiImage (uiA6Box) == nullptr && getUiImage (uiA6BoxOff) == nullptr)
    {
        // Without frame images the frame is a hairline: solid when on, dashed when off.
        int gapsOn = 0, gapsOff = 0;
        // Row 0 is sampled over 340 columns. An on frame is solid, while an off frame must leave
        // more than 100 of them empty.
        for (int x = 40; x < 380; ++x)
        {
            gapsOn += alphaAt (on, x, 0) == 0 ? 1 : 0;
            gapsOff += alphaAt (off, x, 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ (gapsOn, 0);
        EXPECT_GT (gapsOff, 100);
    }
}

TEST_F (FillSliderTest, FillUnderTheValueTurnsItsTextToInkOnABrighterPatch)
{
    auto s = make ("reverbMix", "space");
    setNorm ("reverbMix", 1.0f);
    const auto track = s->getTrackRectangle();
    const auto valueArea = s->getValueArea();

    // Above the text, inside the fill: one probe under the value, one in the bar.
    const int y = (int) track.getCentreY() - 8;
    ASSERT_GT ((float) y, track.getY());
    std::optional<juce::Point<int>> probe;
    // The first clear column under the value area, limited to the part that is still inside the
    // track.
    for (int x = valueArea.getX() + 1; x < juce::jmin (valueArea.getRight(), (int) track.getRight()) && ! probe; ++x)
        if (! artworkNear (*s, { x, y }, { 1.0f }))
            probe = juce::Point<int> (x, y);
    const auto barProbe = clearProbe (*s, 0.3f, 0.7f, y, { 1.0f });
    if (! probe || ! barProbe)
        FAIL() << "the frame artwork covers the probes: it must have a transparent inside";

    const auto atRest = render (*s);
    const int fillAlpha = alphaAt (atRest, barProbe->x, y);
    // At 1.0 the fill's alpha is (1 x 0.1 + 0.05) x 255, about 38.
    EXPECT_NEAR (fillAlpha, 38, 3);
    // Under the value the patch must be at least 40 alpha above the plain fill.
    EXPECT_GT (alphaAt (atRest, probe->x, y), fillAlpha + 40) << "the patch under the value";

    // Under the pointer the value is drawn plainly.
    // The hover ease runs on its own timer: wait for its end rather than for a fixed time a loaded machine may
    // overrun.
    s->mouseEnter (mouseEvent (*s, barX (0.5f), 36.0f, noButtons));
    // Success means the patch has faded back to the plain fill's alpha, within 3.
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (alphaAt (render (*s), probe->x, y) - fillAlpha) <= 3; }))
        << "the value's patch still shows under the pointer";
}

//==============================================================================
TEST_F (FillSliderTest, EachGestureIsOneUndoTransaction)
{
    auto& undo = processor.undoManager;
    auto s = make ("reverbMix", "space");
    setNorm ("reverbMix", 0.5f);
    // Flushing and then clearing starts the history at 0.5, so every undo step counted below comes
    // from a gesture.
    flush();
    undo.clearUndoHistory();

    // A drag with several moves, each recorded before the next.
    s->mouseDown (mouseEvent (*s, barX (0.2f), 36.0f, leftButton));
    // Flushing after each move records it in the tree. The drag must still be a single step that
    // undoes back to 0.5.
    flush();
    s->mouseDrag (mouseEvent (*s, barX (0.3f), 36.0f, leftButton));
    flush();
    s->mouseDrag (mouseEvent (*s, barX (0.4f), 36.0f, leftButton));
    flush();
    s->mouseUp (mouseEvent (*s, barX (0.4f), 36.0f, noButtons));

    // Two clicks.
    click (*s, barX (0.7f));
    flush();
    click (*s, barX (0.8f));
    flush();

    // Two wheel steps and a key.
    s->mouseWheelMove (mouseEvent (*s, barX (0.5f), 36.0f, noButtons), wheelOf (1.0f));
    flush();
    s->mouseWheelMove (mouseEvent (*s, barX (0.5f), 36.0f, noButtons), wheelOf (1.0f));
    flush();
    EXPECT_TRUE (s->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    flush();
    EXPECT_NEAR (norm ("reverbMix"), 0.86f, 1.0e-6f);

    // These are in reverse order: key, wheel, wheel, two clicks, then the drag, which goes back to
    // the value before its press.
    const float expectedAfterEachUndo[] = { 0.84f, 0.82f, 0.8f, 0.7f, 0.4f, 0.5f };
    for (float expected : expectedAfterEachUndo)
    {
        ASSERT_TRUE (undo.undo());
        EXPECT_NEAR (norm ("reverbMix"), expected, 1.0e-6f);
        // The slider's cached value must track the undone parameter too, not only the parameter
        // itself.
        EXPECT_NEAR (s->getNormalisedValue(), expected, 1.0e-6f) << "the slider follows the undo";
    }
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (FillSliderTest, DotAndModeClicksAreUndoneOneAtATime)
{
    auto& undo = processor.undoManager;
    auto row = make ("movementVolume", "pianist", "movementOn", "movementIntensity");
    auto plain = make ("reverbMix", "space");
    // Both sliders exist before the values are set, and the flush and clear make these values the
    // undo baseline.
    setNorm ("reverbMix", 0.4f);
    setNorm ("movementOn", 1.0f);
    setNorm ("movementIntensity", param ("movementIntensity").convertTo0to1 (1.0f));
    flush();
    undo.clearUndoHistory();

    click (*row, 10.0f);
    flush();
    click (*row, row->getModeArea().getCentreX());
    flush();
    click (*plain, 10.0f);
    flush();

    ASSERT_TRUE (undo.undo());
    EXPECT_NEAR (norm ("reverbMix"), 0.4f, 1.0e-6f);
    // Undo restores reverbMix, but the "premute_" property written by the mute stays in the tree.
    EXPECT_TRUE (state.state.hasProperty ("premute_reverbMix")) << "the remembered value is not part of the history";
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (param ("movementIntensity").convertFrom0to1 (norm ("movementIntensity")), 1.0f);
    ASSERT_TRUE (undo.undo());
    EXPECT_EQ (norm ("movementOn"), 1.0f);
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (FillSliderTest, QuickGesturesStaySeparateUndoSteps)
{
    // Gestures faster than the state copies parameters into its tree must not merge into one undo step.
    auto& undo = processor.undoManager;
    auto s = make ("reverbMix", "space");
    setNorm ("reverbMix", 0.5f);
    flush();
    undo.clearUndoHistory();

    // No flush between gestures. Each still becomes its own undo step: 0.74 undoes to 0.72, then
    // 0.7, then 0.5.
    click (*s, barX (0.7f));
    s->mouseWheelMove (mouseEvent (*s, barX (0.5f), 36.0f, noButtons), wheelOf (1.0f));
    EXPECT_TRUE (s->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_NEAR (norm ("reverbMix"), 0.74f, 1.0e-6f);

    for (float expected : { 0.72f, 0.7f, 0.5f })
    {
        ASSERT_TRUE (undo.undo());
        EXPECT_NEAR (norm ("reverbMix"), expected, 1.0e-6f);
    }
    EXPECT_FALSE (undo.canUndo());
}

TEST_F (FillSliderTest, FineStepsMoveOneIntervalWhereTheyAreFinerThanIt)
{
    // "reverbMix" moves in steps of 0.01: a fine step of 0.002 would snap back to where it started.
    auto s = make ("reverbMix", "space");
    // Both key presses carry shift and no character.
    const auto shiftUp = juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0);
    const auto shiftDown = juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0);

    setNorm ("reverbMix", 0.5f);
    // A fine step of 0.002 is below the 0.01 interval, so it moves one interval instead: 0.5
    // becomes 0.51, and two steps down give 0.49.
    EXPECT_TRUE (s->keyPressed (shiftUp));
    EXPECT_NEAR (norm ("reverbMix"), 0.51f, 1.0e-6f);
    EXPECT_TRUE (s->keyPressed (shiftDown));
    EXPECT_TRUE (s->keyPressed (shiftDown));
    EXPECT_NEAR (norm ("reverbMix"), 0.49f, 1.0e-6f);

    setNorm ("reverbMix", 1.0f);
    EXPECT_TRUE (s->keyPressed (shiftUp));
    EXPECT_FLOAT_EQ (norm ("reverbMix"), 1.0f) << "still clamped at the end";
}

TEST_F (FillSliderTest, KeysAndWheelStepAndClamp)
{
    // velCurveHandleX steps by 0.001, so the plain step 0.02 and the fine step 0.002 both show
    // unrounded.
    auto s = make ("velCurveHandleX", "x");
    const auto anywhere = mouseEvent (*s, barX (0.5f), 36.0f, noButtons);
    const auto shiftAnywhere = mouseEvent (*s, barX (0.5f), 36.0f, juce::ModifierKeys (juce::ModifierKeys::shiftModifier));

    struct Case
    {
        const char* what;
        std::function<bool (FillSlider&)> act;
        float from, to;
    };
    // The wheel results are the key step times deltaY: 0.5 gives 0.01, reversed flips the sign,
    // shift makes a step of 0.002, and 0 moves nothing. Three steps from 0.97 or 0.03 clamp at the
    // ends.
    const Case cases[] = {
        { "up", [] (FillSlider& f) { return f.keyPressed (juce::KeyPress (juce::KeyPress::upKey)); }, 0.5f, 0.52f },
        { "right", [] (FillSlider& f) { return f.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)); }, 0.5f, 0.52f },
        { "down", [] (FillSlider& f) { return f.keyPressed (juce::KeyPress (juce::KeyPress::downKey)); }, 0.5f, 0.48f },
        { "left", [] (FillSlider& f) { return f.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)); }, 0.5f, 0.48f },
        { "shift up", [] (FillSlider& f) { return f.keyPressed (juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0)); }, 0.5f, 0.502f },
        { "up at the top", [] (FillSlider& f) { return f.keyPressed (juce::KeyPress (juce::KeyPress::upKey)); }, 0.99f, 1.0f },
        { "down at the bottom", [] (FillSlider& f) { return f.keyPressed (juce::KeyPress (juce::KeyPress::downKey)); }, 0.01f, 0.0f },
        { "wheel", [&] (FillSlider& f) { f.mouseWheelMove (anywhere, wheelOf (1.0f)); return true; }, 0.5f, 0.52f },
        { "wheel by half", [&] (FillSlider& f) { f.mouseWheelMove (anywhere, wheelOf (0.5f)); return true; }, 0.5f, 0.51f },
        { "wheel reversed", [&] (FillSlider& f) { f.mouseWheelMove (anywhere, wheelOf (1.0f, true)); return true; }, 0.5f, 0.48f },
        { "wheel with shift", [&] (FillSlider& f) { f.mouseWheelMove (shiftAnywhere, wheelOf (-1.0f)); return true; }, 0.5f, 0.498f },
        { "wheel still", [&] (FillSlider& f) { f.mouseWheelMove (anywhere, wheelOf (0.0f)); return true; }, 0.5f, 0.5f },
        { "wheel past the top", [&] (FillSlider& f) { f.mouseWheelMove (anywhere, wheelOf (3.0f)); return true; }, 0.97f, 1.0f },
        { "wheel past the bottom", [&] (FillSlider& f) { f.mouseWheelMove (anywhere, wheelOf (-3.0f)); return true; }, 0.03f, 0.0f },
    };

    for (const auto& c : cases)
    {
        setNorm ("velCurveHandleX", c.from);
        // The wheel lambdas return true themselves because mouseWheelMove returns nothing; only
        // the key cases test the handler's answer.
        EXPECT_TRUE (c.act (*s)) << c.what;
        EXPECT_NEAR (norm ("velCurveHandleX"), c.to, 1.0e-6f) << c.what;
    }

    setNorm ("velCurveHandleX", 0.5f);
    // Keys the slider does not use, including return, must be reported as unhandled so that the
    // parent receives them.
    EXPECT_FALSE (s->keyPressed (juce::KeyPress ('a'))) << "other keys pass on";
    EXPECT_FALSE (s->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FLOAT_EQ (norm ("velCurveHandleX"), 0.5f);
}

TEST_F (FillSliderTest, SmallWheelStepsThroughTheWindowAddUpToTheirTravel)
{
    // Wheel events posted to the slider's own window; "reverbMix" moves in hundredths.
    auto s = make ("reverbMix", "space");
    // The wheel test posts events through the slider's own window, so the slider needs a desktop
    // peer for the whole test and is removed afterwards.
    ASSERT_TRUE (peerevents::putOnDesktop (*s));
    peerevents::expectWheelRunsAddUp (*s, { barX (0.5f), 36.0f }, [this] (float v) { setNorm ("reverbMix", v); },
                                      [this] { return norm ("reverbMix"); });
    peerevents::takeOffDesktop (*s);
}

TEST_F (FillSliderTest, KeysAndWheelDoNothingWhileDraggingOrEditing)
{
    auto s = make ("reverbMix", "space");
    const auto at = mouseEvent (*s, barX (0.5f), 36.0f, noButtons);

    // The press jumps to 0.5 and holds. Keys are refused and the wheel is ignored until the
    // release.
    s->mouseDown (mouseEvent (*s, barX (0.5f), 36.0f, leftButton));
    ASSERT_TRUE (s->isDragging());
    EXPECT_FALSE (s->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    s->mouseWheelMove (at, wheelOf (1.0f));
    EXPECT_NEAR (norm ("reverbMix"), 0.5f, 1.0e-6f);
    s->mouseUp (mouseEvent (*s, barX (0.5f), 36.0f, noButtons));

    // With the editor open, keys and the wheel are refused in the same way.
    doubleClick (*s, barX (0.5f));
    ASSERT_NE (s->getValueEditor(), nullptr);
    EXPECT_FALSE (s->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    s->mouseWheelMove (at, wheelOf (1.0f));
    EXPECT_NEAR (norm ("reverbMix"), 0.5f, 1.0e-6f);

    // A slider bound to no parameter ignores them too.
    auto unbound = make ("noSuchParameter", "none");
    EXPECT_FALSE (unbound->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    click (*unbound, barX (0.5f));
    EXPECT_FLOAT_EQ (unbound->getNormalisedValue(), 0.0f);
    EXPECT_EQ (unbound->valueLineText(), "0");
}

//==============================================================================
class FillSliderEditorTest : public FillSliderTest
{
protected:
    /** Types into the open editor and presses a key on it; the editor reports keys through posted messages. */
    void typeAndPress (FillSlider& s, const juce::String& text, int keyCode)
    {
        auto* editor = s.getValueEditor();
        // A fatal assertion here returns only from this helper. The calling test goes on and then
        // fails its own checks.
        ASSERT_NE (editor, nullptr);
        // The text is set with a change notification, as typing would send one.
        editor->setText (text, true);
        editor->keyPressed (juce::KeyPress (keyCode));
        // Drains the posted messages so the commit or cancel, and the editor's deletion, happen
        // before the caller checks.
        ASSERT_TRUE (drainMessages());
    }
};

TEST_F (FillSliderEditorTest, TypedValuesCommitThroughTheParameterText)
{
    struct Case
    {
        const char* id;
        float start;        // normalised
        const char* opened; // the editor's text
        const char* typed;
        float expected;     // in the parameter's own range
    };
    // The editor opens on the parameter's own text without a unit, and typed text is parsed the
    // same way. "250" percent clamps to the top, 1.0, and detune opens with two decimals.
    const Case cases[] = {
        { "reverbMix", 0.6f, "60", "25", 0.25f },         // percent
        { "reverbMix", 0.6f, "60", "250", 1.0f },         // clamped
        { "filterCutoff", 1.0f, "20000", "1000", 1000.0f }, // its own unit, typed without it
        { "detune", 0.5f, "0.00", "-3.5", -3.5f },
    };

    for (const auto& c : cases)
    {
        auto s = make (c.id, c.id);
        setNorm (c.id, c.start);
        // A bare double-click event opens the editor without the clicks that would first move the
        // value.
        s->mouseDoubleClick (mouseEvent (*s, barX (0.5f), 36.0f, noButtons, 2));
        ASSERT_NE (s->getValueEditor(), nullptr);
        EXPECT_EQ (s->getValueEditor()->getText(), c.opened) << c.id;
        // The editor's text is right-aligned, where the value is drawn.
        EXPECT_EQ (s->getValueEditor()->getJustificationType().getOnlyHorizontalFlags(),
                   juce::Justification::right);

        typeAndPress (*s, c.typed, juce::KeyPress::returnKey);
        EXPECT_NEAR (param (c.id).convertFrom0to1 (norm (c.id)), c.expected, 1.0e-3f) << c.id << " " << c.typed;
        EXPECT_EQ (s->getValueEditor(), nullptr) << "deleted once its callbacks have returned";
    }
}

TEST_F (FillSliderEditorTest, NoDigitOrEscapeChangesNothing)
{
    auto s = make ("reverbMix", "space");
    setNorm ("reverbMix", 0.6f);

    // Text with no digit commits nothing, yet the editor still closes.
    for (const char* typed : { "-", ".", "" })
    {
        s->mouseDoubleClick (mouseEvent (*s, barX (0.5f), 36.0f, noButtons, 2));
        typeAndPress (*s, typed, juce::KeyPress::returnKey);
        EXPECT_NEAR (norm ("reverbMix"), 0.6f, 1.0e-6f) << "'" << typed << "'";
        EXPECT_EQ (s->getValueEditor(), nullptr);
    }

    s->mouseDoubleClick (mouseEvent (*s, barX (0.5f), 36.0f, noButtons, 2));
    // Escape throws away the typed "25".
    typeAndPress (*s, "25", juce::KeyPress::escapeKey);
    EXPECT_NEAR (norm ("reverbMix"), 0.6f, 1.0e-6f) << "escape cancels";
    EXPECT_EQ (s->getValueEditor(), nullptr);

    // The editor accepts only a short signed number.
    s->mouseDoubleClick (mouseEvent (*s, barX (0.5f), 36.0f, noButtons, 2));
    auto* editor = s->getValueEditor();
    ASSERT_NE (editor, nullptr);
    // The text is cleared without notification, so only the insertion below goes through the
    // editor's input filter.
    editor->setText ({}, false);
    editor->insertTextAtCaret ("12ab-3.4567890");
    // The letters are dropped, and of "12-3.4567890" only the first eight characters remain.
    EXPECT_EQ (editor->getText(), "12-3.456");
}

TEST_F (FillSliderEditorTest, FocusLossCommits)
{
    auto s = make ("reverbMix", "space");
    setNorm ("reverbMix", 0.6f);
    s->mouseDoubleClick (mouseEvent (*s, barX (0.5f), 36.0f, noButtons, 2));
    auto* editor = s->getValueEditor();
    ASSERT_NE (editor, nullptr);

    editor->setText ("35", true);
    // Losing focus commits as return does. The drain runs the posted commit, so 35 percent becomes
    // 0.35.
    editor->focusLost (juce::Component::focusChangedByMouseClick);
    ASSERT_TRUE (drainMessages());
    EXPECT_NEAR (norm ("reverbMix"), 0.35f, 1.0e-6f);
    EXPECT_EQ (s->getValueEditor(), nullptr);
}

//==============================================================================
TEST_F (FillSliderTest, ReadoutSequence)
{
    auto s = make ("reverbMix", "Space");
    setNorm ("reverbMix", 0.5f);
    std::vector<Readout> seen;
    // The hook records every call so the expected sequence can be compared call by call.
    s->onValueReadout = [&] (const juce::String& name, const juce::String& text, bool active) { seen.push_back ({ name, text, active }); };

    // Checks the calls in order, then clears the list, so each step of the test is checked on its
    // own.
    auto expectSeen = [&] (std::vector<Readout> expected, const char* what)
    {
        ASSERT_EQ (seen.size(), expected.size()) << what;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (seen[i].name, expected[i].name) << what << " #" << i;
            EXPECT_EQ (seen[i].text, expected[i].text) << what << " #" << i;
            EXPECT_EQ (seen[i].active, expected[i].active) << what << " #" << i;
        }
        seen.clear();
    };

    // Hovering shows the current value as an inactive readout. The name is the lower-cased title.
    s->mouseEnter (mouseEvent (*s, barX (0.5f), 36.0f, noButtons));
    expectSeen ({ { "space", "50", false } }, "enter");

    // The press at 0.25 and the first drag each give an active readout. The repeated drag to the
    // same x changes nothing and sends nothing.
    s->mouseDown (mouseEvent (*s, barX (0.25f), 36.0f, leftButton));
    s->mouseDrag (mouseEvent (*s, barX (0.3f), 36.0f, leftButton));
    s->mouseDrag (mouseEvent (*s, barX (0.3f), 36.0f, leftButton)); // no change, no readout
    expectSeen ({ { "space", "25", true }, { "space", "30", true } }, "press and drag");

    s->mouseExit (mouseEvent (*s, 500.0f, 36.0f, leftButton));
    expectSeen ({}, "leaving while dragging keeps the readout");

    s->mouseUp (mouseEvent (*s, 500.0f, 36.0f, noButtons));
    // Releasing outside the slider clears the readout with empty text.
    expectSeen ({ { "space", "", false } }, "release away from the slider");

    s->mouseEnter (mouseEvent (*s, barX (0.5f), 36.0f, noButtons));
    click (*s, barX (0.5f));
    // Entering shows the current 30 as inactive, and the click's jump shows 50 as active. The
    // release, still under the pointer, sends nothing further.
    expectSeen ({ { "space", "30", false }, { "space", "50", true } }, "click inside");
    s->mouseExit (mouseEvent (*s, 500.0f, 36.0f, noButtons));
    expectSeen ({ { "space", "", false } }, "exit");

    // A change from elsewhere while the slider is neither held nor under the pointer stays quiet.
    setNorm ("reverbMix", 0.9f);
    expectSeen ({}, "automation");
    // The slider's value still follows the outside change, even though no readout is sent.
    EXPECT_NEAR (s->getNormalisedValue(), 0.9f, 1.0e-6f);
}

//==============================================================================
TEST_F (FillSliderTest, DestructionEndsAnOpenGestureAndFreesTheEditor)
{
    // Declared before the sliders so it outlives them and sees the gesture end in their
    // destructors.
    GestureCounter gestures (param ("reverbMix"));
    {
        auto s = make ("reverbMix", "space");
        s->mouseDown (mouseEvent (*s, barX (0.5f), 36.0f, leftButton));
        EXPECT_EQ (gestures.begun, 1);
        EXPECT_EQ (gestures.ended, 0);
    }
    // Destroying the slider mid-drag ended the gesture it had begun.
    EXPECT_EQ (gestures.ended, 1);

    {
        auto s = make ("reverbMix", "space");
        bool called = false;
        s->onValueReadout = [&] (const juce::String&, const juce::String&, bool) { called = true; };
        s->mouseDoubleClick (mouseEvent (*s, barX (0.5f), 36.0f, noButtons, 2));
        ASSERT_NE (s->getValueEditor(), nullptr);
        // The slider is destroyed with its editor open; draining afterwards proves no pending
        // message calls back into it.
        s.reset();
        ASSERT_TRUE (drainMessages()); // nothing pending may reach the deleted slider
        EXPECT_FALSE (called);
    }
    EXPECT_EQ (gestures.begun, gestures.ended);
}

TEST_F (FillSliderTest, GesturesAreBalancedAcrossADoubleClick)
{
    GestureCounter gestures (param ("reverbMix"));
    auto s = make ("reverbMix", "space");
    setNorm ("reverbMix", 0.6f);
    doubleClick (*s, barX (0.25f));
    EXPECT_EQ (gestures.begun, gestures.ended);
    // Each of the double click's two preceding clicks begins and ends a gesture of its own.
    EXPECT_GE (gestures.begun, 2);
    ASSERT_NE (s->getValueEditor(), nullptr);
    // Escape closes the editor without a commit, and the drain lets it be deleted.
    s->getValueEditor()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (drainMessages());
    ASSERT_EQ (s->getValueEditor(), nullptr);

    // A double click that arrives while a press is still held ends that gesture first.
    s->mouseDown (mouseEvent (*s, barX (0.1f), 36.0f, leftButton));
    // The press is never released. The double click must end that press's gesture and leave no
    // drag running.
    s->mouseDoubleClick (mouseEvent (*s, barX (0.1f), 36.0f, noButtons, 2));
    EXPECT_FALSE (s->isDragging());
    EXPECT_EQ (gestures.begun, gestures.ended);
}
} // namespace fill_slider_tests
