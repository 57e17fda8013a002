#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's three largest pictures (the panel's paper and dust textures and the intro's picture) and the
    artwork of its icons (the three tinted ones and the undo and redo buttons') are decoded once per process on a
    thread of their own, so that no frame waits for them. The thread starts with the first request and decodes the
    icons first (the face draws them in its first frame; asking for an icon waits for them), then each picture that
    has been asked for, the intro's picture before the textures (the splash is what a new user sees first, and it
    covers the textures), and hands each picture over on its own as soon as it is decoded. A picture nobody asks for
    (the intro's, after the first start) is never decoded. Until a picture has arrived its users draw without it
    (the panel plainly, the intro its gradient) and draw again when they are told of its arrival.

    The first request also starts a second thread that decodes the interface images the face draws first
    (UiImageCache.h), so that the editor's construction does not wait for them one by one, and then, once the
    pictures asked for are decoded and below the process's priority, the door windows' cards, so that no door's
    first opening waits for its own and the start's frames do not wait behind them. The decoding threads are
    joined when JUCE shuts down (before the message manager goes), so they never outlive the code they run; a later
    request after a shutdown decodes the pictures again. Message thread only: every function below; listeners are
    called on the message thread. */

enum class LargeImage
{
    paperTexture = 0, // papertexture_jpg, alpha made from its brightness (gain 3.5)
    dustTexture,      // dustoverlay_jpg, alpha made from its brightness (gain 2)
    introPicture      // introbackground_jpg as decoded
};

/** Starts at once what the editor's first frame will ask for: the icons, the face's interface images (on a thread
    of their own, UiImageCache.h), then the intro's picture when the splash will show, the paper and the dust. For
    a process that is about to open an editor (the standalone, before it makes its window), so that the decoding
    runs while the processor and the window are made; the editor then finds the artwork decoded or under way. */
void prepareEditorArtwork (bool withIntroPicture);

/** The picture once it has arrived (null before, and when its resource is missing or does not decode). Asks for
    it: the first call starts its decoding. */
juce::Image getLargeImage (LargeImage which);

/** Whether that picture has arrived (a picture that failed to decode counts as arrived). Asks for it too. */
bool largeImageReady (LargeImage which);

/** The base icon of that IconKind (previous, next, close) with its alpha stretched (prepareIconImage), waiting for
    its decoding when it has not finished yet; null for another kind or when the icon does not decode. */
juce::Image getBaseIcon (int kind);

/** The artwork of the master output's undo and redo buttons. */
enum class ButtonIcon
{
    undo = 0, // iconundo_png as decoded
    redo      // iconredo_png as decoded
};

/** That button's artwork, waiting for its decoding when it has not finished yet; null when it does not decode. */
juce::Image getButtonIcon (ButtonIcon which);

/** Waits until that picture is decoded and delivers it (and any other that is decoded by then, calling the
    listeners) before returning: for a drawing that must not go without it (a frosted backdrop's paper). */
void waitForLargeImage (LargeImage which);

/** Waits until every picture is decoded and delivers them (calling the listeners) before returning: for drawing
    tools, tests and the few places that must draw a settled frame at once. */
void waitForBackgroundImages();

/** Told on the message thread of each picture as it arrives, once per picture. */
class LargeImageListener
{
public:
    virtual ~LargeImageListener() = default;
    virtual void largeImageArrived (LargeImage which) = 0;
};

/** Adds or removes a listener; removing one that was never added does nothing. */
void addLargeImageListener (LargeImageListener* listener);
void removeLargeImageListener (LargeImageListener* listener);

/** Test seam: while held, the pictures count as not arrived yet, also when they had been delivered before
    (getLargeImage gives null, no listener is called, waitForBackgroundImages waits for the decoding but delivers
    nothing). Releasing delivers them again, from the message queue, to every listener, in the order they were
    decoded; before anything has asked for the pictures it does nothing (and starts no decoding). */
void holdLargeImagesForTests (bool hold);

/** Test seam: while set, that picture is missing as when its resource is missing or does not decode (it arrives,
    and getLargeImage gives null). */
void setLargeImageMissingForTests (LargeImage which, bool missing);

/** The stamp that picture's decoding took (takeArtworkDecodeStamp, UiImageCache.h); 0 before it is decoded. Asks for
    nothing. */
int largeImageDecodeStamp (LargeImage which);

/** Test seam: forgets every picture and icon (joining the decoding thread), as in a new process, so that the next
    request decodes them again. Listeners are forgotten too. */
void resetLargeImagesForTests();
