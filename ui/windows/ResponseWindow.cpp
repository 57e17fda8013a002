#include "ui/windows/ResponseWindow.h"

#include "processor/TuningTable.h"
#include "ui/toolkit/ChoiceStepper.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/UiImageCache.h"

#include <algorithm>

// The window sources are compiled in unity batches with the toolkit: these names live in a namespace of their own
// and are always written with it.
namespace responseLayout
{
    // The two editors share the content width with this much space between them.
    constexpr int editorGap = 24;
    // Each editor sits under a heading strip and a small gap.
    constexpr int headingHeight = 20;
    constexpr int headingGap = 4;
    // The axes frame covers the plot above each editor's readout strip.
    constexpr float frameHeight = 139.0f;

    // The axes artwork's design size, which each frame is scaled from.
    constexpr float axesDesignWidth = 560.0f;
    constexpr float axesDesignHeight = 280.0f;
    constexpr juce::uint32 axesTint = 0xffe6d9c8;
    constexpr juce::uint32 headingColour = 0x73e3cfa9;
    constexpr juce::uint32 fallbackFrameColour = 0x21e3cfa9;
    // The hand-drawn frames when the artwork is missing: thin, even, slightly rough.
    constexpr float fallbackRoughness = 0.7f;

    // What the temperament stepper shows while a Scala tuning is current (the status bar's word for it).
    constexpr const char* scalaEntry = "scala file";

    const juce::String tuneTitle = juce::String (juce::CharPointer_UTF8 ("tune \xc2\xb1"));
} // namespace responseLayout

juce::StringArray ResponseWindow::temperamentStepperNames()
{
    auto names = temperamentDisplayNames();
    names.add (responseLayout::scalaEntry);
    return names;
}

ResponseWindow::ResponseWindow (juce::AudioProcessorValueTreeState& state, TuningTable& tuningTable)
    : V2Window ("response"),
      tuning (tuningTable),
      envelopeEditor (state),
      velocityEditor (state),
      releaseSamplesRow (state, false, "damperNoise", "release samples", "damperNoiseOn"),
      velocityColourRow (state, false, "color", "velocity colour"),
      tuneRow (state, false, "detune", responseLayout::tuneTitle),
      stretchRow (state, false, "stretchTuning", "stretch"),
      temperamentRow (state, "temperament", temperamentStepperNames(),
                      [this] { return readTemperamentIndex(); },
                      [this] (int index) { temperamentStepped (index); })
{
    const std::pair<juce::Component*, const char*> ids[] {
        { &envelopeEditor, "envelopeEditor" }, { &velocityEditor, "velocityEditor" },
        { &releaseSamplesRow, "releaseSamplesRow" }, { &velocityColourRow, "velocityColourRow" },
        { &tuneRow, "tuneRow" }, { &stretchRow, "stretchRow" }, { &temperamentRow, "temperamentRow" }
    };
    for (const auto& [component, id] : ids)
        component->setComponentID (id);

    envelopeHeadingRect = velocityHeadingRect = {};
    envelopeFrameRect = velocityFrameRect = {};

    temperamentRow.setSecondLabel ("root");
    auto root = makeListStepper (pitchClassNames(), [this] { return tuning.root.load(); },
                                 [this] (int index) { rootStepped (index); });
    root->setComponentID ("rootStepper");
    rootStepper = root.get();
    temperamentRow.addControl (std::move (root));

    tuneRow.clearSliderAccent();
    velocityColourRow.clearSliderAccent();
    tuneRow.makeSliderBipolar();

    drawBottomRule = false;

    addGroup ("voice", { &releaseSamplesRow, &velocityColourRow, &tuneRow, &stretchRow, &temperamentRow });

    releaseSamplesRow.setRowTooltip ("the note letting go: the recorded release of each key, not a synthetic tail");
    velocityColourRow.setRowTooltip ("how the tone darkens as you play softer - colour, not just volume");
    tuneRow.setRowTooltip ("global tuning, plus or minus 12 semitones. hold shift for fine (cents)");
    stretchRow.setRowTooltip ("stretch tuning - the way a real piano is tuned slightly wide, bass flat and treble "
                              "sharp");
    temperamentRow.setRowTooltip ("temperament: how the twelve notes are spaced. equal is the modern default; the "
                                  "historical tunings give each key its own colour");

    // The temperament row keeps its divider under the stretch row's none.
    stretchRow.showDivider = false;
    roomyHeader = true;

    panel.addAndMakeVisible (envelopeEditor);
    panel.addAndMakeVisible (velocityEditor);
}

ResponseWindow::~ResponseWindow() = default;

//==============================================================================
int ResponseWindow::readTemperamentIndex()
{
    // 0..4 are the temperaments; a Scala tuning (or any other type) shows as the Scala entry.
    const int type = tuning.temperamentType.load();
    const int scalaIndex = temperamentStepperNames().size() - 1;
    shownTemperament = juce::isPositiveAndBelow (type, scalaIndex) ? type : scalaIndex;
    return shownTemperament;
}

void ResponseWindow::temperamentStepped (int index)
{
    const int scalaIndex = temperamentStepperNames().size() - 1;
    int type = index;
    if (index >= scalaIndex)
    {
        // Stepping never lands on the Scala entry: it can only be reached forward from the last temperament or
        // backward from the first, so the step goes on round to the other end of the list.
        type = shownTemperament == 0 ? scalaIndex - 1 : 0;
    }

    shownTemperament = type;
    tuning.setTemperament (type);

    if (type != index)
        if (auto* stepper = temperamentRow.getMainStepper())
            stepper->syncIndex();
}

void ResponseWindow::rootStepped (int index)
{
    tuning.root = juce::jlimit (0, 11, index);
    tuning.setTemperament (tuning.temperamentType.load());
}

void ResponseWindow::syncIndex()
{
    if (auto* stepper = temperamentRow.getMainStepper())
        stepper->syncIndex();
    if (rootStepper != nullptr)
        rootStepper->syncIndex();
}

//==============================================================================
int ResponseWindow::getContentHeight (int)
{
    return (groups.empty() ? 0 : moduleGroupHeight (groups.front())) + curveBlockHeight + curveBlockGap;
}

void ResponseWindow::layoutContent (juce::Rectangle<int> contentArea)
{
    const int x = contentArea.getX(), y = contentArea.getY();
    const int w = contentArea.getWidth(), h = contentArea.getHeight();

    const int half = std::min (w, (w - responseLayout::editorGap) / 2);
    const int block = std::min (h, curveBlockHeight);
    const int heading = std::min (block, responseLayout::headingHeight);
    const int gap = std::min (block - heading, responseLayout::headingGap);
    const int editorTop = y + heading + gap;
    const int editorHeight = block - heading - gap;

    envelopeHeadingRect = { x, y, half, heading };
    envelopeFrameRect = { (float) x + 0.5f, (float) editorTop + 0.5f, (float) std::max (0, half - 1),
                          responseLayout::frameHeight };
    envelopeEditor.setBounds (x, editorTop, half, editorHeight);

    const int between = std::min (w - half, responseLayout::editorGap);
    const int x2 = x + half + between;
    const int w2 = w - half - between;
    velocityHeadingRect = { x2, y, w2, heading };
    velocityFrameRect = { (float) x2 + 0.5f, (float) editorTop + 0.5f, (float) std::max (0, w2 - 1),
                          responseLayout::frameHeight };
    velocityEditor.setBounds (x2, editorTop, w2, editorHeight);

    auto remaining = contentArea.withTrimmedTop (block + std::min (curveBlockGap, h - block));
    if (! groups.empty())
        layoutModuleGroup (groups.front(), remaining);
}

void ResponseWindow::paintContentExtras (juce::Graphics& g)
{
    g.setFont (groupFont);
    g.setColour (juce::Colour (responseLayout::headingColour));
    g.drawText ("envelope", envelopeHeadingRect, juce::Justification::bottomLeft, false);
    g.drawText ("velocity", velocityHeadingRect, juce::Justification::bottomLeft, false);

    const auto drawAxes = [&g] (juce::Rectangle<float> frame)
    {
        return drawUiImage (g, uiE3CurveAxes, frame.getCentre(), frame.getWidth() / responseLayout::axesDesignWidth,
                            frame.getHeight() / responseLayout::axesDesignHeight,
                            juce::Colour (responseLayout::axesTint));
    };

    if (drawAxes (envelopeFrameRect) && drawAxes (velocityFrameRect))
        return;

    g.setColour (juce::Colour (responseLayout::fallbackFrameColour));
    InkStyle style;
    style.width = 1.0f;
    style.strength = 1.0f;
    style.lifts = true;
    style.breaks = true;
    style.roughness = responseLayout::fallbackRoughness;
    style.dashed = false;
    drawInkBox (g, envelopeFrameRect, juce::String ("envelope").hashCode(), style, 0.0f);
    drawInkBox (g, velocityFrameRect, juce::String ("velocity").hashCode(), style, 0.0f);
}
