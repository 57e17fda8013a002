// face.png: the whole face page on a real processor over the panel background: at 1134 × 585 (keyboard shown) for
// the moments "sade", "kajo", "usva" and "unohdus" and a user moment saved from "lumi", each just chosen, so the
// moment's readout line shows (for "unohdus" a slider's value instead); at 1134 × 650 with the response window
// open and with the sigil drawer open; halfway through a reveal; at 0.8× whole and at 1.6× the right column and
// the readout line. Reveals, window openings and drawer slides run to their end on a clock the sheet advances.

#include "tools/gallery/FaceStage.h"
#include "tools/gallery/GallerySheet.h"

#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "ui/editor/FaceView.h"
#include "ui/toolkit/SallowenLookAndFeel.h"

namespace gallery
{
namespace
{
    using namespace stage;

    /** Five faces at 585, two at 650, one at 0.8× twice and the 1.6× crops. */
    constexpr int faceCanvasHeight = 6900;
    /** Past the end of a window's opening, the drawer's slide and the longest reveal. */
    constexpr juce::uint32 pastAnimationsMs = 1000;
    constexpr int faceCaptionRoom = 28;

    /** A face on the panel background, as the editor hosts it, on a clock the sheet moves. */
    struct FaceOnStage
    {
        FaceOnStage (juce::LookAndFeel& look, KelvoProcessor& processor, int height)
            : host (look, height),
              face (processor.parameters, *processor.presetManager, processor.tuningTable, &processor.undoManager)
        {
            face.clock = [this] { return clockMs; };
            host.addAndMakeVisible (face);
            face.setBounds (host.getLocalBounds());
        }

        /** Makes the moment current as the moment strip does, then lets the reveal finish. */
        void choose (PresetManager& presets, const juce::String& name)
        {
            presets.loadMoment (name);
            face.getTopStrip().momentStrip.refresh();
            settle();
        }

        void settle()
        {
            clockMs += pastAnimationsMs;
            face.getRevealDriver().finish();
            letEasesFinish();
        }

        juce::Image snapshot (juce::Rectangle<int> area, float scale) { return host.createComponentSnapshot (area, true, scale); }

        FaceStandIn host;
        FaceView face;
        juce::uint32 clockMs = 50000;
    };

    void drawFaceRow (Sheet& sheet, FaceOnStage& stage, const juce::String& name, const juce::String& detail,
                      float factor = 1.0f, juce::Rectangle<int> source = {})
    {
        auto& g = sheet.graphics();
        if (source.isEmpty())
            source = stage.host.getLocalBounds();
        const int height = (int) std::ceil ((float) source.getHeight() * factor);
        auto area = sheet.take (height + faceCaptionRoom, 18);
        drawScaled (g, stage.snapshot (source, sheet.scale() * factor), area.getPosition(), source, factor);
        drawCaption (g, area.withTrimmedTop (height + 4).withHeight (faceCaptionRoom), name, detail);
    }

    juce::String sizeText (int height)
    {
        return u8text ("1134 \xc3\x97 ") + juce::String (height);
    }
}

juce::Image renderFaceSheet (float scale)
{
    Sheet sheet ("face", u8text ("the face page on a real processor: moments with their character, the readout line, "
                                 "a door window and the drawer over it, at the design size, 0.8\xc3\x97 and 1.6\xc3\x97"),
                 sheetWidth, scale, faceCanvasHeight);

    KelvoProcessor processor;
    auto& presets = *processor.presetManager;
    SallowenLookAndFeel look;
    V2Window::resetOpenCountForTests();

    // One stage per height: the panel background behind the face decodes its textures for every instance.
    FaceOnStage stage (look, processor, faceHeightWithKeyboard);

    sheet.section ("moments", sizeText (faceHeightWithKeyboard) + u8text (" \xc2\xb7 keyboard shown \xc2\xb7 each moment "
                                                                          "just chosen"));
    {
        struct Case
        {
            const char* moment;
            const char* detail;
        };
        const Case cases[] = {
            { "sade", "rain, the companion: four sliders, dust over the piano when on screen, the moment readout in cream" },
            { "kajo", "first light: tone and dynamics dimmed, the microphone view dimmed, all three faders off" },
            { "usva", "mist: faders dimmed, the caption under them, three texture sliders" },
        };
        for (const auto& c : cases)
        {
            stage.choose (presets, c.moment);
            drawFaceRow (sheet, stage, c.moment, c.detail);
        }

        stage.choose (presets, "unohdus");
        if (auto* surface = stage.face.getFaceSlider (0))
            stage.face.showValueReadout (surface->getTitle(), surface->valueText(), true);
        drawFaceRow (sheet, stage, "unohdus",
                     u8text ("the record: overhead and room off, the vinyl sliders, the noise name brighter; the "
                             "\xe2\x80\x9csurface\xe2\x80\x9d slider\xe2\x80\x99s value on the readout line in amber"));

        // The slider is let go before the next moment: its value has faded from the line.
        stage.face.getReadout().hide();
        presets.loadMoment ("lumi");
        presets.saveMoment ("evening snow");
        stage.face.getTopStrip().momentStrip.refresh();
        stage.settle();
        drawFaceRow (sheet, stage, u8text ("evening snow (a user moment)"),
                     "saved from lumi: wears the winter character; no moment readout for a user moment");
    }

    sheet.section ("overlays", sizeText (faceHeightWithoutKeyboard) + u8text (" \xc2\xb7 keyboard hidden"));
    {
        FaceOnStage tall (look, processor, faceHeightWithoutKeyboard);
        tall.choose (presets, "sade");
        tall.face.getReadout().hide();
        tall.face.openDoor (1);
        tall.clockMs += pastAnimationsMs;
        tall.face.getResponseWindow().timerCallback();
        drawFaceRow (sheet, tall, "the response window open",
                     "the response door amber below the card; the face frosted behind the backdrop");

        tall.face.closeDoor();
        tall.clockMs += pastAnimationsMs;
        tall.face.getResponseWindow().timerCallback();
        tall.face.toggleDrawer();
        tall.clockMs += pastAnimationsMs;
        tall.face.getDrawer().timerCallback();
        drawFaceRow (sheet, tall, "the sigil drawer open", "opened from the moment name; the current moment's tile lit");
    }

    sheet.section (u8text ("0.8\xc3\x97 and the reveal"), sizeText (faceHeightWithKeyboard));
    {
        stage.choose (presets, "iltarusko");
        drawFaceRow (sheet, stage, u8text ("iltarusko at 0.8\xc3\x97"),
                     "tape: one microphone, its caption, a single warmth slider", smallScale);

        stage.choose (presets, "lumi");
        stage.face.startReveal();
        stage.clockMs += 650 / 2;
        stage.face.getRevealDriver().timerCallback();
        drawFaceRow (sheet, stage, u8text ("lumi halfway through its reveal, 0.8\xc3\x97"),
                     "the knobs and sliders come in by their reveal order; the piano is traced in", smallScale);
    }

    sheet.section (u8text ("1.6\xc3\x97"), "the right column of sade and the readout line of a knob being turned");
    {
        stage.choose (presets, "sade");
        stage.face.showValueReadout ("space", stage.face.getSpaceKnob().valueText(), true);
        drawFaceRow (sheet, stage, "knobs, title and sliders", "character label, five knobs, the title, four sliders",
                     largeScale, { 660, 100, 474, 312 });
        drawFaceRow (sheet, stage, "the readout line", u8text ("name \xc2\xb7 value in amber on the readout underline"),
                     largeScale, { 24, 545, 600, 32 });
    }

    return sheet.finish();
}
} // namespace gallery
