// The keyboard's one call into the X window system, on the connection JUCE opened. It reaches JUCE's display
// through JUCE's own X11 declarations, which need the X headers before JUCE's: this file therefore compiles alone,
// without the precompiled JUCE headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/editor/KelvoKeyboardComponent.h"

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

void KelvoKeyboardComponent::reportKeyRepeatsAsPresses()
{
   #if JUCE_LINUX || JUCE_BSD
    // A held key repeats as a release and a press with one time stamp. JUCE takes such a release for part of a
    // repeat only when the press has already arrived, so now and then a held key seemed let go and pressed again.
    // With detectable auto-repeat the server sends the repeats as presses alone, for this connection only.
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || ! windowSystem->isX11Available())
        return;

    // Asked at every focus gain, one round trip to the server: the setting lives as long as the connection, and JUCE
    // opens a new one whenever it made its window system anew (a host that closed every editor), which may well
    // come at the old one's address.
    auto* display = windowSystem->getDisplay();
    if (display == nullptr)
        return;

    // JUCE loads the X library at run time, and so does this: only the copy JUCE has loaded is used.
    void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == nullptr)
        return;

    using SetDetectableAutoRepeat = Bool (*) (::Display*, Bool, Bool*);
    if (auto* setDetectable = reinterpret_cast<SetDetectableAutoRepeat> (dlsym (x11, "XkbSetDetectableAutoRepeat")))
    {
        // A server without it keeps JUCE's own check.
        Bool supported = False;
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        setDetectable (display, True, &supported);
    }
    dlclose (x11);
   #endif
}
