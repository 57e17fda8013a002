/*
 * Binds MIDI controllers to parameters and moves those parameters from the controllers' values.
 * handleController records the latest value of each bound controller in an atomic slot and, while
 * learning is armed, moves the armed parameter onto the controller that arrived. The timer on the
 * message thread drains those slots and sets each parameter inside a change gesture so the host
 * records the move. The bindings are atomic pointers, so clearing, saving and restoring them needs
 * no lock while controller messages keep arriving.
 */
#include "processor/MidiLearnManager.h"

namespace
{
    // Marks a slot with no value waiting; stored values are clamped to 0..127 and so never equal
    // it.
    constexpr int noPendingValue = -1;
    constexpr int maxControllerValue = 127;

    /** A "cc" property as an integer, -1 when missing. Text is read by its leading digits, and a number too
        long to be a controller is refused before it could overflow the integer reader. */
    int readControllerNumber (const juce::ValueTree& map)
    {
        if (! map.hasProperty ("cc"))
            return -1;
        const auto& value = map.getProperty ("cc");
        if (! value.isString())
            return (int) value;

        const auto text = value.toString().trimStart();
        const bool negative = text.startsWithChar ('-');
        const auto digits = text.substring (negative || text.startsWithChar ('+') ? 1 : 0)
                                .initialSectionContainingOnly ("0123456789")
                                .trimCharactersAtStart ("0");
        // Leading zeros are already gone, so "0007" is read as 7, while "12345" returns -1; larger
        // numbers that fit are refused later by isController.
        constexpr int maxDigits = 4;
        if (digits.length() > maxDigits)
            return -1;
        // "-5" gives -5, which callers then refuse through isController.
        return (negative ? -1 : 1) * digits.getIntValue();
    }
}

MidiLearnManager::MidiLearnManager (juce::AudioProcessorValueTreeState* state) : parameterState (*state)
{
    jassert (state != nullptr);
    for (auto& entry : ccMap)
        entry.store (nullptr);
    for (auto& value : pendingValues)
        value.store (noPendingValue);
    startTimer (timerIntervalMs);
}

MidiLearnManager::~MidiLearnManager()
{
    stopTimer();
}

void MidiLearnManager::handleController (int cc, int value) noexcept
{
    if (! isController (cc))
        return;

    if (learning.load())
    {
        // The exchange lets exactly one controller message consume an armed target.
        if (auto* target = learnTarget.exchange (nullptr))
        {
            // Unbinds the target from every controller it held, so one parameter has at most one
            // controller; compare_exchange clears only entries still pointing at it.
            for (auto& entry : ccMap)
            {
                auto* expected = target;
                entry.compare_exchange_strong (expected, nullptr);
            }
            ccMap[(size_t) cc].store (target);
        }
        // Cleared even when the target was already taken, so a single message always ends
        // learning.
        learning.store (false);
    }

    // Checked after learning, so the message that made the binding also moves the parameter.
    if (ccMap[(size_t) cc].load() != nullptr)
        pendingValues[(size_t) cc].store (juce::jlimit (0, maxControllerValue, value));
}

void MidiLearnManager::timerCallback()
{
    applyPendingValues();
}

void MidiLearnManager::applyPendingValues()
{
    for (size_t cc = 0; cc < (size_t) numControllers; ++cc)
    {
        // The exchange takes the newest value and empties the slot, so several messages between
        // timer ticks give one parameter change.
        const int value = pendingValues[cc].exchange (noPendingValue);
        if (value < 0)
            continue;

        // A binding removed since the message arrived drops its value.
        auto* parameter = ccMap[cc].load();
        if (parameter == nullptr)
            continue;

        parameter->beginChangeGesture();
        // 127 maps to 1.0 and 64 to about 0.504.
        parameter->setValueNotifyingHost ((float) (value / (double) maxControllerValue));
        parameter->endChangeGesture();
    }
}

void MidiLearnManager::armLearn (const juce::String& parameterId)
{
    auto* parameter = parameterState.getParameter (parameterId);
    if (parameter == nullptr)
        return;

    learnTargetId = parameterId;
    // The target is stored before the flag, so a handleController call that sees learning as true
    // also finds the target.
    learnTarget.store (parameter);
    learning.store (true);
}

void MidiLearnManager::cancelLearn() noexcept
{
    learning.store (false);
    learnTarget.store (nullptr);
}

juce::String MidiLearnManager::getLearnTargetId() const
{
    return learning.load() ? learnTargetId : juce::String();
}

int MidiLearnManager::getCcForParameter (const juce::String& parameterId) const
{
    for (int cc = 0; cc < numControllers; ++cc)
        if (auto* parameter = ccMap[(size_t) cc].load())
            if (parameter->getParameterID() == parameterId)
                return cc;
    return -1;
}

juce::RangedAudioParameter* MidiLearnManager::getParameterForCc (int cc) const noexcept
{
    return isController (cc) ? ccMap[(size_t) cc].load() : nullptr;
}

void MidiLearnManager::clearMapping (int cc) noexcept
{
    if (isController (cc))
        ccMap[(size_t) cc].store (nullptr);
}

void MidiLearnManager::clearAllMappings() noexcept
{
    for (auto& entry : ccMap)
        entry.store (nullptr);
}

juce::ValueTree MidiLearnManager::saveMappings() const
{
    juce::ValueTree tree ("MidiLearnMappings");
    for (int cc = 0; cc < numControllers; ++cc)
    {
        if (auto* parameter = ccMap[(size_t) cc].load())
        {
            juce::ValueTree map ("Map");
            map.setProperty ("cc", cc, nullptr);
            map.setProperty ("param", parameter->getParameterID(), nullptr);
            tree.appendChild (map, nullptr);
        }
    }
    return tree;
}

void MidiLearnManager::restoreMappings (const juce::ValueTree& tree)
{
    // Cleared first, so an invalid or wrongly typed tree leaves no bindings at all.
    clearAllMappings();

    if (! tree.isValid() || tree.getType().toString() != "MidiLearnMappings")
        return;

    for (const auto& child : tree)
    {
        if (child.getType().toString() != "Map")
            continue;

        const int cc = readControllerNumber (child);
        const auto id = child.getProperty ("param").toString();
        if (! isController (cc) || id.isEmpty())
            continue;

        // Unknown ids are skipped; a later Map for the same controller replaces an earlier one.
        if (auto* parameter = parameterState.getParameter (id))
            ccMap[(size_t) cc].store (parameter);
    }
}
