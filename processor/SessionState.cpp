#include "processor/KelvoProcessor.h"

namespace
{
    constexpr const char* defaultMomentName = "kelvo";

    /** The single-line XML text of JUCE's binary container ("VC2!", length, text, zero byte). */
    void writeContainer (const juce::XmlElement& xml, juce::MemoryBlock& destData)
    {
        juce::MemoryOutputStream out (destData, false);
        out.writeInt (0x21324356); // "VC2!"
        out.writeInt (0);          // length, filled in below
        xml.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
        out.flush();
        *(juce::uint32*) juce::addBytesToPointer (destData.getData(), 4)
            = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (destData.getSize() - 9));
    }

    std::unique_ptr<juce::XmlElement> readContainer (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8)
            return {};
        if (juce::ByteOrder::littleEndianInt (data) != 0x21324356)
            return {};
        const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        if (length <= 0)
            return {};
        const auto textBytes = (size_t) juce::jmin (length, sizeInBytes - 8);
        const auto text = juce::String::fromUTF8 (static_cast<const char*> (data) + 8, (int) textBytes);
        return juce::parseXML (text);
    }
}

void KelvoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.appendChild (juce::ValueTree ("MidiLearnMappings"), nullptr);
    state.appendChild (juce::ValueTree ("Microtuning"), nullptr);

    auto xml = state.createXml();
    if (xml == nullptr)
        return;

    xml->setAttribute ("presetName", presetManager != nullptr ? presetManager->getCurrentMomentName() : juce::String());

    juce::MemoryBlock block;
    writeContainer (*xml, block);
    destData = std::move (block);
}

void KelvoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readContainer (data, sizeInBytes);
    if (xml == nullptr || xml->getTagName() != parameters.state.getType().toString())
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        float target = ranged->getDefaultValue();
        const auto child = tree.getChildWithProperty ("id", ranged->getParameterID());
        if (child.isValid() && child.hasProperty ("value"))
        {
            const auto value = (float) (double) child.getProperty ("value");
            if (std::isfinite (value))
                target = ranged->convertTo0to1 (value);
        }
        ranged->setValueNotifyingHost (target);
    }

    // The retired "playerNoise" level scaled the hammer and key noises; fold it into them.
    const auto legacy = tree.getChildWithProperty ("id", "playerNoise");
    if (legacy.isValid())
    {
        const float p = juce::jlimit (0.0f, 1.0f, legacy.hasProperty ("value") ? (float) (double) legacy.getProperty ("value") : 1.0f);
        for (auto* id : { "hammerNoise", "keyNoise" })
        {
            auto* ranged = parameters.getParameter (id);
            const auto child = tree.getChildWithProperty ("id", id);
            if (ranged == nullptr || ! child.isValid())
                continue;
            const float v = child.hasProperty ("value") ? (float) (double) child.getProperty ("value") : ranged->getDefaultValue();
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (juce::jlimit (0.0f, 1.0f, v * p)));
        }
    }

    auto name = tree.getProperty ("presetName").toString();
    if (name.isEmpty())
        name = defaultMomentName;
    if (presetManager != nullptr)
        presetManager->setCurrentMomentName (name);
}
