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
    its frames. Its exit's first frame takes one image of what lies beneath, while the card still stands as it was,
    and every frame of the fade blends the card over that image; the fade's clock starts after that frame, so
    however long the image takes on a busy machine, the whole fade is seen. A splash that draws no frame once its
    exit began (its window hidden) ends by the clock, the fade's length after the exit began. Deleting the splash
    at any time stops it without a call. Message thread only: every function, the constructor and the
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

    /** Message thread: starts the exit; its fade runs from the next frame drawn (by the clock alone when none is
        drawn). */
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
    /** The frame at the clock's current time. */
    Frame currentFrame() const;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    juce::uint32 now() const;
    /** The picture's copy at the size it is drawn at, made when the size changed; the area it covers. */
    juce::Rectangle<float> prepareBackground (juce::Graphics& g);
    /** The card's look without a picture: the warm diagonal gradient and the vignette, at that opacity. */
    void paintGradient (juce::Graphics& g, float opacity) const;
    void paintWordmark (juce::Graphics& g, const Frame& frame, float t);
    void paintLetters (juce::Graphics& g, const Frame& frame, float t);
    /** Takes the image of what the parent shows beneath the splash, at the frame's pixel scale; none without a
        parent. */
    void takeImageBeneath (juce::Graphics& g);

    std::function<juce::uint32()> clock;
    juce::uint32 openedMs = 0;
    bool started = false;
    bool lettersDecoded = false;
    bool leaving = false;
    bool frameDrawnSinceExitBegan = false;
    bool finished = false;
    juce::uint32 leaveAskedMs = 0;  // when the exit began (startLeaving)
    juce::uint32 leaveStartMs = 0;  // when its fade started: the first frame drawn since the exit began
    juce::Image imageBeneath;       // what lay beneath the splash at the exit's first frame, at its pixel scale
    bool takingImageBeneath = false; // paint draws nothing while the parent is drawn into imageBeneath
    juce::Image background;
    std::array<juce::Image, 5> letters;
    juce::Image makerLine;
    juce::Image wordmarkCache;
    juce::Image backgroundCache; // the picture at the size it is drawn at

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IntroSplash)
};
