// The settings the engine derives from the parameters at the start of each block: the MPE zone that
// "mpeMode" owns and the microphone faders.
#include "processor/KelvoProcessor.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

TEST (EngineBlockSettings, MicrophoneFaderGains)
{
    struct Case { float dB, gain; };
    for (const auto c : { Case { 0.0f, 1.0f }, Case { -6.0f, 0.501187f }, Case { 24.0f, 15.848932f },
                          Case { -59.8f, 0.00102329f }, Case { -59.9f, 0.0f }, Case { -60.0f, 0.0f },
                          Case { -200.0f, 0.0f }, Case { -std::numeric_limits<float>::infinity(), 0.0f },
                          Case { std::numeric_limits<float>::quiet_NaN(), 0.0f } })
        EXPECT_NEAR (micFaderGain (c.dB), c.gain, 1.0e-5f * std::max (1.0f, c.gain)) << c.dB << " dB";
}
