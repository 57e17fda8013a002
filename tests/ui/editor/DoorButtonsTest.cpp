/*
 * Checks the row of three door buttons: where each word and its click area sit at several row
 * sizes, which door a press or hover lands on, how the hover animators and tooltip follow the
 * pointer, and how the open door, the fallback underlines and the whole words are painted. Mouse
 * events are built by hand with doorMouse and passed straight to the component's handlers, so no
 * window or desktop is involved. Painting goes through paintRow onto one fixed dark ground, and
 * each pixel check measures colour distance from that ground.
 */
#include "tests/ui/PaintFixture.h"
#include "ui/editor/DoorButtons.h"
#include "ui/editor/MomentStrip.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"
#include <gtest/gtest.h>

namespace
{
    // Builds a left-button event at a local position, with target as both event and originating
    // component, the current time as both event and press time, one click and no drag; only
    // position and target vary between calls.
    juce::MouseEvent doorMouse (juce::Component& target, juce::Point<int> position)
    {
        const auto now = juce::Time::getCurrentTime();
        const auto p = position.toFloat();
        return { juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, p, now, 1,
                 false };
    }

    // Gives each test a door row at 421 by 28, the size the face lays its door row out at.
    struct Row
    {
        Row() { doors.setBounds (0, 0, 421, 28); }
        DoorButtons doors;
    };

    // Every row is painted over this colour, and the pixel checks measure distance from it, so a
    // pixel equal to it counts as untouched.
    const juce::Colour ground (0xff141008);

    /** The pixel of the area that stands out most from the ground: the middle of a stroke of the text. */
    juce::Colour mostVisible (const juce::Image& image, juce::Rectangle<int> area)
    {
        // Starting from the ground means an area with nothing drawn returns the ground itself;
        // only a strictly farther pixel replaces the best, so on a tie the first pixel in
        // row-by-row order wins.
        juce::Colour best = ground;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (paintfixture::rgbDistance (image.getPixelAt (x, y), ground) > paintfixture::rgbDistance (best, ground))
                    best = image.getPixelAt (x, y);
        return best;
    }

    /** Paints the row onto the window ground. */
    juce::Image paintRow (DoorButtons& doors)
    {
        // The ground is filled first so that any pixel the row leaves alone reads as the ground;
        // passing true to paintEntireComponent ignores the component's own alpha level.
        return paintfixture::render (doors.getWidth(), doors.getHeight(), [&] (juce::Graphics& g) {
            g.fillAll (ground);
            doors.paintEntireComponent (g, true);
        });
    }
}

// Sizes cover the design row, a short row and a narrower, taller one. For height 28 the text band
// starts at 28 - 22 = 6; for height 18 it would start at -4, so it is clamped to 0 and fills the
// row. Each hit area is the text widened by 6 on both sides over the full height, so text gaps of
// 24 become hit gaps of 24 - 12 = 12, and the last door's text ends at the right edge.
TEST (DoorButtons, LaysTheDoorsOutFromTheRightWithTwelvePixelGaps)
{
    for (auto size : { juce::Point<int> (421, 28), juce::Point<int> (421, 18), juce::Point<int> (300, 40) })
    {
        DoorButtons doors;
        doors.setBounds (0, 0, size.x, size.y);
        SCOPED_TRACE (size.toString().toStdString());
        // The text width must equal trackedTextWidth for this font and 0.08 tracking, so a change
        // to the row's label font or tracking has to be mirrored here.
        const auto labelFont = sansFont (11.0f).withExtraKerningFactor (0.08f);
        EXPECT_EQ (doors.getTextArea (2).getRight(), size.x);
        for (int i = 0; i < 3; ++i)
        {
            const auto t = doors.getTextArea (i), h = doors.getHitArea (i);
            EXPECT_EQ (t.getWidth(), trackedTextWidth (labelFont, DoorButtons::doorNames[(size_t) i], 0.08f));
            EXPECT_EQ (t.getY(), std::max (0, size.y - 22));
            EXPECT_EQ (t.getBottom(), size.y);
            EXPECT_EQ (h, juce::Rectangle<int> (t.getX() - 6, 0, t.getWidth() + 12, size.y));
        }
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ (doors.getTextArea (i + 1).getX() - doors.getTextArea (i).getRight(), 24);
            EXPECT_EQ (doors.getHitArea (i + 1).getX() - doors.getHitArea (i).getRight(), 12);
        }
    }
}

TEST (DoorButtons, ClicksOpenTheDoorUnderThePointerAndTheGapsDoNothing)
{
    Row row;
    auto& doors = row.doors;
    std::vector<int> clicked;
    doors.onDoorClicked = [&] (int door) { clicked.push_back (door); };

    struct Case
    {
        juce::Point<int> position;
        int door;
    };
    // Hit areas lie 12 pixels apart, so right edge plus 6 is the middle of the gap after door i,
    // and y 14 is halfway down the 28-pixel row.
    const auto gap = [&] (int i) {
        return juce::Point<int> (doors.getHitArea (i).getRight() + 6, 14);
    };
    // Word centres, points at the top of the first click area and the bottom-right of the last,
    // the middle and first pixel of gaps, and the pixel left of the first door; -1 means no door.
    const Case cases[] = {
        { doors.getTextArea (0).getCentre(), 0 },
        { doors.getTextArea (1).getCentre(), 1 },
        { doors.getTextArea (2).getCentre(), 2 },
        { { doors.getHitArea (0).getX(), 1 }, 0 },         // the click area's top-left corner, above the text
        { { doors.getHitArea (2).getRight() - 1, 27 }, 2 },
        { gap (0), -1 },
        { gap (1), -1 },
        { { doors.getHitArea (1).getRight(), 14 }, -1 },   // first pixel of a gap
        { { doors.getHitArea (0).getX() - 1, 14 }, -1 },
    };
    for (const auto& c : cases)
    {
        // The hit test and mouseDown must agree: a press calls back with exactly the door the hit
        // test reports, and a press in a gap calls nothing.
        EXPECT_EQ (doors.hitTestDoor (c.position), c.door) << c.position.toString();
        clicked.clear();
        doors.mouseDown (doorMouse (doors, c.position));
        EXPECT_EQ (clicked, c.door < 0 ? std::vector<int>() : std::vector<int> { c.door }) << c.position.toString();
    }

    // With the callback cleared there is nothing to check; the press only has to complete.
    doors.onDoorClicked = nullptr;
    doors.mouseDown (doorMouse (doors, doors.getTextArea (1).getCentre()));
}

TEST (DoorButtons, HoverMovesFromDoorToDoorWithItsTooltip)
{
    Row row;
    auto& doors = row.doors;
    EXPECT_EQ (doors.getTooltip(), "");

    doors.mouseMove (doorMouse (doors, doors.getTextArea (0).getCentre()));
    EXPECT_EQ (doors.getHoveredDoor(), 0);
    EXPECT_TRUE (doors.getTooltip().startsWith ("the instrument itself"));
    // Fully lighting door 0 means the move to door 1 starts from a lit door, so both animators
    // have distance to cover and are easing.
    doors.getHoverAnimator (0).jumpTo (1.0f);

    // Straight to the next door: the first fades out while the second fades in.
    doors.mouseMove (doorMouse (doors, doors.getTextArea (1).getCentre()));
    EXPECT_EQ (doors.getHoveredDoor(), 1);
    EXPECT_EQ (doors.getHoverAnimator (0).target, 0.0f);
    EXPECT_EQ (doors.getHoverAnimator (1).target, 1.0f);
    EXPECT_TRUE (doors.getHoverAnimator (0).isEasing());
    EXPECT_TRUE (doors.getHoverAnimator (1).isEasing());
    EXPECT_TRUE (doors.getTooltip().startsWith ("how the piano answers your hands"));

    doors.mouseMove (doorMouse (doors, doors.getTextArea (2).getCentre()));
    EXPECT_EQ (doors.getTooltip(), "the air around it: reverb, tape, compression - the finishing chain");

    // A gap is nowhere: no door, no tooltip.
    doors.mouseMove (doorMouse (doors, { doors.getHitArea (1).getRight() + 6, 14 }));
    EXPECT_EQ (doors.getHoveredDoor(), -1);
    EXPECT_EQ (doors.getTooltip(), "");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (doors.getHoverAnimator (i).target, 0.0f);

    doors.mouseMove (doorMouse (doors, doors.getTextArea (2).getCentre()));
    // An exit at a point outside the row clears the hover and sends the last hovered door's
    // animator back to 0.
    doors.mouseExit (doorMouse (doors, { -3, -3 }));
    EXPECT_EQ (doors.getHoveredDoor(), -1);
    EXPECT_EQ (doors.getHoverAnimator (2).target, 0.0f);
}

TEST (DoorButtons, TheOpenDoorStaysAmberWhateverTheHover)
{
    Row row;
    auto& doors = row.doors;
    doors.setSelectedDoor (2);
    EXPECT_EQ (doors.getSelectedDoor(), 2);

    std::vector<juce::Image> shots;
    for (float hover : { 0.0f, 1.0f })
    {
        doors.getHoverAnimator (2).jumpTo (hover);
        const auto image = paintRow (doors);
        // createCopy gives each shot its own pixels rather than a view into the painted image, so
        // the two hover levels can be compared afterwards.
        shots.push_back (image.getClippedImage (doors.getHitArea (2)).createCopy());
        const auto t = doors.getTextArea (2);
        // The text's brightest pixel is amber, never the light cream of a hovered door.
        const auto text = mostVisible (image, t.withHeight (t.getHeight() - 4));
        EXPECT_LE (paintfixture::rgbDistance (text, juce::Colour (0xffc99e63)), 40) << hover;
        EXPECT_GT (text.getRed() - text.getBlue(), 60) << hover;
    }
    // Hovering the open door changes nothing at all: no hover underline, no lighter text.
    int differing = 0;
    // Counts every differing pixel over the open door's click area between hover 0 and hover 1;
    // any difference at all fails.
    for (int y = 0; y < shots[0].getHeight(); ++y)
        for (int x = 0; x < shots[0].getWidth(); ++x)
            differing += shots[0].getPixelAt (x, y) != shots[1].getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);

    // Another door hovered to the full is light cream.
    doors.getHoverAnimator (0).jumpTo (1.0f);
    const auto image = paintRow (doors);
    const auto t = doors.getTextArea (0);
    const auto text = mostVisible (image, t.withHeight (t.getHeight() - 4));
    // The hovered closed door's text has red and blue less than 40 apart, on the cream side of the
    // 60 the open door must exceed.
    EXPECT_LT (text.getRed() - text.getBlue(), 40);
}

TEST (DoorButtons, MissingUnderlinesFallBackToThinLines)
{
    Row row;
    auto& doors = row.doors;
    doors.setSelectedDoor (1);
    // Marks the three underline images unavailable and restores them right after painting, so no
    // later test paints without them.
    for (int id : { uiA5UnderlineIdle, uiA5UnderlineHover, uiA5UnderlineTitle })
        setUiImageMissingForTests (id, true);
    const auto image = paintRow (doors);
    for (int id : { uiA5UnderlineIdle, uiA5UnderlineHover, uiA5UnderlineTitle })
        setUiImageMissingForTests (id, false);

    for (int i = 0; i < 3; ++i)
    {
        const auto t = doors.getTextArea (i);
        // The fallback line lies in the text area's last row.
        const auto lineY = t.getBottom() - 1;
        // The line spans the word exactly, one pixel high, and is brighter for the open door.
        const auto mid = image.getPixelAt (t.getCentreX(), lineY);
        EXPECT_GT (paintfixture::rgbDistance (mid, ground), 4) << i;
        // The pixel two left of the word and the one past its right edge must be bare ground, so
        // the line spans the word and no more. For the last door the word ends at 421, the image
        // width, so the right-hand check is skipped.
        EXPECT_EQ (image.getPixelAt (t.getX() - 2, lineY), ground) << i;
        if (t.getRight() + 1 < image.getWidth())
        {
            EXPECT_EQ (image.getPixelAt (t.getRight() + 1, lineY), ground) << i;
        }
    }
    // Door 1 is open: at the middle of each line its red must exceed that of closed door 0.
    const auto open = image.getPixelAt (doors.getTextArea (1).getCentreX(), doors.getTextArea (1).getBottom() - 1);
    const auto closed = image.getPixelAt (doors.getTextArea (0).getCentreX(), doors.getTextArea (0).getBottom() - 1);
    EXPECT_GT (open.getRed(), closed.getRed());
}

TEST (DoorButtons, EveryWordIsDrawnWhole)
{
    Row row;
    auto& doors = row.doors;
    const auto labelFont = sansFont (11.0f).withExtraKerningFactor (0.08f);
    const auto image = paintRow (doors);
    for (int i = 0; i < 3; ++i)
    {
        const auto t = doors.getTextArea (i);
        // The word alone (the underline lies in the area's last rows).
        const auto word = image.getClippedImage (t.withHeight (t.getHeight() - 3).expanded (6, 0));
        // Reference drawing of the same word in the same font on a roomy 200 by 30 image, so
        // nothing can be clipped.
        const auto whole = paintfixture::render (200, 30, [&] (juce::Graphics& g) {
            g.fillAll (ground);
            g.setFont (labelFont);
            g.setColour (juce::Colour (0xffe3cfa9));
            g.drawSingleLineText (DoorButtons::doorNames[(size_t) i], 10, 20);
        });
        // Ink width is the span from the first to the last column holding a pixel farther than 20
        // from the ground, across all rows.
        const auto inkWidth = [] (const juce::Image& im) {
            int x0 = im.getWidth(), x1 = -1;
            for (int y = 0; y < im.getHeight(); ++y)
                for (int x = 0; x < im.getWidth(); ++x)
                    if (paintfixture::rgbDistance (im.getPixelAt (x, y), ground) > 20)
                        x0 = std::min (x0, x), x1 = std::max (x1, x);
            return x1 - x0 + 1;
        };
        // Within one pixel of the reference means no letter of the word was cut off by the row's
        // layout.
        EXPECT_NEAR (inkWidth (word), inkWidth (whole), 1) << DoorButtons::doorNames[(size_t) i];
    }
}
