// The plug-in's and the standalone's editor: the processor's createEditor for binaries that carry the interface.
// Binaries without it (the audio tests and tools) link processor/HeadlessEditorBridge.cpp instead; a test binary
// that wants the real editor compiles this file into itself, so the linker never needs the headless one.
#include "ui/editor/KelvoEditor.h"

juce::AudioProcessorEditor* KelvoProcessor::createEditor()
{
    return new KelvoEditor (*this);
}
