#include "ui/toolkit/KelvoTooltipWindow.h"

#include "ui/toolkit/Backdrops.h"

#include <algorithm>
#include <cmath>

namespace
{
    /** The frosted pane sits inside the look-and-feel's tooltip frame, 4.5 pixels in from every edge. */
    constexpr float frostInset = 4.5f;
}

KelvoTooltipWindow::KelvoTooltipWindow (juce::Component* parent, int tipDelayMs)
    : juce::TooltipWindow (parent, tipDelayMs)
{
    // JUCE's window hears every mouse event of the desktop to hide its tip on a click or a wheel step, which makes
    // the desktop poll the pointer's position with the X server 50 times a second for as long as the window
    // lives, also while the pointer is nowhere near. A window that shows its tips inside a parent needs only the
    // parent's events: it listens to those instead, and nothing polls.
    if (parent != nullptr)
    {
        juce::Desktop::getInstance().removeGlobalMouseListener (this);
        parent->addMouseListener (this, true);
        listenedParent = parent;
    }
}

KelvoTooltipWindow::~KelvoTooltipWindow()
{
    if (auto* parent = listenedParent.getComponent())
        parent->removeMouseListener (this);
    tipText = {};
    snapshot = {};
    blurredSnapshot = {};
}

void KelvoTooltipWindow::refreshBackdrop()
{
    if (refreshing)
        return;

    // Taking the snapshot hides and shows the window; the flag keeps visibilityChanged from coming back here.
    refreshing = true;
    snapshot = snapshotBehind (this);
    blurredSnapshot = blurImage (snapshot);
    repaint();
    refreshing = false;
}

void KelvoTooltipWindow::visibilityChanged()
{
    if (isVisible() && ! refreshing)
        refreshBackdrop();
}

void KelvoTooltipWindow::resized()
{
    refreshBackdrop();
}

void KelvoTooltipWindow::moved()
{
    refreshBackdrop();
}

juce::String KelvoTooltipWindow::getTipFor (juce::Component& component)
{
    tipText = juce::TooltipWindow::getTipFor (component);
    return tipText;
}

void KelvoTooltipWindow::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    if (snapshot.isValid())
    {
        g.drawImageAt (snapshot, 0, 0);

        // The sharp snapshot shows only in the margin outside the frame; inside it the frosted copy.
        if (blurredSnapshot.isValid())
        {
            juce::Graphics::ScopedSaveState state (g);
            const juce::Rectangle<float> pane (frostInset, frostInset, std::max (0.0f, (float) w - 2.0f * frostInset),
                                               std::max (0.0f, (float) h - 2.0f * frostInset));
            g.reduceClipRegion (pane.getSmallestIntegerContainer());
            g.drawImageAt (blurredSnapshot, 0, 0);
        }
    }

    getLookAndFeel().drawTooltip (g, tipText, w, h);
}
