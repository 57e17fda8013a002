#pragma once

#include "processor/KelvoProcessor.h"

/** The instrument's real parameter layout without the engine: a bare processor that owns a parameter state, for
    tools and tests that drive a stage on its own. Message thread (or the one thread of a tool or test). */
class ParameterHost : public juce::AudioProcessor
{
public:
    ParameterHost() : ParameterHost (KelvoProcessor::createParameterLayout()) {}
    /** A host of another layout: a part of the instrument's, for a control tested without some of its parameters. */
    explicit ParameterHost (juce::AudioProcessorValueTreeState::ParameterLayout layout)
        : parameters (*this, nullptr, "Parameters", std::move (layout)) {}

    /** Sets a parameter by its plain value; false when the layout has no such parameter. */
    bool setPlain (const juce::String& id, float plainValue)
    {
        auto* p = parameters.getParameter (id);
        if (p == nullptr)
            return false;
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
        return true;
    }

    /** A parameter's plain value (0 when the layout has no such parameter). */
    float plain (const juce::String& id)
    {
        auto* p = parameters.getParameter (id);
        return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
    }

    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
};
