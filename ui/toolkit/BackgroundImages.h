#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's three largest pictures (the panel's paper and dust textures and the intro's picture) and the
    artwork of its icons (the three tinted ones and the undo and redo buttons') are decoded once per process on a
    thread of their own, started by the first request (the icons first), so that no frame waits for the pictures
    and the icons are ready by the first. Until
    they have arrived, their users draw without them (the panel plainly, the intro on its ground) and draw again
    when they are told of the arrival.

    The decoding thread is joined when JUCE shuts down (before the message manager goes), so it never outlives the
    code it runs; a later request after a shutdown decodes them again. Message thread only: every function below;
    listeners are called on the message thread. */

enum class LargeImage
{
    paperTexture = 0, // papertexture_jpg, alpha made from its brightness (gain 3.5)
    dustTexture,      // dustoverlay_jpg, alpha made from its brightness (gain 2)
    introPicture      // introbackground_jpg as decoded
};

/** The picture once it has arrived (null before, and when its resource is missing or does not decode). The first
    call starts the decoding of all three. */
juce::Image getLargeImage (LargeImage which);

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

/** Whether the pictures have arrived (all three at once; a picture that failed to decode counts as arrived). */
bool largeImagesReady();

/** Waits until every picture is decoded and delivers them (calling the listeners) before returning: for drawing
    tools, tests and the few places that must draw a settled frame at once. */
void waitForBackgroundImages();

/** Told once, on the message thread, when the pictures arrive. */
class LargeImageListener
{
public:
    virtual ~LargeImageListener() = default;
    virtual void largeImagesArrived() = 0;
};

/** Adds or removes a listener; removing one that was never added does nothing. Also starts the decoding. */
void addLargeImageListener (LargeImageListener* listener);
void removeLargeImageListener (LargeImageListener* listener);

/** Test seam: while held, the pictures count as not arrived yet, also when they had been delivered before
    (getLargeImage gives null, no listener is called, waitForBackgroundImages waits for the decoding but delivers
    nothing). Releasing delivers them again, from the message queue, to every listener; before anything has asked
    for the pictures it does nothing (and starts no decoding). */
void holdLargeImagesForTests (bool hold);
