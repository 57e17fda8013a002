// dialogs.png: the house dialog cards over a stand-in of the face at the editor's content size (1134 x 680): the
// save card with the proposed name, emptied and with a typed name, refusing a moments folder that cannot be written
// and a name of which nothing is left, and asking before it replaces another moment; the drawer's rename card, its
// delete confirmation, its refusal without a cancel button and the cards saying why a moment was not loaded. The
// whole face at the design size and 0.8x, the cards cropped at each scale and at 1.6x, as a window of that size draws
// them (the editor scales its content), and the destructive answer's underline magnified at 0.8x, 1x, 1.25x and 1.6x.

#include "tools/gallery/GallerySheet.h"
#include "tools/gallery/FaceStage.h"

#include "processor/ParameterHost.h"
#include "processor/PresetManager.h"
#include "ui/editor/HouseDialog.h"
#include "ui/toolkit/SallowenLookAndFeel.h"

namespace gallery
{
namespace
{
    // The editor's content, which the cards cover: the design size.
    constexpr int contentWidth = editorWidth;
    constexpr int contentHeight = editorHeight;
    // Room kept round a card when it is cropped, so that some of the scrim shows.
    constexpr int cardCropRoom = 20;
    // Canvas of this sheet: two whole faces and three sets of card crops.
    constexpr int dialogsCanvasHeight = 8800;

    /** The editor's shape: the editor carries the house look-and-feel, its content holds the face's stand-in,
        and the face's marks ask for the cards, as the face and the drawer do. */
    struct DialogEditorStandIn
    {
        explicit DialogEditorStandIn (juce::LookAndFeel& look)
        {
            editor.setLookAndFeel (&look);
            editor.setSize (contentWidth, contentHeight);
            editor.addAndMakeVisible (content);
            content.setBounds (editor.getLocalBounds());
            content.addAndMakeVisible (background);
            background.setBounds (content.getLocalBounds());
            content.addAndMakeVisible (marks);
            marks.setBounds (content.getLocalBounds().withTrimmedBottom (30)); // the face above the status bar
            content.addAndMakeVisible (doors);
            doors.setBounds (681, contentHeight - 74, 421, 28);
        }
        // An open card goes with the content, its host.
        ~DialogEditorStandIn() { editor.setLookAndFeel (nullptr); }

        HouseDialog* card() const
        {
            for (int i = content.getNumChildComponents(); --i >= 0;)
                if (auto* d = dynamic_cast<HouseDialog*> (content.getChildComponent (i)))
                    return d;
            return nullptr;
        }

        /** Deletes the open cards, so that the stand-in (whose background is costly to draw anew) serves the next
            state. */
        void closeCards()
        {
            while (auto* d = card())
                delete d;
        }

        /** The area of the content as an editor window of factor times the design size draws it (the editor
            scales its content with a transform), at the sheet's scale: pixel for pixel what that window shows. */
        juce::Image snapshot (juce::Rectangle<int> area, float factor, float sheetScale)
        {
            if (factor == 1.0f)
                return content.createComponentSnapshot (area, true, sheetScale);
            editor.setSize (juce::roundToInt ((float) contentWidth * factor), juce::roundToInt ((float) contentHeight * factor));
            content.setTransform (juce::AffineTransform::scale (factor));
            auto image = editor.createComponentSnapshot ((area.toFloat() * factor).getSmallestIntegerContainer(), true,
                                                         sheetScale);
            content.setTransform ({});
            editor.setSize (contentWidth, contentHeight);
            return image;
        }

        /** The card of the front-most dialog with room round it. */
        juce::Rectangle<int> cardArea() const
        {
            auto* d = card();
            return d == nullptr ? juce::Rectangle<int>()
                                : d->card.expanded (cardCropRoom).getIntersection (content.getLocalBounds());
        }

        juce::Component editor, content;
        PanelBackground background;
        stage::FaceMarks marks;
        stage::DoorBand doors;
    };

    /** One card state: how it is opened and what it is called on the sheet. */
    struct CardState
    {
        const char* name;
        const char* detail;
        std::function<void (DialogEditorStandIn&)> open;
    };

    HouseDialogConfig renameConfig()
    {
        return { "rename", "give this moment another name", "rename", "cancel", true, "first light" };
    }

    HouseDialogConfig deleteConfig()
    {
        return deleteMomentConfig ("first light");
    }

    HouseDialogConfig refusalConfig()
    {
        return { "rename", "that name is already taken, or it can't be used. try another one.", "ok", "", false, {} };
    }

    /** How the save card's Return is answered. */
    enum class SaveAnswer
    {
        none,      // not pressed
        cannotWrite, // a moments folder that cannot be written
        unusable,  // a typed name of which nothing legal is left
        replacing  // a name another moment already has: the question stacked over the card
    };

    /** The save card opened for a processor whose current moment is "kelvo", the field then set as the user left
        it and, unless the answer is none, Return pressed in it. */
    void openSave (DialogEditorStandIn& stand, PresetManager& presets, const juce::String* typed,
                   SaveAnswer answer = SaveAnswer::none)
    {
        showSaveMomentDialog (presets, &stand.marks, nullptr);
        auto* card = stand.card();
        if (card == nullptr)
            return;
        if (typed != nullptr)
            card->field.setText (*typed, false);
        if (answer == SaveAnswer::unusable)
            card->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        if (answer == SaveAnswer::replacing)
        {
            // The moment the typed name belongs to, saved once beforehand; the question's card is then in front.
            if (! PresetManager::getMomentFile (PresetManager::makeMomentName (card->field.getText())).existsAsFile())
                presets.saveMoment (card->field.getText());
            presets.setCurrentMoment ("kelvo", 0);
            card->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        }
        if (answer == SaveAnswer::cannotWrite)
        {
            const auto folder = PresetManager::getMomentsFolder();
            folder.deleteRecursively();
            folder.replaceWithText ("not a folder");
            card->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            folder.deleteFile();
            folder.createDirectory();
        }
    }

    std::vector<CardState> cardStates (PresetManager& presets)
    {
        static const juce::String empty, typed ("evening walk"), unusable ("../.."), taken ("first light");
        return {
            { "save, as it opens", "the current moment proposed, selected whole",
              [&presets] (DialogEditorStandIn& s) { openSave (s, presets, nullptr); } },
            { "save, emptied", "the field cleared: return does nothing yet",
              [&presets] (DialogEditorStandIn& s) { openSave (s, presets, &empty); } },
            { "save, a typed name", "\"evening walk\" typed over the proposal",
              [&presets] (DialogEditorStandIn& s) { openSave (s, presets, &typed); } },
            { "save, cannot write", "the moments folder cannot be written: the card stays",
              [&presets] (DialogEditorStandIn& s) { openSave (s, presets, &typed, SaveAnswer::cannotWrite); } },
            { "save, nothing left of the name", "\"../..\" typed: no legal character, the card stays and says so",
              [&presets] (DialogEditorStandIn& s) { openSave (s, presets, &unusable, SaveAnswer::unusable); } },
            { "save, replacing another moment", "\"first light\" is saved already: asked in the save card's place",
              [&presets] (DialogEditorStandIn& s) { openSave (s, presets, &taken, SaveAnswer::replacing); } },
            { "rename", "the drawer's rename card with the moment's name",
              [] (DialogEditorStandIn& s) { HouseDialog::show (&s.marks, renameConfig(), nullptr); } },
            { "delete", "confirmation without a field",
              [] (DialogEditorStandIn& s) { HouseDialog::show (&s.marks, deleteConfig(), nullptr); } },
            { "refusal", "one button, right-aligned: no cancel label",
              [] (DialogEditorStandIn& s) { HouseDialog::show (&s.marks, refusalConfig(), nullptr); } },
            { "load", "a moment whose file is damaged: only \"ok\"",
              [] (DialogEditorStandIn& s) {
                  HouseDialog::show (&s.marks, momentNotLoadedConfig ("the long evening by the lake",
                                                                      PresetManager::MomentFileState::unreadable),
                                     nullptr);
              } },
            { "load, no moment in the file", "a file that holds no moment: said so, not called damaged",
              [] (DialogEditorStandIn& s) {
                  HouseDialog::show (&s.marks, momentNotLoadedConfig ("foo", PresetManager::MomentFileState::holdsNoMoment),
                                     nullptr);
              } },
            { "load, a file that cannot be opened", "its permissions keep it out: said so, not called damaged",
              [] (DialogEditorStandIn& s) {
                  HouseDialog::show (&s.marks, momentNotLoadedConfig ("the long evening by the lake",
                                                                      PresetManager::MomentFileState::cannotBeOpened),
                                     nullptr);
              } },
            { "load, a factory file gone", "nothing at its path: it comes back at the next start",
              [] (DialogEditorStandIn& s) {
                  HouseDialog::show (&s.marks, momentNotLoadedConfig ("sade", PresetManager::MomentFileState::nothingThere),
                                     nullptr);
              } },
            { "load, something in its place", "a folder where \"kelvo\" was: no promise that it comes back",
              [] (DialogEditorStandIn& s) {
                  HouseDialog::show (&s.marks, momentNotLoadedConfig ("kelvo", PresetManager::MomentFileState::notAFile),
                                     nullptr);
              } },
        };
    }

    /** The image at its own pixels on the sheet (or magnified, each pixel a square), framed: resampled it would
        blur the 1 px lines it shows. */
    void drawPixelForPixel (Sheet& sheet, const juce::Image& image, juce::Point<int> topLeft, int magnify = 1)
    {
        auto& g = sheet.graphics();
        const auto area = juce::Rectangle<float> ((float) topLeft.x, (float) topLeft.y,
                                                  (float) (image.getWidth() * magnify) / sheet.scale(),
                                                  (float) (image.getHeight() * magnify) / sheet.scale());
        g.setColour (juce::Colour (colours::line));
        g.drawRect (area.expanded (1.0f), 1.0f);
        if (magnify == 1)
        {
            drawImageOpaque (g, image, area);
            return;
        }
        const juce::Graphics::ScopedSaveState saved (g);
        g.setOpacity (1.0f);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImage (image, area, juce::RectanglePlacement::stretchToFit, false);
    }

    /** The delete card's two answers at each of the editor's scales as its window draws them, magnified three
        times pixel for pixel: the red underline one full-strength row (two at 1.6x), never two faint ones. */
    void drawUnderlines (Sheet& sheet, DialogEditorStandIn& stand, const CardState& state)
    {
        constexpr int magnify = 3;
        const float factors[] = { 0.8f, 1.0f, 1.25f, 1.6f };
        state.open (stand);
        auto* card = stand.card();
        if (card == nullptr)
            return;
        const auto around = [card] (juce::Button& b) { return b.getBounds().expanded (6, 3) + card->getPosition(); };
        for (const float factor : factors)
        {
            const auto answer = stand.snapshot (around (card->confirmButton), factor, sheet.scale());
            const auto cancel = stand.snapshot (around (card->cancelButton), factor, sheet.scale());
            drawLabel (sheet.graphics(), formatNumber (factor) + u8text ("\xc3\x97 \xc2\xb7 \"delete\" and \"cancel\", "
                                                                         "magnified 3\xc3\x97"),
                       sheet.take (14, 4), colours::label, 10.0f);
            const auto row = sheet.take (juce::roundToInt ((float) (answer.getHeight() * magnify) / sheet.scale()) + 2, 16);
            drawPixelForPixel (sheet, answer, row.getPosition().translated (1, 1), magnify);
            drawPixelForPixel (sheet, cancel,
                               row.getPosition().translated (juce::roundToInt ((float) (answer.getWidth() * magnify) / sheet.scale()) + 24, 1),
                               magnify);
        }
        stand.closeCards();
    }

    /** A whole face with one card open over it, drawn at factor times the design size. */
    void drawWholeFace (Sheet& sheet, DialogEditorStandIn& stand, const CardState& state, float factor)
    {
        state.open (stand);
        const auto bounds = stand.content.getLocalBounds();
        const auto area = sheet.take (juce::roundToInt ((float) bounds.getHeight() * factor), 16);
        drawPixelForPixel (sheet, stand.snapshot (bounds, factor, sheet.scale()), area.getPosition());
        stand.closeCards();
    }

    /** Every card state cropped round its card, at factor times the design size. */
    void drawCardCrops (Sheet& sheet, DialogEditorStandIn& stand, const std::vector<CardState>& states, float factor,
                        int columns)
    {
        // Every crop is the card of a dialog with a field plus the room round it; cards without one are lower.
        const int cropWidth = juce::roundToInt ((float) (420 + 2 * cardCropRoom) * factor);
        const int cropHeight = juce::roundToInt ((float) (170 + 2 * cardCropRoom) * factor);
        sheet.grid ((int) states.size(), columns, cropWidth + 12, cropHeight + 44, [&] (int i, juce::Rectangle<int> cell)
        {
            states[(size_t) i].open (stand);
            const auto source = stand.cardArea();
            if (source.isEmpty())
            {
                drawMissingCell (sheet.graphics(), cellDrawingArea (cell), "no card was shown");
            }
            else
            {
                drawPixelForPixel (sheet, stand.snapshot (source, factor, sheet.scale()), cell.getPosition().translated (1, 1));
            }
            drawCaption (sheet.graphics(), cell, states[(size_t) i].name, states[(size_t) i].detail);
            stand.closeCards();
        });
    }
}

juce::Image renderDialogsSheet (float scale)
{
    Sheet sheet ("dialogs", u8text ("the house dialog cards over a stand-in of the face at the editor's content size, "
                                    "1134 \xc3\x97 680; the card is 420 \xc3\x97 170 with a field, 420 \xc3\x97 150 "
                                    "without"),
                 sheetWidth, scale, dialogsCanvasHeight);

    // A real processor for the save card: its moments folder lies in the gallery's private home.
    ParameterHost host;
    PresetManager presets (host.parameters);
    presets.setCurrentMoment ("kelvo", 0);

    SallowenLookAndFeel look;
    const auto states = cardStates (presets);
    DialogEditorStandIn stand (look);

    sheet.section ("design size", u8text ("the save card with a typed name over the whole face \xc2\xb7 scrim 0xc714100b"));
    drawWholeFace (sheet, stand, states[2], 1.0f);
    sheet.section ("cards", "each card as it stands, cropped with 20 px of the scrim round it");
    drawCardCrops (sheet, stand, states, 1.0f, 2);

    sheet.section (u8text ("0.8\xc3\x97"), "the question before a replace over the save card and the whole face, "
                                         "then every card");
    drawWholeFace (sheet, stand, states[5], 0.8f);
    drawCardCrops (sheet, stand, states, 0.8f, 3);

    sheet.section (u8text ("1.6\xc3\x97"), "the save card as it opens and refusing a folder, the question before a "
                                         "replace, the delete, refusal and load cards, a file its permissions keep "
                                         "closed, something in a moment's place");
    drawCardCrops (sheet, stand, { states[0], states[3], states[5], states[7], states[8], states[9], states[11], states[13] },
                   1.6f, 1);

    sheet.section ("destructive answers", u8text ("the delete card's answers as windows at 0.8\xc3\x97 to 1.6\xc3\x97 "
                                                  "draw them: the red underline on whole pixels, one full-strength row "
                                                  "(two at 1.6\xc3\x97)"));
    for (const auto& state : states)
        if (juce::String (state.name) == "delete")
            drawUnderlines (sheet, stand, state);
    return sheet.finish();
}
} // namespace gallery
