#pragma once

#include <juce_graphics/juce_graphics.h>
#include <array>

/** The blend view's two drawings of its own: the three hand-drawn microphone glyphs (close, overhead, room),
    rendered once per piano rect into small white-on-transparent images that the view tints as masks, and a
    vector grand piano seen from above for when the view has no piano image. Message thread only. */

/** The glyph images of the three microphones and what they were rendered for. */
struct MicGlyphSet
{
    static constexpr int numMics = 3;

    std::array<juce::Image, numMics> images;               // ARGB, opaque white ink; null: no glyph
    std::array<juce::Rectangle<int>, numMics> bounds;      // where each image sits, in view coordinates
    std::array<juce::Point<float>, numMics> centres;       // the microphone positions, in view coordinates
    juce::Rectangle<float> renderedFor;                    // the piano rect of the last render

    bool hasAnyImage() const { return images[0].isValid() || images[1].isValid() || images[2].isValid(); }
};

/** Re-renders the glyphs for the piano rect unless glyph 0 exists and the rect is the one they were made for.
    Glyphs exist only in face mode and for a piano rect taller than 2.36 px; the glyph unit is its height / 236. */
void renderMicGlyphs (MicGlyphSet& glyphs, juce::Rectangle<float> pianoRect, bool faceMode);

/** A plain grand piano from above (case, strings, keyboard), 5:4 and centred in the area. */
void drawFallbackPiano (juce::Graphics& g, juce::Rectangle<float> area);
