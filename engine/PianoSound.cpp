#include "engine/PianoSound.h"

PianoSound::PianoSound (juce::String nameIn, int root, int low, int high, int lowVel, int highVel)
    : name (std::move (nameIn)), rootNote (root), lowNote (low), highNote (high), lowVelocity (lowVel), highVelocity (highVel)
{
}
