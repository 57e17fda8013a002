#include "ui/windows/WorkbenchWindow.h"

#include "ui/toolkit/ChoiceStepper.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"

#include <algorithm>

// The window sources are compiled in unity batches with the toolkit: these names live in a namespace of their own
// and are always written with it.
namespace workbenchLayout
{
    // Around the divider band: a small gap above it, the band itself, the divider drawn inside it, and a wider
    // gap below before the noises heading. The content height counts all three.
    constexpr int dividerGapAbove = 6;
    constexpr int dividerBand = 28;
    constexpr int dividerHeight = 26;
    constexpr int dividerGapBelow = 16;
    constexpr int dividerTotal = dividerGapAbove + dividerBand + dividerGapBelow;

    // The empty-bay artwork's design size, which the divider is scaled from.
    constexpr float bayDesignWidth = 880.0f;
    constexpr float bayDesignHeight = 52.0f;
    constexpr juce::uint32 bayTint = 0xffe6d9c8;
    constexpr juce::uint32 bayFallbackColour = 0x21e3cfa9;
    constexpr int bayFallbackSeed = 7401;
    constexpr juce::uint32 bayMarkColour = 0x2ee3cfa9;
} // namespace workbenchLayout

WorkbenchWindow::WorkbenchWindow (juce::AudioProcessorValueTreeState& state)
    : V2Window ("workbench"),
      harmonicsRow (state, false, "sympatheticAmount", "harmonics"),
      unaCordaRow (state, false, "unaCorda", "una corda"),
      lidRow (state, true, "lidPosition", "lid"),
      alignRow (state, false, "micAlign", "align"),
      feltRow (state, false, "feltVolume", "felt", "feltOn"),
      pedalRow (state, false, "pedalNoise", "pedal", "pedalNoiseOn"),
      keysRow (state, false, "keyNoise", "keys", "keyNoiseOn"),
      pianistRow (state, false, "movementVolume", "pianist", "movementOn", "movementIntensity")
{
    const std::pair<ModuleRow*, const char*> ids[] {
        { &harmonicsRow, "harmonicsRow" }, { &unaCordaRow, "unaCordaRow" }, { &lidRow, "lidRow" },
        { &alignRow, "alignRow" }, { &feltRow, "feltRow" }, { &pedalRow, "pedalRow" }, { &keysRow, "keysRow" },
        { &pianistRow, "pianistRow" }
    };
    for (const auto& [row, id] : ids)
        row->setComponentID (id);

    dividerRect = {};

    addGroup ("tones", { &harmonicsRow, &unaCordaRow, &lidRow, &alignRow });

    harmonicsRow.setRowTooltip ("sympathetic resonance - the strings you did not strike, ringing with the ones you did");
    unaCordaRow.setRowTooltip ("the soft pedal: the hammer shifts and strikes fewer strings - quieter, and a different colour");
    lidRow.setRowTooltip ("the lid: closed keeps the sound in the piano, open lets the room have it");
    alignRow.setRowTooltip ("mic alignment: the overhead and room pairs hear each note a few milliseconds after the close "
                            "pair, as recorded. up brings their attacks together");
    pedalRow.setRowTooltip ("the sustain pedal's own noise: the dampers lifting and landing");
    keysRow.setRowTooltip ("key and hammer mechanics - the instrument's own handling noise under your fingers");
    pianistRow.setRowTooltip ("the player: breath, clothing, the bench. how much of the human is in the take");
    feltRow.setRowTooltip ("felt over the strings - the muted, intimate voice (the dot turns the layer off entirely)");

    addGroup ("noises", { &pedalRow, &keysRow, &pianistRow, &feltRow });

    // The last row ends at the card's bottom: no divider under it.
    feltRow.showDivider = false;
    roomyHeader = true;

    // Added after the tooltips: the intensity stepper carries none of its own.
    pianistRow.addControl (makeParameterStepper (state, "movementIntensity"));
    // The window first shows with the pianist open.
    pianistRow.setExpanded (true);
}

WorkbenchWindow::~WorkbenchWindow() = default;

int WorkbenchWindow::getContentHeight (int)
{
    int height = workbenchLayout::dividerTotal;
    for (const auto& group : groups)
        height += moduleGroupHeight (group);
    return height;
}

void WorkbenchWindow::layoutContent (juce::Rectangle<int> contentArea)
{
    auto remaining = contentArea;
    layoutModuleGroup (groups[0], remaining);

    const int gapAbove = std::min (workbenchLayout::dividerGapAbove, remaining.getHeight());
    const int band = std::min (workbenchLayout::dividerBand, remaining.getHeight() - gapAbove);
    dividerRect = { contentArea.getX(), remaining.getY() + gapAbove + (band - workbenchLayout::dividerHeight) / 2,
                    contentArea.getWidth(), workbenchLayout::dividerHeight };
    const int below = std::min (workbenchLayout::dividerGapBelow, remaining.getHeight() - gapAbove - band);
    remaining.removeFromTop (gapAbove + band + below);

    layoutModuleGroup (groups[1], remaining);
}

void WorkbenchWindow::paintContentExtras (juce::Graphics& g)
{
    if (dividerRect.getWidth() <= 0 || dividerRect.getHeight() <= 0)
        return;

    const auto area = dividerRect.toFloat();
    if (! drawUiImage (g, uiD3EmptyBay, area.getCentre(), area.getWidth() / workbenchLayout::bayDesignWidth,
                       area.getHeight() / workbenchLayout::bayDesignHeight, juce::Colour (workbenchLayout::bayTint)))
    {
        InkStyle style;
        style.width = 1.0f;
        style.strength = 1.0f;
        style.roughness = 1.0f;
        style.lifts = style.breaks = style.dashed = true;
        g.setColour (juce::Colour (workbenchLayout::bayFallbackColour));
        drawInkBox (g, area.reduced (1.0f), workbenchLayout::bayFallbackSeed, style, 0.0f);
    }

    g.setFont (sansFont (10.0f));
    g.setColour (juce::Colour (workbenchLayout::bayMarkColour));
    g.drawText ("-", dividerRect, juce::Justification::centred, false);
}
