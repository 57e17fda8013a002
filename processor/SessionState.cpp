#include "processor/KelvoProcessor.h"
#include "processor/UserFiles.h"
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
    constexpr const char* defaultMomentName = "kelvo";
    constexpr juce::uint32 containerMagic = 0x21324356; // "VC2!"
    /** Magic, length field and the closing zero byte around the XML text. */
    constexpr int containerOverhead = 9;

    //==============================================================================
    // Tuning seam. The tuning table's session-state calls are wired here; with them the "Microtuning" child
    // carries the table and is restored into it.
    juce::ValueTree saveTuning (TuningTable& table)
    {
        return table.saveState();
    }

    void restoreTuning (TuningTable& table, const juce::ValueTree& microtuning)
    {
        if (microtuning.isValid())
            table.restoreState (microtuning);
        else
            table.resetToEqual();
    }

    //==============================================================================
    /** The single-line XML text of JUCE's binary container ("VC2!", length, text, zero byte). */
    void writeContainer (const juce::XmlElement& xml, juce::MemoryBlock& destData)
    {
        juce::MemoryOutputStream out (destData, false);
        out.writeInt ((int) containerMagic);
        out.writeInt (0); // length, filled in below
        xml.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
        out.flush();
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (destData.getSize() - (size_t) containerOverhead));
        std::memcpy (juce::addBytesToPointer (destData.getData(), 4), &length, sizeof (length));
    }

    /** Reads the container as the host hands it back. Text is taken only from inside the block: the length
        field is trusted no further than the block's real size. */
    std::unique_ptr<juce::XmlElement> readContainer (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes < containerOverhead)
            return {};
        if (juce::ByteOrder::littleEndianInt (data) != containerMagic)
            return {};

        const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        if (length <= 0)
            return {};

        // The text ends at its first zero byte, as JUCE's own reading of the container ends it: a length field
        // beyond the text takes in the container's closing zero, which is no part of the document.
        const auto* text = static_cast<const char*> (data) + 8;
        const auto textBytes = (int) ::strnlen (text, (size_t) juce::jmin (length, sizeInBytes - 8));
        return parseCheckedXml (text, textBytes);
    }

    /** A state value as single precision, or nothing when it is not finite there (1e40 included; a number that
        rounds to the largest float is that float, as a moment reads it). */
    std::optional<float> toFiniteFloat (const juce::var& value)
    {
        const float f = readXmlFloat (value);
        if (! std::isfinite (f))
            return {};
        return f;
    }
}

//==============================================================================
void KelvoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.appendChild (midiLearnManager.saveMappings(), nullptr);
    state.appendChild (saveTuning (tuningTable), nullptr);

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

    // Every parameter is set, as a host change would: those the state lacks or spoils return to defaults.
    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        float target = ranged->getDefaultValue();
        const auto child = tree.getChildWithProperty ("id", ranged->getParameterID());
        if (child.isValid() && child.hasProperty ("value"))
            if (const auto value = toFiniteFloat (child.getProperty ("value")))
                target = ranged->convertTo0to1 (*value);
        ranged->setValueNotifyingHost (target);
    }

    // The retired "playerNoise" level scaled the hammer and key noises; fold it into them. A level that is
    // not a finite number counts as absent (full level).
    const auto legacy = tree.getChildWithProperty ("id", "playerNoise");
    if (legacy.isValid())
    {
        const float level = legacy.hasProperty ("value") ? toFiniteFloat (legacy.getProperty ("value")).value_or (1.0f) : 1.0f;
        const float p = juce::jlimit (0.0f, 1.0f, level);
        for (auto* id : { "hammerNoise", "keyNoise" })
        {
            auto* ranged = parameters.getParameter (id);
            const auto child = tree.getChildWithProperty ("id", id);
            if (ranged == nullptr || ! child.isValid())
                continue;
            float v = ranged->getDefaultValue();
            if (child.hasProperty ("value"))
                v = toFiniteFloat (child.getProperty ("value")).value_or (v);
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (juce::jlimit (0.0f, 1.0f, v * p)));
        }
    }

    midiLearnManager.restoreMappings (tree.getChildWithName ("MidiLearnMappings"));

    // A state without the name is taken as a new processor's, on "kelvo"; an empty name says that no moment was
    // current (the starting moment could not be read), and none is made current now.
    const auto name = tree.hasProperty ("presetName") ? tree.getProperty ("presetName").toString()
                                                      : juce::String (defaultMomentName);
    if (presetManager != nullptr)
        presetManager->restoreCurrentMoment (name);

    restoreTuning (tuningTable, tree.getChildWithName ("Microtuning"));

    // Restoring a session is not an edit: undo must not take the player back to the moment the processor started
    // with. The parameter state writes the new values into its tree, and so into the undo history, on the message
    // thread; there they are written now and the history is cleared after them.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread())
        forgetRestoreInUndoHistory();
    else
        restoreSettleKick.triggerAsyncUpdate();
}

void KelvoProcessor::forgetRestoreInUndoHistory()
{
    parameters.copyState();
    undoManager.clearUndoHistory();
}
