#pragma once

#include "ui/editor/DoorButtons.h"
#include "ui/editor/FaceCharacter.h"
#include "ui/editor/SigilDrawer.h"
#include "ui/editor/V2TopStrip.h"
#include "ui/toolkit/FillSlider.h"
#include "ui/toolkit/KnobComponent.h"
#include "ui/windows/FinishWindow.h"
#include "ui/windows/MicBlendComponent.h"
#include "ui/windows/MicFaderRow.h"
#include "ui/windows/NoiseMacroKnob.h"
#include "ui/windows/ResponseWindow.h"
#include "ui/windows/WorkbenchWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class PresetManager;
class TuningTable;

/** The editor's main page above the bottom band: the top strip (wordmark, moment strip, master output), the
    microphone view with its three faders, the column of five knobs, the up to four face sliders of the current
    moment's character, the three doors with their windows and the sigil drawer.

    It lets at most one overlay (a door window or the drawer) be open, hands over from one to the next without the
    backdrop going light, and tells the editor through onOverlayStateChanged whether any overlay is open. It also
    runs the face's ambience: the dust over the piano, the staggered reveal after a moment change and the
    transient readout line under the piano.

    Message thread only: every function below, the constructor and the destructor. */
class FaceView : public juce::Component,
                 public juce::Timer
{
public:
    //==============================================================================
    /** One dust speck drifting over the piano. */
    struct Particle
    {
        float x = 0.0f, y = 0.0f;   // start position, face coordinates
        float dx = 0.0f, dy = 0.0f; // drift over the whole life
        float size = 2.0f;          // dot diameter
        int birthMs = 0;            // clock value at which it appears (may lie ahead)
        int lifeMs = 0;
        juce::Rectangle<int> lastRect;
    };

    /** Drives the face's reveal progress (0..1) after a moment change; 1 when idle. */
    class RevealDriver : public juce::Timer
    {
    public:
        explicit RevealDriver (FaceView& owner) : face (owner) {}
        ~RevealDriver() override;

        void timerCallback() override;
        /** Ends a running reveal at once: progress 1, timer stopped, face repainted. */
        void finish();

        FaceView& face;
        juce::uint32 startMs = 0;
        int durationMs = 800;
        float progress = 1.0f;
    };

    /** The line under the piano that shows the value of the control being used, or the new moment's name and
        description; it holds, then fades. */
    class TransientReadout : public juce::Component,
                             public juce::Timer
    {
    public:
        explicit TransientReadout (FaceView& owner);
        ~TransientReadout() override;

        void paint (juce::Graphics& g) override;
        void timerCallback() override;

        /** Shows the line at full strength, cancelling any fade; nothing when it already shows exactly this. */
        void show (const juce::String& newName, const juce::String& newValueText, bool isActive, bool isMomentMode);
        /** When visible: holds for ms, then fades over fadeMs. */
        void fadeAfter (int ms);
        /** Hidden at once. */
        void hide();

        /** Length of the fade after the hold. */
        static constexpr int fadeMs = 400;
        /** The fade timer's period. */
        static constexpr int tickMs = 33;

        juce::String name;
        juce::String valueText;
        float alpha = 1.0f;
        bool active = false;
        bool momentMode = false;
        int holdMs = 1000;
        juce::uint32 fadeStartMs = 0;
        juce::Font font;

    private:
        FaceView& face;
    };

    //==============================================================================
    FaceView (juce::AudioProcessorValueTreeState& state, PresetManager& presetManager, TuningTable& tuningTable,
              juce::UndoManager* undoManager);
    ~FaceView() override;

    /** Set by the editor: called with the new value of anyOverlayOpen() whenever it changes. */
    std::function<void (bool)> onOverlayStateChanged;

    /** A door window is open or opening, the drawer is open (not closing), or one of them waits to open. */
    bool anyOverlayOpen() const;
    /** Closes the open door window, then the drawer (the scrim's click). Nothing happens and nothing is reported
        when nothing is open. */
    void closeAll();
    /** Forgets a door or the drawer waiting to open after the current overlay has closed. */
    void cancelPending();
    /** Stops the dust, hides the readout and finishes a running reveal. */
    void quietFace();
    /** Gives the keyboard focus to the open window or the open drawer. */
    void focusOverlay();
    /** An Escape that nothing inside the open overlay took (its focus went elsewhere, or nowhere, when a typed
        value or a card closed): closes the open door window, else the open drawer, as their own Escape does.
        False when neither is open. */
    bool dismissOverlay();

    /** A door button was clicked: opens that door's window, closes it when it is the open one, or switches. */
    void openDoor (int door);
    void closeDoor();
    void closeDrawer();
    /** A click on the moment name: opens or closes the drawer (closing an open window first). */
    void toggleDrawer();
    /** A window's or the drawer's closing animation has ended: opens what waits. */
    void overlayClosed();
    /** The moment strip refreshed: rebuilds an open drawer, applies the character and starts the moment's
        readout and reveal when the moment changed. */
    void momentChanged();
    /** The readout callback of every face control: a value text shows it, an empty one lets it fade. */
    void showValueReadout (const juce::String& name, const juce::String& valueText, bool active);
    /** Starts or stops the dust according to what is visible and which moment plays. */
    void updateAmbientAnimation();
    /** Applies the current moment's character; unless forced, nothing when the record is unchanged. */
    void applyCharacter (bool force);
    /** Replays the staggered reveal: 800 ms the first time in the process, 650 ms afterwards. */
    void startReveal();

    /** The window of a door (0 workbench, 1 response, 2 finish), null for any other index. */
    V2Window* windowForDoor (int door);

    //==============================================================================
    // Children the editor reaches (MIDI learn, meters and undo buttons, the response window's steppers), and
    // read-only views for tests.
    V2TopStrip& getTopStrip() noexcept { return topStrip; }
    SigilDrawer& getDrawer() noexcept { return drawer; }
    MicBlendComponent& getMicBlend() noexcept { return micBlend; }
    MicFaderRow& getMicFaders() noexcept { return micFaders; }
    KnobComponent& getToneKnob() noexcept { return toneKnob; }
    KnobComponent& getDynamicsKnob() noexcept { return dynamicsKnob; }
    NoiseMacroKnob& getNoiseKnob() noexcept { return noiseKnob; }
    KnobComponent& getSpaceKnob() noexcept { return spaceKnob; }
    KnobComponent& getTuneKnob() noexcept { return tuneKnob; }
    /** Every knob that MIDI learn reaches: tone, dynamics, the noise knob's three, space, tune. */
    std::vector<KnobComponent*> getLearnableKnobs();
    /** Gives every knob of getLearnableKnobs() the MIDI learn manager (null hides the learn items). */
    void setMidiLearnManager (MidiLearnManager* manager);
    DoorButtons& getDoors() noexcept { return doors; }
    WorkbenchWindow& getWorkbenchWindow() noexcept { return workbench; }
    ResponseWindow& getResponseWindow() noexcept { return response; }
    FinishWindow& getFinishWindow() noexcept { return finish; }
    /** The face slider of a slot (0..3), null when the character has none there. */
    FillSlider* getFaceSlider (int slot) const noexcept;
    const CharacterRecord& getCharacter() const noexcept { return *character; }
    TransientReadout& getReadout() noexcept { return readout; }
    RevealDriver& getRevealDriver() noexcept { return revealDriver; }
    const std::vector<Particle>& getParticles() const noexcept { return particles; }
    int getOpenDoorIndex() const noexcept { return openDoorIndex; }
    int getPendingDoor() const noexcept { return pendingDoor; }
    bool isDrawerPending() const noexcept { return drawerPending; }
    juce::Rectangle<int> getCharacterLabelArea() const noexcept { return characterLabelArea; }
    juce::Rectangle<int> getTitleLabelArea() const noexcept { return titleLabelArea; }
    /** How many times the face sliders were rebuilt (each applyCharacter that got past its unchanged check). */
    int getCharacterApplyCount() const noexcept { return characterApplyCount; }

    /** The one time source of the face's reveal, readout and dust, in milliseconds; the millisecond counter
        when empty. Tests set it to a clock they advance. */
    std::function<juce::uint32()> clock;
    /** The clock's current value. */
    juce::uint32 now() const;

    /** Test seam: the next reveal counts as the first of the process again. */
    static void resetFirstRevealForTests() noexcept;

    /** Where a particle is drawn at time t (empty before its birth), and its opacity then. */
    static juce::Rectangle<int> particleBounds (const Particle& p, juce::uint32 t);
    static float particleAlpha (const Particle& p, juce::uint32 t);

    //==============================================================================
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    /** The dust tick (41 ms). */
    void timerCallback() override;

    /** Periods of the dust, reveal and readout timers. */
    static constexpr int particleTickMs = 41;
    static constexpr int revealTickMs = 33;
    /** The first reveal of a process lasts longer: the face is new to the eye. */
    static constexpr int firstRevealMs = 800;
    static constexpr int laterRevealMs = 650;
    /** How long a released control's value and a new moment's name stay before fading. */
    static constexpr int releaseHoldMs = 1000;
    static constexpr int momentHoldMs = 3500;

private:
    void notifyOverlayState();
    void spawnParticle (juce::uint32 nowMs, bool initial);
    Particle makeParticle (juce::uint32 nowMs, bool initial);
    bool isShowingOnScreen() const;
    void openWindow (V2Window& window, bool handOver);
    void spaceKnobReadout (const juce::String& name, const juce::String& valueText, bool active);
    void rebuildBackground();

    juce::AudioProcessorValueTreeState& state;
    V2TopStrip topStrip;
    MicBlendComponent micBlend;
    MicFaderRow micFaders;
    KnobComponent toneKnob, dynamicsKnob;
    NoiseMacroKnob noiseKnob;
    KnobComponent spaceKnob, tuneKnob;
    std::array<std::unique_ptr<FillSlider>, CharacterRecord::numSliders> faceSliders;
    const CharacterRecord* character = nullptr;
    std::function<void (const juce::String&, const juce::String&, bool)> readoutHook;
    DoorButtons doors;
    WorkbenchWindow workbench;
    ResponseWindow response;
    FinishWindow finish;
    int openDoorIndex = -1;
    int pendingDoor = -1;
    bool drawerPending = false;
    bool lastOverlayOpen = false;
    PresetManager& presetManager;
    SigilDrawer drawer;
    juce::String lastMomentName;
    RevealDriver revealDriver { *this };
    TransientReadout readout { *this };
    std::vector<Particle> particles;
    int spawnCounter = 0;
    juce::Image backgroundImage;
    juce::Rectangle<int> characterLabelArea, titleLabelArea;
    juce::Font labelFont;
    int characterApplyCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FaceView)
};
