/*
 * Builds the "finish" window from eleven ModuleRows, each bound to one parameter of the state and,
 * for every row but warmth and width, to an on/off parameter as well. The constructor gives each
 * row its component ID, extra sliders or a parameter stepper, and a tooltip. It then files the
 * rows into four named groups through addGroup. getContentHeight and layoutContent both walk those
 * groups in index order: the height is every group's height plus the gaps, and the layout stacks
 * the groups top to bottom with one gap between neighbours.
 */
#include "ui/windows/FinishWindow.h"

#include "ui/toolkit/ChoiceStepper.h"

#include <algorithm>

// The window sources are compiled in unity batches with the toolkit: these names live in a namespace of their own
// and are always written with it.
namespace finishLayout
{
    // Space between two groups of the card; the content height counts three of them.
    constexpr int groupGap = 16;
    // With four groups there are three gaps between them, so 48 px, which matches layoutContent
    // inserting a gap before every group but the first.
    constexpr int groupGapsTotal = 3 * groupGap;
} // namespace finishLayout

FinishWindow::FinishWindow (juce::AudioProcessorValueTreeState& state)
    : V2Window ("finish"),
      warmthRow (state, false, "warmthMacro", "warmth"),
      widthRow (state, false, "stereoWidth", "width"),
      filterRow (state, false, "filterCutoff", "filter", "filterOn"),
      reverbRow (state, false, "reverbSize", "reverb", "reverbOn"),
      delayRow (state, false, "delayMix", "delay", "delayOn"),
      chorusRow (state, false, "chorusMix", "chorus", "chorusOn"),
      compressionRow (state, false, "compMix", "compression", "compOn"),
      saturationRow (state, false, "satDrive", "saturation", "satOn"),
      vinylRow (state, false, "lofiAmount", "vinyl", "lofiOn"),
      tapeRow (state, false, "tapeNoise", "tape", "tapeNoiseOn"),
      airRow (state, false, "ambientNoise", "air", "ambientNoiseOn")
{
    // Row pointers paired with their component IDs, so the loop below can assign every ID in one
    // place.
    const std::pair<ModuleRow*, const char*> ids[] {
        { &warmthRow, "warmthRow" }, { &widthRow, "widthRow" }, { &filterRow, "filterRow" },
        { &reverbRow, "reverbRow" }, { &delayRow, "delayRow" }, { &chorusRow, "chorusRow" },
        { &compressionRow, "compressionRow" }, { &saturationRow, "saturationRow" }, { &vinylRow, "vinylRow" },
        { &tapeRow, "tapeRow" }, { &airRow, "airRow" }
    };
    for (const auto& [row, id] : ids)
        row->setComponentID (id);

    // Stereo width 0 is a setting like any other, not "off".
    widthRow.clearSliderAccent();

    filterRow.addSlider ("filterReso", "reso", false);
    // The filter row gets a stepper for "filterMode" built from the same state, next to its cutoff
    // and resonance sliders.
    filterRow.addControl (makeParameterStepper (state, "filterMode"));
    reverbRow.addSlider ("reverbDamping", "damping", false);
    // The reverb row shows this note as its second label in place of an amount slider.
    reverbRow.setSecondLabel ("amount lives on the face: space");
    delayRow.addSlider ("delayTime", "time", false);
    delayRow.addSlider ("delayFeedback", "feedback", true);
    delayRow.addControl (makeParameterStepper (state, "delaySync"));
    chorusRow.addSlider ("chorusRate", "rate", false);
    compressionRow.addSlider ("compThreshold", "threshold", false);
    compressionRow.addSlider ("compRatio", "ratio", true);
    saturationRow.addSlider ("satMix", "mix", true);
    vinylRow.addSlider ("lofiHiss", "surface", true);
    vinylRow.addSlider ("noiseFollow", "follow", true);

    // The four groups must stay in sync with finishLayout::groupGapsTotal, which assumes three
    // gaps between them.
    addGroup ("polish", { &warmthRow, &widthRow, &filterRow });
    addGroup ("time", { &reverbRow, &delayRow, &chorusRow });
    addGroup ("grit", { &compressionRow, &saturationRow });
    addGroup ("texture", { &vinylRow, &tapeRow, &airRow });

    warmthRow.setRowTooltip ("gentle valve-like warmth - thickens the body, softens the very top");
    widthRow.setRowTooltip ("stereo width of the mic image: narrow pulls the piano to the centre, wide opens it across");
    filterRow.setRowTooltip ("a tone filter over the whole instrument - take the edge off, or the weight out");
    reverbRow.setRowTooltip ("the space the piano sits in: how large the room around it is");
    delayRow.setRowTooltip ("echo - repeats trailing the notes, for the ambient voice");
    chorusRow.setRowTooltip ("a slow, detuned shimmer - motion in the tone, used sparingly");
    compressionRow.setRowTooltip ("evens the dynamics: quiet notes come up, loud ones are held back");
    saturationRow.setRowTooltip ("drive - the sound of a signal pushed a little too hard into tape or tube");
    vinylRow.setRowTooltip ("record wear: degradation and extra crackle density - the surface level is the face's noise knob");
    tapeRow.setRowTooltip ("cassette hiss - bright, breathing, the sound of the machine it was printed on");
    airRow.setRowTooltip ("the ambient noise floor: the room breathing when nobody is playing");

    // The last row ends at the card's bottom: no divider under it.
    airRow.showDivider = false;
    tightBottom = true;
}

FinishWindow::~FinishWindow() = default;

// The width is ignored because height does not depend on it. For example, four groups of 100 px
// each give 48 + 400 = 448 px.
int FinishWindow::getContentHeight (int)
{
    int height = finishLayout::groupGapsTotal;
    for (const auto& group : groups)
        height += moduleGroupHeight (group);
    return height;
}

// Lays out each group in the space left by the ones above it. Before every group but the first, a
// gap is removed, clamped to the height still available so removeFromTop is never asked for more
// than remains.
void FinishWindow::layoutContent (juce::Rectangle<int> contentArea)
{
    auto remaining = contentArea;
    for (size_t i = 0; i < groups.size(); ++i)
    {
        if (i > 0)
            remaining.removeFromTop (std::min (finishLayout::groupGap, remaining.getHeight()));
        layoutModuleGroup (groups[i], remaining);
    }
}
