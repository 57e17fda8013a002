#pragma once

#include "ui/editor/SigilDrawings.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>
#include <vector>

class PresetManager;

/** A closed path round the rectangle with rounded corners whose outline wobbles outward and inward by a smooth
    random profile (amplitude in pixels on the edges, 0.35 of it on the corners). Empty below 4 x 4. Message
    thread (it reads the ink strokes' profile generator, which touches no cache). */
juce::Path makeWobblyRoundedRect (juce::Rectangle<float> area, float cornerRadius, int seed, float amplitude);

/** The moment browser over the whole face: every moment as a tile in three columns (the factory moments of the
    "piano" and "kelvot" tiers, the user's own moments followed by the save tile), each with its sigil, name and
    caption. A left click loads a moment (one that does not load, its file damaged, barred by its permissions or
    gone, is answered by a card that says so, and nothing changes), a right click on a user moment offers rename and delete through dialog
    cards, the save tile asks the owner for the save dialog. Escape, the close button or a click beside the tiles
    asks the owner to close it. When the user's column runs below the drawer's bottom edge, the tiles scroll
    vertically (wheel, or dragging the scroll bar at the right edge); layouts that fit never scroll.

    The owner (the face) gives it the face's full bounds, sets the callbacks and keepBackdrop, and calls open,
    close and rebuild. Message thread only: every function, the constructor and the destructor. */
class SigilDrawer : public juce::Component,
                    public juce::Timer
{
public:
    /** One moment (or the save tile) as the drawer shows it. */
    struct Tile
    {
        juce::String name;           // empty for the save tile
        juce::String caption;        // long description, "saved <day> <mon>" or the save tile's line
        int tier = 0;                // the column: 0, 1 or 2
        bool isSaveTile = false;
        SigilImage sigil;
        juce::Rectangle<int> bounds; // in content coordinates: panel coordinates when not scrolled
        float hover = 0.0f;          // 0..1
        juce::Path cardOutline;      // hand-drawn card outline, for when the card images are missing
    };

    /** The single content child: holds the tiles' input and paints them, the headers, hint and close button. It
        carries the slides' alpha and transform. */
    class Panel : public juce::Component
    {
    public:
        explicit Panel (SigilDrawer& drawer);

        void mouseMove (const juce::MouseEvent& event) override;
        void mouseExit (const juce::MouseEvent& event) override;
        void mouseDown (const juce::MouseEvent& event) override;
        void paint (juce::Graphics& g) override;
        void mouseDrag (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;
        void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

        SigilDrawer& owner;
    };

    explicit SigilDrawer (PresetManager& presetManager);
    ~SigilDrawer() override;

    // Set by the owner.
    std::function<void()> onCloseRequested; // Escape, close button, click beside the tiles or below the panel
    /** A press beside the tiles or below the panel, at this point of the drawer. The drawer lies over the face:
        the owner may give the press to what the player aimed at underneath. Without it such a press asks to close
        (onCloseRequested). */
    std::function<void (juce::Point<int>)> onPressedAway;
    std::function<void()> onMomentChosen;   // a moment tile was clicked and its moment loaded
    std::function<void()> onSaveRequested;  // the save tile was clicked
    std::function<void()> onClosed;         // the closing slide has ended and the drawer is hidden
    /** True while the drawer and a door window replace each other: the backdrop stays opaque during the slides. */
    bool keepBackdrop = false;
    /** The slides' and fades' time source in milliseconds; juce::Time::getMillisecondCounter when empty. Tests set
        it to a clock they advance. */
    std::function<juce::uint32()> clock;

    /** Rebuilds, lays out, takes the frosted backdrop, shows the drawer and starts the 220 ms opening slide. */
    void open();
    /** Starts the 120 ms closing slide; nothing when hidden or already closing. Hides and calls onClosed at its end. */
    void close();
    /** Reads the moments again and makes the tiles (call resized afterwards to place them). */
    void rebuild();

    /** Index of the first tile whose bounds hold the point (panel coordinates, scroll applied), else -1. */
    int tileAt (juce::Point<int> panelPosition) const;
    /** The right-click menu of a tile: "rename…" (1) and "delete…" (2) for a user moment, empty for any other. */
    juce::PopupMenu buildMomentMenu (int tileIndex) const;
    /** What a chosen item of the moment menu does: 1 opens the rename card, 2 the delete card, others nothing.
        Does nothing when the drawer is gone. */
    static void onMomentMenuResult (int result, juce::Component::SafePointer<SigilDrawer> drawer,
                                    const juce::String& name);
    /** Renames through the preset manager; shows the refusal card when it is refused. Rebuilds either way. */
    void renameMoment (const juce::String& oldName, const juce::String& enteredText);
    /** Deletes through the preset manager, then rebuilds. */
    void deleteMoment (const juce::String& name);

    /** Vertical scroll of the tiles in pixels, 0..getMaxScroll(); always 0 when everything fits. */
    int getScrollOffset() const { return scrollOffset; }
    int getMaxScroll() const { return maxScroll; }
    void setScrollOffset (int offset);
    /** The scroll bar's track at the right edge, in panel coordinates; empty when nothing scrolls. */
    juce::Rectangle<int> getScrollTrackBounds() const { return scrollTrack; }
    juce::Rectangle<int> getScrollThumbBounds() const;
    /** Where the tiles show while they scroll (panel coordinates): below the headers, down to the panel's bottom. */
    juce::Rectangle<int> getScrolledTileArea() const;

    // Read access for the owner, tests and the gallery.
    const std::vector<Tile>& getTiles() const { return tiles; }
    const std::array<juce::Rectangle<int>, 3>& getSectionHeaderBounds() const { return sectionHeaderBounds; }
    juce::Rectangle<int> getHintBounds() const { return hintBounds; }
    juce::Rectangle<int> getCloseButtonBounds() const { return closeButtonBounds; }
    Panel& getPanel() { return panel; }
    int getHoveredTile() const { return hoveredTile; }
    bool isOpening() const { return opening; }
    bool isClosing() const { return closing; }
    float getBackdropAlpha() const { return backdropAlpha; }
    const juce::Image& getBackdrop() const { return backdrop; }
    float getCloseHover() const { return closeHover; }
    bool isCloseHovered() const { return closeHovered; }

    /** The column header texts, in column order. */
    static const std::array<const char*, 3> headerTexts;
    /** Caption of a user moment saved at that time, in local time: "saved <day> <mon>". */
    static juce::String savedCaption (juce::Time lastWrite);
    /** The lines a caption is drawn in: one, or two when the height holds two lines of 1.3 font heights; words
        fill the lines greedily, and text left over ends the last line in an ellipsis. */
    static juce::StringArray layoutCaption (const juce::Font& font, const juce::String& text, int width, int height);
    /** The captions' font, sans 10. */
    const juce::Font& getCaptionFont() const { return captionFont; }

    void mouseDown (const juce::MouseEvent& event) override;
    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void timerCallback() override;

private:
    friend class Panel;

    juce::uint32 now() const;
    void takeBackdrop();
    void startAnimationTimer();
    void handleHover (juce::Point<int> position);
    void clearHover();
    void showMomentMenu (const juce::MouseEvent& event);
    void pressedAway (juce::Point<int> position);
    void paintPanel (juce::Graphics& g);
    void paintTile (juce::Graphics& g, const Tile& tile, bool hovered, const juce::String& currentName);
    void drawCaption (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area) const;
    void refreshAfterChange();
    void showRefusal();
    void repaintContentArea (juce::Rectangle<int> contentArea);
    bool dragScrollBar (juce::Point<int> panelPosition);

    PresetManager& presets;
    Panel panel;
    juce::Image backdrop;
    bool takingBackdrop = false;
    std::vector<Tile> tiles;
    std::array<juce::Rectangle<int>, 3> sectionHeaderBounds;
    juce::Rectangle<int> hintBounds;
    int hoveredTile = -1;
    bool opening = false, closing = false;
    juce::Rectangle<int> closeButtonBounds;
    float closeHover = 0.0f;
    bool closeHovered = false;
    float backdropAlpha = 0.0f;
    juce::uint32 animationStartMs = 0, lastTickMs = 0;
    juce::Font headerFont;
    juce::Font nameFont;
    juce::Font captionFont;

    // Scrolling, for when the user's column runs below the drawer.
    int scrollOffset = 0;
    int maxScroll = 0;
    int contentHeight = 0;
    juce::Rectangle<int> scrollTrack;
    bool draggingScrollBar = false;
    int dragStartOffset = 0;
    int dragStartY = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SigilDrawer)
};
