#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Lists, loads, saves, renames and deletes moments (preset files), and keeps the factory set up to date. */
class PresetManager
{
public:
    /** Message thread. */
    explicit PresetManager (juce::AudioProcessorValueTreeState& parameters);

    /** The current moment's name. Any thread (guarded by a spin lock). */
    juce::String getCurrentMomentName() const;
    /** Message thread or the host's state restore. */
    void setCurrentMomentName (const juce::String& name);

private:
    juce::AudioProcessorValueTreeState& parameters;
    mutable juce::SpinLock nameLock;
    juce::String currentName;

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
