#include "ui/toolkit/Typefaces.h"

juce::Font sansFont (float height) { return juce::Font (height); }
juce::Font serifFont (float height) { return juce::Font (height); }
juce::Font serifBoldFont (float height) { return juce::Font (height).boldened(); }
juce::Component* findLookAndFeelRoot (juce::Component* component) { return component; }
juce::PopupMenu::Options menuOptionsFor (juce::Component* component)
{
    return juce::PopupMenu::Options().withTargetComponent (component);
}
