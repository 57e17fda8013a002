#pragma once

// Stand-ins for the few JUCE 8 font calls the toolkit uses, for building on JUCE 7.
// On JUCE 8 the real classes are used and this header only forwards to them.

#include <juce_graphics/juce_graphics.h>

#if JUCE_MAJOR_VERSION < 8
namespace juce
{
/** The part of JUCE 8's FontOptions the toolkit needs: a typeface (or none) and a height. */
class FontOptions
{
public:
    FontOptions() = default;
    FontOptions withTypeface (Typeface::Ptr tf) const { auto o = *this; o.typeface = std::move (tf); return o; }
    FontOptions withHeight (float h) const { auto o = *this; o.height = h; return o; }
    Typeface::Ptr getTypeface() const { return typeface; }
    float getHeight() const { return height; }

private:
    Typeface::Ptr typeface;
    float height = 14.0f;
};
} // namespace juce
#endif

/** A font made from options: JUCE 8's Font (FontOptions) constructor. */
inline juce::Font fontFromOptions (const juce::FontOptions& options)
{
#if JUCE_MAJOR_VERSION < 8
    if (auto tf = options.getTypeface())
        return juce::Font (tf).withHeight (options.getHeight());
    return juce::Font (options.getHeight());
#else
    return juce::Font (options);
#endif
}

/** The advance width of a single line of text in the font: JUCE 8's static GlyphArrangement::getStringWidth. */
inline float stringWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION < 8
    return font.getStringWidthFloat (text);
#else
    return juce::GlyphArrangement::getStringWidth (font, text);
#endif
}
