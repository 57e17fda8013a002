#include "dsp/ShimmerNetwork.h"
