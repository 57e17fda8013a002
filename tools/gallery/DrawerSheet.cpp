// drawer.png: the sigil drawer open over a stand-in of the face at 1134 x 585 (the face's height with the on-screen
// keyboard), on a real processor's moments: no user moments with a tile hovered, four user moments with the close
// button hovered, nine user moments at the top of the scroll and scrolled to the bottom, the card a click on a moment
// whose file cannot be read brings up; then the drawer at 0.8x (whole) and 1.6x (the user's column). The slides and hover fades run to their end on a clock the sheet advances.
// User moment files are written into the gallery's private HOME with fixed dates, so the captions stay put.

#include "tools/gallery/GallerySheet.h"
#include "tools/gallery/FaceStage.h"

#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "ui/editor/HouseDialog.h"
#include "ui/editor/SigilDrawer.h"
#include "ui/toolkit/SallowenLookAndFeel.h"

#include <cmath>

namespace gallery
{
namespace drawersheet
{
    using namespace stage;

    // Six whole faces, a 0.8x face and a 1.6x column.
    constexpr int drawerCanvasHeight = 6220;
    // Past the 220 ms opening and the 120 ms hover fades.
    constexpr juce::uint32 settleMs = 400;
    // The 1.6x crop: the user's column and the close button, from the top of the face.
    constexpr int columnCropX = 735;

    const char* const userNames[] = { "aamukahvi", "hiljainen sunnuntai", "Kaamos", "lokakuu", "marraskuun valo",
                                      "Niityllä", "sade (oma)", "talvipäivä", "yölintu" };

    void writeUserMoments (int count)
    {
        const auto folder = PresetManager::getMomentsFolder();
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.xml"))
            if (! PresetManager::isFactoryMoment (f.getFileNameWithoutExtension()))
                f.deleteFile();
        for (int i = 0; i < count; ++i)
        {
            const auto file = folder.getChildFile (juce::String::fromUTF8 (userNames[i]) + ".xml");
            file.replaceWithText ("<Parameters/>");
            file.setLastModificationTime (juce::Time (2026, i % 12, 3 + 3 * i, 12, 0));
        }
    }

    /** The face stand-in with the drawer as the face holds it. */
    struct DrawerStage
    {
        DrawerStage (juce::LookAndFeel& look, PresetManager& presets) : face (look, faceHeightWithKeyboard), drawer (presets)
        {
            // The editor above the face, in the same look: the drawer's cards go on the face, as they go on the
            // editor's content.
            editor.setLookAndFeel (&look);
            editor.setSize (face.getWidth(), face.getHeight());
            editor.addAndMakeVisible (face);
            face.addAndMakeVisible (marks);
            marks.setBounds (face.getLocalBounds());
            face.addAndMakeVisible (doors);
            doors.setBounds (681, faceHeightWithKeyboard - 44, 421, 28);
            face.addChildComponent (drawer);
            drawer.setBounds (face.getLocalBounds());
            drawer.clock = [this] { return clockMs; };
        }

        ~DrawerStage()
        {
            closeCards();
            editor.removeChildComponent (&face);
            editor.setLookAndFeel (nullptr);
        }

        void settle()
        {
            clockMs += settleMs;
            drawer.timerCallback();
        }

        void open()
        {
            drawer.open();
            settle();
        }

        void hover (juce::Point<int> panelPosition)
        {
            auto& panel = drawer.getPanel();
            panel.mouseMove (mouseEventAt (panel, panelPosition.toFloat()));
            settle();
        }

        void click (juce::Point<int> panelPosition)
        {
            auto& panel = drawer.getPanel();
            panel.mouseDown (mouseEventAt (panel, panelPosition.toFloat()));
            settle();
        }

        /** Deletes the cards the drawer asked for (they lie on the face, the drawer's look-and-feel root). */
        void closeCards()
        {
            for (int i = face.getNumChildComponents(); --i >= 0;)
                if (auto* card = dynamic_cast<HouseDialog*> (face.getChildComponent (i)))
                    delete card;
        }

        juce::Image snapshot (juce::Rectangle<int> area, float scale) { return face.createComponentSnapshot (area, true, scale); }

        juce::Component editor;
        FaceStandIn face;
        FaceMarks marks;
        DoorBand doors;
        SigilDrawer drawer;
        juce::uint32 clockMs = 1000;
    };

    int tileIndex (const SigilDrawer& drawer, const juce::String& name)
    {
        const auto& tiles = drawer.getTiles();
        for (size_t i = 0; i < tiles.size(); ++i)
            if (tiles[i].name == name)
                return (int) i;
        return -1;
    }

    void drawWholeFace (Sheet& sheet, DrawerStage& stage)
    {
        const auto bounds = stage.face.getLocalBounds();
        const auto area = sheet.take (bounds.getHeight(), 16);
        drawScaled (sheet.graphics(), stage.snapshot (bounds, sheet.scale()), area.getPosition(), bounds, 1.0f);
    }
}

juce::Image renderDrawerSheet (float scale)
{
    using namespace drawersheet;
    Sheet sheet ("drawer", u8text ("the sigil drawer over a stand-in of the face at 1134 \xc3\x97 585, on a real "
                                   "processor's moments; slides and hover fades run to their end"),
                 sheetWidth, scale, drawerCanvasHeight);
    auto& g = sheet.graphics();

    KelvoProcessor processor;
    auto& presets = *processor.presetManager;
    SallowenLookAndFeel look;
    DrawerStage stage (look, presets);
    auto& drawer = stage.drawer;

    writeUserMoments (0);
    presets.setCurrentMoment ("kelvo", -1);
    stage.open();
    stage.hover (drawer.getTiles()[(size_t) tileIndex (drawer, "sade")].bounds.getCentre());
    sheet.section ("no user moments", u8text ("\xe2\x80\x9ckelvo\xe2\x80\x9d current (amber) \xc2\xb7 "
                                              "\xe2\x80\x9csade\xe2\x80\x9d hovered \xc2\xb7 the save tile alone in "
                                              "omat, the hint under it"));
    drawWholeFace (sheet, stage);
    drawer.setVisible (false);

    writeUserMoments (4);
    presets.setCurrentMoment ("Kaamos", -1);
    stage.open();
    stage.hover (drawer.getCloseButtonBounds().getCentre());
    sheet.section ("four user moments", u8text ("\xe2\x80\x9cKaamos\xe2\x80\x9d current \xc2\xb7 close button "
                                                "hovered \xc2\xb7 captions: the files' dates"));
    drawWholeFace (sheet, stage);
    const auto fourSmall = stage.snapshot (stage.face.getLocalBounds(), scale * smallScale);
    drawer.setVisible (false);

    writeUserMoments (9);
    presets.setCurrentMoment ("usva", -1);
    stage.open();
    sheet.section ("nine user moments, top", u8text ("the save tile and three moments lie below the face: the "
                                                     "scroll bar appears at the right edge; no hint"));
    drawWholeFace (sheet, stage);

    drawer.setScrollOffset (drawer.getMaxScroll());
    stage.hover (drawer.getTiles().back().bounds.getCentre().translated (0, -drawer.getScrollOffset()));
    sheet.section ("nine user moments, scrolled to the bottom",
                   u8text ("by ") + juce::String (drawer.getMaxScroll())
                       + u8text (" px \xc2\xb7 the save tile hovered \xc2\xb7 the close button stays"));
    drawWholeFace (sheet, stage);
    const juce::Rectangle<int> column (columnCropX, 0, faceWidth - columnCropX, faceHeightWithKeyboard);
    const auto columnLarge = stage.snapshot (column, scale * largeScale);
    drawer.setVisible (false);

    // A moment file cut short: its tile stays, and a click says it could not be read.
    writeUserMoments (4);
    const auto cut = PresetManager::getMomentFile ("lokakuu");
    cut.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Parameters faceOf=\"lumi\">\r\n  <PARAM id=");
    cut.setLastModificationTime (juce::Time (2026, 9, 21, 12, 0));
    presets.setCurrentMoment ("Kaamos", -1);
    stage.open();
    stage.click (drawer.getTiles()[(size_t) tileIndex (drawer, "lokakuu")].bounds.getCentre());
    sheet.section ("a moment that cannot be read", u8text ("\xe2\x80\x9clokakuu\xe2\x80\x9d clicked, its file cut short: "
                                                           "the card says so, \xe2\x80\x9cKaamos\xe2\x80\x9d stays current"));
    drawWholeFace (sheet, stage);
    stage.closeCards();

    {
        const auto bounds = stage.face.getLocalBounds();
        sheet.section (u8text ("0.8\xc3\x97"), "four user moments, close button hovered");
        const auto area = sheet.take ((int) std::ceil ((float) bounds.getHeight() * smallScale), 16);
        drawScaled (g, fourSmall, area.getPosition(), bounds, smallScale);
    }
    {
        sheet.section (u8text ("1.6\xc3\x97"), "the user's column scrolled to the bottom, the save tile hovered");
        const auto area = sheet.take ((int) std::ceil ((float) column.getHeight() * largeScale), 20);
        drawScaled (g, columnLarge, area.getPosition(), column, largeScale);
    }

    drawer.setVisible (false);
    writeUserMoments (0);
    return sheet.finish();
}
} // namespace gallery
