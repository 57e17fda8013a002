/*
 * Builds the single-line field a control opens for typing a value, with restricted input, the
 * controls' colours and the current text already selected. It takes one close callback whose flag
 * says whether to keep the typed text.
 */
#include "ui/toolkit/ValueEditor.h"
#include "ui/toolkit/Palette.h"

namespace
{
    /** Enough for "-12345.6" and "20000": every value a control shows, typed in full. */
    constexpr int valueEditorMaxLength = 8;
    // There is no plus, space or letter here, so a unit cannot be typed and the only minus
    // accepted is the ASCII hyphen.
    const char* const valueEditorCharacters = "-0123456789.";
}

std::unique_ptr<juce::TextEditor> makeValueEditor (const juce::Font& font, juce::Justification justification,
                                                   const juce::String& text, std::function<void (bool)> onClose)
{
    auto editor = std::make_unique<juce::TextEditor>();
    editor->setFont (font);
    editor->setJustification (justification);
    editor->setInputRestrictions (valueEditorMaxLength, valueEditorCharacters);
    editor->setColour (juce::TextEditor::backgroundColourId, palette::ink);
    editor->setColour (juce::TextEditor::textColourId, palette::lightCream);
    editor->setColour (juce::TextEditor::highlightColourId, palette::amberAt (0x73));
    editor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    // The text is set without a change notification, so filling in the starting text fires no
    // text-change callback.
    editor->setText (text, false);
    editor->selectAll();

    editor->onReturnKey = [onClose] { onClose (true); };
    editor->onFocusLost = [onClose] { onClose (true); };
    editor->onEscapeKey = [onClose] { onClose (false); };
    return editor;
}
