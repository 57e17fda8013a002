#pragma once

#include <cmath>

/** Coefficients of a biquad normalised by a0; the default is the identity. */
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

/** One channel of a Direct Form I biquad on single-precision samples. Any thread that owns it. */
struct BiquadDF1
{
    BiquadCoefficients c;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    float process (float x) noexcept
    {
        const float y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void clear() noexcept { x1 = x2 = y1 = y2 = 0.0f; }
};

/** The cookbook high shelf in its Q form: gain is a linear amplitude factor (clamped below at 0), A = √gain,
    α = sin w0 / (2·q). Any thread; no allocation. */
inline void makeHighShelf (BiquadCoefficients& out, float frequency, float q, float gain, float sampleRate) noexcept
{
    const float A = std::sqrt (std::fmax (gain, 0.0f));
    const float w0 = 2.0f * 3.14159265358979f * frequency / sampleRate;
    const float cosW = std::cos (w0);
    const float alpha = std::sin (w0) / (2.0f * q);
    const float twoSqrtAAlpha = 2.0f * std::sqrt (A) * alpha;

    const float b0 = A * ((A + 1.0f) + (A - 1.0f) * cosW + twoSqrtAAlpha);
    const float b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cosW);
    const float b2 = A * ((A + 1.0f) + (A - 1.0f) * cosW - twoSqrtAAlpha);
    const float a0 = (A + 1.0f) - (A - 1.0f) * cosW + twoSqrtAAlpha;
    const float a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cosW);
    const float a2 = (A + 1.0f) - (A - 1.0f) * cosW - twoSqrtAAlpha;

    out.b0 = b0 / a0;
    out.b1 = b1 / a0;
    out.b2 = b2 / a0;
    out.a1 = a1 / a0;
    out.a2 = a2 / a0;
}

/** The cookbook shelf in its slope form with slope S = 0.5: A = 10^(dB/40), α = (sin w0 / 2)·√(A + 1/A + 2).
    A high shelf when high is true, else a low shelf. Any thread; no allocation. */
inline void makeSlopeShelf (BiquadCoefficients& out, float gainDb, float frequency, bool high, float sampleRate) noexcept
{
    const float A = std::pow (10.0f, gainDb / 40.0f);
    const float w0 = 2.0f * 3.14159265358979f * frequency / sampleRate;
    const float cosW = std::cos (w0);
    const float alpha = std::sin (w0) / 2.0f * std::sqrt (A + 1.0f / A + 2.0f);
    const float twoSqrtAAlpha = 2.0f * std::sqrt (A) * alpha;

    float b0, b1, b2, a0, a1, a2;
    if (high)
    {
        b0 = A * ((A + 1.0f) + (A - 1.0f) * cosW + twoSqrtAAlpha);
        b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cosW);
        b2 = A * ((A + 1.0f) + (A - 1.0f) * cosW - twoSqrtAAlpha);
        a0 = (A + 1.0f) - (A - 1.0f) * cosW + twoSqrtAAlpha;
        a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cosW);
        a2 = (A + 1.0f) - (A - 1.0f) * cosW - twoSqrtAAlpha;
    }
    else
    {
        b0 = A * ((A + 1.0f) - (A - 1.0f) * cosW + twoSqrtAAlpha);
        b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cosW);
        b2 = A * ((A + 1.0f) - (A - 1.0f) * cosW - twoSqrtAAlpha);
        a0 = (A + 1.0f) + (A - 1.0f) * cosW + twoSqrtAAlpha;
        a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cosW);
        a2 = (A + 1.0f) + (A - 1.0f) * cosW - twoSqrtAAlpha;
    }

    out.b0 = b0 / a0;
    out.b1 = b1 / a0;
    out.b2 = b2 / a0;
    out.a1 = a1 / a0;
    out.a2 = a2 / a0;
}

/** The cookbook peaking filter: A = 10^(dB/40), α = sin w0 / (2·q). Any thread; no allocation. */
inline void makePeak (BiquadCoefficients& out, float gainDb, float frequency, float q, float sampleRate) noexcept
{
    const float A = std::pow (10.0f, gainDb / 40.0f);
    const float w0 = 2.0f * 3.14159265358979f * frequency / sampleRate;
    const float cosW = std::cos (w0);
    const float alpha = std::sin (w0) / (2.0f * q);
    const float a0 = 1.0f + alpha / A;

    out.b0 = (1.0f + alpha * A) / a0;
    out.b1 = -2.0f * cosW / a0;
    out.b2 = (1.0f - alpha * A) / a0;
    out.a1 = out.b1;
    out.a2 = (1.0f - alpha / A) / a0;
}

/** The cookbook high-pass with Q = 1/√2 (Butterworth). Any thread; no allocation. */
inline void makeHighPass (BiquadCoefficients& out, float frequency, float sampleRate) noexcept
{
    const float w0 = 2.0f * 3.14159265358979f * frequency / sampleRate;
    const float cosW = std::cos (w0);
    const float alpha = std::sin (w0) / 1.4142135f;
    const float a0 = 1.0f + alpha;

    out.b0 = (1.0f + cosW) / 2.0f / a0;
    out.b1 = -(1.0f + cosW) / a0;
    out.b2 = out.b0;
    out.a1 = -2.0f * cosW / a0;
    out.a2 = (1.0f - alpha) / a0;
}
