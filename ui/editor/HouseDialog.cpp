#include "ui/editor/HouseDialog.h"

#include "processor/PresetManager.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/SallowenLookAndFeel.h"
#include "ui/toolkit/Typefaces.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace housedialog_detail
{
    // The card: at most 420 wide, 170 high with a field and 150 without, and always 40 clear of each host edge.
    constexpr int hostMargin = 80;          // both margins together
    constexpr int maxCardWidth = 420;
    constexpr int cardHeightWithField = 170;
    constexpr int cardHeightWithoutField = 150;
    constexpr int cardPadding = 28;         // content inset from the card's edges
    constexpr int contentInset = 56;        // both paddings together

    // Every card sets its title, message and answers as one block centred in it: the title, the message's own
    // lines, this gap, then the answers (the field, a smaller gap, and the buttons). The gap is the one that reads
    // as the message's answer on all cards, close enough that no empty band opens between them.
    constexpr int titleHeight = 20;
    constexpr int messageMaxLines = 2;
    // A message too long for one line wraps onto the second at its full width: JUCE would otherwise squeeze it
    // to 70 % of its width on one line, too narrow to read at 10 px.
    constexpr float messageMinHorizontalScale = 1.0f;
    constexpr int answerGap = 12;
    constexpr int fieldHeight = 18;         // a 12.5 px line with room for its descenders
    constexpr int fieldGapBelow = 12;       // kept clear between the field and the buttons
    constexpr int buttonHeight = 30;
    constexpr int confirmWidth = 86;
    constexpr int cancelWidth = 74;

    // The card's dark ground lies inside its ink frame: half the frame's width plus a little.
    constexpr float cardInset = 4.5f;
    constexpr int inkSeedPerWidth = 13;     // seed = width x 13 + 7511: a new width draws a new frame
    constexpr int inkSeedBase = 7511;
    const InkStyle frameStyle { 1.2f, 1.0f, true, true, 1.0f, false };

    constexpr float titleFontHeight = 11.0f;
    constexpr float titleKerning = 0.08f;
    constexpr float messageFontHeight = 10.0f;
    constexpr float fieldFontHeight = 12.5f;
    constexpr int fieldLeftIndent = 4;      // JUCE's own left indent, kept

    const juce::Colour scrimColour { 0xc714100b };
    const juce::Colour cardColour = palette::nearBlackCard;
    const juce::Colour frameColour = palette::creamAt (0x73);
    const juce::Colour titleColour = palette::creamAt (0x9e);
    const juce::Colour messageColour = palette::creamAt (0x8c);
    // A refused answer's line: the red the library banner uses for its complaints.
    const juce::Colour failureColour { 0xffb83a2a };
    // A destructive answer ("delete", "replace") is underlined in the same red; its label reads as the others do.
    const juce::Colour destructiveColour = failureColour;

    const juce::Colour fieldText = palette::lightCream;
    const juce::Colour fieldOutline = palette::creamAt (0x21);
    const juce::Colour fieldFocusedOutline = palette::creamAt (0x47);
    const juce::Colour fieldCaret = palette::amber;

    const juce::Identifier editorialDoor ("editorial_door");

    juce::Font titleFont() { return sansFont (titleFontHeight).withExtraKerningFactor (titleKerning); }
    juce::Font messageFont() { return sansFont (messageFontHeight); }

    /** How many lines drawFittedText sets the message in, at most messageMaxLines, in that width. */
    int messageLines (const juce::String& message, int width)
    {
        if (message.isEmpty() || width <= 0)
            return 0;
        juce::GlyphArrangement lines;
        lines.addFittedText (messageFont(), message, 0.0f, 0.0f, (float) width, 1000.0f, juce::Justification::topLeft,
                             messageMaxLines, messageMinHorizontalScale);
        juce::SortedSet<int> baselines;
        for (int i = 0; i < lines.getNumGlyphs(); ++i)
            baselines.add (juce::roundToInt (lines.getGlyph (i).getBaselineY()));
        return std::min (messageMaxLines, std::max (1, baselines.size()));
    }

    bool plainKey (const juce::KeyPress& key, int keyCode)
    {
        const auto mods = key.getModifiers();
        return key.getKeyCode() == keyCode && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown()
            && ! mods.isCommandDown();
    }
}

namespace housedlg = housedialog_detail;

//==============================================================================
void HouseDialog::show (juce::Component::SafePointer<juce::Component> requester, HouseDialogConfig config,
                        std::function<void (juce::String)> callback)
{
    open (std::move (requester), std::move (config), nullptr, std::move (callback));
}

juce::Component::SafePointer<HouseDialog> HouseDialog::showChecked (juce::Component::SafePointer<juce::Component> requester,
                                                                   HouseDialogConfig config,
                                                                   std::function<juce::String (juce::String)> check,
                                                                   std::function<void (juce::String)> callback)
{
    return open (std::move (requester), std::move (config), std::move (check), std::move (callback));
}

HouseDialog* HouseDialog::open (juce::Component::SafePointer<juce::Component> requester, HouseDialogConfig config,
                                std::function<juce::String (juce::String)> check,
                                std::function<void (juce::String)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* asker = requester.getComponent();
    if (asker == nullptr)
        return nullptr;

    auto* host = findLookAndFeelRoot (asker);
    if (host == nullptr || host == asker)
        return nullptr;

    // Owned by nobody: it deletes itself when answered, dismissed or when the host goes.
    auto* dialog = new HouseDialog (std::move (requester), std::move (config), host);
    dialog->onConfirm = std::move (callback);
    dialog->onCheck = std::move (check);

    // A question asked from a card takes its place until it is answered: one card shows at a time, each in its
    // own layout.
    if (auto* below = dialog->cardBelow())
        below->setVisible (false);

    host->addComponentListener (dialog);
    host->addAndMakeVisible (dialog, -1);
    dialog->setBounds (0, 0, host->getWidth(), host->getHeight());
    dialog->toFront (false);
    dialog->focusInput();
    return dialog;
}

void HouseDialog::focusInput()
{
    if (config.withTextField)
        field.grabKeyboardFocus();
    else
        grabKeyboardFocus();
}

HouseDialog::HouseDialog (juce::Component::SafePointer<juce::Component> requesterToUse, HouseDialogConfig configToUse,
                          juce::Component* hostToCover)
    : requester (std::move (requesterToUse)), config (std::move (configToUse)), host (hostToCover)
{
    setComponentID ("houseDialog");
    setWantsKeyboardFocus (true);

    if (config.withTextField)
    {
        field.setComponentID ("field");
        field.setMultiLine (false);
        field.setFont (sansFont (housedlg::fieldFontHeight));
        field.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
        field.setColour (juce::TextEditor::textColourId, housedlg::fieldText);
        field.setColour (juce::TextEditor::outlineColourId, housedlg::fieldOutline);
        field.setColour (juce::TextEditor::focusedOutlineColourId, housedlg::fieldFocusedOutline);
        field.setColour (juce::CaretComponent::caretColourId, housedlg::fieldCaret);
        field.setInputRestrictions (maxTextLength);
        // JUCE's default top indent of 4 pushes a 12.5 px line past the bottom of the 18 px field at the design
        // size (the descenders were cut off); a single-line field centres its line itself.
        field.setIndents (housedlg::fieldLeftIndent, 0);
        // The field never holds more than it lets the user type, nor a line break: a longer name (one restored
        // from a session, say) is proposed cut to the length that will be saved.
        field.setText (config.initialText.replaceCharacters ("\r\n", "  ").substring (0, maxTextLength), false);
        field.selectAll();
        field.onReturnKey = [this] { confirm(); };
        field.onEscapeKey = [this] { dismiss(); };
        addAndMakeVisible (field);
    }

    confirmButton.setComponentID ("confirmButton");
    confirmButton.setButtonText (config.confirmLabel);
    confirmButton.getProperties().set (housedlg::editorialDoor, true);
    confirmButton.onClick = [this] { confirm(); };
    if (config.destructive)
        confirmButton.setColour (SallowenLookAndFeel::destructiveAnswerColourId, housedlg::destructiveColour);
    addAndMakeVisible (confirmButton);

    cancelButton.setComponentID ("cancelButton");
    cancelButton.setButtonText (config.cancelLabel);
    cancelButton.getProperties().set (housedlg::editorialDoor, true);
    cancelButton.onClick = [this] { dismiss(); };
    addChildComponent (cancelButton);
    cancelButton.setVisible (config.cancelLabel.isNotEmpty());
}

HouseDialog::~HouseDialog()
{
    // Deleted by someone else (a host that deletes its children, say): stop listening to it.
    if (host != nullptr)
        host->removeComponentListener (this);
}

//==============================================================================
void HouseDialog::mouseDown (const juce::MouseEvent& event)
{
    if (! card.contains (event.getPosition()))
        dismiss();
}

HouseDialog* HouseDialog::cardBelow() const
{
    auto* below = dynamic_cast<HouseDialog*> (requester.getComponent());
    return below != nullptr && ! below->dismissed ? below : nullptr;
}

void HouseDialog::paint (juce::Graphics& g)
{
    g.fillAll (housedlg::scrimColour);

    const float x = (float) card.getX(), y = (float) card.getY();
    const float w = (float) card.getWidth(), h = (float) card.getHeight();
    const float inset = housedlg::cardInset;
    const juce::Rectangle<float> ground (x + inset, y + inset, std::max (0.0f, w - 2.0f * inset),
                                         std::max (0.0f, h - 2.0f * inset));
    g.setColour (housedlg::cardColour);
    g.fillRect (ground);
    g.setColour (housedlg::frameColour);
    drawInkBox (g, ground, housedlg::inkSeedPerWidth * card.getWidth() + housedlg::inkSeedBase, housedlg::frameStyle,
                0.0f);

    g.setFont (housedlg::titleFont());
    g.setColour (housedlg::titleColour);
    g.drawText (config.title, titleArea, juce::Justification::centredLeft, false);

    g.setFont (housedlg::messageFont());
    g.setColour (showingFailure ? housedlg::failureColour : housedlg::messageColour);
    g.drawFittedText (config.message, messageArea, juce::Justification::topLeft, housedlg::messageMaxLines,
                      housedlg::messageMinHorizontalScale);
}

bool HouseDialog::keyPressed (const juce::KeyPress& key)
{
    if (housedlg::plainKey (key, juce::KeyPress::escapeKey))
        dismiss();
    else if (housedlg::plainKey (key, juce::KeyPress::returnKey))
        confirm();

    return true; // nothing typed while the card is up reaches the editor behind it
}

bool HouseDialog::keyStateChanged (bool)
{
    return true;
}

void HouseDialog::resized()
{
    const int W = getWidth(), H = getHeight();
    const bool withField = config.withTextField;

    card = { 0, 0, std::min (W - housedlg::hostMargin, housedlg::maxCardWidth),
             std::min (H - housedlg::hostMargin,
                       withField ? housedlg::cardHeightWithField : housedlg::cardHeightWithoutField) };
    card.setPosition ((W - card.getWidth()) / 2, (H - card.getHeight()) / 2);

    const int x = card.getX() + housedlg::cardPadding;
    const int contentW = std::max (0, card.getWidth() - housedlg::contentInset);
    const int innerTop = card.getY() + housedlg::cardPadding;
    const int innerBottom = innerTop + std::max (0, card.getHeight() - housedlg::contentInset);

    // The block's height, centred in the card; a card too low for it starts it at the top and cuts what comes last.
    const int lineH = (int) std::ceil (housedlg::messageFont().getHeight());
    const int messageH = housedlg::messageLines (config.message, contentW) * lineH;
    const int answersH = (withField ? housedlg::fieldHeight + housedlg::fieldGapBelow : 0) + housedlg::buttonHeight;
    const int blockH = housedlg::titleHeight + messageH + housedlg::answerGap + answersH;
    int top = innerTop + std::max (0, (innerBottom - innerTop - blockH) / 2);

    // Each piece from where the one before ends, within the card's content.
    const auto take = [&] (int height, int gapBefore) {
        const int y = std::min (top + gapBefore, innerBottom);
        const juce::Rectangle<int> piece (x, y, contentW, std::min (height, innerBottom - y));
        top = piece.getBottom();
        return piece;
    };
    titleArea = take (housedlg::titleHeight, 0);
    messageArea = take (messageH, 0);
    if (withField)
        field.setBounds (take (housedlg::fieldHeight, housedlg::answerGap));
    const auto buttons = take (housedlg::buttonHeight, withField ? housedlg::fieldGapBelow : housedlg::answerGap);

    const int confirmW = std::min (contentW, housedlg::confirmWidth);
    confirmButton.setBounds (buttons.getRight() - confirmW, buttons.getY(), confirmW, buttons.getHeight());
    if (cancelButton.isVisible())
        cancelButton.setBounds (buttons.getX(), buttons.getY(), std::min (contentW - confirmW, housedlg::cancelWidth),
                                buttons.getHeight());
}

void HouseDialog::parentSizeChanged()
{
    if (auto* parent = getParentComponent())
        setBounds (0, 0, parent->getWidth(), parent->getHeight());
}

void HouseDialog::componentBeingDeleted (juce::Component& component)
{
    if (&component != host || dismissed)
        return;

    dismissed = true;
    host->removeComponentListener (this);
    host = nullptr;
    delete this;
}

//==============================================================================
void HouseDialog::confirm()
{
    if (dismissed)
        return;

    const auto text = config.withTextField ? field.getText().trim() : juce::String();
    if (config.withTextField && text.isEmpty())
        return;

    const auto callback = onConfirm;
    const auto check = onCheck;
    const bool requesterExists = requester != nullptr;

    if (requesterExists && check != nullptr)
    {
        const juce::Component::SafePointer<HouseDialog> self (this);
        answerHeld = false;
        const auto refusal = check (text);

        if (self == nullptr || dismissed)
            return; // the check closed the card (or took its host away) itself
        if (std::exchange (answerHeld, false))
            return; // the check asks something else first and confirms again afterwards

        if (refusal.isNotEmpty())
        {
            config.message = refusal;
            showingFailure = true;
            resized(); // the refusal may take another number of lines
            repaint (card);
            return;
        }
    }

    dismiss();

    if (requesterExists && callback != nullptr)
        callback (text);
}

void HouseDialog::dismiss()
{
    if (dismissed)
        return;

    dismissed = true;
    if (host != nullptr)
    {
        host->removeComponentListener (this);
        host = nullptr;
    }
    setVisible (false);

    // A question asked from a card (the one a save asks before it replaces a moment) gives that card its place
    // back, and the keys with it, not to whatever the host would pick.
    if (auto* below = cardBelow())
    {
        below->setVisible (true);
        below->focusInput();
    }

    juce::MessageManager::callAsync ([self = juce::Component::SafePointer<HouseDialog> (this)]
    {
        delete self.getComponent();
    });
}

//==============================================================================
juce::String saveMomentFailureText()
{
    return "could not save: the moments folder cannot be written";
}

juce::String unusableMomentNameText()
{
    return "that name can't be used. try another one.";
}

HouseDialogConfig replaceMomentConfig (const juce::String& name)
{
    return { "replace",
             juce::String::fromUTF8 ("replace \xe2\x80\x9c") + name + juce::String::fromUTF8 ("\xe2\x80\x9d? this can't be undone."),
             "replace", "cancel", false, {}, true };
}

HouseDialogConfig deleteMomentConfig (const juce::String& name)
{
    return { "delete",
             juce::String::fromUTF8 ("delete \xe2\x80\x9c") + name + juce::String::fromUTF8 ("\xe2\x80\x9d? this can't be undone."),
             "delete", "cancel", false, {}, true };
}

HouseDialogConfig momentNotLoadedConfig (const juce::String& name, PresetManager::MomentFileState why)
{
    using State = PresetManager::MomentFileState;
    const auto quoted = juce::String::fromUTF8 ("\xe2\x80\x9c") + name + juce::String::fromUTF8 ("\xe2\x80\x9d");
    juce::String message;
    switch (why)
    {
        case State::nothingThere:
            // The start-up write puts back a factory file only where nothing at all is in its way.
            message = quoted + " is gone from the moments folder."
                    + (PresetManager::isFactoryMoment (name) ? " it comes back at the next start." : "");
            break;
        case State::notAFile:
            message = quoted + " is gone from the moments folder: something else is in its place.";
            break;
        case State::holdsNoMoment:
            message = quoted + " could not be loaded: its file holds no moment. nothing has changed.";
            break;
        case State::cannotBeOpened:
            message = quoted + " could not be loaded: its file cannot be opened (check its permissions). nothing has changed.";
            break;
        case State::unreadable:
        case State::readable: // it could not be read a moment ago
        default:
            message = quoted + " could not be read: its file is damaged. nothing has changed.";
            break;
    }
    return { "load", message, "ok", {}, false, {} };
}

bool saveWouldReplaceAnotherMoment (const PresetManager& presets, const juce::String& typedText)
{
    const auto name = PresetManager::makeMomentName (typedText);
    if (name.isEmpty() || ! PresetManager::getMomentFile (name).existsAsFile())
        return false;
    // A file under the current name that cannot be read was never loaded (a session may have named it): writing
    // over it is a replace like any other.
    return name != presets.getCurrentMomentName() || ! presets.isReadableMoment (name);
}

namespace housedialog_detail
{
    /** A card with one button that says a moment could not be saved. */
    void showSaveFailure (juce::Component::SafePointer<juce::Component> requester)
    {
        HouseDialog::show (std::move (requester), { "tallenna", saveMomentFailureText(), "ok", {}, false, {} },
                           [] (juce::String) {});
    }
}

void showSaveMomentDialog (PresetManager& presets, juce::Component::SafePointer<juce::Component> parent,
                           std::function<void()> onSaved)
{
    HouseDialogConfig config;
    config.title = "tallenna";
    config.message = "name this moment, then save";
    config.confirmLabel = "save";
    config.cancelLabel = "cancel";
    config.withTextField = true;
    config.initialText = presets.getCurrentMomentName();

    struct Save
    {
        juce::Component::SafePointer<HouseDialog> card;
        juce::String replaceApproved; // the moment the player agreed to replace
        bool written = false;
    };
    auto save = std::make_shared<Save>();

    auto check = [&presets, save] (juce::String text) -> juce::String
    {
        const auto name = PresetManager::makeMomentName (text);
        if (name.isEmpty())
            return unusableMomentNameText();

        auto* card = save->card.getComponent();
        if (card != nullptr && name != save->replaceApproved && saveWouldReplaceAnotherMoment (presets, text))
        {
            // Asked on a card over this one; its answer confirms this card again, which then writes.
            card->holdAnswer();
            const juce::Component::SafePointer<HouseDialog> below (card);
            HouseDialog::show (juce::Component::SafePointer<juce::Component> (card), replaceMomentConfig (name),
                               [save, below, name] (juce::String)
            {
                if (below == nullptr)
                    return;
                save->replaceApproved = name;
                below->confirm();
            });
            return {};
        }

        save->written = presets.saveMoment (text);
        return save->written ? juce::String() : saveMomentFailureText();
    };

    auto callback = [save, onSaved = std::move (onSaved)] (juce::String)
    {
        if (save->written && onSaved != nullptr)
            onSaved();
    };

    save->card = HouseDialog::showChecked (std::move (parent), std::move (config), std::move (check),
                                           std::move (callback));
}

void saveCurrentMoment (PresetManager& presets, juce::Component::SafePointer<juce::Component> requester,
                        std::function<void()> onSaved)
{
    const auto current = presets.getCurrentMomentName();
    if (PresetManager::makeMomentName (current).isEmpty())
        return;

    auto write = [&presets, requester, current, onSaved]
    {
        if (! presets.saveMoment (current))
            housedialog_detail::showSaveFailure (requester);
        else if (onSaved != nullptr)
            onSaved();
    };

    if (! saveWouldReplaceAnotherMoment (presets, current))
    {
        write();
        return;
    }

    HouseDialog::show (requester, replaceMomentConfig (PresetManager::makeMomentName (current)),
                       [write] (juce::String) { write(); });
}
