#include "ui/editor/KelvoEditor.h"

KelvoEditor::KelvoEditor (KelvoProcessor& p) : juce::GenericAudioProcessorEditor (p)
{
    setResizable (true, true);
    setSize (1134, 680);
}

juce::AudioProcessorEditor* KelvoProcessor::createEditor()
{
    return new KelvoEditor (*this);
}
