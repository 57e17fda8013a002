#include "processor/PresetManager.h"

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state) : parameters (state) {}

juce::String PresetManager::getCurrentMomentName() const
{
    const juce::SpinLock::ScopedLockType lock (nameLock);
    return currentName;
}

void PresetManager::setCurrentMomentName (const juce::String& name)
{
    const juce::SpinLock::ScopedLockType lock (nameLock);
    currentName = name;
}
