// windows.png: the finish and workbench door windows open over a stand-in of the face, bound to a real parameter
// state: each at one of the face's two heights, the card header with and without the hint and with the close box
// hovered, single rows in their states, and both cards at 0.8 and 1.6 times the editor's size. The windows'
// animation is run to its end on a clock the sheet advances; hover eases are pumped to their end.

#include "tools/gallery/GallerySheet.h"

#include "processor/ParameterHost.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/SallowenLookAndFeel.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/windows/FinishWindow.h"
#include "ui/windows/WorkbenchWindow.h"

namespace gallery
{
namespace
{
    constexpr int faceWidth = 1134;
    // The face's heights: with the on-screen keyboard shown, and without it.
    constexpr int faceHeightWithKeyboard = 585;
    constexpr int faceHeightWithoutKeyboard = 650;
    // Long enough for a 120 ms hover ease to reach its target on a busy machine.
    constexpr int easeWaitMs = 220;
    // Past the end of the 220 ms opening.
    constexpr juce::uint32 pastOpeningMs = 400;
    // Room kept round a card crop so that its shadow shows.
    constexpr int cropShadowRoom = 20;
    // The card header crops: the header strip with a little of the first group.
    constexpr int headerCropHeight = 74;
    // The scales the editor is drawn at besides its own size.
    constexpr float smallScale = 0.8f;
    constexpr float largeScale = 1.6f;
    // Canvas of this sheet: two whole faces, the rows and five cards.
    constexpr int windowsCanvasHeight = 5600;

    void letEasesFinish() { juce::MessageManager::getInstance()->runDispatchLoopUntil (easeWaitMs); }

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

    ModuleRow& rowOf (V2Window& window, const char* id)
    {
        return *dynamic_cast<ModuleRow*> (window.getPanel().findChildWithID (id));
    }

    /** Opens one row of the window (none for null) as the user's click does, then lets the chevrons and the
        extras' fade settle. */
    void openOnly (V2Window& window, ModuleRow* row)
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

    void setPlain (ParameterHost& host, const char* id, float value) { host.setPlain (id, value); }

    /** Draws a snapshot taken at scale × sheetScale into an area of its design size × scale. */
    void drawScaled (juce::Graphics& g, const juce::Image& image, juce::Point<int> topLeft, juce::Rectangle<int> source,
                     float scale)
    {
        const auto area = juce::Rectangle<float> ((float) topLeft.x, (float) topLeft.y, (float) source.getWidth() * scale,
                                                  (float) source.getHeight() * scale);
        g.setColour (juce::Colour (colours::line));
        g.drawRect (area.expanded (1.0f), 1.0f);
        drawImageOpaque (g, image, area);
    }

    /** One whole face with its open window, at the editor's size. */
    void drawFace (Sheet& sheet, OpenWindow& w)
    {
        auto& g = sheet.graphics();
        const auto bounds = w.face.getLocalBounds();
        const auto area = sheet.take (bounds.getHeight(), 16);
        drawScaled (g, w.snapshot (bounds, sheet.scale()), area.getPosition(), bounds, 1.0f);
    }
}

juce::Image renderWindowsSheet (float scale)
{
    Sheet sheet ("windows", u8text ("the finish and workbench door windows over a stand-in of the face, bound to a "
                                    "real parameter state; the face is 1134 \xc3\x97 650 without the on-screen keyboard, "
                                    "1134 \xc3\x97 585 with it"),
                 sheetWidth, scale, windowsCanvasHeight);
    auto& g = sheet.graphics();

    ParameterHost host;
    SallowenLookAndFeel look;
    // A plausible finishing chain: some modules on, values off their defaults, so that both states show.
    setPlain (host, "delayOn", 1.0f);
    setPlain (host, "reverbOn", 1.0f);
    setPlain (host, "satOn", 0.0f);
    setPlain (host, "warmthMacro", 0.0f);

    V2Window::resetOpenCountForTests();

    OpenWindow finish (look, faceHeightWithoutKeyboard, std::make_unique<FinishWindow> (host.parameters), 2);
    OpenWindow workbench (look, faceHeightWithKeyboard, std::make_unique<WorkbenchWindow> (host.parameters), 0);
    auto& finishWindow = *finish.window;
    auto& workbenchWindow = *workbench.window;

    // Openings one and two: the hint shows.
    auto& delay = rowOf (finishWindow, "delayRow");
    openOnly (finishWindow, &delay);
    finish.open();

    sheet.section ("finish", u8text ("face 1134 \xc3\x97 650 \xc2\xb7 first opening: the hint shows \xc2\xb7 delay open "
                                     "(time, feedback, sync) \xc2\xb7 the finish door selected below"));
    drawFace (sheet, finish);

    workbench.open();
    letEasesFinish(); // the pianist row opened by the window's constructor
    workbench.hoverClose (true);
    sheet.section ("workbench", u8text ("face 1134 \xc3\x97 585 \xc2\xb7 second opening \xc2\xb7 pianist open as the "
                                        "window first shows \xc2\xb7 close box hovered"));
    drawFace (sheet, workbench);

    // Card headers: hint against no hint (the fourth opening), close box idle against hovered.
    const auto finishHeader = (finishWindow.getCardBounds() + finishWindow.getPanel().getPosition()).withHeight (headerCropHeight);
    const auto workbenchHeader = (workbenchWindow.getCardBounds() + workbenchWindow.getPanel().getPosition())
                                     .withHeight (headerCropHeight);
    const auto finishHinted = finish.snapshot (finishHeader, scale);
    const auto workbenchHovered = workbench.snapshot (workbenchHeader, scale);
    workbench.hoverClose (false);
    const auto workbenchIdle = workbench.snapshot (workbenchHeader, scale);
    finish.close();
    workbench.close();
    finish.open(); // the third opening still hints
    finish.close();
    finish.open(); // the fourth does not
    const auto finishPlain = finish.snapshot (finishHeader, scale);

    sheet.section ("card headers", "title with the door's underline, the hint (first three openings only), the close box");
    {
        const juce::Image images[] = { finishHinted, finishPlain, workbenchHovered, workbenchIdle };
        const juce::Rectangle<int> sources[] = { finishHeader, finishHeader, workbenchHeader, workbenchHeader };
        const char* names[] = { "finish, openings 1 to 3", "finish, opening 4 and later", "workbench, close box hovered",
                                "workbench, close box idle" };
        const char* details[] = { "hint right-aligned in the title strip", "no hint", "icon eased to light cream",
                                  "icon in secondary cream" };
        sheet.grid (4, 2, 545, headerCropHeight + 34, [&] (int i, juce::Rectangle<int> cell)
        {
            drawScaled (g, images[i], cell.getPosition(), sources[i], 1.0f);
            drawCaption (g, cell, names[i], details[i]);
        });
    }

    // Rows in their states, at the editor's size.
    sheet.section ("module rows", "compact rows as the door windows show them; the chevron opens a row's extras");
    {
        auto& reverb = rowOf (finishWindow, "reverbRow");
        auto& filter = rowOf (finishWindow, "filterRow");
        auto& saturation = rowOf (finishWindow, "saturationRow");
        auto& lid = rowOf (workbenchWindow, "lidRow");
        auto& pianist = rowOf (workbenchWindow, "pianistRow");

        std::vector<juce::Image> snapshots;
        std::vector<juce::Rectangle<int>> sizes;
        auto capture = [&] (ModuleRow& row)
        {
            snapshots.push_back (row.createComponentSnapshot (row.getLocalBounds(), true, scale));
            sizes.push_back (row.getLocalBounds());
        };

        // Closed, closed with the chevron hovered, and open: the delay row.
        openOnly (finishWindow, nullptr);
        capture (delay);
        delay.mouseMove (mouseEventAt (delay, delay.getToggleRect().getCentre().toFloat()));
        letEasesFinish();
        capture (delay);
        delay.mouseExit (mouseEventAt (delay, { -4.0f, -4.0f }));
        openOnly (finishWindow, &delay);
        capture (delay);
        // The reverb with its second label, the filter with a stepper extra, a module switched off.
        openOnly (finishWindow, &reverb);
        capture (reverb);
        openOnly (finishWindow, &filter);
        capture (filter);
        capture (saturation);
        capture (lid);
        capture (pianist);

        const char* names[] = { "delay, closed", "delay, chevron hovered", "delay, open", "reverb, open",
                                "filter, open", "saturation, switched off", "lid, a stepper row", "pianist, open" };
        const char* details[] = { "chevron points right", "chevron eased to light cream",
                                  "time, feedback and the sync stepper share the band",
                                  "damping left, the second label right", "reso and the filter-mode stepper",
                                  "dot off: value shows as a dash", "title drawn by the row, stepper on the right half",
                                  "the intensity stepper, the only extra" };
        sheet.grid ((int) snapshots.size(), 2, 545, 62 + 8 + 34, [&] (int i, juce::Rectangle<int> cell)
        {
            const auto area = cellDrawingArea (cell);
            g.setColour (juce::Colour (colours::card));
            g.fillRect (area);
            drawScaled (g, snapshots[(size_t) i], area.getPosition() + juce::Point<int> (18, 4), sizes[(size_t) i], 1.0f);
            drawCaption (g, cell, names[i], details[i]);
        });
        openOnly (finishWindow, &delay);
    }

    // Both cards at 0.8 and 1.6 times the editor's size (the editor scales all its content with its width).
    const auto finishCard = finish.cardArea();
    const auto workbenchCard = workbench.cardArea();
    workbench.open();
    sheet.section (u8text ("at 0.8\xc3\x97"), "both cards as a narrow editor window draws them");
    {
        const auto area = sheet.take ((int) std::ceil ((float) finishCard.getHeight() * smallScale) + 34, 16);
        drawScaled (g, finish.snapshot (finishCard, scale * smallScale), area.getPosition(), finishCard, smallScale);
        const juce::Point<int> right (area.getX() + (int) ((float) finishCard.getWidth() * smallScale) + 60, area.getY());
        drawScaled (g, workbench.snapshot (workbenchCard, scale * smallScale), right, workbenchCard, smallScale);
    }

    sheet.section (u8text ("at 1.6\xc3\x97"), "both cards as a wide editor window draws them");
    for (auto* w : { &finish, &workbench })
    {
        const auto card = w->cardArea();
        const auto area = sheet.take ((int) std::ceil ((float) card.getHeight() * largeScale), 20);
        drawScaled (g, w->snapshot (card, scale * largeScale), area.getPosition(), card, largeScale);
    }

    return sheet.finish();
}
} // namespace gallery
