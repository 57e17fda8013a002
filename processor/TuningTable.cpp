#include "processor/TuningTable.h"
#include <cmath>

TuningTable::TuningTable()
{
    for (auto& o : offsets)
        o.store (0.0f, std::memory_order_relaxed);
}

double TuningTable::ratioForNote (int midiNote) const noexcept
{
    if (midiNote < 0 || midiNote > 127)
        return 1.0;

    if (auto* source = externalSource.load (std::memory_order_relaxed); source != nullptr && source->isActive())
        return source->ratioForNote (midiNote);

    return std::pow (2.0, (double) getOffsetCents (midiNote) / 1200.0);
}

float TuningTable::getOffsetCents (int midiNote) const noexcept
{
    if (midiNote < 0 || midiNote > 127)
        return 0.0f;
    return offsets[(size_t) midiNote].load (std::memory_order_relaxed);
}

void TuningTable::setOffsetCents (int midiNote, float cents) noexcept
{
    if (midiNote < 0 || midiNote > 127 || ! std::isfinite (cents))
        return;
    offsets[(size_t) midiNote].store (juce::jlimit (-maxOffsetCents, maxOffsetCents, cents), std::memory_order_relaxed);
}

juce::String TuningTable::getName() const
{
    const juce::SpinLock::ScopedLockType lock (nameLock);
    return name;
}

void TuningTable::setName (const juce::String& newName)
{
    const juce::SpinLock::ScopedLockType lock (nameLock);
    name = newName;
}
