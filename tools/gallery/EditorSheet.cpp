// editor.png: the whole editor window over a real processor, as a host shows it: at the design size with the
// keyboard shown (no library yet, so the banner asks for one) and hidden; with the response window open and the
// bottom band dimmed under it; with the settings panel open; on its first start with the intro splash over it; and
// at 0.8x (907 x 544) and 1.6x (1814 x 1088) of the design. Every animation is run to its end first.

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
        e.face.closeAll();
        now += 1000;
        response.timerCallback();
        e.bottomScrim.fade.advance (e.bottomScrim.fade.startTimeMs + 1000);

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
