#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <deque>
#include <functional>
#include <vector>
#include "ui/toolkit/HoverAnimator.h"

class ModuleRow;

/** The common base of the door windows (workbench, response, finish): an overlay over the whole face that dims
    it behind a frosted backdrop and shows one card beside its door. The card carries the window's title with the
    door's underline, a close box, a one-line usage hint, titled groups of module rows that behave as an
    accordion, and whatever the subclass adds. The window never closes itself: Escape, a click outside the card
    and the close box only call onDismissRequest; the owner then calls close().

    Message thread only: every function below, the constructor and the destructor. */
class V2Window : public juce::Component,
                 public juce::Timer
{
public:
    /** A titled group of rows. The rows belong to the subclass; headerRect is set by the layout. */
    struct Group
    {
        juce::String title;
        std::vector<ModuleRow*> rows;
        juce::Rectangle<int> headerRect;
    };

    /** The card: a child of the window that draws the cached card image, the title, hint, close box and group
        headings, and holds the rows. Clicks on its transparent shadow margin fall through to the window. */
    class Panel : public juce::Component
    {
    public:
        explicit Panel (V2Window& owner);

        void mouseMove (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;
        void mouseDown (const juce::MouseEvent& e) override;
        bool hitTest (int x, int y) override;
        void paint (juce::Graphics& g) override;
        void resized() override;

    private:
        V2Window& window;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
    };

    /** A window named "workbench", "response" or "finish" sits beside its door; any other name is placed from
        its content height. */
    explicit V2Window (const juce::String& windowName);
    ~V2Window() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** The height the card's content needs at the given content width. */
    virtual int getContentHeight (int contentWidth) = 0;
    /** Places the groups and any other content inside the content rectangle (Panel coordinates). */
    virtual void layoutContent (juce::Rectangle<int> contentArea) = 0;
    /** Extra drawing on the card after the group headings. */
    virtual void paintContentExtras (juce::Graphics& g);

    void timerCallback() override;

    /** Shows the window and starts the opening animation (the card fades in and rises 6 px over 220 ms). */
    void open();
    /** Starts the closing animation (120 ms) when visible and not closing already; onClosed follows. */
    void close();
    /** Appends a group of rows: they become compact children of the card and open as an accordion. */
    void addGroup (const juce::String& title, std::vector<ModuleRow*> rows);
    /** Renders the frosted backdrop of what lies behind the window, with the card's shadows. */
    void renderBackdrop();
    /** Lays the card out, and renders its image when the card's size changed: at once while the window is
        visible, otherwise when it is next painted or opened, or its image is asked for. */
    void renderCardImage();

    /** Called once a closing animation has finished and the window is hidden. */
    std::function<void()> onClosed;
    /** Called on Escape, on a click outside the card and on the close box. */
    std::function<void()> onDismissRequest;
    /** Set by the owner while it switches from one overlay to the next: the backdrop stays fully dark. */
    bool handOver = false;
    /** The animation's time source in milliseconds; juce::Time::getMillisecondCounter when empty. Tests set it
        to a clock they advance. */
    std::function<juce::uint32()> clock;

    // Read-only views for the owner and for tests.
    const juce::String& getWindowName() const noexcept { return name; }
    Panel& getPanel() noexcept { return panel; }
    const std::deque<Group>& getGroups() const noexcept { return groups; }
    /** The card inside the Panel's shadow margin, in Panel coordinates. */
    juce::Rectangle<int> getCardBounds() const noexcept;
    juce::Rectangle<int> getContentBounds() const noexcept { return contentRect; }
    juce::Rectangle<int> getTitleRect() const noexcept { return titleRect; }
    juce::Rectangle<int> getHintRect() const noexcept { return hintRect; }
    juce::Rectangle<int> getCloseRect() const noexcept { return closeRect; }
    int getShadowMargin() const noexcept { return shadowMargin; }
    bool isHintShown() const noexcept { return showHint; }
    bool isClosing() const noexcept { return closing; }
    bool isCloseHovered() const noexcept { return closeHover; }
    float getDim() const noexcept { return dim; }
    float getCloseHoverValue() const noexcept { return closeHoverAnimator.value; }
    /** The card as last drawn: null until it has been drawn (a hidden window draws it when it opens or is
        painted, or when drawCardImage is called), and it may be of an earlier size until then. Draws nothing. */
    const juce::Image& getCardImage() const noexcept { return cardImage; }
    const juce::Image& getBackdropImage() const noexcept { return backdropImage; }
    /** Whether the last card drawing drew the door's frame image (else the hand-drawn box). Draws nothing. */
    bool cardUsesFrameImage() const noexcept { return frameImageDrawn; }
    /** Draws the card image when its size differs from the card's (nothing otherwise): what opening and painting
        do first; the owner or a test may call it to have the card of a hidden window at hand. */
    void drawCardImage();
    /** How many times any door window was opened in this process. */
    static int getOpenCount() noexcept;
    /** Test seam: forget the openings so far, so that the hint shows again. */
    static void resetOpenCountForTests() noexcept;

    /** The text of the usage hint. */
    static juce::String hintText();

protected:
    std::deque<Group> groups;
    juce::Font groupFont;
    juce::Image cardImage;
    juce::Image backdropImage;
    bool renderingBackdrop = false;
    juce::String name;
    Panel panel;
    juce::Rectangle<int> titleRect, hintRect, closeRect;
    bool closeHover = false;
    HoverAnimator closeHoverAnimator { 0.0f, 120 };
    juce::uint32 startTimeMs = 0;
    bool closing = false;
    float dim = 0.0f;
    /** The response window clears it: no hand-drawn rule at the bottom of the card. */
    bool drawBottomRule = true;
    int shadowMargin = 0;
    /** Taller card header (workbench and response). */
    bool roomyHeader = false;
    /** The content reaches 10 px further down (finish). */
    bool tightBottom = false;
    bool showHint = true;
    juce::Font titleFont;
    juce::Font hintFont;

private:
    juce::Rectangle<int> contentRect;
    bool frameImageDrawn = false;

    juce::uint32 now() const;
    void rowToggled (ModuleRow* row);
    void paintCard (juce::Graphics& g);
    void layOutCard (int shadowMarginUsed, int innerWidth, int innerHeight);
    void panelMouseMove (juce::Point<int> position);
    void panelMouseExit();

    friend class Panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (V2Window)
};

/** 0 for "workbench", 1 for "response", 2 for "finish", -1 for any other name. */
int doorIndexForName (const juce::String& windowName);
/** 20 for the heading plus the heights of the group's rows. */
int moduleGroupHeight (const V2Window::Group& group);
/** Takes the group's heading and then each row, in order, from the top of the remaining rectangle, which shrinks;
    rows that no longer fit get a short or empty height. */
void layoutModuleGroup (V2Window::Group& group, juce::Rectangle<int>& remaining);
/** The door's title underline and frame image ids (UiImageId), door order; -1 outside 0..2. */
int doorUnderlineImageId (int door);
int doorFrameImageId (int door);
