/*
 * Shows a door window as an overlay on the face: a dimmed frosted backdrop with one card, the
 * Panel, placed either beside its door from fixed per-door geometry or sized from the subclass's
 * content height. open() renders the backdrop and card image and starts a frame timer.
 * timerCallback fades and slides the card, and after close() it hides the window and calls
 * onClosed; visibilityChanged then resets every animated value. The Panel forwards its mouse,
 * paint and resize events to the window's private methods. shadowMargin, set by resized, is shared
 * by card bounds, card drawing and layout, and the card image is cached until the Panel's size
 * changes.
 */
#include "ui/windows/V2Window.h"

#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/JuceCompat.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/windows/ModuleRow.h"

#include <algorithm>
#include <array>
#include <cmath>

// The window sources are compiled in unity batches with the toolkit: these names live in a namespace of their own
// and are always written with it.
namespace doorCard
{
    /** One door's frame: the reference size is that of its frame image, twice the card's design size. */
    struct DoorGeometry
    {
        // Panel width is half of referenceWidth plus two shadow margins; for workbench that is
        // 1000 / 2 + 24 = 524.
        int referenceWidth;
        int referenceHeight;
        // Y of the card's inner top edge on the face; the Panel itself starts one shadow margin
        // higher.
        int cardTop;
    };

    // Door order: workbench, response, finish.
    constexpr std::array<DoorGeometry, 3> doorGeometry {
        { { 1000, 956, 96 }, { 1280, 1016, 80 }, { 1080, 1136, 36 } }
    };
    // Indexed by the value doorIndexForName returns.
    constexpr std::array<int, 3> frameImages { uiWinWorkbench, uiWinResponse, uiWinFinish };
    constexpr std::array<int, 3> underlineImages { uiWinWorkbenchUnderline, uiWinResponseUnderline,
                                                   uiWinFinishUnderline };

    // Every door card is centred on this x of the face; the Panel's left edge is this, less a quarter of the
    // reference width (the shadow margin included).
    constexpr int doorCardLeftAnchor = 555;
    // Room kept below a door card for the door buttons.
    constexpr int doorCardBottomClearance = 42;
    // Transparent margin round a door card, where its drop shadows fall.
    constexpr int doorShadowMargin = 12;

    // A window of another name: left edge at this fraction of the width, margins right and below, and the least
    // room left above it.
    constexpr float freeCardLeftFraction = 0.24f;
    constexpr int freeCardRightMargin = 32;
    constexpr int freeCardBottomMargin = 54;
    constexpr int freeCardTopReserve = 165;
    // Added to the content height when sizing a window of another name.
    constexpr int freeCardChromeHeight = 46;

    // Animation: one frame tick; the card fades in and rises over 220 ms, fades out and sinks over 120 ms.
    constexpr int animationTickMs = 16;
    constexpr double openDurationMs = 220.0;
    constexpr double closeDurationMs = 120.0;
    // Pixels the card sits below its resting place at the start of opening and the end of closing.
    constexpr float cardTravel = 6.0f;

    // How dark the frosted backdrop is tinted, and the dim fill used while there is no backdrop.
    constexpr float backdropTintAlpha = 0.62f;
    // The fill's alpha is set in paint from dim times the backdrop tint alpha.
    constexpr juce::uint32 plainDimRgb = 0x0014100b;
    // Below this the window draws nothing at all.
    constexpr float invisibleDim = 0.001f;

    // The card.
    constexpr float cardCornerRadius = 6.0f;
    constexpr juce::uint32 cardFill = 0x2e14100b;
    constexpr juce::uint32 titleRuleColour = 0x47e3cfa9;
    constexpr juce::uint32 frameBoxColour = 0x47e3cfa9;
    constexpr juce::uint32 bottomRuleColour = 0x21e3cfa9;
    constexpr juce::uint32 frameTint = 0xffe6d9c8;
    // The frame image stays readable between these scales of its reference size; outside them it is redrawn
    // by hand.
    constexpr float minFrameScale = 0.375f;
    constexpr float maxFrameScale = 0.625f;
    // The title rule's baseline inside the card, and the bottom rule's height above the card's bottom.
    constexpr float titleRuleY = 28.5f;
    constexpr float bottomRuleRise = 10.0f;
    constexpr float frameBoxInset = 4.0f;
    constexpr float ruleSideInset = 16.0f;

    // Card header and content.
    constexpr int headerHeight = 30;
    // roomyHeaderHeight and roomyHeaderPad apply only when roomyHeader is set.
    constexpr int roomyHeaderHeight = 44;
    constexpr int roomyHeaderPad = 14;
    constexpr int roomyContentGap = 16;
    constexpr int closeBoxSize = 30;
    constexpr int titleLead = 16;
    constexpr int contentSideInset = 16;
    constexpr int contentBottomInset = 6;
    // Subtracted from the content height unless tightBottom is set.
    constexpr int looseBottomExtra = 10;

    // Text and icons.
    constexpr juce::uint32 titleColour = 0xe6e6d9c8;
    constexpr juce::uint32 underlineTint = 0xffc99e63;
    constexpr juce::uint32 hintColour = 0x47e3cfa9;
    constexpr juce::uint32 groupTitleColour = 0x73e3cfa9;
    constexpr juce::uint32 closeIdleColour = 0x8ce3cfa9;
    constexpr juce::uint32 closeHoverColour = 0xffe6d9c8;
    constexpr int closeIconSize = 18;
    constexpr float titleKerning = 0.08f;
    constexpr float groupKerning = 0.18f;

    // Drop shadows of the card on the backdrop: a wide soft one and a close one.
    constexpr juce::uint32 wideShadowColour = 0x99040200;
    constexpr int wideShadowRadius = 40;
    constexpr int wideShadowOffsetY = 28;
    constexpr juce::uint32 closeShadowColour = 0x73040200;
    constexpr int closeShadowRadius = 13;
    constexpr int closeShadowOffsetY = 8;

    // Heading above each group of rows.
    constexpr int groupHeaderHeight = 20;

    // The hint is shown on this many openings in the life of the process.
    constexpr int hintedOpenings = 3;

    // Door windows opened so far in this process, all doors together.
    int openCount = 0;

    /** seed + offset with wrap-around (a hash code may lie next to the int range's end). */
    int offsetSeed (int seed, int offset) { return (int) ((juce::uint32) seed + (juce::uint32) offset); }

    // Every rule and box on the card uses this style; only the width differs between callers.
    InkStyle ruleStyle (float width)
    {
        InkStyle style;
        style.width = width;
        style.strength = 1.0f;
        style.lifts = true;
        style.breaks = true;
        style.roughness = 1.0f;
        style.dashed = false;
        return style;
    }
} // namespace doorCard

//==============================================================================
int doorIndexForName (const juce::String& windowName)
{
    // Exact, case-sensitive comparison: any other spelling takes the free placement.
    if (windowName == "workbench") return 0;
    if (windowName == "response")  return 1;
    if (windowName == "finish")    return 2;
    return -1;
}

// Null rows add nothing. Example: rows of 40 and 56 give 20 + 96 = 116.
int moduleGroupHeight (const V2Window::Group& group)
{
    int height = doorCard::groupHeaderHeight;
    for (const auto* row : group.rows)
        height += row != nullptr ? row->getRowHeight() : 0;
    return height;
}

// Each height is clamped to what remains, so removeFromTop never overruns; once the rectangle is
// used up, later rows get zero height.
void layoutModuleGroup (V2Window::Group& group, juce::Rectangle<int>& remaining)
{
    group.headerRect = remaining.removeFromTop (std::min (doorCard::groupHeaderHeight, remaining.getHeight()));
    for (auto* row : group.rows)
        if (row != nullptr)
            row->setBounds (remaining.removeFromTop (std::min (row->getRowHeight(), remaining.getHeight())));
}

// Out-of-range doors give -1 instead of indexing past the array.
int doorUnderlineImageId (int door)
{
    return door >= 0 && door < (int) doorCard::underlineImages.size() ? doorCard::underlineImages[(size_t) door] : -1;
}

int doorFrameImageId (int door)
{
    return door >= 0 && door < (int) doorCard::frameImages.size() ? doorCard::frameImages[(size_t) door] : -1;
}

//==============================================================================
V2Window::Panel::Panel (V2Window& owner) : window (owner)
{
}

// Positions are in Panel coordinates, the same space as closeRect.
void V2Window::Panel::mouseMove (const juce::MouseEvent& e) { window.panelMouseMove (e.getPosition()); }
void V2Window::Panel::mouseExit (const juce::MouseEvent&) { window.panelMouseExit(); }

void V2Window::Panel::mouseDown (const juce::MouseEvent& e)
{
    // Only the close box acts on a click here. Because hitTest accepts the whole card, other
    // clicks on the card are taken by the Panel and do not reach the window's dismissing
    // mouseDown.
    if (window.closeRect.contains (e.getPosition()) && window.onDismissRequest)
        window.onDismissRequest();
}

bool V2Window::Panel::hitTest (int x, int y)
{
    // The transparent shadow margin fails this test, so clicks there reach V2Window::mouseDown and
    // dismiss.
    return window.getCardBounds().contains (x, y);
}

void V2Window::Panel::paint (juce::Graphics& g) { window.paintCard (g); }
// Every Panel size change re-lays the card out.
void V2Window::Panel::resized() { window.renderCardImage(); }

//==============================================================================
V2Window::V2Window (const juce::String& windowName) : name (windowName), panel (*this)
{
    setName (windowName);
    setComponentID (windowName);
    setWantsKeyboardFocus (true);

    panel.setComponentID ("panel");
    addAndMakeVisible (panel);

    titleFont = sansFont (11.0f).withExtraKerningFactor (doorCard::titleKerning);
    hintFont = sansFont (10.0f);
    groupFont = sansFont (10.0f).withExtraKerningFactor (doorCard::groupKerning);

    // Repaints only the close box while its hover colour animates.
    closeHoverAnimator.onChange = [this]
    {
        panel.repaint (closeRect.getIntersection (panel.getLocalBounds()));
    };
}

V2Window::~V2Window()
{
    // The timer and the animator callback both reach into this object, so both are cut off before
    // members are destroyed.
    stopTimer();
    closeHoverAnimator.onChange = nullptr;
    // The rows belong to the subclass and are gone by now.
    groups.clear();
}

juce::uint32 V2Window::now() const
{
    // An empty clock falls back to the system millisecond counter.
    return clock ? clock() : juce::Time::getMillisecondCounter();
}

int V2Window::getOpenCount() noexcept { return doorCard::openCount; }
void V2Window::resetOpenCountForTests() noexcept { doorCard::openCount = 0; }

juce::String V2Window::hintText()
{
    // fromUTF8 is needed because the literal holds raw UTF-8 bytes.
    return juce::String::fromUTF8 ("esc \xc2\xb7 click outside \xc2\xb7 click the door again");
}

juce::Rectangle<int> V2Window::getCardBounds() const noexcept
{
    // Uses the margin from the last resized.
    const int m = shadowMargin;
    return { m, m, std::max (0, panel.getWidth() - 2 * m), std::max (0, panel.getHeight() - 2 * m) };
}

void V2Window::paintContentExtras (juce::Graphics&) {}

//==============================================================================
void V2Window::open()
{
    // Decided before the increment, so openings 0, 1 and 2 show the hint, which is three in all.
    showHint = doorCard::openCount < doorCard::hintedOpenings;
    ++doorCard::openCount;
    closing = false;

    // renderingBackdrop is set for the duration, so visibilityChanged and resized do nothing while
    // the backdrop is captured.
    renderBackdrop();

    setVisible (true);
    drawCardImage(); // before the animation's clock starts, so that its first frame is not late
    startTimeMs = now();

    setAlpha (1.0f);
    // With handOver the backdrop starts fully dark instead of fading in.
    dim = handOver ? 1.0f : 0.0f;
    panel.setAlpha (0.0f);
    // The card starts transparent and 6 px low; timerCallback brings it up.
    panel.setTransform (juce::AffineTransform::translation (0.0f, doorCard::cardTravel));

    startTimer (doorCard::animationTickMs);
    // Focus is taken only when actually on screen, so Escape then reaches keyPressed.
    if (isShowing())
        grabKeyboardFocus();
}

void V2Window::close()
{
    // Repeated calls while the closing animation runs do not restart it.
    if (! isVisible() || closing)
        return;

    closing = true;
    startTimeMs = now();
    startTimer (doorCard::animationTickMs);
}

void V2Window::timerCallback()
{
    // The unsigned subtraction wraps, so elapsed stays correct when the millisecond counter rolls
    // over.
    const double elapsed = (double) (juce::uint32) (now() - startTimeMs);

    if (! closing)
    {
        const float t = (float) juce::jlimit (0.0, 1.0, elapsed / doorCard::openDurationMs);
        // Ease-out. At 110 ms, t = 0.5 and g = 0.75: the card is 75% opaque and 1.5 px low.
        const float g = 1.0f - (1.0f - t) * (1.0f - t);
        panel.setAlpha (g);
        panel.setTransform (juce::AffineTransform::translation (0.0f, (1.0f - g) * doorCard::cardTravel));
        // During a hand-over, dim stays 1 and the backdrop is not repainted.
        if (! handOver)
        {
            dim = g;
            repaint();
        }
        if (t >= 1.0f)
            stopTimer();
        return;
    }

    const float t = (float) juce::jlimit (0.0, 1.0, elapsed / doorCard::closeDurationMs);
    // Ease-in fade. At 60 ms, t = 0.5 and g = 0.25, so the card has sunk 4.5 px.
    const float g = (1.0f - t) * (1.0f - t);
    panel.setAlpha (g);
    panel.setTransform (juce::AffineTransform::translation (0.0f, (1.0f - g) * doorCard::cardTravel));
    // A hand-over keeps the backdrop dark so the next overlay appears over an unchanged dim.
    dim = handOver ? 1.0f : g;
    repaint();

    if (elapsed >= doorCard::closeDurationMs)
    {
        stopTimer();
        closing = false;
        // closing is cleared first. Hiding triggers visibilityChanged, which resets alpha,
        // transform, dim and the backdrop before onClosed runs.
        setVisible (false);
        if (onClosed)
            onClosed();
    }
}

void V2Window::visibilityChanged()
{
    // Also reached when the owner hides the window directly, so the next open() starts from a
    // clean state.
    if (renderingBackdrop || isVisible())
        return;

    stopTimer();
    closing = false;
    setAlpha (1.0f);
    panel.setAlpha (1.0f);
    panel.setTransform ({});
    dim = 0.0f;
    backdropImage = {};

    // Passes focus on so key presses no longer land on the hidden overlay.
    if (hasKeyboardFocus (true))
        giveAwayKeyboardFocus();
}

//==============================================================================
void V2Window::renderBackdrop()
{
    renderingBackdrop = true;
    backdropImage = drawFrostedBackdrop (this, doorCard::backdropTintAlpha, name.hashCode());
    renderingBackdrop = false;

    // Without a backdrop or with an empty window there is nothing to draw shadows into.
    if (! backdropImage.isValid() || getWidth() <= 0 || getHeight() <= 0)
        return;

    const auto card = panel.getBounds().reduced (shadowMargin); // never a negative size
    juce::Graphics g (backdropImage);
    // The card area is excluded so the shadows only darken the backdrop around the translucent
    // card, not beneath it.
    g.excludeClipRegion (card);
    juce::DropShadow (juce::Colour (doorCard::wideShadowColour), doorCard::wideShadowRadius,
                      { 0, doorCard::wideShadowOffsetY })
        .drawForRectangle (g, card);
    juce::DropShadow (juce::Colour (doorCard::closeShadowColour), doorCard::closeShadowRadius,
                      { 0, doorCard::closeShadowOffsetY })
        .drawForRectangle (g, card);
}

void V2Window::resized()
{
    // The door index is recomputed from the name on every resize.
    const int door = doorIndexForName (name);
    const int W = getWidth(), H = getHeight();

    if (door >= 0)
    {
        // Workbench at H = 800: x = 555 - 250 = 305, y = 96 - 12 = 84, width 524, inner height
        // min(800 - 96 - 42, 478) = 478, Panel height 502.
        const auto& geometry = doorCard::doorGeometry[(size_t) door];
        shadowMargin = doorCard::doorShadowMargin;
        const int margin = doorCard::doorShadowMargin;
        const int innerHeight = std::min (H - geometry.cardTop - doorCard::doorCardBottomClearance,
                                          geometry.referenceHeight / 2);
        panel.setBounds (doorCard::doorCardLeftAnchor - geometry.referenceWidth / 4, geometry.cardTop - margin,
                         std::max (0, geometry.referenceWidth / 2 + 2 * margin),
                         innerHeight <= -2 * margin ? 0 : innerHeight + 2 * margin);
    }
    else
    {
        // Free cards have no shadow margin, so card bounds equal the Panel's bounds.
        shadowMargin = 0;
        // At W = 1000: x = 240, width 728, content width 696; the height is capped at H - 165, and
        // the card's bottom sits 54 px above the window's.
        const int x = juce::roundToInt ((float) W * doorCard::freeCardLeftFraction);
        const int width = std::max (0, W - x - doorCard::freeCardRightMargin);
        const int contentWidth = std::max (0, W - x - 2 * doorCard::freeCardRightMargin);
        const int height = std::max (0, std::min (H - doorCard::freeCardTopReserve,
                                                  getContentHeight (contentWidth) + doorCard::freeCardChromeHeight));
        panel.setBounds (x, H - height - doorCard::freeCardBottomMargin, width, height);
    }

    // A visible window whose size changed needs a backdrop of the new size; the flag stops
    // recursion from inside renderBackdrop.
    if (isVisible() && ! renderingBackdrop && backdropImage.getBounds() != getLocalBounds())
        renderBackdrop();
}

void V2Window::renderCardImage()
{
    // A hidden window's picture waits until it shows: the face lays out its doors' windows with its first frame,
    // and drawing their cards then (their artwork decoded on the way) cost that frame a tenth of a second.
    if (isVisible())
        drawCardImage();
    else if (cardImage.getBounds() != panel.getLocalBounds())
        cardImage = {};

    // Layout runs even when the image is deferred, so the title, close box and rows are placed at
    // once.
    const int m = shadowMargin;
    const int w = panel.getWidth(), h = panel.getHeight();
    const int innerW = std::max (0, w - 2 * m), innerH = std::max (0, h - 2 * m);
    layOutCard (m, innerW, innerH);
}

void V2Window::drawCardImage()
{
    const int m = shadowMargin;
    const int w = panel.getWidth(), h = panel.getHeight();
    const int innerW = std::max (0, w - 2 * m), innerH = std::max (0, h - 2 * m);
    const int door = doorIndexForName (name);
    const int seed = name.hashCode();

    // An empty card has no image and no frame.
    if (innerW <= 0 || innerH <= 0)
    {
        cardImage = {};
        frameImageDrawn = false;
    }
    else if (cardImage.getWidth() != w || cardImage.getHeight() != h)
    {
        // The image is redrawn only when the Panel's size changed, so paintCard can call
        // drawCardImage on every paint cheaply.
        cardImage = juce::Image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (cardImage);

        g.setColour (juce::Colour (doorCard::cardFill));
        g.fillRoundedRectangle ((float) m, (float) m, (float) innerW, (float) innerH, doorCard::cardCornerRadius);

        // Seeded from the name's hash, so the rule end insets r1 and r2, each in [12, 14), are the
        // same on every redraw.
        juce::Random random (doorCard::offsetSeed (seed, 7));
        const float r1 = std::min (random.nextFloat(), 0.9999999f) * 2.0f + 12.0f;
        const float r2 = std::min (random.nextFloat(), 0.9999999f) * 2.0f + 12.0f;

        // The hand-drawn title rule replaces the underline artwork only for free cards or when
        // that artwork is unavailable.
        if (door < 0 || getUiImage (doorUnderlineImageId (door)) == nullptr)
        {
            g.setColour (juce::Colour (doorCard::titleRuleColour));
            const float y = (float) m + doorCard::titleRuleY;
            drawInkLine (g, { (float) m + r1, y }, { (float) (m + innerW) - r2, y },
                         doorCard::offsetSeed (seed, 1), doorCard::ruleStyle (1.2f));
        }

        frameImageDrawn = false;
        if (door >= 0)
        {
            const auto& geometry = doorCard::doorGeometry[(size_t) door];
            // Response at 640 x 508 gives 0.5 on both axes, so the image is drawn. Squeezed to 350
            // high, 350 / 1016 ≈ 0.34 falls below the range, and the box is drawn instead.
            const float sx = (float) innerW / (float) geometry.referenceWidth;
            const float sy = (float) innerH / (float) geometry.referenceHeight;
            const auto readable = [] (float scale)
            {
                return scale >= doorCard::minFrameScale && scale <= doorCard::maxFrameScale;
            };
            // frameImageDrawn takes drawUiImage's result, so a failed draw falls back to the
            // hand-drawn box.
            if (readable (sx) && readable (sy))
                frameImageDrawn = drawUiImage (g, doorFrameImageId (door),
                                               { (float) m + (float) innerW * 0.5f, (float) m + (float) innerH * 0.5f },
                                               sx, sy, juce::Colour (doorCard::frameTint));
        }
        if (! frameImageDrawn)
        {
            g.setColour (juce::Colour (doorCard::frameBoxColour));
            drawInkBox (g, { (float) m + doorCard::frameBoxInset, (float) m + doorCard::frameBoxInset,
                             std::max (0.0f, (float) innerW - 2.0f * doorCard::frameBoxInset),
                             std::max (0.0f, (float) innerH - 2.0f * doorCard::frameBoxInset) },
                        seed, doorCard::ruleStyle (2.0f), 0.0f);
        }

        // The bottom rule goes only with the hand-drawn frame; its end insets swap r1 and r2
        // relative to the title rule.
        if (drawBottomRule && ! frameImageDrawn)
        {
            const float y = (float) (m + innerH) - doorCard::bottomRuleRise;
            g.setColour (juce::Colour (doorCard::bottomRuleColour));
            const float inset = doorCard::ruleSideInset;
            drawInkLine (g, { (float) m + inset + r2, y }, { (float) (m + innerW) - inset - r1, y },
                         doorCard::offsetSeed (seed, 2), doorCard::ruleStyle (1.0f));
        }
    }
}

void V2Window::layOutCard (int m, int innerW, int innerH)
{
    // The header is clamped to the card's height; padding exists only in the roomy header.
    const int header = std::min (innerH, roomyHeader ? doorCard::roomyHeaderHeight : doorCard::headerHeight);
    const int pad = std::min (header, roomyHeader ? doorCard::roomyHeaderPad : 0);
    const int closeW = std::min (innerW, doorCard::closeBoxSize);
    // The close box sits at the top right, lowered by the pad; its height is not clamped.
    closeRect = { m + innerW - closeW, m + pad, closeW, doorCard::closeBoxSize };
    const int rest = innerW - closeW;
    const int lead = std::min (rest, doorCard::titleLead);
    // Title and hint share one rect, the title left-justified and the hint right-justified. At
    // innerW 500: rest 470, lead 16, width 454.
    titleRect = hintRect = { m + lead, m + pad, rest - lead, header - pad };

    const int gap = roomyHeader ? std::min (innerH - header, doorCard::roomyContentGap) : 0;
    const int side = doorCard::contentSideInset;
    // Roomy example at innerH 478: header 44, gap 16, 478 - 60 = 418, less the loose 10 and bottom
    // 6, gives 402.
    contentRect = { m + side, m + header + gap, std::max (0, innerW - 2 * side),
                    std::max (0, std::max (0, innerH - header - gap) - (tightBottom ? 0 : doorCard::looseBottomExtra)
                                     - doorCard::contentBottomInset) };
    layoutContent (contentRect);
}

//==============================================================================
void V2Window::paint (juce::Graphics& g)
{
    // A fully faded window draws nothing, not even the flat fill.
    if (dim <= doorCard::invisibleDim)
        return;

    if (! backdropImage.isValid())
    {
        // Without a backdrop, a flat tint at the same alpha the backdrop's tint would have, scaled
        // by dim.
        g.fillAll (juce::Colour (doorCard::plainDimRgb).withAlpha (dim * doorCard::backdropTintAlpha));
        return;
    }

    g.setOpacity (dim);
    g.drawImageAt (backdropImage, 0, 0);
}

void V2Window::paintCard (juce::Graphics& g)
{
    // A hidden window's deferred image gets drawn here on its first paint.
    drawCardImage();
    if (cardImage.isValid())
    {
        g.setOpacity (1.0f);
        g.drawImageAt (cardImage, 0, 0);
    }

    g.setFont (titleFont);
    g.setColour (juce::Colour (doorCard::titleColour));
    g.drawText (name, titleRect, juce::Justification::centredLeft, false);

    const int door = doorIndexForName (name);
    if (door >= 0)
    {
        // The underline spans the tracked title: the plain width plus the tracking between the letters.
        const float height = titleFont.getHeight();
        // For "finish" at an 11 px height: 0.08 * 11 * 5 = 4.4, rounded to 4 px added to the plain
        // width.
        const float plainWidth = stringWidth (titleFont.withExtraKerningFactor (0.0f), name);
        const float width = std::ceil (plainWidth)
                          + (float) juce::roundToInt (doorCard::titleKerning * height
                                                      * (float) std::max (0, name.length() - 1));
        const int centre = titleRect.getY() + titleRect.getHeight() / 2;
        // The text is vertically centred in titleRect, and the underline sits half a descent plus
        // 1 px below the baseline.
        const float baseline = (float) centre - height / 2.0f + titleFont.getAscent();
        drawUiImagePart (g, doorUnderlineImageId (door), (float) titleRect.getX(), width,
                         baseline + titleFont.getDescent() / 2.0f + 1.0f, juce::Colour (doorCard::underlineTint),
                         UiImagePart::whole);
    }

    if (showHint)
    {
        g.setFont (hintFont);
        g.setColour (juce::Colour (doorCard::hintColour));
        g.drawText (hintText(), hintRect, juce::Justification::centredRight, false);
    }

    // The close icon's colour follows the hover animator from idle (0) to hover (1).
    drawIcon (g, iconClose, closeRect.toFloat(), doorCard::closeIconSize,
              juce::Colour (doorCard::closeIdleColour)
                  .interpolatedWith (juce::Colour (doorCard::closeHoverColour), closeHoverAnimator.value),
              0.0f);

    g.setFont (groupFont);
    g.setColour (juce::Colour (doorCard::groupTitleColour));
    for (const auto& group : groups)
        g.drawText (group.title, group.headerRect, juce::Justification::bottomLeft, false);

    paintContentExtras (g);
}

//==============================================================================
bool V2Window::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Other keys and modified Escapes return false so they can be handled elsewhere.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    if (onDismissRequest)
        onDismissRequest();
    return true;
}

// Only clicks outside the card arrive here, because Panel::hitTest claims the card area.
void V2Window::mouseDown (const juce::MouseEvent&)
{
    if (onDismissRequest)
        onDismissRequest();
}

void V2Window::panelMouseMove (juce::Point<int> position)
{
    const bool over = closeRect.contains (position);
    // Acts only when the pointer crosses the close box's edge, so the cursor and animator target
    // are set once per crossing.
    if (over == closeHover)
        return;

    closeHover = over;
    panel.setMouseCursor (over ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    closeHoverAnimator.setTarget (over ? 1.0f : 0.0f);
}

void V2Window::panelMouseExit()
{
    if (! closeHover)
        return;
    closeHover = false;
    closeHoverAnimator.setTarget (0.0f);
}

//==============================================================================
void V2Window::addGroup (const juce::String& title, std::vector<ModuleRow*> rows)
{
    // Null entries stay in the group, so moduleGroupHeight and layoutModuleGroup must skip them
    // too.
    groups.push_back ({ title, std::move (rows), {} });
    for (auto* row : groups.back().rows)
    {
        if (row == nullptr)
            continue;
        panel.addAndMakeVisible (row);
        row->setCompact();
        // Every row's expansion is routed through rowToggled to keep the groups an accordion.
        row->onExpand = [this] (ModuleRow* toggled) { rowToggled (toggled); };
    }
}

void V2Window::rowToggled (ModuleRow* toggled)
{
    // Collapses every row except the toggled one, whose own state is left as the row set it.
    for (auto& group : groups)
        for (auto* row : group.rows)
            if (row != nullptr && row != toggled)
                row->setExpanded (false);

    // resized re-sizes the Panel, since a free card's height depends on content. renderCardImage
    // then re-lays out the card even if the Panel's bounds did not change.
    resized();
    renderCardImage();
    panel.repaint();
}
