#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "ui/editor/HouseDialog.h"
#include "ui/editor/SigilDrawer.h"
#include "ui/toolkit/JuceCompat.h"
#include "ui/toolkit/Typefaces.h"
#include <gtest/gtest.h>
#include <map>

// The binary compiles its test files as one: this file's own names stay its own.
namespace sigil_drawer_tests
{
namespace
{
    constexpr int faceW = 1134, faceH = 585;

    juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    juce::MouseEvent mouseAt (juce::Component& target, juce::Point<int> position,
                              juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        const auto now = juce::Time::getCurrentTime();
        const auto p = position.toFloat();
        return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, juce::MouseInputSource::defaultPressure,
                 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, p, now, 1, false };
    }

    void pumpMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (40); }

    juce::File momentFile (const juce::String& name)
    {
        return PresetManager::getMomentsFolder().getChildFile (name + ".xml");
    }

    /** Every file in the moments folder with its contents: what a flow must leave alone. */
    std::map<juce::String, juce::String> folderContents()
    {
        std::map<juce::String, juce::String> contents;
        for (const auto& f : PresetManager::getMomentsFolder().findChildFiles (juce::File::findFiles, false, "*"))
            contents[f.getFileName()] = f.loadFileAsString();
        return contents;
    }

    /** The face the drawer sits in, under an editor-like root, so that dialogs and backdrops find their host. */
    struct Stage
    {
        explicit Stage (PresetManager& presets) : drawer (presets)
        {
            root.setSize (faceW, faceH + 95);
            root.addAndMakeVisible (face);
            face.setBounds (0, 0, faceW, faceH);
            face.addChildComponent (drawer);
            drawer.setBounds (face.getLocalBounds());
            drawer.clock = [this] { return nowMs; };
        }

        /** The newest card on the face that is still open. */
        HouseDialog* openDialog()
        {
            for (int i = face.getNumChildComponents(); --i >= 0;)
                if (auto* d = dynamic_cast<HouseDialog*> (face.getChildComponent (i)); d != nullptr && ! d->dismissed)
                    return d;
            return nullptr;
        }

        int openDialogCount()
        {
            int n = 0;
            for (auto* c : face.getChildren())
                if (auto* d = dynamic_cast<HouseDialog*> (c); d != nullptr && ! d->dismissed)
                    ++n;
            return n;
        }

        void tick (juce::uint32 advanceMs)
        {
            nowMs += advanceMs;
            drawer.timerCallback();
        }

        /** The tile's centre in panel coordinates as the panel shows it now. */
        juce::Point<int> shownCentre (int index)
        {
            return drawer.getTiles()[(size_t) index].bounds.getCentre().translated (0, -drawer.getScrollOffset());
        }

        void click (juce::Point<int> panelPosition, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
        {
            drawer.getPanel().mouseDown (mouseAt (drawer.getPanel(), panelPosition, mods));
        }

        int indexOf (const juce::String& name)
        {
            const auto& tiles = drawer.getTiles();
            for (size_t i = 0; i < tiles.size(); ++i)
                if (! tiles[i].isSaveTile && tiles[i].name == name)
                    return (int) i;
            return -1;
        }

        int saveTileIndex() { return (int) drawer.getTiles().size() - 1; }

        juce::uint32 nowMs = 1000;
        juce::Component root, face;
        SigilDrawer drawer;
    };

    class SigilDrawerTest : public ::testing::Test
    {
    protected:
        void SetUp() override { removeUserMoments(); }
        void TearDown() override { removeUserMoments(); }

        void removeUserMoments()
        {
            for (const auto& name : presets.getUserMomentNames())
                momentFile (name).deleteFile();
        }

        /** A user moment file as another program would leave it, last written at the given time. */
        void writeMoment (const juce::String& name, juce::Time written = juce::Time (2024, 5, 9, 12, 0))
        {
            ASSERT_TRUE (momentFile (name).replaceWithText ("<Parameters><PARAM id=\"tone\" value=\"0.25\"/></Parameters>"));
            ASSERT_TRUE (momentFile (name).setLastModificationTime (written));
        }

        void writeMoments (int count)
        {
            for (int i = 0; i < count; ++i)
                writeMoment ("moment " + juce::String (i + 1));
        }

        float tone() { return processor.parameters.getRawParameterValue ("tone")->load(); }
        void setTone (float v)
        {
            auto* p = processor.parameters.getParameter ("tone");
            p->setValueNotifyingHost (p->convertTo0to1 (v));
        }

        void confirmOpenDialog (const juce::String& text = {})
        {
            auto* dialog = stage.openDialog();
            ASSERT_NE (dialog, nullptr);
            if (dialog->config.withTextField)
                dialog->field.setText (text, false);
            dialog->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            pumpMessages();
        }

        KelvoProcessor processor;
        PresetManager& presets = *processor.presetManager;
        Stage stage { presets };
        SigilDrawer& drawer = stage.drawer;
    };
}

TEST_F (SigilDrawerTest, TilesListFactoryMomentsThenUserMomentsByNameIgnoringCaseThenTheSaveTile)
{
    // Times are UTC (the test process runs with TZ=UTC), so the day and month are those of local time.
    struct Case { const char* name; juce::Time written; const char* caption; };
    const Case cases[] = {
        { "beta", juce::Time (2024, 1, 3, 10, 0, 0, 0, false), "saved 3 feb" },
        { "Alpha", juce::Time (2023, 11, 31, 23, 59, 0, 0, false), "saved 31 dec" },
        { "gamma", juce::Time (2025, 0, 1, 0, 0, 0, 0, false), "saved 1 jan" },
    };
    for (const auto& c : cases)
        writeMoment (c.name, c.written);
    drawer.rebuild();

    const auto& tiles = drawer.getTiles();
    const auto& factory = PresetManager::getFactoryMoments();
    ASSERT_EQ (tiles.size(), factory.size() + 3 + 1);
    for (size_t i = 0; i < factory.size(); ++i)
    {
        EXPECT_EQ (tiles[i].name, factory[i].name);
        EXPECT_EQ (tiles[i].caption, factory[i].description);
        EXPECT_EQ (tiles[i].tier, factory[i].tier);
        EXPECT_EQ (tiles[i].sigil.uiImageId, drawSigil (factory[i].name).uiImageId);
    }

    const std::map<juce::String, juce::String> expected { { "Alpha", "saved 31 dec" }, { "beta", "saved 3 feb" },
                                                          { "gamma", "saved 1 jan" } };
    const char* order[] = { "Alpha", "beta", "gamma" };
    for (size_t k = 0; k < 3; ++k)
    {
        const auto& tile = tiles[factory.size() + k];
        EXPECT_EQ (tile.name, order[k]);
        EXPECT_EQ (tile.tier, 2);
        EXPECT_FALSE (tile.isSaveTile);
        EXPECT_EQ (tile.caption, expected.at (order[k]));
    }

    const auto& save = tiles.back();
    EXPECT_TRUE (save.isSaveTile);
    EXPECT_TRUE (save.name.isEmpty());
    EXPECT_EQ (save.tier, 2);
    EXPECT_EQ (save.caption, "tallenna: save this state");

    EXPECT_EQ (SigilDrawer::savedCaption (juce::Time (0)), "saved 1 jan");
}

TEST_F (SigilDrawerTest, LayoutFollowsTheColumnsAndDropsTheHintWhenTheUserColumnRunsLong)
{
    struct Case { int userMoments; juce::Rectangle<int> saveTile, hint; };
    const Case cases[] = {
        { 0, { 759, 86, 320, 72 }, { 759, 174, 320, 16 } },
        { 4, { 759, 422, 320, 72 }, { 759, 510, 320, 16 } },
        { 5, { 759, 506, 320, 72 }, {} },   // 585 - 12 < 578 + 32: no room for the hint
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.userMoments);
        removeUserMoments();
        writeMoments (c.userMoments);
        drawer.rebuild();
        drawer.resized();

        const auto& tiles = drawer.getTiles();
        EXPECT_EQ (tiles.back().bounds, c.saveTile);
        EXPECT_EQ (drawer.getHintBounds(), c.hint);
        EXPECT_EQ (drawer.getSectionHeaderBounds()[0], juce::Rectangle<int> (55, 56, 320, 18));
        EXPECT_EQ (drawer.getSectionHeaderBounds()[1], juce::Rectangle<int> (407, 56, 320, 18));
        EXPECT_EQ (drawer.getSectionHeaderBounds()[2], juce::Rectangle<int> (759, 56, 320, 18));
        EXPECT_EQ (drawer.getCloseButtonBounds(), juce::Rectangle<int> (1090, 24, 28, 28));
        // The "kelvot" column (six tiles, bottom 578) is the tallest: 578 + 12 = 590, cut to the face's 585.
        EXPECT_EQ (drawer.getPanel().getBounds(), juce::Rectangle<int> (0, 0, faceW, faceH));
        EXPECT_EQ (drawer.getMaxScroll(), 0);   // everything fits: nothing scrolls

        std::array<int, 3> next { 86, 86, 86 };
        for (const auto& tile : tiles)
        {
            const int column = tile.tier;
            EXPECT_EQ (tile.bounds, juce::Rectangle<int> (55 + 352 * column, next[(size_t) column], 320, 72))
                << tile.name;
            next[(size_t) column] += 84;
            EXPECT_EQ (tile.cardOutline.isEmpty(), tile.isSaveTile) << tile.name;
        }
    }

    // A drawer too short for even the first tile still lays out, and with no height the hint is kept.
    drawer.setSize (faceW, 0);
    EXPECT_FALSE (drawer.getHintBounds().isEmpty());
    EXPECT_EQ (drawer.getPanel().getHeight(), 0);
}

TEST_F (SigilDrawerTest, ClicksLoadSaveOrCloseByWhatLiesUnderThem)
{
    setTone (0.8f);
    ASSERT_TRUE (presets.saveMoment ("dawn"));
    setTone (0.1f);
    const auto before = folderContents();

    int chosen = 0, saves = 0, closes = 0;
    drawer.onMomentChosen = [&] { ++chosen; };
    drawer.onSaveRequested = [&] { ++saves; };
    drawer.onCloseRequested = [&] { ++closes; };
    drawer.open();

    const auto counts = [&] { return std::array<int, 3> { chosen, saves, closes }; };
    const auto right = juce::ModifierKeys::rightButtonModifier;

    // Right clicks on tiles other than user moments do nothing at all.
    stage.click (stage.shownCentre (stage.indexOf ("kelvo")), right);
    stage.click (stage.shownCentre (stage.saveTileIndex()), right);
    EXPECT_EQ (counts(), (std::array<int, 3> { 0, 0, 0 }));

    stage.click (stage.shownCentre (stage.indexOf ("dawn")));
    EXPECT_EQ (counts(), (std::array<int, 3> { 1, 0, 0 }));
    EXPECT_NEAR (tone(), 0.8f, 1.0e-4f);
    EXPECT_EQ (presets.getCurrentMomentName(), "dawn");

    // The current moment loads again: its stored value comes back.
    setTone (0.3f);
    stage.click (stage.shownCentre (stage.indexOf ("dawn")));
    EXPECT_EQ (chosen, 2);
    EXPECT_NEAR (tone(), 0.8f, 1.0e-4f);

    stage.click (stage.shownCentre (stage.saveTileIndex()));
    EXPECT_EQ (counts(), (std::array<int, 3> { 2, 1, 0 }));

    // Beside the tiles (left or right button), on the close button, and below the panel: close.
    stage.click ({ 30, 300 });
    stage.click ({ 390, 120 }, right);
    stage.click (drawer.getCloseButtonBounds().getCentre());
    drawer.mouseDown (mouseAt (drawer, { 500, 580 }));
    EXPECT_EQ (counts(), (std::array<int, 3> { 2, 1, 4 }));

    EXPECT_EQ (folderContents(), before);   // loading never writes
}

TEST_F (SigilDrawerTest, EscapeAloneAsksToClose)
{
    int closes = 0;
    drawer.onCloseRequested = [&] { ++closes; };
    EXPECT_TRUE (drawer.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (drawer.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (drawer.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (drawer.keyPressed (juce::KeyPress ('a')));
    EXPECT_EQ (closes, 1);
}

TEST_F (SigilDrawerTest, MomentMenuOffersRenameAndDeleteOnUserTilesOnly)
{
    writeMoment ("dawn");
    drawer.rebuild();
    drawer.resized();

    const auto itemsOf = [&] (int index) {
        juce::StringArray items;
        const auto menu = drawer.buildMomentMenu (index);
        juce::PopupMenu::MenuItemIterator it (menu);
        while (it.next())
            items.add (juce::String (it.getItem().itemID) + " " + it.getItem().text);
        return items;
    };
    EXPECT_EQ (itemsOf (stage.indexOf ("dawn")),
               juce::StringArray (utf8 ("1 rename\xe2\x80\xa6"), utf8 ("2 delete\xe2\x80\xa6")));
    EXPECT_TRUE (itemsOf (stage.indexOf ("kelvo")).isEmpty());
    EXPECT_TRUE (itemsOf (stage.indexOf ("usva")).isEmpty());
    EXPECT_TRUE (itemsOf (stage.saveTileIndex()).isEmpty());
    EXPECT_TRUE (itemsOf (-1).isEmpty());
}

TEST_F (SigilDrawerTest, RenameMovesTheFileAndKeepsItsContents)
{
    writeMoment ("dawn");
    writeMoment ("evening");
    const auto dawnText = momentFile ("dawn").loadFileAsString();
    const auto eveningText = momentFile ("evening").loadFileAsString();
    presets.setCurrentMoment ("dawn", -1);
    drawer.open();

    SigilDrawer::onMomentMenuResult (1, &drawer, "dawn");
    auto* card = stage.openDialog();
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->config.title, "rename");
    EXPECT_EQ (card->config.message, "give this moment another name");
    EXPECT_EQ (card->config.confirmLabel, "rename");
    EXPECT_EQ (card->config.cancelLabel, "cancel");
    EXPECT_TRUE (card->config.withTextField);
    EXPECT_EQ (card->field.getText(), "dawn");

    // File-name characters are dropped on the way: "noon: late" becomes "noon late".
    confirmOpenDialog ("noon: late");
    EXPECT_EQ (stage.openDialogCount(), 0);
    EXPECT_FALSE (momentFile ("dawn").exists());
    EXPECT_EQ (momentFile ("noon late").loadFileAsString(), dawnText);
    EXPECT_EQ (momentFile ("evening").loadFileAsString(), eveningText);
    EXPECT_EQ (presets.getCurrentMomentName(), "noon late");
    EXPECT_GE (stage.indexOf ("noon late"), 0);   // the drawer rebuilt itself
    EXPECT_EQ (stage.indexOf ("dawn"), -1);
    EXPECT_EQ (drawer.getTiles().back().bounds.getY(), 86 + 2 * 84);

    // Dismissing the card renames nothing.
    SigilDrawer::onMomentMenuResult (1, &drawer, "noon late");
    stage.openDialog()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pumpMessages();
    EXPECT_TRUE (momentFile ("noon late").existsAsFile());

    // Results other than the two items, and a drawer that has gone, open nothing.
    SigilDrawer::onMomentMenuResult (0, &drawer, "noon late");
    SigilDrawer::onMomentMenuResult (3, &drawer, "noon late");
    SigilDrawer::onMomentMenuResult (1, nullptr, "noon late");
    EXPECT_EQ (stage.openDialogCount(), 0);
}

TEST_F (SigilDrawerTest, RefusedRenamesShowTheRefusalCardAndTouchNoFile)
{
    writeMoment ("dawn");
    writeMoment ("evening");
    const juce::String fortyOne = juce::String::repeatedString ("e", 41);
    writeMoment (fortyOne.substring (0, 40));
    drawer.open();
    const auto before = folderContents();

    const juce::String refused[] = {
        "dawn",                         // unchanged
        "evening",                      // taken
        "  evening  ",                  // taken once trimmed
        "///:*?",                       // nothing a file name can hold
        fortyOne,                       // cut to 40 characters: the name of an existing moment
    };
    for (const auto& text : refused)
    {
        SCOPED_TRACE (text);
        SigilDrawer::onMomentMenuResult (1, &drawer, "dawn");
        confirmOpenDialog (text);

        auto* refusal = stage.openDialog();
        ASSERT_NE (refusal, nullptr);
        EXPECT_EQ (refusal->config.title, "rename");
        EXPECT_EQ (refusal->config.message, "that name is already taken, or it can't be used. try another one.");
        EXPECT_EQ (refusal->config.confirmLabel, "ok");
        EXPECT_TRUE (refusal->config.cancelLabel.isEmpty());
        EXPECT_FALSE (refusal->config.withTextField);
        confirmOpenDialog();
        EXPECT_EQ (stage.openDialogCount(), 0);
        EXPECT_EQ (folderContents(), before);
    }

    // A factory name becomes "<name> (oma)"; renaming another moment onto a factory name then meets that file.
    SigilDrawer::onMomentMenuResult (1, &drawer, "evening");
    confirmOpenDialog ("kelvo");
    EXPECT_TRUE (momentFile ("kelvo (oma)").existsAsFile());
    EXPECT_FALSE (momentFile ("evening").exists());
    const auto afterOma = folderContents();
    drawer.renameMoment ("dawn", "kelvo");
    EXPECT_NE (stage.openDialog(), nullptr);
    confirmOpenDialog();
    EXPECT_EQ (folderContents(), afterOma);

    // An empty or blank text keeps the rename card open and changes nothing.
    SigilDrawer::onMomentMenuResult (1, &drawer, "dawn");
    auto* card = stage.openDialog();
    ASSERT_NE (card, nullptr);
    card->field.setText ("   ", false);
    card->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (stage.openDialog(), card);
    EXPECT_EQ (folderContents(), afterOma);
}

TEST_F (SigilDrawerTest, RenameOntoANameDifferingOnlyInCaseFollowsTheFileSystem)
{
    writeMoment ("dawn");
    writeMoment ("evening");
    const auto dawnText = momentFile ("dawn").loadFileAsString();
    const auto eveningText = momentFile ("evening").loadFileAsString();
    drawer.open();

    drawer.renameMoment ("dawn", "EVENING");

    if (juce::File::areFileNamesCaseSensitive())
    {
        // Two names, two files: the rename goes through and "evening" is untouched.
        EXPECT_EQ (stage.openDialogCount(), 0);
        EXPECT_EQ (momentFile ("EVENING").loadFileAsString(), dawnText);
    }
    else
    {
        EXPECT_NE (stage.openDialog(), nullptr);   // the same file: refused
        EXPECT_EQ (momentFile ("dawn").loadFileAsString(), dawnText);
    }
    EXPECT_EQ (momentFile ("evening").loadFileAsString(), eveningText);
}

TEST_F (SigilDrawerTest, DeleteAsksFirstAndRemovesOnlyThatFile)
{
    writeMoment ("dawn");
    writeMoment ("evening");
    const auto eveningText = momentFile ("evening").loadFileAsString();
    presets.setCurrentMoment ("dawn", -1);
    drawer.open();

    SigilDrawer::onMomentMenuResult (2, &drawer, "dawn");
    auto* card = stage.openDialog();
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->config.title, "delete");
    EXPECT_EQ (card->config.message, utf8 ("delete \xe2\x80\x9c" "dawn\xe2\x80\x9d? this can't be undone."));
    EXPECT_EQ (card->config.confirmLabel, "delete");
    EXPECT_TRUE (card->config.destructive) << "delete is drawn as a destructive answer";
    EXPECT_EQ (card->config.cancelLabel, "cancel");
    EXPECT_FALSE (card->config.withTextField);

    // Cancelled first: nothing goes.
    card->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pumpMessages();
    EXPECT_TRUE (momentFile ("dawn").existsAsFile());

    SigilDrawer::onMomentMenuResult (2, &drawer, "dawn");
    confirmOpenDialog();
    EXPECT_FALSE (momentFile ("dawn").exists());
    EXPECT_EQ (momentFile ("evening").loadFileAsString(), eveningText);
    EXPECT_EQ (stage.indexOf ("dawn"), -1);
    EXPECT_EQ (presets.getCurrentMomentName(), "dawn");   // stays current, as a moment without a file
}

TEST_F (SigilDrawerTest, AMomentDeletedBehindTheDrawerIsDroppedWithoutHarm)
{
    writeMoment ("dawn");
    writeMoment ("evening");
    presets.setCurrentMoment ("evening", -1);
    const auto eveningText = momentFile ("evening").loadFileAsString();
    int chosen = 0;
    drawer.onMomentChosen = [&] { ++chosen; };
    drawer.open();

    const int dawnTile = stage.indexOf ("dawn");
    ASSERT_GE (dawnTile, 0);
    const auto dawnCentre = stage.shownCentre (dawnTile);
    ASSERT_TRUE (momentFile ("dawn").deleteFile());   // another program
    const auto before = folderContents();

    // Its tile: nothing loads, nothing is reported as chosen, a card says the moment is gone, and the drawer shows
    // what is there now.
    stage.click (dawnCentre);
    EXPECT_EQ (chosen, 0);
    EXPECT_EQ (presets.getCurrentMomentName(), "evening");
    EXPECT_EQ (stage.indexOf ("dawn"), -1);
    EXPECT_EQ (folderContents(), before);
    ASSERT_EQ (stage.openDialogCount(), 1);
    EXPECT_EQ (stage.openDialog()->config.message,
               juce::String::fromUTF8 ("\xe2\x80\x9c" "dawn\xe2\x80\x9d is gone from the moments folder."));
    EXPECT_TRUE (stage.openDialog()->config.cancelLabel.isEmpty());
    confirmOpenDialog();
    EXPECT_EQ (stage.openDialogCount(), 0);

    // A rename or delete begun from its menu before it vanished: refused or harmless, and no file appears.
    SigilDrawer::onMomentMenuResult (1, &drawer, "dawn");
    confirmOpenDialog ("morning");
    EXPECT_NE (stage.openDialog(), nullptr);   // the refusal card
    confirmOpenDialog();
    SigilDrawer::onMomentMenuResult (2, &drawer, "dawn");
    confirmOpenDialog();
    EXPECT_EQ (folderContents(), before);
    EXPECT_EQ (momentFile ("evening").loadFileAsString(), eveningText);
    EXPECT_EQ (stage.indexOf ("evening"), stage.saveTileIndex() - 1);
}

TEST_F (SigilDrawerTest, SlidesRunOnTheClockAndEndHiddenOrOpen)
{
    int closed = 0;
    drawer.onClosed = [&] { ++closed; };

    drawer.open();
    EXPECT_TRUE (drawer.isVisible());
    EXPECT_TRUE (drawer.isOpening());
    EXPECT_TRUE (drawer.isTimerRunning());
    EXPECT_FLOAT_EQ (drawer.getPanel().getAlpha(), 0.0f);
    EXPECT_FLOAT_EQ (drawer.getBackdropAlpha(), 0.0f);
    EXPECT_FLOAT_EQ (drawer.getPanel().getTransform().getTranslationY(), -6.0f);
    ASSERT_TRUE (drawer.getBackdrop().isValid());   // frosted from what lies behind, at the drawer's size
    EXPECT_EQ (drawer.getBackdrop().getBounds(), drawer.getLocalBounds());

    stage.tick (110);   // half way: e = 1 - 0.5^2
    EXPECT_NEAR (drawer.getPanel().getAlpha(), 0.75f, 0.01f);
    EXPECT_NEAR (drawer.getBackdropAlpha(), 0.75f, 1.0e-4f);
    stage.tick (110);
    EXPECT_FALSE (drawer.isOpening());
    EXPECT_FLOAT_EQ (drawer.getPanel().getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (drawer.getBackdropAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (drawer.getPanel().getTransform().getTranslationY(), 0.0f);
    stage.tick (16);
    EXPECT_FALSE (drawer.isTimerRunning());

    drawer.close();
    EXPECT_TRUE (drawer.isClosing());
    stage.tick (60);   // a = 0.5^2
    EXPECT_NEAR (drawer.getPanel().getAlpha(), 0.25f, 0.01f);
    EXPECT_NEAR (drawer.getBackdropAlpha(), 0.25f, 1.0e-4f);
    EXPECT_EQ (closed, 0);
    stage.tick (60);
    EXPECT_FALSE (drawer.isVisible());
    EXPECT_EQ (closed, 1);
    EXPECT_FALSE (drawer.isTimerRunning());
    EXPECT_FLOAT_EQ (drawer.getBackdropAlpha(), 0.0f);
    EXPECT_FLOAT_EQ (drawer.getPanel().getAlpha(), 1.0f);
    EXPECT_FALSE (drawer.getBackdrop().isValid());

    drawer.close();   // hidden: nothing starts
    EXPECT_FALSE (drawer.isClosing());

    // Closing during the opening slide starts at once, from the full panel.
    drawer.open();
    stage.tick (50);
    drawer.close();
    EXPECT_FALSE (drawer.isOpening());
    stage.tick (0);
    EXPECT_FLOAT_EQ (drawer.getPanel().getAlpha(), 1.0f);
    stage.tick (120);
    EXPECT_FALSE (drawer.isVisible());
    EXPECT_EQ (closed, 2);
}

TEST_F (SigilDrawerTest, KeepBackdropHoldsTheBackdropOpaqueThroughBothSlides)
{
    drawer.keepBackdrop = true;
    drawer.open();
    EXPECT_FLOAT_EQ (drawer.getBackdropAlpha(), 1.0f);
    stage.tick (50);
    EXPECT_FLOAT_EQ (drawer.getBackdropAlpha(), 1.0f);
    EXPECT_LT (drawer.getPanel().getAlpha(), 1.0f);   // the tiles still slide
    stage.tick (200);
    drawer.close();
    stage.tick (60);
    EXPECT_FLOAT_EQ (drawer.getBackdropAlpha(), 1.0f);
    EXPECT_NEAR (drawer.getPanel().getAlpha(), 0.25f, 0.01f);
}

TEST_F (SigilDrawerTest, HoverFadesLinearlyAndTheCloseButtonStaysLitWhenLeftDirectly)
{
    drawer.open();
    stage.tick (300);
    auto& panel = drawer.getPanel();
    const int kelvo = stage.indexOf ("kelvo");

    panel.mouseMove (mouseAt (panel, stage.shownCentre (kelvo)));
    EXPECT_EQ (drawer.getHoveredTile(), kelvo);
    stage.tick (60);
    EXPECT_NEAR (drawer.getTiles()[(size_t) kelvo].hover, 0.5f, 1.0e-4f);
    stage.tick (60);
    EXPECT_FLOAT_EQ (drawer.getTiles()[(size_t) kelvo].hover, 1.0f);
    stage.tick (16);
    EXPECT_FALSE (drawer.isTimerRunning());

    // Onto the close button: the tile fades out, the button lights.
    panel.mouseMove (mouseAt (panel, drawer.getCloseButtonBounds().getCentre()));
    EXPECT_EQ (drawer.getHoveredTile(), -1);
    EXPECT_TRUE (drawer.isCloseHovered());
    stage.tick (120);
    EXPECT_FLOAT_EQ (drawer.getTiles()[(size_t) kelvo].hover, 0.0f);
    EXPECT_FLOAT_EQ (drawer.getCloseHover(), 1.0f);

    panel.mouseExit (mouseAt (panel, { -5, -5 }));
    stage.tick (120);
    EXPECT_FLOAT_EQ (drawer.getCloseHover(), 1.0f);
    panel.mouseMove (mouseAt (panel, { 30, 300 }));
    stage.tick (120);
    EXPECT_FLOAT_EQ (drawer.getCloseHover(), 0.0f);
}

TEST_F (SigilDrawerTest, WithNineUserMomentsEveryTileCanBeScrolledIntoViewAndClicked)
{
    writeMoments (9);
    juce::StringArray loaded;
    int saves = 0, closes = 0;
    drawer.onMomentChosen = [&] { loaded.add (presets.getCurrentMomentName()); };
    drawer.onSaveRequested = [&] { ++saves; };
    drawer.onCloseRequested = [&] { ++closes; };
    drawer.open();

    // 10 tiles in the user column end at 86 + 840 - 12 = 914; with 12 below it the content is 926 high.
    EXPECT_EQ (drawer.getMaxScroll(), 926 - faceH);
    EXPECT_EQ (drawer.getPanel().getBounds(), juce::Rectangle<int> (0, 0, faceW, faceH));
    EXPECT_TRUE (drawer.getHintBounds().isEmpty());

    auto& panel = drawer.getPanel();
    // Scrolled tiles show below the column headers, which stay put.
    const auto visible = drawer.getScrolledTileArea();
    EXPECT_EQ (visible, juce::Rectangle<int> (0, 78, faceW, faceH - 78));
    const auto wheelDown = juce::MouseWheelDetails { 0.0f, -0.15f, false, false, false };

    // With the wheel over the tiles, reach each user tile and the save tile in turn and click it.
    for (int index = stage.indexOf ("moment 1"); index <= stage.saveTileIndex(); ++index)
    {
        const auto& tile = drawer.getTiles()[(size_t) index];
        for (int guard = 0; guard < 100 && ! visible.contains (tile.bounds.translated (0, -drawer.getScrollOffset()));
             ++guard)
            panel.mouseWheelMove (mouseAt (panel, { 900, 300 }), wheelDown);
        ASSERT_TRUE (visible.contains (tile.bounds.translated (0, -drawer.getScrollOffset()))) << index;
        EXPECT_EQ (drawer.tileAt (stage.shownCentre (index)), index);
        stage.click (stage.shownCentre (index));
    }
    EXPECT_EQ (loaded.size(), 9);
    EXPECT_EQ (loaded[0], "moment 1");
    EXPECT_EQ (loaded[8], "moment 9");
    EXPECT_EQ (saves, 1);
    EXPECT_EQ (closes, 0);
    EXPECT_EQ (drawer.getScrollOffset(), drawer.getMaxScroll());
    // A tile scrolled up under the headers takes no clicks there.
    EXPECT_EQ (drawer.tileAt ({ 900, 60 }), -1);

    // The wheel stops at both ends; dragging the scroll bar's thumb to the top of the track scrolls back.
    panel.mouseWheelMove (mouseAt (panel, { 900, 300 }), wheelDown);
    EXPECT_EQ (drawer.getScrollOffset(), drawer.getMaxScroll());
    const auto thumb = drawer.getScrollThumbBounds();
    ASSERT_FALSE (thumb.isEmpty());
    EXPECT_EQ (thumb.getBottom(), drawer.getScrollTrackBounds().getBottom());
    stage.click (thumb.getCentre());
    panel.mouseDrag (mouseAt (panel, thumb.getCentre().translated (0, -1000)));
    panel.mouseUp (mouseAt (panel, thumb.getCentre().translated (0, -1000)));
    EXPECT_EQ (drawer.getScrollOffset(), 0);
    EXPECT_EQ (closes, 0);   // a press on the scroll bar is no click beside the tiles

    // Scrolled, the close button stays where it was.
    drawer.setScrollOffset (drawer.getMaxScroll());
    stage.click (drawer.getCloseButtonBounds().getCentre());
    EXPECT_EQ (closes, 1);

    // After deleting down to five the layout fits again and the offset returns to 0.
    for (int i = 5; i < 9; ++i)
        drawer.deleteMoment ("moment " + juce::String (i + 1));
    EXPECT_EQ (drawer.getMaxScroll(), 0);
    EXPECT_EQ (drawer.getScrollOffset(), 0);
    EXPECT_TRUE (drawer.getScrollTrackBounds().isEmpty());
}

TEST_F (SigilDrawerTest, ScrolledTilesPaintOnlyBelowTheHeaders)
{
    writeMoments (9);
    drawer.open();
    stage.tick (300);
    drawer.setScrollOffset (drawer.getMaxScroll());

    auto& panel = drawer.getPanel();
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    {
        juce::Graphics g (image);
        panel.paintEntireComponent (g, false);
    }
    const auto inkIn = [&] (juce::Rectangle<int> area) {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return count;
    };

    // Scrolled by 341, the fourth user tile would reach from -3 to 69 over the user column: it is cut at 78.
    EXPECT_EQ (inkIn ({ 770, 0, 290, 50 }), 0);
    EXPECT_GT (inkIn ({ 770, 56, 290, 18 }), 0);    // the header stays
    EXPECT_GT (inkIn ({ 770, 80, 290, 490 }), 0);   // the tiles below it
}

TEST (SigilDrawerCaption, FillsTwoLinesAtMostAndEndsCutTextInAnEllipsis)
{
    const auto font = sansFont (10.0f);
    const auto ellipsis = utf8 ("\xe2\x80\xa6");
    const auto width = [&] (const juce::String& s) { return (int) std::ceil (stringWidth (font, s)); };
    const juce::String text = "felt piano, soft random notes fall around you like rain";
    ASSERT_GT (width (text), 150);

    // One line when the box is lower than two lines of 13.
    const auto one = SigilDrawer::layoutCaption (font, text, 150, 13);
    ASSERT_EQ (one.size(), 1);
    EXPECT_TRUE (one[0].endsWith (ellipsis));
    EXPECT_LE (width (one[0]), 150);
    EXPECT_TRUE (text.startsWith (one[0].dropLastCharacters (1)));

    const auto fits = SigilDrawer::layoutCaption (font, "saved 3 feb", 238, 13);
    EXPECT_EQ (fits, juce::StringArray ("saved 3 feb"));

    // Two lines when the height holds them; the words run on in order.
    const auto two = SigilDrawer::layoutCaption (font, text, 80, 40);
    ASSERT_EQ (two.size(), 2);
    EXPECT_LE (width (two[0]), 80);
    EXPECT_FALSE (two[0].endsWith (ellipsis));
    EXPECT_TRUE (two[1].endsWith (ellipsis));
    EXPECT_TRUE (text.startsWith (two[0] + " " + two[1].dropLastCharacters (1)));

    // One word too wide for the box still shows, with the ellipsis when more follows.
    EXPECT_EQ (SigilDrawer::layoutCaption (font, "tallenna: save", 10, 13),
               juce::StringArray (utf8 ("tallenna:\xe2\x80\xa6")));
    EXPECT_TRUE (SigilDrawer::layoutCaption (font, "   ", 100, 13).isEmpty());
}

TEST (SigilDrawerOutline, WobblesAroundTheRectangleAndRepeatsForASeed)
{
    const juce::Rectangle<float> area (10.5f, 20.5f, 319.0f, 71.0f);
    const auto a = makeWobblyRoundedRect (area, 5.0f, 1234, 0.9f);
    const auto b = makeWobblyRoundedRect (area, 5.0f, 1234, 0.9f);
    const auto c = makeWobblyRoundedRect (area, 5.0f, 4321, 0.9f);
    EXPECT_EQ (a.toString(), b.toString());
    EXPECT_NE (a.toString(), c.toString());
    EXPECT_TRUE (area.expanded (1.0f).contains (a.getBounds()));
    EXPECT_TRUE (a.getBounds().contains (area.reduced (1.0f)));
    EXPECT_TRUE (makeWobblyRoundedRect ({ 0.0f, 0.0f, 3.9f, 50.0f }, 5.0f, 1, 0.9f).isEmpty());
    EXPECT_TRUE (makeWobblyRoundedRect ({ 0.0f, 0.0f, 50.0f, 3.0f }, 5.0f, 1, 0.9f).isEmpty());
}
} // namespace sigil_drawer_tests
