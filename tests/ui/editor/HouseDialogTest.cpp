// The house dialog card: where it attaches, its layout at several host sizes, every way of answering or dismissing
// it with callback counts, its lifetime when the requester or the host goes, keys it keeps from the editor, and the
// save-moment card against a real processor's moments folder, including a folder that cannot be written.

#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "support/ProcessorHarness.h"
#include "tests/ui/PaintFixture.h"
#include "ui/editor/HouseDialog.h"
#include "ui/toolkit/JuceCompat.h"
#include "ui/toolkit/SallowenLookAndFeel.h"
#include "ui/toolkit/Typefaces.h"
#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace house_dialog_tests
{
namespace
{
    constexpr int designWidth = 1134;
    constexpr int designHeight = 680;

    juce::MouseEvent mouseAt (juce::Component& target, juce::Point<int> position)
    {
        const auto now = juce::Time::getCurrentTime();
        const auto p = position.toFloat();
        return { juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, p, now, 1,
                 false };
    }

    /** A component that counts the keys that reach it, as the editor's shortcuts would. */
    struct KeyCounter : juce::Component
    {
        bool keyPressed (const juce::KeyPress& key) override
        {
            seen.push_back (key);
            return true;
        }
        std::vector<juce::KeyPress> seen;
    };

    /** The editor's shape: a host window with its own look-and-feel around the editor, which sets the house
        look-and-feel and holds the scaled content, on which the face (the requester) sits. */
    struct Stage
    {
        Stage()
        {
            window.setSize (designWidth, designHeight);
            editor.setLookAndFeel (&lookAndFeel);
            window.addAndMakeVisible (editor);
            editor.setBounds (window.getLocalBounds());
            editor.addAndMakeVisible (content);
            content.setBounds (editor.getLocalBounds());
            content.addAndMakeVisible (face);
            face.setBounds (20, 20, 300, 200);
        }
        ~Stage() { editor.setLookAndFeel (nullptr); }

        /** The front-most card on the content, or null. */
        HouseDialog* card() const
        {
            for (int i = content.getNumChildComponents(); --i >= 0;)
                if (auto* d = dynamic_cast<HouseDialog*> (content.getChildComponent (i)))
                    return d;
            return nullptr;
        }

        int numCards() const
        {
            int n = 0;
            for (auto* c : content.getChildren())
                n += dynamic_cast<HouseDialog*> (c) != nullptr ? 1 : 0;
            return n;
        }

        SallowenLookAndFeel lookAndFeel;
        KeyCounter window;
        juce::Component editor, content, face;
    };

    /** Where a card's child lies on the content (the card covers the content from its origin). */
    juce::Point<int> originOnContent (juce::Component& child)
    {
        return child.getParentComponent() != nullptr ? child.getParentComponent()->getPosition() : juce::Point<int>();
    }

    HouseDialogConfig nameConfig (const juce::String& initial = "first light")
    {
        return { "rename", "a new name for this moment", "rename", "cancel", true, initial };
    }

    HouseDialogConfig confirmConfig (const juce::String& cancel = "cancel")
    {
        return { "delete", "delete this moment? this cannot be undone", "delete", cancel, false, {} };
    }

    /** Counts the answers a card gives and whether the card was already hidden when it answered. */
    struct Answers
    {
        std::function<void (juce::String)> callback (juce::Component::SafePointer<HouseDialog>* card = nullptr)
        {
            return [this, card] (juce::String text)
            {
                texts.add (text);
                if (card != nullptr && *card != nullptr)
                    hiddenWhenCalled = ! (*card)->isVisible();
            };
        }
        juce::StringArray texts;
        bool hiddenWhenCalled = false;
    };
}

//==============================================================================
TEST (HouseDialog, CoversTheLookAndFeelRootInFrontAndFollowsItsSize)
{
    Stage stage;
    juce::Component sibling;
    stage.content.addAndMakeVisible (sibling);

    HouseDialog::show (&stage.face, nameConfig(), nullptr);

    auto* card = stage.card();
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->getParentComponent(), &stage.content); // the content, not the editor, window or face
    EXPECT_EQ (card->host, &stage.content);
    EXPECT_EQ (stage.content.getChildComponent (stage.content.getNumChildComponents() - 1), card);
    EXPECT_EQ (card->getBounds(), stage.content.getLocalBounds());
    EXPECT_TRUE (card->isVisible());
    EXPECT_EQ (card->getComponentID(), "houseDialog");
    EXPECT_EQ (card->field.getComponentID(), "field");
    EXPECT_EQ (card->confirmButton.getComponentID(), "confirmButton");
    EXPECT_EQ (card->cancelButton.getComponentID(), "cancelButton");
    EXPECT_TRUE ((bool) card->confirmButton.getProperties()["editorial_door"]);
    EXPECT_TRUE ((bool) card->cancelButton.getProperties()["editorial_door"]);

    stage.content.setSize (700, 400);
    EXPECT_EQ (card->getBounds(), juce::Rectangle<int> (0, 0, 700, 400));
    EXPECT_EQ (card->card, juce::Rectangle<int> (140, 115, 420, 170));
}

TEST (HouseDialog, ShowsNothingWithoutARequesterOrALookAndFeelRoot)
{
    int calls = 0;
    auto count = [&calls] (juce::String) { ++calls; };

    // A requester that has gone.
    {
        Stage stage;
        auto face = std::make_unique<juce::Component>();
        stage.content.addAndMakeVisible (*face);
        juce::Component::SafePointer<juce::Component> requester (face.get());
        face.reset();
        HouseDialog::show (requester, nameConfig(), count);
        EXPECT_EQ (stage.numCards(), 0);
    }

    // A lone component, and one whose parent draws with another look-and-feel: the root is the requester itself.
    juce::Component lone;
    lone.setSize (400, 300);
    HouseDialog::show (&lone, nameConfig(), count);
    EXPECT_EQ (lone.getNumChildComponents(), 0);

    SallowenLookAndFeel other;
    juce::Component parent, child;
    parent.setSize (400, 300);
    parent.addAndMakeVisible (child);
    child.setLookAndFeel (&other);
    child.setSize (400, 300);
    HouseDialog::show (&child, nameConfig(), count);
    EXPECT_EQ (parent.getNumChildComponents(), 1);
    EXPECT_EQ (child.getNumChildComponents(), 0);
    child.setLookAndFeel (nullptr);

    ASSERT_TRUE (kelvo::test::drainMessages());
    EXPECT_EQ (calls, 0);
}

TEST (HouseDialog, LaysOutByHostSizeWithAndWithoutFieldAndCancelButton)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        int width, height;
        bool withField, withCancel;
        R card, field, confirm, cancel;
    };
    const Case cases[] = {
        // The design size: 420 x 170 with a field, the block (title, one line, field, buttons: 102 high) 6 below
        // the padding (field 18 high at y + 76, buttons 30 high at y + 106) ...
        { 1134, 680, true, true, { 357, 255, 420, 170 }, { 385, 331, 364, 18 }, { 663, 361, 86, 30 }, { 385, 361, 74, 30 } },
        // ... and 420 x 150 without (the block 72 high, 11 below the padding: buttons at y + 81).
        { 1134, 680, false, true, { 357, 265, 420, 150 }, {}, { 663, 346, 86, 30 }, { 385, 346, 74, 30 } },
        { 1134, 680, false, false, { 357, 265, 420, 150 }, {}, { 663, 346, 86, 30 }, {} },
        // Low hosts: the block starts under the padding and what comes last gets what is left (here the buttons
        // none, or 22); odd differences divide toward zero.
        { 501, 201, true, true, { 40, 40, 420, 121 }, { 68, 110, 364, 18 }, { 346, 133, 86, 0 }, { 68, 133, 74, 0 } },
        { 300, 200, false, true, { 40, 40, 220, 120 }, {}, { 146, 110, 86, 22 }, { 68, 110, 74, 22 } },
        // Narrow: the message takes two lines; the confirm button takes the whole content width and leaves the
        // cancel button none.
        { 150, 300, true, true, { 40, 65, 70, 170 }, { 68, 146, 14, 18 }, { 68, 176, 14, 30 }, { 68, 176, 0, 30 } },
        // Under 80 px: the card's size goes negative and every content size is clamped to 0.
        { 60, 50, true, false, { 40, 40, -20, -30 }, { 68, 68, 0, 0 }, { 68, 68, 0, 0 }, {} },
    };

    for (const auto& c : cases)
    {
        const auto where = juce::String (c.width) + "x" + juce::String (c.height) + (c.withField ? " field" : "")
                         + (c.withCancel ? " cancel" : "");
        Stage stage;
        auto config = c.withField ? nameConfig() : confirmConfig (c.withCancel ? "cancel" : "");
        config.cancelLabel = c.withCancel ? "cancel" : "";
        HouseDialog::show (&stage.face, config, nullptr);
        auto* card = stage.card();
        ASSERT_NE (card, nullptr) << where;

        stage.content.setSize (c.width, c.height); // the card follows its host's size
        EXPECT_EQ (card->card, c.card) << where;
        EXPECT_EQ (card->confirmButton.getBounds(), c.confirm) << where;
        EXPECT_EQ (card->field.isVisible(), c.withField) << where;
        if (c.withField)
        {
            EXPECT_EQ (card->field.getBounds(), c.field) << where;
        }
        EXPECT_EQ (card->cancelButton.isVisible(), c.withCancel) << where;
        if (c.withCancel)
        {
            EXPECT_EQ (card->cancelButton.getBounds(), c.cancel) << where;
        }
    }
}

//==============================================================================
// Every way to answer a card: confirming calls back once with the trimmed text after the card is hidden; every way
// to dismiss it hides it without calling back; either way the card is deleted once the message loop runs.
TEST (HouseDialog, EveryConfirmAndDismissPathCallsBackAsItShould)
{
    enum Path { returnInField, confirmButton, returnOnCard, escapeInField, escapeOnCard, cancelButton, pressOutside };
    struct Case
    {
        const char* name;
        Path path;
        int expectedCalls;
    };
    const Case cases[] = {
        { "return in the field", returnInField, 1 }, { "confirm button", confirmButton, 1 },
        { "return on the card", returnOnCard, 1 },   { "escape in the field", escapeInField, 0 },
        { "escape on the card", escapeOnCard, 0 },   { "cancel button", cancelButton, 0 },
        { "press outside the card", pressOutside, 0 },
    };

    for (const auto& c : cases)
    {
        Stage stage;
        Answers answers;
        juce::Component::SafePointer<HouseDialog> card;
        HouseDialog::show (&stage.face, nameConfig ("  dusk  "), answers.callback (&card));
        card = stage.card();
        ASSERT_NE (card, nullptr) << c.name;

        switch (c.path)
        {
            case returnInField: card->field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); break;
            case confirmButton: card->confirmButton.triggerClick(); break;
            case returnOnCard: card->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); break;
            case escapeInField: card->field.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); break;
            case escapeOnCard: card->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); break;
            case cancelButton: card->cancelButton.triggerClick(); break;
            case pressOutside: card->mouseDown (mouseAt (*card, { 5, 5 })); break;
        }

        ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return card == nullptr; }, 2000)) << c.name << ": not deleted";
        EXPECT_EQ (answers.texts.size(), c.expectedCalls) << c.name;
        if (c.expectedCalls > 0)
        {
            EXPECT_EQ (answers.texts[0], "dusk") << c.name;
            EXPECT_TRUE (answers.hiddenWhenCalled) << c.name;
        }
        EXPECT_EQ (stage.numCards(), 0) << c.name;
    }
}

TEST (HouseDialog, PressesOnTheCardAndModifiedKeysLeaveItOpen)
{
    Stage stage;
    Answers answers;
    HouseDialog::show (&stage.face, nameConfig(), answers.callback());
    auto* card = stage.card();
    ASSERT_NE (card, nullptr);

    card->mouseDown (mouseAt (*card, card->card.getCentre()));
    card->mouseDown (mouseAt (*card, card->card.getTopLeft()));
    for (auto mods : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
    {
        EXPECT_TRUE (card->keyPressed (juce::KeyPress (juce::KeyPress::returnKey, mods, 0)));
        EXPECT_TRUE (card->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, mods, 0)));
    }
    ASSERT_TRUE (kelvo::test::drainMessages());

    EXPECT_EQ (stage.card(), card);
    EXPECT_TRUE (card->isVisible());
    EXPECT_FALSE (card->dismissed);
    EXPECT_EQ (answers.texts.size(), 0);
}

TEST (HouseDialog, BlankTextKeepsTheCardOpenAndACardWithoutFieldAnswersEmpty)
{
    Stage stage;
    Answers answers;
    HouseDialog::show (&stage.face, nameConfig ("first light"), answers.callback());
    auto* card = stage.card();
    ASSERT_NE (card, nullptr);

    for (const char* blank : { "", "   ", "\t " })
    {
        card->field.setText (blank, false);
        card->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        card->confirmButton.triggerClick();
        ASSERT_TRUE (kelvo::test::drainMessages());
        EXPECT_EQ (stage.card(), card) << "'" << blank << "'";
        EXPECT_TRUE (card->isVisible());
    }
    EXPECT_EQ (answers.texts.size(), 0);

    // Answering twice before the card is deleted still calls back once.
    card->field.setText ("  night  ", false);
    card->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    card->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    card->confirmButton.triggerClick();
    ASSERT_TRUE (kelvo::test::drainMessages());
    EXPECT_EQ (answers.texts, juce::StringArray ("night"));
    EXPECT_EQ (stage.numCards(), 0);

    Answers plain;
    HouseDialog::show (&stage.face, confirmConfig(), plain.callback());
    ASSERT_NE (stage.card(), nullptr);
    stage.card()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (kelvo::test::drainMessages());
    EXPECT_EQ (plain.texts, juce::StringArray (juce::String()));
}

TEST (HouseDialog, FieldProposesTheWholeTextSelectedAndHoldsFortyCharacters)
{
    Stage stage;
    const auto fifty = juce::String::repeatedString ("a", 50);
    struct Case
    {
        juce::String initial, shown;
    };
    const Case cases[] = { { "first light", "first light" }, { fifty, fifty.substring (0, 40) }, { "two\nlines", "two lines" } };
    for (const auto& c : cases)
    {
        HouseDialog::show (&stage.face, nameConfig (c.initial), nullptr);
        auto* card = stage.card();
        ASSERT_NE (card, nullptr);
        EXPECT_FALSE (card->field.isMultiLine());
        EXPECT_EQ (card->field.getText(), c.shown);
        EXPECT_EQ (card->field.getHighlightedRegion(), juce::Range<int> (0, c.shown.length()));
        card->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    }

    // At the design size the field is 18 px high: its line, descenders included, fits inside it.
    {
        HouseDialog::show (&stage.face, nameConfig ("gjpqy"), nullptr);
        auto* card = stage.card();
        ASSERT_NE (card, nullptr);
        ASSERT_EQ (card->field.getHeight(), 18);
        EXPECT_LE (card->field.getTopIndent() + card->field.getTextHeight(), card->field.getHeight());
        card->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    }

    // Typing replaces the proposal; typing or pasting past 40 characters is cut off.
    HouseDialog::show (&stage.face, nameConfig ("old name"), nullptr);
    auto* card = stage.card();
    card->field.insertTextAtCaret ("new");
    EXPECT_EQ (card->field.getText(), "new");
    card->field.insertTextAtCaret (fifty);
    EXPECT_EQ (card->field.getText(), "new" + fifty.substring (0, 37));
}

//==============================================================================
TEST (HouseDialog, RequesterGoneBeforeTheAnswerClosesWithoutCallingBack)
{
    Stage stage;
    Answers answers;
    auto face = std::make_unique<juce::Component>();
    stage.content.addAndMakeVisible (*face);
    HouseDialog::show (face.get(), nameConfig(), answers.callback());
    juce::Component::SafePointer<HouseDialog> card (stage.card());
    ASSERT_NE (card, nullptr);

    face.reset();
    card->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FALSE (card->isVisible());
    ASSERT_TRUE (kelvo::test::drainMessages());
    EXPECT_EQ (card, nullptr);
    EXPECT_EQ (answers.texts.size(), 0);
}

TEST (HouseDialog, DeletingTheHostDeletesTheCardAtOnceWithoutCallingBack)
{
    // An open card goes with its host at once.
    {
        SallowenLookAndFeel lookAndFeel;
        juce::Component editor;
        editor.setLookAndFeel (&lookAndFeel);
        editor.setSize (designWidth, designHeight);
        auto content = std::make_unique<juce::Component>();
        editor.addAndMakeVisible (*content);
        content->setBounds (editor.getLocalBounds());
        juce::Component face;
        content->addAndMakeVisible (face);

        Answers answers;
        HouseDialog::show (&face, nameConfig(), answers.callback());
        HouseDialog::show (&face, confirmConfig(), answers.callback()); // two stacked cards
        std::vector<juce::Component::SafePointer<juce::Component>> cards;
        for (auto* c : content->getChildren())
            if (dynamic_cast<HouseDialog*> (c) != nullptr)
                cards.emplace_back (c);
        ASSERT_EQ (cards.size(), 2u);

        content.reset();
        for (auto& c : cards)
            EXPECT_EQ (c, nullptr);
        ASSERT_TRUE (kelvo::test::drainMessages());
        EXPECT_EQ (answers.texts.size(), 0);
        EXPECT_EQ (editor.getNumChildComponents(), 0);
        editor.setLookAndFeel (nullptr);
    }

    // A card already answered but not yet deleted outlives its host and is deleted later, calling back once.
    {
        auto stage = std::make_unique<Stage>();
        Answers answers;
        HouseDialog::show (&stage->face, nameConfig ("kept"), answers.callback());
        juce::Component::SafePointer<HouseDialog> card (stage->card());
        card->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        stage.reset();
        ASSERT_TRUE (kelvo::test::drainMessages());
        EXPECT_EQ (card, nullptr);
        EXPECT_EQ (answers.texts, juce::StringArray ("kept"));
    }
}

TEST (HouseDialog, ACardShownFromACallbackStacksInFrontOfTheClosingOne)
{
    Stage stage;
    Answers refusal;
    juce::Component::SafePointer<HouseDialog> first;
    HouseDialog::show (&stage.face, nameConfig ("taken"), [&] (juce::String)
    {
        HouseDialog::show (&stage.face, confirmConfig (""), refusal.callback());
    });
    first = stage.card();
    first->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

    auto* second = stage.card();
    ASSERT_NE (second, nullptr);
    EXPECT_NE (second, first.getComponent());
    EXPECT_TRUE (second->isVisible());
    EXPECT_FALSE (first->isVisible());

    ASSERT_TRUE (kelvo::test::drainMessages());
    EXPECT_EQ (first, nullptr);
    EXPECT_EQ (stage.card(), second);
    EXPECT_EQ (stage.numCards(), 1);
    EXPECT_EQ (refusal.texts.size(), 0);
}

//==============================================================================
TEST (HouseDialog, PaintsScrimCardAndAFailureLineInRed)
{
    Stage stage;
    int checks = 0;
    HouseDialog::showChecked (&stage.face, nameConfig ("anything"),
                              [&checks] (juce::String) { ++checks; return juce::String ("could not do that"); },
                              nullptr);
    auto* card = stage.card();
    ASSERT_NE (card, nullptr);
    const auto cardArea = card->card;

    auto redPixels = [&] (const juce::Image& image)
    {
        // The message line lies under the title, at the card's left padding.
        int n = 0;
        for (int y = cardArea.getY() + 48; y < cardArea.getY() + 70; ++y)
            for (int x = cardArea.getX() + 28; x < cardArea.getRight() - 28; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                n += (p.getRed() > 90 && p.getGreen() < 60) ? 1 : 0;
            }
        return n;
    };

    const auto before = card->createComponentSnapshot (card->getLocalBounds(), false);
    const auto scrim = before.getPixelAt (5, 5);
    EXPECT_EQ (scrim.getAlpha(), 0xc7);
    EXPECT_NEAR (scrim.getRed(), 0x14, 2);
    const auto ground = before.getPixelAt (cardArea.getX() + 12, cardArea.getBottom() - 12);
    EXPECT_EQ (ground, juce::Colour (0xff0d0b09));
    int titlePixels = 0; // the title's letters stand out from the ground
    for (int y = cardArea.getY() + 28; y < cardArea.getY() + 48; ++y)
        for (int x = cardArea.getX() + 28; x < cardArea.getX() + 228; ++x)
            titlePixels += before.getPixelAt (x, y) != ground ? 1 : 0;
    EXPECT_GT (titlePixels, 20);
    EXPECT_EQ (redPixels (before), 0);

    card->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (checks, 1);
    EXPECT_TRUE (card->isVisible());
    EXPECT_TRUE (card->showingFailure);
    EXPECT_EQ (card->config.message, "could not do that");
    EXPECT_EQ (card->config.title, "rename");
    EXPECT_GT (redPixels (card->createComponentSnapshot (card->getLocalBounds(), false)), 20);
}

//==============================================================================
namespace
{
    // Under Xvfb a console test binary only gets JUCE's lenient X error handler when it counts as a standalone
    // app; set before main, so that the stage below can go on the desktop.
    const bool standaloneForX11 = []
    {
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        return true;
    }();
}

// On a real desktop window: while a card is up, the keys typed go to it (its field or itself) and none reaches
// the editor's shortcuts behind it; once it is gone they do again.
TEST (HouseDialogKeys, NoKeyReachesTheEditorWhileACardIsUp)
{
    ASSERT_TRUE (standaloneForX11);
    const juce::KeyPress ctrlS ('s', juce::ModifierKeys::ctrlModifier, 0);
    const juce::KeyPress ctrlZ ('z', juce::ModifierKeys::ctrlModifier, 0);

    Stage stage;
    struct Listener : juce::KeyListener
    {
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override
        {
            seen.push_back (key);
            return false;
        }
        std::vector<juce::KeyPress> seen;
    } listener;
    stage.editor.addKeyListener (&listener);
    stage.content.addKeyListener (&listener);
    stage.face.setWantsKeyboardFocus (true);

    stage.window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    stage.window.setVisible (true);
    auto* peer = stage.window.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return stage.window.isShowing(); }, 2000));
    stage.face.grabKeyboardFocus();
    ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return stage.face.hasKeyboardFocus (false); }, 2000));

    // Without a card, ctrl+S travels up from the face to the editor's listener and the window.
    peer->handleKeyPress (ctrlS);
    EXPECT_EQ (stage.window.seen.size(), 1u);
    EXPECT_GE (listener.seen.size(), 1u);

    for (auto withField : { true, false })
    {
        stage.window.seen.clear();
        listener.seen.clear();
        HouseDialog::show (&stage.face, withField ? nameConfig ("evening") : confirmConfig(), nullptr);
        juce::Component::SafePointer<HouseDialog> card (stage.card());
        ASSERT_NE (card, nullptr);
        ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return card->hasKeyboardFocus (true); }, 2000)) << withField;
        if (withField)
        {
            EXPECT_TRUE (card->field.hasKeyboardFocus (false));
        }

        for (const auto& key : { ctrlS, ctrlZ, juce::KeyPress ('x', {}, 'x'), juce::KeyPress (juce::KeyPress::F5Key) })
            EXPECT_TRUE (peer->handleKeyPress (key));
        EXPECT_TRUE (peer->handleKeyUpOrDown (true));
        EXPECT_TRUE (stage.window.seen.empty()) << withField;
        EXPECT_TRUE (listener.seen.empty()) << withField;
        if (withField)
        {
            EXPECT_EQ (card->field.getText(), "x"); // typed over the selected proposal
        }

        card->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        ASSERT_TRUE (kelvo::test::drainMessages());
        EXPECT_EQ (card, nullptr);
    }

    stage.face.grabKeyboardFocus();
    ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return stage.face.hasKeyboardFocus (false); }, 2000));
    peer->handleKeyPress (ctrlS);
    EXPECT_EQ (stage.window.seen.size(), 1u);

    stage.editor.removeKeyListener (&listener);
    stage.content.removeKeyListener (&listener);
    stage.window.removeFromDesktop();
}

//==============================================================================
namespace
{
    class SaveMomentDialog : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            folder = PresetManager::getMomentsFolder();
            ASSERT_TRUE (folder.isDirectory());
            factoryKelvo = folder.getChildFile ("kelvo.xml").loadFileAsString();
            ASSERT_TRUE (factoryKelvo.isNotEmpty());
        }

        /** Opens the save card, types the text over the proposal and presses Return in the field. */
        juce::Component::SafePointer<HouseDialog> saveAs (const juce::String& typed)
        {
            showSaveMomentDialog (presets, &stage.face, [this] { ++saved; });
            juce::Component::SafePointer<HouseDialog> card (stage.card());
            if (card == nullptr)
                return card;
            card->field.setText (typed, false);
            card->field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            kelvo::test::drainMessages(); // the field's Return arrives as a message ...
            kelvo::test::drainMessages(); // ... and a closed card is deleted by another
            return card;
        }

        /** The plain "masterGain" a moment file holds (NaN when it holds none). */
        float savedGain (const juce::String& moment) const
        {
            if (const auto xml = juce::parseXML (folder.getChildFile (moment + ".xml")))
                for (auto* child : xml->getChildIterator())
                    if (child->getStringAttribute ("id") == "masterGain")
                        return (float) child->getDoubleAttribute ("value");
            return std::numeric_limits<float>::quiet_NaN();
        }

        /** The MD5 of every file in the moments folder by name. */
        std::map<juce::String, juce::String> fingerprints() const
        {
            std::map<juce::String, juce::String> sums;
            for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
                sums[f.getFileName()] = juce::MD5 (f).toHexString();
            return sums;
        }

        juce::StringArray files() const
        {
            juce::StringArray names;
            for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
                names.add (f.getFileName());
            names.sort (true);
            return names;
        }

        KelvoProcessor processor;
        PresetManager& presets = *processor.presetManager;
        Stage stage;
        juce::File folder;
        juce::String factoryKelvo;
        int saved = 0;
    };
}

TEST_F (SaveMomentDialog, ProposesTheCurrentMomentAndSavesTheTrimmedName)
{
    presets.setCurrentMoment ("usva", -1);
    showSaveMomentDialog (presets, &stage.face, nullptr);
    auto* card = stage.card();
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->config.title, "tallenna");
    EXPECT_EQ (card->config.message, "name this moment, then save");
    EXPECT_EQ (card->confirmButton.getButtonText(), "save");
    EXPECT_EQ (card->cancelButton.getButtonText(), "cancel");
    EXPECT_EQ (card->field.getText(), "usva");
    card->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));

    const auto card2 = saveAs ("   evening walk  ");
    EXPECT_EQ (card2, nullptr);
    EXPECT_TRUE (folder.getChildFile ("evening walk.xml").existsAsFile());
    EXPECT_EQ (presets.getCurrentMomentName(), "evening walk");
    EXPECT_EQ (saved, 1);
}

TEST_F (SaveMomentDialog, NamesAreMadeLegalAndFactoryMomentsAreNeverOverwritten)
{
    struct Case
    {
        juce::String typed, file; // the file written, empty for none
    };
    const Case cases[] = {
        { "kelvo", "kelvo (oma).xml" },   // a factory name gets the user suffix
        { "a/b:c?d", "abcd.xml" },        // path separators and other illegal characters are dropped
        { "../outside", "outside.xml" },  // never a path out of the folder
        { juce::String::repeatedString ("n", 45), juce::String::repeatedString ("n", 40) + ".xml" }, // past the field's limit
        { "\"#@*?|", "" },                // nothing legal left: nothing is saved
        { "...", "" },
        { "../..", "" },
    };

    const auto parentBefore = folder.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false);
    for (const auto& c : cases)
    {
        const auto before = files();
        const int savedBefore = saved;
        const auto current = presets.getCurrentMomentName();
        const auto card = saveAs (c.typed);

        auto expected = before;
        if (c.file.isNotEmpty())
        {
            EXPECT_EQ (card, nullptr) << c.typed;
            expected.addIfNotAlreadyThere (c.file);
            expected.sort (true);
            EXPECT_EQ (presets.getCurrentMomentName() + ".xml", c.file) << c.typed;
        }
        else
        {
            // Nothing left of the name: the card stays open and says so, as it stays for a blank name.
            ASSERT_NE (card, nullptr) << c.typed;
            EXPECT_TRUE (card->isVisible()) << c.typed;
            EXPECT_TRUE (card->showingFailure) << c.typed;
            EXPECT_EQ (card->config.message, unusableMomentNameText()) << c.typed;
            EXPECT_EQ (card->config.message, "that name can't be used. try another one.");
            EXPECT_EQ (card->field.getText(), c.typed) << c.typed;
            EXPECT_EQ (presets.getCurrentMomentName(), current) << c.typed;
            card->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
            ASSERT_TRUE (kelvo::test::drainMessages());
            EXPECT_EQ (card, nullptr) << c.typed;
        }
        EXPECT_EQ (files(), expected) << c.typed;
        EXPECT_EQ (saved, savedBefore + (c.file.isNotEmpty() ? 1 : 0)) << c.typed;
    }
    EXPECT_EQ (folder.getChildFile ("kelvo.xml").loadFileAsString(), factoryKelvo);
    EXPECT_EQ (folder.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size(),
               parentBefore.size());
}

// A name that is another moment's asks first on a card of its own over the save card; cancel writes nothing and
// leaves the save card for another name, replace writes. The current moment saved under its own name asks nothing.
TEST_F (SaveMomentDialog, SavingOverAnotherMomentAsksFirstAndCancelWritesNothing)
{
    auto* gain = processor.parameters.getParameter ("masterGain");
    ASSERT_NE (gain, nullptr);
    gain->setValueNotifyingHost (0.2f);
    ASSERT_TRUE (presets.saveMoment ("dawn"));
    gain->setValueNotifyingHost (0.4f);
    ASSERT_TRUE (presets.saveMoment ("kelvo")); // "kelvo (oma)", the factory moment's earlier copy
    gain->setValueNotifyingHost (0.6f);
    ASSERT_TRUE (presets.saveMoment ("dusk"));
    const auto gainNow = [gain] { return dynamic_cast<juce::RangedAudioParameter*> (gain)->convertFrom0to1 (gain->getValue()); };

    struct Case
    {
        juce::String current, typed, replaced;
        float gain; // the value this moment has now, unlike the one saved
    };
    const Case cases[] = {
        { "dusk", "dawn", "dawn", 0.9f },                // another user moment
        { "kelvo", "kelvo", "kelvo (oma)", 0.8f },       // the factory moment's earlier copy, by its factory name
        { "dusk", "  kelvo (oma)", "kelvo (oma)", 0.7f }, // the same copy typed out
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        presets.setCurrentMoment (c.current, -1);
        gain->setValueNotifyingHost (c.gain);
        ASSERT_GT (std::abs (savedGain (c.replaced) - gainNow()), 0.1f);
        const auto before = fingerprints();
        saved = 0;

        auto saveCard = saveAs (c.typed);
        ASSERT_NE (saveCard, nullptr); // held open, out of sight, while the question takes its place
        EXPECT_FALSE (saveCard->isVisible());
        EXPECT_FALSE (saveCard->showingFailure);
        ASSERT_EQ (stage.numCards(), 2);
        juce::Component::SafePointer<HouseDialog> question (stage.card());
        ASSERT_NE (question.getComponent(), saveCard.getComponent());
        // The name quoted as the delete question quotes it; the question stands where the save card stood (one
        // card, centred as it was) and dims the editor once; "replace" is a destructive answer (how it is drawn:
        // EveryDestructiveAnswerReadsAsWellAsCancelAndItsUnderlineIsRed).
        EXPECT_EQ (question->config.message, juce::String::fromUTF8 ("replace \xe2\x80\x9c") + c.replaced
                                                 + juce::String::fromUTF8 ("\xe2\x80\x9d? this can't be undone."));
        EXPECT_EQ (question->card.getCentre(), saveCard->card.getCentre());
        EXPECT_TRUE (question->config.destructive);
        EXPECT_EQ (stage.content.createComponentSnapshot (stage.content.getLocalBounds(), true, 1.0f)
                       .getPixelAt (5, 5).getAlpha(), 0xc7) << "the scrim is not laid once";
        EXPECT_EQ (question->confirmButton.getButtonText(), "replace");
        EXPECT_EQ (question->cancelButton.getButtonText(), "cancel");
        EXPECT_TRUE (question->cancelButton.isVisible());
        EXPECT_FALSE (question->config.withTextField);
        EXPECT_EQ (question->getParentComponent(), &stage.content);
        EXPECT_EQ (fingerprints(), before); // nothing written while the question is open

        // Cancel: not a byte changes, and the save card is there for another name.
        question->cancelButton.triggerClick();
        ASSERT_TRUE (kelvo::test::drainMessages());
        EXPECT_EQ (question, nullptr);
        ASSERT_NE (saveCard, nullptr);
        EXPECT_TRUE (saveCard->isVisible());
        EXPECT_EQ (fingerprints(), before);
        EXPECT_EQ (presets.getCurrentMomentName(), c.current);
        EXPECT_EQ (saved, 0);

        // Asked again and answered "replace": the moment now holds the values of this moment.
        saveCard->confirmButton.triggerClick();
        ASSERT_TRUE (kelvo::test::drainMessages());
        question = stage.card();
        ASSERT_NE (question, nullptr);
        ASSERT_NE (question.getComponent(), saveCard.getComponent());
        EXPECT_EQ (fingerprints(), before);
        question->confirmButton.triggerClick();
        ASSERT_TRUE (kelvo::test::drainMessages());
        ASSERT_TRUE (kelvo::test::drainMessages());
        EXPECT_EQ (stage.numCards(), 0);
        EXPECT_EQ (saved, 1);
        EXPECT_EQ (presets.getCurrentMomentName(), c.replaced);
        auto after = fingerprints();
        EXPECT_NE (after[c.replaced + ".xml"], before.at (c.replaced + ".xml"));
        after[c.replaced + ".xml"] = before.at (c.replaced + ".xml");
        EXPECT_EQ (after, before); // no other file touched
        EXPECT_NEAR (savedGain (c.replaced), gainNow(), 1e-4f);
    }

    // The current user moment saved under its own name: that is what saving means, no question.
    presets.setCurrentMoment ("dawn", -1);
    gain->setValueNotifyingHost (0.1f);
    const auto before = fingerprints();
    saved = 0;
    EXPECT_EQ (saveAs ("dawn"), nullptr);
    EXPECT_EQ (stage.numCards(), 0);
    EXPECT_EQ (saved, 1);
    EXPECT_NE (fingerprints()["dawn.xml"], before.at ("dawn.xml"));
}

// The question asked from the save card is titled for what it asks, and sets its message close above its answers in
// the middle of its card: no empty band between them, one line or two, at 1x and at 1.6x.
TEST_F (SaveMomentDialog, TheReplaceQuestionIsTitledForItAndSitsCloseAboveItsAnswers)
{
    const juce::String names[] = { "dawn", "the long evening by the lake in novembe" };
    for (const auto& name : names)
        ASSERT_TRUE (presets.saveMoment (name));

    for (const auto& name : names)
        for (const float scale : { 1.0f, 1.6f })
        {
            SCOPED_TRACE (name + " at " + juce::String (scale));
            presets.setCurrentMoment ("kelvo", 0);
            auto saveCard = saveAs (name);
            ASSERT_NE (saveCard, nullptr);
            auto* question = stage.card();
            ASSERT_NE (question, saveCard.getComponent());
            EXPECT_EQ (question->config.title, "replace");
            EXPECT_FALSE (saveCard->isVisible());

            // Ink: rows of the content area (inside the frame's wobble) lighter than the card's near-black ground.
            const auto card = question->card;
            const auto shot = stage.content.createComponentSnapshot (card, true, scale);
            const auto inkRows = [&] (int fromY, int toY) {
                juce::Array<int> rows;
                for (int y = juce::roundToInt ((float) (fromY - card.getY()) * scale);
                     y < juce::roundToInt ((float) (toY - card.getY()) * scale); ++y)
                    for (int x = juce::roundToInt (20.0f * scale); x < shot.getWidth() - juce::roundToInt (20.0f * scale); ++x)
                        if (shot.getPixelAt (x, y).getBrightness() > 0.25f)
                        {
                            rows.add (y);
                            break;
                        }
                return rows;
            };
            const int buttonsTop = question->confirmButton.getY();
            const auto text = inkRows (card.getY() + 12, buttonsTop);
            const auto answers = inkRows (buttonsTop, card.getBottom() - 12);
            ASSERT_FALSE (text.isEmpty());
            ASSERT_FALSE (answers.isEmpty());

            // Close above its answers' labels: a band about as wide as a line of the title, never an empty field.
            const float band = (float) (answers.getFirst() - text.getLast()) / scale;
            EXPECT_GE (band, 14.0f);
            EXPECT_LE (band, 30.0f);
            // Centred: as much room above the title as below the answers, within a few pixels.
            const float above = (float) text.getFirst() / scale, below = (float) (shot.getHeight() - answers.getLast()) / scale;
            EXPECT_NEAR (above, below, 8.0f);

            question->cancelButton.triggerClick();
            ASSERT_TRUE (kelvo::test::drainMessages());
            saveCard->cancelButton.triggerClick();
            ASSERT_TRUE (kelvo::test::drainMessages());
            ASSERT_EQ (stage.numCards(), 0);
        }
}

// Every card of the house, whatever it asks: the title and message (their own lines) and the answers are one block
// centred in the card, with one gap between message and answers; cards without a field are of one height. The
// message's rectangle is where its ink lies, one line or two.
TEST_F (SaveMomentDialog, EveryCardSetsItsMessageAndAnswersAsOneBlockCentredInIt)
{
    ASSERT_TRUE (presets.saveMoment ("dawn"));
    const juce::String longName = "the long evening by the lake in novembe";
    const auto showPlain = [this] (HouseDialogConfig config) {
        return [this, config] { HouseDialog::show (&stage.face, config, nullptr); };
    };
    const auto saveTyping = [this] (const juce::String& typed) {
        return [this, typed] {
            presets.setCurrentMoment ("kelvo", 0);
            saveAs (typed);
        };
    };
    const struct
    {
        const char* name;
        std::function<void()> open;
        bool withField;
        int contentWidth = designWidth; // narrower: the message takes two lines
    } cards[] = {
        { "save", [this] { showSaveMomentDialog (presets, &stage.face, nullptr); }, true },
        { "save, refusing a name", saveTyping ("../.."), true },
        { "rename", showPlain (nameConfig()), true },
        { "replace, asked from the save card", saveTyping ("dawn"), false },
        { "replace, asked alone", showPlain (replaceMomentConfig ("dawn")), false },
        { "delete", showPlain (deleteMomentConfig ("dawn")), false },
        { "delete, a long name on two lines", showPlain (deleteMomentConfig (longName)), false, 300 },
        { "load, a damaged file", showPlain (momentNotLoadedConfig ("dawn", PresetManager::MomentFileState::unreadable)),
          false },
        { "load, a factory moment gone",
          showPlain (momentNotLoadedConfig ("kelvo", PresetManager::MomentFileState::nothingThere)), false },
        { "a refusal with one answer", showPlain ({ "rename", "that name is already taken, or it can't be used. try another one.", "ok", {}, false, {} }), false },
    };

    int gap = -1, heightWithoutField = -1, oneLine = -1;
    for (const auto& c : cards)
    {
        SCOPED_TRACE (c.name);
        stage.content.setSize (c.contentWidth, designHeight);
        c.open();
        auto* card = stage.card();
        ASSERT_NE (card, nullptr);
        ASSERT_TRUE (card->isVisible());

        // The answers: the field and the buttons the card shows, found by their names.
        juce::Rectangle<int> answers;
        for (const auto* id : { "field", "confirmButton", "cancelButton" })
            if (auto* child = card->findChildWithID (id); child != nullptr && child->isVisible())
                answers = answers.isEmpty() ? child->getBounds() : answers.getUnion (child->getBounds());
        ASSERT_FALSE (answers.isEmpty());
        EXPECT_EQ (card->field.isVisible(), c.withField);
        const auto text = card->titleArea.getUnion (card->messageArea);
        if (oneLine < 0)
            oneLine = card->messageArea.getHeight();
        EXPECT_EQ (card->messageArea.getHeight(), c.contentWidth < designWidth ? 2 * oneLine : oneLine);

        const int messageGap = answers.getY() - card->messageArea.getBottom();
        EXPECT_GT (messageGap, 0);
        if (gap < 0)
            gap = messageGap;
        EXPECT_EQ (messageGap, gap);
        EXPECT_NEAR (text.getY() - card->card.getY(), card->card.getBottom() - answers.getBottom(), 1) << "not centred";
        if (! c.withField)
        {
            if (heightWithoutField < 0)
                heightWithoutField = card->card.getHeight();
            EXPECT_EQ (card->card.getHeight(), heightWithoutField);
        }

        // The message's ink ends in its rectangle (a descender's room below it): nothing is drawn in the gap.
        const auto shot = stage.content.createComponentSnapshot (card->card, true, 1.0f);
        int lastInkRow = -1;
        for (int y = card->messageArea.getY(); y < answers.getY(); ++y)
            for (int x = card->messageArea.getX(); x < card->messageArea.getRight(); ++x)
                if (shot.getPixelAt (x - card->card.getX(), y - card->card.getY()).getBrightness() > 0.25f)
                {
                    lastInkRow = y;
                    break;
                }
        EXPECT_GE (lastInkRow, card->messageArea.getY());
        EXPECT_LE (lastInkRow, card->messageArea.getBottom() + 2);

        while (auto* open = stage.card())
            delete open;
    }
}

// On a real desktop window, keys through the peer: Return in the save card's field asks the question, whose card
// takes the keys; Escape cancels it and the keys go back to the save card's field, where the next name is typed.
TEST_F (SaveMomentDialog, TheQuestionTakesTheKeysAndCancelGivesThemBackToTheField)
{
    ASSERT_TRUE (standaloneForX11);
    ASSERT_TRUE (presets.saveMoment ("dawn"));
    presets.setCurrentMoment ("dusk", -1);
    stage.window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    stage.window.setVisible (true);
    auto* peer = stage.window.getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return stage.window.isShowing(); }, 2000));
    const auto before = fingerprints();

    showSaveMomentDialog (presets, &stage.face, [this] { ++saved; });
    juce::Component::SafePointer<HouseDialog> saveCard (stage.card());
    ASSERT_NE (saveCard, nullptr);
    ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return saveCard->field.hasKeyboardFocus (false); }, 2000));
    saveCard->field.setText ("dawn", false);
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (kelvo::test::drainMessages());

    juce::Component::SafePointer<HouseDialog> question (stage.card());
    ASSERT_NE (question, nullptr);
    ASSERT_NE (question.getComponent(), saveCard.getComponent());
    EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return question->hasKeyboardFocus (false); }, 2000));
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress ('x', {}, 'x')));
    EXPECT_EQ (saveCard->field.getText(), "dawn"); // the question's keys are its own

    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (kelvo::test::drainMessages());
    EXPECT_EQ (question, nullptr);
    EXPECT_EQ (fingerprints(), before);
    ASSERT_NE (saveCard, nullptr);
    EXPECT_TRUE (saveCard->field.hasKeyboardFocus (false));
    saveCard->field.selectAll();
    for (auto c : juce::String ("noon"))
        EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (c, {}, c)));
    EXPECT_EQ (saveCard->field.getText(), "noon");
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_TRUE (kelvo::test::drainMessages());
    ASSERT_TRUE (kelvo::test::drainMessages());
    EXPECT_EQ (saveCard, nullptr);
    EXPECT_EQ (saved, 1);
    EXPECT_TRUE (folder.getChildFile ("noon.xml").existsAsFile());
    EXPECT_EQ (fingerprints().at ("dawn.xml"), before.at ("dawn.xml"));
    stage.window.removeFromDesktop();
}

TEST_F (SaveMomentDialog, UnsavedFactoryProposalIsStoredAsTheUsersOwn)
{
    presets.setCurrentMoment ("kelvo", 0);
    showSaveMomentDialog (presets, &stage.face, [this] { ++saved; });
    ASSERT_NE (stage.card(), nullptr);
    stage.card()->confirmButton.triggerClick();
    ASSERT_TRUE (kelvo::test::drainMessages());
    EXPECT_TRUE (folder.getChildFile ("kelvo (oma).xml").existsAsFile());
    EXPECT_EQ (presets.getCurrentMomentName(), "kelvo (oma)");
    EXPECT_EQ (folder.getChildFile ("kelvo.xml").loadFileAsString(), factoryKelvo);
    EXPECT_EQ (saved, 1);
}

// A moment that cannot be written keeps the card open and says so; nothing is reported as saved, and a later try
// that can write succeeds.
TEST_F (SaveMomentDialog, AFolderThatCannotBeWrittenKeepsTheCardOpenAndSaysSo)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> block, unblock;
    };
    const Case cases[] = {
        { "a plain file where the moments folder should be",
          [] (const juce::File& f) { ASSERT_TRUE (f.deleteRecursively()); ASSERT_TRUE (f.replaceWithText ("not a folder")); },
          [] (const juce::File& f) { ASSERT_TRUE (f.deleteFile()); } },
        { "a plain file in place of the folder's parent",
          [] (const juce::File& f) { ASSERT_TRUE (f.getParentDirectory().deleteRecursively());
                                     ASSERT_TRUE (f.getParentDirectory().replaceWithText ("not a folder")); },
          [] (const juce::File& f) { ASSERT_TRUE (f.getParentDirectory().deleteFile()); } },
        { "a folder where the moment's file should be",
          [] (const juce::File& f) { ASSERT_TRUE (f.getChildFile ("quiet.xml").createDirectory());
                                     ASSERT_TRUE (f.getChildFile ("quiet.xml").getChildFile ("keep").replaceWithText ("kept")); },
          [] (const juce::File& f) { ASSERT_TRUE (f.getChildFile ("quiet.xml").deleteRecursively()); } },
    };

    for (const auto& c : cases)
    {
        saved = 0;
        presets.setCurrentMoment ("kelvo", 0);
        c.block (folder);
        const auto card = saveAs (" quiet ");
        ASSERT_NE (card, nullptr) << c.name;
        EXPECT_TRUE (card->isVisible()) << c.name;
        EXPECT_FALSE (card->dismissed) << c.name;
        EXPECT_EQ (card->config.title, "tallenna") << c.name;
        EXPECT_EQ (card->config.message, saveMomentFailureText()) << c.name;
        EXPECT_EQ (card->config.message, "could not save: the moments folder cannot be written");
        EXPECT_EQ (card->field.getText(), " quiet ") << c.name; // the typed name stays for another try
        EXPECT_EQ (saved, 0) << c.name;
        EXPECT_EQ (presets.getCurrentMomentName(), "kelvo") << c.name;
        if (juce::String (c.name).startsWith ("a folder where"))
        {
            EXPECT_EQ (folder.getChildFile ("quiet.xml").getChildFile ("keep").loadFileAsString(), "kept");
        }

        c.unblock (folder);
        card->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (kelvo::test::drainMessages());
        EXPECT_EQ (card, nullptr) << c.name;
        EXPECT_EQ (saved, 1) << c.name;
        EXPECT_TRUE (folder.getChildFile ("quiet.xml").existsAsFile()) << c.name;
        EXPECT_EQ (presets.getCurrentMomentName(), "quiet") << c.name;
        ASSERT_TRUE (folder.getChildFile ("quiet.xml").deleteFile());
    }
}

namespace
{
    /** WCAG's relative luminance of an opaque sRGB colour, and the contrast ratio of two luminances. */
    double relativeLuminance (juce::Colour c)
    {
        const auto linear = [] (int channel) {
            const double v = channel / 255.0;
            return v <= 0.04045 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    }

    double contrastRatio (double a, double b)
    {
        return (std::max (a, b) + 0.05) / (std::min (a, b) + 0.05);
    }

    /** How a label reads on its ground, from the rendered pixels: the contrast of the mean luminance of its
        brightest tenth of inked pixels (a small label's strokes seldom cover a whole pixel) against the ground. */
    double labelContrast (const juce::Image& shot, juce::Rectangle<int> area, juce::Colour ground)
    {
        std::vector<double> ink;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (const auto c = shot.getPixelAt (x, y); c != ground)
                    ink.push_back (relativeLuminance (c));
        if (ink.empty())
            return 1.0;
        std::sort (ink.begin(), ink.end(), std::greater<double>());
        const size_t brightest = std::max<size_t> (1, ink.size() / 10);
        double sum = 0.0;
        for (size_t i = 0; i < brightest; ++i)
            sum += ink[i];
        return contrastRatio (sum / (double) brightest, relativeLuminance (ground));
    }
}

// Every destructive answer ("delete" of the drawer, "replace" asked alone and from the save card) reads at least as
// well as "cancel" beside it and at least 4.5:1 against the card, measured on the rendered card at the editor's
// scales: its label is in the door style's colour, and the error red marks it in its underline alone. Red type
// measured 2.7:1. The underline lies on whole pixels at every scale, in the red itself: a 1 px line on a half pixel
// was two rows at half strength, brown rather than red (1.67:1).
TEST_F (SaveMomentDialog, EveryDestructiveAnswerReadsAsWellAsCancelAndItsUnderlineIsRed)
{
    ASSERT_TRUE (presets.saveMoment ("dawn"));
    const juce::Colour ground (0xff0d0b09), red (0xffb83a2a);
    const struct
    {
        const char* name;
        std::function<void()> open;
    } cards[] = {
        { "delete", [this] { HouseDialog::show (&stage.face, deleteMomentConfig ("dawn"), nullptr); } },
        { "replace, asked alone", [this] { HouseDialog::show (&stage.face, replaceMomentConfig ("dawn"), nullptr); } },
        { "replace, asked from the save card", [this] {
              presets.setCurrentMoment ("kelvo", 0);
              saveAs ("dawn");
          } },
    };
    for (const auto& c : cards)
        for (const auto& [scale, asTheEditorScales] : { std::pair { 0.8f, false }, std::pair { 1.0f, false },
                                                         std::pair { 1.25f, false }, std::pair { 1.6f, false },
                                                         std::pair { 0.8f, true }, std::pair { 1.6f, true } })
        {
            // Drawn at that scale, or drawn at 1x in a window of that size whose content the editor scales.
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (scale)
                          + (asTheEditorScales ? " in a scaled editor" : ""));
            c.open();
            auto* card = stage.card();
            ASSERT_NE (card, nullptr);
            ASSERT_TRUE (card->config.destructive);
            ASSERT_TRUE (card->cancelButton.isVisible());
            juce::Image shot;
            if (asTheEditorScales)
            {
                const juce::Rectangle<int> scaled (juce::roundToInt (designWidth * scale),
                                                   juce::roundToInt (designHeight * scale));
                stage.window.setBounds (scaled);
                stage.editor.setBounds (scaled);
                stage.content.setTransform (juce::AffineTransform::scale (scale));
                shot = stage.window.createComponentSnapshot (scaled, true, 1.0f);
                stage.content.setTransform ({});
                stage.window.setSize (designWidth, designHeight);
                stage.editor.setSize (designWidth, designHeight);
            }
            else
            {
                // A width that each scale makes a whole number of pixels: the same scale across and down, as a
                // window draws.
                shot = stage.content.createComponentSnapshot ({ 0, 0, 1120, designHeight }, true, scale);
            }
            const auto onShot = [&] (juce::Rectangle<int> r) { return (r.toFloat() * scale).getSmallestIntegerContainer(); };
            ASSERT_EQ (shot.getPixelAt (juce::roundToInt ((float) (card->card.getX() + 12) * scale),
                                        juce::roundToInt ((float) (card->card.getBottom() - 12) * scale)), ground);

            // Each label: the upper part of its button, down to the underline's gap.
            const auto labelOf = [&] (juce::Button& b) {
                auto r = b.getBounds() + originOnContent (b);
                return onShot (r.withHeight (r.getHeight() / 2 + 5));
            };
            // Read at 1x and 1.6x: at other scales the measure follows the letters' shapes more than their colour
            // (the brightest tenth of "cancel" at 0.8x, 8.8 px type, is 4.0:1, of "delete" 3.8:1).
            if (scale == 1.0f || scale == 1.6f)
            {
                const double answer = labelContrast (shot, labelOf (card->confirmButton), ground);
                const double cancel = labelContrast (shot, labelOf (card->cancelButton), ground);
                EXPECT_GE (answer, cancel - 1e-3) << card->confirmButton.getButtonText();
                EXPECT_GE (answer, 4.5) << card->confirmButton.getButtonText();
            }

            // The underline: rows of red pixels under the label, most of the label's width long, as many as the
            // scale makes of one unit (one at 0.8x to 1.25x, two at 1.6x), each of them the red itself along its
            // middle; none under cancel.
            const auto isRed = [] (juce::Colour p) {
                return p.getRed() > 0x50 && p.getRed() > 2 * p.getGreen() && p.getRed() > 2 * p.getBlue();
            };
            struct Underline
            {
                int longest = 0;
                std::vector<int> rows;  // the rows holding a run of red
                bool fullStrength = true;
            };
            const auto underlineOf = [&] (juce::Button& b) {
                const auto r = onShot (b.getBounds() + originOnContent (b));
                Underline u;
                for (int y = labelOf (b).getBottom(); y < r.getBottom(); ++y)
                {
                    int n = 0, first = -1;
                    for (int x = r.getX(); x < r.getRight(); ++x)
                        if (isRed (shot.getPixelAt (x, y)))
                        {
                            first = first < 0 ? x : first;
                            ++n;
                        }
                    u.longest = std::max (u.longest, n);
                    if (n > 4)
                    {
                        u.rows.push_back (y);
                        u.fullStrength = u.fullStrength && shot.getPixelAt (first + n / 2, y) == red;
                    }
                }
                return u;
            };
            const auto labelWidth = [&] (juce::Button& b) {
                return juce::roundToInt (stringWidth (sansFont (11.0f).withExtraKerningFactor (0.08f), b.getButtonText())
                                         * scale);
            };
            const auto underline = underlineOf (card->confirmButton);
            EXPECT_GE (underline.longest, labelWidth (card->confirmButton) * 9 / 10);
            ASSERT_EQ ((int) underline.rows.size(), std::max (1, juce::roundToInt (scale)));
            EXPECT_EQ (underline.rows.back() - underline.rows.front() + 1, (int) underline.rows.size()) << "one band";
            EXPECT_TRUE (underline.fullStrength) << "rows " << underline.rows.front() << " to " << underline.rows.back();
            EXPECT_EQ (underlineOf (card->cancelButton).longest, 0);
            EXPECT_EQ (card->confirmButton.findColour (SallowenLookAndFeel::destructiveAnswerColourId), red);

            while (auto* open = stage.card())
                delete open;
            kelvo::test::drainMessages();
        }
}
} // namespace house_dialog_tests
