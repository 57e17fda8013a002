#pragma once

// The review gallery's drawing surface: a tall sheet on the window ground with a title, section headings and a
// cursor that moves down as rows are taken; finish() crops it to what was used. All sizes are design pixels;
// the sheet is rendered at a scale (1 = the editor's size, 2 = the artwork's own resolution). Message thread.

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>

class KelvoEditor;

namespace gallery
{
/** A text written in UTF-8 in the source (middle dots, multiplication signs, degrees). */
inline juce::String u8text (const char* utf8) { return juce::String::fromUTF8 (utf8); }

/** A number with at most three decimals and no trailing zeros ("10", "12.5", "0.25"). */
inline juce::String formatNumber (float value)
{
    return juce::String (value, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
}

/** The recurring colours of the toolkit (0xAARRGGBB). */
namespace colours
{
    constexpr juce::uint32 ground = 0xff141008;      // window ground
    constexpr juce::uint32 card = 0xff0d0b09;        // near-black card
    constexpr juce::uint32 cream = 0xffe3cfa9;
    constexpr juce::uint32 lightCream = 0xffe6d9c8;
    constexpr juce::uint32 amber = 0xffc99e63;
    constexpr juce::uint32 error = 0xffb83a2a;
    constexpr juce::uint32 line = 0x21e3cfa9;        // faint lines and frames
    constexpr juce::uint32 resting = 0x47e3cfa9;     // resting lines, inactive text
    constexpr juce::uint32 frame = 0x73e3cfa9;       // frames, section headers
    constexpr juce::uint32 secondary = 0x8ce3cfa9;   // secondary text
    constexpr juce::uint32 label = 0x9ee3cfa9;       // labels
}

/** Width of every sheet but the surfaces sheet, which holds the 1134-pixel editor with its margins. */
constexpr int sheetWidth = 1214;
/** Space around the sheet's content and between sections. */
constexpr int margin = 40;
/** The editor's design size, at which the sheets of the face and its strips draw it. */
constexpr int editorWidth = 1134, editorHeight = 680;
/** The two scales the sheets show beside the design size. */
constexpr float smallScale = 0.8f, largeScale = 1.6f;
/** Height the sheet image is allocated with before it is cropped; the tallest sheet stays well below it. */
constexpr int maxSheetHeight = 4200;

/** Limits drawing to an area until it goes out of scope. Alpha-mask drawing (ink strokes, interface images,
    icons) costs in proportion to the clip's area, not the stroke's, so every cell of a sheet is clipped to
    itself: drawn over the whole sheet, one stroke takes a second. */
class ScopedClip
{
public:
    ScopedClip (juce::Graphics& g, juce::Rectangle<int> area) : state (g) { g.reduceClipRegion (area); }

private:
    juce::Graphics::ScopedSaveState state;
};

class Sheet
{
public:
    /** A sheet of the given design width with its title ("kelvo gallery · images") and a one-line note; the canvas
        is canvasHeight design pixels tall before it is cropped. */
    Sheet (const juce::String& name, const juce::String& note, int width, float scale,
           int canvasHeight = maxSheetHeight);

    juce::Graphics& graphics() { return *g; }
    int width() const { return designWidth; }
    /** The content's left edge and width (inside the margins). */
    int left() const { return margin; }
    int contentWidth() const { return designWidth - 2 * margin; }
    float scale() const { return renderScale; }

    /** A heading in serif with a faint rule under it and an optional note on the right; moves the cursor. */
    void section (const juce::String& heading, const juce::String& note = {});
    /** The next row of the given height across the content width; the cursor moves past it and a gap. */
    juce::Rectangle<int> take (int height, int gapAfter = 12);
    /** Cells of cellWidth x cellHeight, columns per row, drawn by the callback (clipped to the cell); the cursor
        moves past them. */
    void grid (int count, int columns, int cellWidth, int cellHeight,
               const std::function<void (int index, juce::Rectangle<int> cell)>& drawCell);

    /** The sheet cropped below the last row taken; null (with a message) when the rows outgrew the canvas. */
    juce::Image finish();

private:
    int designWidth;
    float renderScale;
    int canvasHeight;
    int cursorY = 0;
    juce::Image image;
    std::unique_ptr<juce::Graphics> g;
};

/** One line of text in the toolkit's sans font, fitted (shrunk a little when needed) into the area. */
void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::uint32 colour,
                float height = 10.0f, juce::Justification justification = juce::Justification::centredLeft);
/** A cell's caption: a name line and a detail line under the drawing area of the cell. */
void drawCaption (juce::Graphics& g, juce::Rectangle<int> cell, const juce::String& name,
                  const juce::String& detail);
/** The area of a cell above its caption. */
juce::Rectangle<int> cellDrawingArea (juce::Rectangle<int> cell);
/** The height of a cell whose area above the caption is drawingHeight high. */
int cellHeightFor (int drawingHeight);
/** A cell that shows "missing" with the reason, framed in the error colour so that a reviewer sees it. */
void drawMissingCell (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& reason);

/** Draws the image stretched into the area at full opacity (a plain drawImage takes the opacity of the
    Graphics' current colour). */
void drawImageOpaque (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area);

/** Draws w x h design pixels with the painter on a screen of the given pixel scale, and places the result on the
    sheet pixel for pixel: a 2x picture takes twice the room. */
void placeRendered (Sheet& sheet, juce::Point<int> topLeft, int w, int h, float screenScale,
                    const std::function<void (juce::Graphics&)>& paint);
/** Fills the area with a ground colour and a faint edge round it. */
void fillGround (juce::Graphics& g, juce::Rectangle<float> area, juce::uint32 ground);
/** An icon size x size, centred on the point, drawn as the editor draws it: previous, next and close through the
    icon cache's copy at twice the size, undo and redo whole, as their buttons do. */
void drawIconAs (juce::Graphics& g, const juce::Image& icon, bool inButton, juce::Point<float> centre, float size,
                 juce::Colour colour);
/** One of the five icons as the editor uses it: its file and resource, whether it is drawn whole (the undo and redo
    buttons) or through the icon cache, the sizes the editor draws it at (design pixels), the ground it sits on and
    where it is used. */
struct EditorIcon
{
    const char* name;
    const char* file;
    const char* resource;
    bool inButton;
    std::vector<float> editorSizes;
    juce::uint32 ground;
    const char* where;
};
/** The five icons: previous and next (rows, moments), close (windows, settings), undo and redo (the top strip). */
const std::vector<EditorIcon>& editorIcons();
/** The sizes every icon is reviewed at besides the editor's own (design pixels). */
constexpr int iconReviewSizes[] = { 12, 16, 24 };

/** An editor just made, brought to rest as a reviewer sees it: its timer stopped after one tick, the face's reveal
    run to its end. */
void settleEditor (KelvoEditor& editor);

/** A picture in two versions, before (0) and after (1), for the sheets that compare them. */
struct BeforeAfter
{
    juce::Image before, after;
    const juce::Image& of (int version) const { return version == 0 ? before : after; }
};
/** "before" or "after". */
juce::String versionName (int version);
/** One of two columns, before (0) and after (1), across the row. */
juce::Rectangle<int> versionColumn (juce::Rectangle<int> row, int version);
/** Takes a row of the sheet with a name and a detail line under it in a label column at its left; returns the row
    beside the labels. */
juce::Rectangle<int> namedRow (Sheet& sheet, int height, int gapAfter, const juce::String& name,
                               const juce::String& detail);
/** Calls draw with each version's image and column; a missing image is drawn as a missing cell instead. */
void forEachVersion (Sheet& sheet, juce::Rectangle<int> row, const BeforeAfter& pair, const juce::String& what,
                     const std::function<void (int version, const juce::Image& image, juce::Rectangle<int> column)>& draw);
/** An embedded image by its resource name, decoded; null when it is missing. */
juce::Image embeddedImage (const char* resource);

/** A mouse event on the target at the position (target coordinates), for putting controls into hover and press
    states by calling their mouse handlers. */
juce::MouseEvent mouseEventAt (juce::Component& target, juce::Point<float> position,
                               juce::ModifierKeys modifiers = {}, int clicks = 1);

/** One line of a popup menu drawn for review. */
struct MenuLine
{
    enum Kind { item, separator, header } kind = item;
    juce::String text;
    bool active = true, highlighted = false, ticked = false;
};

/** A popup menu drawn into an image with the look-and-feel's menu methods, laid out as JUCE lays it out: the
    items' ideal sizes stacked inside the menu's border. */
juce::Image renderMenu (juce::LookAndFeel_V4& lookAndFeel, const std::vector<MenuLine>& lines, float scale);
/** The design size a rendered menu takes in a cell: its own, or smaller with its aspect kept when it is wider
    than maxWidth. */
juce::Rectangle<float> menuAreaInCell (const juce::Image& menu, float scale, int maxWidth);
/** Turns a popup menu's items into menu lines, the item with the given id highlighted. */
std::vector<MenuLine> menuLinesOf (const juce::PopupMenu& menu, int highlightedId);

/** The sheets, each drawn at the scale; all run on the message thread. */
juce::Image renderImagesSheet (float scale);
juce::Image renderInkSheet (float scale);
juce::Image renderTypeSheet (float scale);
juce::Image renderSurfacesSheet (float scale);
juce::Image renderControlsSheet (float scale);
juce::Image renderRowsSheet (float scale);
juce::Image renderWindowsSheet (float scale);
juce::Image renderMicrophonesSheet (float scale);
juce::Image renderFadersSheet (float scale);
juce::Image renderEnvelopeSheet (float scale);
juce::Image renderMomentsSheet (float scale);
juce::Image renderVelocitySheet (float scale);
juce::Image renderResponseSheet (float scale);
juce::Image renderStatusBarSheet (float scale);
juce::Image renderBannerSheet (float scale);
juce::Image renderSettingsSheet (float scale);
juce::Image renderDialogsSheet (float scale);
juce::Image renderFaceSheet (float scale);
juce::Image renderEditorSheet (float scale);
juce::Image renderTopStripSheet (float scale);
juce::Image renderSplashSheet (float scale);
juce::Image renderDrawerSheet (float scale);
juce::Image renderMarksSheet (float scale);
juce::Image renderPicturesSheet (float scale);
juce::Image renderPenSheet (float scale);

/** Writes the image as PNG, replacing the file; false (with a message) when it cannot be written. */
bool writePng (const juce::Image& image, const juce::File& file, juce::String& error);

/** Checks a written sheet: it decodes, is at least 64 by 64 and is not blank (at least minInkFraction of its
    pixels differ from its most common colour). False with the reason otherwise. */
bool verifySheet (const juce::File& file, juce::String& reason);
/** The share of pixels that differ from the most common colour below which a sheet counts as blank. */
constexpr double minInkFraction = 0.002;
} // namespace gallery
