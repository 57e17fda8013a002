#include "dsp/TapeStage.h"
#include "dsp/Turns.h"
#include "dsp/LoopPlayer.h"
#include "processor/ParameterAccess.h"
#include <algorithm>
#include <cmath>

namespace
{
    /** A part of the stage counts as on from this amount (after the switch and squaring). */
    constexpr float activeFloor = 0.001f;
    /** Rates below this would push the fixed coefficients towards nonsense; they are computed for at least it. */
    constexpr double minimumCoefficientRate = 8000.0;

    /** The record turns at 33 1/3 rpm; wow follows the rotation. */
    constexpr double rotationHz = 0.5556;
    /** Flutter of the capstan. */
    constexpr double flutterHz = 9.0;
    /** Peak wow and flutter delay excursions in seconds at full amount. */
    constexpr double tapeWowDepthSeconds = 0.002, tapeFlutterDepthSeconds = 0.0005;
    /** The drift target changes about ten times a second, within +-0.5 ms at full amount, and is followed slowly. */
    constexpr double driftChangesPerSecond = 10.0;
    constexpr double driftRangeSeconds = 0.001;
    constexpr float driftGlide = 1.0e-4f;
    /** The modulated read sits this far behind the write so that the swing never reaches it. */
    constexpr float wowBaseDelay = 256.0f;

    /** At full amount the signal is held at 6 kHz with 256 levels (2^(16 - 8)). */
    constexpr double heldRateAtFull = 6000.0;
    constexpr float levelBitsAtZero = 16.0f, levelBitsRange = 8.0f;
    /** Anti-alias corners sit at 0.45 of the hold rate. */
    constexpr double antiAliasFraction = 0.45;
    /** Share of the last requantisation error fed back (first-order noise shaping). */
    constexpr float errorFeedback = 0.4f;
    /** The drive reaches +4 dB at full amount; below this amount the tanh is left out. */
    constexpr float driveDbAtFull = 4.0f;
    constexpr float driveFromAmount = 0.05f;
    /** Side high-pass corner: 10 Hz + 290 Hz u², so 300 Hz at full amount. */
    constexpr double sideCornerBase = 10.0, sideCornerRange = 290.0;
    /** The core fades in and out over about 30 ms; below this mix on the way out it is off. */
    constexpr double lofiFadeSeconds = 0.03;
    constexpr float lofiOffFloor = 1.0e-4f;
    /** Below this mix the core counts as stopped: starting again begins from the first sample of the block. */
    constexpr float lofiStartFloor = 0.001f;

    /** Crackles: the sum's low-pass falls from 10 kHz to 2.5 kHz with the amount. */
    constexpr double crackleCornerAtZero = 10000.0, crackleCornerRange = 7500.0;
    /** Base crackle rate per second (0.06 + 0.49 u); each crackle raises the density, which decays over 0.2 s,
        so crackles come in bursts. */
    constexpr float crackleRateBase = 0.06f, crackleRateRange = 0.49f;
    constexpr float crackleDensityStep = 7.3f, crackleDensityMax = 12.0f;
    constexpr double crackleDensitySeconds = 0.2;
    /** Dust ticks per second at full amount. */
    constexpr float tickRateAtFull = 280.0f;
    /** Crackles and ticks never fall below this share of their level when the hiss knob is low. */
    constexpr float crackleLevelFloor = 0.18f;
    /** The slot's low-pass lies between 0.1 and 0.5 of Nyquist. */
    constexpr float slotCornerLow = 0.1f, slotCornerRange = 0.4f;
    /** A crackle pans hard to one side: the other side gets 0.316 (-10 dB). */
    constexpr float crackleFarGain = 0.316f;
    /** A slot ends once its envelope falls below this. */
    constexpr float slotEndLevel = 0.001f;
    /** 60 dB of decay: ln(1000). */
    constexpr float sixtyDbNepers = 6.9f;

    /** The scratch starts at this amount and sits at a fixed place of each rotation, +-4 ms. */
    constexpr float scratchFromAmount = 0.45f;
    constexpr double scratchJitterSeconds = 0.004;

    /** Rumble level at full amount; the resonance sits at 10 Hz under 30 Hz one-poles. */
    constexpr float rumbleLevel = 0.035f;
    constexpr double rumbleLowHz = 30.0, rumbleResonanceHz = 10.0;

    /** Vinyl hiss: level, a 3 kHz one-pole and a 15 % swell with the rotation. */
    constexpr float vinylHissLevel = 0.0101f * 1.22f;
    constexpr float rotationSwell = 0.15f;
    /** Tape hiss: level, the band split and the rise above 1326 Hz (sevenfold), and a slow 10 % wander. */
    constexpr float tapeHissLevel = 0.0101f * 0.35f;
    constexpr float tapeTopRise = 7.0f;
    constexpr float slowLevelDepth = 0.1f;
    /** Modulation noise follows the input level. */
    constexpr float modulationNoiseLevel = 0.022f;
    /** Print-through: the echo one second back through a 5 kHz one-pole. */
    constexpr float printThroughLevel = 0.0016f;
    constexpr double historySeconds = 1.5;

    /** Noise follow: at silence the vinyl noises drop by 12 dB at full follow, full level from an input level of 0.01. */
    constexpr float followRangeDb = 12.0f;
    constexpr float followFullLevel = 100.0f;

    /** Loop levels: the vinyl loop swells with the rotation like the generated hiss. */
    constexpr float vinylLoopLevel = 0.02f, tapeLoopLevel = 0.018f;

    float detector (double seconds, double rate) noexcept { return (float) (1.0 - std::exp (-1.0 / (seconds * rate))); }

    float follow (float state, float target, float rising, float falling) noexcept
    {
        return state + (target - state) * (target > state ? rising : falling);
    }
}

//==============================================================================
void TapeStage::prepare (double newSampleRate)
{
    lofiMix = 0.0f;
    lofiMixCoefficient = (float) (1.0 - std::exp (-1.0 / (lofiFadeSeconds * newSampleRate)));
    sampleRate = newSampleRate;
    const double b = std::max (sampleRate, minimumCoefficientRate);

    holdLeft = holdRight = holdPhase = 0.0f;
    for (auto& channel : antiAlias)
        std::fill (std::begin (channel), std::end (channel), 0.0f);
    errorLeft = errorRight = 0.0f;
    for (auto& bands : tapeHiss)
        bands = {};
    for (int c = 0; c < 2; ++c)
        crackleLow[c] = rumbleLow[c] = vinylLow[c] = modulationLow[c] = printLow[c] = 0.0f;
    rumbleY1 = rumbleY2 = 0.0f;
    sideState = 0.0f;
    levelFollow = tapeFollow = 0.0f;

    for (auto* pair : { &vinylPink, &tapePink, &modulationPink })
        for (auto& filter : *pair)
            filter.prepare (sampleRate);

    coefficient1326 = onePoleCoefficient (1326.0, b);
    coefficientSlowLevel = onePoleCoefficient (0.08, b);
    coefficient50 = onePoleCoefficient (50.0, b);
    coefficient500 = onePoleCoefficient (500.0, b);
    coefficient11k = onePoleCoefficient (11000.0, b);
    coefficient3k = onePoleCoefficient (3000.0, b);
    coefficient6k = onePoleCoefficient (6000.0, b);
    coefficient10k = onePoleCoefficient (crackleCornerAtZero, b);
    coefficient30 = onePoleCoefficient (rumbleLowHz, b);
    coefficient5k = onePoleCoefficient (5000.0, b);
    tapeAttack = detector (0.005, b);
    tapeRelease = detector (0.08, b);
    levelAttack = detector (0.01, b);
    levelRelease = detector (1.2, b);
    crackleDensityDecay = (float) std::exp (-1.0 / (crackleDensitySeconds * b));
    crackleLowpassCoefficient = coefficient10k;
    sideCoefficient = onePoleCoefficient (sideCornerBase, sampleRate);

    for (auto& slot : crackles)
        slot = {};
    crackleDensity = 0.0f;

    const double g = std::exp (-juce::MathConstants<double>::pi * rumbleResonanceHz / (2.0 * b));
    const double w = juce::MathConstants<double>::twoPi * rumbleResonanceHz / b;
    rumbleA1 = (float) (2.0 * g * std::cos (w));
    rumbleA2 = (float) (-g * g);
    rumbleInputGain = (float) (std::sin (w) * 2.0 * (1.0 - g));

    rotationPhase = wowPhase = flutterPhase = 0.0f;
    driftTarget = drift = 0.0f;
    scratchPosition = random.nextFloat();
    scratchFrequency = 600.0f + 900.0f * random.nextFloat();
    scratchCountdown = -1;

    for (auto& line : history)
        line.assign ((size_t) (1 + (int) std::floor (historySeconds * b)), 0.0f);
    historyPosition = 0;
    printDelay = (int) b;
    for (auto& line : wowLines)
        line.assign ((size_t) wowLineLength, 0.0f);
    wowPosition = 0;
}

void TapeStage::startCrackle (float fq, float sharpness, float decayMs, float amplitude) noexcept
{
    auto free = std::find_if (crackles.begin(), crackles.end(), [] (const CrackleSlot& s) { return ! s.active; });
    if (free == crackles.end())
        return;

    auto& slot = *free;
    const float fs = (float) sampleRate;
    const float e = std::exp (-juce::MathConstants<float>::pi * fq / (fs * sharpness));
    const float w = twoPi * fq / fs;
    slot.a1 = 2.0f * e * std::cos (w);
    slot.a2 = -e * e;
    slot.decay = std::exp (-sixtyDbNepers / (fs * decayMs * 0.001f));
    slot.envelope = 1.0f;
    slot.y1 = slot.y2 = 0.0f;
    slot.excitation = std::sin (w) * amplitude * (random.nextBool() ? 1.0f : -1.0f);
    slot.lowpassCoefficient = 1.0f - std::exp (-twoPi * (slotCornerLow + slotCornerRange * random.nextFloat()) * fs * 0.5f / fs);
    slot.lowpass = 0.0f;
    const bool left = random.nextBool();
    slot.leftGain = left ? 1.0f : crackleFarGain;
    slot.rightGain = left ? crackleFarGain : 1.0f;
    slot.active = true;
}

float TapeStage::followFactor (float followFloor, float f) const noexcept
{
    return f >= activeFloor ? std::min (1.0f, followFullLevel * levelFollow) * (1.0f - followFloor) + followFloor : 1.0f;
}

void TapeStage::renderLoops (juce::AudioBuffer<float>& buffer, float h, float n, float followFloor, float f) noexcept
{
    if (vinylLoop != nullptr && vinylLoop->hasLoop())
    {
        const float swell = 1.0f + rotationSwell * std::sin (twoPi * rotationPhase);
        vinylLoop->renderBlock (buffer, h * vinylLoopLevel * swell * followFactor (followFloor, f), random);
    }
    if (tapeLoop != nullptr && tapeLoop->hasLoop())
        tapeLoop->renderBlock (buffer, n * tapeLoopLevel, random);
}

void TapeStage::process (juce::AudioBuffer<float>& buffer, juce::AudioProcessorValueTreeState& parameters) noexcept
{
    const auto read = [&parameters] (const char* id) { return ParameterAccess::read (parameters, id, 0.0f); };
    const float lofiOn = read ("lofiOn");
    const float u = read ("lofiAmount") * lofiOn;
    const float h = juce::square (read ("lofiHiss") * lofiOn);
    const float n = juce::square (read ("tapeNoise") * read ("tapeNoiseOn"));
    const float f = read ("noiseFollow");
    const float floorDb = -followRangeDb * f;
    const float followFloor = floorDb <= -100.0f ? 0.0f : std::pow (10.0f, floorDb / 20.0f);

    const int channels = std::min (2, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    if (channels < 1 || numSamples < 1 || wowLines[0].empty()) // empty lines: not prepared yet
        return;

    const bool lofiActive = u >= activeFloor;
    const bool hissActive = h >= activeFloor;
    const bool tapeActive = n >= activeFloor;
    const bool vinylLoaded = vinylLoop != nullptr && vinylLoop->hasLoop();
    const bool tapeLoaded = tapeLoop != nullptr && tapeLoop->hasLoop();
    const bool generatedHiss = hissActive && ! vinylLoaded;
    const bool generatedTapeHiss = tapeActive && ! tapeLoaded;

    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    if (lofiActive && lofiMix < lofiStartFloor)
    {
        const float firstLeft = left[0], firstRight = right != nullptr ? right[0] : left[0];
        holdLeft = firstLeft;
        holdRight = firstRight;
        std::fill (std::begin (antiAlias[0]), std::end (antiAlias[0]), firstLeft);
        std::fill (std::begin (antiAlias[1]), std::end (antiAlias[1]), firstRight);
        errorLeft = errorRight = 0.0f;
    }

    // Nothing on: only the loops (fading out at gain 0). A core still fading out finishes its fade first, so
    // switching the last part off does not cut the wet signal off in the middle of a block.
    if (! lofiActive && ! hissActive && ! tapeActive && lofiMix <= 0.0f)
    {
        renderLoops (buffer, h, n, followFloor, f);
        return;
    }

    if (! lofiActive && (hissActive || tapeActive))
    {
        scratchCountdown = -1;
        for (auto& slot : crackles)
            slot.active = false;
    }
    if (u < scratchFromAmount)
        scratchCountdown = -1;

    const double fs = sampleRate;
    const float fsF = (float) fs;
    const float levels = std::pow (2.0f, levelBitsAtZero - levelBitsRange * u);
    const float holdRate = (float) ((heldRateAtFull - fs) * u + fs);
    const float holdStep = holdRate / fsF;
    constexpr double fullTurn = juce::MathConstants<double>::twoPi;
    const float antiAliasCoefficient = (float) (1.0 - std::exp (-fullTurn * antiAliasFraction * holdRate / fs));
    crackleLowpassCoefficient = (float) (1.0 - std::exp (-fullTurn * (crackleCornerAtZero - crackleCornerRange * u) / fs));
    sideCoefficient = (float) (1.0 - std::exp (-fullTurn * (sideCornerRange * u * u + sideCornerBase) / fs));
    const float drive = std::pow (10.0f, driveDbAtFull * u / 20.0f);
    const float hissGain = h * vinylHissLevel;
    const float tapeHissGain = n * tapeHissLevel;
    const float crackleChance = 1.0f / fsF;
    const float crackleBaseRate = crackleRateRange * u + crackleRateBase;
    const float tickChance = tickRateAtFull * u / fsF;
    const float rotationStep = (float) (rotationHz / fs);
    const float flutterStep = (float) (flutterHz / fs);
    const float driftChance = (float) (1.0 / (fs / driftChangesPerSecond));
    const float driftRange = (float) (driftRangeSeconds * fs) * u;
    const float wowDepth = (float) (tapeWowDepthSeconds * fs) * u;
    const float flutterDepth = (float) (tapeFlutterDepthSeconds * fs) * u;
    const float crackleLevel = std::max (crackleLevelFloor, h);
    const float lofiTarget = lofiActive ? 1.0f : 0.0f;
    const int historySize = (int) history[0].size();
    constexpr int wowMask = wowLineLength - 1;

    for (int i = 0; i < numSamples; ++i)
    {
        float xL = left[i];
        float xR = right != nullptr ? right[i] : xL;
        const float inputLevel = (std::abs (xL) + std::abs (xR)) * 0.5f;

        // 1. Playing level for the noise follow.
        levelFollow = follow (levelFollow, inputLevel, levelAttack, levelRelease);
        if (! std::isfinite (levelFollow))
            levelFollow = 0.0f;
        const float g = followFactor (followFloor, f);

        // 2. Tape: its own level detector and the print-through history.
        if (tapeActive)
        {
            tapeFollow = follow (tapeFollow, inputLevel, tapeAttack, tapeRelease);
            history[0][(size_t) historyPosition] = xL;
            history[1][(size_t) historyPosition] = xR;
        }

        // 3. The record turns; the scratch is scheduled once per rotation.
        if (lofiActive || hissActive)
        {
            rotationPhase += rotationStep;
            if (rotationPhase >= 1.0f)
            {
                rotationPhase -= 1.0f;
                if (u >= scratchFromAmount)
                    scratchCountdown = std::max (1, (int) ((2.0f * random.nextFloat() - 1.0f) * (float) (scratchJitterSeconds * fs)
                                                           + (float) (fs / rotationHz) * scratchPosition));
            }
        }

        // 4. The scratch itself.
        if (scratchCountdown >= 0 && --scratchCountdown == -1)
        {
            const float a = random.nextFloat();
            const float d = random.nextFloat();
            const float s = random.nextFloat();
            const float strength = (u - scratchFromAmount) / (1.0f - scratchFromAmount) * 0.7f + 0.3f;
            startCrackle (((2.0f * s - 1.0f) * 0.05f + 1.0f) * scratchFrequency, 6.0f, d + 2.0f,
                          strength * 0.05f * 0.45f * ((2.0f * a - 1.0f) * 0.15f + 1.0f) * crackleLevel);
        }

        // 5. The core's fade.
        lofiMix += (lofiTarget - lofiMix) * lofiMixCoefficient;
        if (! lofiActive && lofiMix <= lofiOffFloor)
        {
            lofiMix = 0.0f;
            wowLines[0][(size_t) wowPosition] = xL;
            wowLines[1][(size_t) wowPosition] = xR;
            wowPosition = (wowPosition + 1) & wowMask;
        }
        else
        {
            // 6.1 Anti-alias one-poles.
            float filtered[2] = { xL, xR };
            for (int c = 0; c < 2; ++c)
            {
                float* s = antiAlias[c];
                s[0] += (filtered[c] - s[0]) * antiAliasCoefficient;
                s[1] += (s[0] - s[1]) * antiAliasCoefficient;
                s[2] += (s[1] - s[2]) * antiAliasCoefficient;
                filtered[c] = s[2];
            }

            // 6.2 Wow, flutter and drift.
            const float flutter = std::sin (twoPi * flutterPhase);
            const float wow = std::sin (twoPi * wowPhase);
            wowPhase += rotationStep;
            if (wowPhase >= 1.0f)
                wowPhase -= 1.0f;
            flutterPhase += flutterStep;
            if (flutterPhase >= 1.0f)
                flutterPhase -= 1.0f;
            if (random.nextFloat() < driftChance)
                driftTarget = (random.nextFloat() - 0.5f) * driftRange;
            drift += (driftTarget - drift) * driftGlide;

            // 6.3 The modulated delay.
            float delayed[2];
            const float delay = juce::jlimit (1.0f, (float) wowMask, flutterDepth * flutter + wowDepth * wow + drift + wowBaseDelay);
            const int whole = (int) delay;
            const float fraction = delay - (float) whole;
            for (int c = 0; c < 2; ++c)
            {
                auto& line = wowLines[(size_t) c];
                line[(size_t) wowPosition] = filtered[c];
                const float near = line[(size_t) ((wowPosition - whole) & wowMask)];
                const float far = line[(size_t) ((wowPosition - whole - 1) & wowMask)];
                delayed[c] = near + (far - near) * fraction;
            }
            wowPosition = (wowPosition + 1) & wowMask;

            // 6.4 Sample and hold with noise-shaped requantisation.
            holdPhase += holdStep;
            if (holdPhase >= 1.0f)
            {
                holdPhase -= 1.0f;
                const float vL = delayed[0] - errorFeedback * errorLeft;
                holdLeft = std::round (vL * levels) / levels;
                errorLeft = holdLeft - vL;
                const float vR = delayed[1] - errorFeedback * errorRight;
                holdRight = std::round (vR * levels) / levels;
                errorRight = holdRight - vR;
            }

            // 6.5 Drive.
            float heldL = holdLeft, heldR = holdRight;
            if (u > driveFromAmount)
            {
                heldL = std::tanh (heldL * drive) / drive;
                heldR = std::tanh (heldR * drive) / drive;
            }

            // 6.6 Low end made mono, then mixed in.
            if (right != nullptr)
            {
                const float side = (heldL - heldR) * 0.5f;
                const float mid = (heldL + heldR) * 0.5f;
                sideState += (side - sideState) * sideCoefficient;
                const float upperSide = side - sideState;
                xL += lofiMix * (mid + upperSide - xL);
                xR += lofiMix * (mid - upperSide - xR);
            }
            else
            {
                xL += lofiMix * (heldL - xL);
            }

            // 7. Crackles, ticks and rumble.
            if (lofiActive)
            {
                crackleDensity *= crackleDensityDecay;
                if (random.nextFloat() < (crackleDensity + crackleBaseRate) * crackleChance)
                {
                    const float k = random.nextFloat();
                    const float p = random.nextFloat();
                    const float s = random.nextFloat();
                    const float q = random.nextFloat();
                    const float w = random.nextFloat();
                    float fq, sharpness, decayMs, weight;
                    if (k < 0.6f)
                    {
                        fq = 300.0f * std::pow (6.667f, p);
                        sharpness = 6.0f * s + 4.0f;
                        decayMs = 2.0f * q + 2.0f;
                        weight = 0.05f;
                    }
                    else if (k < 0.9f)
                    {
                        fq = 3000.0f * std::pow (2.0f, p);
                        sharpness = 5.0f * s + 5.0f;
                        decayMs = 1.5f * q + 1.0f;
                        weight = 0.032f;
                    }
                    else
                    {
                        fq = 8000.0f + 2000.0f * p;
                        sharpness = 6.0f * s + 6.0f;
                        decayMs = 1.7f * q + 0.3f;
                        weight = 0.022f;
                    }
                    const float amplitude = std::min (0.16f, std::min (8.0f, 1.0f / (0.95f * w + 0.05f)) * weight * 0.45f * crackleLevel);
                    startCrackle (fq, sharpness, decayMs, amplitude);
                    crackleDensity = std::min (crackleDensityMax, crackleDensity + crackleDensityStep);
                }

                if (random.nextFloat() < tickChance)
                {
                    const float k = random.nextFloat();
                    const float p = random.nextFloat();
                    const float d = random.nextFloat();
                    const float a1 = random.nextFloat();
                    const float a2 = random.nextFloat();
                    const float s = random.nextFloat();
                    const bool bright = k < 0.7f;
                    startCrackle (bright ? 2000.0f * std::pow (4.0f, p) : 800.0f * std::pow (3.0f, p), 4.0f * s + 4.0f,
                                  bright ? 0.2f * d + 0.1f : 0.7f * d + 0.3f, (a2 * a1 * 1.7f + 0.3f) * 0.012f * crackleLevel);
                }

                float sumL = 0.0f, sumR = 0.0f;
                for (auto& slot : crackles)
                {
                    if (! slot.active)
                        continue;
                    const float y = slot.a1 * slot.y1 + slot.a2 * slot.y2 + slot.excitation;
                    slot.excitation = 0.0f;
                    slot.y2 = slot.y1;
                    slot.y1 = y;
                    slot.lowpass += (slot.envelope * y - slot.lowpass) * slot.lowpassCoefficient;
                    slot.envelope *= slot.decay;
                    sumL += slot.lowpass * slot.leftGain;
                    sumR += slot.lowpass * slot.rightGain;
                    if (slot.envelope < slotEndLevel)
                        slot.active = false;
                }
                crackleLow[0] += (sumL - crackleLow[0]) * crackleLowpassCoefficient;
                crackleLow[1] += (sumR - crackleLow[1]) * crackleLowpassCoefficient;

                const float white = 2.0f * random.nextFloat() - 1.0f;
                rumbleLow[0] += (white - rumbleLow[0]) * coefficient30;
                rumbleLow[1] += (rumbleLow[0] - rumbleLow[1]) * coefficient30;
                const float z = rumbleA1 * rumbleY1 + rumbleA2 * rumbleY2 + rumbleInputGain * rumbleLow[1];
                rumbleY2 = rumbleY1;
                rumbleY1 = z;
                const float rumble = (z + rumbleLow[1]) * rumbleLevel * u;

                xL += (rumble + crackleLow[0]) * g;
                xR += (rumble + crackleLow[1]) * g;
            }
        }

        // 8. Noises.
        if (generatedHiss || tapeActive)
        {
            const float swell = generatedHiss ? rotationSwell * std::sin (twoPi * rotationPhase) + 1.0f : 1.0f;
            const int printPosition = historyPosition >= printDelay ? historyPosition - printDelay : historyPosition - printDelay + historySize;
            float* x[2] = { &xL, &xR };
            for (int c = 0; c < channels; ++c)
            {
                float noise = 0.0f;
                if (generatedHiss)
                {
                    const float pink = vinylPink[(size_t) c].process (2.0f * random.nextFloat() - 1.0f);
                    vinylLow[c] += (pink - vinylLow[c]) * coefficient3k;
                    noise += swell * (vinylLow[c] * hissGain) * g;
                }
                if (tapeActive)
                {
                    if (generatedTapeHiss)
                    {
                        auto& bands = tapeHiss[(size_t) c];
                        const float pink = tapePink[(size_t) c].process (2.0f * random.nextFloat() - 1.0f);
                        bands.low += (pink - bands.low) * coefficient50;
                        bands.mid += ((pink - bands.low) - bands.mid) * coefficient500;
                        float s = pink - bands.low - bands.mid;
                        bands.upper += (s - bands.upper) * coefficient1326;
                        s = tapeTopRise * s - (tapeTopRise - 1.0f) * bands.upper;
                        bands.top[0] += (s - bands.top[0]) * coefficient11k;
                        bands.top[1] += (bands.top[0] - bands.top[1]) * coefficient11k;
                        bands.slowLevel += ((2.0f * random.nextFloat() - 1.0f) - bands.slowLevel) * coefficientSlowLevel;
                        noise += (slowLevelDepth * bands.slowLevel + 1.0f) * (tapeHissGain * bands.top[1]);
                    }

                    const float pink = modulationPink[(size_t) c].process (2.0f * random.nextFloat() - 1.0f);
                    modulationLow[c] += (pink - modulationLow[c]) * coefficient6k;
                    noise += modulationLow[c] * tapeFollow * modulationNoiseLevel * n;

                    printLow[c] += (history[(size_t) c][(size_t) printPosition] - printLow[c]) * coefficient5k;
                    noise += printLow[c] * printThroughLevel * n;
                }
                *x[c] += noise;
            }
            if (tapeActive && ++historyPosition >= historySize)
                historyPosition = 0;
        }

        left[i] = xL;
        if (right != nullptr)
            right[i] = xR;
    }

    renderLoops (buffer, h, n, followFloor, f);
}
