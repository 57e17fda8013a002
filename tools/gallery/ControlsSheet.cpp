// controls.png: the toolkit's controls in their states, bound to a real processor's parameter state.
// States are set through the controls' public functions and synthesised mouse events; hover and press eases run
// on their own timers, so the message loop is pumped until they have finished before a control is drawn.

#include "tools/gallery/GallerySheet.h"

#include "processor/KelvoProcessor.h"
#include "processor/TuningTable.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/ChoiceStepper.h"
#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/FillSlider.h"
#include "ui/toolkit/IconButton.h"
#include "ui/toolkit/KelvoTooltipWindow.h"
#include "ui/toolkit/KnobComponent.h"
#include "ui/toolkit/SallowenLookAndFeel.h"
#include "ui/toolkit/Typefaces.h"

namespace gallery
{
namespace
{
    // Long enough for a 120 ms hover or press ease to reach its target on a busy machine.
    constexpr int controlEaseWaitMs = 220;

    // Renders the controls sheet: renderControlsSheet makes one processor and one look-and-feel
    // and runs the section functions in turn, each of which asks the Sheet for a heading and a
    // grid and fills every cell through a callback. Each cell builds its control on the stack,
    // hangs it in a ControlsStage so that it paints with the editor's look-and-feel, puts it in
    // one state by setting parameters, calling public functions or sending mouse events, and
    // snapshots it through drawControlCell. All sections share the processor's parameter state, so
    // each cell sets the parameters it shows before drawing. The knob section also collects two
    // context menus into the menus, captions and details lists, which drawMenuSection draws last,
    // so the knob section has to run before it.
    void letControlEasesFinish() { juce::MessageManager::getInstance()->runDispatchLoopUntil (controlEaseWaitMs); }

    /** The parent every control is drawn in: it carries the editor's look-and-feel. */
    struct ControlsStage : public juce::Component
    {
        // A child with no look-and-feel of its own takes its parent's, so every control added to
        // this stage paints with the editor's look-and-feel.
        explicit ControlsStage (juce::LookAndFeel& editorLook)
        {
            setLookAndFeel (&editorLook);
            setSize (600, 400);
        }
        // Clears the pointer so the stage never holds on to a look-and-feel object that outlives
        // it only by the caller's ordering.
        ~ControlsStage() override { setLookAndFeel (nullptr); }
    };

    /** Draws the control as it paints now, centred in the cell's drawing area, with its caption. */
    void drawControlCell (juce::Graphics& g, juce::Component& control, juce::Rectangle<int> cell, float scale,
                          const juce::String& state, const juce::String& detail)
    {
        // The snapshot is taken at the sheet's scale but drawn into a rectangle of the control's
        // own size in sheet units, so it lands at full resolution: a 96 × 136 knob at scale 2
        // gives a 192 × 272 image drawn into 96 × 136 centred in the cell.
        const auto area = cellDrawingArea (cell);
        g.setColour (juce::Colour (colours::line));
        g.drawRect (area, 1);
        const auto snapshot = control.createComponentSnapshot (control.getLocalBounds(), true, scale);
        drawImageOpaque (g, snapshot, control.getLocalBounds().toFloat().withCentre (area.toFloat().getCentre()));
        drawCaption (g, cell, state, detail);
    }

    // Converts a value in the parameter's own range to the 0..1 form before setting it, and
    // notifies, so attachments and listeners follow; an unknown id is silently ignored.
    void setParameter (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue)
    {
        if (auto* parameter = state.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Builds the caption text as id, current value text and unit label; an unknown id gives a
    // caption that says so instead of failing.
    juce::String plainValueText (juce::AudioProcessorValueTreeState& state, const juce::String& id)
    {
        if (auto* parameter = state.getParameter (id))
            return id + " " + parameter->getCurrentValueAsText() + " " + parameter->getLabel();
        return id + " (no such parameter)";
    }

    // Returns an invalid image when the resource is missing, empty or does not decode, so callers
    // check isValid before using it.
    juce::Image decodeResource (const char* name)
    {
        int size = 0;
        const char* data = findEmbeddedResource (name, size);
        return data != nullptr && size > 0 ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
    }

    //==============================================================================
    void drawButtonSections (Sheet& sheet, juce::LookAndFeel& lookAndFeel, float scale)
    {
        // One stage serves every grid below; each button is a local of its cell's callback and
        // leaves the stage when it is destroyed at the end of that cell.
        auto& g = sheet.graphics();
        ControlsStage stage (lookAndFeel);

        struct ButtonCase
        {
            const char* state;
            bool door;
            juce::Button::ButtonState buttonState;
            bool toggled;
        };
        const ButtonCase textCases[] = {
            { "plain, idle", false, juce::Button::buttonNormal, false },
            { "plain, hover", false, juce::Button::buttonOver, false },
            { "plain, pressed", false, juce::Button::buttonDown, false },
            { "door-style, idle", true, juce::Button::buttonNormal, false },
            { "door-style, hover", true, juce::Button::buttonOver, false },
            { "door-style, on", true, juce::Button::buttonNormal, true },
        };
        sheet.section ("text buttons", "juce::TextButton through the look-and-feel; door-style has \"editorial_door\"");
        sheet.grid ((int) std::size (textCases), 6, 170, 80, [&] (int i, juce::Rectangle<int> cell) {
            const auto& c = textCases[i];
            juce::TextButton button (c.door ? "settings" : "load");
            stage.addAndMakeVisible (button);
            // Door-style buttons are drawn at 96 × 26, plain ones at 84 × 24.
            button.setSize (c.door ? 96 : 84, c.door ? 26 : 24);
            if (c.door)
                button.getProperties().set ("editorial_door", true);
            // The toggle state is set without notification so no listener runs, and setState
            // forces the hover or pressed look with no pointer present.
            button.setToggleState (c.toggled, juce::dontSendNotification);
            button.setState (c.buttonState);
            drawControlCell (g, button, cell, scale, c.state, c.door ? "\"settings\"" : "\"load\"");
        });

        const ButtonCase toggleCases[] = {
            { "off", false, juce::Button::buttonNormal, false },
            { "off, hover", false, juce::Button::buttonOver, false },
            { "on", false, juce::Button::buttonNormal, true },
            { "on, hover", false, juce::Button::buttonOver, true },
        };
        sheet.section ("toggle pill", "juce::ToggleButton through the look-and-feel");
        sheet.grid ((int) std::size (toggleCases), 6, 170, 70, [&] (int i, juce::Rectangle<int> cell) {
            const auto& c = toggleCases[i];
            juce::ToggleButton pill ("eco mode");
            stage.addAndMakeVisible (pill);
            pill.setSize (96, 22);
            pill.setToggleState (c.toggled, juce::dontSendNotification);
            pill.setState (c.buttonState);
            drawControlCell (g, pill, cell, scale, c.state, "\"eco mode\"");
        });

        struct IconCase
        {
            const char* state;
            juce::Button::ButtonState buttonState;
            bool active, enabled;
        };
        const IconCase iconCases[] = {
            { "idle", juce::Button::buttonNormal, false, true },
            { "hover", juce::Button::buttonOver, false, true },
            { "pressed", juce::Button::buttonDown, false, true },
            { "active", juce::Button::buttonNormal, true, true },
            { "disabled", juce::Button::buttonOver, false, false },
        };
        sheet.section ("icon button", u8text ("the master output's undo and redo, 28 \xc3\x97 28 at icon scale 0.92"));
        const juce::Image icons[] = { decodeResource ("iconundo_png"), decodeResource ("iconredo_png") };
        // Ten cells: indices 0 to 4 are the undo icon in the five cases, 5 to 9 the redo icon in
        // the same five; for example i = 7 is case 2, "pressed", on redo.
        sheet.grid ((int) std::size (iconCases) * 2, 10, 94, 76, [&] (int i, juce::Rectangle<int> cell) {
            const auto& c = iconCases[i % (int) std::size (iconCases)];
            const bool redo = i >= (int) std::size (iconCases);
            // A missing icon still fills its cell, with the resource name in the frame and the
            // usual caption, so the grid stays aligned.
            if (! icons[redo ? 1 : 0].isValid())
            {
                drawMissingCell (g, cellDrawingArea (cell), redo ? "iconredo_png" : "iconundo_png");
                drawCaption (g, cell, c.state, redo ? "redo" : "undo");
                return;
            }
            IconButton button (icons[redo ? 1 : 0], redo ? "redo" : "undo");
            stage.addAndMakeVisible (button);
            button.setSize (28, 28);
            // Fields set directly on the button, after its size and before its state.
            button.iconScale = 0.92f;
            button.active = c.active;
            button.setEnabled (c.enabled);
            button.setState (c.buttonState);
            drawControlCell (g, button, cell, scale, c.state, redo ? "redo" : "undo");
        });
    }

    //==============================================================================
    void drawMasterFaderSection (Sheet& sheet, juce::LookAndFeel& lookAndFeel, KelvoProcessor& processor, float scale)
    {
        auto& g = sheet.graphics();
        ControlsStage stage (lookAndFeel);
        // Values in dB, set through the parameter's own range.
        const float gains[] = { -60.0f, -20.0f, 0.0f, 6.0f };
        sheet.section ("master fader", "a horizontal juce::Slider with \"master_fader\", bound to \"masterGain\" "
                                       "(hover and drag need a real pointer: not shown)");
        sheet.grid ((int) std::size (gains), 4, 262, 60, [&] (int i, juce::Rectangle<int> cell) {
            juce::Slider fader (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
            fader.getProperties().set ("master_fader", true);
            stage.addAndMakeVisible (fader);
            fader.setSize (200, 20);
            // Declared after the fader, so the attachment is destroyed first at the end of the
            // cell; it is in place before the parameter moves so the fader follows the new value.
            juce::AudioProcessorValueTreeState::SliderAttachment attachment (processor.parameters, "masterGain", fader);
            setParameter (processor.parameters, "masterGain", gains[i]);
            drawControlCell (g, fader, cell, scale, formatNumber (gains[i]) + " dB",
                             plainValueText (processor.parameters, "masterGain"));
        });
        // Puts masterGain back at 0 dB once the grid is done, so the processor no longer carries
        // the last cell's 6 dB into the later sections.
        setParameter (processor.parameters, "masterGain", 0.0f);
    }

    //==============================================================================
    void drawTooltipSection (Sheet& sheet, SallowenLookAndFeel& lookAndFeel, float scale)
    {
        // Unlike the other sections, all three tips go into one shared row and are taken in a
        // single snapshot, so they stand over the same panel and text.
        auto& g = sheet.graphics();
        sheet.section ("tooltip", "KelvoTooltipWindow over a panel: frosted pane, ink frame, text laid out at 232");
        const char* tips[] = {
            "space",
            "how much of the room the piano is played into; double-click to type a value",
            "the grand, honest, all three mics open. right-click a knob to learn a midi controller, "
            "or to set it back to its default.",
        };
        const auto row = sheet.take (200, 12);

        juce::Component content;
        content.setSize (row.getWidth(), row.getHeight());
        PanelBackground panel;
        content.addAndMakeVisible (panel);
        panel.setBounds (content.getLocalBounds());
        // Large light type behind the tips gives the frosted pane something to show through.
        juce::Label behind;
        behind.setText (u8text ("kelvo  hiljaa  kirkas  y\xc3\xb6  usva  sade  lumi  kajo  iltarusko  unohdus"),
                        juce::dontSendNotification);
        behind.setFont (serifFont (34.0f));
        behind.setColour (juce::Label::textColourId, juce::Colour (colours::lightCream));
        content.addAndMakeVisible (behind);
        behind.setBounds (20, 70, row.getWidth() - 40, 60);

        std::vector<std::unique_ptr<KelvoTooltipWindow>> windows;
        int x = 30;
        for (const char* tip : tips)
        {
            // Each window is owned by the vector and hangs in the content component, not in a
            // stage.
            auto window = std::make_unique<KelvoTooltipWindow> (&content, 700);
            window->setLookAndFeel (&lookAndFeel);
            window->tipText = tip;
            // Placed as the look-and-feel sizes it, over the large type so that the frost shows.
            const auto bounds = lookAndFeel.getTooltipBounds (tip, { x + 120, 190 }, content.getLocalBounds());
            content.addAndMakeVisible (*window);
            window->setBounds (bounds.withPosition (x, 84)); // resized and moved retake the frosted pane
            windows.push_back (std::move (window));
            // Each next tip starts 40 units right of the last one's width, starting at x = 30, so
            // the tips sit side by side in the order of the array.
            x += bounds.getWidth() + 40;
        }
        drawImageOpaque (g, content.createComponentSnapshot (content.getLocalBounds(), true, scale), row.toFloat());
        // Each window drops its look-and-feel and leaves its parent before the vector destroys it
        // at the end of the function.
        for (auto& window : windows)
        {
            window->setLookAndFeel (nullptr);
            content.removeChildComponent (window.get());
        }
    }

    //==============================================================================
    void drawKnobSection (Sheet& sheet, juce::LookAndFeel& lookAndFeel, KelvoProcessor& processor, float scale,
                          std::vector<std::vector<MenuLine>>& menus, juce::StringArray& captions,
                          juce::StringArray& details)
    {
        auto& g = sheet.graphics();
        auto& state = processor.parameters;
        ControlsStage stage (lookAndFeel);

        // One kind per state the grid shows; the switch below turns each kind into calls on the
        // knob or the learn manager.
        enum class KnobState { idle, hover, dragged, dimmed, learning, mapped, bipolar, bipolarOrigin };
        struct KnobCase
        {
            const char* state;
            KnobState kind;
            const char* id;
            const char* label;
            float value; // in the parameter's own range
        };
        const KnobCase cases[] = {
            { "idle", KnobState::idle, "tone", "tone", 0.5f },
            { "hover", KnobState::hover, "dynamics", "dynamics", 0.62f },
            { "dragged", KnobState::dragged, "reverbMix", "space", 0.7f },
            { "dimmed", KnobState::dimmed, "tone", "tone", 0.5f },
            { "learning", KnobState::learning, "dynamics", "dynamics", 0.62f },
            { "mapped to cc 74", KnobState::mapped, "reverbMix", "space", 0.35f },
            { "bipolar", KnobState::bipolar, "detune", "tune", 5.0f },
            { "bipolar at origin", KnobState::bipolarOrigin, "detune", "tune", 0.0f },
        };
        // Used for the mapped case and named in its caption.
        constexpr int mappedController = 74;

        sheet.section ("knob", u8text ("KnobComponent 96 \xc3\x97 136, as on the face"));
        sheet.grid ((int) std::size (cases), 8, 134, 178, [&] (int i, juce::Rectangle<int> cell) {
            const auto& c = cases[i];
            auto& learn = processor.midiLearnManager;
            // Learn state is shared across cells through the processor, so it is cleared here and
            // again at the end of the cell; without that an arm or mapping from one knob would
            // show on the next.
            learn.cancelLearn();
            learn.clearAllMappings();
            setParameter (state, c.id, c.value);

            KnobComponent knob (state, c.id, c.label, {});
            knob.midiLearn = &learn;
            stage.addAndMakeVisible (knob);
            knob.setSize (96, 136);
            setParameter (state, c.id, c.value);

            // The dial's centre in the slider's own coordinates, used for both the press and the
            // release.
            const juce::Point<float> onDial ((float) knob.getSlider().getWidth() * 0.5f,
                                             (float) knob.getSlider().getHeight() * 0.5f);
            switch (c.kind)
            {
                case KnobState::hover:
                    // 48 is half the knob's 96-unit width, so the pointer enters over the dial's
                    // middle column.
                    knob.mouseEnter (mouseEventAt (knob, { 48.0f, 60.0f }));
                    letControlEasesFinish();
                    break;
                case KnobState::dragged:
                    knob.mouseEnter (mouseEventAt (knob, { 48.0f, 60.0f }));
                    // The press goes to the knob but is placed on its slider with the left button
                    // down, and stays held until after the snapshot.
                    knob.mouseDown (mouseEventAt (knob.getSlider(), onDial, juce::ModifierKeys::leftButtonModifier));
                    letControlEasesFinish();
                    break;
                case KnobState::dimmed:
                    knob.setDimmed (true);
                    break;
                case KnobState::learning:
                    // Armed and left armed, so the knob is drawn waiting for a controller.
                    learn.armLearn (c.id);
                    break;
                case KnobState::mapped:
                    learn.armLearn (c.id);
                    // While armed, controller 74 arriving with value 45 makes the mapping; the
                    // case's value is set again afterwards so the knob shows 0.35 whatever that
                    // message did to the parameter.
                    learn.handleController (mappedController, 45);
                    setParameter (state, c.id, c.value);
                    break;
                case KnobState::bipolar:
                case KnobState::bipolarOrigin:
                    knob.setBipolar();
                    break;
                case KnobState::idle:
                    break;
            }
            knob.repaint();
            drawControlCell (g, knob, cell, scale, c.state,
                             c.kind == KnobState::learning ? juce::String (c.id) + " armed: see its menu"
                                                           : plainValueText (state, c.id));

            // The menu is built while the arm or mapping is still in force, before the clean-up
            // below; captions and details are added with it so all three lists keep the same index
            // for drawMenuSection.
            if (c.kind == KnobState::learning || c.kind == KnobState::mapped)
            {
                const auto menu = knob.buildContextMenu();
                menus.push_back (menuLinesOf (menu, c.kind == KnobState::learning ? (int) KnobComponent::cancelLearnItem
                                                                                  : (int) KnobComponent::unmapItem));
                captions.add (juce::String ("knob menu, ") + (c.kind == KnobState::learning ? "learning" : "mapped"));
                details.add ("KnobComponent::buildContextMenu of \"" + juce::String (c.label) + "\"");
            }
            // Releases the held press only after drawing, so the snapshot shows the dragged state.
            if (c.kind == KnobState::dragged)
                knob.mouseUp (mouseEventAt (knob.getSlider(), onDial));
            learn.cancelLearn();
            learn.clearAllMappings();
        });
    }

    void drawFillSliderSection (Sheet& sheet, juce::LookAndFeel& lookAndFeel, KelvoProcessor& processor, float scale)
    {
        auto& g = sheet.graphics();
        auto& state = processor.parameters;
        ControlsStage stage (lookAndFeel);

        enum class Look { full, compact };
        enum class Action { none, hover, drag, bipolar };
        struct SliderCase
        {
            const char* state;
            const char* id;
            const char* title;
            const char* onOffId;
            const char* modeId;
            float value;      // main parameter, own range
            float onOff;      // on/off parameter (when there is one)
            float mode;       // mode parameter (when there is one)
            Look look;
            Action action;
        };
        const SliderCase cases[] = {
            { "idle", "delayMix", "delay", "delayOn", "", 0.35f, 1.0f, 0.0f, Look::full, Action::none },
            { "hover", "reverbMix", "reverb", "reverbOn", "", 0.5f, 1.0f, 0.0f, Look::full, Action::hover },
            { "dragged", "chorusMix", "chorus", "chorusOn", "", 0.6f, 1.0f, 0.0f, Look::full, Action::drag },
            { "off", "compMix", "compressor", "compOn", "", 0.5f, 0.0f, 0.0f, Look::full, Action::none },
            { "with mode dots", "movementVolume", "pianist", "movementOn", "movementIntensity", 0.55f, 1.0f, 2.0f,
              Look::full, Action::none },
            { "bipolar", "micCloseGain", "close mic", "", "", 12.0f, 0.0f, 0.0f, Look::full, Action::bipolar },
            { "muted at zero", "sympatheticAmount", "resonance", "", "", 0.0f, 0.0f, 0.0f, Look::full, Action::none },
            { "compact", "lofiAmount", "lofi", "lofiOn", "", 0.4f, 1.0f, 0.0f, Look::compact, Action::none },
            { "compact, hover", "lofiAmount", "lofi", "lofiOn", "", 0.4f, 1.0f, 0.0f, Look::compact, Action::hover },
            { "compact, off", "satDrive", "saturation", "satOn", "", 0.4f, 0.0f, 0.0f, Look::compact, Action::none },
        };

        sheet.section ("fill slider", u8text ("FillSlider 252 \xc3\x97 36 (compact 220 \xc3\x97 22), each with its "
                                                     "on/off parameter or its mute dot"));
        sheet.grid ((int) std::size (cases), 4, 268, 76, [&] (int i, juce::Rectangle<int> cell) {
            const auto& c = cases[i];
            setParameter (state, c.id, c.value);
            // An empty id means the slider has no such parameter; only its first character is
            // tested.
            if (*c.onOffId != 0)
                setParameter (state, c.onOffId, c.onOff);
            if (*c.modeId != 0)
                setParameter (state, c.modeId, c.mode);

            // The parameters are set before the slider is built, so it starts at the case's
            // values.
            FillSlider slider (state, c.id, c.title, c.onOffId, c.modeId);
            stage.addAndMakeVisible (slider);
            const bool compact = c.look == Look::compact;
            slider.setSize (compact ? 220 : 252, compact ? 22 : 36);
            slider.setCompact (compact);
            // The slider's centre, for hover; the drag case keeps its height but moves to 60 % of
            // the width.
            const juce::Point<float> inside ((float) slider.getWidth() * 0.5f, (float) slider.getHeight() * 0.5f);
            switch (c.action)
            {
                case Action::hover:
                    slider.mouseEnter (mouseEventAt (slider, inside));
                    letControlEasesFinish();
                    break;
                case Action::drag:
                {
                    // A press at 60 % of the width jumps the value there and holds it.
                    const juce::Point<float> at ((float) slider.getWidth() * 0.6f, inside.y);
                    slider.mouseEnter (mouseEventAt (slider, at));
                    slider.mouseDown (mouseEventAt (slider, at, juce::ModifierKeys::leftButtonModifier));
                    letControlEasesFinish();
                    break;
                }
                case Action::bipolar:
                    slider.setBipolar();
                    break;
                case Action::none:
                    break;
            }
            drawControlCell (g, slider, cell, scale, c.state, plainValueText (state, c.id));
            // Releases at the same point as the press, after the snapshot.
            if (c.action == Action::drag)
                slider.mouseUp (mouseEventAt (slider, { (float) slider.getWidth() * 0.6f, inside.y }));
        });
    }

    void drawStepperSection (Sheet& sheet, juce::LookAndFeel& lookAndFeel, KelvoProcessor& processor, float scale)
    {
        auto& g = sheet.graphics();
        auto& state = processor.parameters;
        ControlsStage stage (lookAndFeel);

        enum class Hover { none, left, right };
        struct StepperCase
        {
            const char* state;
            const char* id; // empty: a list stepper
            Hover hover;
        };
        const StepperCase cases[] = {
            { "idle", "filterMode", Hover::none },
            { "hover on previous", "filterMode", Hover::left },
            { "hover on next", "filterMode", Hover::right },
            { "idle", "delaySync", Hover::none },
            { "list: temperament", "", Hover::none },
            { "list: root", "", Hover::right },
        };

        sheet.section ("choice stepper", u8text ("ChoiceStepper 150 \xc3\x97 24: bound to a choice parameter, or over a list"));
        sheet.grid ((int) std::size (cases), 6, 176, 70, [&] (int i, juce::Rectangle<int> cell) {
            const auto& c = cases[i];
            std::unique_ptr<ChoiceStepper> stepper;
            juce::String detail;
            // A non-empty id binds the stepper to that choice parameter; the two list cases are
            // told apart by their place in the array, so index 4 must stay the temperament case
            // and reordering the cases would swap them.
            if (*c.id != 0)
            {
                stepper = makeParameterStepper (state, c.id);
                detail = plainValueText (state, c.id);
            }
            else if (i == 4)
            {
                // Fixed index getters and setters that do nothing, so the list steppers show one
                // entry and change nothing.
                stepper = makeListStepper (temperamentDisplayNames(), [] { return 2; }, [] (int) {});
                detail = "temperamentDisplayNames, index 2";
            }
            else
            {
                stepper = makeListStepper (pitchClassNames(), [] { return 9; }, [] (int) {});
                detail = "pitchClassNames, index 9";
            }
            stage.addAndMakeVisible (*stepper);
            stepper->setSize (150, 24);
            if (c.hover != Hover::none)
            {
                // 10 and 140 are 10 units in from each end of the 150-unit stepper, over the
                // previous and next halves.
                const float x = c.hover == Hover::left ? 10.0f : 140.0f;
                stepper->mouseMove (mouseEventAt (*stepper, { x, 12.0f }));
                // The hover ease runs on its own timer, so the message loop is pumped before the
                // snapshot.
                letControlEasesFinish();
            }
            drawControlCell (g, *stepper, cell, scale, c.state, detail);
        });
    }

    void drawMenuSection (Sheet& sheet, SallowenLookAndFeel& lookAndFeel, const std::vector<std::vector<MenuLine>>& menus,
                          const juce::StringArray& captions, const juce::StringArray& details, float scale)
    {
        auto& g = sheet.graphics();
        sheet.section ("popup menus", "drawn through the look-and-feel's menu methods (not a real menu)");

        // The cells are as tall as the tallest menu needs above its caption, so that no menu runs into its
        // caption; a menu wider than its cell is shown smaller (its caption says so) rather than cut.
        constexpr int cellWidth = 262, menuInset = 8, menuTop = 6, captionGap = 6;
        // Two passes: every menu is rendered and fitted first to find the tallest, then one grid
        // is drawn with a single cell height for all.
        std::vector<juce::Image> images;
        float tallest = 0.0f;
        for (const auto& menu : menus)
        {
            images.push_back (renderMenu (lookAndFeel, menu, scale));
            // The width a menu may take is the cell less its inset on both sides, 262 − 16 = 246.
            tallest = juce::jmax (tallest, menuAreaInCell (images.back(), scale, cellWidth - 2 * menuInset).getHeight());
        }
        // The drawing area holds the tallest fitted menu plus the top offset and the gap above the
        // caption, 6 + 6.
        const int drawingHeight = (int) std::ceil (tallest) + menuTop + captionGap;
        const int cellHeight = cellHeightFor (drawingHeight);
        sheet.grid ((int) menus.size(), 4, cellWidth, cellHeight, [&] (int i, juce::Rectangle<int> cell) {
            const auto area = cellDrawingArea (cell);
            const auto& image = images[(size_t) i];
            const auto size = menuAreaInCell (image, scale, cellWidth - 2 * menuInset);
            drawImageOpaque (g, image, size.withPosition (area.toFloat().getTopLeft()
                                                          + juce::Point<float> ((float) menuInset, (float) menuTop)));
            // A menu counts as shrunk when its fitted width is under its natural width in sheet
            // units, pixels divided by scale, less half a unit; for example a 600-pixel image at
            // scale 2 is 300 units, more than 246, so its caption says it is shown smaller.
            const bool shrunk = size.getWidth() < (float) image.getWidth() / scale - 0.5f;
            drawCaption (g, cell, captions[i], shrunk ? details[i] + " (shown smaller)" : details[i]);
        });
    }
}

juce::Image renderControlsSheet (float scale)
{
    Sheet sheet ("controls", "each control in its states, bound to a real processor's parameter state; hover and "
                             "press are eased to the end before drawing",
                 sheetWidth, scale);

    // A real processor, so parameter ranges, value text and the learn manager are its own.
    KelvoProcessor processor;
    SallowenLookAndFeel lookAndFeel;

    std::vector<std::vector<MenuLine>> menus;
    juce::StringArray captions, details;

    // Runs first because it fills menus, captions and details for the menu section at the end.
    drawKnobSection (sheet, lookAndFeel, processor, scale, menus, captions, details);
    drawFillSliderSection (sheet, lookAndFeel, processor, scale);
    drawStepperSection (sheet, lookAndFeel, processor, scale);
    drawButtonSections (sheet, lookAndFeel, scale);
    drawMasterFaderSection (sheet, lookAndFeel, processor, scale);
    drawTooltipSection (sheet, lookAndFeel, scale);

    // A hand-built menu appended after the knob menus; its caption and detail are added right
    // after so the three lists stay the same length.
    menus.push_back ({ { MenuLine::header, "temperament" },
                       { MenuLine::item, "equal", true, false, true },
                       { MenuLine::item, "just", true, true, false },
                       { MenuLine::item, "werckmeister iii" },
                       { MenuLine::separator, {} },
                       { MenuLine::item, "load scala file...", false } });
    captions.add ("header, ticked, highlighted, separator");
    details.add ("\"load scala file...\" inactive");
    // Drawn last, once every menu has been collected.
    drawMenuSection (sheet, lookAndFeel, menus, captions, details, scale);
    return sheet.finish();
}
} // namespace gallery
