#pragma once

// Shared pieces of the door-window tests: a face-sized parent to hang a window in (the backdrop snapshots what
// lies behind the window), a clock the tests advance, synthesised mouse events and key presses.

#include "processor/ParameterHost.h"
#include "ui/windows/V2Window.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <map>
#include <ostream>

namespace juce
{
    /** Readable rectangles in failure messages. */
    template <typename T>
    void PrintTo (const Rectangle<T>& r, std::ostream* os) { *os << r.toString(); }
}

namespace windowtest
{
    constexpr int faceWidth = 1134;

    /** The face stand-in: a bright ground, so that a frosted snapshot of it is not empty. */
    class Face : public juce::Component
    {
    public:
        explicit Face (int height) { setSize (faceWidth, height); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff806040)); }
    };

    /** A clock that moves only when told to. */
    struct ManualClock
    {
        juce::uint32 nowMs = 100000;
        void attachTo (V2Window& w) { w.clock = [this] { return nowMs; }; }
        /** Moves the clock and runs one animation tick, as the window's timer would. */
        void tick (V2Window& w, juce::uint32 deltaMs)
        {
            nowMs += deltaMs;
            w.timerCallback();
        }
    };

    /** Hangs the window hidden over the whole face, as the face does. */
    inline void mount (Face& face, V2Window& window)
    {
        face.addChildComponent (window);
        window.setBounds (face.getLocalBounds());
    }

    inline juce::MouseEvent mouseAt (juce::Component& target, juce::Point<float> position, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position,
                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
                 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, position, now, clicks, false };
    }

    /** A press and release on whichever component JUCE would deliver a click at that point of root to
        (hit tests included), in that component's coordinates. Returns the component that got it. */
    inline juce::Component* clickAt (juce::Component& root, juce::Point<int> pointInRoot)
    {
        auto* target = root.getComponentAt (pointInRoot);
        if (target == nullptr)
            return nullptr;
        const auto local = target->getLocalPoint (&root, pointInRoot).toFloat();
        target->mouseDown (mouseAt (*target, local));
        target->mouseUp (mouseAt (*target, local));
        return target;
    }

    /** Every parameter's normalised value, by id. */
    inline std::map<juce::String, float> parameterSnapshot (juce::AudioProcessor& processor)
    {
        std::map<juce::String, float> values;
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                values[ranged->getParameterID()] = ranged->getValue();
        return values;
    }

    /** The ids whose value differs between two snapshots. */
    inline juce::StringArray changedParameters (const std::map<juce::String, float>& before,
                                                const std::map<juce::String, float>& after)
    {
        juce::StringArray ids;
        for (const auto& [id, value] : after)
            if (before.count (id) == 0 || before.at (id) != value)
                ids.add (id);
        return ids;
    }
}
