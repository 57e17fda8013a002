/*
 * Builds the main face. The top strip, microphone blend view and faders sit on the left; five
 * knobs, the per-moment sliders and the door row sit on the right; three full-size door windows
 * and a drawer are layered over everything. The current moment's CharacterRecord decides which
 * knobs are dimmed, the fader states, the sliders and the labels. momentChanged applies that
 * record again and restarts the reveal, whose progress the children read while painting.
 * openDoorIndex, pendingDoor and drawerPending sequence the hand-overs: a closing overlay's
 * onClosed opens whatever is pending. While no overlay is shown, drifting dust specks run on the
 * face's timer and are painted above the children.
 */
#include "ui/editor/FaceView.h"

#include "processor/PresetManager.h"
#include "ui/editor/HouseDialog.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/HoverAnimator.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/toolkit/ValueText.h"

#include <cmath>

namespace faceview_detail
{
    /** The first reveal of the process lasts longer than the later ones, in any editor instance. */
    bool firstRevealDone = false;

    // Layout, in design units.
    constexpr int topStripHeight = 95;
    constexpr int contentMarginY = 16;
    constexpr int contentMarginX = 32;
    /** The left column takes 55 % of the width, less its margin. */
    constexpr double leftColumnShare = 0.55;
    constexpr int columnGap = 57;
    constexpr int readoutHeight = 16;
    /** The blend view reaches under the column gap so the microphones have room. */
    constexpr int blendOverhang = 34;
    /** Where the face wants the piano drawn, in face coordinates. */
    const juce::Rectangle<int> pianoTargetOnFace { 48, 132, 560, 236 };
    constexpr int faderGapBelowPiano = 12;
    constexpr int labelRowHeight = 24;
    constexpr int labelGap = 12;
    constexpr int knobRowHeight = 124;
    constexpr int knobWidth = 70;
    constexpr int knobHeight = 106;
    /** The noise knob is taller: its character strip hangs under the dial. */
    constexpr int noiseKnobHeight = 124;
    constexpr int titleGap = 8;
    constexpr int sliderGap = 16;
    constexpr int sliderRowHeight = 36;
    constexpr int doorsHeight = 28;
    /** Labels sit 4 px above the bottom of their rows. */
    constexpr int labelBottomInset = 4;
    /** The caption starts past the faders' names. */
    constexpr int captionIndent = 78;
    constexpr int captionHeight = 16;

    // Reveal orders of the face's controls.
    constexpr int toneOrder = 38, dynamicsOrder = 42, noiseOrder = 46, spaceOrder = 50, tuneOrder = 54;
    constexpr int characterLabelOrder = 35, titleOrder = 58, captionOrder = 32;
    constexpr int firstSliderOrder = 61, sliderOrderStep = 3;

    // Colours of the background glows and the labels.
    const juce::Colour warmGlow { 0xffa9835c };
    constexpr float warmGlowAlpha = 0.05f;
    /** A character that dims the microphones weakens the warm glow to 70 %. */
    constexpr float dimmedWarmGlowAlpha = 0.035f;
    constexpr float amberGlowAlpha = 0.04f;
    constexpr int backgroundDustSeed = 0x66616365;
    constexpr float backgroundDustAlpha = 0.045f;
    /** Labels sit between the house's label and secondary alphas: present, never louder than the controls. */
    constexpr int labelAlpha = 158;
    constexpr float labelKerning = 0.08f;

    // Dust.
    constexpr juce::uint32 particleCountSeed = 0x4B656C76;
    /** 4..7 specks at each start. */
    constexpr int minParticles = 4, extraParticles = 4;
    constexpr int minLifeMs = 6000, extraLifeMs = 5000;
    /** The first specks appear spread over 5.5 s, replacements within 1.5 s. */
    constexpr int initialDelayMs = 5500, replacementDelayMs = 1500;
    // Speed is the total drift over a speck's whole life, not a rate per second: particleBounds
    // moves a speck by its full dx, dy as its age goes from 0 to lifeMs. The range is 3..6 px.
    constexpr float maxSpeed = 6.0f;
    /** Specks ease in and out over 2 s and never reach more than 35 % opacity. */
    constexpr float particleFadeMs = 2000.0f;
    constexpr float particleMaxAlpha = 0.35f;

    // Readout texts.
    const juce::String separator = juce::String::fromUTF8 (" \xc2\xb7 ");
    constexpr int readoutNameAlpha = 140;
    constexpr int readoutSeparatorAlpha = 71;

    // A radial gradient from the colour at alpha in the centre to transparent at the radius. A
    // zero or negative radius draws nothing.
    void drawGlow (juce::Graphics& g, juce::Colour colour, float alpha, juce::Point<float> centre, float radius)
    {
        if (radius <= 0.0f)
            return;
        juce::ColourGradient gradient (colour.withAlpha (alpha), centre, colour.withAlpha (0.0f),
                                       centre.translated (radius, 0.0f), true);
        g.setGradientFill (gradient);
        g.fillEllipse (centre.x - radius, centre.y - radius, radius * 2.0f, radius * 2.0f);
    }

    // Clamps to 0..255 before the byte cast, so out-of-range alphas cannot wrap around.
    juce::Colour creamAtAlpha (float alpha255)
    {
        return palette::cream.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (alpha255)));
    }
}

//==============================================================================
FaceView::RevealDriver::~RevealDriver()
{
    stopTimer();
}

void FaceView::RevealDriver::timerCallback()
{
    // Taking elapsed time as a uint32 difference keeps it correct when the millisecond counter
    // wraps, and jmax keeps a zero duration from dividing by zero. Example: with a duration of
    // 1200 ms, 300 ms in gives b = 0.25.
    const float b = (float) (juce::uint32) (face.now() - startMs) / (float) juce::jmax (1, durationMs);
    if (b >= 1.0f)
    {
        // The end goes through finish, so the last frame always paints at exactly 1.
        finish();
        return;
    }
    progress = juce::jlimit (0.0f, 1.0f, b);
    face.repaint();
}

void FaceView::RevealDriver::finish()
{
    // Does nothing when the reveal is already at rest at 1, so quietFace may call it without
    // causing a repaint.
    if (isTimerRunning() || progress < 1.0f)
    {
        stopTimer();
        progress = 1.0f;
        face.repaint();
    }
}

//==============================================================================
FaceView::TransientReadout::TransientReadout (FaceView& owner)
    : font (sansFont (12.5f)), face (owner)
{
    setVisible (false);
}

FaceView::TransientReadout::~TransientReadout()
{
    stopTimer();
}

void FaceView::TransientReadout::show (const juce::String& newName, const juce::String& newValueText, bool isActive,
                                       bool isMomentMode)
{
    // A fully shown readout with identical content is left alone. A fading one, whose timer is
    // running, is brought back to full alpha even if its text is the same.
    if (isVisible() && ! isTimerRunning() && newName == name && newValueText == valueText && isActive == active
        && isMomentMode == momentMode)
        return;

    // Any pending fade is cancelled: the new content starts opaque and stays until fadeAfter or
    // hide.
    stopTimer();
    name = newName;
    valueText = newValueText;
    active = isActive;
    momentMode = isMomentMode;
    alpha = 1.0f;
    setVisible (true);
    repaint();
}

void FaceView::TransientReadout::fadeAfter (int ms)
{
    // A hidden readout has nothing to fade. Calling this again restarts the hold from now.
    if (! isVisible())
        return;
    holdMs = ms;
    fadeStartMs = face.now();
    startTimer (tickMs);
}

void FaceView::TransientReadout::hide()
{
    stopTimer();
    setVisible (false);
    alpha = 1.0f;
}

void FaceView::TransientReadout::timerCallback()
{
    // Holds first, then fades linearly over fadeMs. When the fade ends the readout hides itself
    // and resets alpha for the next show.
    const auto elapsed = (juce::int64) (juce::uint32) (face.now() - fadeStartMs);
    if (elapsed < holdMs)
        return;

    const float x = (float) (elapsed - holdMs) / (float) fadeMs;
    if (x >= 1.0f)
    {
        hide();
        return;
    }
    alpha = 1.0f - x;
    repaint();
}

void FaceView::TransientReadout::paint (juce::Graphics& g)
{
    using namespace faceview_detail;
    // With an empty name nothing is drawn, even if a value is set.
    if (name.isEmpty())
        return;

    const int w = getWidth(), h = getHeight();
    g.setFont (font);
    const int nameW = (int) std::ceil (font.getStringWidthFloat (name));
    const int sepW = (int) std::ceil (font.getStringWidthFloat (separator));

    // Name, separator and value are laid out left to right, each cut to whatever width is left.
    auto area = getLocalBounds();
    g.setColour (creamAtAlpha ((float) readoutNameAlpha * alpha));
    g.drawText (name, area.removeFromLeft (juce::jmin (w, nameW)), juce::Justification::centredLeft, false);

    g.setColour (creamAtAlpha ((float) readoutSeparatorAlpha * alpha));
    g.drawText (separator, area.removeFromLeft (juce::jmin (area.getWidth(), sepW)), juce::Justification::centredLeft,
                false);

    if (momentMode)
    {
        // A description is prose: drawn as a value its last word would be dimmed like a unit.
        g.setColour (creamAtAlpha ((float) readoutNameAlpha * alpha));
        g.drawText (valueText, area, juce::Justification::centredLeft, true);
    }
    else
    {
        // Values go through drawValueText in amber, scaled by the fade alpha.
        drawValueText (g, font, valueText, area, palette::amber.withAlpha (juce::jlimit (0.0f, 1.0f, alpha)),
                       juce::Justification::centredLeft);
    }

    // Only value readouts get the underline. Its length is the name, separator and value widths
    // added up, not the component width.
    if (! momentMode)
    {
        const int valueW = (int) std::ceil (font.getStringWidthFloat (valueText));
        drawUiImagePart (g, uiA5UnderlineReadout, 0.0f, (float) (nameW + sepW + valueW), (float) h - 1.0f,
                         palette::amber.withAlpha (juce::jlimit (0.0f, 1.0f, alpha)), UiImagePart::whole);
    }
}

//==============================================================================
FaceView::FaceView (juce::AudioProcessorValueTreeState& parameterState, PresetManager& presets,
                    TuningTable& tuningTable, juce::UndoManager* undoManager)
    : state (parameterState),
      topStrip (parameterState, presets, undoManager),
      micBlend (parameterState),
      micFaders (parameterState),
      toneKnob (parameterState, "tone", "tone", "tonal tilt: darker left, brighter right"),
      dynamicsKnob (parameterState, "dynamics", "dynamics",
                    "velocity response depth: lower flattens the range - soft and hard playing meet at a steady mf. "
                    "80 is the recording's own range; above it, soft notes sink further"),
      noiseKnob (parameterState),
      spaceKnob (parameterState, "reverbMix", "space", "reverb amount (wet/dry mix)"),
      tuneKnob (parameterState, "detune", "tune", "global transpose, +/-12 semitones. hold shift for fine (cents)"),
      character (&defaultCharacterRecord()),
      workbench (parameterState),
      response (parameterState, tuningTable),
      finish (parameterState),
      presetManager (presets),
      drawer (presets)
{
    using namespace faceview_detail;

    // The face is cached as an image, and explicit repaint calls mark which parts of the cache are
    // redrawn. That is why the dust code repaints each speck's old and new rectangles.
    setBufferedToImage (true);

    topStrip.setComponentID ("topStrip");
    addAndMakeVisible (topStrip);
    micBlend.setComponentID ("micBlend");
    micFaders.setComponentID ("micFaders");
    addAndMakeVisible (micBlend);
    addAndMakeVisible (micFaders);
    micBlend.setFaceMode();

    toneKnob.setComponentID ("toneKnob");
    dynamicsKnob.setComponentID ("dynamicsKnob");
    noiseKnob.setComponentID ("noiseKnob");
    spaceKnob.setComponentID ("spaceKnob");
    tuneKnob.setComponentID ("tuneKnob");
    doors.setComponentID ("doors");
    for (auto* c : std::initializer_list<juce::Component*> { &toneKnob, &dynamicsKnob, &noiseKnob, &spaceKnob,
                                                             &tuneKnob, &doors })
        addAndMakeVisible (c);

    // Each window sends dismissal to closeDoor and the end of its close to overlayClosed, where
    // pending hand-overs run. All windows share the face's clock.
    const std::pair<V2Window*, const char*> windows[] { { &workbench, "workbench" }, { &response, "response" },
                                                        { &finish, "finish" } };
    for (const auto& [window, id] : windows)
    {
        window->setComponentID (id);
        addChildComponent (window);
        window->onDismissRequest = [this] { closeDoor(); };
        window->onClosed = [this] { overlayClosed(); };
        window->clock = [this] { return now(); };
    }

    // The door row is raised above the windows, which were added after it, so a door stays
    // clickable while a window is open. The drawer, added later, still lies above it.
    doors.toFront (false);
    doors.onDoorClicked = [this] (int door) { openDoor (door); };

    drawer.setComponentID ("drawer");
    addChildComponent (drawer);
    drawer.onCloseRequested = [this] { closeDrawer(); };
    // The drawer lies over the door row: a press on a door there opens that door, which closes the drawer first.
    drawer.onPressedAway = [this] (juce::Point<int> position)
    {
        // Converts the press from drawer coordinates into door-row coordinates before hit testing.
        const int door = doors.hitTestDoor (doors.getLocalPoint (&drawer, position));
        if (door >= 0)
            openDoor (door);
        else
            closeDrawer();
    };
    drawer.onClosed = [this] { overlayClosed(); };
    drawer.clock = [this] { return now(); };
    drawer.onMomentChosen = [this]
    {
        // Closes the drawer before refreshing the moment strip, whose onRefreshed hook is
        // momentChanged.
        closeDrawer();
        topStrip.momentStrip.refresh();
    };
    drawer.onSaveRequested = [this]
    {
        // The dialog's callback may run after the face is gone. The SafePointer then yields null
        // and the refresh is skipped.
        juce::Component::SafePointer<FaceView> safeThis (this);
        showSaveMomentDialog (presetManager, juce::Component::SafePointer<juce::Component> (this), [safeThis]
        {
            if (auto* face = safeThis.getComponent())
            {
                face->topStrip.momentStrip.refresh();
                face->drawer.rebuild();
                face->drawer.resized();
                face->drawer.getPanel().repaint();
            }
        });
    };

    topStrip.momentStrip.onNameClicked = [this] { toggleDrawer(); };
    // Seeded so a refresh that keeps the same moment is not treated as a change and starts no
    // reveal.
    lastMomentName = presetManager.getCurrentMomentName();
    topStrip.momentStrip.onRefreshed = [this] { momentChanged(); };

    readout.setComponentID ("readout");
    readout.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (readout);

    // One readout sink is shared by the knobs, faders, noise knob, master out and, through
    // readoutHook, the face sliders.
    const auto faceReadout = [this] (const juce::String& name, const juce::String& text, bool active)
    {
        showValueReadout (name, text, active);
    };
    toneKnob.onValueReadout = faceReadout;
    dynamicsKnob.onValueReadout = faceReadout;
    tuneKnob.onValueReadout = faceReadout;
    // The space knob goes through spaceKnobReadout, which may switch the reverb on first.
    spaceKnob.onValueReadout = [this] (const juce::String& name, const juce::String& text, bool active)
    {
        spaceKnobReadout (name, text, active);
    };
    noiseKnob.connectToFace (faceReadout);
    readoutHook = faceReadout;
    micFaders.onReadout = faceReadout;
    topStrip.masterOut.onValueReadout = faceReadout;

    tuneKnob.setBipolar();

    toneKnob.revealOrder = toneOrder;
    dynamicsKnob.revealOrder = dynamicsOrder;
    noiseKnob.revealOrder = noiseOrder;
    // The noise knob's character knobs use the same reveal order as the noise knob itself.
    for (int i = 0; i < NoiseMacroKnob::numCharacters; ++i)
        noiseKnob.getKnob (i).revealOrder = noiseOrder;
    spaceKnob.revealOrder = spaceOrder;
    tuneKnob.revealOrder = tuneOrder;

    micFaders.onActiveFaderChanged = [this] (int index, bool immediately) { micBlend.setActiveMic (index, immediately); };

    labelFont = sansFont (11.0f).withExtraKerningFactor (labelKerning);

    // Forced, because character already points at the default record and a same-record check would
    // otherwise skip this first apply.
    applyCharacter (true);
}

FaceView::~FaceView()
{
    // The dust timer is stopped first, so no tick touches particles or children while they are
    // destroyed.
    stopTimer();
    // The children's callbacks point back here; none of them may fire while the members go.
    for (auto* window : std::initializer_list<V2Window*> { &workbench, &response, &finish })
    {
        window->onClosed = nullptr;
        window->onDismissRequest = nullptr;
    }
    drawer.onClosed = nullptr;
    drawer.onCloseRequested = nullptr;
    drawer.onPressedAway = nullptr;
}

//==============================================================================
juce::uint32 FaceView::now() const
{
    // Tests can inject a clock. Otherwise the system millisecond counter is used, and because it
    // wraps, time differences elsewhere are taken as uint32.
    return clock ? clock() : juce::Time::getMillisecondCounter();
}

void FaceView::resetFirstRevealForTests() noexcept
{
    faceview_detail::firstRevealDone = false;
}

V2Window* FaceView::windowForDoor (int door)
{
    switch (door)
    {
        case 0: return &workbench;
        case 1: return &response;
        case 2: return &finish;
        default: return nullptr;
    }
}

FillSlider* FaceView::getFaceSlider (int slot) const noexcept
{
    // Gives null both for an out-of-range slot and for a slot the current record leaves empty.
    return juce::isPositiveAndBelow (slot, CharacterRecord::numSliders) ? faceSliders[(size_t) slot].get() : nullptr;
}

std::vector<KnobComponent*> FaceView::getLearnableKnobs()
{
    // Seven knobs: the noise knob contributes its three character knobs rather than itself.
    return { &toneKnob, &dynamicsKnob, &noiseKnob.getKnob (0), &noiseKnob.getKnob (1), &noiseKnob.getKnob (2),
             &spaceKnob, &tuneKnob };
}

void FaceView::setMidiLearnManager (MidiLearnManager* manager)
{
    for (auto* knob : getLearnableKnobs())
        knob->midiLearn = manager;
}

//==============================================================================
// Overlays

bool FaceView::anyOverlayOpen() const
{
    using namespace faceview_detail;
    // Pending states count as open. So while one overlay closes and the next waits to open, the
    // face still reports an overlay even though nothing may be visible.
    return openDoorIndex != -1 || (drawer.isVisible() && ! drawer.isClosing()) || pendingDoor >= 0
           || drawerPending;
}

void FaceView::notifyOverlayState()
{
    const bool open = anyOverlayOpen();
    // Only transitions are reported, so callers can call this after any change.
    if (open == lastOverlayOpen)
        return;
    lastOverlayOpen = open;
    if (onOverlayStateChanged)
        onOverlayStateChanged (open);
}

void FaceView::openWindow (V2Window& window, bool handOver)
{
    // Dust, the readout and the reveal are stopped before any window opens.
    quietFace();
    window.handOver = handOver;
    window.open();
}

void FaceView::openDoor (int door)
{
    using namespace faceview_detail;

    // Only the three doors exist: any other index would leave the face reporting an overlay nobody can see.
    if (windowForDoor (door) == nullptr)
        return;

    // Clicking the open door's word again closes its window.
    if (door == openDoorIndex)
    {
        closeDoor();
        return;
    }

    // closeDoor clears openDoorIndex while its window is still closing, so a visible window may
    // have no index. The loop below finds it.
    auto* current = windowForDoor (openDoorIndex);
    const bool drawerOpen = drawer.isVisible() && ! drawer.isClosing();

    // The selection and overlay state change at once, before any window is visible, so the door
    // row and the listener reflect the click right away.
    drawerPending = false;
    openDoorIndex = door;
    doors.setSelectedDoor (door);

    updateAmbientAnimation();
    notifyOverlayState();

    if (current == nullptr || ! current->isVisible())
    {
        current = nullptr;
        for (auto* w : std::initializer_list<V2Window*> { &workbench, &response, &finish })
            if (w->isVisible())
            {
                current = w;
                break;
            }
    }

    // Another window is up: this door becomes pending and the current window closes as a
    // hand-over; overlayClosed then opens the new one. A window that is already closing only gets
    // handOver set and a new pending door.
    if (current != nullptr && current != windowForDoor (door))
    {
        pendingDoor = door;
        current->handOver = true;
        if (current->isVisible() && ! current->isClosing())
            current->close();
    }
    else if (drawerOpen || drawer.isClosing())
    {
        // The drawer is open or closing: the door waits for the drawer's onClosed, with
        // keepBackdrop set on the drawer.
        pendingDoor = door;
        drawer.keepBackdrop = true;
        if (drawer.isVisible() && ! drawer.isClosing())
            drawer.close();
    }
    else
    {
        // Nothing to wait for, so the window opens directly without a hand-over.
        openWindow (*windowForDoor (door), false);
    }
}

void FaceView::closeDoor()
{
    // Cancels any pending door. handOver tells the closing window whether a queued drawer will
    // follow it; toggleDrawer sets that.
    pendingDoor = -1;
    auto* w = windowForDoor (openDoorIndex);
    openDoorIndex = -1;
    doors.setSelectedDoor (-1);
    if (w != nullptr)
    {
        w->handOver = drawerPending;
        w->close();
    }
    updateAmbientAnimation();
    notifyOverlayState();
}

void FaceView::closeDrawer()
{
    // Also called when the drawer is hidden, as from closeAll or a press away. drawerPending is
    // cleared so a window closing now will not reopen the drawer.
    drawerPending = false;
    drawer.keepBackdrop = false;
    drawer.close();
    updateAmbientAnimation();
    notifyOverlayState();
}

void FaceView::toggleDrawer()
{
    using namespace faceview_detail;
    // Visible includes a drawer that is still closing, so this branch also catches clicks made
    // during its close.
    if (drawer.isVisible())
    {
        closeDrawer();
        return;
    }

    // A window is open or still closing: the drawer is queued and the door closed. overlayClosed
    // opens the drawer once the window has finished.
    if (windowForDoor (openDoorIndex) != nullptr || workbench.isVisible() || response.isVisible()
        || finish.isVisible())
    {
        drawerPending = true;
        closeDoor();
        return;
    }

    // With no window, closeDoor still resets the selection and any pending door before the drawer
    // opens directly.
    closeDoor();
    quietFace();
    drawer.keepBackdrop = false;
    drawer.open();
    updateAmbientAnimation();
    notifyOverlayState();
}

void FaceView::overlayClosed()
{
    // A pending door that is still the selected one opens now, handed over from the overlay that
    // just closed. A pending door that is no longer selected is dropped.
    if (pendingDoor >= 0 && pendingDoor == openDoorIndex)
    {
        pendingDoor = -1;
        if (auto* w = windowForDoor (openDoorIndex))
            openWindow (*w, true);
        return;
    }

    pendingDoor = -1;
    // A drawer queued by toggleDrawer opens now, with keepBackdrop set as in a hand-over.
    if (drawerPending)
    {
        drawerPending = false;
        quietFace();
        drawer.keepBackdrop = true;
        drawer.open();
    }
    updateAmbientAnimation();
    notifyOverlayState();
}

void FaceView::closeAll()
{
    closeDoor();
    closeDrawer();
}

void FaceView::cancelPending()
{
    // Drops queued overlays. If the selected door's window never became visible, the selection is
    // cleared too, so no door stays amber with nothing open.
    if (pendingDoor >= 0 || drawerPending)
    {
        pendingDoor = -1;
        drawerPending = false;
        if (auto* w = windowForDoor (openDoorIndex); w != nullptr && ! w->isVisible())
        {
            openDoorIndex = -1;
            doors.setSelectedDoor (-1);
        }
    }
    notifyOverlayState();
}

void FaceView::focusOverlay()
{
    using namespace faceview_detail;
    if (auto* w = windowForDoor (openDoorIndex); w != nullptr && w->isVisible())
        w->grabKeyboardFocus();
    else if (drawer.isVisible() && ! drawer.isClosing())
        drawer.grabKeyboardFocus();
    updateAmbientAnimation();
}

bool FaceView::dismissOverlay()
{
    // Door windows come before the drawer. Returns false when neither is open, so the caller can
    // handle the dismissal itself.
    if (openDoorIndex != -1)
    {
        closeDoor();
        return true;
    }
    if (drawer.isVisible() && ! drawer.isClosing())
    {
        closeDrawer();
        return true;
    }
    return false;
}

void FaceView::quietFace()
{
    stopTimer();
    // Each speck's rectangle is repainted before the list is cleared; otherwise stale specks would
    // stay in the cached image.
    for (const auto& p : particles)
        repaint (p.lastRect.getIntersection (getLocalBounds()));
    particles.clear();

    readout.hide();

    // An unfinished reveal jumps to its end, so nothing stays half-faded under the overlay.
    if (revealDriver.isTimerRunning() || revealDriver.progress < 1.0f)
        revealDriver.finish();
}

//==============================================================================
// Moments and readouts

void FaceView::momentChanged()
{
    // An open drawer is rebuilt and laid out again on every refresh, even when the moment name has
    // not changed.
    if (drawer.isVisible())
    {
        drawer.rebuild();
        drawer.resized();
        drawer.getPanel().repaint();
    }
    // applyCharacter returns early when the record is the same one, so this is cheap on every
    // refresh.
    applyCharacter (false);
    updateAmbientAnimation();

    const auto name = presetManager.getCurrentMomentName();
    if (name == lastMomentName)
        return;

    lastMomentName = name;
    // Only factory moments show a description readout, but the reveal restarts for any new name.
    if (const auto* moment = PresetManager::findFactoryMoment (name))
    {
        readout.show (moment->name, moment->description, false, true);
        readout.fadeAfter (momentHoldMs);
    }
    startReveal();
}

void FaceView::showValueReadout (const juce::String& name, const juce::String& valueText, bool active)
{
    // An empty value text starts the hold-then-fade of any readout being shown. A hidden readout
    // stays hidden.
    if (valueText.isNotEmpty())
        readout.show (name, valueText, active, false);
    else if (readout.isVisible())
        readout.fadeAfter (releaseHoldMs);
}

void FaceView::spaceKnobReadout (const juce::String& name, const juce::String& valueText, bool active)
{
    // Reaching for the space knob means wanting to hear the room: a reverb that is off comes on, inside the knob's
    // own undo transaction, so one undo takes both back.
    if (active)
        if (auto* reverbOn = state.getParameter ("reverbOn"); reverbOn != nullptr && reverbOn->getValue() < 0.5f)
        {
            // Parameter values are normalised, so a value below 0.5 means off. The gesture pair
            // marks the change for the host.
            reverbOn->beginChangeGesture();
            reverbOn->setValueNotifyingHost (1.0f);
            reverbOn->endChangeGesture();
        }
    showValueReadout (name, valueText, active);
}

void FaceView::startReveal()
{
    using namespace faceview_detail;
    // Restarts from zero, even if a reveal is already running.
    revealDriver.durationMs = firstRevealDone ? laterRevealMs : firstRevealMs;
    firstRevealDone = true;
    revealDriver.startMs = now();
    revealDriver.progress = 0.0f;
    revealDriver.startTimer (revealTickMs);
    repaint();
}

void FaceView::applyCharacter (bool force)
{
    using namespace faceview_detail;
    const auto& record = characterRecordFor (presetManager.getFaceMomentName());
    // Records live in a static table, so comparing addresses tells whether this is the same
    // record. force skips that check.
    if (! force && &record == character)
        return;

    character = &record;
    ++characterApplyCount;

    toneKnob.setDimmed (! record.toneEnabled);
    dynamicsKnob.setDimmed (! record.dynamicsEnabled);

    if (! juce::approximatelyEqual (noiseKnob.labelAlpha, record.noiseLabelAlpha))
    {
        noiseKnob.labelAlpha = record.noiseLabelAlpha;
        noiseKnob.repaint (noiseKnob.getStripRect());
    }

    for (int i = 0; i < MicFaderRow::numFaders; ++i)
    {
        const int s = record.faderStates[(size_t) i];
        // Any value other than 1 or 2 becomes normal.
        micFaders.setFaderState (i, s == 2 ? MicFaderRow::off : s == 1 ? MicFaderRow::dimmed : MicFaderRow::normal);
    }

    micBlend.setDimmed (record.dimBlend);

    // Sliders are rebuilt on every apply. Reveal orders count only present sliders, so a record
    // with slots 0 and 2 filled gives orders 61 and 64.
    int nextSliderRevealIndex = 0;
    for (int slot = 0; slot < CharacterRecord::numSliders; ++slot)
    {
        faceSliders[(size_t) slot].reset();
        const auto& entry = record.sliders[(size_t) slot];
        if (! entry.isPresent())
            continue;

        // Null on-parameter and mode ids become empty strings for FillSlider.
        auto slider = std::make_unique<FillSlider> (state, entry.parameterId, entry.label,
                                                    entry.onParameterId != nullptr ? entry.onParameterId : "",
                                                    entry.modeParameterId != nullptr ? entry.modeParameterId : "");
        if (entry.alwaysOn)
            slider->alwaysActive = true;
        if (entry.tooltip != nullptr)
            slider->setTooltip (entry.tooltip);
        slider->onValueReadout = readoutHook;
        slider->revealOrder = firstSliderOrder + sliderOrderStep * nextSliderRevealIndex++;
        slider->setComponentID ("faceSliders" + juce::String (slot));
        addAndMakeVisible (*slider);
        // A new child goes on top. Moving the slider behind workbench keeps it under all three
        // door windows and the drawer.
        slider->toBehind (&workbench);
        faceSliders[(size_t) slot] = std::move (slider);
    }

    updateAmbientAnimation();
    // resized places the new sliders in their slots and rebuilds the background, whose warm glow
    // depends on dimBlend.
    resized();
    repaint();
}

//==============================================================================
// Dust

bool FaceView::isShowingOnScreen() const
{
    // isShowing asks the parents, or without one whether the window is on screen and not minimised.
    return isVisible() && isShowing();
}

void FaceView::updateAmbientAnimation()
{
    using namespace faceview_detail;
    // Dust runs only when the face is on screen, no door or drawer is visible, the size is
    // non-empty, the preset manager reports kelvotTier, and the record has no dimBlend.
    const bool run = isShowingOnScreen() && openDoorIndex == -1 && ! drawer.isVisible() && getWidth() > 0
                     && getHeight() > 0 && presetManager.getCurrentTier() == PresetManager::kelvotTier
                     && ! character->dimBlend;
    // Already in the wanted state, so the particles are left as they are.
    if (run == isTimerRunning())
        return;

    if (run)
    {
        const auto t = now();
        particles.clear();
        // The time seeds the count, giving 4 to 7 specks. Initial specks get delays of up to 5.5
        // s, so they do not all appear at once.
        const int count = minParticles + juce::Random ((juce::int64) (t ^ particleCountSeed)).nextInt (extraParticles);
        for (int i = 0; i < count; ++i)
            spawnParticle (t, true);
        startTimer (particleTickMs);
    }
    else
    {
        stopTimer();
        for (const auto& p : particles)
            repaint (p.lastRect.getIntersection (getLocalBounds()));
        particles.clear();
    }
}

void FaceView::spawnParticle (juce::uint32 nowMs, bool initial)
{
    particles.push_back (makeParticle (nowMs, initial));
}

FaceView::Particle FaceView::makeParticle (juce::uint32 nowMs, bool initial)
{
    using namespace faceview_detail;
    // spawnCounter changes the seed, so two specks made in the same millisecond still differ.
    ++spawnCounter;
    const auto piano = micBlend.getPianoBounds().translated (micBlend.getX(), micBlend.getY()).toFloat();
    juce::Random random ((juce::int64) nowMs * 31 + (juce::int64) spawnCounter * 7919);
    const float u1 = random.nextFloat(), u2 = random.nextFloat(), u3 = random.nextFloat(), u4 = random.nextFloat(),
                u5 = random.nextFloat();
    const int life = random.nextInt (extraLifeMs);
    const int delay = random.nextInt (initial ? initialDelayMs : replacementDelayMs);

    Particle p;
    // x spans 15 % to 87 % of the piano's width and y spans 6 % to 56 % of its height. Example: a
    // piano 560 px wide at x 48 gives x from 132 to 535.2.
    p.x = piano.getX() + 0.15f * piano.getWidth() + u1 * 0.72f * piano.getWidth();
    p.y = piano.getY() + 0.06f * piano.getHeight() + u2 * 0.5f * piano.getHeight();
    const float angle = u3 * juce::MathConstants<float>::twoPi;
    const float speed = (u4 * 0.5f + 0.5f) * maxSpeed;
    p.dx = std::cos (angle) * speed;
    p.dy = std::sin (angle) * speed;
    // Size is 2..4 px and life 6000..10999 ms. Birth lies up to the delay in the future.
    p.size = u5 * 2.0f + 2.0f;
    p.lifeMs = minLifeMs + life;
    p.birthMs = (int) (nowMs + (juce::uint32) delay);
    return p;
}

juce::Rectangle<int> FaceView::particleBounds (const Particle& p, juce::uint32 t)
{
    // Age is signed, so it is negative while the speck waits for its delayed birth; that gives an
    // empty rectangle.
    const int age = (int) (t - (juce::uint32) p.birthMs);
    if (age < 0 || p.lifeMs <= 0)
        return {};
    const float f = juce::jlimit (0.0f, 1.0f, (float) age / (float) p.lifeMs);
    // The box is a square of ceil(size) + 4 px, centred on the drifted position. Example: size 3.2
    // gives an 8 px box.
    const int s = (int) std::ceil (p.size) + 4;
    const int cx = juce::roundToInt (p.x + f * p.dx);
    const int cy = juce::roundToInt (p.y + f * p.dy);
    return { cx - s / 2, cy - s / 2, s, s };
}

float FaceView::particleAlpha (const Particle& p, juce::uint32 t)
{
    using namespace faceview_detail;
    const int age = (int) (t - (juce::uint32) p.birthMs);
    if (age < 0 || age >= p.lifeMs)
        return 0.0f;
    // Alpha is the smaller of a 2 s fade-in and a 2 s fade-out, capped at 35 %. Example: life 8000
    // ms at age 1000 gives 0.5 x 0.35 = 0.175; at age 7500 it gives 0.25 x 0.35 = 0.0875.
    const float fadeIn = juce::jlimit (0.0f, 1.0f, (float) age / particleFadeMs);
    const float fadeOut = juce::jlimit (0.0f, 1.0f, (float) (p.lifeMs - age) / particleFadeMs);
    return juce::jmin (fadeIn, fadeOut) * particleMaxAlpha;
}

void FaceView::timerCallback()
{
    // Leaving the screen stops the animation through updateAmbientAnimation instead of ticking
    // while unseen.
    if (! isShowingOnScreen())
    {
        updateAmbientAnimation();
        return;
    }

    const auto t = now();
    const auto bounds = getLocalBounds();
    for (auto& p : particles)
    {
        const int age = (int) (t - (juce::uint32) p.birthMs);
        if (age < p.lifeMs)
        {
            const auto r = particleBounds (p, t);
            // A speck that moved repaints the union of its old and new boxes, or whichever one is
            // non-empty, clipped to the face.
            if (r != p.lastRect)
            {
                auto dirty = r;
                if (dirty.isEmpty())
                    dirty = p.lastRect;
                else if (! p.lastRect.isEmpty())
                    dirty = dirty.getUnion (p.lastRect);
                dirty = dirty.getIntersection (bounds);
                if (! dirty.isEmpty())
                    repaint (dirty);
            }
            else if (! r.isEmpty())
            {
                // A speck that has not moved is still repainted, because its alpha changes each
                // tick.
                repaint (r.getIntersection (bounds));
            }
            p.lastRect = r;
        }
        else
        {
            if (! p.lastRect.isEmpty())
                repaint (p.lastRect.getIntersection (bounds));
            // An expired speck is erased and replaced in place by a short-delay speck, so the
            // count stays the same.
            p = makeParticle (t, false);
        }
    }
}

//==============================================================================
// Layout and painting

void FaceView::visibilityChanged()
{
    updateAmbientAnimation();
}

void FaceView::parentHierarchyChanged()
{
    updateAmbientAnimation();
}

void FaceView::rebuildBackground()
{
    using namespace faceview_detail;
    const int W = getWidth(), H = getHeight();
    if (W <= 0 || H <= 0)
        return;

    // Glows and dust are drawn into an image that paint copies, and that image is rebuilt on each
    // layout. A zero size leaves the previous image in place.
    juce::Image image (juce::Image::ARGB, W, H, true);
    {
        juce::Graphics g (image);
        const float w = (float) W, h = (float) H;
        // Glow centres and radii are fractions of the size. Example: at 1000 x 600 the warm glow
        // sits at (290, 258) with a radius of 400.
        drawGlow (g, warmGlow, character->dimBlend ? dimmedWarmGlowAlpha : warmGlowAlpha, { 0.29f * w, 0.43f * h },
                  0.4f * w);
        drawGlow (g, palette::amber, amberGlowAlpha, { 0.16f * w, 0.92f * h }, 0.55f * w);
        drawGlow (g, palette::amber, amberGlowAlpha, { 0.78f * w, 0.26f * h }, 0.3f * w);
        drawDustSpecks (g, { 0, 0, W, H }, backgroundDustSeed, backgroundDustAlpha);
    }
    backgroundImage = image;
}

void FaceView::resized()
{
    using namespace faceview_detail;
    const int W = getWidth(), H = getHeight();
    rebuildBackground();

    auto area = getLocalBounds();
    // The top strip is placed first. Then 16 px margins come off the top and bottom and 32 px off
    // the left and right.
    const auto top = area.removeFromTop (juce::jmin (H, topStripHeight));
    topStrip.setBounds (top);
    area.removeFromBottom (contentMarginY);
    area.removeFromTop (contentMarginY);
    area.removeFromLeft (contentMarginX);
    area.removeFromRight (contentMarginX);
    const auto content = area;

    // The left column is 55 % of the whole width less one margin: at W = 1000 that is 550 - 32 =
    // 518, clamped to the content.
    const int n = juce::roundToInt (leftColumnShare * W);
    auto left = area.removeFromLeft (juce::jlimit (0, area.getWidth(), n - contentMarginX));
    area.removeFromLeft (juce::jmin (area.getWidth(), columnGap));
    auto right = area;

    readout.setBounds (left.removeFromBottom (readoutHeight));
    // The blend view takes the content height less the readout and reaches blendOverhang px into
    // the gap.
    micBlend.setBounds (left.getX(), content.getY(), juce::jmax (0, left.getWidth() + blendOverhang),
                        content.getHeight() - readoutHeight);
    // The piano target is given in face coordinates and converted into the blend view's own.
    micBlend.setPianoTarget (pianoTargetOnFace.translated (-micBlend.getX(), -micBlend.getY()));

    const auto piano = micBlend.getPianoBounds().translated (micBlend.getX(), micBlend.getY());
    // The faders hang under the piano where the blend view actually placed it, which need not be
    // the target.
    micFaders.setBounds (piano.getX(), piano.getBottom() + faderGapBelowPiano, piano.getWidth(), MicFaderRow::rowHeight);

    characterLabelArea = right.removeFromTop (labelRowHeight);
    right.removeFromTop (labelGap);
    const auto knobRow = right.removeFromTop (knobRowHeight);
    {
        juce::Component* knobs[] { &toneKnob, &dynamicsKnob, &noiseKnob, &spaceKnob, &tuneKnob };
        const int heights[] { knobHeight, knobHeight, noiseKnobHeight, knobHeight, knobHeight };
        // Spare width is split over four gaps, and the remainder adds one pixel to each of the
        // first gaps. Example: a 400 px row leaves 50, giving gaps of 13, 13, 12 and 12.
        const int g = knobRow.getWidth() - 5 * knobWidth;
        const int q = g / 4, r = g - 4 * q;
        int x = knobRow.getX();
        for (int i = 0; i < 5; ++i)
        {
            knobs[i]->setBounds (x, knobRow.getY(), knobWidth, heights[i]);
            x += knobWidth + q + (i < r ? 1 : 0);
        }
    }
    right.removeFromTop (titleGap);
    titleLabelArea = right.removeFromTop (labelRowHeight);
    right.removeFromTop (labelGap);

    {
        // The left column gets the odd pixel. Example: 301 px gives 143 left and 142 right with
        // the 16 px gap.
        const int half = (right.getWidth() - sliderGap) / 2;
        const int leftWidth = right.getWidth() - half - sliderGap;
        auto row1 = right.removeFromTop (sliderRowHeight);
        right.removeFromTop (sliderGap);
        auto row2 = right.removeFromTop (sliderRowHeight);
        const juce::Rectangle<int> slots[] { row1.withWidth (juce::jmax (0, leftWidth)),
                                             row1.removeFromRight (juce::jmax (0, half)),
                                             row2.withWidth (juce::jmax (0, leftWidth)),
                                             row2.removeFromRight (juce::jmax (0, half)) };
        // Slots 0..3 are row one left and right, then row two left and right. Empty slots are not
        // laid out.
        for (int i = 0; i < CharacterRecord::numSliders; ++i)
            if (auto* s = faceSliders[(size_t) i].get())
                s->setBounds (slots[i]);
    }

    // The doors take the bottom of whatever space is left below the sliders.
    doors.setBounds (right.removeFromBottom (doorsHeight));

    for (auto* c : std::initializer_list<juce::Component*> { &workbench, &response, &finish })
        c->setBounds (0, 0, W, H);
    drawer.setBounds (0, 0, W, H);
}

void FaceView::paint (juce::Graphics& g)
{
    using namespace faceview_detail;
    // Children paint between paint and paintOverChildren and read the reveal progress through
    // revealProgressSource. It is cleared again once they are done.
    revealProgressSource = &revealDriver.progress;

    // Skipped when the clip is empty or before a layout has built an image.
    if (! g.getClipBounds().isEmpty() && backgroundImage.isValid())
    {
        g.setOpacity (1.0f);
        g.drawImageTransformed (backgroundImage, {});
    }

    g.setFont (labelFont);
    const auto reduced = [] (juce::Rectangle<int> r) { return r.withHeight (juce::jmax (0, r.getHeight() - labelBottomInset)); };
    g.setColour (creamAtAlpha ((float) labelAlpha * revealAlpha (characterLabelOrder)));
    g.drawText ("character", reduced (characterLabelArea), juce::Justification::bottomLeft, false);
    g.setColour (creamAtAlpha ((float) labelAlpha * revealAlpha (titleOrder)));
    g.drawText (character->title, reduced (titleLabelArea), juce::Justification::bottomLeft, false);

    const float captionReveal = revealAlpha (captionOrder);
    // The caption is drawn only for a record that has one, and only once its reveal has begun. Its
    // alpha is the reveal times captionAlpha: 0.5 x 0.3 gives 38 of 255.
    if (character->caption != nullptr && captionReveal > 0.002f)
    {
        const auto faders = micFaders.getBounds();
        g.setFont (sansFont (10.5f).italicised());
        g.setColour (palette::cream.withAlpha ((juce::uint8) juce::roundToInt (
            255.0f * juce::jlimit (0.0f, 1.0f, captionReveal * character->captionAlpha))));
        g.drawText (character->caption,
                    juce::Rectangle<int> (faders.getX() + captionIndent, faders.getBottom() + 2,
                                          faders.getWidth() - captionIndent, captionHeight),
                    juce::Justification::centredLeft, false);
    }
}

void FaceView::paintOverChildren (juce::Graphics& g)
{
    revealProgressSource = nullptr;
    // Specks are drawn only while the dust timer runs, and they sit above all children.
    if (! isTimerRunning() || particles.empty())
        return;

    const auto t = now();
    for (const auto& p : particles)
    {
        const float a = particleAlpha (p, t);
        if (a <= 0.001f)
            continue;
        const auto r = particleBounds (p, t).toFloat();
        g.setColour (palette::amber.withAlpha ((juce::uint8) juce::roundToInt (a * 255.0f)));
        // Each speck is centred in its bounds box, which is larger than the speck itself.
        g.fillEllipse (r.getX() + (r.getWidth() - p.size) / 2.0f, r.getY() + (r.getHeight() - p.size) / 2.0f, p.size,
                       p.size);
    }
}
