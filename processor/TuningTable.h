#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <atomic>

/** A source of per-note tuning outside the table (an MTS-ESP master). */
class ExternalTuningSource
{
public:
    virtual ~ExternalTuningSource() = default;
    /** Audio thread: true while the source retunes notes. */
    virtual bool isActive() const noexcept = 0;
    /** Audio thread: the frequency ratio for a note relative to 12-tone equal temperament. */
    virtual double ratioForNote (int midiNote) const noexcept = 0;
};

/** 128 per-note offsets in cents (each within +-4800) with their frequency ratios. The message thread writes,
    the audio thread reads: each offset is a single relaxed atomic word. */
class TuningTable
{
public:
    static constexpr float maxOffsetCents = 4800.0f;

    TuningTable();

    /** Audio thread: the frequency ratio of a note (1 for equal temperament). */
    double ratioForNote (int midiNote) const noexcept;
    /** Any thread: offset of a note in cents. */
    float getOffsetCents (int midiNote) const noexcept;
    /** Message thread: sets one offset, clamped to +-4800 cents. */
    void setOffsetCents (int midiNote, float cents) noexcept;

    /** Any thread (spin lock for one copy). */
    juce::String getName() const;
    void setName (const juce::String& newName);

    /** Message thread, once from the processor constructor. */
    void setExternalSource (ExternalTuningSource* source) noexcept { externalSource.store (source); }

private:
    std::array<std::atomic<float>, 128> offsets;
    std::atomic<ExternalTuningSource*> externalSource { nullptr };
    mutable juce::SpinLock nameLock;
    juce::String name { "equal temperament" };

    JUCE_DECLARE_NON_COPYABLE (TuningTable)
};
