// faders.png: the face's microphone fader row and its noise-character knob in their states (idle, hover, dragged,
// typing, dimmed and off per moment character, extremes; each noise character, arrow hover, the level turned, the
// brighter name of the record character), each bound to a parameter state of its own and drawn on the card colour
// at the design size, 0.8x and 1.6x. Every case is set up once and drawn at the three sizes; the fader row's and
// the arrows' eases are set to their end through their animators, the knob's own eases run on the message loop
// once for all cases.

#include "tools/gallery/GallerySheet.h"

#include "processor/ParameterHost.h"
#include "ui/toolkit/SallowenLookAndFeel.h"
#include "ui/windows/MicFaderRow.h"
#include "ui/windows/NoiseMacroKnob.h"

#include <memory>
#include <vector>

namespace gallery
{
namespace
{
    /** A fader row as wide as the piano on the face at the design size. */
    constexpr int faderRowWidth = 400;
    /** The noise knob's size on the face (the knob row's 70 px, 124 px tall). */
    constexpr int noiseKnobWidth = 70;
    constexpr int noiseKnobHeight = 124;
    /** Space between a cell's card and the control drawn on it. */
    constexpr int faderCellPadding = 8;
    /** Knob cells are as wide as their captions need. */
    constexpr int knobCellWidth = 134;
    /** Long enough for the knob's own 120 ms hover and press eases to end on a busy machine. */
    constexpr int faderEaseWaitMs = 220;

    /** The parent the controls are drawn in: it carries the editor's look-and-feel (the typed-value editor). */
    struct FaderStage : public juce::Component
    {
        explicit FaderStage (juce::LookAndFeel& look)
        {
            setLookAndFeel (&look);
            setSize (800, 400);
        }
        ~FaderStage() override { setLookAndFeel (nullptr); }
    };

    void setPlain (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue)
    {
        if (auto* p = state.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    /** One prepared case: its own parameters, the control in its state, and the caption. */
    struct Prepared
    {
        std::unique_ptr<ParameterHost> host;
        std::unique_ptr<juce::Component> control;
        juce::String state, detail;
    };

    juce::MouseEvent press (juce::Component& c, juce::Point<float> p, int clicks = 1)
    {
        return mouseEventAt (c, p, juce::ModifierKeys::leftButtonModifier, clicks);
    }

    //==========================================================================
    enum class FaderAction { idle, hover, drag, edit, mist, onlyClose, allOff, extremes };

    struct FaderCase
    {
        const char* state;
        const char* detail;
        FaderAction action;
    };

    const FaderCase faderCases[] = {
        { "idle", "close 0 dB, overhead and room " "\xe2\x88\x92" "10 dB", FaderAction::idle },
        { "hover", "overhead lit: name and value brighter", FaderAction::hover },
        { "dragged", "close pulled up, held: its value in amber", FaderAction::drag },
        { "typing a value", "double click on room: the editor over its value", FaderAction::edit },
        { "dimmed (mist)", "all three faders dimmed", FaderAction::mist },
        { "overhead and room off (tape, record)", "off: faint, handle parked, a dash", FaderAction::onlyClose },
        { "all off (first light)", "nothing to take", FaderAction::allOff },
        { "extremes", "close " "\xe2\x88\x92" "60, overhead +24, room at the 0 dB tick", FaderAction::extremes },
    };

    Prepared prepareFader (FaderStage& stage, const FaderCase& c)
    {
        Prepared p;
        p.host = std::make_unique<ParameterHost>();
        auto& state = p.host->parameters;
        setPlain (state, "micCloseGain", 0.0f);
        setPlain (state, "micOverGain", -10.0f);
        setPlain (state, "micRoomGain", -10.0f);
        if (c.action == FaderAction::extremes)
        {
            setPlain (state, "micCloseGain", -60.0f);
            setPlain (state, "micOverGain", 24.0f);
            setPlain (state, "micRoomGain", 0.0f);
        }

        auto row = std::make_unique<MicFaderRow> (state);
        stage.addAndMakeVisible (*row);
        row->setSize (faderRowWidth, MicFaderRow::rowHeight);

        const auto lineY = [] (int i) { return (float) (MicFaderRow::linePitch * i + MicFaderRow::lineHeight / 2); };
        switch (c.action)
        {
            case FaderAction::hover:
                row->mouseMove (mouseEventAt (*row, { 200.0f, lineY (1) }));
                row->getHoverAnimator (1).jumpTo (1.0f);
                break;
            case FaderAction::drag:
            {
                const auto& track = row->getFader (0).track;
                const float x = track.getX() + track.getWidth() * (66.0f / 84.0f);
                row->mouseMove (mouseEventAt (*row, { x, lineY (0) }));
                row->getHoverAnimator (0).jumpTo (1.0f);
                row->mouseDown (press (*row, { x, lineY (0) })); // the drag stays held while the cell is drawn
                break;
            }
            case FaderAction::edit:
                row->mouseDoubleClick (press (*row, { 20.0f, lineY (2) }, 2));
                break;
            case FaderAction::mist:
                for (int i = 0; i < MicFaderRow::numFaders; ++i)
                    row->setFaderState (i, MicFaderRow::dimmed);
                break;
            case FaderAction::onlyClose:
                row->setFaderState (1, MicFaderRow::off);
                row->setFaderState (2, MicFaderRow::off);
                break;
            case FaderAction::allOff:
                for (int i = 0; i < MicFaderRow::numFaders; ++i)
                    row->setFaderState (i, MicFaderRow::off);
                break;
            case FaderAction::idle:
            case FaderAction::extremes:
                break;
        }

        p.control = std::move (row);
        p.state = c.state;
        p.detail = u8text (c.detail);
        return p;
    }

    //==========================================================================
    enum class KnobAction { none, hoverLeft, hoverRight, turning, recordName };

    struct KnobCase
    {
        const char* state;
        const char* detail;
        int type;
        float level;
        KnobAction action;
    };

    const KnobCase knobCases[] = {
        { "vinyl", "lofiHiss 0.35", 0, 0.35f, KnobAction::none },
        { "tape", "tapeNoise 0.5", 1, 0.5f, KnobAction::none },
        { "room", "ambientNoise 0.2", 2, 0.2f, KnobAction::none },
        { "hover, left arrow", "tape: the arrow and name lit", 1, 0.5f, KnobAction::hoverLeft },
        { "hover, right arrow", "tape: the arrow and name lit", 1, 0.5f, KnobAction::hoverRight },
        { "turning the level", "tape: dial pressed", 1, 0.5f, KnobAction::turning },
        { "the record's name", "vinyl: name at rest 0.55", 0, 0.35f, KnobAction::recordName },
        { "silent", "room at 0", 2, 0.0f, KnobAction::none },
    };

    Prepared prepareKnob (FaderStage& stage, const KnobCase& c)
    {
        Prepared p;
        p.host = std::make_unique<ParameterHost>();
        auto& state = p.host->parameters;
        setPlain (state, "noiseType", (float) c.type);
        for (int i = 0; i < NoiseMacroKnob::numCharacters; ++i)
            setPlain (state, NoiseMacroKnob::levelParameterId (i), i == c.type ? c.level : 0.0f);

        auto knob = std::make_unique<NoiseMacroKnob> (state);
        stage.addAndMakeVisible (*knob);
        knob->setSize (noiseKnobWidth, noiseKnobHeight);

        const float stripY = (float) knob->getStripRect().getCentreY();
        switch (c.action)
        {
            case KnobAction::hoverLeft:
                knob->mouseMove (mouseEventAt (*knob, { 6.0f, stripY }));
                knob->getLeftHover().jumpTo (1.0f);
                break;
            case KnobAction::hoverRight:
                knob->mouseMove (mouseEventAt (*knob, { (float) noiseKnobWidth - 6.0f, stripY }));
                knob->getRightHover().jumpTo (1.0f);
                break;
            case KnobAction::turning:
            {
                auto& dial = knob->getKnob (c.type);
                auto& slider = dial.getSlider();
                const auto centre = slider.getLocalBounds().toFloat().getCentre();
                dial.mouseEnter (mouseEventAt (slider, centre));
                dial.mouseDown (press (slider, centre));
                break;
            }
            case KnobAction::recordName:
                knob->labelAlpha = 0.55f;
                break;
            case KnobAction::none:
                break;
        }

        p.control = std::move (knob);
        p.state = c.state;
        p.detail = c.detail;
        return p;
    }

    //==========================================================================
    /** Draws one prepared case on a card-coloured cell, scaled by factor, its caption under it. */
    void drawCell (juce::Graphics& g, const Prepared& p, juce::Rectangle<int> cell, float sheetScale, float factor)
    {
        auto& control = *p.control;
        const auto area = cellDrawingArea (cell);
        g.setColour (juce::Colour (colours::card));
        g.fillRect (area);
        g.setColour (juce::Colour (colours::line));
        g.drawRect (area, 1);

        const auto snapshot = control.createComponentSnapshot (control.getLocalBounds(), true, sheetScale * factor);
        const auto size = juce::Rectangle<float> ((float) control.getWidth() * factor, (float) control.getHeight() * factor);
        drawImageOpaque (g, snapshot, size.withCentre (area.toFloat().getCentre()));
        drawCaption (g, cell, p.state, p.detail);
    }

    void drawScale (Sheet& sheet, const std::vector<Prepared>& faders, const std::vector<Prepared>& knobs, float factor,
                    const juce::String& heading)
    {
        const auto times = u8text ("\xc3\x97");
        sheet.section (heading + u8text (" \xc2\xb7 microphone faders"),
                       "MicFaderRow " + juce::String (faderRowWidth) + times + juce::String (MicFaderRow::rowHeight)
                           + " at " + formatNumber (factor) + times);
        const int faderCellW = juce::roundToInt ((float) faderRowWidth * factor) + 2 * faderCellPadding;
        const int faderCellH = juce::roundToInt ((float) MicFaderRow::rowHeight * factor) + 2 * faderCellPadding + 30;
        const int faderColumns = juce::jmax (1, juce::jmin (3, (sheet.contentWidth() + 24) / (faderCellW + 24)));
        sheet.grid ((int) faders.size(), faderColumns, faderCellW, faderCellH, [&] (int i, juce::Rectangle<int> cell) {
            drawCell (sheet.graphics(), faders[(size_t) i], cell, sheet.scale(), factor);
        });

        sheet.section (heading + u8text (" \xc2\xb7 noise-character knob"),
                       "NoiseMacroKnob " + juce::String (noiseKnobWidth) + times + juce::String (noiseKnobHeight)
                           + " at " + formatNumber (factor) + times);
        const int knobCellW = juce::jmax (knobCellWidth, juce::roundToInt ((float) noiseKnobWidth * factor) + 2 * faderCellPadding);
        const int knobCellH = juce::roundToInt ((float) noiseKnobHeight * factor) + 2 * faderCellPadding + 30;
        sheet.grid ((int) knobs.size(), (int) knobs.size(), knobCellW, knobCellH, [&] (int i, juce::Rectangle<int> cell) {
            drawCell (sheet.graphics(), knobs[(size_t) i], cell, sheet.scale(), factor);
        });
    }
} // namespace

juce::Image renderFadersSheet (float scale)
{
    Sheet sheet ("faders", "the face's microphone faders and noise knob in their states, each on a parameter state of "
                           "its own; eases at their end",
                 sheetWidth, scale);

    SallowenLookAndFeel look;
    FaderStage stage (look);

    std::vector<Prepared> faders, knobs;
    for (const auto& c : faderCases)
        faders.push_back (prepareFader (stage, c));
    for (const auto& c : knobCases)
        knobs.push_back (prepareKnob (stage, c));
    // The dial's own hover and press eases run on timers: once, for every case together.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (faderEaseWaitMs);

    drawScale (sheet, faders, knobs, 1.0f, "design size");
    drawScale (sheet, faders, knobs, 0.8f, u8text ("0.8\xc3\x97"));
    drawScale (sheet, faders, knobs, 1.6f, u8text ("1.6\xc3\x97"));
    return sheet.finish();
}
} // namespace gallery
