/*
 * Implements the sheet that every gallery page draws on and the helpers the pages share. A Sheet
 * allocates one tall ARGB canvas at the render scale and draws through a Graphics scaled so that
 * all coordinates are design pixels. section, take and grid each draw at the shared cursorY and
 * then move it down, so the rows stack in the order they are called. finish releases the Graphics
 * and copies off only the height that was used. The free functions draw captions, labels, icons,
 * menus and before/after columns, build synthetic mouse events, and write and check the finished
 * PNG.
 */
#include "tools/gallery/GallerySheet.h"

#include "ui/editor/KelvoEditor.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/Typefaces.h"

#include <cstdio>
#include <map>

namespace gallery
{
namespace
{
    // Heights of the sheet's own furniture, in design pixels.
    constexpr int titleHeight = 38;   // serif title line
    constexpr int noteHeight = 16;    // the note under the title
    constexpr int headingHeight = 28; // a section heading and its rule
    constexpr int captionHeight = 30; // two caption lines under a cell
    constexpr int sectionGap = 16;    // extra space above every section heading
}

// The canvas is width × canvasDesignHeight scaled and cleared to transparent; at scale 2 the
// default canvas is 2428 × 8400 pixels.
Sheet::Sheet (const juce::String& name, const juce::String& note, int width, float scale, int canvasDesignHeight)
    : designWidth (width), renderScale (scale), canvasHeight (canvasDesignHeight),
      image (juce::Image::ARGB, juce::roundToInt (width * scale), juce::roundToInt (canvasDesignHeight * scale), true)
{
    g = std::make_unique<juce::Graphics> (image);
    // From here on every drawing call on g is in design pixels, whatever the render scale.
    g->addTransform (juce::AffineTransform::scale (scale));
    g->fillAll (juce::Colour (colours::ground));

    // The title starts 10 pixels inside the top margin, at y = 30.
    cursorY = margin - 10;
    g->setFont (serifFont (30.0f));
    g->setColour (juce::Colour (colours::lightCream));
    g->drawText (u8text ("kelvo gallery \xc2\xb7 ") + name, margin, cursorY, contentWidth(), titleHeight,
                 juce::Justification::centredLeft, false);
    cursorY += titleHeight;
    drawLabel (*g, note, { margin, cursorY, contentWidth(), noteHeight }, colours::secondary, 11.0f);
    // sectionGap is subtracted because each section adds it back. With the numbers above, the
    // cursor is 68 after the title and 86 after the note, and the first heading lands at 102,
    // which is 18 below the note.
    cursorY += noteHeight + 18 - sectionGap;
}

void Sheet::section (const juce::String& heading, const juce::String& note)
{
    cursorY += sectionGap;
    g->setFont (serifFont (22.0f));
    g->setColour (juce::Colour (colours::lightCream));
    g->drawText (heading, margin, cursorY, contentWidth(), headingHeight - 4, juce::Justification::bottomLeft, false);
    // The note shares the heading's box but is 2 pixels shorter and right-aligned, so it sits on
    // the heading's baseline at the far right.
    if (note.isNotEmpty())
        drawLabel (*g, note, { margin, cursorY, contentWidth(), headingHeight - 6 }, colours::frame, 10.0f,
                   juce::Justification::bottomRight);
    g->setColour (juce::Colour (colours::line));
    // The rule lies at the heading box's bottom edge. The cursor then moves 42 pixels, so content
    // starts 14 pixels below the rule.
    g->fillRect (juce::Rectangle<float> ((float) margin, (float) (cursorY + headingHeight), (float) contentWidth(), 1.0f));
    cursorY += headingHeight + 14;
}

juce::Rectangle<int> Sheet::take (int height, int gapAfter)
{
    // The row spans the content width; the caller's content starts at the row's top, and gapAfter
    // separates it from whatever is taken next.
    const juce::Rectangle<int> row (margin, cursorY, contentWidth(), height);
    cursorY += height + gapAfter;
    return row;
}

void Sheet::grid (int count, int columns, int cellWidth, int cellHeight,
                  const std::function<void (int, juce::Rectangle<int>)>& drawCell)
{
    if (count <= 0 || columns <= 0)
        return;
    // Spreads the columns so the first starts at the left margin and the last ends at the right
    // one. For example, 1134 pixels of content with 3 cells 356 wide gives (1134 − 1068) / 2 = 33.
    // A single column gets no gap.
    const int gapX = columns > 1 ? (contentWidth() - columns * cellWidth) / (columns - 1) : 0;
    // Rounds up: 8 cells in 3 columns take 3 rows.
    const int rows = (count + columns - 1) / columns;
    for (int i = 0; i < count; ++i)
    {
        const int column = i % columns, row = i / columns;
        // A negative gap, when the cells are together wider than the content, is clamped to 0
        // here. Rows are 14 pixels apart.
        const juce::Rectangle<int> cell (margin + column * (cellWidth + juce::jmax (0, gapX)),
                                         cursorY + row * (cellHeight + 14), cellWidth, cellHeight);
        // The clip reaches 4 pixels past the cell and is restored at the end of each iteration, so
        // one cell's drawing cannot spill onto another's.
        const ScopedClip clip (*g, cell.expanded (4));
        drawCell (i, cell);
    }
    // The cursor ends 20 pixels below the last row of cells: the 14-pixel row gap plus 6.
    cursorY += rows * (cellHeight + 14) + 6;
}

juce::Image Sheet::finish()
{
    // The Graphics is released before the canvas is copied and dropped, so graphics() must not be
    // used after finish.
    g.reset();
    // Adds the bottom margin but removes 14 pixels of the trailing gap that grid, take and section
    // leave; a cursor at 1000 gives 1026.
    const int usedHeight = cursorY + margin - 14;
    if (usedHeight > canvasHeight)
    {
        // Cropping would silently drop rows a reviewer expects to see.
        std::fprintf (stderr, "kelvo-gallery: a sheet needs %d pixels, more than its canvas of %d\n", usedHeight,
                      canvasHeight);
        // A null image; writePng turns it into "nothing was drawn".
        return {};
    }
    const juce::Rectangle<int> used (0, 0, image.getWidth(), juce::roundToInt (usedHeight * renderScale));
    // This image is created uncleared, so it is filled with the ground colour before the used part
    // of the canvas is drawn onto it.
    juce::Image cropped (juce::Image::ARGB, used.getWidth(), used.getHeight(), false);
    cropped.clear (cropped.getBounds(), juce::Colour (colours::ground));
    juce::Graphics cg (cropped);
    cg.drawImageAt (image.getClippedImage (used), 0, 0);
    image = {};
    return cropped;
}

void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::uint32 colour,
                float height, juce::Justification justification)
{
    g.setFont (sansFont (height));
    g.setColour (juce::Colour (colour));
    // At most one line, squeezed horizontally to no less than 0.85 of its width before the text is
    // cut.
    g.drawFittedText (text, area, justification, 1, 0.85f);
}

juce::Rectangle<int> cellDrawingArea (juce::Rectangle<int> cell)
{
    // The caption takes the bottom 30 pixels of every cell; cellHeightFor is the inverse.
    return cell.withTrimmedBottom (captionHeight);
}

int cellHeightFor (int drawingHeight)
{
    return drawingHeight + captionHeight;
}

void drawCaption (juce::Graphics& g, juce::Rectangle<int> cell, const juce::String& name, const juce::String& detail)
{
    // A 15-pixel name line, with the detail line in the 15 pixels under it.
    auto caption = cell.removeFromBottom (captionHeight);
    drawLabel (g, name, caption.removeFromTop (15), colours::label, 11.0f);
    drawLabel (g, detail, caption, colours::frame, 10.0f);
}

juce::MouseEvent mouseEventAt (juce::Component& target, juce::Point<float> position, juce::ModifierKeys modifiers,
                               int clicks)
{
    // The event and its mouse-down share one time and one position, with zero pressure-free tilt
    // and rotation values. The target is both the event component and the originator, and the last
    // argument reports that no drag happened.
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, position, now,
             clicks, false };
}

void placeRendered (Sheet& sheet, juce::Point<int> topLeft, int w, int h, float screenScale,
                    const std::function<void (juce::Graphics&)>& paint)
{
    // Image pixels per design pixel: a 2x screen on a sheet rendered at 2 gives 4.
    const float pixels = screenScale * sheet.scale();
    // Each side is at least 1 pixel, so a zero size still yields a valid image.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) w * pixels)),
                       juce::jmax (1, juce::roundToInt ((float) h * pixels)), true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (pixels));
        paint (g);
    }
    // The placed area is w × screenScale design pixels, which is exactly the image's size divided
    // by the sheet scale, so the picture maps pixel for pixel.
    const auto placed = juce::Rectangle<float> ((float) topLeft.x, (float) topLeft.y, (float) w * screenScale,
                                                (float) h * screenScale);
    drawImageOpaque (sheet.graphics(), image, placed);
}

void fillGround (juce::Graphics& g, juce::Rectangle<float> area, juce::uint32 ground)
{
    // A faint edge round each ground swatch.
    constexpr juce::uint32 groundFrame = 0x14e3cfa9;
    g.setColour (juce::Colour (ground));
    g.fillRect (area);
    g.setColour (juce::Colour (groundFrame));
    g.drawRect (area, 1.0f);
}

void drawIconAs (juce::Graphics& g, const juce::Image& icon, bool inButton, juce::Point<float> centre, float size,
                 juce::Colour colour)
{
    // An icon that failed to load draws nothing.
    if (! icon.isValid())
        return;
    const auto square = juce::Rectangle<float> (size, size).withCentre (centre);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setColour (colour);
    // The final true fills the icon's alpha with the colour set above. A button icon is scaled
    // whole into the square; any other icon first goes through prepareIconImage and iconAtSize at
    // the rounded size.
    if (inButton)
        g.drawImage (icon, square, juce::RectanglePlacement::centred, true);
    else
        g.drawImage (iconAtSize (prepareIconImage (icon), juce::roundToInt (size)), square,
                     juce::RectanglePlacement::centred, true);
}

void settleEditor (KelvoEditor& editor)
{
    // With the timer stopped, the single manual tick is the only one, so no later tick can change
    // what the sheet captures.
    editor.stopTimer();
    editor.timerCallback();
    editor.face.getRevealDriver().finish();
}

const std::vector<EditorIcon>& editorIcons()
{
    // The undo and redo buttons are 28 px; their icon is 0.92 of that.
    constexpr float buttonIconSize = 28.0f * 0.92f;
    // Built once on the first call; the reference stays valid for the program's life. Each entry
    // holds the name, file, resource, whether it is drawn whole, the editor sizes, the ground
    // colour and where it is used.
    static const std::vector<EditorIcon> icons {
        { "previous", "icon-prev.png", "iconprev_png", false, { 10.0f, 14.0f }, colours::card, "rows, moments" },
        { "next", "icon-next.png", "iconnext_png", false, { 10.0f, 14.0f }, colours::card, "rows, moments" },
        { "close", "icon-close.png", "iconclose_png", false, { 18.0f, 22.0f }, colours::card, "windows, settings" },
        { "undo", "icon-undo.png", "iconundo_png", true, { buttonIconSize }, colours::ground, "top strip button" },
        { "redo", "icon-redo.png", "iconredo_png", true, { buttonIconSize }, colours::ground, "top strip button" },
    };
    return icons;
}

// Any version other than 0 is named "after".
juce::String versionName (int version) { return version == 0 ? "before" : "after"; }

juce::Rectangle<int> versionColumn (juce::Rectangle<int> row, int version)
{
    constexpr int columnGap = 24;
    // Two equal columns 24 pixels apart; a row 1046 wide gives columns 511 wide, the second
    // starting 535 pixels in. An odd remainder pixel is left at the right.
    const int w = (row.getWidth() - columnGap) / 2;
    return { row.getX() + version * (w + columnGap), row.getY(), w, row.getHeight() };
}

juce::Rectangle<int> namedRow (Sheet& sheet, int height, int gapAfter, const juce::String& name,
                               const juce::String& detail)
{
    constexpr int labelWidth = 88;
    auto row = sheet.take (height, gapAfter);
    // The label column is 88 pixels wide: a 20-pixel name line with a 16-pixel detail line under
    // it. The returned row is the rest.
    auto label = row.removeFromLeft (labelWidth);
    drawLabel (sheet.graphics(), name, label.removeFromTop (20), colours::lightCream, 12.0f);
    drawLabel (sheet.graphics(), detail, label.removeFromTop (16), colours::frame, 9.5f);
    return row;
}

void forEachVersion (Sheet& sheet, juce::Rectangle<int> row, const BeforeAfter& pair, const juce::String& what,
                     const std::function<void (int version, const juce::Image& image, juce::Rectangle<int> column)>& draw)
{
    for (int version = 0; version < 2; ++version)
    {
        const auto column = versionColumn (row, version);
        // A version with no image gets a missing cell whose reason reads, for example, "no before
        // image" when what is "image".
        if (pair.of (version).isValid())
            draw (version, pair.of (version), column);
        else
            drawMissingCell (sheet.graphics(), column, "no " + versionName (version) + " " + what);
    }
}

juce::Image embeddedImage (const char* resource)
{
    int size = 0;
    const char* data = findEmbeddedResource (resource, size);
    // Returns a null image when the resource is not found, when it holds 4 bytes or fewer, or when
    // it fails to decode.
    return data != nullptr && size > 4 ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
}

void drawImageOpaque (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area)
{
    // Opacity is reset because drawImage otherwise takes the current colour's alpha; false keeps
    // the image's own colours.
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, area, juce::RectanglePlacement::stretchToFit, false);
}

void drawMissingCell (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& reason)
{
    // The box is inset 6 pixels, tinted with the error colour at 0.12, and outlined in 4-on, 3-off
    // dashes. The 34-pixel text block is centred within it: "missing" on 18 pixels, the reason
    // under it.
    const auto box = area.toFloat().reduced (6.0f);
    g.setColour (juce::Colour (colours::error).withAlpha (0.12f));
    g.fillRect (box);
    juce::Path outline;
    outline.addRectangle (box);
    juce::Path dashed;
    const float dashes[] = { 4.0f, 3.0f };
    juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
    g.setColour (juce::Colour (colours::error));
    g.fillPath (dashed);
    auto text = box.toNearestInt().withSizeKeepingCentre (box.toNearestInt().getWidth() - 8, 34);
    drawLabel (g, "missing", text.removeFromTop (18), colours::error, 12.5f, juce::Justification::centred);
    drawLabel (g, reason, text, colours::secondary, 10.0f, juce::Justification::centred);
}

bool writePng (const juce::Image& image, const juce::File& file, juce::String& error)
{
    if (! image.isValid())
    {
        error = "nothing was drawn";
        return false;
    }
    // Writing to a sibling ".partial" file and then moving it over the target means the target is
    // only replaced once a whole PNG exists. Any leftover temporary file from an earlier run is
    // removed first.
    const auto temporary = file.getSiblingFile (file.getFileName() + ".partial");
    temporary.deleteFile();
    {
        juce::FileOutputStream stream (temporary);
        if (! stream.openedOk())
        {
            error = "cannot open " + temporary.getFullPathName() + ": " + stream.getStatus().getErrorMessage();
            return false;
        }
        juce::PNGImageFormat png;
        if (! png.writeImageToStream (image, stream))
        {
            error = "PNG encoding failed";
            stream.setPosition (0);
            temporary.deleteFile();
            return false;
        }
        // Flushing before checking the status catches write errors that the encoder did not
        // report.
        stream.flush();
        if (stream.getStatus().failed())
        {
            error = "cannot write " + temporary.getFullPathName() + ": " + stream.getStatus().getErrorMessage();
            return false;
        }
    }
    // The move replaces an existing file of the same name.
    if (! temporary.moveFileTo (file))
    {
        temporary.deleteFile();
        error = "cannot replace " + file.getFullPathName();
        return false;
    }
    return true;
}

bool verifySheet (const juce::File& file, juce::String& reason)
{
    if (! file.existsAsFile())
    {
        reason = "does not exist";
        return false;
    }
    const auto image = juce::ImageFileFormat::loadFrom (file);
    if (! image.isValid())
    {
        reason = "does not decode as an image";
        return false;
    }
    // Images smaller than 64 pixels on either side are rejected.
    if (image.getWidth() < 64 || image.getHeight() < 64)
    {
        reason = "is only " + juce::String (image.getWidth()) + " x " + juce::String (image.getHeight()) + " pixels";
        return false;
    }

    // Every pixel's ARGB value is counted, and the most common colour is taken as the sheet's
    // ground.
    std::map<juce::uint32, juce::int64> counts;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ++counts[pixels.getPixelColour (x, y).getARGB()];

    juce::int64 mostCommon = 0;
    for (const auto& entry : counts)
        mostCommon = juce::jmax (mostCommon, entry.second);
    const auto total = (juce::int64) image.getWidth() * image.getHeight();
    // For example, a 1000 × 1000 image with 1500 pixels off the most common colour has a fraction
    // of 0.0015, which is under the threshold, so it is reported blank.
    const double inkFraction = (double) (total - mostCommon) / (double) total;
    if (inkFraction < minInkFraction)
    {
        reason = "is blank (" + juce::String (counts.size()) + " colours, "
                 + juce::String (inkFraction * 100.0, 3) + " % of the pixels off the ground)";
        return false;
    }
    reason = juce::String (image.getWidth()) + " x " + juce::String (image.getHeight()) + ", "
             + juce::String (counts.size()) + " colours, " + juce::String (inkFraction * 100.0, 1) + " % drawn";
    return true;
}
juce::Image renderMenu (juce::LookAndFeel_V4& lookAndFeel, const std::vector<MenuLine>& lines, float scale)
{
    constexpr int standardItemHeight = 24;
    const int border = lookAndFeel.getPopupMenuBorderSize();
    int width = 0, height = 0;
    std::vector<int> heights;
    for (const auto& line : lines)
    {
        int w = 0, h = 0;
        // Each line's size comes from the look-and-feel, given a standard item height of 24; the
        // menu is as wide as its widest line.
        lookAndFeel.getIdealPopupMenuItemSize (line.text, line.kind == MenuLine::separator, standardItemHeight, w, h);
        if (line.kind == MenuLine::header)
            h = juce::roundToInt (h * 1.5f); // section headers stand taller than items, as in a real menu
        width = juce::jmax (width, w);
        heights.push_back (h);
        height += h;
    }
    // The border is added on both sides, as the lines sit inside it.
    width += 2 * border;
    height += 2 * border;

    // The image is cleared to transparent, so only the menu background paints it.
    juce::Image image (juce::Image::ARGB, juce::roundToInt (width * scale), juce::roundToInt (height * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    lookAndFeel.drawPopupMenuBackground (g, width, height);
    int y = border;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        const juce::Rectangle<int> area (border, y, width - 2 * border, heights[i]);
        // Each line is clipped to its own slot, so a tall item cannot paint over its neighbours.
        const ScopedClip clip (g, area);
        if (line.kind == MenuLine::header)
            lookAndFeel.drawPopupMenuSectionHeader (g, area, line.text);
        else
            lookAndFeel.drawPopupMenuItem (g, area, line.kind == MenuLine::separator, line.active,
                                           line.highlighted, line.ticked, false, line.text, {}, nullptr, nullptr);
        y += heights[i];
    }
    return image;
}

juce::Rectangle<float> menuAreaInCell (const juce::Image& menu, float scale, int maxWidth)
{
    // Converts image pixels back to design pixels. A 600-pixel menu at scale 2 is 300 wide; with a
    // maxWidth of 240 the shrink is 0.8 on both sides. The result sits at the origin for the
    // caller to place.
    const float w = (float) menu.getWidth() / scale, h = (float) menu.getHeight() / scale;
    const float shrink = w > (float) maxWidth && w > 0.0f ? (float) maxWidth / w : 1.0f;
    return { w * shrink, h * shrink };
}

std::vector<MenuLine> menuLinesOf (const juce::PopupMenu& menu, int highlightedId)
{
    std::vector<MenuLine> lines;
    // The iterator's default walks only the top level, so submenu contents are not listed.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        MenuLine line;
        // A section header is checked first, then a separator; anything else becomes an item.
        line.kind = item.isSectionHeader ? MenuLine::header : item.isSeparator ? MenuLine::separator : MenuLine::item;
        line.text = item.text;
        line.active = item.isEnabled;
        line.ticked = item.isTicked;
        // An id of 0 is never highlighted, so passing 0 highlights nothing.
        line.highlighted = item.itemID != 0 && item.itemID == highlightedId;
        lines.push_back (line);
    }
    return lines;
}

} // namespace gallery
