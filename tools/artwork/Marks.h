#pragma once

// The product's marks for kelvo-artwork: the wordmark, the intro's five letter images and maker line, drawn as smooth
// filled outlines (no pen texture: these are the most prominent pictures and must read cleanly from 10 px to the
// full splash), and the five icons (previous, next, close, undo, redo), drawn with the editor's pen like the rules
// and frames around them. Also the rules that --check applies to them. Every function draws into the blank canvas it is given (the caller owns the pixel sizes) and returns it.

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace marks
{
/** "kelvo" in the display serif at a weight of its own (the regular cut with a rim), spaced by the white between
    the letters, centred on the canvas. */
juce::Image drawWordmark (juce::Image canvas);

/** Letter index (0..4) of the wordmark on its own canvas, placed so that the intro, drawing the five images by
    its letter table, composes the same word as the wordmark. */
juce::Image drawSplashLetter (juce::Image canvas, int index);

/** "by sallowen" in the same serif, tracked open for its small size, centred near the top of its canvas. */
juce::Image drawMakerLine (juce::Image canvas);

enum class Icon
{
    previous,
    next,
    close,
    undo,
    redo
};

/** One icon in pen strokes (no fills) that gather a little ink where they start and thin where they meet; its ink
    box spans iconFill of the canvas along its longer side, centred. */
juce::Image drawIcon (juce::Image canvas, Icon icon);

/** Share of the canvas side that an icon's ink box spans along its longer side (the rule accepts 0.75..0.85). */
constexpr float iconFill = 0.8f;

/** Checks the marks in the folder; each breach is reported through fail (file, what). Also prints the figures it
    measured. Returns the number of breaches. */
int checkMarks (const juce::File& dir, const std::function<void (const juce::String&, const juce::String&)>& fail);
} // namespace marks
