/*
 * Shows the three microphone gains (close, overhead, room) over a top-down piano picture.
 * Parameter attachments feed each gain into a channel as a normalised value. updateDominantMic
 * then lights the glow of a microphone that leads the others by at least 1.5 dB, and
 * micLevelFactor fades each glyph by how far it sits below the loudest. layoutPiano places the
 * piano either in a reference box given by the owner or fitted into the component, and it
 * re-renders the microphone glyphs. paint draws the label outside face mode, the piano with its
 * reveal, and then glyphs or simple markers. State such as faceMode, dimmed, the scaled image
 * cache and revealMapStale ties these paths together.
 */
#include "ui/windows/MicBlendComponent.h"

#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/UiImageCache.h"

#include <cmath>

// The window sources are built in unity batches with the toolkit: this file's constants live in a named namespace.
namespace micBlendStyle
{
    // Index order here is the channel index everywhere else, and also the order of markerX and
    // markerY.
    const char* const gainIds[] = { "micCloseGain", "micOverGain", "micRoomGain" };

    /** Two microphones closer than this (dB) share the lead: neither is lit. */
    constexpr float dominanceMarginDb = 1.5f;
    /** Glyph alpha lost per dB below the loudest microphone, and the floor it stops at (also the dimmed level). */
    constexpr float levelSlopePerDb = 0.038f;
    // Example: a microphone 10 dB below the loudest gets 1 - 0.38 = 0.62, while one 25 dB below
    // would get 0.05 and is held at 0.22.
    constexpr float minLevelFactor = 0.22f;
    /** A dimmed view draws its piano at this opacity, its simple markers at half of it. */
    constexpr float dimmedPianoOpacity = 0.45f;
    // Half of dimmedPianoOpacity.
    constexpr float dimmedMarkerOpacity = 0.225f;

    /** Pixels with an alpha above this belong to the piano's visible part. */
    constexpr int opaqueAlpha = 8;
    /** The cache's piano artwork is laid out for a 1120 x 472 px reference box. */
    constexpr float referenceWidth = 1120.0f;
    constexpr float referenceHeight = 472.0f;

    /** Reveal timing: the piano takes 0.04 .. 0.85 of the face's progress, the microphones start when it is 60 %
        in and take 0.15. */
    constexpr float pianoRevealStart = 0.04f;
    constexpr float pianoRevealLength = 0.81f;
    // The microphones start at 0.04 + 0.6 * 0.81 = 0.526 of the progress and are fully shown at
    // about 0.676, before the piano finishes at 0.85.
    constexpr float micRevealStart = 0.5257143f;
    constexpr float micRevealLength = 0.15f;
    /** Below this a fading layer is not drawn at all. */
    constexpr float invisible = 0.002f;
    /** Below this an accent or glow counts as off. */
    constexpr float animatorOff = 0.001f;

    /** Marker positions as fractions of the piano's marker rect (close, overhead, room). */
    constexpr float markerX[] = { 0.075f, 0.61f, 0.985f };
    constexpr float markerY[] = { 0.56f, 0.325f, 0.48f };
    /** Side of the square repainted around a microphone, and the glow's radius. */
    constexpr float micAreaSide = 30.0f;
    constexpr float glowRadius = 14.0f;
    constexpr float glowStrength = 0.3f;
    constexpr float markerDiameter = 5.0f;
    constexpr float ringRadius = 8.0f;
    constexpr float ringThickness = 1.2f;

    /** The piano's casters (image pixels of the cache's artwork) get ink circles late in the reveal. */
    const juce::Point<float> casterCentres[] = { { 167.0f, 434.0f }, { 996.0f, 433.0f } };
    // Fixed seeds keep each caster's ink circle the same shape on every paint.
    constexpr int casterSeeds[] = { 7301, 7302 };
    constexpr float casterRadiusFactor = 0.021f;
    constexpr float casterFadeStart = 0.76f, casterFadeLength = 0.12f, casterStrength = 0.65f;
    /** The floor line under the piano comes in last. */
    constexpr float floorFadeStart = 0.88f, floorFadeLength = 0.12f;
    constexpr float floorLineY = 0.948f, floorLineX = 0.06f, floorLineWidth = 0.89f;
    constexpr int floorSeed = 7303;
    /** The ink floor line (without its image) is as faint as a house line (0x21). */
    constexpr float floorInkAlpha = 33.0f;

    const juce::Colour cream { 0xffe3cfa9 };
    const juce::Colour lightCream { 0xffe6d9c8 };
    const juce::Colour amber { 0xffc99e63 };
    const juce::Colour labelColour { 0xebe6c891 };
    const juce::Colour restingMarker { 0x8ce3cfa9 };

    /** A 0..1 alpha as a byte: 0 at or below 0, 255 at or above 1, rounded to nearest (ties to even) between. */
    inline juce::uint8 alphaByte (float alpha)
    {
        // Example: 0.5 gives 127.5, which rounds to 128 under the default rounding mode.
        if (alpha <= 0.0f)
            return 0;
        if (alpha >= 1.0f)
            return 255;
        return (juce::uint8) std::lrint (alpha * 255.0f);
    }

    inline juce::Colour withAlphaOf (juce::Colour colour, float alpha) { return colour.withAlpha (alphaByte (alpha)); }

    // Builds the solid, rough ink stroke used for the casters and the floor line; only the width
    // varies.
    inline InkStyle inkStyle (float width)
    {
        InkStyle s;
        s.width = width;
        s.strength = 1.0f;
        s.lifts = true;
        s.breaks = true;
        s.roughness = 1.0f;
        s.dashed = false;
        return s;
    }

    // Each of x, y, width and height is rounded on its own, so the right edge can differ by a
    // pixel from rounding x + width.
    inline juce::Rectangle<int> roundedRect (juce::Rectangle<float> r)
    {
        return { juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()),
                 juce::roundToInt (r.getHeight()) };
    }
}

// Seeding the generator from the seed makes the arc identical on every paint. The start angle is
// r1 turns, and the sweep is 0.94 to 1.04 turns, so the circle either stops just short of closing
// or overlaps itself slightly. For example, r2 = 0.5 gives 0.99 of a turn.
void drawInkCircle (juce::Graphics& g, juce::Point<float> centre, float radius, int seed, const InkStyle& style)
{
    constexpr float maxUnit = 0.9999999f; // the generator's values stay below one
    juce::Random random (seed ^ 0x5bd1);
    const float r1 = std::min (random.nextFloat(), maxUnit);
    const float r2 = std::min (random.nextFloat(), maxUnit);
    const float start = r1 * juce::MathConstants<float>::twoPi;
    const float sweep = (0.94f + 0.1f * r2) * juce::MathConstants<float>::twoPi;
    drawInkArc (g, centre, radius, start, start + sweep, seed, style);
}

// Channels are attached before updateDominantMic so it sees the current gains. The piano comes
// from the UI image cache when present, which marks it as cached and enables the reference layout
// and the drawn details. Otherwise it is decoded from the embedded PNG; with neither, there is no
// image and the fallback piano is drawn.
MicBlendComponent::MicBlendComponent (juce::AudioProcessorValueTreeState& state)
{
    // The view is display-only, so clicks pass to whatever lies beneath it.
    setInterceptsMouseClicks (false, false);
    attachChannels (state);
    updateDominantMic();

    if (const auto* cached = getUiImage (uiF1Piano))
    {
        setPianoImage (cached->image, true);
    }
    else
    {
        int size = 0;
        if (const char* data = findEmbeddedResource ("pianotopdown_png", size); data != nullptr && size > 0)
            setPianoImage (juce::ImageFileFormat::loadFrom (data, (size_t) size), false);
    }
}

MicBlendComponent::MicBlendComponent (juce::AudioProcessorValueTreeState& state, juce::Image image, bool fromUiCache)
{
    setInterceptsMouseClicks (false, false);
    attachChannels (state);
    updateDominantMic();
    setPianoImage (std::move (image), fromUiCache);
}

MicBlendComponent::~MicBlendComponent() = default;

// A microphone whose gain parameter is missing gets no attachment and is skipped by every later
// loop. sendInitialUpdate runs gainChanged once with the current value. The glow and accent
// animators repaint only their microphone's square, and only in face mode once an opaque piano
// area exists.
void MicBlendComponent::attachChannels (juce::AudioProcessorValueTreeState& state)
{
    for (int i = 0; i < numMics; ++i)
    {
        auto& channel = channels[(size_t) i];
        channel.parameter = state.getParameter (micBlendStyle::gainIds[i]);
        if (channel.parameter != nullptr)
        {
            channel.attachment = std::make_unique<juce::ParameterAttachment> (
                *channel.parameter, [this, i] (float decibels) { gainChanged (i, decibels); }, nullptr);
            channel.attachment->sendInitialUpdate();
        }
        auto repaintThis = [this, i] {
            if (faceMode && opaqueRect.getWidth() > 0.0f && opaqueRect.getHeight() > 0.0f)
                repaintMic (i);
        };
        channel.glow.onChange = repaintThis;
        channel.accent.onChange = repaintThis;
    }
}

// Invalid images are ignored and the previous piano is kept. Converting to ARGB lets later code
// read the pixels as PixelARGB. Nothing is re-laid out here; the next layoutPiano picks up the new
// aspect and opaque fraction.
void MicBlendComponent::setPianoImage (juce::Image image, bool fromUiCache)
{
    if (! image.isValid())
        return;
    if (image.getFormat() != juce::Image::ARGB)
        image = image.convertedToFormat (juce::Image::ARGB);
    pianoImage = image;
    pianoFromUiCache = fromUiCache;
    imageAspect = (float) image.getWidth() / (float) image.getHeight();
    opaqueFraction = measureOpaqueFraction (image);
}

// Scans every pixel for alpha above 8 and returns the bounding box as fractions of the image size.
// For example, a 100 x 50 image opaque over x 10..89 and y 5..44 gives (0.1, 0.1, 0.8, 0.8). An
// empty result, with no opaque pixel, makes layoutPiano fall back to a zero opaque rect.
juce::Rectangle<float> MicBlendComponent::measureOpaqueFraction (const juce::Image& source)
{
    if (! source.isValid())
        return {};
    const auto image = source.getFormat() == juce::Image::ARGB ? source : source.convertedToFormat (juce::Image::ARGB);
    const int w = image.getWidth(), h = image.getHeight();
    int minX = w, minY = h, maxX = -1, maxY = -1;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y))->getAlpha()
                > micBlendStyle::opaqueAlpha)
            {
                minX = std::min (minX, x);
                minY = std::min (minY, y);
                maxX = std::max (maxX, x);
                maxY = std::max (maxY, y);
            }
    if (maxX < 0)
        return {};
    return { (float) minX / (float) w, (float) minY / (float) h, (float) (maxX + 1 - minX) / (float) w,
             (float) (maxY + 1 - minY) / (float) h };
}

// Example: progress 0.445 gives (0.445 - 0.04) / 0.81 = 0.5.
float MicBlendComponent::pianoRevealOpacity (float r)
{
    return juce::jlimit (0.0f, 1.0f, (r - micBlendStyle::pianoRevealStart) / micBlendStyle::pianoRevealLength);
}

float MicBlendComponent::micRevealOpacity (float r)
{
    return juce::jlimit (0.0f, 1.0f, (r - micBlendStyle::micRevealStart) / micBlendStyle::micRevealLength);
}

// The decibel value is snapped and stored in normalised form, and an unchanged value returns early
// with no repaint. All three microphones are repainted because one gain can move both the dominant
// microphone and every level factor.
void MicBlendComponent::gainChanged (int index, float decibels)
{
    auto& channel = channels[(size_t) index];
    const auto& range = channel.parameter->getNormalisableRange();
    const float normalised = range.convertTo0to1 (range.snapToLegalValue (decibels));
    if (juce::approximatelyEqual (normalised, channel.value))
        return;
    channel.value = normalised;
    updateDominantMic();
    if (faceMode && glyphs.images[(size_t) index].isValid())
        for (int i = 0; i < numMics; ++i)
            repaintMic (i);
}

// Ranks the present channels by normalised value, so on a tie the lower index stays the loudest.
// The lead is measured in dB, with both values converted through the loudest channel's range. For
// example, -3 dB against -4 dB lights nothing, while -3 against -6 lights the first. Dimming
// forces no dominant. Glows are retargeted only when the result changes.
void MicBlendComponent::updateDominantMic()
{
    int loudest = -1, second = -1;
    for (int i = 0; i < numMics; ++i)
    {
        if (channels[(size_t) i].parameter == nullptr)
            continue;
        const float v = channels[(size_t) i].value;
        if (loudest < 0 || v > channels[(size_t) loudest].value)
        {
            second = loudest;
            loudest = i;
        }
        else if (second < 0 || v > channels[(size_t) second].value)
        {
            second = i;
        }
    }

    int result = loudest;
    if (loudest >= 0 && second >= 0)
    {
        const auto& range = channels[(size_t) loudest].parameter->getNormalisableRange();
        auto toDb = [&range] (float v) { return range.snapToLegalValue (range.convertFrom0to1 (v)); };
        if (toDb (channels[(size_t) loudest].value) - toDb (channels[(size_t) second].value)
            < micBlendStyle::dominanceMarginDb)
            result = -1;
    }
    if (dimmed)
        result = -1;

    if (result == dominantMic)
        return;
    dominantMic = result;
    for (int i = 0; i < numMics; ++i)
        channels[(size_t) i].glow.setTarget (i == dominantMic ? 1.0f : 0.0f);
}

// Dimmed views and missing channels get the floor. Otherwise the factor is 1 + 0.038 times the dB
// distance to the loudest present microphone, clamped to 0.22..1, so the loudest always gets 1.
float MicBlendComponent::micLevelFactor (int index) const
{
    if (dimmed || index < 0 || index >= numMics || channels[(size_t) index].parameter == nullptr)
        return micBlendStyle::minLevelFactor;

    auto decibelsOf = [] (const MicChannel& channel) {
        const auto& range = channel.parameter->getNormalisableRange();
        return range.snapToLegalValue (range.convertFrom0to1 (channel.value));
    };
    float highest = -std::numeric_limits<float>::max();
    for (const auto& channel : channels)
        if (channel.parameter != nullptr)
            highest = std::max (highest, decibelsOf (channel));
    return juce::jlimit (micBlendStyle::minLevelFactor, 1.0f,
                         1.0f + micBlendStyle::levelSlopePerDb * (decibelsOf (channels[(size_t) index]) - highest));
}

void MicBlendComponent::resized()
{
    layoutPiano();
}

// Face mode only switches on; nothing here switches it off.
void MicBlendComponent::setFaceMode()
{
    if (faceMode)
        return;
    faceMode = true;
    layoutPiano();
    repaint();
}

// The target box is used only by the reference layout.
void MicBlendComponent::setPianoTarget (juce::Rectangle<int> target)
{
    if (target == pianoTarget)
        return;
    pianoTarget = target;
    layoutPiano();
    repaint();
}

// Re-ranking while dimmed sends every glow toward zero.
void MicBlendComponent::setDimmed (bool shouldBeDimmed)
{
    if (shouldBeDimmed == dimmed)
        return;
    dimmed = shouldBeDimmed;
    updateDominantMic();
    repaint();
}

// Only the microphone at index gets accent 1. An index outside 0..2, such as -1, turns every
// accent off. immediately jumps the animators instead of letting them glide.
void MicBlendComponent::setActiveMic (int index, bool immediately)
{
    if (index == activeMic)
        return;
    activeMic = index;
    for (int i = 0; i < numMics; ++i)
    {
        auto& accent = channels[(size_t) i].accent;
        const float target = i == index ? 1.0f : 0.0f;
        if (immediately)
            accent.jumpTo (target);
        else
            accent.setTarget (target);
    }
}

// The reference layout needs face mode, a cached piano image and a non-empty target box.
bool MicBlendComponent::usesReferenceLayout() const
{
    return faceMode && pianoFromUiCache && pianoImage.isValid() && pianoTarget.getWidth() > 0
           && pianoTarget.getHeight() > 0;
}

// Outside face mode the top 16 px (22 px without an image) are kept for the "mic blend" label. The
// previous rects are saved so a moved layout can mark the reveal map stale.
void MicBlendComponent::layoutPiano()
{
    const float width = (float) getWidth();
    const float height = (float) getHeight();
    const auto previousImageRect = imageRect;
    const auto previousPianoRect = pianoRect;

    if (pianoImage.isValid())
    {
        const float top = faceMode ? 0.0f : 16.0f; // room for the label outside the face
        innerArea = { 2.0f, top + 1.0f, std::max (width - 4.0f, 0.0f),
                      std::max (std::max (height - top, 0.0f) - 2.0f, 0.0f) };

        const auto fraction = opaqueFraction;
        if (usesReferenceLayout())
        {
            const auto target = pianoTarget.toFloat();
            const float imgW = (float) pianoImage.getWidth(), imgH = (float) pianoImage.getHeight();
            // The scale fits the 1120 x 472 reference box into the target. For example, a 560 x
            // 300 target gives min(0.636, 0.5) = 0.5.
            const float s = std::min (target.getHeight() / micBlendStyle::referenceHeight,
                                      target.getWidth() / micBlendStyle::referenceWidth);
            pianoRect = target;
            // Places the image so the centre of its opaque part, imgW * (fx + fw / 2) scaled by s,
            // lands on the target's centre; the same applies vertically.
            imageRect = { target.getCentreX() - (imgW * fraction.getWidth() * 0.5f + imgW * fraction.getX()) * s,
                          target.getCentreY() - (imgH * fraction.getHeight() * 0.5f + imgH * fraction.getY()) * s,
                          imgW * s, imgH * s };
            opaqueRect = { imageRect.getX() + imgW * fraction.getX() * s, imageRect.getY() + imgH * fraction.getY() * s,
                           imgW * fraction.getWidth() * s, imgH * fraction.getHeight() * s };
        }
        else
        {
            imageRect = {};
            // Fits by height first and shrinks to the width if the piano would be too wide. It is
            // centred horizontally except in face mode, where it is left-aligned.
            float w = imageAspect * innerArea.getHeight();
            float h = innerArea.getHeight();
            if (w > innerArea.getWidth())
            {
                w = innerArea.getWidth();
                h = innerArea.getWidth() / imageAspect;
            }
            const float x = faceMode ? innerArea.getX() : innerArea.getX() + (innerArea.getWidth() - w) * 0.5f;
            pianoRect = { x, innerArea.getY(), w, h };
            if (fraction.getWidth() > 0.0f && fraction.getHeight() > 0.0f)
                opaqueRect = { pianoRect.getX() + fraction.getX() * w, pianoRect.getY() + fraction.getY() * h,
                               fraction.getWidth() * w, fraction.getHeight() * h };
            else
                opaqueRect = {};
        }
    }
    else
    {
        const float top = faceMode ? 0.0f : 22.0f;
        innerArea = { 8.0f, top + 4.0f, std::max (width - 16.0f, 0.0f),
                      std::max (std::max (height - top, 0.0f) - 8.0f, 0.0f) };
        pianoRect = {};
        imageRect = {};
        opaqueRect = {};
    }

    // The map follows the strokes over the piano rect: a layout that moves them against the image makes it stale
    // even when the drawn size (and so the scaled image) stays the same.
    if (imageRect != previousImageRect || pianoRect != previousPianoRect)
        revealMapStale = true;

    // The glyphs are rendered again after every layout, against the new piano rect.
    renderMicGlyphs (glyphs, pianoRect, faceMode);
}

// Prefers the reference target, then the rounded opaque area, then the rounded piano rect, and
// finally the whole component.
juce::Rectangle<int> MicBlendComponent::getPianoBounds() const
{
    if (usesReferenceLayout())
        return pianoTarget;
    const auto opaque = micBlendStyle::roundedRect (opaqueRect);
    if (opaque.getWidth() > 0 && opaque.getHeight() > 0)
        return opaque;
    const auto piano = micBlendStyle::roundedRect (pianoRect);
    if (piano.getWidth() > 0 && piano.getHeight() > 0)
        return piano;
    return getLocalBounds();
}

// Marker fractions apply to the target box in the reference layout and to the opaque part of the
// piano otherwise, falling back to the piano rect.
juce::Point<float> MicBlendComponent::getMicMarkerPoint (int index) const
{
    auto r = pianoRect;
    if (! usesReferenceLayout() && opaqueRect.getWidth() > 0.0f && opaqueRect.getHeight() > 0.0f)
        r = opaqueRect;
    return { r.getX() + micBlendStyle::markerX[index] * r.getWidth(),
             r.getY() + micBlendStyle::markerY[index] * r.getHeight() };
}

// A 30 px square, wide enough for the 14 px glow, around the glyph centre or the marker, united
// with the glyph's bounds so both are covered by a repaint.
juce::Rectangle<int> MicBlendComponent::getMicArea (int index) const
{
    const bool hasGlyph = glyphs.images[(size_t) index].isValid();
    const auto centre = hasGlyph ? glyphs.centres[(size_t) index] : getMicMarkerPoint (index);
    const auto square = juce::Rectangle<float> (micBlendStyle::micAreaSide, micBlendStyle::micAreaSide)
                            .withCentre (centre)
                            .getSmallestIntegerContainer();
    return hasGlyph ? square.getUnion (glyphs.bounds[(size_t) index]) : square;
}

// The area is clipped to the component, and nothing is repainted when it falls outside.
void MicBlendComponent::repaintMic (int index)
{
    const auto area = getMicArea (index).getIntersection (getLocalBounds());
    if (! area.isEmpty())
        repaint (area);
}

// Without a progress source, or once it reaches 1, everything is drawn fully. For example,
// progress 0.6 gives piano opacity 0.69 and microphone opacity (0.6 - 0.526) / 0.15 = 0.495. The
// microphones are drawn last, over the piano.
void MicBlendComponent::paint (juce::Graphics& g)
{
    const bool revealing = revealProgressSource != nullptr && *revealProgressSource < 1.0f;
    const float r = revealing ? *revealProgressSource : 1.0f;
    const float o = revealing ? pianoRevealOpacity (r) : 1.0f;
    const float c = revealing ? micRevealOpacity (r) : 1.0f;
    const float opacity = dimmed ? micBlendStyle::dimmedPianoOpacity : 1.0f;

    if (! faceMode)
    {
        g.setFont (sansFont (12.0f));
        g.setColour (micBlendStyle::labelColour);
        g.drawText ("mic blend", juce::Rectangle<float> (6.0f, 2.0f, std::max ((float) getWidth() - 6.0f, 0.0f), 18.0f),
                    juce::Justification::centredLeft, true);
    }

    if (pianoImage.isValid())
    {
        drawPiano (g, o, opacity);
    }
    else
    {
        if (dimmed)
            g.beginTransparencyLayer (micBlendStyle::dimmedPianoOpacity);
        drawFallbackPiano (g, innerArea);
        if (dimmed)
            g.endTransparencyLayer();
    }

    if (faceMode && c > micBlendStyle::invisible)
    {
        if (glyphs.hasAnyImage())
        {
            drawMicGlyphs (g, c);
        }
        else
        {
            if (dimmed)
                g.beginTransparencyLayer (micBlendStyle::dimmedMarkerOpacity);
            drawSimpleMicMarkers (g, c);
            if (dimmed)
                g.endTransparencyLayer();
        }
    }
}

// The scaled image is cached at physical pixel size and rebuilt only when that size changes, which
// also makes the reveal map stale. The map is built only for a cached piano in face mode. A
// partial reveal masks the frame through the map when there is one, and otherwise fades the whole
// image. At opacity 0 no image is drawn, and the masked frame is released once the reveal is
// complete.
void MicBlendComponent::drawPiano (juce::Graphics& g, float o, float opacity)
{
    const auto destination = imageRect.getWidth() > 0.0f && imageRect.getHeight() > 0.0f ? imageRect : pianoRect;
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int wantedWidth = std::max (1, juce::roundToInt (destination.getWidth() * pixelScale));
    const int wantedHeight = std::max (1, juce::roundToInt (destination.getHeight() * pixelScale));
    const bool reference = faceMode && pianoFromUiCache;

    if (! scaledImage.isValid() || scaledImage.getWidth() != wantedWidth || scaledImage.getHeight() != wantedHeight)
    {
        scaledImage = downscaleImage (pianoImage, wantedWidth, wantedHeight);
        if (scaledImage.isValid() && scaledImage.getFormat() != juce::Image::ARGB)
            scaledImage = scaledImage.convertedToFormat (juce::Image::ARGB);
        revealMapStale = true;
    }
    if (revealMapStale && reference)
    {
        buildRevealMap (revealMap, scaledImage, imageRect, pianoRect);
        revealMapStale = false;
    }

    if (o >= 1.0f)
    {
        revealImage = {};
        g.setOpacity (micBlendStyle::alphaByte (opacity) / 255.0f);
        g.drawImage (scaledImage, destination);
    }
    else if (o > 0.0f)
    {
        if (reference && ! revealMap.isEmpty())
        {
            maskRevealFrame (revealImage, scaledImage, revealMap, o);
            g.setOpacity (micBlendStyle::alphaByte (opacity) / 255.0f);
            g.drawImage (revealImage, destination);
        }
        else
        {
            g.setOpacity (micBlendStyle::alphaByte (o * opacity) / 255.0f);
            g.drawImage (scaledImage, destination);
        }
    }

    if (pianoFromUiCache)
        drawPianoDetails (g, destination, o, opacity);
}

// The casters fade in over piano opacity 0.76..0.88. Their image-pixel centres are scaled by the
// destination width over the image width, and the radius is 2.1 % of the piano height, so 300 px
// gives 6.3 px. For example, o = 0.82 gives t = 0.5 and an alpha of 0.325 before dimming.
void MicBlendComponent::drawPianoDetails (juce::Graphics& g, juce::Rectangle<float> destination, float o, float opacity)
{
    const float t = juce::jlimit (0.0f, 1.0f, (o - micBlendStyle::casterFadeStart) / micBlendStyle::casterFadeLength);
    if (t > micBlendStyle::invisible)
    {
        g.setColour (micBlendStyle::withAlphaOf (micBlendStyle::cream, t * micBlendStyle::casterStrength * opacity));
        const float radius = pianoRect.getHeight() * micBlendStyle::casterRadiusFactor;
        const float toView = destination.getWidth() / (float) pianoImage.getWidth();
        auto style = micBlendStyle::inkStyle (1.1f);
        for (int k = 0; k < 2; ++k)
            drawInkCircle (g, destination.getPosition() + micBlendStyle::casterCentres[k] * toView, radius,
                           micBlendStyle::casterSeeds[k], style);
    }

    if (! faceMode)
        return;
    // The floor line, drawn only in face mode, fades in over 0.88..1.0. It uses the cached shadow
    // image when it can be drawn, and an ink line otherwise.
    const float u = juce::jlimit (0.0f, 1.0f, (o - micBlendStyle::floorFadeStart) / micBlendStyle::floorFadeLength);
    if (u <= micBlendStyle::invisible)
        return;
    const float lineY = pianoRect.getY() + micBlendStyle::floorLineY * pianoRect.getHeight();
    const float lineX = pianoRect.getX() + micBlendStyle::floorLineX * pianoRect.getWidth();
    const float lineWidth = micBlendStyle::floorLineWidth * pianoRect.getWidth();
    if (!drawUiImagePart (g, uiA3FloorShadow, lineX, lineWidth, lineY,
                          micBlendStyle::withAlphaOf (micBlendStyle::cream, u * opacity), UiImagePart::whole))
    {
        g.setColour (micBlendStyle::cream.withAlpha (
            (juce::uint8) std::min (255L, std::lrint (micBlendStyle::floorInkAlpha * u * opacity))));
        drawInkLine (g, { lineX, lineY }, { lineX + lineWidth, lineY }, micBlendStyle::floorSeed,
                     micBlendStyle::inkStyle (1.0f));
    }
}

// A radial amber fill, strongest at the centre and transparent at 14 px, scaled by the glow and
// the microphone reveal.
void MicBlendComponent::drawGlow (juce::Graphics& g, juce::Point<float> centre, float glow, float c)
{
    const auto inner = micBlendStyle::withAlphaOf (micBlendStyle::amber, glow * micBlendStyle::glowStrength * c);
    juce::ColourGradient gradient (inner, centre, micBlendStyle::amber.withAlpha ((juce::uint8) 0),
                                   centre.translated (micBlendStyle::glowRadius, 0.0f), true);
    g.setGradientFill (gradient);
    g.fillEllipse (juce::Rectangle<float> (2.0f * micBlendStyle::glowRadius, 2.0f * micBlendStyle::glowRadius)
                       .withCentre (centre));
}

// Each glyph is used as a mask: first in light cream, faded by the reveal and the level factor,
// then overdrawn in amber by the accent. The glow is left out when dimmed.
void MicBlendComponent::drawMicGlyphs (juce::Graphics& g, float c)
{
    for (int i = 0; i < numMics; ++i)
    {
        const auto& channel = channels[(size_t) i];
        const auto& image = glyphs.images[(size_t) i];
        if (channel.parameter == nullptr || ! image.isValid())
            continue;
        const auto position = glyphs.bounds[(size_t) i].getPosition();

        if (! dimmed && channel.glow.value > micBlendStyle::animatorOff)
            drawGlow (g, glyphs.centres[(size_t) i], channel.glow.value, c);

        g.setColour (micBlendStyle::withAlphaOf (micBlendStyle::lightCream, c * micLevelFactor (i)));
        g.drawImageAt (image, position.x, position.y, true);

        if (channel.accent.value > micBlendStyle::animatorOff)
        {
            g.setColour (micBlendStyle::withAlphaOf (micBlendStyle::amber, channel.accent.value * c));
            g.drawImageAt (image, position.x, position.y, true);
        }
    }
}

// The dot is light cream for the dominant microphone and the resting colour otherwise. An accent
// draws a ring with a radius of 6.4 to 8 px that grows with it, and refills the dot in amber on
// top.
void MicBlendComponent::drawSimpleMicMarkers (juce::Graphics& g, float c)
{
    for (int i = 0; i < numMics; ++i)
    {
        const auto& channel = channels[(size_t) i];
        if (channel.parameter == nullptr)
            continue;
        const auto p = getMicMarkerPoint (i);

        if (channel.glow.value > micBlendStyle::animatorOff)
            drawGlow (g, p, channel.glow.value, c);

        const auto dot
            = juce::Rectangle<float> (micBlendStyle::markerDiameter, micBlendStyle::markerDiameter).withCentre (p);
        const auto base = i == dominantMic ? micBlendStyle::lightCream : micBlendStyle::restingMarker;
        g.setColour (micBlendStyle::withAlphaOf (base, base.getFloatAlpha() * c));
        g.fillEllipse (dot);

        const float a = channel.accent.value;
        if (a > micBlendStyle::animatorOff)
        {
            const float radius = (0.8f + 0.2f * a) * micBlendStyle::ringRadius;
            g.setColour (micBlendStyle::withAlphaOf (micBlendStyle::amber, a * c));
            g.drawEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (p),
                           micBlendStyle::ringThickness);
            g.fillEllipse (dot);
        }
    }
}
