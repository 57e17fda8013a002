#pragma once

#include <algorithm>
#include <cmath>
#include <iterator>

/** Pink noise from white: five one-pole sections plus two direct terms, with poles and gains worked out for
    the running rate so that the spectrum keeps its -3 dB per octave shape and its level per hertz at any rate.
    At 44.1 kHz the coefficients are the classic refined pink filter's. Used by the noise stages; each owner
    calls it from one thread only (prepare on the preparing thread, process on the audio thread). */
class PinkNoiseFilter
{
public:
    /** Preparing thread: coefficients for the rate (floored at 8 kHz), states cleared. */
    void prepare (double sampleRate) noexcept
    {
        const float rate = (float) std::max (sampleRate, minimumRate);
        for (int i = 0; i < sections; ++i)
        {
            pole[i] = std::exp (-sectionOmega[i] / rate);
            gain[i] = std::sqrt ((1.0f - pole[i] * pole[i]) / sectionNorm[i]) * sectionGain[i];
        }
        rateFactor = std::sqrt (rate / 44100.0f);
        std::fill (std::begin (state), std::end (state), 0.0f);
    }

    /** Audio thread: the pink sample for one white sample. */
    float process (float white) noexcept
    {
        for (int i = 0; i < sections; ++i)
            state[i] = pole[i] * state[i] + gain[i] * white;
        state[5] = nyquistPole * state[5] - rateFactor * nyquistGain * white;
        const float out = outputGain * (state[0] + state[1] + state[2] + state[3] + state[4] + state[5] + state[6]
                                        + rateFactor * directGain * white);
        state[6] = rateFactor * delayedGain * white;
        return out;
    }

private:
    static constexpr int sections = 5;
    /** Rates below this would push the top section's pole towards 0; the shape is meaningless there anyway. */
    static constexpr double minimumRate = 8000.0;
    /** 2 pi times the section corners: 8, 47, 221, 1005.7 and 4196.1 Hz. */
    static constexpr float sectionOmega[sections] = { 50.265484f, 295.30972f, 1388.584f, 6318.9995f, 26364.875f };
    /** 1 - pole² at 44.1 kHz: dividing by it keeps each section's output power the same at every rate. */
    static constexpr float sectionNorm[sections] = { 0.0022786856f, 0.01331538f, 0.06103903f, 0.2491777f, 0.6975f };
    /** The section gains at 44.1 kHz. */
    static constexpr float sectionGain[sections] = { 0.0555179f, 0.0750759f, 0.153852f, 0.3104856f, 0.5329522f };

    /** The terms that flatten the top octaves: a section with a pole near Nyquist, the white sample itself
        and the white sample one step late; and the gain that brings the sum near unit level. */
    static constexpr float nyquistPole = -0.7616f, nyquistGain = 0.016898f;
    static constexpr float directGain = 0.5362f, delayedGain = 0.115926f;
    static constexpr float outputGain = 0.11f;

    float pole[sections] = { 0.99886f, 0.99332f, 0.969f, 0.8665f, 0.55f };
    float gain[sections] = { 0.0555179f, 0.0750759f, 0.153852f, 0.3104856f, 0.5329522f };
    float rateFactor = 1.0f;
    float state[7] = {};
};
