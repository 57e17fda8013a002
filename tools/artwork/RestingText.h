#pragma once

// Where the editor sets text while it rests: the boxes of every glyph the face draws with no pointer over it, no
// overlay open and its reveal done, over every factory moment. Texture laid over the editor (the dust picture)
// keeps out of these boxes grown by restingTextClearance, so no mark of it can touch a letter.

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

namespace pictures
{
/** How far dust and grain keep from a resting glyph's box, in design pixels. */
constexpr int restingTextClearance = 3;

/** The box of every glyph the component and its children paint, in the component's own coordinates (whole pixels
    holding the glyph's outline); glyphs drawn fully transparent or outside the clip are left out. Message thread. */
std::vector<juce::Rectangle<int>> drawnGlyphBoxes (juce::Component& component);

/** The boxes of the resting editor's glyphs in design pixels (the editor at 1134 x 680), the union over every
    factory moment, each grown by restingTextClearance. Builds a processor and its editor in a private HOME (the
    user's files are neither read nor touched), once per process. */
const std::vector<juce::Rectangle<int>>& restingTextKeepOut();

/** The file the editor's film grain reads its keep-out from (embedded with the pictures), and its text: the boxes
    of restingTextKeepOut, one "x y w h" per line (read back by parseKeepOutBoxes in ui/toolkit/Backdrops.h). */
constexpr const char* restingTextFile = "resting-text.txt";
juce::String restingTextList();

/** The editor at its design size: (0, 0, 1134, 680). */
juce::Rectangle<int> editorDesignBounds();

/** Maps a point of the editor at its design size onto the dust picture (w x h), as the panel background draws it:
    scaled to cover the editor, centred, cropped. */
juce::AffineTransform editorToDust (int dustWidth, int dustHeight);
} // namespace pictures
