#include "dsp/TextureSets.h"
