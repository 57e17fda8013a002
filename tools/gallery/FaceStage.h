#pragma once

// The stage the door-window sheets draw on: a stand-in of the face (panel background, wordmark, knob rings and the
// door band) with one door window open over it, its animation run to the end on a clock the sheet advances, and
// the helpers that place snapshots of it on a sheet. Message thread.

#include "tools/gallery/GallerySheet.h"

#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/windows/ModuleRow.h"
#include "ui/windows/V2Window.h"

#include <cmath>
#include <memory>

namespace gallery::stage
{
    constexpr int faceWidth = editorWidth;
    // The face's heights: with the on-screen keyboard shown, and without it.
    constexpr int faceHeightWithKeyboard = 585;
    constexpr int faceHeightWithoutKeyboard = 650;
    // Long enough for a 120 ms hover ease to reach its target on a busy machine.
    constexpr int easeWaitMs = 220;
    // Past the end of the 220 ms opening.
    constexpr juce::uint32 pastOpeningMs = 400;
    // Room kept round a card crop so that its shadow shows.
    constexpr int cropShadowRoom = 20;

    inline void letEasesFinish() { juce::MessageManager::getInstance()->runDispatchLoopUntil (easeWaitMs); }

    /** The face behind the windows, reduced to what locates a card: the panel background, the wordmark, the knob
        column and the three door buttons in the band at the bottom right. */
    class FaceStandIn : public juce::Component
    {
    public:
        explicit FaceStandIn (juce::LookAndFeel& look, int height)
        {
            setLookAndFeel (&look);
            setSize (faceWidth, height);
            addAndMakeVisible (background);
            background.setBounds (getLocalBounds());
        }
        ~FaceStandIn() override { setLookAndFeel (nullptr); }

        void paint (juce::Graphics&) override {}

        PanelBackground background;
    };

    /** What the face draws of itself above its background, reduced to a wordmark and five knob rings. */
    class FaceMarks : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override
        {
            g.setColour (juce::Colour (colours::lightCream));
            g.setFont (serifBoldFont (40.0f));
            g.drawText ("kelvo", 32, 18, 300, 50, juce::Justification::centredLeft, false);

            const char* knobs[] = { "tone", "dynamics", "noise", "space", "tune" };
            for (int i = 0; i < 5; ++i)
            {
                const juce::Point<float> centre (130.0f + (float) i * 110.0f, (float) getHeight() - 130.0f);
                g.setColour (juce::Colour (colours::frame));
                g.drawEllipse (juce::Rectangle<float> (64.0f, 64.0f).withCentre (centre), 1.5f);
                g.setFont (sansFont (11.0f).withExtraKerningFactor (0.08f));
                g.setColour (juce::Colour (colours::label));
                g.drawText (knobs[i], juce::Rectangle<int> (100, 16).withCentre ({ (int) centre.x, (int) centre.y + 50 }),
                            juce::Justification::centred, false);
            }
        }
    };

    /** The face's door buttons, which stay above an open window: the band (681, H - 44, 421, 28). */
    class DoorBand : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override
        {
            const char* doors[] = { "workbench", "response", "finish" };
            const int cellWidth = getWidth() / 3;
            for (int i = 0; i < 3; ++i)
            {
                const juce::Rectangle<int> cell (i * cellWidth, 0, cellWidth, getHeight());
                const bool selected = i == selectedDoor;
                g.setFont (serifFont (17.0f));
                g.setColour (juce::Colour (selected ? colours::lightCream : colours::label));
                g.drawText (doors[i], cell, juce::Justification::centred, false);
                if (selected)
                {
                    g.setColour (juce::Colour (colours::amber));
                    g.fillRect (cell.getCentreX() - 24, cell.getBottom() - 3, 48, 1);
                }
            }
        }

        int selectedDoor = -1;
    };

    /** A face of the given height with one door window open over it, the animation run to its end. */
    struct OpenWindow
    {
        OpenWindow (juce::LookAndFeel& look, int height, std::unique_ptr<V2Window> w, int door)
            : face (look, height), window (std::move (w))
        {
            face.addAndMakeVisible (marks);
            marks.setBounds (face.getLocalBounds());
            face.addChildComponent (*window);
            window->setBounds (face.getLocalBounds());
            face.addAndMakeVisible (doors);
            doors.setBounds (681, height - 44, 421, 28);
            doors.selectedDoor = door;
            window->clock = [this] { return clockMs; };
        }

        void open()
        {
            window->open();
            clockMs += pastOpeningMs;
            window->timerCallback();
        }

        void close()
        {
            window->close();
            clockMs += pastOpeningMs;
            window->timerCallback();
        }

        void hoverClose (bool over)
        {
            auto& panel = window->getPanel();
            const auto at = over ? window->getCloseRect().getCentre().toFloat() : juce::Point<float> (60.0f, 60.0f);
            panel.mouseMove (mouseEventAt (panel, at));
            letEasesFinish();
        }

        /** The card with room for its shadow, in face coordinates. */
        juce::Rectangle<int> cardArea() const
        {
            return (window->getCardBounds() + window->getPanel().getPosition()).expanded (cropShadowRoom)
                       .getIntersection (face.getLocalBounds());
        }

        /** The face as it paints, at the scale; the doors only when the whole face is taken. */
        juce::Image snapshot (juce::Rectangle<int> area, float scale)
        {
            doors.setVisible (area == face.getLocalBounds());
            return face.createComponentSnapshot (area, true, scale);
        }

        FaceStandIn face;
        FaceMarks marks;
        std::unique_ptr<V2Window> window;
        DoorBand doors;
        juce::uint32 clockMs = 1000;
    };

    /** Draws a snapshot taken at scale × sheetScale into an area of its design size × scale. */
    inline void drawScaled (juce::Graphics& g, const juce::Image& image, juce::Point<int> topLeft, juce::Rectangle<int> source,
                     float scale)
    {
        const auto area = juce::Rectangle<float> ((float) topLeft.x, (float) topLeft.y, (float) source.getWidth() * scale,
                                                  (float) source.getHeight() * scale);
        g.setColour (juce::Colour (colours::line));
        g.drawRect (area.expanded (1.0f), 1.0f);
        drawImageOpaque (g, image, area);
    }

    /** One whole face with its open window, at the editor's size. */
    inline void drawFace (Sheet& sheet, OpenWindow& w)
    {
        auto& g = sheet.graphics();
        const auto bounds = w.face.getLocalBounds();
        const auto area = sheet.take (bounds.getHeight(), 16);
        drawScaled (g, w.snapshot (bounds, sheet.scale()), area.getPosition(), bounds, 1.0f);
    }
    inline ModuleRow& rowOf (V2Window& window, const char* id)
    {
        return *dynamic_cast<ModuleRow*> (window.getPanel().findChildWithID (id));
    }

    /** Opens one row of the window (none for null) as the user's click does, then lets the chevrons and the
        extras' fade settle. */
    inline void openOnly (V2Window& window, ModuleRow* row)
    {
        for (const auto& group : window.getGroups())
            for (auto* r : group.rows)
                if (r != row)
                    r->setExpanded (false);
        if (row != nullptr)
        {
            row->setExpanded (true);
            row->onExpand (row);
        }
        window.renderCardImage();
        letEasesFinish();
    }

} // namespace gallery::stage
