/*
 * Implements the moment drawer: a full-face overlay whose inner Panel lays out moments as tiles in
 * three columns, one per tier, with a save tile after the user moments, over a captured frosted
 * backdrop. rebuild() fills the tile list from the preset manager, resized() places the tiles,
 * builds their outlines and sets the scroll range, and paintPanel() draws them under the current
 * scroll offset. The Panel hands every mouse event to the drawer, which turns presses into loads,
 * menus, scrolling or close requests reported through callbacks. A single timer drives the open
 * and close slides and the hover fades, and stops once nothing moves.
 */
#include "ui/editor/SigilDrawer.h"

#include "processor/PresetManager.h"
#include "ui/editor/HouseDialog.h"
#include "ui/editor/MomentStrip.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/JuceCompat.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"


#include <algorithm>
#include <cmath>

namespace sigilDrawer
{
    // Columns and tiles, in design pixels.
    constexpr int firstColumnX = 55;
    // Column i starts at 55 + 352 * i, leaving 32 px between 320 px columns.
    constexpr int columnStep = 352;
    constexpr int columnWidth = 320;
    constexpr int headerY = 56;
    constexpr int headerHeight = 18;
    // Tiles start 12 px under the headers' bottom edge at 74.
    constexpr int firstTileY = 86;
    constexpr int tileHeight = 72;
    constexpr int tileStep = 84;                 // tile height plus a 12 px gap
    constexpr int columnBottomGap = 12;          // the step's gap, taken off again below the last tile
    constexpr int hintGap = 16;                  // between the user column's bottom and the hint
    constexpr int hintHeight = 16;
    constexpr int hintFitMargin = 32;            // the hint needs this much below the column within H - 12
    constexpr int bottomMargin = 12;
    constexpr int minContentBottom = 56;
    constexpr int closeButtonInsetRight = 44;
    constexpr int closeButtonY = 24;
    constexpr int closeButtonSize = 28;
    constexpr int closeIconSize = 18;

    // Hand-drawn card outlines.
    constexpr float outlineCornerRadius = 5.0f;
    constexpr float outlineAmplitude = 0.9f;
    constexpr float cornerOffsetShare = 0.35f;   // corners wobble less than edges
    constexpr float outlineSampleSpacing = 8.0f; // one profile point per 8 px of outline
    constexpr int minOutlinePoints = 8;

    // Slides and fades.
    constexpr int timerMs = 16;
    // At a 16 ms timer the opening slide takes about 14 ticks and the closing one about 8.
    constexpr float openingMs = 220.0f;
    constexpr float closingMs = 120.0f;
    constexpr float hoverFadeMs = 120.0f;
    constexpr float slideLift = 6.0f;            // the panel settles from 6 px above
    constexpr int closeRepaintMargin = 3;
    constexpr int tileRepaintMargin = 4;

    // The frosted backdrop.
    constexpr float backdropTint = 0.62f;
    constexpr int backdropDustSeed = 6582903;
    // Carries no alpha of its own; paint() adds it with withAlpha from the backdrop's current
    // fade.
    constexpr juce::uint32 plainBackdropRgb = 0x0014100b;

    // Painting.
    constexpr float headerTracking = 0.08f;
    constexpr int headerRuleGap = 12;
    constexpr int headerRuleSeedBase = 9100;
    constexpr int contentInset = 10;
    constexpr int sigilSize = 52;
    constexpr int textRightRoom = 62;            // the sigil and its gap on the right of the texts
    constexpr int nameCaptionGap = 4;
    constexpr float captionLineFactor = 1.3f;
    constexpr float cardArtWidth = 640.0f;       // the card images' opaque size at the design scale x 2
    constexpr float cardArtHeight = 144.0f;
    constexpr float cardHoverStrength = 0.6f;
    constexpr float nameMinHorizontalScale = 0.9f;
    constexpr juce::uint32 closeIdle = 0x8ce3cfa9;
    constexpr juce::uint32 closeLit = 0xffe6d9c8;
    constexpr juce::uint32 headerText = 0x47e3cfa9;
    constexpr juce::uint32 headerRule = 0x21e3cfa9;
    constexpr juce::uint32 hintText = 0x47e3cfa9;
    constexpr juce::uint32 amber = 0xffc99e63;
    constexpr juce::uint32 lightCream = 0xffe6d9c8;
    constexpr juce::uint32 lightCreamRgb = 0x00e6d9c8;
    constexpr juce::uint32 currentCardFill = 0x1fc99e63;
    constexpr juce::uint32 currentOutline = 0x73c99e63;
    constexpr juce::uint32 idleOutline = 0x21e3cfa9;
    constexpr juce::uint32 litOutline = 0x47e3cfa9;
    constexpr juce::uint32 saveSigilIdle = 0x47e3cfa9;
    constexpr juce::uint32 saveSigilLit = 0x8ce3cfa9;
    constexpr float idleSigilAlpha = 0.72f;      // plus 0.28 of the hover
    constexpr juce::uint32 currentCaption = 0xbfc99e63;
    constexpr juce::uint32 idleCaption = 0x47e3cfa9;

    // Scrolling, only when the user's column runs below the drawer.
    constexpr int scrollTrackInsetRight = 20;    // between the close button's column and the edge
    constexpr int scrollTrackWidth = 6;
    constexpr int scrollGrabMargin = 6;          // the track takes presses this far to either side
    constexpr int minThumbHeight = 24;
    constexpr int scrolledTileRoom = 8;          // scrolled tiles pass under the headers' bottom at 78
    constexpr float wheelPixelsPerUnit = 240.0f; // about 36 px per notch of a typical wheel
    constexpr juce::uint32 scrollTrackColour = 0x21e3cfa9;
    constexpr juce::uint32 scrollThumbColour = 0x47e3cfa9;
    constexpr juce::uint32 scrollThumbHeld = 0x8ce3cfa9;
    constexpr int scrollTrackSeed = 9210;

    const char* const monthNames[] = { "jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec" };

    // Clamps to 0..255 and rounds: 0.5 gives 128, and any negative value gives 0.
    juce::uint8 alphaByte (float a)
    {
        if (a <= 0.0f)
            return 0;
        if (a >= 1.0f)
            return 255;
        return (juce::uint8) juce::roundToInt (a * 255.0f);
    }

    float clamp01 (float v) { return juce::jlimit (0.0f, 1.0f, v); }

    /** Moves a value towards its target by at most step; true when it moved. */
    bool moveTowards (float& value, float target, float step)
    {
        // Never overshoots: value 0.9 moving to 1 by a step of 0.3 lands exactly on 1, and the
        // next call returns false.
        if (juce::approximatelyEqual (value, target))
            return false;
        value = value < target ? std::min (target, value + step) : std::max (target, value - step);
        return true;
    }

    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    juce::String hintLine() { return utf8 ("esc \xc2\xb7 click outside \xc2\xb7 click the door again"); }
}

// Indexed by tier, in the same order as the columns and sectionHeaderBounds.
const std::array<const char*, 3> SigilDrawer::headerTexts { "piano", "kelvot: textures from the piano's own voice",
                                                            "omat: yours" };

//==============================================================================
juce::Path makeWobblyRoundedRect (juce::Rectangle<float> area, float cornerRadius, int seed, float amplitude)
{
    // Walks the outline as eight segments clockwise (four edges and four quarter arcs), places
    // points at equal distances along it, and pushes each one outward or inward by a smooth random
    // profile seeded by the caller, so one seed gives the same wobble every time.
    juce::Path path;
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // A box under 4 px on either side gives an empty path, which fills and draws as nothing.
    if (w < 4.0f || h < 4.0f)
        return path;

    // The radius is held to half the shorter side so that edge lengths never go negative: a 319 x
    // 71 box keeps radius 5.
    const float r = std::min (cornerRadius, std::min (w, h) / 2.0f);
    const float pi = juce::MathConstants<float>::pi;

    struct Segment
    {
        bool corner;
        juce::Point<float> a, b;      // edge ends, or the corner's centre in a
        juce::Point<float> normal;
        float a0, a1;                 // corner angles
        float length;
    };
    const float edgeW = w - 2.0f * r, edgeH = h - 2.0f * r, arc = r * pi / 2.0f;
    // Starts on the top edge at (x + r, y); with y growing downwards the top-right corner runs
    // from -pi/2 to 0. Each edge's normal points out of the box, and a corner moves along its own
    // radius.
    const Segment segments[] = {
        { false, { x + r, y }, { x + w - r, y }, { 0.0f, -1.0f }, 0, 0, edgeW },
        { true, { x + w - r, y + r }, {}, {}, -pi / 2.0f, 0.0f, arc },
        { false, { x + w, y + r }, { x + w, y + h - r }, { 1.0f, 0.0f }, 0, 0, edgeH },
        { true, { x + w - r, y + h - r }, {}, {}, 0.0f, pi / 2.0f, arc },
        { false, { x + w - r, y + h }, { x + r, y + h }, { 0.0f, 1.0f }, 0, 0, edgeW },
        { true, { x + r, y + h - r }, {}, {}, pi / 2.0f, pi, arc },
        { false, { x, y + h - r }, { x, y + r }, { -1.0f, 0.0f }, 0, 0, edgeH },
        { true, { x + r, y + r }, {}, {}, pi, 3.0f * pi / 2.0f, arc },
    };

    float total = 0.0f;
    for (const auto& s : segments)
        total += s.length;

    // Example: a 319 x 71 box with radius 5 has edges 309 and 61 and arcs of about 7.85 each,
    // about 771.4 px in total, giving 96 points. Small boxes still get at least 8.
    const int n = std::max (sigilDrawer::minOutlinePoints, juce::roundToInt (total / sigilDrawer::outlineSampleSpacing));
    // Asks for n + 1 offsets while the loop reads only 0..n-1; closeSubPath joins the last point
    // back to the first.
    const auto offsets = smoothRandomProfile (n + 1, seed, amplitude, true);

    for (int k = 0; k < n; ++k)
    {
        float distance = (float) k * total / (float) n;
        size_t index = 0;
        // Subtracts whole segment lengths to find the segment a distance falls in. The index stops
        // at the last corner, so rounding leftovers stay on the outline, and a point exactly at a
        // segment's end keeps t = 1 on that segment.
        while (index + 1 < std::size (segments) && distance > segments[index].length)
        {
            distance -= segments[index].length;
            ++index;
        }
        const auto& s = segments[index];
        // A zero-length edge (radius equal to half a side) gets t = 0 instead of dividing by zero.
        const float t = s.length > 0.0f ? juce::jlimit (0.0f, 1.0f, distance / s.length) : 0.0f;
        const float offset = offsets[(size_t) k];

        juce::Point<float> p;
        if (s.corner)
        {
            const float angle = s.a0 + (s.a1 - s.a0) * t;
            const juce::Point<float> dir (std::cos (angle), std::sin (angle));
            // Corners move only 35% of the profile's offset along their radius, so the rounding
            // keeps its shape.
            p = s.a + dir * r + dir * (sigilDrawer::cornerOffsetShare * offset);
        }
        else
        {
            p = s.a + (s.b - s.a) * t + s.normal * offset;
        }

        if (k == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    path.closeSubPath();
    return path;
}

//==============================================================================
SigilDrawer::Panel::Panel (SigilDrawer& drawer) : owner (drawer) {}

// The panel keeps no state of its own: each event goes to the drawer with its position in panel
// coordinates.
void SigilDrawer::Panel::mouseMove (const juce::MouseEvent& event) { owner.handleHover (event.getPosition()); }
void SigilDrawer::Panel::mouseExit (const juce::MouseEvent&) { owner.clearHover(); }
// Every press lands here; showMomentMenu decides between close, scroll bar, a press beside the
// tiles, the menu and loading.
void SigilDrawer::Panel::mouseDown (const juce::MouseEvent& event) { owner.showMomentMenu (event); }
void SigilDrawer::Panel::paint (juce::Graphics& g) { owner.paintPanel (g); }

void SigilDrawer::Panel::mouseDrag (const juce::MouseEvent& event)
{
    // A drag scrolls only when its press began on the scroll track.
    if (owner.draggingScrollBar)
        owner.dragScrollBar (event.getPosition());
}

void SigilDrawer::Panel::mouseUp (const juce::MouseEvent&)
{
    if (owner.draggingScrollBar)
    {
        owner.draggingScrollBar = false;
        // Repaints the track and its grab margin so the thumb loses its held colour.
        repaint (owner.scrollTrack.expanded (sigilDrawer::scrollGrabMargin));
    }
}

void SigilDrawer::Panel::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // The wheel does nothing while the content fits the drawer.
    if (owner.maxScroll <= 0)
        return;
    // An upward wheel gives a positive deltaY and so lowers the offset; setScrollOffset clamps the
    // result.
    owner.setScrollOffset (owner.scrollOffset - juce::roundToInt (wheel.deltaY * sigilDrawer::wheelPixelsPerUnit));
    // The tiles have moved under a still pointer, so the hovered tile is found again.
    owner.handleHover (event.getPosition());
}

//==============================================================================
SigilDrawer::SigilDrawer (PresetManager& presetManager)
    : presets (presetManager),
      panel (*this)
{
    // The kerning factor equals headerTracking, the same tracking trackedTextWidth is given when
    // paintPanel sizes each header's rule.
    headerFont = sansFont (11.0f).withExtraKerningFactor (sigilDrawer::headerTracking);
    nameFont = serifFont (22.0f);
    captionFont = sansFont (10.0f);

    addAndMakeVisible (panel);
    // Focus lets keyPressed see escape while the drawer is open.
    setWantsKeyboardFocus (true);
    // Stays hidden until open() is called; the tiles below exist before the first layout.
    setVisible (false);
    rebuild();
}

SigilDrawer::~SigilDrawer()
{
    stopTimer();
}

juce::uint32 SigilDrawer::now() const
{
    // When the clock function is set it replaces the millisecond counter, so animation times can
    // be chosen from outside.
    return clock ? clock() : juce::Time::getMillisecondCounter();
}

juce::String SigilDrawer::savedCaption (juce::Time lastWrite)
{
    // JUCE months count from 0; the clamp keeps the index inside monthNames. A file written on the
    // fifth of March reads "saved 5 mar".
    const int month = juce::jlimit (0, 11, lastWrite.getMonth());
    return "saved " + juce::String (lastWrite.getDayOfMonth()) + " " + sigilDrawer::monthNames[month];
}

void SigilDrawer::rebuild()
{
    // Clearing drops every tile's bounds, outline and hover value; resized() must run afterwards
    // before the tiles can be hit or drawn where they belong.
    tiles.clear();

    // Factory moments go first, then user moments, then the save tile. resized() places tiles in
    // vector order, so the save tile always ends the user column.
    for (const auto& moment : PresetManager::getFactoryMoments())
    {
        Tile tile;
        tile.name = moment.name;
        tile.caption = moment.description;
        tile.tier = moment.tier;
        tile.sigil = drawSigil (moment.name);
        tiles.push_back (std::move (tile));
    }

    const auto folder = PresetManager::getMomentsFolder();
    for (const auto& name : presets.getUserMomentNames())
    {
        Tile tile;
        tile.name = name;
        tile.tier = PresetManager::userTier;
        tile.sigil = drawSigil (name);
        const auto file = folder.getChildFile (name + ".xml");
        // A file that cannot be read (gone since the listing) shows the start of the epoch, as an unreadable time.
        const auto written = file.existsAsFile() ? file.getLastModificationTime() : juce::Time (0);
        tile.caption = savedCaption (written);
        tiles.push_back (std::move (tile));
    }

    Tile save;
    save.caption = "tallenna: save this state";
    save.tier = PresetManager::userTier;
    save.isSaveTile = true;
    save.sigil = makeSaveSigil();
    tiles.push_back (std::move (save));

    // Indices may now refer to other tiles, so no tile stays hovered.
    hoveredTile = -1;
}

void SigilDrawer::resized()
{
    const int W = getWidth(), H = getHeight();
    // A drawer with no width is not laid out, keeping its previous bounds and scroll range.
    if (W < 1)
        return;

    std::array<int, 3> bottoms {};
    int lowestTileBottom = 0;
    // Column i takes the tiles whose tier is i, 84 px apart. Example: three user moments and the
    // save tile start at 86, 170, 254 and 338; y ends at 422, and the column's bottom is 410, the
    // last tile's bottom edge.
    for (int i = 0; i < 3; ++i)
    {
        const int x = sigilDrawer::firstColumnX + sigilDrawer::columnStep * i;
        sectionHeaderBounds[(size_t) i] = { x, sigilDrawer::headerY, sigilDrawer::columnWidth, sigilDrawer::headerHeight };
        int y = sigilDrawer::firstTileY;
        for (auto& tile : tiles)
        {
            if (tile.tier != i)
                continue;
            tile.bounds = { x, y, sigilDrawer::columnWidth, sigilDrawer::tileHeight };
            lowestTileBottom = std::max (lowestTileBottom, tile.bounds.getBottom());
            y += sigilDrawer::tileStep;
            if (! tile.isSaveTile)
            {
                const auto b = tile.bounds.toFloat();
                // The outline is inset half a pixel and seeded by the name and tier, so a card
                // keeps the same wobble across rebuilds and layouts.
                tile.cardOutline = makeWobblyRoundedRect (
                    { b.getX() + 0.5f, b.getY() + 0.5f, std::max (0.0f, b.getWidth() - 1.0f),
                      std::max (0.0f, b.getHeight() - 1.0f) },
                    sigilDrawer::outlineCornerRadius, (tile.name + juce::String (tile.tier)).hashCode(), sigilDrawer::outlineAmplitude);
            }
        }
        bottoms[(size_t) i] = y - sigilDrawer::columnBottomGap;
    }

    // The hint sits 16 px under the user column and is hidden when there is not 32 px of room
    // above the bottom margin. Example: column bottom 410 and H 440 give 428 < 442, so no hint. A
    // height of 0 keeps it.
    hintBounds = { sigilDrawer::firstColumnX + sigilDrawer::columnStep * 2, bottoms[2] + sigilDrawer::hintGap, sigilDrawer::columnWidth, sigilDrawer::hintHeight };
    if (H > 0 && H - sigilDrawer::bottomMargin < bottoms[2] + sigilDrawer::hintFitMargin)
        hintBounds = {};

    // At least 56 px of content, plus the hint when shown, plus a 12 px margin; the panel is never
    // taller than the drawer.
    int contentBottom = std::max ({ sigilDrawer::minContentBottom, bottoms[0], bottoms[1], bottoms[2] });
    if (! hintBounds.isEmpty())
        contentBottom = std::max (contentBottom, hintBounds.getBottom());
    contentHeight = contentBottom + sigilDrawer::bottomMargin;
    panel.setBounds (0, 0, W, std::min (H, contentHeight));

    closeButtonBounds = { W - sigilDrawer::closeButtonInsetRight, sigilDrawer::closeButtonY, sigilDrawer::closeButtonSize, sigilDrawer::closeButtonSize };

    // Scrolling only when a tile would otherwise end below the drawer; every layout that fits stays still.
    if (H > 0 && lowestTileBottom > H)
    {
        // Scrolling depends on the lowest tile, not on the content height. Example: lowest tile
        // bottom 410 and H 400 give maxScroll 422 - 400 = 22, and a track from y 86 down to 12 px
        // above the bottom.
        maxScroll = contentHeight - H;
        scrollTrack = { W - sigilDrawer::scrollTrackInsetRight, sigilDrawer::firstTileY, sigilDrawer::scrollTrackWidth,
                        std::max (0, H - sigilDrawer::firstTileY - sigilDrawer::bottomMargin) };
    }
    else
    {
        maxScroll = 0;
        scrollTrack = {};
    }
    // The offset is clamped again, so a range that shrinks or vanishes never leaves tiles scrolled
    // past their end.
    scrollOffset = juce::jlimit (0, maxScroll, scrollOffset);

    // A new size while visible needs a new backdrop of that size; the flag keeps a capture from
    // starting another one.
    if (isVisible() && ! takingBackdrop && (backdrop.getWidth() != W || backdrop.getHeight() != H))
        takeBackdrop();
}

void SigilDrawer::takeBackdrop()
{
    // The flag stays up during the capture so that resized() starts no nested capture and
    // visibilityChanged() does not reset the drawer while it runs.
    takingBackdrop = true;
    backdrop = drawFrostedBackdrop (this, sigilDrawer::backdropTint, sigilDrawer::backdropDustSeed);
    takingBackdrop = false;
}

//==============================================================================
void SigilDrawer::setScrollOffset (int offset)
{
    // Clamped into 0..maxScroll; the panel is repainted only when the offset really changes.
    const int clamped = juce::jlimit (0, maxScroll, offset);
    if (clamped == scrollOffset)
        return;
    scrollOffset = clamped;
    panel.repaint();
}

juce::Rectangle<int> SigilDrawer::getScrolledTileArea() const
{
    // The area starts 8 px above the first tile (at 78), under the headers that end at 74, and
    // runs to the panel's bottom.
    const int top = sigilDrawer::firstTileY - sigilDrawer::scrolledTileRoom;
    return { 0, top, panel.getWidth(), std::max (0, panel.getHeight() - top) };
}

juce::Rectangle<int> SigilDrawer::getScrollThumbBounds() const
{
    // No thumb when nothing scrolls.
    if (maxScroll <= 0 || scrollTrack.isEmpty() || contentHeight <= 0)
        return {};
    const int trackH = scrollTrack.getHeight();
    // Thumb height follows the visible share, at least 24 px and at most the track. Example: H
    // 400, contentHeight 422 and a 302 px track give a 286 px thumb and 16 px of travel.
    const int thumbH = std::min (trackH, std::max (sigilDrawer::minThumbHeight,
                                                   trackH * getHeight() / contentHeight));
    const int travel = trackH - thumbH;
    // Rounds to the nearest pixel: offset 11 of 22 with 16 px of travel gives (176 + 11) / 22 = 8,
    // so the thumb sits 8 px down the track.
    const int y = scrollTrack.getY() + (travel * scrollOffset + maxScroll / 2) / maxScroll;
    return { scrollTrack.getX(), y, scrollTrack.getWidth(), thumbH };
}

bool SigilDrawer::dragScrollBar (juce::Point<int> panelPosition)
{
    const auto thumb = getScrollThumbBounds();
    // Maps pointer travel to offset by maxScroll / travel: with 22 and 16, moving 8 px scrolls 11
    // px from the offset at the press.
    const int travel = scrollTrack.getHeight() - thumb.getHeight();
    if (travel <= 0)
        return false;
    const int dy = panelPosition.y - dragStartY;
    setScrollOffset (dragStartOffset + juce::roundToInt ((float) dy * (float) maxScroll / (float) travel));
    return true;
}

//==============================================================================
int SigilDrawer::tileAt (juce::Point<int> panelPosition) const
{
    // While scrolling, a point over the headers or above the clip finds no tile, even if a
    // scrolled tile lies there in content coordinates.
    if (maxScroll > 0 && ! getScrolledTileArea().contains (panelPosition))
        return -1;
    // Tile bounds live in content coordinates, so the panel point is shifted down by the offset
    // before the test.
    const auto content = panelPosition.translated (0, scrollOffset);
    for (size_t i = 0; i < tiles.size(); ++i)
        if (tiles[i].bounds.contains (content))
            return (int) i;
    return -1;
}

void SigilDrawer::handleHover (juce::Point<int> position)
{
    // The close button takes precedence: over it, no tile is hovered and the cursor becomes a
    // hand.
    const bool inside = closeButtonBounds.contains (position);
    if (inside != closeHovered)
    {
        closeHovered = inside;
        startAnimationTimer();
    }

    if (inside)
    {
        panel.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        if (hoveredTile != -1)
        {
            hoveredTile = -1;
            startAnimationTimer();
        }
        return;
    }

    const int index = tileAt (position);
    if (index != hoveredTile)
    {
        hoveredTile = index;
        startAnimationTimer();
        // The cursor changes only when the hovered index changes.
        panel.setMouseCursor (index < 0 ? juce::MouseCursor::NormalCursor : juce::MouseCursor::PointingHandCursor);
    }
}

void SigilDrawer::clearHover()
{
    // The hovered tile fades out through the timer rather than at once.
    if (hoveredTile >= 0)
    {
        hoveredTile = -1;
        startAnimationTimer();
    }
}

juce::PopupMenu SigilDrawer::buildMomentMenu (int tileIndex) const
{
    juce::PopupMenu menu;
    // Only user moments get a menu; factory tiles, the save tile and a bad index get an empty one,
    // which showMomentMenu does not show. Items 1 and 2 are the ids onMomentMenuResult acts on.
    if (! juce::isPositiveAndBelow (tileIndex, (int) tiles.size()))
        return menu;
    const auto& tile = tiles[(size_t) tileIndex];
    if (tile.tier != PresetManager::userTier || tile.isSaveTile)
        return menu;
    menu.addItem (1, sigilDrawer::utf8 ("rename\xe2\x80\xa6"));
    menu.addItem (2, sigilDrawer::utf8 ("delete\xe2\x80\xa6"));
    return menu;
}

void SigilDrawer::showMomentMenu (const juce::MouseEvent& event)
{
    const auto position = event.getPosition();
    // Checked in order: close button, scroll track, tiles, then anything else as a press beside
    // the tiles.
    if (closeButtonBounds.contains (position))
    {
        if (onCloseRequested)
            onCloseRequested();
        return;
    }

    // The track takes presses 6 px to either side, making the thin bar easier to hit.
    if (maxScroll > 0 && scrollTrack.expanded (sigilDrawer::scrollGrabMargin, 0).contains (position))
    {
        // A press on the track moves the thumb there; dragging from it scrolls.
        const auto thumb = getScrollThumbBounds();
        // A press on the track away from the thumb jumps so the thumb's centre moves to the press;
        // setScrollOffset clamps jumps near either end.
        if (! thumb.expanded (sigilDrawer::scrollGrabMargin, 0).contains (position))
        {
            const int travel = scrollTrack.getHeight() - thumb.getHeight();
            if (travel > 0)
                setScrollOffset (juce::roundToInt ((float) (position.y - scrollTrack.getY() - thumb.getHeight() / 2)
                                                   * (float) maxScroll / (float) travel));
        }
        // The drag's start is recorded after the jump, so dragging carries on from the new offset.
        draggingScrollBar = true;
        dragStartOffset = scrollOffset;
        dragStartY = position.y;
        panel.repaint (scrollTrack.expanded (sigilDrawer::scrollGrabMargin));
        return;
    }

    const int index = tileAt (position);
    if (index < 0)
    {
        // The point is converted from panel to drawer coordinates before it is reported.
        pressedAway (getLocalPoint (&panel, position));
        return;
    }

    // Copied: the callbacks below may rebuild the tiles.
    const auto name = tiles[(size_t) index].name;
    const bool isSaveTile = tiles[(size_t) index].isSaveTile;
    // A right press opens the menu; the callback gets only a SafePointer and a copy of the name,
    // since the drawer may be gone or rebuilt by the time a choice arrives.
    if (event.mods.isRightButtonDown())
    {
        auto menu = buildMomentMenu (index);
        if (menu.getNumItems() == 0)
            return;
        showMenuFrom (*this, std::move (menu),
                      [safe = juce::Component::SafePointer<SigilDrawer> (this), name] (int result) {
                          onMomentMenuResult (result, safe, name);
                      },
                      event.getScreenPosition());
        return;
    }

    if (isSaveTile)
    {
        if (onSaveRequested)
            onSaveRequested();
        return;
    }

    // A failed load asks the manager why, rebuilds the tiles to show what is there now, and then
    // shows the dialog.
    if (! presets.loadMoment (name))
    {
        // Nothing was loaded: the file cannot be read or opened, holds no moment, or went away behind the drawer's
        // back. Say which, and show what is there now.
        const auto why = presets.getMomentFileState (name);
        refreshAfterChange();
        HouseDialog::show (juce::Component::SafePointer<juce::Component> (this), momentNotLoadedConfig (name, why),
                           [] (juce::String) {});
        return;
    }
    // onMomentChosen runs only after a successful load.
    if (onMomentChosen)
        onMomentChosen();
}

void SigilDrawer::mouseDown (const juce::MouseEvent& event)
{
    // The drawer's own presses fall outside the panel, below its bottom, since the panel is no
    // taller than the content.
    pressedAway (getLocalPoint (event.eventComponent, event.getPosition()));
}

void SigilDrawer::pressedAway (juce::Point<int> position)
{
    // onPressedAway takes precedence; without it a press outside the tiles simply asks to close.
    if (onPressedAway)
        onPressedAway (position);
    else if (onCloseRequested)
        onCloseRequested();
}

bool SigilDrawer::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Only a bare escape closes; it is reported as handled even with no close callback, so the key
    // goes no further.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown()
        && ! mods.isAltDown())
    {
        if (onCloseRequested)
            onCloseRequested();
        return true;
    }
    return false;
}

//==============================================================================
void SigilDrawer::onMomentMenuResult (int result, juce::Component::SafePointer<SigilDrawer> drawer,
                                      const juce::String& name)
{
    // A dismissed menu (result 0) or a drawer already destroyed ends here.
    if (drawer == nullptr || (result != 1 && result != 2))
        return;
    HouseDialogConfig config;
    if (result == 1)
    {
        config.title = "rename";
        config.message = "give this moment another name";
        config.confirmLabel = "rename";
        config.cancelLabel = "cancel";
        config.withTextField = true;
        config.initialText = name;
        // The dialog's callback checks the pointer again, since the drawer can be destroyed while
        // the dialog is open.
        HouseDialog::show (juce::Component::SafePointer<juce::Component> (drawer.getComponent()), std::move (config),
                           [drawer, name] (juce::String text) {
                               if (drawer != nullptr)
                                   drawer->renameMoment (name, text);
                           });
    }
    else
    {
        config = deleteMomentConfig (name);
        HouseDialog::show (juce::Component::SafePointer<juce::Component> (drawer.getComponent()), std::move (config),
                           [drawer, name] (juce::String) {
                               if (drawer != nullptr)
                                   drawer->deleteMoment (name);
                           });
    }
}

void SigilDrawer::showRefusal()
{
    HouseDialogConfig config;
    config.title = "rename";
    config.message = "that name is already taken, or it can't be used. try another one.";
    config.confirmLabel = "ok";
    HouseDialog::show (juce::Component::SafePointer<juce::Component> (this), std::move (config), [] (juce::String) {});
}

void SigilDrawer::renameMoment (const juce::String& oldName, const juce::String& enteredText)
{
    // The tiles are rebuilt after a refused rename too, so the drawer shows the files as they now
    // stand.
    if (! presets.renameMoment (oldName, enteredText))
        showRefusal();
    refreshAfterChange();
}

void SigilDrawer::deleteMoment (const juce::String& name)
{
    presets.deleteMoment (name);
    refreshAfterChange();
}

void SigilDrawer::refreshAfterChange()
{
    // rebuild() leaves tiles without bounds, so resized() must follow before the repaint.
    rebuild();
    resized();
    panel.repaint();
}

//==============================================================================
void SigilDrawer::open()
{
    // Rebuilt and laid out from scratch at the top, so an open always starts unscrolled with fresh
    // tiles; clearing closing lets an open take over a closing slide.
    rebuild();
    scrollOffset = 0;
    resized();
    panel.repaint();
    closing = false;
    // The backdrop is taken before the drawer becomes visible.
    takeBackdrop();
    setVisible (true);
    opening = true;
    animationStartMs = lastTickMs = now();
    setAlpha (1.0f);
    // With keepBackdrop the backdrop shows fully at once; otherwise it fades in with the panel,
    // which starts transparent and 6 px up.
    backdropAlpha = keepBackdrop ? 1.0f : 0.0f;
    panel.setAlpha (0.0f);
    panel.setTransform (juce::AffineTransform::translation (0.0f, -sigilDrawer::slideLift));
    startTimer (sigilDrawer::timerMs);
    // Focus is taken only when the drawer is actually on screen.
    if (isShowing())
        grabKeyboardFocus();
}

void SigilDrawer::close()
{
    // A hidden drawer or one already closing ignores the call; clearing opening lets a close take
    // over a slide that is still opening.
    if (! isVisible() || closing)
        return;
    opening = false;
    closing = true;
    animationStartMs = now();
    startAnimationTimer();
}

void SigilDrawer::startAnimationTimer()
{
    if (! isTimerRunning())
    {
        // lastTickMs is reset only when the timer starts, so the first hover step does not count
        // the idle time since the last tick.
        lastTickMs = now();
        startTimer (sigilDrawer::timerMs);
    }
}

void SigilDrawer::timerCallback()
{
    const auto t0 = now();

    if (closing)
    {
        // Eases out as (1 - d)^2: at 60 ms, d is 0.5, the panel alpha 0.25 and the panel 4.5 px
        // up. At the end the drawer hides, calls onClosed and skips the hover fades.
        const float t = (float) (t0 - animationStartMs) / sigilDrawer::closingMs;
        const float d = sigilDrawer::clamp01 (t);
        const float a = (1.0f - d) * (1.0f - d);
        panel.setAlpha (a);
        panel.setTransform (juce::AffineTransform::translation (0.0f, -sigilDrawer::slideLift * (1.0f - a)));
        backdropAlpha = keepBackdrop ? 1.0f : a;
        repaint();
        if (t >= 1.0f)
        {
            closing = false;
            stopTimer();
            setVisible (false);
            if (onClosed)
                onClosed();
            return;
        }
    }

    if (opening)
    {
        // Eases in as 1 - (1 - d)^2: at 110 ms, d is 0.5, alpha 0.75 and the panel 1.5 px above
        // its place.
        const float t = (float) (t0 - animationStartMs) / sigilDrawer::openingMs;
        const float d = sigilDrawer::clamp01 (t);
        const float e = 1.0f - (1.0f - d) * (1.0f - d);
        panel.setAlpha (e);
        panel.setTransform (juce::AffineTransform::translation (0.0f, -sigilDrawer::slideLift * (1.0f - e)));
        if (! keepBackdrop)
        {
            backdropAlpha = e;
            repaint();
        }
        if (t >= 1.0f)
            opening = false;
    }

    // Hover fades step by elapsed time, not per tick: 16 ms gives 0.133, so a full fade takes
    // about 120 ms however late the ticks come.
    const float step = (float) (t0 - lastTickMs) / sigilDrawer::hoverFadeMs;
    lastTickMs = t0;
    bool moving = false;

    if (sigilDrawer::moveTowards (closeHover, closeHovered ? 1.0f : 0.0f, step))
    {
        panel.repaint (closeButtonBounds.expanded (sigilDrawer::closeRepaintMargin).getIntersection (panel.getLocalBounds()));
        // moving stays true while the value has not yet reached its target, keeping the timer
        // alive for another step.
        moving = moving || ! juce::approximatelyEqual (closeHover, closeHovered ? 1.0f : 0.0f);
    }

    for (size_t i = 0; i < tiles.size(); ++i)
    {
        auto& tile = tiles[i];
        const float target = (int) i == hoveredTile ? 1.0f : 0.0f;
        if (sigilDrawer::moveTowards (tile.hover, target, step))
        {
            // Tile bounds are in content coordinates; repaintContentArea moves them by the scroll
            // offset.
            repaintContentArea (tile.bounds.expanded (sigilDrawer::tileRepaintMargin));
            moving = moving || ! juce::approximatelyEqual (tile.hover, target);
        }
    }

    // The timer stops once no slide runs and every fade has arrived.
    if (! opening && ! closing && ! moving)
        stopTimer();
}

void SigilDrawer::repaintContentArea (juce::Rectangle<int> contentArea)
{
    // Shifts content coordinates into the panel by the scroll offset and drops areas that are
    // scrolled out of view.
    const auto area = contentArea.translated (0, -scrollOffset).getIntersection (panel.getLocalBounds());
    if (! area.isEmpty())
        panel.repaint (area);
}

void SigilDrawer::visibilityChanged()
{
    // Acts only when the drawer is hidden, and not during a backdrop capture. Every slide, fade,
    // hover, scroll and the captured image are reset, so the next open starts clean.
    if (isVisible() || takingBackdrop)
        return;
    stopTimer();
    opening = closing = false;
    setAlpha (1.0f);
    panel.setAlpha (1.0f);
    panel.setTransform ({});
    hoveredTile = -1;
    backdropAlpha = 0.0f;
    for (auto& tile : tiles)
        tile.hover = 0.0f;
    backdrop = {};
    scrollOffset = 0;
    draggingScrollBar = false;
    if (hasKeyboardFocus (true))
        giveAwayKeyboardFocus();
}

//==============================================================================
void SigilDrawer::paint (juce::Graphics& g)
{
    // A faded-out backdrop draws nothing. Without a captured image the drawer falls back to a
    // plain fill at backdropAlpha x 0.62.
    if (backdropAlpha <= 0.001f)
        return;
    if (! backdrop.isValid())
    {
        g.fillAll (juce::Colour (sigilDrawer::plainBackdropRgb)
                       .withAlpha (sigilDrawer::alphaByte (backdropAlpha * sigilDrawer::backdropTint)));
        return;
    }
    g.setOpacity (backdropAlpha);
    g.drawImageAt (backdrop, 0, 0);
}

void SigilDrawer::paintPanel (juce::Graphics& g)
{

    // The close icon blends from idle to lit by closeHover, the value the timer fades.
    drawIcon (g, iconClose, closeButtonBounds.toFloat(), sigilDrawer::closeIconSize,
              juce::Colour (sigilDrawer::closeIdle).interpolatedWith (juce::Colour (sigilDrawer::closeLit), closeHover), 0.0f);

    // The track and thumb appear only while the content is scrollable; a held thumb uses a
    // brighter colour.
    if (maxScroll > 0 && ! scrollTrack.isEmpty())
    {
        const float cx = (float) scrollTrack.getCentreX();
        g.setColour (juce::Colour (sigilDrawer::scrollTrackColour));
        drawInkLine (g, { cx, (float) scrollTrack.getY() }, { cx, (float) scrollTrack.getBottom() }, sigilDrawer::scrollTrackSeed,
                     InkStyle { 1.0f, 1.0f, false, false, 1.0f, false });
        g.setColour (juce::Colour (draggingScrollBar ? sigilDrawer::scrollThumbHeld : sigilDrawer::scrollThumbColour));
        g.fillRoundedRectangle (getScrollThumbBounds().toFloat().reduced (1.0f, 0.0f), 2.0f);
    }

    g.setFont (headerFont);
    for (int i = 0; i < 3; ++i)
    {
        const auto& header = sectionHeaderBounds[(size_t) i];
        g.setColour (juce::Colour (sigilDrawer::headerText));
        g.drawText (headerTexts[(size_t) i], header, juce::Justification::centredLeft, false);

        // Each header's rule starts 12 px after its tracked text and runs to the column's right
        // edge, and only when that leaves any length.
        const int textW = trackedTextWidth (headerFont, headerTexts[(size_t) i], sigilDrawer::headerTracking);
        const int x1 = header.getX() + textW + sigilDrawer::headerRuleGap;
        const int right = header.getX() + sigilDrawer::columnWidth;
        if (x1 < right)
        {
            const float y = (float) (header.getY() + header.getHeight() / 2);
            g.setColour (juce::Colour (sigilDrawer::headerRule));
            drawInkLine (g, { (float) x1, y }, { (float) right, y }, sigilDrawer::headerRuleSeedBase + i,
                         InkStyle { 1.2f, 1.0f, false, false, 1.0f, false });
        }
    }

    if (! hintBounds.isEmpty())
    {
        g.setFont (captionFont);
        g.setColour (juce::Colour (sigilDrawer::hintText));
        g.drawText (sigilDrawer::hintLine(), hintBounds, juce::Justification::centred, false);
    }

    // The headers and the hint stay put; only the tiles scroll, under the headers.
    juce::Graphics::ScopedSaveState state (g);
    // The clip and translation are undone when the saved state goes out of scope at the function's
    // end.
    if (maxScroll > 0)
        g.reduceClipRegion (getScrolledTileArea());
    g.addTransform (juce::AffineTransform::translation (0.0f, (float) -scrollOffset));

    const auto current = presets.getCurrentMomentName();
    for (size_t i = 0; i < tiles.size(); ++i)
        paintTile (g, tiles[i], (int) i == hoveredTile, current);
}

void SigilDrawer::paintTile (juce::Graphics& g, const Tile& tile, bool hovered, const juce::String& currentName)
{
    const auto b = tile.bounds;
    // The save tile is never current; every other tile is current when its name equals the loaded
    // moment's name.
    const bool current = ! tile.isSaveTile && tile.name == currentName;
    const float hover = sigilDrawer::clamp01 (tile.hover);
    // Hover rises with an ease-out and falls with an ease-in: at hover 0.5, a hovered tile gets
    // 0.875 and a tile being left 0.125.
    const float L = hovered ? 1.0f - std::pow (1.0f - hover, 3.0f) : std::pow (hover, 3.0f);

    const int cx = b.getX() + sigilDrawer::contentInset, cy = b.getY() + sigilDrawer::contentInset;
    const int cw = std::max (0, b.getWidth() - 2 * sigilDrawer::contentInset), ch = std::max (0, b.getHeight() - 2 * sigilDrawer::contentInset);

    const int cardId = tile.isSaveTile ? uiD2TallennaCard : (current ? uiB3CardActive : uiB3CardIdle);
    const auto centre = b.toFloat().getCentre();
    // Scales the card art to the tile: 320 / 640 and 72 / 144 give 0.5 on both axes.
    const float sx = (float) b.getWidth() / sigilDrawer::cardArtWidth, sy = (float) b.getHeight() / sigilDrawer::cardArtHeight;
    // When the card image draws, a hover adds a second pass in light cream at up to 0.6 alpha.
    // When it does not, the card falls back to the wobbly outline filled for the current tile and
    // an ink box inset 1.5 px.
    if (drawUiImage (g, cardId, centre, sx, sy, juce::Colour (current ? sigilDrawer::amber : sigilDrawer::lightCream)))
    {
        if (! current && L > 0.001f)
            drawUiImage (g, cardId, centre, sx, sy,
                         juce::Colour (sigilDrawer::lightCreamRgb).withAlpha (sigilDrawer::alphaByte (L * sigilDrawer::cardHoverStrength)));
    }
    else
    {
        juce::Colour outline;
        if (current)
        {
            g.setColour (juce::Colour (sigilDrawer::currentCardFill));
            g.fillPath (tile.cardOutline);
            outline = juce::Colour (sigilDrawer::currentOutline);
        }
        else
        {
            outline = juce::Colour (sigilDrawer::idleOutline).interpolatedWith (juce::Colour (sigilDrawer::litOutline), L);
        }
        g.setColour (outline);
        const auto bf = b.toFloat();
        drawInkBox (g,
                    { bf.getX() + 1.5f, bf.getY() + 1.5f, std::max (0.0f, bf.getWidth() - 3.0f),
                      std::max (0.0f, bf.getHeight() - 3.0f) },
                    (tile.name + juce::String (tile.tier) + (tile.isSaveTile ? "+" : "")).hashCode(),
                    InkStyle { 1.0f, 1.0f, true, true, 0.7f, tile.isSaveTile }, 0.0f);
    }

    juce::Colour sigilColour;
    if (tile.isSaveTile)
        sigilColour = juce::Colour (sigilDrawer::saveSigilIdle).interpolatedWith (juce::Colour (sigilDrawer::saveSigilLit), L);
    else if (current)
        sigilColour = juce::Colour (sigilDrawer::amber);
    else
        sigilColour = juce::Colour (sigilDrawer::lightCreamRgb).withAlpha (sigilDrawer::alphaByte (sigilDrawer::idleSigilAlpha + (1.0f - sigilDrawer::idleSigilAlpha) * L));
    // A 52 px square flush with the content's right edge and centred vertically.
    const juce::Rectangle<int> sigilArea (cx + cw - sigilDrawer::sigilSize, cy + ch / 2 - sigilDrawer::sigilSize / 2, sigilDrawer::sigilSize, sigilDrawer::sigilSize);
    paintSigil (g, tile.sigil, sigilArea.toFloat(), sigilColour);

    const int lineH = juce::roundToInt (sigilDrawer::captionLineFactor * captionFont.getHeight());
    if (tile.isSaveTile)
    {
        g.setColour (sigilColour);
        // The save tile has only a caption, one line tall, centred vertically and drawn in its
        // sigil's colour.
        drawCaption (g, tile.caption, { cx, cy + (ch - lineH) / 2, std::max (0, cw - sigilDrawer::textRightRoom), lineH });
        return;
    }

    const int nameH = juce::roundToInt (nameFont.getHeight());
    const int block = nameH + lineH + sigilDrawer::nameCaptionGap;
    // The name, 4 px gap and caption line form one block centred in the tile; the name may shrink
    // to 90% width to fit on one line.
    const int top = cy + ch / 2 - block / 2;
    g.setFont (nameFont);
    g.setColour (juce::Colour (current ? sigilDrawer::amber : sigilDrawer::lightCream));
    g.drawFittedText (tile.name, { cx, top, cw - sigilDrawer::textRightRoom, nameH }, juce::Justification::centredLeft, 1,
                      sigilDrawer::nameMinHorizontalScale);
    g.setColour (juce::Colour (current ? sigilDrawer::currentCaption : sigilDrawer::idleCaption));
    drawCaption (g, tile.caption, { cx, top + nameH + sigilDrawer::nameCaptionGap, cw - sigilDrawer::textRightRoom, lineH });
}

juce::StringArray SigilDrawer::layoutCaption (const juce::Font& font, const juce::String& text, int width, int height)
{
    const int lineH = std::max (1, juce::roundToInt (sigilDrawer::captionLineFactor * font.getHeight()));
    // One or two lines: as many as fit the height, but at least one even when the area is too
    // short.
    const int lineCount = height / lineH < 1 ? 1 : std::min (height / lineH, 2);

    juce::StringArray words;
    // Empty tokens from doubled spaces are dropped, so they make no empty words.
    words.addTokens (text, " ", "");
    words.removeEmptyStrings();

    const auto widthOf = [&font] (const juce::String& s) { return (int) std::ceil (stringWidth (font, s)); };
    const juce::String ellipsis = sigilDrawer::utf8 ("\xe2\x80\xa6");

    juce::StringArray lines;
    int next = 0;
    for (int l = 0; l < lineCount && next < words.size(); ++l)
    {
        juce::String line = words[next++];
        // Fills each line greedily; the first word of a line is always taken, even when wider than
        // the area.
        while (next < words.size() && widthOf (line + " " + words[next]) <= width)
            line << " " << words[next++];
        lines.add (line);
    }

    // When words remain, trailing words are dropped from the last line until it fits with the
    // ellipsis, which is then added.
    if (next < words.size() && ! lines.isEmpty())
    {
        // A single word keeps its ellipsis even when too wide: there is nothing left to cut.
        auto& last = lines.getReference (lines.size() - 1);
        while (last.containsChar (' ') && widthOf (last + ellipsis) > width)
            last = last.substring (0, last.lastIndexOfChar (' '));
        last << ellipsis;
    }
    return lines;
}

void SigilDrawer::drawCaption (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area) const
{
    // The same line height as layoutCaption, so the drawn rows follow the lines it counted.
    const int lineH = std::max (1, juce::roundToInt (sigilDrawer::captionLineFactor * captionFont.getHeight()));
    const auto lines = layoutCaption (captionFont, text, area.getWidth(), area.getHeight());
    g.setFont (captionFont);
    for (int k = 0; k < lines.size(); ++k)
        if (lines[k].isNotEmpty())
            g.drawText (lines[k], area.getX(), area.getY() + k * lineH, area.getWidth(), lineH,
                        juce::Justification::topLeft, false);
}
