// topstrip.png: the band across the top of the face over the real panel background: the whole strip at the design
// width (the wordmark, the moment strip, the master output) with the meter at silence, moderate, hot and clipping
// levels, a long moment name and a file's far longer name cut short on its slate; the text wordmark and hand-drawn
// rule when their images are missing; the master output close up with every meter state (caps at the held peak, the fall after the hold, the 1 px tracks) and the
// undo and redo buttons disabled, at rest, hovered and pressed; the strip at 0.8 and 1.6 times the editor's size.
// Meter levels are fed through the control's own ticks, as the editor's timer feeds them.

#include "tools/gallery/GallerySheet.h"

#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "ui/editor/Readouts.h"
#include "ui/editor/V2TopStrip.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/SallowenLookAndFeel.h"
#include "ui/toolkit/UiImageCache.h"

namespace gallery
{
namespace topstripsheet
{
    constexpr int topStripWidth = editorWidth, topStripHeight = 95;
    // At 1.6 times the strip is wider than the sheet: its left and right ends are shown one above the other.
    constexpr int largeCropWidth = 700;
    constexpr float closeUpZoom = 2.5f;
    // The rows of the master output that hold its fader, meter and buttons (without the strip's rule).
    constexpr int closeUpTop = 12, closeUpHeight = 64;
    constexpr int masterWidth = 200;
    constexpr int captionRowHeight = 14;

    /** The face's top band: the panel background with the strip over it, drawn with the editor's look-and-feel. */
    class TopStage : public juce::Component
    {
    public:
        explicit TopStage (KelvoProcessor& p)
            : processor (p), strip (p.parameters, *p.presetManager, &p.undoManager)
        {
            setLookAndFeel (&lookAndFeel);
            setSize (topStripWidth, topStripHeight);
            addAndMakeVisible (background);
            background.setBounds (getLocalBounds());
            addAndMakeVisible (strip);
            strip.setBounds (getLocalBounds());
        }
        ~TopStage() override { setLookAndFeel (nullptr); }

        /** Feeds the meter as the editor's timer would: the peaks once, then silence for some ticks. */
        void meter (float left, float right, int silentTicks = 0)
        {
            auto& out = strip.masterOut;
            while (out.getPeakLeft() > 0.0f || out.getPeakRight() > 0.0f)
                out.setLevels (0.0f, 0.0f);
            out.setLevels (left, right);
            for (int i = 0; i < silentTicks; ++i)
                out.setLevels (0.0f, 0.0f);
        }

        void moment (const char* utf8Name)
        {
            processor.presetManager->setCurrentMoment (juce::String::fromUTF8 (utf8Name), -1);
            strip.momentStrip.refresh();
        }

        juce::Image snapshot (juce::Rectangle<int> area, float sheetScale, float factor = 1.0f)
        {
            return createComponentSnapshot (area, true, sheetScale * factor);
        }

        KelvoProcessor& processor;
        SallowenLookAndFeel lookAndFeel;
        PanelBackground background;
        V2TopStrip strip;
    };

    struct StripRow
    {
        const char* caption;
        const char* momentName;
        float left, right;
        bool wordmarkMissing = false, ruleMissing = false;
    };

    const StripRow stripRows[] = {
        { "silence \xc2\xb7 moment \xe2\x80\x9ckelvo\xe2\x80\x9d", "kelvo", 0.0f, 0.0f },
        { "moderate, \xe2\x88\x92" "18 / \xe2\x88\x92" "20 dB \xc2\xb7 moment \xe2\x80\x9cusva\xe2\x80\x9d", "usva", 0.125f,
          0.1f },
        { "hot, \xe2\x88\x92" "3 / \xe2\x88\x92" "4 dB \xc2\xb7 a user moment", "aamukahvi", 0.7f, 0.63f },
        { "clipping, +1.6 dB on the right \xc2\xb7 the longest name (40 characters)",
          "the long walk home through falling snows", 0.93f, 1.2f },
        { "moderate \xc2\xb7 a moment file named far beyond 40 characters, cut short on its slate",
          "an evening by the window with the snow falling slowly over the harbour lights and the last ferry leaving for "
          "the islands", 0.2f, 0.18f },
        { "text wordmark (image missing) \xc2\xb7 moderate", "hiljaa", 0.2f, 0.18f, true },
        { "hand-drawn rule (image missing) \xc2\xb7 hot", "lumi", 0.6f, 0.7f, false, true },
    };

    struct MeterCell
    {
        const char* name;
        const char* detail;
        float left, right;
        int silentTicks;
        bool tracksMissing;
    };

    const MeterCell meterCells[] = {
        { "silence", "tracks only", 0.0f, 0.0f, 0, false },
        { "-40 dB", "a short bar, amber caps", 0.01f, 0.01f, 0, false },
        { "moderate", "\xe2\x88\x92" "18 / \xe2\x88\x92" "12 dB", 0.125f, 0.25f, 0, false },
        { "hot, 0.89 exactly", "about \xe2\x88\x92" "1 dB: still amber", 0.89f, 0.89f, 0, false },
        { "just over 0.89", "red caps from here", 0.9f, 0.95f, 0, false },
        { "clipping", "full bars, red caps", 1.3f, 1.5f, 0, false },
        { "held", "12 silent ticks: the peak still stands", 0.7f, 0.5f, 12, false },
        { "falling", "10 ticks past the hold (\xc3\x97 0.88 each)", 0.7f, 0.5f, 22, false },
        { "tracks image missing", "1 px tracks; moderate", 0.2f, 0.3f, 0, true },
    };

    enum class ButtonLook { none, hoverUndo, hoverRedo, pressUndo };

    struct ButtonCell
    {
        const char* name;
        const char* detail;
        bool history;
        ButtonLook look;
    };

    const ButtonCell buttonCells[] = {
        { "no history", "both disabled (faint)", false, ButtonLook::none },
        { "undo possible", "undo at rest, redo disabled", true, ButtonLook::none },
        { "hover on undo", "lit in light cream", true, ButtonLook::hoverUndo },
        { "hover on redo, disabled", "stays faint", true, ButtonLook::hoverRedo },
        { "undo pressed", "lit while down", true, ButtonLook::pressUndo },
    };

    /** The master output of the stage, enlarged, on the stage's own background. */
    void drawMasterCloseUp (juce::Graphics& g, TopStage& stage, juce::Rectangle<int> area, float sheetScale)
    {
        const auto bounds = stage.strip.masterOut.getBounds().withY (closeUpTop).withHeight (closeUpHeight);
        const auto image = stage.snapshot (bounds, sheetScale, closeUpZoom);
        drawImageOpaque (g, image, area.toFloat().withSize ((float) bounds.getWidth() * closeUpZoom,
                                                            (float) bounds.getHeight() * closeUpZoom));
    }
}

juce::Image renderTopStripSheet (float scale)
{
    using namespace topstripsheet;
    Sheet sheet ("topstrip", u8text ("the band across the top of the face (1134 \xc3\x97 95): wordmark, moment strip, "
                                     "master output (fader, meter, undo and redo) over the panel background"),
                 sheetWidth, scale, 3400);
    auto& g = sheet.graphics();
    KelvoProcessor processor;
    TopStage stage (processor);
    auto& out = stage.strip.masterOut;
    out.updateUndoButtons();

    sheet.section ("the strip at the design width", "meter levels fed tick by tick; caps mark the held peak");
    for (const auto& row : stripRows)
    {
        setUiImageMissingForTests (uiWordmark, row.wordmarkMissing);
        setUiImageMissingForTests (uiA1Rule, row.ruleMissing);
        stage.strip.resized(); // the wordmark's area depends on its image
        stage.moment (row.momentName);
        stage.meter (row.left, row.right);
        drawLabel (g, u8text (row.caption), sheet.take (captionRowHeight, 2), colours::label, 10.0f);
        const auto area = sheet.take (topStripHeight, 14);
        drawImageOpaque (g, stage.snapshot (stage.getLocalBounds(), scale), area.withWidth (topStripWidth).toFloat());
    }
    setUiImageMissingForTests (uiWordmark, false);
    setUiImageMissingForTests (uiA1Rule, false);
    stage.strip.resized();
    stage.moment ("kelvo");

    const int cellWidth = (int) std::ceil ((float) masterWidth * closeUpZoom) + 40;
    const int cellHeight = (int) std::ceil ((float) closeUpHeight * closeUpZoom) + 44;
    sheet.section (u8text ("master output \xc3\x97 2.5"), "the meter in each state");
    sheet.grid ((int) std::size (meterCells), 2, cellWidth, cellHeight, [&] (int i, juce::Rectangle<int> cell)
    {
        const auto& c = meterCells[i];
        setUiImageMissingForTests (uiA2MeterTracks, c.tracksMissing);
        stage.meter (c.left, c.right, c.silentTicks);
        drawMasterCloseUp (g, stage, cellDrawingArea (cell), scale);
        drawCaption (g, cell, u8text (c.name),
                     u8text (c.detail) + u8text (" \xc2\xb7 shown ")
                         + formatNumber (out.getPeakLeft()) + " / " + formatNumber (out.getPeakRight()));
    });
    setUiImageMissingForTests (uiA2MeterTracks, false);
    stage.meter (0.2f, 0.18f);

    sheet.section (u8text ("undo and redo \xc3\x97 2.5"), "enabled as the history allows; hover and press");
    sheet.grid ((int) std::size (buttonCells), 2, cellWidth, cellHeight, [&] (int i, juce::Rectangle<int> cell)
    {
        const auto& c = buttonCells[i];
        processor.undoManager.clearUndoHistory();
        if (c.history)
        {
            processor.undoManager.beginNewTransaction();
            auto* gain = processor.parameters.getParameter ("masterGain");
            gain->setValueNotifyingHost (gain->convertTo0to1 (-6.0f - (float) i)); // a change every time
            processor.parameters.copyState();
        }
        out.updateUndoButtons();
        auto& undo = out.getUndoButton();
        auto& redo = out.getRedoButton();
        undo.setState (c.look == ButtonLook::hoverUndo ? juce::Button::buttonOver
                       : c.look == ButtonLook::pressUndo ? juce::Button::buttonDown
                                                         : juce::Button::buttonNormal);
        redo.setState (c.look == ButtonLook::hoverRedo ? juce::Button::buttonOver : juce::Button::buttonNormal);
        drawMasterCloseUp (g, stage, cellDrawingArea (cell), scale);
        undo.setState (juce::Button::buttonNormal);
        redo.setState (juce::Button::buttonNormal);
        drawCaption (g, cell, u8text (c.name), u8text (c.detail));
    });
    processor.undoManager.clearUndoHistory();
    out.updateUndoButtons();

    sheet.section (u8text ("0.8\xc3\x97 and 1.6\xc3\x97"),
                   u8text ("the strip as the editor scales it; at 1.6\xc3\x97 its left and right ends"));
    {
        stage.moment ("the long walk home through falling snows");
        stage.meter (0.7f, 0.95f);
        const auto bounds = stage.getLocalBounds();
        const auto small = sheet.take ((int) std::ceil (topStripHeight * smallScale), 16);
        drawImageOpaque (g, stage.snapshot (bounds, scale, smallScale),
                         small.withSize ((int) std::round (topStripWidth * smallScale),
                                         (int) std::round (topStripHeight * smallScale)).toFloat());

        const auto leftEnd = bounds.withWidth (largeCropWidth);
        const auto rightEnd = bounds.withTrimmedLeft (topStripWidth - largeCropWidth);
        for (const auto& crop : { leftEnd, rightEnd })
        {
            const auto row = sheet.take ((int) std::ceil (crop.getHeight() * largeScale), 12);
            drawImageOpaque (g, stage.snapshot (crop, scale, largeScale),
                             row.withSize ((int) std::round (crop.getWidth() * largeScale),
                                           (int) std::round (crop.getHeight() * largeScale)).toFloat());
        }
    }

    return sheet.finish();
}
} // namespace gallery
