#include "dsp/SpectralFreeze.h"
