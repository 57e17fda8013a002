// Tests and tools that link the processor without the interface of ui/ get JUCE's generic editor from here. The
// plug-in, the standalone and the editor's own tests compile ui/editor/KelvoEditorBridge.cpp instead; this file
// must define nothing else, so that the linker takes it from the library only when no other editor is present.
#include "processor/KelvoProcessor.h"

juce::AudioProcessorEditor* KelvoProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
