#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <optional>

/** The editor's three embedded typefaces, made once (thread-safely) and shared; heights are design pixels of
    the 1134 by 680 editor. A typeface that cannot be made falls back to JUCE's default sans-serif or serif.
    Message thread for the fonts and the menu placement. */
juce::Font sansFont (float height);
juce::Font serifFont (float height);
juce::Font serifBoldFont (float height);

/** A typeface made from font file bytes (TrueType or OpenType), or JUCE's default sans-serif or serif typeface
    (bold when asked) when there are no bytes or they do not make a usable typeface. Message thread (the font
    factories call it once each, from the thread that first asks for their font). */
juce::Typeface::Ptr createTypefaceOrDefault (const void* data, size_t size, bool serif, bool bold);

/** The component under which a popup belonging to this component is placed: the highest ancestor (less one
    step) that still resolves to the same look-and-feel, or the component itself. */
juce::Component* findLookAndFeelRoot (juce::Component* component);

/** Popup-menu options for a menu opened from the component: it as target, and the look-and-feel root as parent
    when that is another component. */
juce::PopupMenu::Options menuOptionsFor (juce::Component* component);

/** Opens a popup menu from the component, asynchronously, with menuOptionsFor (component) (and the point on the
    screen it belongs to, when one is given), drawn by the component's look-and-feel. Every menu of the editor opens
    here: JUCE gives a menu's window the menu's own look-and-feel, or else the default one, never that of the
    parent it is placed under, so a menu shown any other way comes up in JUCE's default colours. The menu holds the
    look-and-feel through a weak reference. */
void showMenuFrom (juce::Component& component, juce::PopupMenu menu, std::function<void (int)> onChosen = {},
                   std::optional<juce::Point<int>> screenPoint = {});
