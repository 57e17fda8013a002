#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

/** The small text field in which knobs and fill sliders take a typed value. Message thread. */

/** A typed-value editor: at most 8 characters of "-0123456789.", the controls' colours, the text selected.
    The return key and focus loss call onClose (true), the escape key onClose (false). */
std::unique_ptr<juce::TextEditor> makeValueEditor (const juce::Font& font, juce::Justification justification,
                                                   const juce::String& text, std::function<void (bool)> onClose);

/** Unhooks and hides the owner's editor and deletes it once the current callback has returned (closing runs
    inside the editor's own callbacks), unless the owner is gone by then. Until then the editor still exists. */
template <typename Owner>
void retireValueEditor (Owner& owner, std::unique_ptr<juce::TextEditor> Owner::*editor)
{
    auto& e = *(owner.*editor);
    e.onReturnKey = nullptr;
    e.onEscapeKey = nullptr;
    e.onFocusLost = nullptr;
    e.setVisible (false);

    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Owner> (&owner), editor]
                                     {
                                         if (auto* o = safe.getComponent())
                                             (o->*editor).reset();
                                     });
}
