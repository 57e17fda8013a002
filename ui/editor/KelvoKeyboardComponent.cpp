/*
 * Draws JUCE's keyboard with its own key colours and gives each released key a glow that fades
 * over glowFadeMs. StrikeListener flags struck notes through atomics from any thread, and
 * timerCallback collects those flags on the message thread. The note painters call glowForKey,
 * which turns each down-to-up change between paints into a fade start and starts the decay timer.
 * advanceGlow then lowers each glow in steps until none is left. The glow, releaseMs and drawnDown
 * arrays are shared by these methods and touched only on the message thread.
 */
#include "ui/editor/KelvoKeyboardComponent.h"

namespace keyboardlook
{
    const juce::Colour whiteKey { 0xffdbbf9d };
    const juce::Colour whiteGlow { 0xffaf7f50 };
    const juce::Colour whiteHover { 0x21c99e63 };
    const juce::Colour whiteTopShade { 0x1a3c2d1e };
    const juce::Colour whiteEdge { 0xa6786853 };
    const juce::Colour cMark = juce::Colour (0xff1d1712).withAlpha ((juce::uint8) 71);
    const juce::Colour blackKey { 0xff110f0d };
    const juce::Colour blackGlow { 0xff785537 };
    const juce::Colour blackHover { 0x47c99e63 };
    const juce::Colour blackTopShade { 0x73000000 };
    const juce::Colour topLine { 0xcc786853 };

    constexpr float whiteShadeHeight = 3.0f;
    constexpr float blackShadeHeight = 2.5f;
    constexpr float topLineHeight = 1.5f;
    constexpr float cMarkDiameter = 3.6f;
    constexpr float cMarkFromBottom = 7.0f;
    constexpr float edgeThickness = 0.8f;
    constexpr float visibleGlow = 0.001f;       // below this a fading key counts as idle
}

KelvoKeyboardComponent::KelvoKeyboardComponent (juce::MidiKeyboardState& stateToPlay, Orientation keyboardOrientation)
    : juce::MidiKeyboardComponent (stateToPlay, keyboardOrientation), keyboardState (stateToPlay)
{
    // Removed again in the destructor, so the state never calls into a destroyed listener.
    keyboardState.addListener (&strikes);
    setComponentID ("keyboard");
    setBufferedToImage (true);
    // Every key is drawn here: none of JUCE's separators, overlays or labels.
    for (const auto id : { keySeparatorLineColourId, mouseOverKeyOverlayColourId, keyDownOverlayColourId,
                           textLabelColourId })
        setColour (id, juce::Colours::transparentBlack);
}

void KelvoKeyboardComponent::showPianoRange()
{
    setScrollButtonsVisible (false);
    setAvailableRange (lowestKey, highestKey);
    setLowestVisibleKey (lowestKey);
}

void KelvoKeyboardComponent::fitKeysToWidth()
{
    // For example, a width of 1040 gives keys of 20 each, so the 52 white keys fill it exactly.
    setKeyWidth ((float) getWidth() / (float) whiteKeyCount);
}

KelvoKeyboardComponent::~KelvoKeyboardComponent()
{
    keyboardState.removeListener (&strikes);
    decayTimer.stopTimer();
}

void KelvoKeyboardComponent::StrikeListener::handleNoteOn (juce::MidiKeyboardState*, int, int note, float)
{
    if (note < 0 || note > 127)
        return;
    // The per-note flag is written before anyStruck; the release store pairs with the acquire
    // exchange in timerCallback, so a set summary flag means the note flags are visible.
    struck[(size_t) note].store (true, std::memory_order_relaxed);
    anyStruck.store (true, std::memory_order_release);
}

void KelvoKeyboardComponent::timerCallback()
{
    juce::MidiKeyboardComponent::timerCallback();

    // Clearing the summary flag first means a strike that lands during the loop leaves it set for
    // the next tick.
    if (! strikes.anyStruck.exchange (false, std::memory_order_acquire))
        return;

    for (int note = 0; note < 128; ++note)
    {
        if (! strikes.struck[(size_t) note].exchange (false, std::memory_order_relaxed))
            continue;

        // A key still down is drawn down by JUCE's own check; one already up was never drawn down: it is taken as
        // drawn down once, so that its next paint starts the release glow.
        if (! keyboardState.isNoteOnForChannels (getMidiChannelsToDisplay(), note) && note >= getRangeStart() && note <= getRangeEnd())
        {
            drawnDown[(size_t) note] = true;
            // Only the key's own pixels are repainted, clipped to the component.
            repaint (getRectangleForKey (note).getSmallestIntegerContainer().getIntersection (getLocalBounds()));
        }
    }
}

void KelvoKeyboardComponent::focusGained (FocusChangeType)
{
    reportKeyRepeatsAsPresses();
}

float KelvoKeyboardComponent::glowForKey (int note, bool isDown)
{
    // Notes outside 0..127 have no slot in the arrays, so they get full glow while down and none
    // otherwise.
    if (note < 0 || note > 127)
        return isDown ? 1.0f : 0.0f;
    const auto n = (size_t) note;
    if (isDown)
    {
        drawnDown[n] = true;
        glow[n] = 0.0f;
        return 1.0f;
    }
    // No down-to-up change since the last paint: the key is fading or idle, so it keeps its stored
    // glow.
    if (! drawnDown[n])
        return glow[n];

    drawnDown[n] = false;
    glow[n] = 1.0f;
    // The fade is timed from this paint, not from the MIDI note-off.
    releaseMs[n] = clock();
    if (! decayTimer.isTimerRunning())
        decayTimer.startTimer (decayTimerMs);
    return 1.0f;
}

void KelvoKeyboardComponent::advanceGlow()
{
    const juce::uint32 now = clock();
    bool anyLeft = false;
    for (int note = 0; note < 128; ++note)
    {
        auto& value = glow[(size_t) note];
        if (value <= 0.0f)
            continue;
        // Unsigned subtraction still gives the right elapsed time when the millisecond counter
        // wraps; 400 ms elapsed gives 1 - 400 / 800 = 0.5.
        const auto elapsed = (float) (now - releaseMs[(size_t) note]);
        value = juce::jmax (0.0f, 1.0f - elapsed / (float) glowFadeMs);
        anyLeft = anyLeft || value > 0.0f;
        // A key that has just reached 0 is repainted too, so its last frame shows it idle.
        repaint (getRectangleForKey (note).getSmallestIntegerContainer().getIntersection (getLocalBounds()));
    }
    // glowForKey starts the timer again at the next release.
    if (! anyLeft)
        decayTimer.stopTimer();
}

void KelvoKeyboardComponent::paint (juce::Graphics& g)
{
    juce::MidiKeyboardComponent::paint (g);
    g.setColour (keyboardlook::topLine);
    // Drawn after the keys so that the line lies over all of them.
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), keyboardlook::topLineHeight));
}

void KelvoKeyboardComponent::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                            bool isOver, juce::Colour, juce::Colour)
{
    using namespace keyboardlook;
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    g.setColour (whiteKey);
    g.fillRect (area);

    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, x + w / 2.0f, y, whiteTopShade,
                                             x + w / 2.0f, y + whiteShadeHeight, false));
    g.fillRect (juce::Rectangle<float> (x, y, w, whiteShadeHeight));

    const float glowLevel = glowForKey (note, isDown);
    // A glowing key hides the hover tint; the hover tint shows only on an idle key.
    if (glowLevel > visibleGlow)
    {
        g.setColour (whiteKey.interpolatedWith (whiteGlow, glowLevel));
        g.fillRect (area);
    }
    else if (isOver)
    {
        g.setColour (whiteHover);
        g.fillRect (area);
    }

    // Every twelfth note, from note 0, gets the mark; a pressed key draws it with alpha 0.
    if (note % 12 == 0)
    {
        g.setColour (cMark.withAlpha (isDown ? (juce::uint8) 0 : cMark.getAlpha()));
        g.fillEllipse (juce::Rectangle<float> (cMarkDiameter, cMarkDiameter)
                           .withCentre ({ x + w / 2.0f, y + h - cMarkFromBottom }));
    }

    g.setColour (whiteEdge);
    // The half-pixel offset keeps the line inside the key's right edge.
    g.drawLine (x + w - 0.5f, y, x + w - 0.5f, y + h, edgeThickness);
}

void KelvoKeyboardComponent::drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                            bool isOver, juce::Colour)
{
    using namespace keyboardlook;
    const float x = area.getX(), y = area.getY(), w = area.getWidth();

    g.setColour (blackKey);
    g.fillRect (area);

    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, x + w / 2.0f, y, blackTopShade,
                                             x + w / 2.0f, y + blackShadeHeight, false));
    g.fillRect (juce::Rectangle<float> (x, y, w, blackShadeHeight));

    const float glowLevel = glowForKey (note, isDown);
    if (glowLevel > visibleGlow)
    {
        g.setColour (blackKey.interpolatedWith (blackGlow, glowLevel));
        g.fillRect (area);
    }
    else if (isOver)
    {
        g.setColour (blackHover);
        g.fillRect (area);
    }
}
