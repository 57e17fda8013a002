#pragma once

// Input as the system delivers it: a component put on the desktop as a window of its own (under Xvfb) and mouse
// wheel events and clicks posted through its peer, so that JUCE finds the component under the pointer, sets the
// modifier keys and hands the event on as it does in use.

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>
#include <functional>

namespace peerevents
{
    /** Under Xvfb a console test binary only gets JUCE's lenient X error handler when it counts as a standalone
        app; set before main, so that a component can go on the desktop. */
    inline const bool consoleCountsAsApp = []
    {
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        return true;
    }();

    /** Puts the component on the desktop as a temporary window; false when it got no peer. */
    inline bool putOnDesktop (juce::Component& window)
    {
        if (! consoleCountsAsApp)
            return false;
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
        return window.getPeer() != nullptr;
    }

    /** Takes the component off the desktop again and lets go of the modifier keys. */
    inline void takeOffDesktop (juce::Component& window)
    {
        juce::ModifierKeys::currentModifiers = {};
        if (window.isOnDesktop())
            window.removeFromDesktop();
    }

    /** One wheel event at a point of the window (in its own coordinates) with these modifier keys held, afterMs
        after the one before (by the events' own times, which the controls read). */
    inline void wheel (juce::Component& window, juce::Point<float> at, float deltaY, juce::ModifierKeys mods = {},
                       int afterMs = 20)
    {
        static juce::int64 eventTime = juce::Time::currentTimeMillis();
        eventTime += afterMs;
        juce::Desktop::setMousePosition (window.localPointToGlobal (at).roundToInt());
        juce::ModifierKeys::currentModifiers = mods;
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        window.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, eventTime, details);
        juce::ModifierKeys::currentModifiers = {};
    }

    /** A left click at a point of the window (in its own coordinates): the pointer moves there, presses and lets
        go, each event 20 ms after the one before by the events' own times (far enough apart to be no double
        click of the click before). */
    inline void click (juce::Component& window, juce::Point<float> at)
    {
        static juce::int64 eventTime = juce::Time::currentTimeMillis();
        juce::Desktop::setMousePosition (window.localPointToGlobal (at).roundToInt());
        for (const auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 juce::ModifierKeys() })
        {
            eventTime += 20;
            juce::ModifierKeys::currentModifiers = mods;
            window.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                                juce::MouseInputSource::defaultPressure, 0.0f, eventTime);
        }
        juce::ModifierKeys::currentModifiers = {};
    }

    /** Runs of wheel events, each from the middle of the range up and then down, over a control that steps 0.02 of
        its range per unit of wheel travel (a tenth of that with shift) on a parameter that moves in hundredths.
        Snapped one by one, the small steps would be lost or each made a whole hundredth; carried, they add up to
        the travel they stand for. */
    inline void expectWheelRunsAddUp (juce::Component& window, juce::Point<float> at,
                                      const std::function<void (float)>& startAt,
                                      const std::function<float()>& normalised)
    {
        struct Run { const char* what; float deltaY; juce::ModifierKeys mods; int events; float travel; };
        const Run runs[] {
            { "a touchpad's small steps", 0.05f, {}, 10, 0.01f },                                // 0.001 each
            { "shift notches of a wheel", 0.25f, juce::ModifierKeys::shiftModifier, 8, 0.004f }, // 0.0005 each
            { "plain notches", 0.25f, {}, 4, 0.02f },                                            // 0.005 each
        };
        for (const auto& r : runs)
        {
            SCOPED_TRACE (r.what);
            for (const float direction : { 1.0f, -1.0f })
            {
                startAt (0.5f);
                for (int i = 0; i < r.events; ++i)
                    wheel (window, at, direction * r.deltaY, r.mods);
                // Within half a hundredth of the travel: the value is on the parameter's grid.
                EXPECT_NEAR (normalised(), 0.5f + direction * r.travel, 0.0051f) << direction;
            }
        }
    }
}
