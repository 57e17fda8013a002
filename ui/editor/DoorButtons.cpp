/*
 * Draws three clickable words in a row, right-aligned, each sitting on an underline, and reports a
 * click by the door's index. resized lays out a text rectangle and a taller click rectangle for
 * each word, working in from the right edge. paint reads each door's hover animator value and the
 * selected index to choose colours and underline images. mouseMove and mouseExit retarget the
 * animators, and each animator's change callback repaints only its own word. hoveredDoor also
 * picks the tooltip, so layout, hit testing, clicks and tooltips all use the index order of
 * doorNames.
 */
#include "ui/editor/DoorButtons.h"

#include "ui/editor/MomentStrip.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"

namespace doorButtons
{
    constexpr int hoverMs = 120;              // the toolkit's hover ease
    constexpr float labelTracking = 0.08f;    // letter spacing of the door words, in font heights
    constexpr int textHeight = 22;            // the words and underline sit in the bottom 22 px of the row
    constexpr int hitMargin = 6;              // a door's click area reaches this far past its word on each side
    constexpr int textGap = 24;               // between two words; leaves 12 px between click areas
    constexpr int underlineSpace = 2;         // under the text, above the underline's centre
    constexpr int repaintMargin = 4;          // a hover repaint covers the underline's soft edges
    constexpr juce::uint32 amber = 0xffc99e63;
    constexpr juce::uint32 labelColour = 0x9ee3cfa9;
    constexpr juce::uint32 lightCream = 0xffe6d9c8;
    constexpr juce::uint32 lightCreamRgb = 0x00e6d9c8;
    constexpr juce::uint32 selectedLine = 0x73c99e63;
    constexpr juce::uint32 idleLine = 0x21e3cfa9;
    constexpr juce::uint32 hoverLine = 0x47e3cfa9;
}

// The index here is the door index everywhere: layout, hit testing, onDoorClicked and the tooltip
// switch all use this order.
const std::array<const char*, DoorButtons::numDoors> DoorButtons::doorNames { "workbench", "response", "finish" };

DoorButtons::DoorButtons()
{
    labelFont = sansFont (11.0f).withExtraKerningFactor (doorButtons::labelTracking);
    for (size_t i = 0; i < hoverAnimators.size(); ++i)
    {
        hoverAnimators[i] = std::make_unique<HoverAnimator> (0.0f, doorButtons::hoverMs);
        // The callback captures the index by value, so each animator repaints only its own word
        // and underline. The area is grown by repaintMargin and clipped to the component, and the
        // repaint is skipped when nothing is left, such as before the first layout.
        hoverAnimators[i]->onChange = [this, i] {
            const auto area = textAreas[i].expanded (doorButtons::repaintMargin).getIntersection (getLocalBounds());
            if (! area.isEmpty())
                repaint (area);
        };
    }
}

DoorButtons::~DoorButtons() = default;

void DoorButtons::setSelectedDoor (int door)
{
    if (door == selectedDoor)
        return;
    selectedDoor = door;
    repaint();
}

int DoorButtons::hitTestDoor (juce::Point<int> position) const
{
    // textGap is larger than twice hitMargin, so neighbouring hit areas never overlap and the
    // first match is the only one. Points in the 12 px between them give -1.
    for (int i = 0; i < numDoors; ++i)
        if (hitAreas[(size_t) i].contains (position))
            return i;
    return -1;
}

void DoorButtons::resized()
{
    using namespace doorButtons;
    const int W = getWidth(), H = getHeight();
    const int textY = std::max (0, H - textHeight);
    int right = W;
    // Works from the last door leftwards so the words end flush with the right edge. Example: W =
    // 300, H = 28, "finish" 40 px wide gives a text area at x 260..300, y 6..28, and a hit area at
    // x 254..306 over the full height. The next word then ends at 236.
    for (int i = numDoors - 1; i >= 0; --i)
    {
        const int d = trackedTextWidth (labelFont, doorNames[(size_t) i], labelTracking);
        textAreas[(size_t) i] = { right - d, textY, d, H - textY };
        hitAreas[(size_t) i] = { right - d - hitMargin, 0, d + 2 * hitMargin, H };
        // Hit areas span the full row height, so the pointer need not be on the word. The
        // rightmost area reaches hitMargin px past the component's edge.
        right -= d + textGap;
    }
}

void DoorButtons::paint (juce::Graphics& g)
{
    using namespace doorButtons;
    g.setFont (labelFont);
    for (int i = 0; i < numDoors; ++i)
    {
        const float v = hoverAnimators[(size_t) i]->value;
        const auto& t = textAreas[(size_t) i];
        const bool selected = i == selectedDoor;

        // The selected door ignores hover and stays amber. The others blend from the label colour
        // towards light cream by v.
        g.setColour (selected ? juce::Colour (amber)
                              : juce::Colour (labelColour).interpolatedWith (juce::Colour (lightCream), v));
        // The text rectangle stops underlineSpace px above the area's bottom, which leaves the
        // last pixel row free for the underline.
        g.drawText (doorNames[(size_t) i], juce::Rectangle<int> (t.getX(), t.getY(), t.getWidth(),
                                                                 std::max (0, t.getHeight() - underlineSpace)),
                    juce::Justification::centredBottom, false);

        const float x = (float) t.getX(), w = (float) t.getWidth();
        const float y = (float) (t.getBottom() - 1);
        // Used only when no underline image was drawn (drawUiImagePart returned false): a flat 1
        // px line on the text area's bottom row.
        const auto fallbackLine = [&] (juce::Colour colour) {
            g.setColour (colour);
            g.fillRect (juce::Rectangle<int> (t.getX(), t.getBottom() - 1, t.getWidth(), 1));
        };

        if (selected)
        {
            // The selected door gets the title underline tinted amber, and it never gets the idle
            // or hover underlines below.
            if (! drawUiImagePart (g, uiA5UnderlineTitle, x, w, y, juce::Colour (amber), UiImagePart::whole))
                fallbackLine (juce::Colour (selectedLine));
            continue;
        }

        // The idle and hover underlines crossfade: idle alpha is 255*(1-v) and hover alpha is
        // 255*v. At v = 0.5 both are 128, because roundToInt rounds 127.5 up.
        bool drawn = drawUiImagePart (g, uiA5UnderlineIdle, x, w, y,
                                      juce::Colour (lightCreamRgb).withAlpha ((juce::uint8) juce::roundToInt (
                                          255.0f * (1.0f - v))),
                                      UiImagePart::whole);
        // The hover image is skipped while v is essentially zero. drawn ORs both results, so the
        // fallback line appears only when neither image drew.
        if (v > 0.001f)
            drawn = drawUiImagePart (g, uiA5UnderlineHover, x, w + 2.0f, y,
                                     juce::Colour (lightCreamRgb).withAlpha ((juce::uint8) juce::roundToInt (255.0f * v)),
                                     UiImagePart::whole)
                    || drawn;
        if (! drawn)
            fallbackLine (juce::Colour (idleLine).interpolatedWith (juce::Colour (hoverLine), v));
    }
}

void DoorButtons::mouseMove (const juce::MouseEvent& event)
{
    const int i = hitTestDoor (event.getPosition());
    if (i == hoveredDoor)
        return;
    hoveredDoor = i;
    setMouseCursor (i >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    // Every door gets a new target, so the door just left eases back to 0 while the new one eases
    // to 1.
    for (int d = 0; d < numDoors; ++d)
        hoverAnimators[(size_t) d]->setTarget (d == i ? 1.0f : 0.0f);
}

void DoorButtons::mouseExit (const juce::MouseEvent&)
{
    if (hoveredDoor == -1)
        return;
    hoveredDoor = -1;
    for (auto& animator : hoverAnimators)
        animator->setTarget (0.0f);
}

void DoorButtons::mouseDown (const juce::MouseEvent& event)
{
    const int i = hitTestDoor (event.getPosition());
    // A click between doors (index -1), or one made before the face sets the callback, does
    // nothing.
    if (i >= 0 && onDoorClicked)
        onDoorClicked (i);
}

juce::String DoorButtons::getTooltip()
{
    // Keyed on the hovered door, so the tooltip follows the door under the pointer. Between doors
    // there is no tooltip.
    switch (hoveredDoor)
    {
        case 0: return "the instrument itself: harmonics, una corda, lid, and the four noise layers";
        case 1: return "how the piano answers your hands: the amp envelope, the velocity curve - and its tuning";
        case 2: return "the air around it: reverb, tape, compression - the finishing chain";
        default: return {};
    }
}
