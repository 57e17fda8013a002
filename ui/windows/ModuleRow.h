#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>
#include "ui/toolkit/ChoiceStepper.h"
#include "ui/toolkit/FillSlider.h"
#include "ui/toolkit/HoverAnimator.h"

/** One labelled line of a door window: a sound module's main control (a fill slider that carries the title and
    the on/off dot, or a choice stepper beside a title the row draws itself), and extra controls that show only
    while the row is open. A row with extras draws a chevron at its right end that opens and closes it.

    Message thread only: every function below, the constructors and the destructor. */
class ModuleRow : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    /** Heights of a row in a window's layout. */
    static constexpr int closedHeightCompact = 28;
    static constexpr int closedHeightNormal = 42;
    static constexpr int openHeightCompact = 62;
    static constexpr int openHeightNormal = 76;

    /** A parameter row: a stepper over the choice parameter when isStepper is set, else a fill slider with the
        title and the optional on/off and mode parameters (empty ids mean none). */
    ModuleRow (juce::AudioProcessorValueTreeState& state, bool isStepper, const juce::String& parameterId,
               const juce::String& title, const juce::String& onOffParameterId = {},
               const juce::String& modeParameterId = {});
    /** A list row: a stepper over the names, reading and setting the index through the two functions. */
    ModuleRow (juce::AudioProcessorValueTreeState& state, const juce::String& title, juce::StringArray names,
               std::function<int()> currentIndex, std::function<void (int)> onChange);
    ~ModuleRow() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Opens (extras fade in over 120 ms) or closes (extras hide at once) the row; nothing when unchanged. */
    void setExpanded (bool shouldBeOpen);
    /** Appends a hidden fill slider on the parameter as an extra; it takes the row's current tooltip. */
    void addSlider (const juce::String& parameterId, const juce::String& label, bool dimAtZero);
    /** Appends an owned component (in practice a stepper) as a hidden extra. Extras are found by component ID:
        a slider extra carries its parameter id, a control keeps an ID it already has or gets "extra" + its index
        among the extras (0 for the first). The main control is "mainSlider" or "mainStepper". */
    void addControl (std::unique_ptr<juce::Component> control);
    void setSecondLabel (const juce::String& text);
    /** Sets the tooltip of the row, its main control and every extra that takes one. */
    void setRowTooltip (const juce::String& text);
    /** The main slider's value 0 is a normal setting: it never shows as off. */
    void clearSliderAccent();
    void makeSliderBipolar();
    /** The door windows' style; once set it stays. */
    void setCompact();

    /** The height this row wants in a window's layout, from its open and compact state. */
    int getRowHeight() const noexcept;

    bool isExpanded() const noexcept { return open; }
    bool isCompact() const noexcept { return compact; }
    bool hasExtras() const noexcept { return ! extras.empty(); }
    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getSecondLabel() const noexcept { return secondLabel; }
    FillSlider* getMainSlider() const noexcept { return mainSlider.get(); }
    ChoiceStepper* getMainStepper() const noexcept { return mainStepper.get(); }
    const std::vector<std::unique_ptr<juce::Component>>& getExtras() const noexcept { return extras; }
    juce::Rectangle<int> getIndicatorRect() const noexcept { return indicatorRect; }
    juce::Rectangle<int> getToggleRect() const noexcept { return toggleRect; }
    juce::Rectangle<int> getTitleRect() const noexcept { return titleRect; }
    juce::Rectangle<int> getSecondLabelRect() const noexcept { return secondLabelRect; }
    juce::Rectangle<int> getStepperRect() const noexcept { return stepperRect; }
    /** Whether the pointer is over the open toggle of a row with extras. */
    bool isHovered() const noexcept { return hover; }
    /** The chevron's highlight (0..1) and the open state's ease (0 closed .. 1 open), which also fades the extras
        in. Tests and the gallery drive them with HoverAnimator::advance or jumpTo. */
    HoverAnimator& getHoverAnimator() noexcept { return hoverAnimator; }
    HoverAnimator& getOpenAnimator() noexcept { return openAnimator; }

    /** The width of each of count extras sharing an extras band that is bandWidth wide: (band - 16 for each of
        the count - 1 gaps) / count, never wider than the band nor below 0. It is computed once, from the whole
        band, and every extra gets it; it is not recomputed from what is left of the band as each extra is placed
        (which would make each extra narrower than the one before). */
    static int extraWidthFor (int bandWidth, int count) noexcept;

    /** Called with the row after the user toggled it open or closed; the window installs its accordion. */
    std::function<void (ModuleRow*)> onExpand;
    /** Hand-drawn divider under a compact row. */
    bool showDivider = true;

private:
    juce::AudioProcessorValueTreeState& state;
    juce::String title;
    std::unique_ptr<FillSlider> mainSlider;
    std::unique_ptr<ChoiceStepper> mainStepper;
    std::vector<std::unique_ptr<juce::Component>> extras;
    juce::String secondLabel;
    bool open = false, hover = false, compact = false;
    HoverAnimator hoverAnimator { 0.0f, 120 }, openAnimator { 0.0f, 120 };
    juce::Rectangle<int> indicatorRect, toggleRect, titleRect, secondLabelRect, stepperRect;
    juce::Font titleFont, secondFont;

    void initialise();
    void addExtra (std::unique_ptr<juce::Component> control);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleRow)
};
