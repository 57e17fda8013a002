// rows.png: the door windows' module row in its states (slider and stepper rows, compact and normal, closed, open
// with extras, open with a second label, mid-fade, hover on the chevron), bound to a real processor's parameter
// state and drawn on the card colour at the design size, 0.8x and 1.6x, as a scaled editor would show them.
// The hover and open eases are advanced to their end (or to a chosen moment) through the row's animators, so the
// sheet never waits on a timer.

#include "tools/gallery/GallerySheet.h"

#include "processor/KelvoProcessor.h"
#include "processor/TuningTable.h"
#include "ui/toolkit/ChoiceStepper.h"
#include "ui/windows/ModuleRow.h"

namespace gallery
{
namespace
{
    /** A row as wide as the finish window's content at the design size (its 540 px card less 2 x 16). */
    constexpr int rowWidth = 508;
    /** Space between a cell's card and the row drawn on it. */
    constexpr int rowCellPadding = 8;
    /** The ease of an open row 40 ms in: the extras are partly faded in and the chevron half turned. */
    constexpr int midFadeMs = 40;
    /** Past the end of every 120 ms ease of a row. */
    constexpr int rowEaseEndMs = 200;

    enum class RowAction { none, hover, open, opening };

    struct RowCase
    {
        const char* state;
        const char* detail;
        std::function<std::unique_ptr<ModuleRow> (juce::AudioProcessorValueTreeState&)> make;
        bool compact;
        RowAction action;
    };

    std::unique_ptr<ModuleRow> delayRow (juce::AudioProcessorValueTreeState& state)
    {
        auto row = std::make_unique<ModuleRow> (state, false, "delayMix", "delay", "delayOn");
        row->addSlider ("delayTime", "time", false);
        row->addSlider ("delayFeedback", "feedback", true);
        row->addControl (makeParameterStepper (state, "delaySync"));
        return row;
    }

    std::unique_ptr<ModuleRow> reverbRow (juce::AudioProcessorValueTreeState& state)
    {
        auto row = std::make_unique<ModuleRow> (state, false, "reverbSize", "reverb", "reverbOn");
        row->addSlider ("reverbDamping", "damping", false);
        row->setSecondLabel ("amount lives on the face: space");
        return row;
    }

    std::unique_ptr<ModuleRow> warmthRow (juce::AudioProcessorValueTreeState& state)
    {
        return std::make_unique<ModuleRow> (state, false, "warmthMacro", "warmth");
    }

    std::unique_ptr<ModuleRow> filterRow (juce::AudioProcessorValueTreeState& state)
    {
        auto row = std::make_unique<ModuleRow> (state, false, "filterCutoff", "filter", "filterOn");
        row->addSlider ("filterReso", "reso", false);
        row->addControl (makeParameterStepper (state, "filterMode"));
        return row;
    }

    /** The response window's temperament row: a list stepper, the root stepper as its extra, labelled "root". */
    std::unique_ptr<ModuleRow> temperamentRow (juce::AudioProcessorValueTreeState& state)
    {
        auto row = std::make_unique<ModuleRow> (state, "temperament", temperamentDisplayNames(), [] { return 2; },
                                                [] (int) {});
        row->setSecondLabel ("root");
        row->addControl (makeListStepper (pitchClassNames(), [] { return 9; }, [] (int) {}));
        return row;
    }

    std::unique_ptr<ModuleRow> lidRow (juce::AudioProcessorValueTreeState& state)
    {
        return std::make_unique<ModuleRow> (state, true, "lidPosition", "lid");
    }

    // Closed rows first, then open ones: each group is drawn in cells as tall as its tallest row.
    const RowCase closedCases[] = {
        { "slider row, compact, closed", "delay: three extras hidden, chevron right", delayRow, true, RowAction::none },
        { "slider row, compact, hover on the chevron", "delay: the chevron lit", delayRow, true, RowAction::hover },
        { "slider row, compact, no extras", "warmth: no chevron, no toggle", warmthRow, true, RowAction::none },
        { "stepper row, compact, closed", "temperament: a list row, dot and title", temperamentRow, true, RowAction::none },
        { "stepper row, normal, closed", "lid: framed stepper area, no extras", lidRow, false, RowAction::none },
    };
    const RowCase openCases[] = {
        { "slider row, compact, open", "delay: time, feedback and the sync stepper share the band", delayRow, true,
          RowAction::open },
        { "slider row, compact, open with a second label", "reverb: damping left, the label right", reverbRow, true,
          RowAction::open },
        { "slider row, compact, opening (40 ms of 120)", "delay: extras fading in, chevron turning", delayRow, true,
          RowAction::opening },
        { "stepper row, compact, open with a second label", "temperament: the root stepper and \"root\"",
          temperamentRow, true, RowAction::open },
        { "slider row, normal, open", "filter: the style outside the door windows", filterRow, false, RowAction::open },
    };

    void applyRowAction (ModuleRow& row, RowAction action)
    {
        switch (action)
        {
            case RowAction::hover:
            {
                const auto toggle = row.getToggleRect().getCentre().toFloat();
                row.mouseMove (mouseEventAt (row, toggle));
                auto& hover = row.getHoverAnimator();
                hover.advance (hover.startTimeMs + (juce::uint32) rowEaseEndMs);
                break;
            }
            case RowAction::open:
            case RowAction::opening:
            {
                row.setExpanded (true);
                row.setSize (row.getWidth(), row.getRowHeight());
                auto& open = row.getOpenAnimator();
                open.advance (open.startTimeMs + (juce::uint32) (action == RowAction::open ? rowEaseEndMs : midFadeMs));
                break;
            }
            case RowAction::none:
                break;
        }
    }

    /** Draws one row state on a card-coloured cell, the row scaled by factor. */
    void drawRowCell (juce::Graphics& g, juce::AudioProcessorValueTreeState& state, const RowCase& c,
                      juce::Rectangle<int> cell, float sheetScale, float factor)
    {
        auto row = c.make (state);
        if (c.compact)
            row->setCompact();
        row->setSize (rowWidth, row->getRowHeight());
        applyRowAction (*row, c.action);

        const auto area = cellDrawingArea (cell);
        g.setColour (juce::Colour (colours::card));
        g.fillRect (area);
        g.setColour (juce::Colour (colours::line));
        g.drawRect (area, 1);

        const auto snapshot = row->createComponentSnapshot (row->getLocalBounds(), true, sheetScale * factor);
        const juce::Rectangle<float> placed ((float) (area.getX() + rowCellPadding), (float) (area.getY() + rowCellPadding),
                                             (float) row->getWidth() * factor, (float) row->getHeight() * factor);
        drawImageOpaque (g, snapshot, placed);

        const auto size = juce::String (row->getWidth()) + u8text (" \xc3\x97 ") + juce::String (row->getHeight());
        drawCaption (g, cell, c.state, juce::String (c.detail) + u8text (" \xc2\xb7 ") + size);
    }

    template <size_t count>
    void drawCases (Sheet& sheet, juce::AudioProcessorValueTreeState& state, const RowCase (&cases)[count],
                    int tallestRow, float factor, int columns)
    {
        const int cellWidth = juce::roundToInt ((float) rowWidth * factor) + 2 * rowCellPadding;
        const int cellHeight = juce::roundToInt ((float) tallestRow * factor) + 2 * rowCellPadding + 30;
        sheet.grid ((int) count, columns, cellWidth, cellHeight, [&] (int i, juce::Rectangle<int> cell) {
            drawRowCell (sheet.graphics(), state, cases[i], cell, sheet.scale(), factor);
        });
    }

    void drawRowScaleSection (Sheet& sheet, juce::AudioProcessorValueTreeState& state, float factor, int columns,
                              const juce::String& heading)
    {
        sheet.section (heading, u8text ("rows ") + juce::String (rowWidth) + u8text (" wide, drawn at ")
                                    + formatNumber (factor) + u8text ("\xc3\x97 on the card colour"));
        drawCases (sheet, state, closedCases, ModuleRow::closedHeightNormal, factor, columns);
        drawCases (sheet, state, openCases, ModuleRow::openHeightNormal, factor, columns);
    }
}

juce::Image renderRowsSheet (float scale)
{
    Sheet sheet ("rows", "module rows in their states, bound to a real processor's parameter state; eases advanced "
                         "to their end unless the caption says otherwise",
                 sheetWidth, scale);

    KelvoProcessor processor;
    auto& state = processor.parameters;

    drawRowScaleSection (sheet, state, 1.0f, 2, "design size");
    drawRowScaleSection (sheet, state, 0.8f, 2, u8text ("0.8\xc3\x97"));
    drawRowScaleSection (sheet, state, 1.6f, 1, u8text ("1.6\xc3\x97"));
    return sheet.finish();
}
} // namespace gallery
