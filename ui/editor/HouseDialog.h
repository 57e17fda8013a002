#pragma once

#include "processor/PresetManager.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** What a dialog card shows. */
struct HouseDialogConfig
{
    juce::String title;        // first line of the card
    juce::String message;      // text under the title, at most two lines
    juce::String confirmLabel; // text of the confirm button
    juce::String cancelLabel;  // text of the cancel button; empty means no cancel button
    bool withTextField = false; // the card has a one-line text field
    juce::String initialText;  // initial content of the text field
    bool destructive = false;  // the confirm answer destroys something (a moment deleted or replaced): it is
                               // underlined in the error red
};

/** The editor's own modal card: a dark card in the middle of the editor's content over a translucent scrim that
    covers all of it, with a title, a short message, an optional one-line text field and up to two text buttons.

    A card lives on its own: HouseDialog::show creates it and puts it in front of the look-and-feel root of the
    requester (the editor's content, so it lays out in design pixels and scales with the window). Confirming or
    dismissing hides it at once and deletes it asynchronously; deleting the component it covers deletes it at
    once, without calling back. While it is up it swallows every key, so no shortcut reaches the editor.

    Message thread only: every function below, the constructor, the destructor and the callbacks. */
class HouseDialog : public juce::Component,
                    public juce::ComponentListener
{
public:
    /** The only way to create a card. Nothing happens (the callback is dropped) when the requester has gone or
        has no look-and-feel root other than itself. The callback receives the field's trimmed text (empty
        without a field) and runs after the card has been hidden, and only while the requester still exists. */
    static void show (juce::Component::SafePointer<juce::Component> requester, HouseDialogConfig config,
                      std::function<void (juce::String)> callback);

    /** As show(), with an answer that may be refused: on confirm the check runs first, with the card still open
        (and only while the requester exists), and returns an empty string to let the card close and call back,
        or a short line that replaces the message (drawn as a failure) while the card stays open for another
        try. A check that must ask something else first calls holdAnswer() and returns an empty string: the card
        then stays as it is, and confirm() runs the check again once the other question has been answered.
        Returns the card (null when none was shown). */
    static juce::Component::SafePointer<HouseDialog> showChecked (juce::Component::SafePointer<juce::Component> requester,
                                                                  HouseDialogConfig config,
                                                                  std::function<juce::String (juce::String)> check,
                                                                  std::function<void (juce::String)> callback);

    ~HouseDialog() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void parentSizeChanged() override;

    void componentBeingDeleted (juce::Component& component) override;

    /** Trims the text; with a field and nothing left the card stays. Otherwise closes the card and then calls
        back (a check runs first and may keep the card open). Return in the field and the confirm button call
        it. */
    void confirm();
    /** Called by a check while it runs: the answer waits, the card stays as it is and calls nobody back. */
    void holdAnswer() noexcept { answerHeld = true; }

    // The state below is read by tests and the gallery; only the card changes it.
    juce::Component::SafePointer<juce::Component> requester; // the component that asked for the card
    HouseDialogConfig config;                                 // moved in from the caller
    std::function<void (juce::String)> onConfirm;             // receives the entered text
    juce::Component* host = nullptr;                         // the component the card covers; null once gone
    bool dismissed = false;                                   // answered or dismissed
    juce::TextEditor field;
    juce::TextButton confirmButton, cancelButton;
    juce::Rectangle<int> card;                                // set by resized()
    juce::Rectangle<int> titleArea, messageArea;              // where paint sets the title and message; resized()

    /** A check that may refuse the answer (see showChecked); null for a plain card. */
    std::function<juce::String (juce::String)> onCheck;
    /** The message has been replaced by a refused answer's line and is drawn as a failure. */
    bool showingFailure = false;
    /** The running check has put the answer off (holdAnswer). */
    bool answerHeld = false;

    /** The field's longest text: 40 characters of any kind. */
    static constexpr int maxTextLength = 40;

private:
    HouseDialog (juce::Component::SafePointer<juce::Component> requester, HouseDialogConfig config,
                 juce::Component* host);

    static HouseDialog* open (juce::Component::SafePointer<juce::Component> requester, HouseDialogConfig config,
                              std::function<juce::String (juce::String)> check,
                              std::function<void (juce::String)> callback);

    /** Hides the card and posts its deletion; never calls back. Only the first call does anything. A question asked
        from a card shows that card again and hands it the keyboard focus. */
    void dismiss();
    /** The field when there is one, else the card itself, takes the keyboard focus. */
    void focusInput();
    /** The card this one was asked from (the save card a question was asked from) until that card is answered or
        dismissed, else null. */
    HouseDialog* cardBelow() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HouseDialog)
};

/** The line a save card shows when the moment could not be written. */
juce::String saveMomentFailureText();
/** The line a save card shows when the file-name rules leave nothing of the typed name. */
juce::String unusableMomentNameText();
/** The card that asks before a save replaces another moment, titled "replace": "replace “<name>”? this can't be
    undone.", replace (a destructive answer) / cancel. Asked from the save card, it takes that card's place until it
    is answered. */
HouseDialogConfig replaceMomentConfig (const juce::String& name);

/** The card that asks before a user moment is deleted: "delete “<name>”? this can't be undone.", delete (a
    destructive answer) / cancel. */
HouseDialogConfig deleteMomentConfig (const juce::String& name);
/** The card that says a moment was not loaded and why, with only "ok": its file is damaged, holds no moment, or
    cannot be opened for its permissions; it is gone from the moments folder (a factory moment's file comes back at
    the next start only when nothing at all is at its path, and only then does the card promise it), or something
    else is in its place. */
HouseDialogConfig momentNotLoadedConfig (const juce::String& name, PresetManager::MomentFileState why);
/** Whether saving the current state under the typed text would replace a moment other than the current one:
    the name it makes already has a moment file, and it is not the current moment's own name, or it is but its
    file cannot be read (what it holds is not the state the player sees under that name). */
bool saveWouldReplaceAnotherMoment (const PresetManager& presets, const juce::String& typedText);

/** The card that saves the current state as a user moment: "tallenna", with the current moment's name proposed
    in its field. The typed name goes to PresetManager::saveMoment; onSaved (when set) runs once the moment has
    been written and the card has closed. A name the file-name rules empty keeps the card open with
    unusableMomentNameText(); a name that would replace another moment asks first on a replaceMomentConfig card
    in its place (cancel writes nothing and leaves the save card open); a moment that cannot be written keeps
    the card open with saveMomentFailureText() in place of its message. Message thread only. */
void showSaveMomentDialog (PresetManager& presets, juce::Component::SafePointer<juce::Component> parent,
                           std::function<void()> onSaved);

/** Saves the current state under the current moment's own name, as the editor's ctrl+S does: silently when
    that replaces nothing but the current moment itself (a user moment saved over itself); after a
    replaceMomentConfig card when it would replace another moment (a factory moment's earlier " (oma)" copy); and
    with a card saying saveMomentFailureText() when the moment cannot be written. Without a current moment nothing
    happens. The cards are asked of the requester; onSaved (when set) runs after a save. Message thread only. */
void saveCurrentMoment (PresetManager& presets, juce::Component::SafePointer<juce::Component> requester,
                        std::function<void()> onSaved);
