// Tests and tools link the processor without the editor of ui/; they get JUCE's generic editor instead.
#include "processor/KelvoProcessor.h"

juce::AudioProcessorEditor* KelvoProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
