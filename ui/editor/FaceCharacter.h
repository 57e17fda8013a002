#pragma once

#include <juce_core/juce_core.h>
#include <array>

/** The face's per-moment character: which face knobs are live, how the microphone view and faders behave, the
    caption under the faders, the title under the knob row and the up to four sliders of the right column. One
    constant record per factory moment with a face of its own, and a default record for every other name.
    Plain constant data: any thread may read it. */
struct CharacterRecord
{
    /** One face slider. An entry without a label is absent; null ids and tooltips mean none. */
    struct SliderEntry
    {
        const char* label = nullptr;
        const char* parameterId = nullptr;
        const char* onParameterId = nullptr;
        const char* modeParameterId = nullptr;
        /** The slider has no on/off dot. */
        bool alwaysOn = false;
        const char* tooltip = nullptr;

        bool isPresent() const noexcept { return label != nullptr && *label != 0; }
    };

    static constexpr int numSliders = 4;

    /** Dims the microphone view, weakens the first background glow and keeps the dust away. */
    bool dimBlend = false;
    /** Close, overhead and room fader states (MicFaderRow::FaderState: 0 normal, 1 dimmed, 2 off). */
    std::array<int, 3> faderStates { 0, 0, 0 };
    /** Line under the faders; null for none. */
    const char* caption = nullptr;
    float captionAlpha = 0.34f;
    bool toneEnabled = true;
    bool dynamicsEnabled = true;
    const char* title = "";
    std::array<SliderEntry, numSliders> sliders {};
    /** Resting alpha of the noise knob's character name. */
    float noiseLabelAlpha = 0.28f;
};

/** The record for the name PresetManager::getFaceMomentName gives: matched exactly, in table order, falling
    back to the default record. The reference stays valid for the whole run. Any thread. */
const CharacterRecord& characterRecordFor (const juce::String& faceMomentName);

/** The record every name without a character of its own gets. Any thread. */
const CharacterRecord& defaultCharacterRecord();

/** The factory moments that have a record of their own, in lookup order. Any thread. */
const std::array<const char*, 6>& namedCharacterRecords();
