#include "processor/KelvoProcessor.h"
#include "processor/UserFiles.h"
#include "support/ProcessorHarness.h"
#include "XmlTestText.h"
#include <gtest/gtest.h>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>

namespace
{
    juce::MemoryBlock saveState (KelvoProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    void restore (KelvoProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
    {
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    juce::MemoryBlock blockOf (const juce::XmlElement& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        return block;
    }

    juce::XmlElement* paramElement (juce::XmlElement& root, const juce::String& id)
    {
        for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
                return child;
        return nullptr;
    }

    juce::RangedAudioParameter& param (KelvoProcessor& p, const juce::String& id)
    {
        auto* ranged = p.parameters.getParameter (id);
        if (ranged == nullptr)
            throw std::runtime_error (("no parameter " + id).toStdString());
        return *ranged;
    }

    float plain (KelvoProcessor& p, const juce::String& id)
    {
        return p.parameters.getRawParameterValue (id)->load();
    }

    void setPlain (KelvoProcessor& p, const juce::String& id, float value)
    {
        auto& ranged = param (p, id);
        ranged.setValueNotifyingHost (ranged.convertTo0to1 (value));
    }

    /** Moves every parameter away from its default by a seeded amount. */
    void scrambleParameters (KelvoProcessor& p, unsigned int seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (unit (rng));
    }

    /** Everything a restore may touch, for "nothing changed" comparisons. */
    struct Snapshot
    {
        std::vector<float> values;
        juce::String moment;
        juce::String mappings;
        juce::String tuningName;

        static Snapshot of (KelvoProcessor& p)
        {
            Snapshot s;
            for (auto* parameter : p.getParameters())
                s.values.push_back (parameter->getValue());
            s.moment = p.presetManager->getCurrentMomentName();
            s.mappings = p.midiLearnManager.saveMappings().toXmlString();
            s.tuningName = p.tuningTable.getName();
            return s;
        }

        bool operator== (const Snapshot& o) const
        {
            return values == o.values && moment == o.moment && mappings == o.mappings && tuningName == o.tuningName;
        }
    };

    /** Every parameter finite, normalised within 0..1 and its plain value within its range. */
    ::testing::AssertionResult allParametersInRange (KelvoProcessor& p)
    {
        for (auto* parameter : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const float v = parameter->getValue();
            if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
                return ::testing::AssertionFailure() << ranged->getParameterID() << " normalised " << v;
            const auto& range = ranged->getNormalisableRange();
            const float raw = p.parameters.getRawParameterValue (ranged->getParameterID())->load();
            if (! std::isfinite (raw) || raw < range.start || raw > range.end)
                return ::testing::AssertionFailure() << ranged->getParameterID() << " plain " << raw;
        }
        return ::testing::AssertionSuccess();
    }
}

//==============================================================================
TEST (SessionState, ContainerIsMagicLengthOneLineXmlAndZero)
{
    KelvoProcessor p;
    p.midiLearnManager.restoreMappings (juce::ValueTree::fromXml ("<MidiLearnMappings><Map cc=\"9\" param=\"tone\"/>"
                                                                 "<Map cc=\"2\" param=\"reverbMix\"/></MidiLearnMappings>"));
    const auto block = saveState (p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    const auto size = block.getSize();

    ASSERT_GT (size, 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    const juce::uint32 length = (juce::uint32) bytes[4] | ((juce::uint32) bytes[5] << 8) | ((juce::uint32) bytes[6] << 16) | ((juce::uint32) bytes[7] << 24);
    EXPECT_EQ (length, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_FALSE (text.containsChar (0));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getAttributeName (xml->getNumAttributes() - 1), "presetName");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "kelvo");

    const int n = xml->getNumChildElements();
    ASSERT_EQ (n, 114 + 2);
    for (int i = 0; i < 114; ++i)
        EXPECT_EQ (xml->getChildElement (i)->getTagName(), "PARAM");
    auto* maps = xml->getChildElement (n - 2);
    EXPECT_EQ (maps->getTagName(), "MidiLearnMappings");
    ASSERT_EQ (maps->getNumChildElements(), 2);
    // Ascending controller order, "cc" before "param".
    EXPECT_EQ (maps->getChildElement (0)->getIntAttribute ("cc"), 2);
    EXPECT_EQ (maps->getChildElement (0)->getAttributeName (0), "cc");
    EXPECT_EQ (maps->getChildElement (0)->getStringAttribute ("param"), "reverbMix");
    EXPECT_EQ (maps->getChildElement (1)->getIntAttribute ("cc"), 9);
    EXPECT_EQ (xml->getChildElement (n - 1)->getTagName(), "Microtuning");
}

TEST (SessionState, RoundTripIntoANewProcessorReproducesEverything)
{
    KelvoProcessor a;
    scrambleParameters (a, 1234);
    a.midiLearnManager.restoreMappings (juce::ValueTree::fromXml ("<MidiLearnMappings><Map cc=\"7\" param=\"reverbMix\"/>"
                                                                 "<Map cc=\"64\" param=\"tone\"/><Map cc=\"3\" param=\"tone\"/></MidiLearnMappings>"));
    a.presetManager->setCurrentMomentName ("Late Night");
    a.tuningTable.setNoteCents (61, 12.5f);
    a.tuningTable.setNoteCents (70, -33.0f);

    const auto block = saveState (a);

    KelvoProcessor b;
    scrambleParameters (b, 99);
    restore (b, block);

    int changed = 0;
    for (auto* parameter : a.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto& id = ranged->getParameterID();
        const auto& range = ranged->getNormalisableRange();
        EXPECT_NEAR (plain (b, id), plain (a, id), 1e-6f * (range.end - range.start)) << id;
        changed += ranged->getValue() != ranged->getDefaultValue() ? 1 : 0;
    }
    EXPECT_GT (changed, 100); // the fixture really moved the parameters away from their defaults

    EXPECT_EQ (b.midiLearnManager.getCcForParameter ("reverbMix"), 7);
    EXPECT_EQ (b.midiLearnManager.getCcForParameter ("tone"), 3);
    EXPECT_EQ (b.midiLearnManager.getParameterForCc (64), b.parameters.getParameter ("tone"));
    EXPECT_EQ (b.midiLearnManager.saveMappings().getNumChildren(), 3);

    EXPECT_EQ (b.presetManager->getCurrentMomentName(), "Late Night");
    EXPECT_NEAR (b.tuningTable.getOffsetCents (61), 12.5f, 1e-4f);
    EXPECT_NEAR (b.tuningTable.getOffsetCents (70), -33.0f, 1e-4f);
    EXPECT_EQ (b.tuningTable.getOffsetCents (60), 0.0f);

    // Saving again gives the same bytes: nothing is lost or reordered on the way through.
    EXPECT_EQ (saveState (b), block);
}

// Restoring a session is not an edit: nothing of it is left to undo, whether the host restores on the message thread
// (the standalone at its start) or on a thread of its own, and the player's first change after it is what undo
// takes back.
TEST (SessionState, ARestoredSessionLeavesNothingToUndo)
{
    KelvoProcessor source;
    scrambleParameters (source, 4242);
    source.presetManager->setCurrentMomentName ("late night");
    const auto block = saveState (source);
    const auto valuesOf = [] (KelvoProcessor& p)
    {
        std::vector<float> values;
        for (auto* parameter : p.getParameters())
            values.push_back (parameter->getValue());
        return values;
    };

    for (const bool fromHostThread : { false, true })
    {
        SCOPED_TRACE (fromHostThread ? "from a host thread" : "on the message thread");
        KelvoProcessor p;
        if (fromHostThread)
        {
            std::thread host ([&] { restore (p, block); });
            host.join();
        }
        else
        {
            restore (p, block);
        }
        const auto restored = valuesOf (p);

        // The state writes changed values into its tree from its timer, and the clearing may be posted: both have
        // long happened after many timer periods.
        kelvo::test::pumpMessages (300);
        EXPECT_FALSE (p.undoManager.canUndo());
        p.undoManager.undo();
        kelvo::test::pumpMessages (50);
        EXPECT_EQ (valuesOf (p), restored);
        EXPECT_EQ (p.presetManager->getCurrentMomentName(), "late night");

        auto& tone = param (p, "tone");
        const float before = tone.getValue();
        p.undoManager.beginNewTransaction();
        tone.setValueNotifyingHost (before > 0.5f ? 0.1f : 0.9f);
        ASSERT_TRUE (kelvo::test::pumpUntil ([&] { return p.undoManager.canUndo(); }, 3000));
        p.undoManager.undo();
        EXPECT_TRUE (kelvo::test::pumpUntil ([&] { return tone.getValue() == before; }, 3000));
        EXPECT_FALSE (p.undoManager.canUndo());
    }
}

TEST (SessionState, MissingChildrenRestoreDefaultsAndClearMappingsAndTuning)
{
    KelvoProcessor a;
    scrambleParameters (a, 7);
    auto xml = xmlOf (saveState (a));
    for (auto* id : { "reverbMix", "tone", "lidPosition", "masterGain" })
        xml->removeChildElement (paramElement (*xml, id), true);
    xml->removeChildElement (xml->getChildByName ("MidiLearnMappings"), true);
    xml->removeChildElement (xml->getChildByName ("Microtuning"), true);
    xml->removeAttribute ("presetName");

    KelvoProcessor b;
    scrambleParameters (b, 8);
    b.midiLearnManager.restoreMappings (juce::ValueTree::fromXml ("<MidiLearnMappings><Map cc=\"1\" param=\"tone\"/></MidiLearnMappings>"));
    b.tuningTable.setNoteCents (62, 40.0f);
    b.presetManager->setCurrentMomentName ("Something");
    restore (b, blockOf (*xml));

    for (auto* id : { "reverbMix", "tone", "lidPosition", "masterGain" })
        EXPECT_EQ (param (b, id).getValue(), param (b, id).getDefaultValue()) << id;
    EXPECT_EQ (plain (b, "detune"), plain (a, "detune"));
    EXPECT_EQ (b.midiLearnManager.saveMappings().getNumChildren(), 0);
    EXPECT_EQ (b.tuningTable.getOffsetCents (62), 0.0f);
    EXPECT_EQ (b.presetManager->getCurrentMomentName(), "kelvo");
}

TEST (SessionState, RetiredPlayerNoiseScalesHammerAndKeyNoise)
{
    struct Case
    {
        const char* playerNoise;   // nullptr: no "playerNoise" child; "-": child without "value"
        const char* hammerNoise;   // nullptr: no child; "-": child without "value"
        const char* keyNoise;
        float expectHammer, expectKey;
    };
    const Case cases[] = {
        { "0.5", "0.4", nullptr, 0.2f, 0.15f },   // the key noise has no child: it keeps its default
        { "-", "0.4", "0.6", 0.4f, 0.6f },        // a level without value counts as full
        { "2", "0.4", "0.6", 0.4f, 0.6f },        // clamped to 1
        { "-1", "0.4", "0.6", 0.0f, 0.0f },       // clamped to 0
        { "0.2", "-", "0.5", 0.04f, 0.1f },       // hammer without value: its default 0.21 scaled
        { "nan", "0.4", "0.6", 0.4f, 0.6f },      // not a number: full level
        { "0.2", "1e40", "0.6", 0.04f, 0.12f },   // an unusable value scales the default
        { nullptr, "0.4", "0.6", 0.4f, 0.6f },
    };

    for (const auto& c : cases)
    {
        KelvoProcessor p;
        auto xml = xmlOf (saveState (p));
        auto setChild = [&] (const char* id, const char* value)
        {
            xml->removeChildElement (paramElement (*xml, id), true);
            if (value == nullptr)
                return;
            auto* e = xml->createNewChildElement ("PARAM");
            e->setAttribute ("id", id);
            if (juce::String (value) != "-")
                e->setAttribute ("value", value);
        };
        setChild ("playerNoise", c.playerNoise);
        setChild ("hammerNoise", c.hammerNoise);
        setChild ("keyNoise", c.keyNoise);

        setPlain (p, "hammerNoise", 0.9f);
        setPlain (p, "keyNoise", 0.9f);
        restore (p, blockOf (*xml));

        const auto label = juce::String (c.playerNoise != nullptr ? c.playerNoise : "none") + " / " + (c.hammerNoise != nullptr ? c.hammerNoise : "none");
        EXPECT_NEAR (plain (p, "hammerNoise"), c.expectHammer, 1e-5f) << label;
        EXPECT_NEAR (plain (p, "keyNoise"), c.expectKey, 1e-5f) << label;
    }
}

TEST (SessionState, ValuesAreSnappedClampedOrDefaulted)
{
    struct Case { const char* id; const char* value; float expected; };
    const Case cases[] = {
        { "reverbMix", "1e40", 0.0f },     // finite as a double, not in single precision: default
        { "hammerNoise", "-1e300", 0.21f },
        { "hammerNoise", "inf", 0.21f },
        { "hammerNoise", "nan", 0.21f },
        { "reverbMix", "2", 1.0f },        // clamped to the range
        { "reverbMix", "0.456", 0.46f },   // snapped to the step
        { "hammerNoise", "abc", 0.0f },    // text reads as 0
        { "hammerNoise", "5e999999999999", 0.21f }, // an exponent beyond any integer: still just too large
        { "hammerNoise", "5e-999999999999", 0.0f },
        { "masterGain", "-1000", -60.0f },
        // Beyond the largest float as a double, yet rounding to it in single precision: that float, so the
        // range's end, as a moment takes it. Only what rounds beyond it (from 2^128 - 2^103 on) is not finite.
        { "masterGain", "3.4028235e38", 6.0f },
        { "masterGain", "-3.4028235e38", -60.0f },
        { "masterGain", "3.40282356e38", 6.0f },
        { "masterGain", "3.4028236e38", 0.0f },
        { "masterGain", "-3.4028236e38", 0.0f },
    };

    for (const auto& c : cases)
    {
        KelvoProcessor p;
        auto xml = xmlOf (saveState (p));
        paramElement (*xml, c.id)->setAttribute ("value", c.value);
        setPlain (p, c.id, 0.5f);
        restore (p, blockOf (*xml));
        EXPECT_NEAR (plain (p, c.id), c.expected, 1e-5f) << c.id << " = " << c.value;
        EXPECT_TRUE (allParametersInRange (p));
    }
}

TEST (SessionState, ANumberLongerThanAnyValueIsRefusedAndTheRestIsRead)
{
    // A number of 3 MB (the document stays under its 4 MB limit) once took many minutes to read, one character
    // at a time from the start of the text. It is refused as no number; every other value is read as usual.
    KelvoProcessor p;
    setPlain (p, "reverbMix", 0.25f);
    setPlain (p, "tone", 0.7f);
    auto xml = xmlOf (saveState (p));
    setPlain (p, "reverbMix", 0.5f);
    setPlain (p, "tone", 0.5f);

    for (const auto& digits : { juce::String::repeatedString ("1", 3000000), "0." + juce::String::repeatedString ("0", 3000000) + "1",
                                "1e" + juce::String::repeatedString ("0", 3000000) + "1" })
    {
        paramElement (*xml, "reverbMix")->setAttribute ("value", digits);
        const auto block = blockOf (*xml);
        ASSERT_GT (block.getSize(), 3000000u);
        ASSERT_LT (block.getSize(), 4u * 1024 * 1024);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        restore (p, block);
        std::cout << "[ figures  ] a state with a number of " << digits.length() << " characters restored in "
                  << juce::Time::getMillisecondCounterHiRes() - start << " ms" << std::endl;

        EXPECT_NEAR (plain (p, "reverbMix"), 0.0f, 1e-6f) << "refused: its default";
        EXPECT_NEAR (plain (p, "tone"), 0.7f, 1e-6f) << "the rest of the state is read";
        setPlain (p, "tone", 0.5f);
    }

    // Numbers as long as a number may reasonably be written are still read.
    paramElement (*xml, "reverbMix")->setAttribute ("value", "0.3" + juce::String::repeatedString ("0", 40));
    restore (p, blockOf (*xml));
    EXPECT_NEAR (plain (p, "reverbMix"), 0.3f, 1e-6f);
}

TEST (SessionState, MomentNameFromPresetName)
{
    KelvoProcessor p;
    auto xml = xmlOf (saveState (p));

    // An empty name is a session saved while no moment was current ("kelvo" could not be read): it must not come
    // back as "kelvo". A state without the name starts on "kelvo" (MissingChildrenRestoreDefaultsAndClearMappingsAndTuning).
    for (auto [stored, expected] : { std::pair<const char*, const char*> { "", "" },
                                     { "Moon: Over Water", "Moon: Over Water" }, // not a legal file name: no file is read
                                     { "A Name Without A File", "A Name Without A File" } })
    {
        p.presetManager->setCurrentMomentName ("before");
        xml->setAttribute ("presetName", stored);
        restore (p, blockOf (*xml));
        EXPECT_EQ (p.presetManager->getCurrentMomentName(), expected);
        // A user moment without a readable file has no face.
        EXPECT_EQ (p.presetManager->getFaceMomentName(), "") << stored;
    }
}

TEST (SessionState, RefusedBlocksChangeNothing)
{
    KelvoProcessor p;
    scrambleParameters (p, 5);
    p.midiLearnManager.restoreMappings (juce::ValueTree::fromXml ("<MidiLearnMappings><Map cc=\"4\" param=\"tone\"/></MidiLearnMappings>"));
    p.presetManager->setCurrentMomentName ("Kept");
    const auto before = Snapshot::of (p);

    // A restorable document (defaults everywhere) wrapped in broken containers.
    KelvoProcessor fresh;
    const auto valid = saveState (fresh);
    const auto text = juce::String::fromUTF8 ((const char*) valid.getData() + 8, (int) valid.getSize() - 9);

    auto container = [] (juce::uint32 magic, juce::int32 length, const juce::String& body, bool zero = true)
    {
        juce::MemoryOutputStream out;
        out.writeInt ((int) magic);
        out.writeInt (length);
        out.write (body.toRawUTF8(), body.getNumBytesAsUTF8());
        if (zero)
            out.writeByte (0);
        return out.getMemoryBlock();
    };
    const juce::String deep = "<Parameters>" + juce::String::repeatedString ("<a>", 200000) + juce::String::repeatedString ("</a>", 200000) + "</Parameters>";
    const juce::String deepEntity = "<Parameters>&" + juce::String::repeatedString ("<a>", 200000) + ";</Parameters>";

    struct Case { const char* what; juce::MemoryBlock block; };
    const Case cases[] = {
        { "8 bytes", juce::MemoryBlock (valid.getData(), 8) },
        { "length 0", container (0x21324356, 0, text) },
        { "negative length", container (0x21324356, -5, text) },
        { "wrong magic", container (0x21324357, text.getNumBytesAsUTF8(), text) },
        { "not XML", container (0x21324356, 20, "this is not xml at all") },
        { "wrong root", container (0x21324356, 100000, text.replace ("<Parameters", "<Parameter")) },
        { "truncated", juce::MemoryBlock (valid.getData(), valid.getSize() / 2) },
        { "deep nesting", container (0x21324356, deep.getNumBytesAsUTF8(), deep) },
        { "markup in an entity", container (0x21324356, deepEntity.getNumBytesAsUTF8(), deepEntity) },
        { "recursive DTD entity", container (0x21324356, 1000, "<?xml version=\"1.0\"?><!DOCTYPE Parameters [<!ENTITY a \"&a;\">]><Parameters>&a;</Parameters>") },
        { "character reference cut at the end", container (0x21324356, 1000, "<Parameters presetName=\"&#x", false) },
        { "many elements", container (0x21324356, 1 << 30, "<Parameters>" + juce::String::repeatedString ("<PARAM/>", 100000) + "</Parameters>") },
    };

    for (const auto& c : cases)
    {
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_TRUE (Snapshot::of (p) == before) << c.what;
    }
    p.setStateInformation (nullptr, 100);
    EXPECT_TRUE (Snapshot::of (p) == before);

    // A length field far beyond the block is trusted only as far as the block goes: the text still restores.
    auto huge = valid;
    huge[4] = (char) 0xff; huge[5] = (char) 0xff; huge[6] = (char) 0xff; huge[7] = (char) 0x7f;
    restore (p, huge);
    EXPECT_EQ (p.presetManager->getCurrentMomentName(), "kelvo");
    EXPECT_EQ (param (p, "tone").getValue(), param (p, "tone").getDefaultValue());
    EXPECT_EQ (p.midiLearnManager.getCcForParameter ("tone"), -1);
}

TEST (SessionState, CharacterReferencesAreReadAsFarAsAStateCanHoldThemAndAMillionAreRefused)
{
    // More than a state of ours escapes: a moment name of 40 characters that all need it and a Scala path as long
    // as a path may be, every fourth character an ampersand.
    const juce::String name = juce::String::repeatedString ("&<>\"'", 8);
    const juce::String path = juce::String::repeatedString ("/a &", 1024);
    KelvoProcessor source;
    setPlain (source, "tone", 0.7f);
    auto xml = xmlOf (saveState (source));
    xml->setAttribute ("presetName", name);
    xml->getChildByName ("Microtuning")->setAttribute ("scalaPath", path);

    KelvoProcessor p;
    restore (p, blockOf (*xml));
    EXPECT_EQ (p.presetManager->getCurrentMomentName(), name);
    EXPECT_EQ (p.tuningTable.getScalaPath(), path);
    EXPECT_NEAR (plain (p, "tone"), 0.7f, 1e-6f);

    // A million references in one value (4 MB, within the size limit) held the host's message thread for seconds
    // to minutes in JUCE's reader, which finds the end of the value anew for each one. They are refused before
    // it reads them: nothing of the state is restored.
    scrambleParameters (p, 7);
    p.presetManager->setCurrentMomentName ("Kept");
    const auto before = Snapshot::of (p);
    for (const auto* attribute : { "presetName", "id" })
    {
        auto hostile = xmlOf (saveState (source));
        auto* element = juce::String (attribute) == "id" ? paramElement (*hostile, "tone") : hostile.get();
        element->setAttribute (attribute, juce::String::repeatedString ("<", 1000000));
        const auto block = blockOf (*hostile);
        ASSERT_LT (block.getSize(), 4u * 1024 * 1024);
        restore (p, block);
        EXPECT_TRUE (Snapshot::of (p) == before) << attribute;
    }
}

TEST (SessionState, NamesAndPathsHoldingACharacterXmlRefusesComeBackWhole)
{
    // JUCE's writer writes such a character as a reference XML refuses (&#1;): a Scala file in a folder whose name
    // held one made a state that the host's next restore refused, the project reopening with Kelvo at its defaults.
    const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("KELVO_TEST_HOME", {}));
    KelvoProcessor source, restored;
    for (const auto c : charactersXmlRefuses())
    {
        SCOPED_TRACE (codeOf (c));
        const auto character = juce::String::charToString (c);
        const auto scale = home.getChildFile ("Scales" + character).getChildFile ("just" + character + ".scl");
        ASSERT_TRUE (scale.getParentDirectory().createDirectory());
        ASSERT_TRUE (scale.replaceWithText ("Just" + character + "intonation\n3\n9/8\n5/4\n2/1\n"));
        ASSERT_TRUE (source.tuningTable.loadScalaFile (scale).wasOk());
        ASSERT_EQ (source.tuningTable.getName(), "Just" + character + "intonation");
        source.presetManager->setCurrentMomentName ("Ilta" + character);
        setPlain (source, "tone", 0.7f);
        const auto block = saveState (source);

        restored.presetManager->setCurrentMomentName ("before");
        setPlain (restored, "tone", 0.1f);
        restore (restored, block);
        EXPECT_EQ (restored.presetManager->getCurrentMomentName(), "Ilta" + character);
        EXPECT_EQ (restored.tuningTable.getScalaPath(), scale.getFullPathName());
        EXPECT_EQ (restored.tuningTable.getName(), "Just" + character + "intonation");
        EXPECT_NEAR (restored.tuningTable.getOffsetCents (62), source.tuningTable.getOffsetCents (62), 1.0e-4f);
        EXPECT_NEAR (plain (restored, "tone"), 0.7f, 1e-6f);
        EXPECT_EQ (saveState (restored), block) << "written again, the same bytes";
    }
}

TEST (SessionState, AStateWhoseNamesHoldSurrogatesIsRestoredWithItsParameters)
{
    // JUCE's writer writes a surrogate a String holds (made from CESU-8 bytes) as a reference XML refuses: a state
    // an earlier version wrote so was refused whole by the host's next restore, every parameter at its default.
    // It is restored whole now, a lone surrogate read as U+FFFD and a pair as the character it encodes.
    KelvoProcessor source;
    setPlain (source, "tone", 0.7f);
    source.tuningTable.setTemperament (1);
    auto xml = xmlOf (saveState (source));
    xml->getChildByName ("Microtuning")->setAttribute ("scaleName", "Just" + juce::String::charToString (0xd800) + "intonation");
    xml->setAttribute ("presetName", "Ilta " + juce::String::charToString (0xd83d) + juce::String::charToString (0xde00));
    const auto block = blockOf (*xml);
    ASSERT_TRUE (juce::String::fromUTF8 ((const char*) block.getData() + 8, (int) block.getSize() - 9).contains ("&#55296;"));

    KelvoProcessor restored;
    setPlain (restored, "tone", 0.1f);
    restore (restored, block);
    EXPECT_NEAR (plain (restored, "tone"), 0.7f, 1e-6f);
    EXPECT_EQ (restored.tuningTable.getName(), juce::String (juce::CharPointer_UTF8 ("Just\xef\xbf\xbdintonation")));
    EXPECT_EQ (restored.presetManager->getCurrentMomentName(), juce::String (juce::CharPointer_UTF8 ("Ilta \xf0\x9f\x98\x80")));
    EXPECT_NEAR (restored.tuningTable.getOffsetCents (64), source.tuningTable.getOffsetCents (64), 1.0e-4f);
    EXPECT_NE (source.tuningTable.getOffsetCents (64), 0.0f);

    // Written again, it reads back equal.
    const auto again = saveState (restored);
    KelvoProcessor third;
    restore (third, again);
    EXPECT_EQ (saveState (third), again);
}

TEST (SessionState, NamesFromCesu8BytesMakeAStateThatIsRestoredWhole)
{
    // CESU-8 writes a character beyond U+FFFF as two surrogates of three bytes each. A Scala file's description so
    // written became the tuning's name when a root change read the file again, and a moment name pasted so became
    // the current moment's; the host's project then reopened with every parameter at its default.
    const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("KELVO_TEST_HOME", {}));
    const auto scale = home.getChildFile ("cesu8.scl");
    const std::string text ("Just \xed\xa0\xbd\xed\xb8\x80 \xed\xa0\x80 intonation\n3\n9/8\n5/4\n2/1\n");
    ASSERT_TRUE (scale.replaceWithData (text.data(), text.size()));
    const juce::String emoji (juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80"));

    KelvoProcessor source;
    ASSERT_TRUE (source.tuningTable.loadScalaFile (scale).wasOk());
    source.tuningTable.setRoot (2); // reads the file again
    EXPECT_EQ (source.tuningTable.getName(), "Just " + emoji + juce::String (juce::CharPointer_UTF8 (" \xef\xbf\xbd intonation")));
    const std::string pasted ("Ilta \xed\xa0\xbd\xed\xb8\x80");
    ASSERT_TRUE (source.presetManager->saveMoment (juce::String::fromUTF8 (pasted.data(), (int) pasted.size())));
    EXPECT_EQ (source.presetManager->getCurrentMomentName(), "Ilta " + emoji);
    setPlain (source, "tone", 0.7f);
    const auto block = saveState (source);

    KelvoProcessor restored;
    setPlain (restored, "tone", 0.1f);
    restore (restored, block);
    EXPECT_NEAR (plain (restored, "tone"), 0.7f, 1e-6f);
    EXPECT_EQ (restored.tuningTable.getName(), source.tuningTable.getName());
    EXPECT_EQ (restored.presetManager->getCurrentMomentName(), "Ilta " + emoji);
    EXPECT_NEAR (restored.tuningTable.getOffsetCents (66), source.tuningTable.getOffsetCents (66), 1.0e-4f);
    EXPECT_EQ (saveState (restored), block) << "written again, the same bytes";
}

TEST (SessionState, AStateWithAScalaFileOfALongDescriptionIsReadBack)
{
    // The description names the tuning and goes into the state, where each character beyond ASCII is written as a
    // reference: 3,000 of them made a state the reader refuses whole (what JUCE's reader would spend on the value).
    const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("KELVO_TEST_HOME", {}));
    const auto description = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe9\x9f\xb3"), 3000);
    const auto scale = home.getChildFile ("long.scl");
    ASSERT_TRUE (scale.replaceWithText (description + "\n3\n9/8\n5/4\n2/1\n"));
    KelvoProcessor source, restored;
    ASSERT_TRUE (source.tuningTable.loadScalaFile (scale).wasOk());
    EXPECT_TRUE (source.tuningTable.getName() == description.substring (0, TuningTable::maxScaleNameCharacters))
        << source.tuningTable.getName().length() << " characters";
    source.presetManager->setCurrentMomentName ("Ilta");

    restored.presetManager->setCurrentMomentName ("before");
    restore (restored, saveState (source));
    EXPECT_EQ (restored.presetManager->getCurrentMomentName(), "Ilta");
    EXPECT_TRUE (restored.tuningTable.getName() == source.tuningTable.getName()) << restored.tuningTable.getName().length() << " characters";
    EXPECT_NEAR (restored.tuningTable.getOffsetCents (62), source.tuningTable.getOffsetCents (62), 1.0e-4f);
}

TEST (SessionState, TheFullestStateIsReadAndOneWithTooManyNamesOrAttributesIsRefused)
{
    // The most a state of ours holds: every controller mapped, every note retuned, a Scala path and a moment name.
    KelvoProcessor source;
    juce::String maps;
    const auto& parameters = source.getParameters();
    for (int cc = 0; cc < 128; ++cc)
        maps << "<Map cc=\"" << cc << "\" param=\""
             << dynamic_cast<juce::RangedAudioParameter*> (parameters[cc % parameters.size()])->getParameterID() << "\"/>";
    source.midiLearnManager.restoreMappings (juce::ValueTree::fromXml ("<MidiLearnMappings>" + maps + "</MidiLearnMappings>"));
    for (int note = 0; note < 128; ++note)
        source.tuningTable.setNoteCents (note, 1.0f + (float) (note % 12));
    auto full = xmlOf (saveState (source));
    full->setAttribute ("presetName", "Late Night");
    full->getChildByName ("Microtuning")->setAttribute ("scalaPath", "/home/user/scales/a.scl");
    const auto text = full->toString (juce::XmlElement::TextFormat().singleLine());

    KelvoProcessor p;
    restore (p, blockOf (*full));
    EXPECT_EQ (p.presetManager->getCurrentMomentName(), "Late Night");
    EXPECT_EQ (p.midiLearnManager.saveMappings().getNumChildren(), 128);
    EXPECT_NEAR (p.tuningTable.getOffsetCents (127), 1.0f + 127 % 12, 1e-4f);

    // JUCE's reader keeps every new name for good in one sorted array, moving its tail for each: 200,000 distinct
    // names held a restore for 35 s, and a host's message thread with it. Such states restore nothing.
    const auto asBlock = [] (const juce::String& xmlText)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) xmlText.getNumBytesAsUTF8());
        out << xmlText;
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    const auto manyNames = [] (int perElement, int& next)
    {
        juce::String t;
        for (int i = 0; i < perElement; ++i)
            t << " n" << next++ << "=\"1\"";
        return t;
    };
    int next = 0;
    juce::String spread = text; // three new names on every parameter's element
    for (int from = 0; (from = spread.indexOf (from, "<PARAM ")) >= 0; from += 7)
        spread = spread.replaceSection (from, 6, "<PARAM" + manyNames (3, next));

    scrambleParameters (p, 11);
    p.presetManager->setCurrentMomentName ("Kept");
    const auto before = Snapshot::of (p);
    struct Case { const char* what; juce::String text; };
    const Case cases[] = {
        { "names spread over the parameters", spread },
        { "attributes of one name", text.replace ("<PARAM ", "<PARAM" + juce::String::repeatedString (" v=\"1\"", XmlLimits::maxAttributes / 100) + " ") },
    };
    for (const auto& c : cases)
    {
        restore (p, asBlock (c.text));
        EXPECT_TRUE (Snapshot::of (p) == before) << c.what;
    }
}

TEST (SessionState, FuzzedStatesNeverCrashAndKeepParametersInRange)
{
    KelvoProcessor source;
    scrambleParameters (source, 42);
    source.midiLearnManager.restoreMappings (juce::ValueTree::fromXml ("<MidiLearnMappings><Map cc=\"7\" param=\"reverbMix\"/>"
                                                                      "<Map cc=\"1\" param=\"tone\"/></MidiLearnMappings>"));
    source.presetManager->setCurrentMomentName ("Fuzz");
    source.tuningTable.setNoteCents (64, 20.0f);
    const auto valid = saveState (source);

    KelvoProcessor p;
    std::mt19937 rng (20240611);
    auto pick = [&] (size_t n) { return std::uniform_int_distribution<size_t> (0, n - 1) (rng); };
    const char* tokens[] = { "nan", "inf", "-inf", "1e40", "-1e40", "1e308", "abc", "", "&#0;", "&bogus;", "<", "\"", "&#x110000;",
                             "<!--", "<?", "<![CDATA[", "</", "/>", "&#x", "999999999999999999999", "1e99999999999", "\xff\xfe", "\xf0" };

    constexpr int iterations = 3000;
    int accepted = 0;
    for (int i = 0; i < iterations; ++i)
    {
        juce::MemoryBlock block;
        switch (i % 6)
        {
            case 0: // random bytes, sometimes behind a valid magic and length
            {
                block.setSize (pick (400));
                for (size_t b = 0; b < block.getSize(); ++b)
                    block[b] = (char) pick (256);
                if (block.getSize() >= 8 && pick (2) == 0)
                {
                    const juce::uint32 header[] = { 0x21324356u, (juce::uint32) pick (1000) };
                    std::memcpy (block.getData(), header, sizeof (header));
                }
                break;
            }
            case 1: // flipped bytes
                block = valid;
                for (int f = (int) pick (8) + 1; f > 0; --f)
                    block[pick (block.getSize())] = (char) pick (256);
                break;
            case 2: // cut short
                block = juce::MemoryBlock (valid.getData(), pick (valid.getSize()));
                break;
            case 3: // a length field that lies
            {
                block = valid;
                const juce::uint32 lengths[] = { 0x7fffffffu, 0xffffffffu, (juce::uint32) pick (valid.getSize() * 2), 1u };
                const auto length = lengths[pick (4)];
                std::memcpy (juce::addBytesToPointer (block.getData(), 4), &length, 4);
                if (pick (2) == 0)
                    block.setSize (pick (valid.getSize()) + 8);
                break;
            }
            default: // text edits, done on the raw bytes: tokens spliced in where values, names and markup are
            {
                std::string text ((const char*) valid.getData() + 8, valid.getSize() - 9);
                for (int e = (int) pick (4) + 1; e > 0; --e)
                {
                    const auto at = pick (text.size());
                    const auto cut = pick (2) == 0 ? pick (12) : 0;
                    text.replace (at, cut, tokens[pick (std::size (tokens))]);
                }
                juce::MemoryOutputStream out;
                out.writeInt (0x21324356);
                out.writeInt ((int) text.size());
                out.write (text.data(), text.size());
                out.writeByte (0);
                block = out.getMemoryBlock();
            }
        }

        const auto before = Snapshot::of (p);
        p.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (allParametersInRange (p)) << "input " << i;
        for (int cc = 0; cc < 128; ++cc)
        {
            if (auto* bound = p.midiLearnManager.getParameterForCc (cc))
            {
                ASSERT_EQ (p.parameters.getParameter (bound->getParameterID()), bound);
            }
        }
        accepted += Snapshot::of (p) == before ? 0 : 1;
    }

    // The mutations are mild enough that some of them still restore: the loop tests the restore path too. (About
    // 4 % do: the reader takes no '<' inside a value and nothing after the root, as well-formed XML has none.)
    EXPECT_GT (accepted, iterations / 40);

    // After all that, the valid state still restores exactly.
    restore (p, valid);
    EXPECT_EQ (saveState (p), valid);
}
