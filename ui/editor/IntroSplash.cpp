#include "ui/editor/IntroSplash.h"

#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/BackgroundImages.h"
#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/HoverAnimator.h"
#include "ui/toolkit/Palette.h"
#include "ui/toolkit/UiImageCache.h"

#include <cmath>

namespace introsplash_detail
{
    constexpr int frameIntervalMs = 16;          // the house rate for eases
    constexpr juce::uint32 showMs = 3400;        // the card leaves by itself this long after opening
    constexpr juce::uint32 leaveMs = 1400;       // length of the exit fade
    constexpr float exitZoom = 0.04f;            // the card grows by 4 % while it fades out
    constexpr float backgroundFadeMs = 900.0f;
    constexpr int minResourceBytes = 5;          // smaller resources cannot be an image

    // The wordmark image: its opaque part drawn 100 px high, centred 8 px above the middle, rising 8 px into place.
    constexpr float wordmarkStartMs = 700.0f;
    constexpr float wordmarkRiseMs = 1900.0f;
    constexpr float wordmarkOpaqueHeight = 100.0f;
    constexpr float wordmarkAboveCentre = 8.0f;
    constexpr float riseDistance = 8.0f;
    constexpr float wordmarkAlpha = 0.92f;
    constexpr float invisibleAlpha = 0.001f;
    // The two echoes, outermost first: scale about the wordmark's centre and share of the echo alpha.
    constexpr float farEchoScale = 1.09f, farEchoAlpha = 0.18f;
    constexpr float nearEchoScale = 1.04f, nearEchoAlpha = 0.32f;

    // Without the wordmark image: the five letter images and the maker line, drawn at a quarter and an eighth of
    // their pixel size, placed on the artwork's own grid.
    constexpr float lettersLeftOfCentre = 81.25f;
    constexpr float lettersBaselineShift = -12.0f + 28.875f;
    constexpr float letterOffsets[6] = { 0.0f, 42.75f, 80.0f, 105.75f, 143.5f, 162.5f };
    constexpr float letterLeftShift = 40.0f;
    constexpr float letterTopAboveBaseline = 77.25f;
    constexpr float letterCentreAboveBaseline = 33.6875f;
    constexpr float letterImageScale = 0.25f;
    constexpr float letterStaggerMs = 110.0f;
    constexpr float letterRiseMs = 800.0f;
    constexpr float makerStartMs = 1700.0f;
    constexpr float makerFadeMs = 900.0f;
    constexpr float makerMinStretch = 0.88f;     // the maker line widens to its full width as it fades in
    constexpr float makerLeftOfCentre = 36.4375f;
    constexpr float makerBelowCentre = 38.0f - 11.375f;
    constexpr float makerImageScale = 0.125f;
    constexpr float makerAlpha = 0.7f;

    const juce::Colour groundColour { 0xff2a1f24 };
    const juce::Colour gradientLight { 0xffa5826f };
    const juce::Colour gradientDark { 0xff4a3540 };
    const juce::Colour vignetteEdge { 0x59000000 };
    const juce::Colour& wordmarkColour = palette::lightCream;

    juce::Image decodeImage (const char* name)
    {
        int size = 0;
        const char* data = findEmbeddedResource (name, size);
        if (data == nullptr || size < minResourceBytes)
            return {};
        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    }

    float easeInOutCubic (float f)
    {
        return f < 0.5f ? 4.0f * f * f * f : 1.0f - std::pow (2.0f - 2.0f * f, 3.0f) / 2.0f;
    }

    /** Draws the image stretched into the area as an alpha mask in the colour. */
    void fillImageMask (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, juce::Colour colour)
    {
        g.setColour (colour);
        g.drawImage (image, area, juce::RectanglePlacement::stretchToFit, true);
    }
}

IntroSplash::IntroSplash (std::function<juce::uint32()> clockToUse)
    : clock (std::move (clockToUse))
{
    using namespace introsplash_detail;
    setComponentID ("splash");
    setInterceptsMouseClicks (true, false);
    // Every frame covers the whole area: until the exit the ground at full alpha, during it the image of what lies
    // beneath with the card blended over it. What lies beneath (the whole face) is painted once, into that image,
    // and never in the splash's 16 ms frames.
    setOpaque (true);

    // The picture is decoded in the background (asking for it starts that); the letters and the maker line only
    // when the wordmark image is missing and they are drawn. The timeline starts at the first frame drawn with
    // the picture at hand (paint), so the whole course is seen from its start however long the window takes.
    largeImageReady (LargeImage::introPicture);
    startTimer (frameIntervalMs);
}

IntroSplash::~IntroSplash()
{
    stopTimer();
    wordmarkCache = {};
    backgroundCache = {};
    imageBeneath = {};
    cardImage = {};
    makerLine = {};
    for (auto& letter : letters)
        letter = {};
    background = {};
}

juce::uint32 IntroSplash::now() const
{
    return clock ? clock() : juce::Time::getMillisecondCounter();
}

juce::uint32 IntroSplash::elapsedMs() const
{
    return started ? now() - openedMs : 0;
}

void IntroSplash::startLeaving()
{
    // The exit fades the card out over an image of the face, taken at its first frame (paint). That image can take
    // longer than the whole fade on a busy machine, so the fade starts only once that frame is drawn, still showing
    // the card as it stands.
    leaving = true;
    leaveAskedMs = now();
    lastLeavingFrameMs = leaveAskedMs;
}

bool IntroSplash::faceTexturesArrived()
{
    return largeImageReady (LargeImage::paperTexture) && largeImageReady (LargeImage::dustTexture);
}

void IntroSplash::timerCallback()
{
    using namespace introsplash_detail;
    if (finished)
        return;

    if (! started)
    {
        // The frame drawn while the picture decodes stands still: drawn again only once the picture is at hand,
        // and that frame starts the course.
        if (largeImageReady (LargeImage::introPicture))
            repaint();
        return;
    }

    if (! leaving && elapsedMs() >= showMs)
        startLeaving();

    // The fade ends once its course has run and the frame drawn last showed the face alone (the step limit can
    // hold that frame back on a busy machine). A splash that draws no frame for the fade's length once its exit
    // began (a hidden window) ends by the clock alone.
    const bool faceShown = fadeStarted && now() - leaveStartMs >= leaveMs && 1.0f - fade <= invisibleAlpha;
    const bool noFrames = leaving && now() - lastLeavingFrameMs >= leaveMs;
    if (faceShown || noFrames)
    {
        stopTimer();
        finished = true;
        // The owner usually deletes the splash from here: take the callback out first and touch nothing after.
        if (auto callback = std::move (onFinished))
        {
            onFinished = nullptr;
            callback();
        }
        return;
    }

    repaint();
}

void IntroSplash::mouseDown (const juce::MouseEvent&)
{
    if (! leaving)
        startLeaving();
}

IntroSplash::Frame IntroSplash::cardFrameAt (float t) const
{
    using namespace introsplash_detail;
    Frame frame;
    frame.backgroundAlpha = easeOutCubic (t / backgroundFadeMs);
    if (t > wordmarkStartMs)
        frame.wordmark = easeOutCubic ((t - wordmarkStartMs) / wordmarkRiseMs);
    frame.echoAlpha = t > wordmarkStartMs ? 1.0f - frame.wordmark : 0.0f;
    return frame;
}

IntroSplash::Frame IntroSplash::currentFrame() const
{
    using namespace introsplash_detail;
    if (! fadeStarted)
        return cardFrameAt ((float) elapsedMs());

    auto frame = cardFrameAt (cardTimeMs);
    frame.exitAlpha = 1.0f - fade;
    frame.zoom = 1.0f + exitZoom * fade;
    frame.echoAlpha *= frame.exitAlpha;
    return frame;
}

void IntroSplash::paint (juce::Graphics& g)
{
    using namespace introsplash_detail;
    if (takingImageBeneath)
        return;

    if (! started)
    {
        if (! largeImageReady (LargeImage::introPicture))
        {
            // While the picture decodes: the ground alone, the course's own first frame. The picture that follows
            // is dark; anything brighter here (the card's look without a picture, at full strength) would flash a
            // light card before it.
            g.setColour (groundColour);
            g.fillRect (getLocalBounds());
            return;
        }

        background = getLargeImage (LargeImage::introPicture);
        prepareBackground (g);
        started = true;
        openedMs = now();
    }
    // The face beneath is drawn without its paper and dust until they arrive: the exit holds the card as it stands
    // until they have (for a while at most), so that the image it fades to is the face as it will be drawn.
    if (leaving && ! fadeStarted && ! faceTexturesArrived() && now() - leaveAskedMs < texturesWaitMs)
    {
        const float t = (float) elapsedMs();
        paintCard (g, cardFrameAt (t), t);
        lastLeavingFrameMs = now();
        return;
    }

    if (! leaving)
    {
        const float t = (float) elapsedMs();
        paintCard (g, cardFrameAt (t), t);
        return;
    }

    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const bool sizeChanged = cardImage.getWidth() != juce::roundToInt ((float) getWidth() * pixelScale)
                             || cardImage.getHeight() != juce::roundToInt ((float) getHeight() * pixelScale);
    if (! fadeStarted)
    {
        // The exit's first frame: the card as it stands, now from its image. The fade runs from here.
        cardTimeMs = (float) elapsedMs();
        takeImageBeneath (g);
        takeCardImage (g);
        fadeStarted = true;
        fade = 0.0f;
        leaveStartMs = now();
    }
    else
    {
        if (sizeChanged)
        {
            // The window's size or scale changed during the fade: both images again, the card as it stood.
            takeImageBeneath (g);
            takeCardImage (g);
        }
        else if ((! imageBeneathTextured && faceTexturesArrived()) || imageBeneathFading)
        {
            // The face's textures arrived after the image was taken: again at each frame while the face fades them
            // in, and once more when that fade has ended.
            takeImageBeneath (g);
        }

        // The fade follows its eased course, at most a tenth further per frame; when frames come so slowly that
        // a tenth each would run past its longest, each takes as much of what is left as its share of the time
        // left, so that it ends in even steps rather than one jump.
        const juce::uint32 elapsed = now() - leaveStartMs;
        const float sinceLastFrame = (float) (now() - lastLeavingFrameMs);
        const float timeLeft = elapsed >= maxFadeMs ? 0.0f : (float) (maxFadeMs - elapsed);
        const float step = juce::jmax (maxFadeStep, (1.0f - fade) * sinceLastFrame / juce::jmax (sinceLastFrame, timeLeft, 1.0f));
        const float course = easeInOutCubic (juce::jlimit (0.0f, 1.0f, (float) elapsed / (float) leaveMs));
        fade = juce::jmin (fade + step, juce::jmax (fade, course), 1.0f);
    }
    paintExitFrame (g);
    lastLeavingFrameMs = now(); // after the images: taking them may have cost longer than the fade
}

void IntroSplash::paintCard (juce::Graphics& g, const Frame& frame, float t)
{
    const juce::Graphics::ScopedSaveState saved (g);
    g.setColour (introsplash_detail::groundColour);
    g.fillRect (getLocalBounds());

    if (background.isValid())
    {
        const auto cover = prepareBackground (g);
        g.setOpacity (frame.backgroundAlpha);
        g.drawImage (backgroundCache.isValid() ? backgroundCache : background, cover,
                     juce::RectanglePlacement::stretchToFit);
    }
    else
    {
        paintGradient (g, frame.backgroundAlpha);
    }
    g.setOpacity (1.0f);

    if (getUiImage (uiWordmark) != nullptr)
        paintWordmark (g, frame, t);
    else
        paintLetters (g, frame, t);
}

void IntroSplash::paintExitFrame (juce::Graphics& g)
{
    using namespace introsplash_detail;
    const auto bounds = getLocalBounds().toFloat();
    if (imageBeneath.isValid())
        g.drawImage (imageBeneath, bounds);

    const float alpha = 1.0f - fade;
    if (! cardImage.isValid() || alpha <= invisibleAlpha)
        return;

    const juce::Graphics::ScopedSaveState saved (g);
    const float zoom = 1.0f + exitZoom * fade;
    g.addTransform (juce::AffineTransform::scale (zoom, zoom, bounds.getCentreX(), bounds.getCentreY()));
    g.setOpacity (alpha);
    g.drawImage (cardImage, bounds);
}

void IntroSplash::takeCardImage (juce::Graphics& g)
{
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int w = juce::roundToInt ((float) getWidth() * pixelScale);
    const int h = juce::roundToInt ((float) getHeight() * pixelScale);
    cardImage = {};
    if (w <= 0 || h <= 0)
        return;

    cardImage = juce::Image (juce::Image::ARGB, w, h, true);
    juce::Graphics cg (cardImage);
    cg.addTransform (juce::AffineTransform::scale ((float) w / (float) getWidth(), (float) h / (float) getHeight()));
    paintCard (cg, cardFrameAt (cardTimeMs), cardTimeMs);
}

void IntroSplash::takeImageBeneath (juce::Graphics& g)
{
    auto* parent = getParentComponent();
    imageBeneath = {};
    imageBeneathTextured = faceTexturesArrived();
    imageBeneathFading = PanelBackground::anyFadingInTextures();
    if (parent == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;

    // The parent draws what it shows here with the splash taken out of it: transparent for that one drawing, so
    // that what lies beneath is not left out, and painting nothing.
    {
        const juce::ScopedValueSetter<bool> hidden (takingImageBeneath, true);
        setOpaque (false);
        imageBeneath = parent->createComponentSnapshot (getBoundsInParent(), true,
                                                        g.getInternalContext().getPhysicalPixelScaleFactor());
        setOpaque (true);
    }

    // Without an image nothing covers what lies beneath: it is painted under the fading card again, as for any
    // component that is not opaque.
    if (! imageBeneath.isValid())
        setOpaque (false);
}

void IntroSplash::paintGradient (juce::Graphics& g, float opacity) const
{
    using namespace introsplash_detail;
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setGradientFill (juce::ColourGradient (gradientLight.withMultipliedAlpha (opacity), 0.18f * w, 0.8f * h,
                                             gradientDark.withMultipliedAlpha (opacity), 0.82f * w, 0.2f * h, false));
    g.fillRect (getLocalBounds());
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, w / 2.0f, h / 2.0f,
                                             vignetteEdge.withMultipliedAlpha (opacity), 0.0f, 0.0f, true));
    g.fillRect (getLocalBounds());
}

juce::Rectangle<float> IntroSplash::prepareBackground (juce::Graphics& g)
{
    if (! background.isValid())
        return {};

    const float w = (float) getWidth(), h = (float) getHeight();
    const float v = (float) background.getWidth() / (float) background.getHeight();
    const auto cover = v <= w / h ? juce::Rectangle<float> (0.0f, (h - w / v) / 2.0f, w, w / v)
                                  : juce::Rectangle<float> ((w - v * h) / 2.0f, 0.0f, v * h, h);

    // The picture is far larger than the card; resampling all of it 60 times a second costs more than a frame
    // has. A copy at the drawn size is made once (before the first frame of the course, which does not show it).
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int wantedW = juce::jmax (1, juce::roundToInt (cover.getWidth() * pixelScale));
    const int wantedH = juce::jmax (1, juce::roundToInt (cover.getHeight() * pixelScale));
    if (backgroundCache.getWidth() != wantedW || backgroundCache.getHeight() != wantedH)
        backgroundCache = downscaleImage (background, wantedW, wantedH);
    return cover;
}

void IntroSplash::paintWordmark (juce::Graphics& g, const Frame& frame, float t)
{
    using namespace introsplash_detail;
    const auto* wordmark = getUiImage (uiWordmark);
    if (wordmark == nullptr || t <= wordmarkStartMs || wordmark->opaqueArea.isEmpty())
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    const float p = frame.wordmark, e = frame.exitAlpha;
    const auto& image = wordmark->image;
    const auto opaque = wordmark->opaqueArea.toFloat();
    const float d = wordmarkOpaqueHeight / opaque.getHeight();
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();

    const int wantedW = juce::jmax (1, juce::roundToInt ((float) image.getWidth() * d * pixelScale));
    const int wantedH = juce::jmax (1, juce::roundToInt ((float) image.getHeight() * d * pixelScale));
    if (wordmarkCache.getWidth() != wantedW || wordmarkCache.getHeight() != wantedH)
        wordmarkCache = downscaleImage (image, wantedW, wantedH);
    if (! wordmarkCache.isValid())
        return;

    const juce::Point<float> centre (w / 2.0f, h / 2.0f - wordmarkAboveCentre);
    const juce::Rectangle<float> target (std::floor (centre.x - (opaque.getWidth() / 2.0f + opaque.getX()) * d),
                                         std::floor (centre.y - (opaque.getHeight() / 2.0f + opaque.getY()) * d),
                                         (float) image.getWidth() * d, (float) image.getHeight() * d);

    const juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::translation (0.0f, (1.0f - p) * riseDistance));
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const float echo = frame.echoAlpha;
    if (echo > invisibleAlpha)
    {
        for (const auto& [scale, share] : { std::pair { farEchoScale, farEchoAlpha },
                                            std::pair { nearEchoScale, nearEchoAlpha } })
        {
            const juce::Graphics::ScopedSaveState echoState (g);
            g.addTransform (juce::AffineTransform::scale (scale, scale, centre.x, centre.y));
            fillImageMask (g, wordmarkCache, target, wordmarkColour.withAlpha (echo * share));
        }
    }

    fillImageMask (g, wordmarkCache, target, wordmarkColour.withAlpha (p * e * wordmarkAlpha));
}

void IntroSplash::paintLetters (juce::Graphics& g, const Frame& frame, float t)
{
    using namespace introsplash_detail;
    if (t < wordmarkStartMs)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    const float e = frame.exitAlpha;
    const float x0 = w / 2.0f - lettersLeftOfCentre;

    if (! lettersDecoded)
    {
        lettersDecoded = true;
        const char* letterNames[] = { "splash_1_png", "splash_2_png", "splash_3_png", "splash_4_png", "splash_5_png" };
        for (size_t i = 0; i < letters.size(); ++i)
            letters[i] = decodeImage (letterNames[i]);
        makerLine = decodeImage ("splash_bysallowen_png");
    }
    const float base = std::trunc (h / 2.0f + lettersBaselineShift);

    for (size_t i = 0; i < letters.size(); ++i)
    {
        const float rise = easeOutCubic ((t - wordmarkStartMs - letterStaggerMs * (float) i) / letterRiseMs);
        const auto& letter = letters[i];
        if (rise <= 0.0f || ! letter.isValid())
            continue;

        const float left = x0 + letterOffsets[i];
        const juce::Rectangle<float> area (left - letterLeftShift, base - letterTopAboveBaseline,
                                           (float) letter.getWidth() * letterImageScale,
                                           (float) letter.getHeight() * letterImageScale);
        const juce::Point<float> centre ((letterOffsets[i + 1] - letterOffsets[i]) / 2.0f + left,
                                         base - letterCentreAboveBaseline);

        const juce::Graphics::ScopedSaveState saved (g);
        g.addTransform (juce::AffineTransform::translation (0.0f, (1.0f - rise) * riseDistance));
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

        const float echo = (1.0f - rise) * e;
        if (echo > invisibleAlpha)
        {
            for (const auto& [scale, share] : { std::pair { farEchoScale, farEchoAlpha },
                                                std::pair { nearEchoScale, nearEchoAlpha } })
            {
                const juce::Graphics::ScopedSaveState echoState (g);
                g.addTransform (juce::AffineTransform::scale (scale, scale, centre.x, centre.y));
                g.setOpacity (echo * share);
                g.drawImage (letter, area, juce::RectanglePlacement::stretchToFit);
            }
        }

        g.setOpacity (rise * e * wordmarkAlpha);
        g.drawImage (letter, area, juce::RectanglePlacement::stretchToFit);
    }

    if (t < makerStartMs || ! makerLine.isValid())
        return;

    const float q = easeOutCubic ((t - makerStartMs) / makerFadeMs);
    const float k = makerMinStretch + (1.0f - makerMinStretch) * q;
    const juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (juce::AffineTransform::scale (k, 1.0f, w / 2.0f, 0.0f));
    g.setOpacity (q * e * makerAlpha);
    g.drawImage (makerLine,
                 { w / 2.0f - makerLeftOfCentre, h / 2.0f + makerBelowCentre,
                   (float) makerLine.getWidth() * makerImageScale, (float) makerLine.getHeight() * makerImageScale },
                 juce::RectanglePlacement::stretchToFit);
}
