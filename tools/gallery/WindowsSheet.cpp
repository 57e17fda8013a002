// windows.png: the finish and workbench door windows open over a stand-in of the face, bound to a real parameter
// state: each at one of the face's two heights, the card header with and without the hint and with the close box
// hovered, single rows in their states, and both cards at 0.8 and 1.6 times the editor's size. The windows'
// animation is run to its end on a clock the sheet advances; hover eases are pumped to their end.

#include "tools/gallery/GallerySheet.h"
#include "tools/gallery/FaceStage.h"

#include "processor/ParameterHost.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/SallowenLookAndFeel.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/windows/FinishWindow.h"
#include "ui/windows/WorkbenchWindow.h"

namespace gallery
{
namespace
{
    using namespace stage;

    // The card header crops: the header strip with a little of the first group.
    constexpr int windowHeaderCropHeight = 74;
    // Canvas of this sheet: two whole faces, the rows and five cards.
    constexpr int windowsCanvasHeight = 5600;

    void setPlain (ParameterHost& host, const char* id, float value) { host.setPlain (id, value); }

}

juce::Image renderWindowsSheet (float scale)
{
    Sheet sheet ("windows", u8text ("the finish and workbench door windows over a stand-in of the face, bound to a "
                                    "real parameter state; the face is 1134 \xc3\x97 650 without the on-screen keyboard, "
                                    "1134 \xc3\x97 585 with it"),
                 sheetWidth, scale, windowsCanvasHeight);
    auto& g = sheet.graphics();

    ParameterHost host;
    SallowenLookAndFeel look;
    // A plausible finishing chain: some modules on, values off their defaults, so that both states show.
    setPlain (host, "delayOn", 1.0f);
    setPlain (host, "reverbOn", 1.0f);
    setPlain (host, "satOn", 0.0f);
    setPlain (host, "warmthMacro", 0.0f);

    V2Window::resetOpenCountForTests();

    OpenWindow finish (look, faceHeightWithoutKeyboard, std::make_unique<FinishWindow> (host.parameters), 2);
    OpenWindow workbench (look, faceHeightWithKeyboard, std::make_unique<WorkbenchWindow> (host.parameters), 0);
    auto& finishWindow = *finish.window;
    auto& workbenchWindow = *workbench.window;

    // Openings one and two: the hint shows.
    auto& delay = rowOf (finishWindow, "delayRow");
    openOnly (finishWindow, &delay);
    finish.open();

    sheet.section ("finish", u8text ("face 1134 \xc3\x97 650 \xc2\xb7 first opening: the hint shows \xc2\xb7 delay open "
                                     "(time, feedback, sync) \xc2\xb7 the finish door selected below"));
    drawFace (sheet, finish);

    workbench.open();
    letEasesFinish(); // the pianist row opened by the window's constructor
    workbench.hoverClose (true);
    sheet.section ("workbench", u8text ("face 1134 \xc3\x97 585 \xc2\xb7 second opening \xc2\xb7 pianist open as the "
                                        "window first shows \xc2\xb7 close box hovered"));
    drawFace (sheet, workbench);

    // Card headers: hint against no hint (the fourth opening), close box idle against hovered.
    const auto finishHeader = (finishWindow.getCardBounds() + finishWindow.getPanel().getPosition()).withHeight (windowHeaderCropHeight);
    const auto workbenchHeader = (workbenchWindow.getCardBounds() + workbenchWindow.getPanel().getPosition())
                                     .withHeight (windowHeaderCropHeight);
    const auto finishHinted = finish.snapshot (finishHeader, scale);
    const auto workbenchHovered = workbench.snapshot (workbenchHeader, scale);
    workbench.hoverClose (false);
    const auto workbenchIdle = workbench.snapshot (workbenchHeader, scale);
    finish.close();
    workbench.close();
    finish.open(); // the third opening still hints
    finish.close();
    finish.open(); // the fourth does not
    const auto finishPlain = finish.snapshot (finishHeader, scale);

    sheet.section ("card headers", "title with the door's underline, the hint (first three openings only), the close box");
    {
        const juce::Image images[] = { finishHinted, finishPlain, workbenchHovered, workbenchIdle };
        const juce::Rectangle<int> sources[] = { finishHeader, finishHeader, workbenchHeader, workbenchHeader };
        const char* names[] = { "finish, openings 1 to 3", "finish, opening 4 and later", "workbench, close box hovered",
                                "workbench, close box idle" };
        const char* details[] = { "hint right-aligned in the title strip", "no hint", "icon eased to light cream",
                                  "icon in secondary cream" };
        sheet.grid (4, 2, 545, windowHeaderCropHeight + 34, [&] (int i, juce::Rectangle<int> cell)
        {
            drawScaled (g, images[i], cell.getPosition(), sources[i], 1.0f);
            drawCaption (g, cell, names[i], details[i]);
        });
    }

    // Rows in their states, at the editor's size.
    sheet.section ("module rows", "compact rows as the door windows show them; the chevron opens a row's extras");
    {
        auto& reverb = rowOf (finishWindow, "reverbRow");
        auto& filter = rowOf (finishWindow, "filterRow");
        auto& saturation = rowOf (finishWindow, "saturationRow");
        auto& lid = rowOf (workbenchWindow, "lidRow");
        auto& pianist = rowOf (workbenchWindow, "pianistRow");

        std::vector<juce::Image> snapshots;
        std::vector<juce::Rectangle<int>> sizes;
        auto capture = [&] (ModuleRow& row)
        {
            snapshots.push_back (row.createComponentSnapshot (row.getLocalBounds(), true, scale));
            sizes.push_back (row.getLocalBounds());
        };

        // Closed, closed with the chevron hovered, and open: the delay row.
        openOnly (finishWindow, nullptr);
        capture (delay);
        delay.mouseMove (mouseEventAt (delay, delay.getToggleRect().getCentre().toFloat()));
        letEasesFinish();
        capture (delay);
        delay.mouseExit (mouseEventAt (delay, { -4.0f, -4.0f }));
        openOnly (finishWindow, &delay);
        capture (delay);
        // The reverb with its second label, the filter with a stepper extra, a module switched off.
        openOnly (finishWindow, &reverb);
        capture (reverb);
        openOnly (finishWindow, &filter);
        capture (filter);
        capture (saturation);
        capture (lid);
        capture (pianist);

        const char* names[] = { "delay, closed", "delay, chevron hovered", "delay, open", "reverb, open",
                                "filter, open", "saturation, switched off", "lid, a stepper row", "pianist, open" };
        const char* details[] = { "chevron points right", "chevron eased to light cream",
                                  "time, feedback and the sync stepper share the band",
                                  "damping left, the second label right", "reso and the filter-mode stepper",
                                  "dot off: value shows as a dash", "title drawn by the row, stepper on the right half",
                                  "the intensity stepper, the only extra" };
        sheet.grid ((int) snapshots.size(), 2, 545, 62 + 8 + 34, [&] (int i, juce::Rectangle<int> cell)
        {
            const auto area = cellDrawingArea (cell);
            g.setColour (juce::Colour (colours::card));
            g.fillRect (area);
            drawScaled (g, snapshots[(size_t) i], area.getPosition() + juce::Point<int> (18, 4), sizes[(size_t) i], 1.0f);
            drawCaption (g, cell, names[i], details[i]);
        });
        openOnly (finishWindow, &delay);
    }

    // Both cards at 0.8 and 1.6 times the editor's size (the editor scales all its content with its width).
    const auto finishCard = finish.cardArea();
    const auto workbenchCard = workbench.cardArea();
    workbench.open();
    sheet.section (u8text ("at 0.8\xc3\x97"), "both cards as a narrow editor window draws them");
    {
        const auto area = sheet.take ((int) std::ceil ((float) finishCard.getHeight() * smallScale) + 34, 16);
        drawScaled (g, finish.snapshot (finishCard, scale * smallScale), area.getPosition(), finishCard, smallScale);
        const juce::Point<int> right (area.getX() + (int) ((float) finishCard.getWidth() * smallScale) + 60, area.getY());
        drawScaled (g, workbench.snapshot (workbenchCard, scale * smallScale), right, workbenchCard, smallScale);
    }

    sheet.section (u8text ("at 1.6\xc3\x97"), "both cards as a wide editor window draws them");
    for (auto* w : { &finish, &workbench })
    {
        const auto card = w->cardArea();
        const auto area = sheet.take ((int) std::ceil ((float) card.getHeight() * largeScale), 20);
        drawScaled (g, w->snapshot (card, scale * largeScale), area.getPosition(), card, largeScale);
    }

    return sheet.finish();
}
} // namespace gallery
