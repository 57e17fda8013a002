/*
 * Checks with Google Test how SallowenLookAndFeel and ValueLabelLookAndFeel look and behave: the
 * colour table, fonts, tooltip size and placement, slider thumbs, door-style and plain buttons,
 * toggles, popup menu parts, the corner resizer and value labels. Most tests render one
 * look-and-feel method into an image with the fixture's render helper. They then probe pixels with
 * alphaAt, strongestPixel, inkBounds, brightest or countInked and compare them against ARGB words,
 * with small tolerances for antialiasing. The helpers in the anonymous namespace rebuild the
 * expected tooltip size, keep a button attached to a look-and-feel for their lifetime, and find
 * fader thumb columns. Any component given a look-and-feel has it cleared again before that
 * look-and-feel is destroyed.
 */
#include "ui/toolkit/SallowenLookAndFeel.h"
#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/JuceCompat.h"
#include "ui/toolkit/Typefaces.h"

#include "PaintFixture.h"

#include <gtest/gtest.h>

using namespace paintfixture;

namespace
{
    // Width and height in pixels, unpacked with structured bindings in the placement test.
    struct TooltipSize { int w, h; };

    /** The tooltip size that the look-and-feel's own text layout gives. */
    TooltipSize tooltipSizeFor (const juce::String& text)
    {
        // Repeats the sizing rule under test: text wraps at 232 pixels, the width is rounded up
        // plus 28 and clamped to 60..260, and the height is rounded up plus 22. For example, a
        // layout 41.3 by 13.2 gives { 70, 36 }.
        const auto layout = layoutTooltipText (text, 232);
        return { juce::jlimit (60, 260, (int) std::ceil (layout.getWidth()) + 28), (int) std::ceil (layout.getHeight()) + 22 };
    }

    /** A door-style or plain text button using the look-and-feel. */
    struct ButtonScene
    {
        // A door button differs from a plain one only by the editorial_door property. The 120 by
        // 30 size matches the images the two render helpers produce.
        explicit ButtonScene (bool door, const juce::String& text = "settings")
        {
            button.setButtonText (text);
            button.setSize (120, 30);
            if (door)
                button.getProperties().set ("editorial_door", true);
            // The destructor detaches lf again, so the button never points at a destroyed
            // look-and-feel.
            button.setLookAndFeel (&lf);
        }
        ~ButtonScene() { button.setLookAndFeel (nullptr); }

        juce::Image background (bool lit, bool down)
        {
            // The red passed as the button colour matches none of the colours the tests expect, so
            // what gets measured is the look-and-feel's own palette.
            return render (120, 30, [&] (juce::Graphics& g) { lf.drawButtonBackground (g, button, juce::Colours::red, lit, down); });
        }
        juce::Image text (bool lit, bool down)
        {
            return render (120, 30, [&] (juce::Graphics& g) { lf.drawButtonText (g, button, lit, down); });
        }

        // Declared before button, so in member destruction it outlives the button.
        SallowenLookAndFeel lf;
        juce::TextButton button;
    };

    /** Finds the columns of a thumb row that look like the light-cream fader thumb. */
    juce::Range<int> thumbColumns (const juce::Image& image, int row)
    {
        // first and last are inclusive column indices, and -1 means nothing has matched yet.
        int first = -1, last = -1;
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, row);
            // A pixel counts only with alpha of at least 200 and blue of at least 180, so partly
            // covered edge pixels are left out.
            if (c.getAlpha() >= 200 && c.getBlue() >= 180)
            {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        // Returns a half-open range, e.g. matches in columns 97 to 102 give [97, 103). It is empty
        // when nothing matched. Gaps between matches are not detected: the range runs from the
        // leftmost match to the rightmost.
        return first < 0 ? juce::Range<int>() : juce::Range<int> (first, last + 1);
    }
}

//==============================================================================
TEST (LookAndFeelTest, ConstructorColourTable)
{
    SallowenLookAndFeel lf;
    // Each entry pairs a JUCE colour ID with the exact ARGB word the constructor must register.
    // Entries with alpha 00 must still count as specified.
    const std::pair<int, juce::uint32> table[] = {
        { juce::Slider::textBoxTextColourId, 0xd9e6c891 },
        { juce::Slider::textBoxBackgroundColourId, 0x00000000 },
        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::Slider::textBoxHighlightColourId, 0x4cc8a078 },
        { juce::PopupMenu::backgroundColourId, 0xff302319 },
        { juce::PopupMenu::textColourId, 0xffe6c891 },
        { juce::PopupMenu::headerTextColourId, 0xd9e6c891 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x1fc8a078 },
        { juce::PopupMenu::highlightedTextColourId, 0xffc8a078 },
        { juce::TextEditor::backgroundColourId, 0xff302319 },
        { juce::TextEditor::textColourId, 0xffe6c891 },
        { juce::TextEditor::highlightColourId, 0x40c8a078 },
        { juce::TextEditor::highlightedTextColourId, 0xffc8a078 },
        { juce::TextEditor::outlineColourId, 0x24e6c891 },
        { juce::TextEditor::focusedOutlineColourId, 0x47e6c891 },
        { juce::CaretComponent::caretColourId, 0xd9e6c891 },
        { juce::AlertWindow::backgroundColourId, 0xff2a1c12 },
        { juce::AlertWindow::textColourId, 0xffe6c891 },
        { juce::AlertWindow::outlineColourId, 0x24e6c891 },
    };

    for (const auto& [id, argb] : table)
    {
        // ASSERT rather than EXPECT ends the test at the first unregistered ID, before its colour
        // is compared. std::hex prints the ID in hex in the failure message.
        ASSERT_TRUE (lf.isColourSpecified (id)) << std::hex << id;
        EXPECT_EQ (lf.findColour (id).getARGB(), argb) << std::hex << id;
    }
}

TEST (LookAndFeelTest, FontsComeFromTheEmbeddedTypeface)
{
    SallowenLookAndFeel lf;
    int size = 0;
    // A typeface is expected exactly when the font resource is compiled in, so this test passes in
    // builds with or without it. size is only an out-parameter here.
    const bool embedded = findEmbeddedResource ("IBMPlexSansRegular_ttf", size) != nullptr;
    EXPECT_EQ (lf.typeface != nullptr, embedded);

    // getFont takes a pixel height, and the height is checked even when no typeface loaded.
    const auto font = lf.getFont (8.0f);
    EXPECT_FLOAT_EQ (font.getHeight(), 8.0f);
    if (embedded)
    {
        EXPECT_EQ (font.getTypefacePtr(), lf.typeface);
        // Installed as the default sans-serif: JUCE's widgets write in it too.
        EXPECT_EQ (lf.getTypefaceForFont (juce::Font (12.0f)), lf.typeface);
    }

    // Text buttons use the 8-pixel font whatever their height.
    juce::TextButton button ("x");
    // Heights 10, 24 and 60 cover a button barely taller than the font and ones far taller; all
    // must still give 8.
    for (const int h : { 10, 24, 60 })
        EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, h).getHeight(), 8.0f);
    // PopupItemSizes uses the same 12.5 height to predict item widths.
    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 12.5f);
}

//==============================================================================
TEST (LookAndFeelTest, TooltipWidthIsClampedBetween60And260)
{
    SallowenLookAndFeel lf;
    // A large parent with the mouse in its middle lets the tip fit above, so only the size varies.
    const juce::Rectangle<int> parent (0, 0, 1000, 800);
    const juce::Point<int> mouse (500, 400);

    // A tip about 10 pixels wide still gets the minimum width.
    ASSERT_LT (layoutTooltipText ("ii", 232).getWidth(), 32.0f);
    // A layout narrower than 32 gives width + 28 below 60, so the clamp's lower bound decides.
    EXPECT_EQ (lf.getTooltipBounds ("ii", mouse, parent).getWidth(), 60);

    // A word wider than the 232-pixel layout (about 300 pixels) is capped at 260.
    const juce::String wide = juce::String::repeatedString ("m", 40);
    // Forty m's with no space cannot wrap, so the layout exceeds its 232 wrap width and the upper
    // bound of 260 applies.
    ASSERT_GT (layoutTooltipText (wide, 232).getWidth(), 232.0f);
    EXPECT_EQ (lf.getTooltipBounds (wide, mouse, parent).getWidth(), 260);

    // In between: the laid-out width plus the margins; the height is the layout's plus 22.
    const juce::String text = "room microphone level";
    const auto layout = layoutTooltipText (text, 232);
    const auto bounds = lf.getTooltipBounds (text, mouse, parent);
    EXPECT_EQ (bounds.getWidth(), juce::jlimit (60, 260, (int) std::ceil (layout.getWidth()) + 28));
    EXPECT_EQ (bounds.getHeight(), (int) std::ceil (layout.getHeight()) + 22);

    // Long texts wrap at 232 pixels and grow in height instead.
    const juce::String longText = juce::String::repeatedString ("soft pedal ", 30).trim();
    const auto longLayout = layoutTooltipText (longText, 232);
    EXPECT_GT (longLayout.getNumLines(), 3);
    EXPECT_LE (longLayout.getWidth(), 232.0f);
    // More than three lines of an 11-pixel font must give more than 33 pixels of height.
    EXPECT_GT (lf.getTooltipBounds (longText, mouse, parent).getHeight(), 3 * 11);
}

TEST (LookAndFeelTest, TooltipPlacementOrder)
{
    SallowenLookAndFeel lf;
    const juce::String text = "tip";
    // w and h come from the same formula as getTooltipBounds, so the expected rectangles below can
    // be built by hand.
    const auto [w, h] = tooltipSizeFor (text);
    const juce::Rectangle<int> parent (0, 0, 800, 600);

    // Each candidate sits 28 pixels from the mouse. In left, 2 * (w / 2) rounds an odd width down:
    // w 61 puts the box's right edge at mx − 27.
    const auto above = [&] (int mx, int my) { return juce::Rectangle<int> (mx - w / 2, my - h - 28, w, h); };
    const auto below = [&] (int mx, int my) { return juce::Rectangle<int> (mx - w / 2, my + 28, w, h); };
    const auto right = [&] (int mx, int my) { return juce::Rectangle<int> (mx + 28, my - h / 2, w, h); };
    const auto left = [&] (int mx, int my) { return juce::Rectangle<int> (mx - 28 - 2 * (w / 2), my - h / 2, w, h); };

    struct Case { const char* where; juce::Point<int> mouse; juce::Rectangle<int> expected; };
    // The cases follow the order of preference. Above comes first; then below, when above would
    // leave the parent at the top; then right; then left. When none of the four fits, as at the
    // bottom right corner, above is kept and moved inside the parent.
    const Case cases[] = {
        { "middle: above", { 400, 300 }, above (400, 300) },
        { "top left: below", { 150, 10 }, below (150, 10) },
        { "left edge: right", { 5, 300 }, right (5, 300) },
        { "right edge: left", { 795, 300 }, left (795, 300) },
        { "near the bottom: above", { 400, 595 }, above (400, 595) },
        { "bottom right corner: above, pushed inside", { 798, 598 }, above (798, 598).constrainedWithin (parent) },
    };

    for (const auto& c : cases)
    {
        const auto r = lf.getTooltipBounds (text, c.mouse, parent);
        EXPECT_EQ (r, c.expected) << c.where;
        // Whatever placement is chosen, the result must lie inside the parent.
        EXPECT_TRUE (parent.contains (r)) << c.where;
    }

    // Nothing fits in a parent smaller than the tip: above, constrained (and shrunk) into the parent.
    const juce::Rectangle<int> tiny (0, 0, 40, 30);
    // tiny is 40 by 30 while w is at least 60, so constrainedWithin must also shrink the box to
    // the parent's size.
    EXPECT_EQ (lf.getTooltipBounds (text, { 20, 15 }, tiny), above (20, 15).constrainedWithin (tiny));
}

TEST (LookAndFeelTest, TooltipTextLayout)
{
    // A 200-pixel wrap width is enough for the short text to stay on one line.
    const auto layout = layoutTooltipText ("a quiet tip", 200);
    ASSERT_EQ (layout.getNumLines(), 1);
    const auto& run = *layout.getLine (0).runs.getFirst();
    // layoutTooltipText sets the colour and the 11-pixel font on each glyph run, so they are read
    // from the first run.
    EXPECT_EQ (run.colour.getARGB(), 0x9ee3cfa9u);
    EXPECT_FLOAT_EQ (run.font.getHeight(), 11.0f);
    // A line origin equal to the start of the line bounds means justification added no left
    // offset.
    EXPECT_FLOAT_EQ (layout.getLine (0).lineOrigin.x - layout.getLine (0).getLineBoundsX().getStart(), 0.0f); // left-aligned

    // Line spacing 2 adds two pixels per line break.
    const auto one = layoutTooltipText ("word", 30);
    // At a 30-pixel wrap width "word word" breaks into two lines each as tall as "word" alone, so
    // the extra height is the spacing, within about half a pixel.
    const auto two = layoutTooltipText ("word word", 30);
    ASSERT_EQ (two.getNumLines(), 2);
    EXPECT_NEAR (two.getHeight() - 2.0f * one.getHeight(), 2.0f, 0.51f);
}

TEST (LookAndFeelTest, TooltipDrawsTintInsideTheFrameAndTheText)
{
    SallowenLookAndFeel lf;
    const int w = 140, h = 44;
    // The tooltip fills the whole w by h image, so frame, tint and text positions are relative to
    // its corner.
    const auto image = render (w, h, [&] (juce::Graphics& g) { lf.drawTooltip (g, "tip", w, h); });

    // Outside the inset frame nothing; inside, the dark tint 0xad0d0b09 where no ink or text falls.
    EXPECT_EQ (alphaAt (image, 1, 1), 0);
    EXPECT_EQ (alphaAt (image, w - 2, h - 2), 0);
    // (110, 30) is right of the short text and clear of the frame, so only the tint shows there.
    const auto tint = image.getPixelAt (110, 30);
    EXPECT_EQ (tint.getAlpha(), 0xad);
    EXPECT_LE (rgbDistance (tint, juce::Colour (0xff0d0b09)), 2);

    // The text sits in (14, 10, w − 28, h − 20), in cream over the tint.
    const auto text = strongestPixel (image, { 14, 10, 40, 24 });
    EXPECT_GT (text.getRed(), 60);
    int brightOutsideText = 0;
    // Scans x from 60 to w − 8 and y inside the frame, which a three-letter tip cannot reach. Any
    // red above 60 there means stray bright drawing.
    for (int y = 8; y < h - 8; ++y)
        for (int x = 60; x < w - 8; ++x)
            brightOutsideText += image.getPixelAt (x, y).getRed() > 60 ? 1 : 0;
    EXPECT_EQ (brightOutsideText, 0);

    // The ink frame runs along the inset rectangle.
    EXPECT_GT (strongestPixel (image, { 40, 2, 60, 6 }).getRed(), 40);
}

//==============================================================================
TEST (LookAndFeelTest, SliderThumbRadius)
{
    SallowenLookAndFeel lf;

    struct Case { juce::Slider::SliderStyle style; int w, h; bool fader; int radius; };
    // In these cases a plain slider's radius is half its cross size capped at 12: a height of 30
    // gives 12, 11 gives 5, a width of 16 gives 8 and 40 gives 12. The fader property gives 4 for
    // the horizontal and bar styles only.
    const Case cases[] = {
        { juce::Slider::LinearHorizontal, 200, 30, false, 12 },
        { juce::Slider::LinearHorizontal, 200, 11, false, 5 },  // half the height, truncated
        { juce::Slider::LinearHorizontal, 200, 30, true, 4 },
        { juce::Slider::LinearBar, 200, 30, true, 4 },
        { juce::Slider::LinearVertical, 16, 200, false, 8 },
        { juce::Slider::LinearVertical, 16, 200, true, 8 },     // the fader style is horizontal only
        { juce::Slider::LinearVertical, 40, 200, false, 12 },
    };

    for (const auto& c : cases)
    {
        juce::Slider slider (c.style, juce::Slider::NoTextBox);
        slider.setSize (c.w, c.h);
        if (c.fader)
            slider.getProperties().set ("master_fader", false); // its presence counts, not its value
        // The failure message names the size and whether the fader property was set.
        EXPECT_EQ (lf.getSliderThumbRadius (slider), c.radius) << c.w << "x" << c.h << (c.fader ? " fader" : "");
    }
}

TEST (LookAndFeelTest, MasterFaderThumbStaysInsideTheSlider)
{
    SallowenLookAndFeel lf;
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.getProperties().set ("master_fader", true);
    // The range −60..6 contains 0, so the zero mark is drawn.
    slider.setRange (-60.0, 6.0);
    slider.setSize (200, 20);
    // The look-and-feel is attached for the test's duration and detached at its end.
    slider.setLookAndFeel (&lf);

    // Passes 0 and 200 as the minimum and maximum positions, with position as the thumb centre;
    // the slider has no text box.
    const auto draw = [&] (float position)
    {
        return render (200, 20, [&] (juce::Graphics& g)
        { lf.drawLinearSlider (g, 0, 0, 200, 20, position, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider); });
    };

    // The thumb is 7 wide, centred on the position but clamped so that it never leaves the slider:
    // at position 0 it is drawn from x = 0 (its row 3 is clear of the rounded corners).
    const int row = 10 - 7 + 3;
    struct Case { float position; int first, end; };
    // Centred on 0 or 2, the 7-wide thumb would stick out on the left, so it starts at 0. At 100
    // it spans 96.5 to 103.5, and only the fully covered columns 97 to 102 pass thumbColumns. At
    // 200 it is pushed back to 193..199.
    for (const auto& c : { Case { 0.0f, 0, 7 }, Case { 2.0f, 0, 7 }, Case { 100.0f, 97, 103 }, Case { 200.0f, 193, 200 } })
    {
        const auto columns = thumbColumns (draw (c.position), row);
        EXPECT_EQ (columns.getStart(), c.first) << c.position;
        EXPECT_EQ (columns.getEnd(), c.end) << c.position;
    }

    // The resting thumb is light cream at alpha 235 (its top row, above the shadow).
    const auto body = draw (100.0f).getPixelAt (100, 10 - 7);
    EXPECT_NEAR (body.getAlpha(), 235, 3);
    EXPECT_LE (rgbDistance (body, juce::Colour (0xffe6d9c8)), 12);

    // The zero mark (the range crosses 0): a faint cream tick 8 high at the position of value 0. Compared with
    // the same drawing for a range that does not cross 0, only the mark's columns change, and only its rows.
    const float x0 = slider.getPositionOfValue (0.0);
    const auto withMark = draw (20.0f);
    // The range 1..6 excludes 0, so the second image differs only by the missing mark. The thumb
    // at 20 is far from x0, near 178.5.
    slider.setRange (1.0, 6.0);
    const auto noMark = draw (20.0f);
    juce::Rectangle<int> changed;
    // changed is started from the first differing pixel and then grows to the union of every
    // differing pixel.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x)
            if (withMark.getPixelAt (x, y) != noMark.getPixelAt (x, y))
                changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : changed.getUnion ({ x, y, 1, 1 });
    ASSERT_FALSE (changed.isEmpty());
    // The mark must stay within one pixel column of x0 and within 4 rows above or below the centre
    // row 10, i.e. 8 rows high.
    EXPECT_GE (changed.getX(), (int) std::floor (x0 - 0.5f));
    EXPECT_LE (changed.getRight(), (int) std::ceil (x0 + 0.5f));
    EXPECT_GE (changed.getY(), 10 - 4);
    EXPECT_LE (changed.getBottom(), 10 + 4);
    // Value 0 lies 60/66 of the way from −60 to 6. With 4-pixel insets the track is 192 wide, so 4
    // + 174.5 ≈ 178.5.
    EXPECT_NEAR (x0, 4.0f + 60.0f / 66.0f * 192.0f, 0.5f); // between the thumb-radius insets (4 each side)

    slider.setLookAndFeel (nullptr);
}

TEST (LookAndFeelTest, OtherLinearSlidersKeepJucesDrawing)
{
    SallowenLookAndFeel lf;
    juce::LookAndFeel_V4 plain;
    // Runs once without and once with master_fader, showing that a vertical slider ignores the
    // property.
    for (const bool fader : { false, true })
    {
        juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        slider.setSize (20, 200);
        if (fader)
            slider.getProperties().set ("master_fader", true);

        // Position 100 with minimum 200 and maximum 0: for a vertical slider the maximum is at the
        // top.
        const auto mine = render (20, 200, [&] (juce::Graphics& g)
        { lf.drawLinearSlider (g, 0, 0, 20, 200, 100.0f, 200.0f, 0.0f, juce::Slider::LinearVertical, slider); });
        const auto juces = render (20, 200, [&] (juce::Graphics& g)
        { plain.drawLinearSlider (g, 0, 0, 20, 200, 100.0f, 200.0f, 0.0f, juce::Slider::LinearVertical, slider); });

        int different = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 20; ++x)
                different += mine.getPixelAt (x, y) != juces.getPixelAt (x, y) ? 1 : 0;
        // Even one pixel that differs from LookAndFeel_V4's drawing fails the test.
        EXPECT_EQ (different, 0);
    }
}

//==============================================================================
TEST (LookAndFeelTest, DoorButtonWithEmptyTextDrawsNothing)
{
    ButtonScene scene (true, "");
    for (const bool lit : { false, true })
    {
        // Neither the underline nor the text may leave ink for empty text, whether lit or not.
        EXPECT_EQ (countInked (scene.background (lit, false)), 0);
        EXPECT_EQ (countInked (scene.text (lit, false)), 0);
    }
}

TEST (LookAndFeelTest, DoorButtonUnderlineSpansTheTrackedText)
{
    ButtonScene scene (true);
    // The door text is expected in an 11-pixel sans font with 0.08 extra kerning.
    const auto font = sansFont (11.0f).withExtraKerningFactor (0.08f);
    // u is the rounded-up text width plus 0.08 × font height × 7, about 6.2 pixels for a height of
    // 11.
    const float u = std::ceil (stringWidth (font, "settings")) + 0.08f * font.getHeight() * 7.0f;

    scene.button.setToggleState (true, juce::dontSendNotification); // the most opaque underline: finest coverage
    const auto image = scene.background (false, false);
    const auto ink = inkBounds (image);
    ASSERT_FALSE (ink.isEmpty());
    // One pixel high, at h / 2 + font height / 2 + 3, centred, u wide (its ends partly covered pixels).
    const float top = 15.0f + font.getHeight() / 2.0f + 3.0f;
    // For an 11-pixel font, top is 15 + 5.5 + 3 = 23.5, so the ink must lie in rows 23 and 24.
    EXPECT_GE (ink.getY(), (int) std::floor (top));
    EXPECT_LE (ink.getBottom(), (int) std::ceil (top + 1.0f));
    // 0x73 is the toggled underline's alpha, so alpha / 0x73 gives each pixel's covered fraction,
    // and the sum over the ink gives the covered width.
    float coveredWidth = 0.0f;
    for (int x = ink.getX(); x < ink.getRight(); ++x)
        for (int y = ink.getY(); y < ink.getBottom(); ++y)
            coveredWidth += (float) alphaAt (image, x, y) / (float) 0x73;
    EXPECT_NEAR (coveredWidth, u, 1.0f);
    // The ink's left and right edges summing to about 120 means it is centred in the 120-pixel
    // button.
    EXPECT_NEAR (ink.getX() + ink.getRight(), 120, 1);
}

TEST (LookAndFeelTest, DoorButtonColours)
{
    struct Case { const char* state; bool toggled, lit, down; juce::uint32 underline, text; };
    // underline and text are ARGB words; shifting right by 24 takes their alpha byte.
    const Case cases[] = {
        { "resting", false, false, false, 0x21e3cfa9, 0x9ee3cfa9 },
        { "hovered", false, true, false, 0x47e3cfa9, 0xffe6d9c8 },
        { "pressed", false, false, true, 0x47e3cfa9, 0xffe6d9c8 },
        { "toggled", true, true, false, 0x73c99e63, 0xffc99e63 },
    };

    for (const auto& c : cases)
    {
        // A new scene for each case keeps the toggle state from one case out of the next.
        ButtonScene scene (true);
        scene.button.setToggleState (c.toggled, juce::dontSendNotification);

        // The underline's two half-covered rows add up to the colour's alpha.
        const auto background = scene.background (c.lit, c.down);
        const auto ink = inkBounds (background);
        // The centre column avoids the underline's partly covered ends.
        const int x = ink.getCentreX();
        int alphaSum = 0;
        for (int y = ink.getY(); y < ink.getBottom(); ++y)
            alphaSum += alphaAt (background, x, y);
        EXPECT_NEAR (alphaSum, (int) (c.underline >> 24), 2) << c.state;
        EXPECT_LE (rgbDistance (strongestPixel (background, ink), juce::Colour (c.underline)), 6) << c.state;

        // The text: its most opaque pixels are in the text colour, no more opaque than it.
        const auto text = scene.text (c.lit, c.down);
        const auto strongest = strongestPixel (text, text.getBounds());
        // Antialiasing can leave thin glyphs short of full coverage, so the strongest pixel must
        // lie between three quarters of the text alpha and the alpha itself.
        EXPECT_LE (strongest.getAlpha(), (int) (c.text >> 24)) << c.state;
        EXPECT_GE (strongest.getAlpha(), (int) (c.text >> 24) * 3 / 4) << c.state;
        EXPECT_LE (rgbDistance (strongest, juce::Colour (c.text)), 6) << c.state;
    }
}

TEST (LookAndFeelTest, PlainTextButtonColours)
{
    struct Case { const char* state; bool lit, down; juce::uint32 body; };
    // Pressed wins over hovered: both pressed cases expect the same body colour.
    const Case cases[] = {
        { "resting", false, false, 0xff3e2f23 },
        { "hovered", true, false, 0xff4f4137 },
        { "pressed", false, true, 0xff35281e },
        { "pressed while hovered", true, true, 0xff35281e },
    };

    int restingEdge = 0, litEdge = 0;
    for (const auto& c : cases)
    {
        ButtonScene scene (false);
        const auto image = scene.background (c.lit, c.down);
        // The centre pixel (60, 15) is clear of the outline.
        EXPECT_EQ (image.getPixelAt (60, 15).getARGB(), c.body) << c.state;
        // The outline lightens the edge: white at 0.28 when hovered, 0.14 otherwise.
        const int edge = image.getPixelAt (60, 0).getRed();
        EXPECT_GT (edge, juce::Colour (c.body).getRed() / 2) << c.state;
        if (! c.lit && ! c.down) restingEdge = edge - juce::Colour (c.body).getRed() / 2;
        if (c.lit && ! c.down) litEdge = edge - juce::Colour (c.body).getRed() / 2;
    }
    EXPECT_GT (litEdge, restingEdge);
}

TEST (LookAndFeelTest, ToggleButtonsArePills)
{
    SallowenLookAndFeel lf;
    juce::ToggleButton button;
    button.setSize (60, 20);

    // Only the toggle state changes between the two images; the highlighted and down flags stay
    // false.
    const auto draw = [&] { return render (60, 20, [&] (juce::Graphics& g) { lf.drawToggleButton (g, button, false, false); }); };

    const auto off = draw();
    // The off state fills the middle with an opaque colour.
    EXPECT_EQ (off.getPixelAt (30, 10).getARGB(), 0xff302319u);
    // Rounded ends: the corner pixel stays clear.
    EXPECT_EQ (alphaAt (off, 1, 1), 0);

    button.setToggleState (true, juce::dontSendNotification);
    const auto on = draw();
    const auto fill = on.getPixelAt (30, 10);
    // When on, the fill is a nearly transparent wash of alpha 0x0f, within 1.
    EXPECT_NEAR (fill.getAlpha(), 0x0f, 1);
    EXPECT_LE (rgbDistance (fill, juce::Colour (0xffc8a078)), 12);
}

//==============================================================================
TEST (LookAndFeelTest, SeparatorDrawsOnlyItsLine)
{
    SallowenLookAndFeel lf;
    const juce::Colour red (juce::Colours::red);
    // Sets the separator flag along with every other flag, text, shortcut and colour, showing that
    // a separator ignores all of them.
    const auto image = render (200, 8, [&] (juce::Graphics& g)
    { lf.drawPopupMenuItem (g, { 0, 0, 200, 8 }, true, true, true, true, true, "text", "Ctrl+X", nullptr, &red); });

    const auto ink = inkBounds (image);
    EXPECT_EQ (ink, juce::Rectangle<int> (12, 3, 176, 2)); // (12, 3.5, 176, 1): two half rows
    for (int y = 3; y < 5; ++y)
        EXPECT_LE (rgbDistance (image.getPixelAt (100, y), juce::Colour (0xffe3cfa9)), 10); // alpha 16: coarse
    // The two half-covered rows add up to the line colour's alpha, 0x21.
    EXPECT_NEAR (alphaAt (image, 100, 3) + alphaAt (image, 100, 4), 0x21, 2);
}

TEST (LookAndFeelTest, PopupItemHighlightTickAndTextColours)
{
    SallowenLookAndFeel lf;
    const juce::Rectangle<int> area (0, 0, 200, 24);
    // Only the active, highlighted and ticked flags and the colour vary; the separator flag is
    // false and there is no shortcut or icon.
    const auto draw = [&] (bool active, bool highlighted, bool ticked, const juce::Colour* colour)
    {
        return render (200, 24, [&] (juce::Graphics& g)
        { lf.drawPopupMenuItem (g, area, false, active, highlighted, ticked, false, "item", {}, nullptr, colour); });
    };

    // Highlighted and active: the amber wash from x 4, y 1.
    const auto lit = draw (true, true, false, nullptr);
    // (190, 12) is right of the short label, so only the wash shows there.
    const auto wash = lit.getPixelAt (190, 12);
    EXPECT_NEAR (wash.getAlpha(), 0x1f, 1);
    // Row 0 stays clear because the wash starts at y 1.
    EXPECT_EQ (alphaAt (lit, 190, 0), 0);
    EXPECT_EQ (alphaAt (draw (false, true, false, nullptr), 190, 12), 0); // inactive: no wash

    // A ticked item gets an amber dot of diameter 6 around (12, 12).
    const auto ticked = draw (true, false, true, nullptr);
    // (12, 12) is the dot's centre and fully covered. (12, 7) is 5 pixels up, outside the radius
    // of 3.
    EXPECT_LE (rgbDistance (ticked.getPixelAt (12, 12), juce::Colour (0xffc99e63)), 2);
    EXPECT_EQ (ticked.getPixelAt (12, 12).getAlpha(), 255);
    EXPECT_EQ (alphaAt (ticked, 12, 7), 0);
    EXPECT_EQ (alphaAt (draw (true, false, false, nullptr), 12, 12), 0);

    // Text colours: passed colour, else light cream when highlighted or ticked, dim cream at rest, faint inactive.
    const juce::Colour green (0xff20c040);
    struct Case { const char* state; bool active, highlighted, ticked; const juce::Colour* colour; juce::uint32 expected; };
    // An explicit colour overrides the states; otherwise ticked, resting and inactive each get
    // their own colour.
    const Case cases[] = {
        { "given colour", true, false, false, &green, 0xff20c040 },
        { "resting", true, false, false, nullptr, 0x8ce3cfa9 },
        { "inactive", false, false, false, nullptr, 0x47e3cfa9 },
        { "ticked", true, false, true, nullptr, 0xffe6d9c8 },
    };
    for (const auto& c : cases)
    {
        const auto image = draw (c.active, c.highlighted, c.ticked, c.colour);
        // The text area begins at x 24, right of the tick column.
        const juce::Rectangle<int> textArea (24, 0, 168, 24);
        EXPECT_GE (inkBounds (image).getRight(), 24) << c.state;
        const auto text = strongestPixel (image, textArea);
        EXPECT_LE (text.getAlpha(), (int) (c.expected >> 24)) << c.state;
        EXPECT_GE (text.getAlpha(), (int) (c.expected >> 24) * 3 / 4) << c.state;
        EXPECT_LE (rgbDistance (text, juce::Colour (c.expected)), 8) << c.state;
        // The left 24 columns carry ink only when the item is ticked.
        EXPECT_EQ (inkBounds (image.getClippedImage ({ 0, 0, 24, 24 })).isEmpty(), ! c.ticked) << c.state;
    }
}

TEST (LookAndFeelTest, PopupItemSizes)
{
    SallowenLookAndFeel lf;
    int w = 0, h = 0;
    // Standard heights 0, 17 and 40 show that the sizes ignore the standard height.
    for (const int standard : { 0, 17, 40 })
    {
        // A separator is always 100 by 8.
        lf.getIdealPopupMenuItemSize ("", true, standard, w, h);
        EXPECT_EQ (w, 100);
        EXPECT_EQ (h, 8);

        lf.getIdealPopupMenuItemSize ("werckmeister iii", false, standard, w, h);
        // A normal item is its text width at 12.5 pixels, rounded up, plus 48, and 24 high.
        EXPECT_EQ (w, (int) std::ceil (stringWidth (sansFont (12.5f), "werckmeister iii")) + 48);
        EXPECT_EQ (h, 24);
    }
}

TEST (LookAndFeelTest, PopupMenuBackgroundAndSectionHeader)
{
    SallowenLookAndFeel lf;
    const auto background = render (160, 100, [&] (juce::Graphics& g) { lf.drawPopupMenuBackground (g, 160, 100); });
    // The centre and the corner pixel share the card colour, so the card covers the whole area.
    EXPECT_EQ (background.getPixelAt (80, 50).getARGB(), 0xff0d0b09u);
    EXPECT_EQ (background.getPixelAt (0, 0).getARGB(), 0xff0d0b09u);
    // The ink frame along the inset rectangle is lighter than the card.
    EXPECT_GT (brightest (background, { 40, 2, 80, 6 }), 0x20);

    // The header is drawn in a 200 by 30 area, and its ink must stay at its bottom, from x 12 on.
    const auto header = render (200, 30, [&] (juce::Graphics& g) { lf.drawPopupMenuSectionHeader (g, { 0, 0, 200, 30 }, "temperament"); });
    const auto ink = inkBounds (header);
    ASSERT_FALSE (ink.isEmpty());
    EXPECT_GE (ink.getX(), 12);
    EXPECT_LE (ink.getBottom(), 28);
    EXPECT_GT (ink.getY(), 10); // at the bottom of the area
    const auto strongest = strongestPixel (header, ink);
    // The header text is never more opaque than alpha 0x73.
    EXPECT_LE (strongest.getAlpha(), 0x73);
    EXPECT_LE (rgbDistance (strongest, juce::Colour (0xffe3cfa9)), 6);
}

TEST (LookAndFeelTest, CornerResizerColourFollowsTheMouse)
{
    SallowenLookAndFeel lf;
    struct Case { bool over, dragging; juce::uint32 colour; };
    // The colour follows the mouse state; dragging gives the strongest.
    for (const auto& c : { Case { false, false, 0x47e3cfa9 }, Case { true, false, 0x73e3cfa9 }, Case { true, true, 0xffc99e63 } })
    {
        const auto image = render (24, 24, [&] (juce::Graphics& g) { lf.drawCornerResizer (g, 24, 24, c.over, c.dragging); });
        const auto strongest = strongestPixel (image, image.getBounds());
        // The strongest pixel may exceed the colour's alpha by one rounding step, and may fall to
        // three fifths of it on thin strokes.
        EXPECT_LE (strongest.getAlpha(), (int) (c.colour >> 24) + 1);
        EXPECT_GE (strongest.getAlpha(), (int) (c.colour >> 24) * 3 / 5);
        EXPECT_LE (rgbDistance (strongest, juce::Colour (c.colour)), 6);
        // The three strokes run in the lower right half (below the diagonal from top right to bottom left).
        EXPECT_EQ (countInked (image.getClippedImage ({ 0, 0, 8, 8 })), 0);
    }
}

//==============================================================================
TEST (LookAndFeelTest, ValueLabelDrawsBackgroundTextAndOutline)
{
    // ValueLabelLookAndFeel is tested on its own, without SallowenLookAndFeel.
    ValueLabelLookAndFeel lf;
    juce::Component parent;
    juce::Label label;
    parent.setSize (200, 40);
    // The label sits in a parent so that disabling the parent disables the label too.
    parent.addAndMakeVisible (label);
    label.setBounds (0, 0, 120, 24);
    label.setText ("12", juce::dontSendNotification);
    label.setFont (juce::Font (16.0f));
    label.setColour (juce::Label::backgroundColourId, juce::Colour (0xff102030));
    label.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    label.setColour (juce::Label::outlineColourId, juce::Colour (0xffff0000));

    const auto draw = [&] { return render (120, 24, [&] (juce::Graphics& g) { lf.drawLabel (g, label); }); };

    const auto enabled = draw();
    EXPECT_EQ (enabled.getPixelAt (110, 12).getARGB(), 0xff102030u); // background
    EXPECT_EQ (enabled.getPixelAt (0, 12).getARGB(), 0xffff0000u);   // outline
    // The text is white on a dark background, so its brightest value is well above 200.
    const int brightEnabled = brightest (enabled, { 2, 2, 60, 20 }, 1);
    EXPECT_GT (brightEnabled, 200);

    // Disabled through its parent: the text at half alpha, the outline unchanged.
    parent.setEnabled (false);
    const auto disabled = draw();
    EXPECT_EQ (disabled.getPixelAt (0, 12).getARGB(), 0xffff0000u);
    const int brightDisabled = brightest (disabled, { 2, 2, 60, 20 }, 1);
    // 0x20 is subtracted as the level the background alone gives, as the editing case below shows.
    // Disabled text must then be half as bright, within 8.
    EXPECT_NEAR (brightDisabled - 0x20, (brightEnabled - 0x20) / 2, 8);

    // A value with a unit: the unit after the last space is drawn dimmer than the number.
    label.setText ("12 dB", juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    const auto withUnit = draw();
    // numberEnd is the left border plus the rounded-up width of "12", where the unit's space
    // begins.
    const int numberEnd = label.getBorderSize().getLeft() + (int) std::ceil (stringWidth (label.getFont(), "12"));
    const int number = brightest (withUnit, { 0, 2, numberEnd, 20 }, 1);
    // The unit region starts 2 pixels past numberEnd to skip the number's antialiased edge.
    const int unit = brightest (withUnit, { numberEnd + 2, 2, 50, 20 }, 1);
    EXPECT_GT (unit, 0x40);
    // Above the background level, the unit must be less than three quarters as bright as the
    // number.
    EXPECT_LT (unit - 0x20, (number - 0x20) * 3 / 4);
    // Restored so that the editing check sees the plain value again.
    label.setText ("12", juce::dontSendNotification);

    // While being edited the text is not drawn.
    parent.setEnabled (true);
    // ASSERT makes sure the editor really opened before the drawing is judged.
    label.showEditor();
    ASSERT_TRUE (label.isBeingEdited());
    const auto editing = draw();
    // With the editor open only the background is drawn, so the region reads exactly 0x20.
    EXPECT_EQ (brightest (editing, { 2, 2, 60, 20 }, 1), 0x20);
    // Passing true to hideEditor discards the edit.
    label.hideEditor (true);
}
