/*
 * Stores the status bar's readouts and paints them. Each setter compares the new value with the
 * stored one, or advances a meter or smooths the load, and repaints only on a visible change,
 * returning whether it did. paint reads only these members. It draws an ink rule along the top and
 * the chord-or-tuning text on the left. Then, measured back from the right edge so the block stays
 * anchored as the bar widens, it draws the mpe pill and label, the load percentage, two faded
 * dividers and a two-row peak meter.
 */
#include "ui/editor/StatusBar.h"

#include "ui/editor/Readouts.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"

namespace statusbarlayout
{
    constexpr int ruleSeed = 2003;               // the same hand-drawn rule in every session
    constexpr float ruleHeight = 3.0f;
    constexpr int textLeft = 32;                 // the readout lines up with the face's left column
    constexpr int rightBlockWidth = 176;         // pill, load and meter take the right end
    constexpr float mainTextHeight = 12.5f;
    constexpr float smallTextHeight = 10.0f;
    constexpr float mpeKerning = 0.08f;
    constexpr int pillCentreFromRight = 180;
    constexpr float pillScale = 0.5f;            // the artwork is drawn at twice its size
    constexpr int mpeBoxFromRight = 198, mpeBoxWidth = 36;
    constexpr int loadBoxFromRight = 154, loadBoxWidth = 64;
    constexpr int leftDividerFromRight = 202, rightDividerFromRight = 90;
    constexpr int meterFromRight = 82, meterWidth = 70, meterRowHeight = 3, meterRowGap = 5;
    constexpr float meterFloorDb = -60.0f;       // the meter spans -60..0 dB
    constexpr float meterRedAbove = 0.89f;       // about -1 dB: close to clipping
    constexpr float loadOrangeFrom = 0.7f;       // 70 % of a block's time
    constexpr float loadRedFrom = 1.0f;          // a block took as long as it lasts
    constexpr float maxLoadPercent = 999.0f;

    const juce::Colour mainTextColour { 0x8ce3cfa9 };
    const juce::Colour mpeOnColour { 0xffe6d9c8 };
    const juce::Colour restingColour { 0x47e3cfa9 };
    const juce::Colour loadOrange { 0xffc08a3e };
    const juce::Colour errorRed { 0xffb83a2a };
    const juce::Colour meterTrack { 0x21e3cfa9 };
    const juce::Colour meterAmber { 0xd9c99e63 };
}

StatusBar::StatusBar()
{
    setComponentID ("statusBar");
    setBufferedToImage (true);
}

bool StatusBar::setTuningText (const juce::String& text)
{
    if (text == tuningText)
        return false;
    tuningText = text;
    repaint();
    return true;
}

bool StatusBar::setChordText (const juce::String& text)
{
    if (text == chordText)
        return false;
    chordText = text;
    repaint();
    return true;
}

bool StatusBar::setMpeActive (bool active)
{
    if (active == mpeActive)
        return false;
    mpeActive = active;
    repaint();
    return true;
}

bool StatusBar::setLevels (float left, float right)
{
    // Both channels are advanced into separate values before testing, so the right meter's hold
    // countdown still ticks when the left one already moved.
    const bool leftMoved = readouts::advanceMeter (peakLeft, holdLeft, left, readouts::statusMeterHoldTicks);
    const bool rightMoved = readouts::advanceMeter (peakRight, holdRight, right, readouts::statusMeterHoldTicks);
    if (! (leftMoved || rightMoved))
        return false;
    repaint();
    return true;
}

bool StatusBar::setLoad (float publishedLoad)
{
    // Smoothing runs on every call, even when no repaint follows, so the stored load keeps
    // tracking; the throttle limits only repaints. The unsigned subtraction below stays correct
    // when the millisecond counter wraps.
    load = readouts::smoothLoad (load, publishedLoad);
    const int thousandths = readouts::loadThousandths (load);
    const juce::uint32 now = clock();
    if (thousandths == shownLoad || now - lastLoadRefreshMs < readouts::loadRefreshIntervalMs)
        return false;
    shownLoad = thousandths;
    lastLoadRefreshMs = now;
    repaint();
    return true;
}

juce::String StatusBar::loadText() const
{
    // The load is a fraction of a block's time: 0.125 gives "12.5%", and 12 would give 1200,
    // clamped to "999.0%". A load that is not above zero shows "0.0%".
    const float percent = load > 0.0f ? juce::jmin (statusbarlayout::maxLoadPercent, load * 100.0f) : 0.0f;
    return juce::String (percent, 1) + "%";
}

void StatusBar::paint (juce::Graphics& g)
{
    using namespace statusbarlayout;
    const int w = getWidth(), h = getHeight();

    drawInkRule (g, { 0.0f, 0.0f, (float) w, ruleHeight }, ruleSeed);

    g.setFont (sansFont (mainTextHeight));
    g.setColour (mainTextColour);
    // The text gets what is left between the left column and the right block: at w = 600 that is
    // 600 - 32 - 176 = 392 px. Both clamps keep the width at zero instead of negative on a narrow
    // bar.
    g.drawFittedText (mainText(), textLeft, 1, juce::jmax (0, juce::jmax (0, w - textLeft) - rightBlockWidth),
                      juce::jmax (0, h - 1), juce::Justification::centredLeft, 1);

    const bool pillDrawn = drawUiImage (g, mpeActive ? uiB2PillOn : uiB2PillOff,
                                        { (float) (w - pillCentreFromRight), (float) h / 2.0f }, pillScale, pillScale,
                                        palette::cream);
    auto mpeFont = sansFont (smallTextHeight);
    mpeFont.setExtraKerningFactor (mpeKerning);
    g.setFont (mpeFont);
    g.setColour (mpeActive ? mpeOnColour : restingColour);
    // Without the pill artwork the label is right-aligned in its box rather than centred where the
    // pill would be.
    g.drawText ("mpe", w - mpeBoxFromRight, 0, mpeBoxWidth, h,
                pillDrawn ? juce::Justification::centred : juce::Justification::centredRight, false);

    // Orange from 0.7 and red from 1.0, checked from the top so a load of 1.2 is red, not orange.
    g.setColour (load >= loadRedFrom ? errorRed : load >= loadOrangeFrom ? loadOrange : restingColour);
    g.setFont (sansFont (smallTextHeight));
    g.drawText (loadText(), w - loadBoxFromRight, 0, loadBoxWidth, h, juce::Justification::centredRight, true);

    for (const int fromRight : { leftDividerFromRight, rightDividerFromRight })
    {
        const float x = (float) (w - fromRight);
        // Each divider covers the middle half of the height, transparent at both ends and faintly
        // cream at its centre: at h = 22 it starts at 5 and is 11 high.
        const float top = (float) (h / 4), height = (float) (h - h / 2);
        juce::ColourGradient fade (palette::cream.withAlpha ((juce::uint8) 0), x, top,
                                   palette::cream.withAlpha ((juce::uint8) 0), x, top + height, false);
        fade.addColour (0.5, palette::creamAt (0x21));
        g.setGradientFill (fade);
        g.fillRect (juce::Rectangle<float> (x, top, 1.0f, height));
    }

    const int meterX = w - meterFromRight;
    // Two 3 px rows, with the second starting 5 below the first, span 8 px, and this centres that
    // span: at h = 22 the rows start at 7 and 12.
    const int firstRow = (h - 8) / 2;
    const float peaks[] { peakLeft, peakRight };
    // Below 1x the two rows, 3 px high and 2 px apart, no longer fall on whole device pixels: smoothed, they
    // bleed into the gap and read as one block. There each row is set on whole device pixels, at least one
    // apart, so the gap stays open.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const bool snapToDevice = scale > 0.0f && scale < 1.0f;
    float nextFreeDeviceRow = -1.0e9f;
    for (int channel = 0; channel < 2; ++channel)
    {
        const int y = firstRow + channel * meterRowGap;
        juce::Rectangle<float> row ((float) meterX, (float) y, (float) meterWidth, (float) meterRowHeight);
        if (snapToDevice)
        {
            // Each row is placed at its rounded device position, but never above the row before it
            // plus a one-pixel gap. At scale 0.3 the first row lands on device row 2 with height
            // 1, and the second, at 12 x 0.3 = 3.6, rounds to 4, leaving row 3 empty.
            const float top = std::max ((float) juce::roundToInt ((float) y * scale), nextFreeDeviceRow);
            const float height = (float) std::max (1, juce::roundToInt ((float) meterRowHeight * scale));
            nextFreeDeviceRow = top + height + 1.0f;
            row = row.withY (top / scale).withHeight (height / scale);
        }
        g.setColour (meterTrack);
        g.fillRect (row);
        const float p = peaks[channel];
        // At or below the rest level only the track is drawn, which also keeps a zero peak out of
        // log10.
        if (p > readouts::meterRestLevel)
        {
            // Maps -60..0 dB onto 0..1: a peak of 0.1 is -20 dB, giving (-20 + 60) / 60 = 0.667
            // and a bar of 46 px, truncated from 46.7.
            const float f = juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (p) - meterFloorDb) / -meterFloorDb);
            g.setColour (p > meterRedAbove ? errorRed : meterAmber);
            g.fillRect (row.withWidth ((float) (int) ((float) meterWidth * f)));
        }
    }
}
