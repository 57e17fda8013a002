#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <memory>
#include "ui/toolkit/HoverAnimator.h"
#include "ui/toolkit/InkStrokes.h"
#include "ui/windows/MicGlyphs.h"
#include "ui/windows/PianoRevealMap.h"

/** A hand-drawn circle that does not quite close or slightly overlaps (0.94 .. 1.04 turns from a random start),
    the same for the same seed. Message thread. */
void drawInkCircle (juce::Graphics& g, juce::Point<float> centre, float radius, int seed, const InkStyle& style);

/** The piano seen from above in the middle of the face, with a glyph for each of the three microphones (close,
    overhead, room). It lights the microphone that dominates the blend of "micCloseGain", "micOverGain" and
    "micRoomGain", accents the one whose fader is active, comes in with the face's reveal (the piano traced along
    its pen strokes, then the microphones) and tells the face where the piano lies. It takes no mouse input.

    Message thread only: every function below, the constructors and the destructor. */
class MicBlendComponent : public juce::Component
{
public:
    static constexpr int numMics = 3;

    /** Loads the piano image from the interface image cache, or the embedded top-down picture without it. */
    explicit MicBlendComponent (juce::AudioProcessorValueTreeState& state);
    /** Uses the given piano image instead (a null one draws the vector piano); fromUiCache says whether it has
        the layout of the interface cache's piano (the face's reference layout and reveal strokes). For tests and
        drawing tools. */
    MicBlendComponent (juce::AudioProcessorValueTreeState& state, juce::Image pianoImage, bool fromUiCache);
    ~MicBlendComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Switches to the face's look (no label, piano at the left, microphones drawn); once on it stays. */
    void setFaceMode();
    /** Where the face wants the piano, in this view's coordinates; a change re-lays out and repaints. */
    void setPianoTarget (juce::Rectangle<int> target);
    /** A dimmed view shows no dominant microphone and draws everything fainter. */
    void setDimmed (bool shouldBeDimmed);
    /** Accents microphone index (-1: none), easing over 120 ms or at once. */
    void setActiveMic (int index, bool immediately);

    /** The piano's area for the face's fader row and particles: the target in face mode with the cache's piano,
        else the visible piano, the fitted piano or the whole view. */
    juce::Rectangle<int> getPianoBounds() const;

    /** The dominant microphone (-1: none within 1.5 dB of the loudest's lead, or dimmed). */
    int getDominantMic() const { return dominantMic; }
    int getActiveMic() const { return activeMic; }
    /** A microphone's glyph alpha factor from its level below the loudest (0.22 .. 1). */
    float micLevelFactor (int index) const;
    /** The area a repaint of microphone index covers (its glyph, or a 30 px square around its marker). */
    juce::Rectangle<int> getMicArea (int index) const;
    /** Where microphone index sits when drawn as a simple marker. */
    juce::Point<float> getMicMarkerPoint (int index) const;

    /** Layout results, in this view's coordinates. */
    juce::Rectangle<float> getInnerArea() const { return innerArea; }
    juce::Rectangle<float> getPianoRect() const { return pianoRect; }
    juce::Rectangle<float> getImageRect() const { return imageRect; }
    juce::Rectangle<float> getOpaqueRect() const { return opaqueRect; }
    /** The image's opaque bounds as fractions (x, y, w, h) of its size; zero when it has no opaque pixel. */
    juce::Rectangle<float> getOpaqueFraction() const { return opaqueFraction; }
    bool hasPianoImage() const { return pianoImage.isValid(); }
    bool isPianoFromUiCache() const { return pianoFromUiCache; }
    const MicGlyphSet& getGlyphs() const { return glyphs; }
    const RevealMap& getRevealMap() const { return revealMap; }
    /** A microphone's dominant glow and active accent eases (tests and tools run them to their end). */
    HoverAnimator& getDominantGlow (int index) { return channels[(size_t) index].glow; }
    HoverAnimator& getActiveAccent (int index) { return channels[(size_t) index].accent; }

    /** The opaque bounds (alpha above 8) of an image as fractions of its size; zero when none. */
    static juce::Rectangle<float> measureOpaqueFraction (const juce::Image& image);
    /** The piano's and the microphones' opacities (0..1) at the face's reveal progress r. */
    static float pianoRevealOpacity (float r);
    static float micRevealOpacity (float r);

private:
    struct MicChannel
    {
        juce::RangedAudioParameter* parameter = nullptr;
        std::unique_ptr<juce::ParameterAttachment> attachment;
        float value = 0.0f;
        HoverAnimator glow { 0.0f, 120 };
        HoverAnimator accent { 0.0f, 120 };
    };

    void attachChannels (juce::AudioProcessorValueTreeState& state);
    void setPianoImage (juce::Image image, bool fromUiCache);
    void gainChanged (int index, float decibels);
    void updateDominantMic();
    void layoutPiano();
    bool usesReferenceLayout() const;
    void repaintMic (int index);
    void drawPiano (juce::Graphics& g, float o, float opacity);
    void drawPianoDetails (juce::Graphics& g, juce::Rectangle<float> destination, float o, float opacity);
    void drawMicGlyphs (juce::Graphics& g, float c);
    void drawSimpleMicMarkers (juce::Graphics& g, float c);
    void drawGlow (juce::Graphics& g, juce::Point<float> centre, float glow, float c);

    juce::Image pianoImage;
    juce::Rectangle<float> innerArea, pianoRect, imageRect, opaqueRect;
    juce::Rectangle<int> pianoTarget;
    juce::Rectangle<float> opaqueFraction;
    juce::Image scaledImage;
    RevealMap revealMap;
    bool revealMapStale = true; // the layout moved the strokes against the image since the map was built
    juce::Image revealImage;
    bool pianoFromUiCache = false;
    float imageAspect = 1.211f; // until an image is loaded: roughly the embedded pictures' aspect
    bool faceMode = false;
    bool dimmed = false;
    std::array<MicChannel, numMics> channels;
    int dominantMic = -1;
    int activeMic = -1;
    MicGlyphSet glyphs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MicBlendComponent)
};
