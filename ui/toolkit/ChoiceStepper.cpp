/*
 * Draws one entry of a short list between a previous and a next arrow, and moves it by one on a
 * click, a wheel turn or a call to step. In list mode the index lives here: step wraps it and
 * hands it to the change callback, and syncIndex re-reads it from the getter. In parameter mode
 * the parameter owns the value: step sends one complete gesture through the attachment, and the
 * attachment's callback then moves index and repaints. resized splits the width into thirds,
 * mouseMove eases the two hover animators by those thirds, and paint draws the arrows in their
 * blended colours and the entry text across the whole bounds.
 */
#include "ui/toolkit/ChoiceStepper.h"
#include "ui/toolkit/ParameterGestures.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/Typefaces.h"

namespace
{
    /** Hover glow of an arrow: quick enough to follow the pointer across the three thirds. */
    constexpr int arrowHoverEaseMs = 120;
    /** The arrows' size in design pixels: small beside the 12.5-pixel entry text. */
    constexpr int arrowIconSize = 12;
    // Height of the entry text in design pixels; the arrows' size is chosen against it.
    constexpr float entryFontHeight = 12.5f;
    /** Wheel travel per step: a typical notch (about 0.25 to 0.3) moves one entry, a flick moves several. */
    constexpr float wheelTravelPerStep = 0.25f;

    /** The arrows and the text at rest (a secondary value); arrows brighten towards light cream on hover. */
    const juce::Colour restColour = palette::creamAt (0x8c);
    const juce::Colour& hoverColour = palette::lightCream;

    // Wraps value into 0 .. count - 1, negatives too: % keeps the sign of value, so wrapIndex (-1,
    // 5) gets r = -1 and returns 4, and wrapIndex (5, 5) returns 0. count must be positive; step
    // returns before calling it when the list is empty.
    int wrapIndex (int value, int count)
    {
        const int r = value % count;
        return r < 0 ? r + count : r;
    }

    /** A getter's index on a list of count entries: 0 below the list (or for an empty one), the last past it. */
    int clampToList (int value, int count)
    {
        if (value < 0 || count <= 0)
            return 0;
        // clampToList (7, 3) gives 2, clampToList (-1, 3) gives 0.
        return juce::jmin (value, count - 1);
    }
}

// Message thread.
ChoiceStepper::ChoiceStepper (juce::StringArray itemsToShow, std::function<int()> currentIndexGetter,
                              std::function<void (int)> changeCallback)
    : items (std::move (itemsToShow)),
      currentIndex (std::move (currentIndexGetter)),
      onChange (std::move (changeCallback)),
      listMode (true),
      leftHover (0.0f, arrowHoverEaseMs),
      rightHover (0.0f, arrowHoverEaseMs)
{
    // The getter is optional: without one the stepper starts at the first entry.
    index = clampToList (currentIndex != nullptr ? currentIndex() : 0, items.size());
    initialiseLook();
}

// Message thread.
ChoiceStepper::ChoiceStepper (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId)
    : leftHover (0.0f, arrowHoverEaseMs),
      rightHover (0.0f, arrowHoverEaseMs)
{
    // The cast gives null for an unknown id or a parameter that is not a choice; then no
    // attachment is made, listMode keeps its default false, entryCount gives 0 and step returns
    // early.
    choiceParameter = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (parameterId));
    parameterState = &state;

    if (choiceParameter != nullptr)
    {
        attachment = std::make_unique<juce::ParameterAttachment> (
            *choiceParameter,
            [this] (float value)
            {
                const int n = entryCount();
                // The attachment hands over the denormalised value, for a choice parameter the
                // entry's number as a float; it is rounded and clamped to the choices before it
                // replaces index.
                const int newIndex = juce::jlimit (0, juce::jmax (0, n - 1), juce::roundToInt (value));
                if (newIndex != index)
                {
                    index = newIndex;
                    repaint();
                }
            },
            state.undoManager);
        // Pulls the parameter's current value into index now, so the first paint shows the saved
        // choice rather than entry 0.
        attachment->sendInitialUpdate();
    }

    initialiseLook();
}

ChoiceStepper::~ChoiceStepper() = default;

void ChoiceStepper::initialiseLook()
{
    font = sansFont (entryFontHeight);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Each animator repaints only its own third while it eases, so a hover change does not redraw
    // the text.
    leftHover.onChange = [this] { repaint (leftArea); };
    rightHover.onChange = [this] { repaint (rightArea); };
}

int ChoiceStepper::entryCount() const
{
    if (listMode)
        return items.size();
    return choiceParameter != nullptr ? choiceParameter->choices.size() : 0;
}

// Message thread.
juce::String ChoiceStepper::getShownText() const
{
    // entries is null only for a parameter stepper without a choice parameter; isPositiveAndBelow
    // also covers an empty list.
    const juce::StringArray* entries = listMode ? &items
                                                : (choiceParameter != nullptr ? &choiceParameter->choices : nullptr);
    if (entries == nullptr || ! juce::isPositiveAndBelow (index, entries->size()))
        return {};
    return (*entries)[index].toLowerCase();
}

// Message thread.
void ChoiceStepper::step (int delta)
{
    const int n = entryCount();

    if (listMode)
    {
        if (n <= 0)
            return;
        // With three entries at index 2, step (1) gives 0 and step (-1) from 0 gives 2.
        index = wrapIndex (index + delta, n);
        if (onChange != nullptr)
            onChange (index);
        repaint();
        return;
    }

    if (attachment == nullptr || n <= 0)
        return;

    // One complete gesture: the attachment begins a new undo transaction for it, and its callback moves `index`.
    attachment->setValueAsCompleteGesture ((float) wrapIndex (index + delta, n));
    recordGestureForUndo (*parameterState);
}

// Message thread.
void ChoiceStepper::syncIndex()
{
    // In parameter mode the attachment keeps index current, so there is nothing to re-read.
    if (! listMode || currentIndex == nullptr)
        return;

    const int newIndex = clampToList (currentIndex(), items.size());
    if (newIndex != index)
    {
        index = newIndex;
        repaint();
    }
}

void ChoiceStepper::resized()
{
    const int w = getWidth(), h = getHeight();
    // A width of 100 gives thirds of 33: left covers 0 .. 32, right 67 .. 99, and the 34 pixels
    // between belong to neither.
    const int third = juce::jmax (0, w / 3);
    leftArea = { 0, 0, third, h };
    rightArea = { w - third, 0, third, h };
}

void ChoiceStepper::paint (juce::Graphics& g)
{
    drawIcon (g, iconPrevious, leftArea.toFloat(), arrowIconSize, restColour.interpolatedWith (hoverColour, leftHover.value), 0.0f);
    drawIcon (g, iconNext, rightArea.toFloat(), arrowIconSize, restColour.interpolatedWith (hoverColour, rightHover.value), 0.0f);

    g.setFont (font);
    g.setColour (restColour);
    g.drawText (getShownText(), getLocalBounds(), juce::Justification::centred, false);
}

void ChoiceStepper::mouseMove (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    const int side = leftArea.contains (pos) ? -1 : (rightArea.contains (pos) ? 1 : 0);
    // Only a change of side retargets the animators, so moving within a third does not restart
    // their easing.
    if (side == hoverSide)
        return;

    hoverSide = side;
    leftHover.setTarget (side == -1 ? 1.0f : 0.0f);
    rightHover.setTarget (side == 1 ? 1.0f : 0.0f);
}

void ChoiceStepper::mouseExit (const juce::MouseEvent&)
{
    if (hoverSide == 0)
        return;

    hoverSide = 0;
    leftHover.setTarget (0.0f);
    rightHover.setTarget (0.0f);
}

void ChoiceStepper::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    if (leftArea.contains (pos))
        step (-1);
    else if (rightArea.contains (pos))
        step (1);
    else
        step (pos.x < getWidth() / 2 ? -1 : 1);
}

void ChoiceStepper::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Wheel travel piles up across events: deltaY 0.3 makes one step and keeps 0.05; a following
    // 0.2 brings it to 0.25 and makes another. A reversed wheel has its delta's sign flipped
    // first.
    float a = wheelAccumulator + (wheel.isReversed ? -wheel.deltaY : wheel.deltaY);

    while (a >= wheelTravelPerStep)
    {
        step (1);
        a -= wheelTravelPerStep;
    }
    while (a <= -wheelTravelPerStep)
    {
        step (-1);
        a += wheelTravelPerStep;
    }

    // The remainder, always strictly between minus and plus one step's travel, waits for the next
    // event.
    wheelAccumulator = a;
}

// Message thread.
std::unique_ptr<ChoiceStepper> makeListStepper (juce::StringArray items, std::function<int()> currentIndex,
                                                std::function<void (int)> onChange)
{
    return std::make_unique<ChoiceStepper> (std::move (items), std::move (currentIndex), std::move (onChange));
}

// Message thread.
std::unique_ptr<ChoiceStepper> makeParameterStepper (juce::AudioProcessorValueTreeState& state,
                                                     const juce::String& parameterId)
{
    return std::make_unique<ChoiceStepper> (state, parameterId);
}
