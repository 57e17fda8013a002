#pragma once

// The four sample players that the voices and the synthesiser trigger beside the piano sounds. Each gets its
// bank from the library installation through a hand-over slot (park-only policy: the audio thread never frees).

#include "engine/FeltLayer.h"
#include "engine/MechanicalNoises.h"
#include "engine/MovementNoises.h"
#include "engine/ReleaseSamples.h"
