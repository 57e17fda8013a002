#pragma once

#include <juce_graphics/juce_graphics.h>

/** The house colours every control and the look-and-feel paint with. Plain values: any thread. */
namespace palette
{
    /** Images are tinted with it; lines, values and labels use it at the house alphas (see creamAt). */
    inline const juce::Colour cream { 0xffe3cfa9 };
    /** Hovered or active text and icons. */
    inline const juce::Colour lightCream { 0xffe6d9c8 };
    /** Pressed, dragged or ticked. */
    inline const juce::Colour amber { 0xffc99e63 };
    /** Dark ink: the typed-value editor's ground, text on a bright fill, the fader thumb's shadow. */
    inline const juce::Colour ink { 0xff1d1712 };
    /** Popup menus and cards. */
    inline const juce::Colour nearBlackCard { 0xff0d0b09 };

    /** Cream at one of the house alphas (0x21 lines, 0x47 values at rest, 0x73 frames, 0x8c, 0x9e labels). */
    inline juce::Colour creamAt (juce::uint8 alpha) { return cream.withAlpha (alpha); }
    /** Amber at a house alpha (0x73: focus marks and text selection). */
    inline juce::Colour amberAt (juce::uint8 alpha) { return amber.withAlpha (alpha); }
}
