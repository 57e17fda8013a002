// velocity.png: the velocity curve editor on the card colour under the curve-axes artwork, as the response window
// shows it, bound to a real parameter state: at the defaults, hovered and dragged, with each preset of its menu and
// at the handle's extremes (the ends a drag stops at and the ones only the keys reach), at the design size and at
// 0.8 and 1.6 times it; and its right-click menu as the look-and-feel draws it.

#include "tools/gallery/GallerySheet.h"

#include "processor/ParameterHost.h"
#include "ui/toolkit/SallowenLookAndFeel.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/windows/VelocityCurveEditor.h"

#include <cmath>

namespace gallery
{
namespace
{
    // The editor's size in the response window, and the axes frame drawn over its plot there.
    constexpr int velocityEditorWidth = 292;
    constexpr int velocityEditorHeight = 158;
    constexpr float velocityFrameHeight = 139.0f;
    constexpr float axesDesignWidth = 560.0f;
    constexpr float axesDesignHeight = 280.0f;
    // Card colour round the editor in each cell.
    constexpr int cellPad = 12;
    constexpr int velocityCaptionRoom = 34;
    // Canvas: three grids of states, the scaled rows and the menu.
    constexpr int velocityCanvasHeight = 2600;
    // Long enough for a repaint to settle; the editor has no animation of its own.
    constexpr int settleMs = 40;

    struct State
    {
        const char* name;
        const char* detail;
        float x, y;
        int pointer; // 0 at rest, 1 hovered, 2 dragged
    };

    /** One editor on the card under its axes, snapshotted at the scale. */
    juce::Image drawEditorCell (VelocityCurveEditor& editor, float scale)
    {
        const int w = (int) std::ceil ((float) (velocityEditorWidth + 2 * cellPad) * scale);
        const int h = (int) std::ceil ((float) (velocityEditorHeight + 2 * cellPad) * scale);
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (colours::card));
        const float pad = (float) cellPad * scale;
        g.addTransform (juce::AffineTransform::scale (scale).translated (pad, pad));
        const juce::Rectangle<float> frame (0.5f, 0.5f, (float) velocityEditorWidth - 1.0f, velocityFrameHeight);
        drawUiImage (g, uiE3CurveAxes, frame.getCentre(), frame.getWidth() / axesDesignWidth,
                     frame.getHeight() / axesDesignHeight, juce::Colour (colours::lightCream));
        editor.paintEntireComponent (g, false);
        return image;
    }

    void putInState (ParameterHost& host, VelocityCurveEditor& editor, const State& s)
    {
        host.setPlain ("velCurveHandleX", s.x);
        host.setPlain ("velCurveHandleY", s.y);
        const auto handle = editor.getHandlePosition();
        editor.mouseExit (mouseEventAt (editor, { -20.0f, -20.0f }));
        if (s.pointer >= 1)
            editor.mouseMove (mouseEventAt (editor, handle + juce::Point<float> (2.0f, 1.0f)));
        if (s.pointer == 2)
            editor.mouseDown (mouseEventAt (editor, handle, juce::ModifierKeys::leftButtonModifier));
    }

    void release (VelocityCurveEditor& editor)
    {
        if (editor.isDragging())
            editor.mouseUp (mouseEventAt (editor, editor.getHandlePosition()));
    }
}

juce::Image renderVelocitySheet (float scale)
{
    Sheet sheet ("velocity", u8text ("the velocity curve editor as the response window shows it: x is the note's "
                                     "velocity / 127, y the level played; the readout is the handle on the 0..127 "
                                     "scale"),
                 sheetWidth, scale, velocityCanvasHeight);
    auto& g = sheet.graphics();

    ParameterHost host;
    SallowenLookAndFeel look;
    VelocityCurveEditor editor (host.parameters);
    editor.setLookAndFeel (&look);
    editor.setSize (velocityEditorWidth, velocityEditorHeight);

    const State states[] {
        { "defaults", "0.63, 0.54: in 80, out 69 - soft notes a little quieter", 0.63f, 0.54f, 0 },
        { "defaults, hovered", "halo, light dot, amber numbers, pointing hand", 0.63f, 0.54f, 1 },
        { "defaults, dragged", "wider amber halo while the handle is held", 0.63f, 0.54f, 2 },
        { "straight", "preset: 0.5, 0.5 - the curve lies on the dashed diagonal", 0.5f, 0.5f, 0 },
        { "lift the soft notes", "preset: 0.35, 0.60 - in 44, out 76", 0.35f, 0.60f, 0 },
        { "hold the soft notes back", "preset: 0.65, 0.40 - in 83, out 51", 0.65f, 0.40f, 0 },
        { "drag's top-left end", "0.01, 1: the softest notes jump up", 0.01f, 1.0f, 0 },
        { "drag's bottom-right end", "0.99, 0: everything held back but the loudest", 0.99f, 0.0f, 0 },
        { "the origin", "0, 0: reached only by the keys - the straight line again", 0.0f, 0.0f, 1 },
        { "the top corner", "1, 1: reached only by the keys - straight as well", 1.0f, 1.0f, 1 },
        { "steep top", "0.5, 1: the curve bends up to the top edge", 0.5f, 1.0f, 0 },
        { "flat bottom", "1, 0: the handle at the bottom right (keys only)", 1.0f, 0.0f, 0 },
    };

    const int cellWidth = velocityEditorWidth + 2 * cellPad;
    const int cellHeight = velocityEditorHeight + 2 * cellPad + velocityCaptionRoom;

    sheet.section ("at the design size", u8text ("292 \xc3\x97 158, the response window's right-hand editor"));
    sheet.grid ((int) std::size (states), 3, cellWidth, cellHeight, [&] (int i, juce::Rectangle<int> cell)
    {
        putInState (host, editor, states[i]);
        const auto image = drawEditorCell (editor, scale);
        release (editor);
        drawImageOpaque (g, image, cell.withHeight (velocityEditorHeight + 2 * cellPad).toFloat());
        drawCaption (g, cell, states[i].name, states[i].detail);
    });

    // Scaled: the defaults, a preset and an extreme, as a narrow and a wide editor draw them.
    const int picks[] { 1, 4, 6 };
    for (const float factor : { smallScale, largeScale })
    {
        sheet.section (u8text (factor < 1.0f ? "at 0.8\xc3\x97" : "at 1.6\xc3\x97"),
                       "the defaults hovered, lift the soft notes, the drag's top-left end");
        const int w = (int) std::ceil ((float) cellWidth * factor);
        const int h = (int) std::ceil ((float) (velocityEditorHeight + 2 * cellPad) * factor);
        const int columns = factor < 1.0f ? 3 : 2;
        sheet.grid ((int) std::size (picks), columns, w, h + velocityCaptionRoom, [&] (int i, juce::Rectangle<int> cell)
        {
            const auto& s = states[picks[i]];
            putInState (host, editor, s);
            const auto image = drawEditorCell (editor, scale * factor);
            release (editor);
            drawImageOpaque (g, image, cell.withHeight (h).toFloat());
            drawCaption (g, cell, s.name, s.detail);
        });
    }

    // The right-click menu, drawn by the look-and-feel as the editor's popup shows it.
    sheet.section ("the right-click menu", "the heading, a separator and the three presets, the second one highlighted "
                                           "(drawn through the look-and-feel's menu methods)");
    {
        auto lines = menuLinesOf (editor.buildPresetMenu(), -1);
        int item = 0;
        for (auto& line : lines)
            if (line.kind == MenuLine::item)
                line.highlighted = item++ == 1;
        const auto image = renderMenu (look, lines, scale);
        const auto size = juce::Rectangle<float> ((float) image.getWidth() / scale, (float) image.getHeight() / scale);
        const auto area = sheet.take ((int) std::ceil (size.getHeight()), 16);
        drawImageOpaque (g, image, size.withPosition (area.toFloat().getTopLeft()));
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (settleMs);
    editor.setLookAndFeel (nullptr);
    return sheet.finish();
}
} // namespace gallery
