// response.png: the response door window open over a stand-in of the face, bound to a real parameter state and a
// real tuning table: at the face's three heights (650 with the temperament row open on a historical tuning, 585
// with the rows closed and the velocity handle hovered, 585 again with the temperament row open, 680 with a Scala
// tuning current), and the card at 0.8 and 1.6 times the editor's size. The window's animation is run to its end
// on a clock the sheet advances; hover eases are pumped to their end.

#include "tools/gallery/GallerySheet.h"
#include "tools/gallery/FaceStage.h"

#include "processor/ParameterHost.h"
#include "processor/TuningTable.h"
#include "ui/toolkit/SallowenLookAndFeel.h"
#include "ui/windows/ResponseWindow.h"

#include <cmath>

namespace gallery
{
namespace
{
    using namespace stage;

    // The face without the on-screen keyboard in its tallest window.
    constexpr int faceHeightTall = editorHeight;
    constexpr int responseDoor = 1;
    // Canvas of this sheet: four whole faces and two cards.
    constexpr int responseCanvasHeight = 6200;

    // A twelve-note just scale, so that the temperament stepper has a Scala tuning to show.
    constexpr const char* justScale = "! gallery.scl\n5-limit just chromatic\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n"
                                      "3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n";

    ResponseWindow& responseOf (OpenWindow& w) { return *dynamic_cast<ResponseWindow*> (w.window.get()); }

    void hoverVelocityHandle (ResponseWindow& window, bool over)
    {
        auto& editor = window.velocityEditor;
        const auto at = over ? editor.getHandlePosition() + juce::Point<float> (2.0f, 1.0f)
                             : juce::Point<float> (-20.0f, -20.0f);
        if (over)
            editor.mouseMove (mouseEventAt (editor, at));
        else
            editor.mouseExit (mouseEventAt (editor, at));
    }
}

juce::Image renderResponseSheet (float scale)
{
    Sheet sheet ("response", u8text ("the response door window over a stand-in of the face, bound to a real "
                                     "parameter state and tuning table; the face is 1134 \xc3\x97 650 or 680 without "
                                     "the on-screen keyboard, 1134 \xc3\x97 585 with it"),
                 sheetWidth, scale, responseCanvasHeight);
    auto& g = sheet.graphics();

    ParameterHost host;
    SallowenLookAndFeel look;
    host.setPlain ("damperNoiseOn", 1.0f);
    host.setPlain ("detune", -0.5f);
    host.setPlain ("stretchTuning", 0.35f);
    host.setPlain ("velCurveHandleX", 0.35f);
    host.setPlain ("velCurveHandleY", 0.6f);

    TuningTable tuning;
    tuning.setRoot (3);
    tuning.setTemperament (2);

    V2Window::resetOpenCountForTests();

    // 650: the first opening, the temperament row open on werckmeister iii over e-flat.
    {
        OpenWindow w (look, faceHeightWithoutKeyboard, std::make_unique<ResponseWindow> (host.parameters, tuning),
                      responseDoor);
        auto& window = responseOf (w);
        openOnly (window, &window.temperamentRow);
        w.open();
        sheet.section ("response at 650", u8text ("face 1134 \xc3\x97 650 \xc2\xb7 first opening: the hint shows "
                                                  "\xc2\xb7 temperament open: werckmeister iii, root eb \xc2\xb7 "
                                                  "velocity: lift the soft notes"));
        drawFace (sheet, w);
    }

    // 585: rows closed, the velocity handle hovered; then the temperament row open, which must still fit.
    host.setPlain ("velCurveHandleX", 0.63f);
    host.setPlain ("velCurveHandleY", 0.54f);
    OpenWindow small (look, faceHeightWithKeyboard, std::make_unique<ResponseWindow> (host.parameters, tuning),
                      responseDoor);
    auto& smallWindow = responseOf (small);
    openOnly (smallWindow, nullptr);
    small.open();
    hoverVelocityHandle (smallWindow, true);
    sheet.section ("response at 585", u8text ("face 1134 \xc3\x97 585 \xc2\xb7 second opening \xc2\xb7 rows closed "
                                              "\xc2\xb7 velocity at the defaults, its handle hovered"));
    drawFace (sheet, small);
    hoverVelocityHandle (smallWindow, false);

    openOnly (smallWindow, &smallWindow.temperamentRow);
    sheet.section (u8text ("response at 585, temperament open"),
                   u8text ("the tallest content (392) in the shortest card (387): the open row gives up 5 px"));
    drawFace (sheet, small);

    // 680: a Scala tuning is current; the stepper says so.
    const auto scalaFile = juce::File::createTempFile (".scl");
    scalaFile.replaceWithText (justScale);
    tuning.loadScalaFile (scalaFile);
    {
        OpenWindow w (look, faceHeightTall, std::make_unique<ResponseWindow> (host.parameters, tuning), responseDoor);
        auto& window = responseOf (w);
        openOnly (window, &window.temperamentRow);
        w.open();
        sheet.section ("response at 680", u8text ("face 1134 \xc3\x97 680 \xc2\xb7 third opening \xc2\xb7 a Scala "
                                                  "file current: the stepper shows \"scala file\" \xc2\xb7 velocity at "
                                                  "the defaults"));
        drawFace (sheet, w);
    }
    scalaFile.deleteFile();

    // The card at 0.8 and 1.6 times the editor's size (the editor scales all its content with its width).
    tuning.setTemperament (0);
    smallWindow.syncIndex();
    openOnly (smallWindow, nullptr);
    const auto card = small.cardArea();
    sheet.section (u8text ("at 0.8\xc3\x97 and 1.6\xc3\x97"), "the card at 585 with its rows closed and equal "
                                                               "temperament, as a narrow and a wide editor draw it");
    {
        const auto area = sheet.take ((int) std::ceil ((float) card.getHeight() * smallScale), 16);
        drawScaled (g, small.snapshot (card, scale * smallScale), area.getPosition(), card, smallScale);
    }
    {
        const auto area = sheet.take ((int) std::ceil ((float) card.getHeight() * largeScale), 20);
        drawScaled (g, small.snapshot (card, scale * largeScale), area.getPosition(), card, largeScale);
    }

    return sheet.finish();
}
} // namespace gallery
