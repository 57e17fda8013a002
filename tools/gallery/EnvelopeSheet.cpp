// envelope.png: the envelope curve editor as the response window holds it (292 x 158 at the design size, on the card
// colour, with the window's curve-axes frame drawn over its top 139 px), bound to a real parameter state: at the
// defaults and at the ranges' ends, a handle hovered, a handle held mid-drag, a value being typed; at the design
// size, 0.8x and 1.6x.

#include "tools/gallery/GallerySheet.h"

#include "processor/ParameterHost.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/windows/EnvelopeCurveEditor.h"

namespace gallery
{
namespace
{
    /** The editor's size in the response window at the design size, and the frame the window draws over it. */
    constexpr int envelopeEditorWidth = 292;
    constexpr int envelopeEditorHeight = 158;
    constexpr float envelopeFrameHeight = 139.0f;
    /** The curve-axes image is drawn at (frame width / 560, frame height / 280) of its size. */
    constexpr float axesImageWidth = 560.0f;
    constexpr float axesImageHeight = 280.0f;
    /** Space between a cell's card and the editor on it. */
    constexpr int envelopeCellPadding = 10;
    /** Room under each cell's drawing for its two caption lines. */
    constexpr int envelopeCaptionRoom = 30;

    enum class EnvelopeAction { none, hoverDecay, dragRelease, dragDecayFine, typeAttack };

    struct EnvelopeCase
    {
        const char* state;
        const char* detail;
        float attack, decay, sustain, release;
        EnvelopeAction action;
    };

    const EnvelopeCase envelopeCases[] = {
        { "defaults", "15 ms, 500 ms, 60%, 400 ms", 0.015f, 0.5f, 0.6f, 0.4f, EnvelopeAction::none },
        { "every range start", "1 ms, 10 ms, 0%, 10 ms: the narrowest axis", 0.001f, 0.01f, 0.0f, 0.01f, EnvelopeAction::none },
        { "every range end", "2 s, 5 s, 100%, 5 s", 2.0f, 5.0f, 1.0f, 5.0f, EnvelopeAction::none },
        { "long decay and release, low sustain", "15 ms, 5 s, 10%, 5 s", 0.015f, 5.0f, 0.1f, 5.0f, EnvelopeAction::none },
        { "decay / sustain handle hovered", "halo, bright dot, its two labels lit", 0.015f, 0.5f, 0.6f, 0.4f,
          EnvelopeAction::hoverDecay },
        { "release handle dragged", "amber dot in a halo; the axis stays put till release", 0.015f, 0.5f, 0.6f, 0.4f,
          EnvelopeAction::dragRelease },
        { "decay / sustain fine drag (shift)", "a fifth of the pointer's travel", 0.2f, 1.2f, 0.35f, 1.0f,
          EnvelopeAction::dragDecayFine },
        { "attack value being typed", "double-click on a value label", 0.015f, 0.5f, 0.6f, 0.4f,
          EnvelopeAction::typeAttack },
    };

    void setPlain (juce::AudioProcessorValueTreeState& state, const char* id, float value)
    {
        if (auto* p = state.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    void applyEnvelopeAction (EnvelopeCurveEditor& editor, EnvelopeAction action)
    {
        const auto points = editor.getCurvePoints();
        switch (action)
        {
            case EnvelopeAction::hoverDecay:
                editor.mouseMove (mouseEventAt (editor, points[2]));
                break;
            case EnvelopeAction::dragRelease:
            {
                const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
                editor.mouseMove (mouseEventAt (editor, points[4]));
                editor.mouseDown (mouseEventAt (editor, points[4], left));
                editor.mouseDrag (mouseEventAt (editor, points[4].translated (30.0f, 0.0f), left));
                break;
            }
            case EnvelopeAction::dragDecayFine:
            {
                const juce::ModifierKeys shift (juce::ModifierKeys::leftButtonModifier
                                                | juce::ModifierKeys::shiftModifier);
                editor.mouseDown (mouseEventAt (editor, points[2], shift));
                editor.mouseDrag (mouseEventAt (editor, points[2].translated (60.0f, -30.0f), shift));
                break;
            }
            case EnvelopeAction::typeAttack:
            {
                auto& label = editor.getValueLabel (EnvelopeCurveEditor::attackIndex);
                label.showEditor();
                if (auto* textEditor = label.getCurrentTextEditor())
                    textEditor->setText ("250", false);
                break;
            }
            case EnvelopeAction::none:
                break;
        }
    }

    /** Draws one state on a card-coloured cell, the editor and its frame scaled by factor. */
    void drawEnvelopeCell (juce::Graphics& g, juce::AudioProcessorValueTreeState& state, const EnvelopeCase& c,
                           juce::Rectangle<int> cell, float sheetScale, float factor)
    {
        setPlain (state, "attack", c.attack);
        setPlain (state, "decay", c.decay);
        setPlain (state, "sustain", c.sustain);
        setPlain (state, "release", c.release);

        EnvelopeCurveEditor editor (state);
        editor.setSize (envelopeEditorWidth, envelopeEditorHeight);
        applyEnvelopeAction (editor, c.action);

        const auto area = cellDrawingArea (cell);
        g.setColour (juce::Colour (colours::card));
        g.fillRect (area);
        g.setColour (juce::Colour (colours::line));
        g.drawRect (area, 1);

        // The response window's frame over the editor's top part, as that window draws it.
        const juce::Point<float> origin ((float) (area.getX() + envelopeCellPadding), (float) (area.getY() + envelopeCellPadding));
        const juce::Rectangle<float> frame (origin.x + 0.5f * factor, origin.y + 0.5f * factor,
                                            (float) (envelopeEditorWidth - 1) * factor, envelopeFrameHeight * factor);
        if (! drawUiImage (g, uiE3CurveAxes, frame.getCentre(), frame.getWidth() / axesImageWidth,
                           frame.getHeight() / axesImageHeight, juce::Colour (0xffe6d9c8)))
            drawMissingCell (g, frame.toNearestInt(), "curve axes image");

        const auto snapshot = editor.createComponentSnapshot (editor.getLocalBounds(), true, sheetScale * factor);
        drawImageOpaque (g, snapshot, { origin.x, origin.y, (float) envelopeEditorWidth * factor,
                                        (float) envelopeEditorHeight * factor });

        const auto size = juce::String (envelopeEditorWidth) + u8text (" \xc3\x97 ") + juce::String (envelopeEditorHeight);
        drawCaption (g, cell, c.state, juce::String (c.detail) + u8text (" \xc2\xb7 ") + size);

        if (c.action == EnvelopeAction::dragRelease || c.action == EnvelopeAction::dragDecayFine)
            editor.mouseUp (mouseEventAt (editor, {}));
    }

    void drawEnvelopeScaleSection (Sheet& sheet, juce::AudioProcessorValueTreeState& state, float factor, int columns,
                                   const juce::String& heading)
    {
        sheet.section (heading, u8text ("the editor drawn at ") + formatNumber (factor)
                                    + u8text ("\xc3\x97 on the card colour, under the response window's frame"));
        const int cellWidth = juce::roundToInt ((float) envelopeEditorWidth * factor) + 2 * envelopeCellPadding;
        const int cellHeight = juce::roundToInt ((float) envelopeEditorHeight * factor) + 2 * envelopeCellPadding + envelopeCaptionRoom;
        sheet.grid ((int) std::size (envelopeCases), columns, cellWidth, cellHeight, [&] (int i, juce::Rectangle<int> cell) {
            drawEnvelopeCell (sheet.graphics(), state, envelopeCases[i], cell, sheet.scale(), factor);
        });
    }
}

juce::Image renderEnvelopeSheet (float scale)
{
    Sheet sheet ("envelope", "the envelope curve editor in its states, bound to a real parameter state", sheetWidth,
                 scale);

    ParameterHost host;
    auto& state = host.parameters;

    drawEnvelopeScaleSection (sheet, state, 1.0f, 3, "design size");
    drawEnvelopeScaleSection (sheet, state, 0.8f, 4, u8text ("0.8\xc3\x97"));
    drawEnvelopeScaleSection (sheet, state, 1.6f, 2, u8text ("1.6\xc3\x97"));
    return sheet.finish();
}
} // namespace gallery
