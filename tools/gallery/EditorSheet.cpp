// editor.png: the whole editor window over a real processor, as a host shows it: at the design size with the
// keyboard shown (no library yet, so the banner asks for one) and hidden; with the response window open and the
// bottom band dimmed under it; real popup menus opened by right clicks, cut out of the editor; with the settings
// panel open; on its first start with the intro splash over it; and at 0.8x (907 x 544) and 1.6x (1814 x 1088) of
// the design. Every animation is run to its end first.

#include "tools/gallery/GallerySheet.h"

#include "processor/Settings.h"
#include "ui/editor/IntroSplash.h"
#include "ui/editor/KelvoEditor.h"

namespace gallery
{
namespace editorsheet_detail
{
    /** Wide enough for the editor at 1.6x (1814) inside the margins. */
    constexpr int editorSheetWidth = 1814 + 2 * margin;
    /** Five editors at the design size, one at 0.8x and one at 1.6x, with their headings. */
    constexpr int editorSheetHeight = 6400;
    /** Where in its run the splash is drawn: the wordmark has settled, the exit has not begun. */
    constexpr juce::uint32 splashShownAtMs = 2600;

    /** A processor and its editor, built as the host builds them, with the timer's first tick done. */
    struct Window
    {
        explicit Window (bool firstStart)
        {
            writeSetting (SettingsKeys::introShown, ! firstStart);
            editor = std::make_unique<KelvoEditor> (processor);
            editor->stopTimer();
            editor->timerCallback();
            editor->face.getRevealDriver().finish();
        }

        ~Window() { editor.reset(); }

        /** The editor at a width (the height follows the aspect ratio), drawn at the sheet's scale. */
        juce::Image snapshot (int width, float scale)
        {
            editor->setSize (width, juce::roundToInt (width * (double) KelvoEditor::designHeight
                                                      / (double) KelvoEditor::designWidth));
            return editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
        }

        KelvoProcessor processor;
        std::unique_ptr<KelvoEditor> editor;
    };

    /** A part of the editor around its open popup menu, as many editor pixels as the crop is design pixels. */
    constexpr int menuCropWidth = 560, menuCropHeight = 300;

    /** The open popup menu's window: JUCE names it "menu" and puts it under the editor's content. */
    juce::Component* openMenuWindow (KelvoEditor& e)
    {
        for (auto* child : e.content.getChildren())
            if (child->getName() == "menu" && child->isVisible())
                return child;
        return nullptr;
    }

    /** Right-clicks the component at a point as the mouse would, cuts the editor's snapshot around the menu
        that opens (null when none opens) and closes the menu again. */
    juce::Image rightClickAndCut (KelvoEditor& e, juce::Component& target, juce::Point<float> at, float scale)
    {
        target.mouseDown (mouseEventAt (target, at, juce::ModifierKeys::rightButtonModifier));
        juce::Image cut;
        if (auto* menu = openMenuWindow (e))
        {
            const auto menuArea = e.getLocalArea (menu, menu->getLocalBounds());
            const auto area = juce::Rectangle<int> (menuArea.getX() - 120, menuArea.getY() - 60, menuCropWidth,
                                                    menuCropHeight)
                                  .constrainedWithin (e.getLocalBounds());
            cut = e.createComponentSnapshot (area, true, scale);
        }
        juce::PopupMenu::dismissAllActiveMenus();
        // The menu's window goes once the message loop has run.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        return cut;
    }

    void drawEditor (Sheet& sheet, const juce::Image& image, int width, int height)
    {
        const auto row = sheet.take (height, 24);
        drawImageOpaque (sheet.graphics(), image, row.withWidth (width).toFloat());
    }
}

juce::Image renderEditorSheet (float scale)
{
    using namespace editorsheet_detail;
    constexpr int w = KelvoEditor::designWidth, h = KelvoEditor::designHeight;

    Sheet sheet ("editor", u8text ("the editor window over a real processor, no library found, animations run to their "
                                   "end \xc2\xb7 1134 \xc3\x97 680 design, 907 \xc3\x97 544 and 1814 \xc3\x97 1088 "
                                   "limits"),
                 editorSheetWidth, scale, editorSheetHeight);

    {
        Window window (false);
        auto& e = *window.editor;

        sheet.section ("keyboard shown", u8text ("1134 \xc3\x97 680 \xc2\xb7 the banner asks for the library"));
        drawEditor (sheet, window.snapshot (w, scale), w, h);

        e.keysButton.onClick();
        sheet.section ("keyboard hidden", u8text ("the face grows to 650, the band and the banner move down 65"));
        drawEditor (sheet, window.snapshot (w, scale), w, h);
        e.keysButton.onClick();

        juce::uint32 now = 100000;
        auto& response = e.face.getResponseWindow();
        response.clock = [&now] { return now; };
        e.face.openDoor (1);
        now += 1000;
        response.timerCallback();
        e.bottomScrim.fade.advance (e.bottomScrim.fade.startTimeMs + 1000);
        sheet.section ("a door window open", u8text ("the response window \xc2\xb7 the bottom band dimmed to half, "
                                                     "the grain stopped"));
        drawEditor (sheet, window.snapshot (w, scale), w, h);
        // Real menus, opened by right clicks: drawn by the editor's look-and-feel inside the editor and scaled
        // with it (JUCE would draw a menu window in its default colours unless it is handed that look).
        std::vector<std::pair<juce::Image, const char*>> menus;
        auto& velocity = response.velocityEditor;
        menus.push_back ({ rightClickAndCut (e, velocity, velocity.getLocalBounds().getCentre().toFloat(), scale),
                           "the velocity curve editor's presets, 1\xc3\x97" });
        e.face.closeAll();
        now += 1000;
        response.timerCallback();
        e.bottomScrim.fade.advance (e.bottomScrim.fade.startTimeMs + 1000);
        auto& tone = e.face.getToneKnob();
        menus.push_back ({ rightClickAndCut (e, tone, tone.getLocalBounds().getCentre().toFloat(), scale),
                           "the tone knob's menu, 1\xc3\x97" });
        window.snapshot (1814, scale);
        menus.push_back ({ rightClickAndCut (e, tone, tone.getLocalBounds().getCentre().toFloat(), scale),
                           "the tone knob's menu, 1.6\xc3\x97" });
        window.snapshot (w, scale);

        sheet.section ("popup menus", u8text ("real menu windows opened by right clicks, cut out of the editor "
                                              "\xc2\xb7 560 \xc3\x97 300 editor pixels each"));
        sheet.grid ((int) menus.size(), 3, menuCropWidth + 44, cellHeightFor (menuCropHeight),
                    [&] (int i, juce::Rectangle<int> cell) {
                        const auto& [image, caption] = menus[(size_t) i];
                        const auto area = cellDrawingArea (cell).withSize (menuCropWidth, menuCropHeight);
                        if (image.isNull())
                            drawMissingCell (sheet.graphics(), area, "no menu opened");
                        else
                            drawImageOpaque (sheet.graphics(), image, area.toFloat());
                        drawCaption (sheet.graphics(), cell, u8text (caption), "SallowenLookAndFeel");
                    });

        e.toggleSettingsPanel();
        e.settingsPanel.appearance.jumpTo (1.0f);
        sheet.section ("settings open", "ctrl+comma or the settings button");
        drawEditor (sheet, window.snapshot (w, scale), w, h);
        e.toggleSettingsPanel();

        sheet.section (u8text ("0.8\xc3\x97"), u8text ("907 \xc3\x97 544, the smallest window"));
        drawEditor (sheet, window.snapshot (907, scale), 907, 544);

        sheet.section (u8text ("1.6\xc3\x97"), u8text ("1814 \xc3\x97 1088, the largest window"));
        drawEditor (sheet, window.snapshot (1814, scale), 1814, 1088);
    }

    {
        juce::uint32 now = 50000;
        KelvoEditor::splashClockForTests = [&now] { return now; };
        Window window (true);
        if (auto* splash = dynamic_cast<IntroSplash*> (window.editor->splash.get()))
        {
            splash->createComponentSnapshot ({ 0, 0, 1, 1 }, true, 1.0f); // its first frame starts the course
            now += splashShownAtMs;
            splash->stopTimer();
        }
        sheet.section ("first start", u8text ("the intro splash over the whole editor, 2.6 s in"));
        drawEditor (sheet, window.snapshot (w, scale), w, h);
        KelvoEditor::splashClockForTests = {};
    }

    return sheet.finish();
}
} // namespace gallery
