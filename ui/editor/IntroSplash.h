#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <functional>

/** The title card shown over the whole editor the first time it opens: the background picture fades in, the
    wordmark rises into place shedding two fading echoes, and after 3400 ms (or at once on a click) everything
    fades out while zooming slightly over 1400 ms. Then onFinished is called, once; the owner deletes the splash
    from it (asynchronously). The course's clock starts at the first frame drawn with the picture at hand (it is
    decoded in the background; until then the splash shows its plain ground, the course's first frame, from which
    the picture then fades in), so a window that shows late still shows the whole course.

    The splash is opaque from its first frame to its last: what lies beneath (the whole face) is never painted in
    its frames. Its exit's first frame takes one image of what lies beneath and one of the card as it stands, and
    every frame of the fade is those two images, the card's blended over the other's: the card is not drawn again,
    and the last frame is the face as it is drawn once the splash is gone. The face is drawn with its paper and
    dust, which are decoded in the background: while they have not arrived the exit holds the card as it stands
    (for at most a second; an image taken without them is taken again when they arrive, at each frame while the
    face fades them in). The fade's clock starts
    after its first frame, so however long the images take on a busy machine, the whole fade is seen, and each
    frame drawn takes it at most a tenth further, so that a machine that draws a frame every few hundred
    milliseconds still shows it in steps (the fade then lasts longer; where frames come so slowly that it would run
    past three seconds, they share what is left evenly and it ends by then). A splash that
    draws no frame for the fade's length once its exit began (its window hidden) ends by the clock. Deleting the
    splash at any time stops it without a call. Message thread only: every function, the constructor and the
    destructor. */
class IntroSplash : public juce::Component,
                    public juce::Timer
{
public:
    /** The splash reads its time from the clock (milliseconds); without one, JUCE's millisecond counter. */
    explicit IntroSplash (std::function<juce::uint32()> clock = {});
    ~IntroSplash() override;

    /** Called once when the exit fade has ended. It may delete the splash. Set by the editor. */
    std::function<void()> onFinished;

    /** Message thread: starts the exit; its fade runs from the next frame drawn with the face's textures at hand
        (by the clock alone when none is drawn). */
    void startLeaving();

    bool isLeaving() const { return leaving; }
    bool isFinished() const { return finished; }
    /** Milliseconds since the course started (its first frame drawn with the picture at hand), by its clock; 0
        before. */
    juce::uint32 elapsedMs() const;
    /** Whether the course has started: a frame was drawn with the picture at hand. */
    bool hasStarted() const { return started; }

    /** The splash's drawing at a moment: what paint derives from the clock. */
    struct Frame
    {
        float exitAlpha = 1.0f;       // overall alpha: 1 until the exit, then fading to 0
        float zoom = 1.0f;            // scale of the whole drawing about its centre during the exit
        float backgroundAlpha = 0.0f; // the picture's opacity (before the exit alpha)
        float wordmark = 0.0f;        // the wordmark's progress into place, 0 (hidden) .. 1 (settled)
        float echoAlpha = 0.0f;       // alpha of the wordmark's echoes (they fade as it settles)
    };
    /** The frame at the clock's current time; during the fade, the frame drawn last. */
    Frame currentFrame() const;

    /** Longest a frame drawn during the exit holds the card because the face's textures have not arrived. */
    static constexpr juce::uint32 texturesWaitMs = 1000;
    /** Most a drawn frame takes the fade further (of its eased course, 0..1): ten steps at least, so that a
        machine drawing a frame every 150 ms still shows a fade, not a cut. */
    static constexpr float maxFadeStep = 0.1f;
    /** A fade slowed by that limit draws its last frame by this long after its first (about twice its course):
        slower frames take larger, even steps. */
    static constexpr juce::uint32 maxFadeMs = 3000;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    juce::uint32 now() const;
    /** The card's look at t ms into the course, before any exit. */
    Frame cardFrameAt (float t) const;
    /** Draws the card as it stands at the frame (its exit alpha and zoom aside). */
    void paintCard (juce::Graphics& g, const Frame& frame, float t);
    /** A frame of the fade: the image beneath, and the card's image at the fade's alpha and zoom over it. */
    void paintExitFrame (juce::Graphics& g);
    /** The picture's copy at the size it is drawn at, made when the size changed; the area it covers. */
    juce::Rectangle<float> prepareBackground (juce::Graphics& g);
    /** The card's look without a picture: the warm diagonal gradient and the vignette, at that opacity. */
    void paintGradient (juce::Graphics& g, float opacity) const;
    void paintWordmark (juce::Graphics& g, const Frame& frame, float t);
    void paintLetters (juce::Graphics& g, const Frame& frame, float t);
    /** Takes the image of what the parent shows beneath the splash, at the frame's pixel scale; none without a
        parent. */
    void takeImageBeneath (juce::Graphics& g);
    /** Takes the image of the card as it stands at cardTimeMs, at the frame's pixel scale. */
    void takeCardImage (juce::Graphics& g);
    /** Whether the face's paper and dust have arrived (what lies beneath is drawn as it will be). */
    static bool faceTexturesArrived();

    std::function<juce::uint32()> clock;
    juce::uint32 openedMs = 0;
    bool started = false;
    bool lettersDecoded = false;
    bool leaving = false;
    bool fadeStarted = false;        // the exit's first frame is drawn: the images are taken
    bool finished = false;
    juce::uint32 leaveAskedMs = 0;   // when the exit began (startLeaving)
    juce::uint32 leaveStartMs = 0;   // when its fade started: the exit's first frame
    juce::uint32 lastLeavingFrameMs = 0; // when a frame was drawn last since the exit began (when it began, before)
    float fade = 0.0f;               // the fade's eased progress in the frame drawn last, 0 (card) .. 1 (face)
    float cardTimeMs = 0.0f;         // the course's time the card's image shows
    juce::Image imageBeneath;        // what lay beneath the splash at the exit's first frame, at its pixel scale
    bool imageBeneathTextured = false; // that image was taken with the face's textures at hand
    bool imageBeneathFading = false;   // that image was taken while the face was fading its textures in
    juce::Image cardImage;           // the card as it stood at the exit's first frame, at its pixel scale
    bool takingImageBeneath = false; // paint draws nothing while the parent is drawn into imageBeneath
    juce::Image background;
    std::array<juce::Image, 5> letters;
    juce::Image makerLine;
    juce::Image wordmarkCache;
    juce::Image backgroundCache; // the picture at the size it is drawn at

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IntroSplash)
};
