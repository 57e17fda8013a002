/*
 * Builds and lays out one row. A constructor picks the main control (a fill slider, or a parameter
 * or list stepper), and initialise adds that control and wires the two animators; extras added
 * later stay hidden until the row opens. resized derives every rectangle from the size and the
 * compact and open flags, and paint and the mouse handlers read only those rectangles. That is why
 * each change to extras, the second label or the flags calls resized before repainting. A click in
 * the toggle area flips the open state and reports it through onExpand; a click elsewhere on a
 * stepper row steps the stepper.
 */
#include "ui/windows/ModuleRow.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/Typefaces.h"

#include <cmath>

// The window sources are built in unity batches with the toolkit: the row's constants live in a named namespace
// and are always written with it, so that they cannot meet another file's names.
namespace rowStyle
{
    /** Inset of the controls from the top of the closed band: compact rows sit tight in a window's groups. */
    constexpr int compactTop = 1;
    constexpr int normalTop = 8;
    /** Width of the chevron at the right end, and the slack either side of it that still toggles. */
    constexpr int indicatorWidth = 14;
    constexpr int toggleSlack = 7;
    /** The toggle area is at least this tall, centred on the controls: a comfortable target for a 10 px icon. */
    constexpr int toggleMinHeight = 28;
    /** A stepper row's title starts right of the compact row's dot. */
    constexpr int titleLeft = 22;
    /** Space between a stepper row's stepper and its chevron. */
    constexpr int stepperRightGap = 8;
    /** Height of the extras band of an open row, and the gaps between extras and before the second label. */
    constexpr int extrasHeight = 26;
    constexpr int extrasGap = 16;
    /** A compact row's extras start indented under its title. */
    constexpr int compactExtrasIndent = 16;
    constexpr int chevronIconSize = 10;
    /** The on-dot of a compact stepper row, left of its title, where a slider row has its on/off dot. */
    constexpr int stepperDotX = 8;
    constexpr int stepperDotSize = 6;
    /** The hand-drawn divider runs this far above the bottom of a compact row. */
    constexpr float dividerInsetFromBottom = 5.1f;

    const juce::Colour outlineColour = palette::creamAt (0x21);
    const juce::Colour compactTitleColour = palette::creamAt (0x9e);
    const juce::Colour secondLabelColour = palette::creamAt (0x47);
    const juce::Colour dividerColour = palette::creamAt (0x4c);
    const juce::Colour chevronRestColour = palette::creamAt (0x8c);
} // namespace rowStyle

//==============================================================================
ModuleRow::ModuleRow (juce::AudioProcessorValueTreeState& s, bool isStepper, const juce::String& parameterId,
                      const juce::String& rowTitle, const juce::String& onOffParameterId,
                      const juce::String& modeParameterId)
    : state (s), title (rowTitle)
{
    // A row has exactly one main control; paint and the mouse handlers tell a stepper row from a
    // slider row by which pointer is set.
    if (isStepper)
        mainStepper = makeParameterStepper (state, parameterId);
    else
        mainSlider = std::make_unique<FillSlider> (state, parameterId, rowTitle, onOffParameterId, modeParameterId);

    initialise();
}

ModuleRow::ModuleRow (juce::AudioProcessorValueTreeState& s, const juce::String& rowTitle, juce::StringArray names,
                      std::function<int()> currentIndex, std::function<void (int)> onChange)
    : state (s), title (rowTitle)
{
    mainStepper = makeListStepper (std::move (names), std::move (currentIndex), std::move (onChange));
    initialise();
}

ModuleRow::~ModuleRow()
{
    // Both animators are members whose callbacks capture this, so they are cleared first and no
    // callback installed by initialise stays on them while the row is torn down.
    hoverAnimator.onChange = nullptr;
    openAnimator.onChange = nullptr;
}

void ModuleRow::initialise()
{
    titleFont = sansFont (11.0f).withExtraKerningFactor (0.08f);
    secondFont = sansFont (10.0f);

    if (mainSlider != nullptr)
    {
        mainSlider->setComponentID ("mainSlider");
        addAndMakeVisible (*mainSlider);
    }
    if (mainStepper != nullptr)
    {
        mainStepper->setComponentID ("mainStepper");
        addAndMakeVisible (*mainStepper);
    }

    hoverAnimator.onChange = [this] { repaint (indicatorRect.getIntersection (getLocalBounds())); };
    openAnimator.onChange = [this]
    {
        repaint (indicatorRect.getIntersection (getLocalBounds()));
        // Extras fade with the open ease only while the row is open; a closed row hides them and
        // leaves their alpha at 1, as set by setExpanded.
        if (open)
            for (auto& extra : extras)
                extra->setAlpha (openAnimator.value);
    };
}

//==============================================================================
void ModuleRow::setExpanded (bool shouldBeOpen)
{
    if (open == shouldBeOpen)
        return;

    open = shouldBeOpen;
    // The extras band and the second label exist only while open: lay out before showing anything.
    resized();

    // Opening gives each extra the ease's current value as its alpha, so the callback can fade it
    // up; closing hides it at once and resets its alpha to 1.
    for (auto& extra : extras)
    {
        extra->setAlpha (open ? openAnimator.value : 1.0f);
        extra->setVisible (open);
    }

    openAnimator.setTarget (open ? 1.0f : 0.0f);
    repaint();
}

void ModuleRow::addSlider (const juce::String& parameterId, const juce::String& label, bool dimAtZero)
{
    auto slider = std::make_unique<FillSlider> (state, parameterId, label);
    slider->setDimAtZero (dimAtZero);
    slider->setTooltip (getTooltip());
    slider->setComponentID (parameterId);
    addExtra (std::move (slider));
}

void ModuleRow::addControl (std::unique_ptr<juce::Component> control)
{
    if (control == nullptr)
        return;
    if (control->getComponentID().isEmpty())
        control->setComponentID ("extra" + juce::String ((int) extras.size()));
    addExtra (std::move (control));
}

void ModuleRow::addExtra (std::unique_ptr<juce::Component> control)
{
    // The extra is hidden or shown to match the open state, so one added to an open row appears
    // straight away at the current fade.
    addChildComponent (*control);
    control->setVisible (open);
    control->setAlpha (open ? openAnimator.value : 1.0f);
    extras.push_back (std::move (control));
    resized();
    repaint();
}

void ModuleRow::setSecondLabel (const juce::String& text)
{
    if (secondLabel == text)
        return;
    secondLabel = text;
    resized();
    repaint();
}

void ModuleRow::setRowTooltip (const juce::String& text)
{
    setTooltip (text);
    if (mainSlider != nullptr)
        mainSlider->setTooltip (text);
    if (mainStepper != nullptr)
        mainStepper->setTooltip (text);
    for (auto& extra : extras)
        if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (extra.get()))
            client->setTooltip (text);
}

void ModuleRow::clearSliderAccent()
{
    if (mainSlider != nullptr)
        mainSlider->setDimAtZero (false);
}

void ModuleRow::makeSliderBipolar()
{
    if (mainSlider != nullptr)
        mainSlider->setBipolar();
}

void ModuleRow::setCompact()
{
    if (compact)
        return;
    compact = true;
    if (mainSlider != nullptr)
        mainSlider->setCompact (true);
    resized();
    repaint();
}

int ModuleRow::getRowHeight() const noexcept
{
    // The height depends only on the flags, not on whether extras exist, so a row opened through
    // setExpanded without extras still asks for the open height.
    if (open)
        return compact ? openHeightCompact : openHeightNormal;
    return compact ? closedHeightCompact : closedHeightNormal;
}

//==============================================================================
int ModuleRow::extraWidthFor (int bandWidth, int count) noexcept
{
    if (count <= 0)
        return 0;
    // One width for every extra, taken from the whole band before any of them is placed, so they come out equal.
    const int shared = (bandWidth - rowStyle::extrasGap * (count - 1)) / count;
    // Example: a band of 143 with two extras gives (143 - 16) / 2 = 63 each; a band narrower than
    // its gaps gives a negative share, which is clamped to 0.
    return juce::jmax (0, juce::jmin (bandWidth, shared));
}

void ModuleRow::resized()
{
    const int W = getWidth(), H = getHeight();
    const int top = compact ? rowStyle::compactTop : rowStyle::normalTop;
    const int band = juce::jmin (H, compact ? closedHeightCompact : closedHeightNormal);
    const int controlH = juce::jmax (0, band - 2 * top);

    const int indicatorW = juce::jmin (W, rowStyle::indicatorWidth);
    // Example, a normal row 300 px wide: top 8, band 42, controlH 42 - 16 = 26, so the chevron
    // sits at {286, 8, 14, 26}.
    indicatorRect = { juce::jmax (0, W) - indicatorW, top, indicatorW, controlH };

    // f grows the toggle area to at least 28 px tall around the controls. With controlH 26, f = 1
    // gives {279, 7, 28, 28}; a band that is already taller gives f = 0.
    const int f = juce::jmax (0, (rowStyle::toggleMinHeight - controlH) / 2);
    const int toggleW = juce::jmax (0, indicatorRect.getWidth() + 2 * rowStyle::toggleSlack);
    toggleRect = { indicatorRect.getX() - rowStyle::toggleSlack, top - f, toggleW, juce::jmax (0, controlH + 2 * f) };

    // The stepper area covers everything left of the chevron, the title included, so a click
    // anywhere there steps.
    stepperRect = { 0, top, indicatorRect.getX(), controlH };

    if (mainSlider != nullptr)
    {
        mainSlider->setBounds (0, top, indicatorRect.getX(), controlH);
        titleRect = {};
    }
    else if (mainStepper != nullptr)
    {
        // The title takes the left half from x = 22, and the stepper takes the right half minus an
        // 8 px gap. At e = 286 the title is {22, 8, 121, 26} and the stepper is {143, 8, 135, 26}.
        const int e = indicatorRect.getX();
        const int half = e / 2;
        titleRect = { rowStyle::titleLeft, top, juce::jmax (0, half - rowStyle::titleLeft), controlH };
        mainStepper->setBounds (half, top, juce::jmax (0, e - half - rowStyle::stepperRightGap), controlH);
    }

    secondLabelRect = {};
    if (open && ! extras.empty())
    {
        const int extraH = juce::jlimit (0, rowStyle::extrasHeight, H - band);
        int a = W - juce::jmin (W, rowStyle::indicatorWidth);
        int x = compact ? juce::jmin (rowStyle::compactExtrasIndent, a) : 0;
        a -= x;

        // The second label takes the right half of the space, starting 16 px past the extras'
        // half. At a = 286 the half is 143, the label is {159, band, 127, extraH} and the extras
        // share 143.
        if (secondLabel.isNotEmpty())
        {
            const int half = a / 2;
            a -= half;
            secondLabelRect = { x + a + rowStyle::extrasGap, band, juce::jmax (0, half - rowStyle::extrasGap), extraH };
        }

        const int w = extraWidthFor (a, (int) extras.size());
        for (auto& extra : extras)
        {
            extra->setBounds (x, band, w, extraH);
            // The gap shrinks to whatever remains after this extra, so x never runs past the
            // band's end. With a = 143 and w = 63, two extras land at x = 0 and x = 79.
            const int gap = juce::jlimit (0, rowStyle::extrasGap, a - w);
            x += w + gap;
            a -= w + gap;
        }
    }
}

void ModuleRow::paint (juce::Graphics& g)
{
    const bool stepperRow = mainStepper != nullptr;

    if (stepperRow && ! compact && ! stepperRect.isEmpty())
    {
        g.setColour (rowStyle::outlineColour);
        g.drawRect (stepperRect.toFloat().reduced (0.5f), 1.0f);
    }

    if (stepperRow && ! titleRect.isEmpty())
    {
        g.setFont (titleFont);
        g.setColour (compact ? rowStyle::compactTitleColour : palette::lightCream);
        g.drawText (title, titleRect, juce::Justification::centredLeft, true);
    }

    if (stepperRow && compact && ! stepperRect.isEmpty())
    {
        g.setColour (palette::lightCream);
        const int dotY = stepperRect.getY() + stepperRect.getHeight() / 2 - rowStyle::stepperDotSize / 2;
        g.fillEllipse ((float) rowStyle::stepperDotX, (float) dotY, (float) rowStyle::stepperDotSize,
                       (float) rowStyle::stepperDotSize);
    }

    if (compact && showDivider)
    {
        const float y = (float) getHeight() - rowStyle::dividerInsetFromBottom;
        InkStyle style;
        style.width = 1.2f;
        style.strength = 1.0f;
        style.roughness = 1.0f;
        style.lifts = style.breaks = style.dashed = false;
        g.setColour (rowStyle::dividerColour);
        // Seeding the stroke with the title's hash gives each row its own stroke, which stays the
        // same from one paint to the next.
        drawInkLine (g, { 0.0f, y }, { (float) getWidth(), y }, title.hashCode(), style);
    }

    if (open && secondLabelRect.getWidth() > 0)
    {
        g.setFont (secondFont);
        g.setColour (rowStyle::secondLabelColour);
        g.drawText (secondLabel, secondLabelRect, juce::Justification::centredLeft, true);
    }

    // The chevron is drawn only when there is something to open. It turns by up to a quarter turn
    // as the open ease goes from 0 to 1, and brightens with hover.
    if (! extras.empty() && ! indicatorRect.isEmpty())
        drawIcon (g, iconNext, indicatorRect.toFloat(), rowStyle::chevronIconSize,
                  rowStyle::chevronRestColour.interpolatedWith (palette::lightCream, hoverAnimator.value),
                  openAnimator.value * juce::MathConstants<float>::halfPi);
}

//==============================================================================
void ModuleRow::mouseMove (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    const bool nowHover = ! extras.empty() && toggleRect.contains (pos);
    if (nowHover != hover)
    {
        hover = nowHover;
        hoverAnimator.setTarget (hover ? 1.0f : 0.0f);
    }

    // The pointing hand also shows over a stepper row's control area, which mouseDown treats as a
    // step target.
    const bool pointing = hover || (mainStepper != nullptr && stepperRect.contains (pos));
    setMouseCursor (pointing ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void ModuleRow::mouseExit (const juce::MouseEvent&)
{
    if (! hover)
        return;
    hover = false;
    hoverAnimator.setTarget (0.0f);
}

void ModuleRow::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();

    // The toggle is tested first, so the 7 px of slack it shares with the stepper area opens the
    // row instead of stepping.
    if (! extras.empty() && toggleRect.contains (pos))
    {
        setExpanded (! open);
        if (onExpand != nullptr)
            onExpand (this);
        return;
    }

    // A click left of the area's middle steps back and one right of it steps forward: at width
    // 286, a click at x 100 steps -1 and a click at x 200 steps +1.
    if (mainStepper != nullptr && stepperRect.contains (pos))
        mainStepper->step (pos.x < stepperRect.getX() + stepperRect.getWidth() / 2 ? -1 : 1);
}
