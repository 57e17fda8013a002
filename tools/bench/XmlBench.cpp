// kelvo-xml-bench: how long the documents Kelvo reads from outside take to read, with character references or many
// distinct names in them.
//
//   kelvo-xml-bench [--entities N] [--names N] [--real STANDALONE_SETTINGS_FILE] [--sections-only]
//   kelvo-xml-bench --settings-keys N
//
// Runs in a temporary HOME of its own. For each document (a session state handed in by a host, a user moment, the
// product's settings file and the standalone application's own settings file, whose audio set-up is read back as XML)
// it writes one with N character references (a million by default) where a hostile or broken file would put them,
// and one with N distinct attribute names in one element (200,000 by default), reads it as the instrument does and
// prints the wall time and what came of it. Real documents of each kind are timed beside them for scale, with what
// the checks before parsing count in them (elements, attributes, distinct names) against the limits; --real adds a
// settings file the standalone application wrote. First, the reader itself (readXmlText, expat building JUCE's tree)
// is timed on a real session state, a real moment and documents of 4 MB, each the mean of several readings. Then
// documents of 25,000 to 300,000 text sections (empty CDATA sections; runs of text split by comments; the two by turns)
// are read by the reader alone, as a session state and as the settings file (--sections-only: these alone); and a
// value holding the characters JUCE's writer spells as references XML refuses (&#1;) is read beside one without.
//
// --settings-keys N (these figures alone): the settings file holding N keys of another program's (1 to 4,095), the
// first use that reads it, and one change of a key of Kelvo's as the settings panel makes it (read, merged and
// written under the lock between processes, on the calling thread): the mean and the slowest of 20 changes in a row.

#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include "tools/common/CommandLine.h"
#include <juce_events/juce_events.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace
{
    template <typename Function>
    double timeMs (Function&& function)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        function();
        return juce::Time::getMillisecondCounterHiRes() - start;
    }

    void print (const char* what, double ms, const juce::String& outcome)
    {
        std::printf ("%-58s %10.1f ms   %s\n", what, ms, outcome.toRawUTF8());
        std::fflush (stdout);
    }

    /** A session state's container (magic, length, the text, a zero byte) around XML text as given. */
    juce::MemoryBlock stateBlock (const juce::String& text)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out << text;
        out.writeByte (0);
        out.flush();
        return block;
    }

    juce::String settingsFile (const juce::String& values)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
    }

    /** The settings file with keys values of another program's in it: its first use, then one change at a time. */
    void benchSettingsChanges (int keys)
    {
        const auto location = getSettingsFileLocation();
        location.getParentDirectory().createDirectory();
        juce::MemoryOutputStream values;
        for (int i = 1; i <= keys; ++i)
            values << "  <VALUE name=\"other-" << i << "\" val=\"" << i << "\"/>\n";
        location.replaceWithText (settingsFile (values.toString()));
        closeSettingsFileForTests();

        std::printf ("a settings file of %d keys, %d bytes\n", keys, (int) location.getSize());
        const auto firstUseMs = timeMs ([] { getSettingsFile(); });
        print ("settings: first use (read and checked)", firstUseMs,
               juce::String (getSettingsFile()->getAllProperties().size()) + " keys held");

        // The processor time of the calling thread beside the wall time: on a machine busy with other work the
        // wall time grows with the load, the processor time does not.
        const auto threadCpuMs = []
        {
            timespec now {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
            return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
        };
        constexpr int changes = 20;
        double total = 0, slowest = 0, cpu = 0;
        for (int n = 1; n <= changes; ++n)
        {
            const auto cpuBefore = threadCpuMs();
            const auto ms = timeMs ([n] { writeSetting (SettingsKeys::micLoadMode, n % 4); });
            cpu += threadCpuMs() - cpuBefore;
            total += ms;
            slowest = std::max (slowest, ms);
        }
        print ("settings: one change (mean of 20, wall time)", total / changes,
               "slowest " + juce::String (slowest, 1) + " ms, processor time " + juce::String (cpu / changes, 1)
               + " ms; " + (getSettingsFile()->saveIfNeeded() ? "all saved" : juce::String ("NOT SAVED")));
        closeSettingsFileForTests();
    }

    /** Elements, attributes and distinct names of a document as the checks before parsing count them. */
    juce::String countsOf (const juce::String& text)
    {
        const auto check = checkXmlText (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
        return juce::String (check.elements) + " elements, " + juce::String (check.attributes) + " attributes, "
             + juce::String (check.distinctNames) + " names";
    }

    juce::String countsOf (const juce::File& file)
    {
        return countsOf (file.loadFileAsString());
    }

    /** count attributes of distinct names, <prefix>0="1" <prefix>1="1" ... Each case has names of its own: JUCE
        keeps the names it met for the life of the process, and a name met before costs little. Built as one
        std::string: JUCE's strings measure themselves anew at each append. */
    juce::String distinctAttributes (const char* prefix, int count, int first = 0)
    {
        std::string text;
        for (int i = first; i < first + count; ++i)
            text += " " + std::string (prefix) + std::to_string (i) + "=\"1\"";
        return juce::String (text);
    }

    /** The reader alone on a text: the mean of repeats readings, and what it made of the text; the processor time
        beside the wall time, which a busy machine stretches. */
    void benchReader (const char* what, const std::string& text, int repeats)
    {
        XmlRead read;
        const auto startCpu = std::clock();
        const auto ms = timeMs ([&]
        {
            for (int i = 0; i < repeats; ++i)
                read = readXmlText (text.data(), (int) text.size());
        }) / repeats;
        const auto cpuMs = 1000.0 * (double) (std::clock() - startCpu) / CLOCKS_PER_SEC / repeats;
        const char* verdicts[] = { "complete", "ends early", "refused" };
        print (what, ms, juce::String (cpuMs, 1) + " ms processor time, " + juce::String ((int) text.size()) + " bytes, " + verdicts[(int) read.check.verdict] + ", "
                             + juce::String (read.check.elements) + " elements, " + juce::String (read.check.attributes)
                             + " attributes");
    }

    /** Opens a settings file as the product or the standalone does; reports what was read. */
    void benchSettings (const char* what, const juce::File& location, const juce::PropertiesFile::Options& options,
                        const juce::String& key, bool readAsXml)
    {
        juce::String outcome;
        const auto ms = timeMs ([&]
        {
            const auto file = openCheckedPropertiesFile (location, options);
            if (file->getLocation() != location)
                outcome = "refused: defaults";
            else if (readAsXml)
                outcome = file->getXmlValue (key) != nullptr ? "read, value parsed" : "read, value absent";
            else
                outcome = "read, value of " + juce::String (file->getValue (key).length()) + " characters";
        });
        print (what, ms, outcome);
    }

    /** Documents of many text sections, each a text element of JUCE's tree, read by the reader alone, as a session
        state and as the settings file; then values holding the characters XML refuses, as JUCE's writer spells them. */
    void benchSections()
    {
        KelvoProcessor processor;
        juce::MemoryBlock real;
        processor.getStateInformation (real);
        const auto stateText = juce::AudioProcessor::getXmlFromBinary (real.getData(), (int) real.getSize())
                                   ->toString (juce::XmlElement::TextFormat().singleLine());
        const auto product = getSettingsFileLocation();
        product.getParentDirectory().createDirectory();

        struct Kind { const char* what; const char* section; };
        for (const auto& kind : { Kind { "empty CDATA sections", "<![CDATA[]]>" }, Kind { "text split by comments", "t<!---->" },
                                  Kind { "text and CDATA by turns", "t<![CDATA[]]>" } })
        {
            for (const int count : { 25000, 50000, 100000, 200000, 300000 })
            {
                std::string inner;
                inner.reserve ((size_t) count * std::strlen (kind.section));
                for (int i = 0; i < count; ++i)
                    inner += kind.section;
                const auto label = juce::String (count) + " " + kind.what;

                benchReader (("reader: " + label).toRawUTF8(), "<a>" + inner + "</a>", 1);

                const auto block = stateBlock (stateText.replace ("</Parameters>", "<r>" + juce::String (inner) + "</r></Parameters>"));
                processor.presetManager->restoreCurrentMoment ("before");
                const auto stateMs = timeMs ([&] { processor.setStateInformation (block.getData(), (int) block.getSize()); });
                print (("session state: " + label).toRawUTF8(), stateMs,
                       juce::String ((int) block.getSize()) + " bytes, "
                           + (processor.presetManager->getCurrentMomentName() == "before" ? "refused: nothing restored" : "restored"));

                product.replaceWithText (settingsFile ("  <VALUE name=\"libraryPath\" val=\"/home/user/Kelvo Samples\"/>\n  <r>"
                                                       + juce::String (inner) + "</r>\n"));
                benchSettings (("product settings: " + label).toRawUTF8(), product, makeSettingsOptions(),
                               SettingsKeys::libraryPath, false);
            }
        }

        // The references XML refuses are read through a translation of the text, which must stay linear: text of
        // 1, 2 and 4 MB of them beside the same of references XML takes.
        for (const int megabytes : { 1, 2, 4 })
            for (const auto* reference : { "&#60;", "&#31;" })
            {
                const int bytes = juce::jmin (megabytes * 1024 * 1024, XmlLimits::maxTextBytes) - 1000;
                benchReader (("reader: " + juce::String (megabytes) + " MB of \"" + juce::String (reference) + "\" in text").toRawUTF8(),
                             "<a>" + juce::String::repeatedString (reference, bytes / 5).toStdString() + "</a>", 3);
            }
        std::fflush (stdout);
    }
}

int main (int argc, char** argv)
{
    CommandLine args (argc, argv);
    args.expect ({ "--entities", "--names", "--real", "--settings-keys" }, { "--sections-only" });
    const int entities = args.integer ("--entities", 1000000, 1, 10000000);
    const int names = args.integer ("--names", 200000, 1, 400000);
    const auto realStandalone = args.option ("--real", {});
    const int settingsKeys = args.integer ("--settings-keys", 0, 1, XmlLimits::maxElements - 1);
    if (! args.errors.isEmpty() || ! args.words.isEmpty())
    {
        std::fprintf (stderr, "%s\nusage: kelvo-xml-bench [--entities N] [--names N] [--real STANDALONE_SETTINGS_FILE] [--sections-only]\n"
                              "       kelvo-xml-bench --settings-keys N\n",
                      args.errors.joinIntoString ("\n").toRawUTF8());
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile home;
    home.getFile().createDirectory();
    setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getFile().getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    juce::Logger::setCurrentLogger (nullptr);

    if (args.has ("--settings-keys"))
    {
        benchSettingsChanges (settingsKeys);
        return 0;
    }

    benchSections();
    if (args.has ("--sections-only"))
        return 0;

    {
        KelvoProcessor processor;
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        benchReader ("reader: a session state", std::string (static_cast<const char*> (state.getData()) + 8, state.getSize() - 9), 200);
        const auto moment = PresetManager::getMomentFile ("kelvo").loadFileAsString().toStdString();
        benchReader ("reader: a factory moment", moment, 200);

        // Just under the size limit: one element's text, 4,000 elements of 1 kB values, a moment grown by repeating
        // its parameters' lines (refused at the element limit, read as far as that).
        const int size = XmlLimits::maxTextBytes - 1000;
        benchReader ("reader: 4 MB of text in one element", "<a>" + std::string ((size_t) size, 'x') + "</a>", 5);
        std::string values = "<a>";
        for (int i = 0; i < 4000; ++i)
            values += "<b v=\"" + std::string ((size_t) (size / 4000 - 10), 'x') + "\"/>";
        benchReader ("reader: 4 MB in 4,000 attribute values", values + "</a>", 5);
        const auto line = moment.substr (moment.find ("<PARAM"), moment.find ("/>", moment.find ("<PARAM")) + 2 - moment.find ("<PARAM"));
        std::string grown = moment.substr (0, moment.find ("<PARAM"));
        while ((int) grown.size() < size)
            grown += line;
        benchReader ("reader: a moment grown to 4 MB", grown + "</Parameters>", 5);
    }

    std::printf ("%d character references per document\n", entities);
    const auto refs = [entities] (const char* reference) { return juce::String::repeatedString (reference, entities); };

    {
        KelvoProcessor processor;
        juce::MemoryBlock real;
        processor.getStateInformation (real);
        print ("session state: a real one", timeMs ([&] { processor.setStateInformation (real.getData(), (int) real.getSize()); }),
               juce::String ((int) real.getSize()) + " bytes");

        auto xml = juce::AudioProcessor::getXmlFromBinary (real.getData(), (int) real.getSize());
        processor.presetManager->restoreCurrentMoment ("before");
        const auto stateText = xml->toString (juce::XmlElement::TextFormat().singleLine());
        const auto hostile = stateBlock (stateText.replace ("presetName=\"kelvo\"", "presetName=\"" + refs ("&lt;") + "\""));
        const auto ms = timeMs ([&] { processor.setStateInformation (hostile.getData(), (int) hostile.getSize()); });
        const auto name = processor.presetManager->getCurrentMomentName();
        print ("session state: references in \"presetName\"", ms,
               juce::String ((int) hostile.getSize()) + " bytes, "
                   + (name == "before" ? juce::String ("refused: nothing restored") : "restored a name of " + juce::String (name.length()) + " characters"));

        // The worst a state may hold and still be read: references after a long run of text, each making the reader
        // walk all of it, costing just under the cap (XmlLimits::maxReferenceRescanBytes).
        for (const auto& [references, textBytes] : { std::pair<int, int> { 0, 4000000 }, { 4, 4000000 }, { 1000, 12000 } })
        {
            const auto block = stateBlock (stateText.replace ("presetName=\"kelvo\"",
                                                              "presetName=\"" + juce::String::repeatedString ("x", textBytes)
                                                                  + juce::String::repeatedString ("&lt;", references) + "\""));
            processor.presetManager->restoreCurrentMoment ("before");
            const auto capMs = timeMs ([&] { processor.setStateInformation (block.getData(), (int) block.getSize()); });
            const auto restored = processor.presetManager->getCurrentMomentName() != "before";
            print (("session state: " + juce::String (references) + " references after " + juce::String (textBytes)
                    + " bytes").toRawUTF8(), capMs, restored ? "read" : "refused");
        }

        // The fullest state of ours: every controller mapped, every note retuned, a Scala path and a moment name.
        {
            KelvoProcessor full;
            juce::String maps;
            const auto& parameters = full.getParameters();
            for (int cc = 0; cc < 128; ++cc)
                maps << "<Map cc=\"" << cc << "\" param=\""
                     << dynamic_cast<juce::RangedAudioParameter*> (parameters[cc % parameters.size()])->getParameterID() << "\"/>";
            full.midiLearnManager.restoreMappings (juce::ValueTree::fromXml ("<MidiLearnMappings>" + maps + "</MidiLearnMappings>"));
            for (int note = 0; note < 128; ++note)
                full.tuningTable.setNoteCents (note, 1.0f + (float) (note % 12));
            full.tuningTable.restoreState (full.tuningTable.saveState().setProperty ("scalaPath", "/home/user/Scales/just.scl", nullptr));
            full.presetManager->setCurrentMomentName ("Late Night");
            juce::MemoryBlock fullest;
            full.getStateInformation (fullest);
            const auto fullText = juce::AudioProcessor::getXmlFromBinary (fullest.getData(), (int) fullest.getSize())
                                      ->toString (juce::XmlElement::TextFormat().singleLine());
            print ("session state: the fullest", timeMs ([&] { processor.setStateInformation (fullest.getData(), (int) fullest.getSize()); }),
                   juce::String ((int) fullest.getSize()) + " bytes, " + countsOf (fullText));

            const auto named = stateBlock (stateText.replace ("<Parameters ", "<Parameters" + distinctAttributes ("s", names) + " "));
            processor.presetManager->restoreCurrentMoment ("before");
            const auto namedMs = timeMs ([&] { processor.setStateInformation (named.getData(), (int) named.getSize()); });
            print (("session state: " + juce::String (names) + " names in the root").toRawUTF8(), namedMs,
                   juce::String ((int) named.getSize()) + " bytes, "
                       + (processor.presetManager->getCurrentMomentName() == "before" ? "refused: nothing restored" : "restored"));

            // Spread as a session state holds them: 80 new names on each of 3,700 parameter elements (with the
            // state's own, just under the limit of elements).
            std::string spread;
            for (int i = 0; i < 3700; ++i)
                spread += "<PARAM id=\"p" + std::to_string (i) + "\" value=\"0\"" + distinctAttributes ("e", 80, i * 80).toStdString() + "/>";
            const auto at = stateText.indexOf ("<PARAM ");
            const auto spreadBlock = stateBlock (stateText.substring (0, at) + juce::String (spread) + stateText.substring (at));
            processor.presetManager->restoreCurrentMoment ("before");
            const auto spreadMs = timeMs ([&] { processor.setStateInformation (spreadBlock.getData(), (int) spreadBlock.getSize()); });
            print ("session state: 80 names on each of 3,700 elements", spreadMs,
                   juce::String ((int) spreadBlock.getSize()) + " bytes, "
                       + (processor.presetManager->getCurrentMomentName() == "before" ? "refused: nothing restored" : "restored"));
        }

        const auto folder = PresetManager::getMomentsFolder();
        print ("moment: a factory one", timeMs ([&] { processor.presetManager->loadMoment ("kelvo"); }),
               juce::String (folder.getChildFile ("kelvo.xml").getSize()) + " bytes");
        int mostAttributes = 0, mostNames = 0;
        for (const auto& factory : PresetManager::getFactoryMoments())
        {
            const auto text = PresetManager::getMomentFile (factory.name).loadFileAsString();
            const auto check = checkXmlText (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
            mostAttributes = juce::jmax (mostAttributes, check.attributes);
            mostNames = juce::jmax (mostNames, check.distinctNames);
        }
        processor.presetManager->loadMoment ("usva"); // the user moment wears its face
        processor.presetManager->saveMoment ("A user moment");
        print ("moment: the factory ones, most of each", 0.0,
               juce::String (mostAttributes) + " attributes, " + juce::String (mostNames) + " names");
        const auto userMoment = PresetManager::getMomentFile ("A user moment");
        print ("moment: a user one", timeMs ([&] { processor.presetManager->loadMoment ("A user moment"); }),
               juce::String (userMoment.getSize()) + " bytes, " + countsOf (userMoment));

        const auto namedMoment = folder.getChildFile ("names.xml");
        namedMoment.replaceWithText (folder.getChildFile ("kelvo.xml").loadFileAsString()
                                         .replace ("<Parameters", "<Parameters faceOf=\"usva\"" + distinctAttributes ("m", names)));
        const auto namedMomentMs = timeMs ([&] { processor.presetManager->loadMoment ("names"); });
        processor.presetManager->restoreCurrentMoment ("names"); // takes the face from the file when it is read
        print (("moment: " + juce::String (names) + " names in the root").toRawUTF8(), namedMomentMs,
               juce::String (namedMoment.getSize()) + " bytes, "
                   + (processor.presetManager->getFaceMomentName().isEmpty() ? "counts as not parsing" : "read"));

        const auto moment = folder.getChildFile ("references.xml");
        moment.replaceWithText (folder.getChildFile ("kelvo.xml").loadFileAsString()
                                    .replace ("<Parameters", "<Parameters faceOf=\"" + refs ("&lt;") + "\""));
        const auto momentMs = timeMs ([&] { processor.presetManager->loadMoment ("references"); });
        print ("moment: references in \"faceOf\"", momentMs,
               juce::String (moment.getSize()) + " bytes, face "
                   + juce::String (processor.presetManager->getFaceMomentName().length()) + " characters");
    }

    const auto product = getSettingsFileLocation();
    product.getParentDirectory().createDirectory();
    product.replaceWithText (settingsFile ("  <VALUE name=\"libraryPath\" val=\"/home/user/Kelvo Samples\"/>\n"
                                           "  <VALUE name=\"introShown\" val=\"1\"/>\n"
                                           "  <VALUE name=\"micLoadMode\" val=\"2\"/>\n"
                                           "  <VALUE name=\"cpuEcoMode\" val=\"1\"/>\n"
                                           "  <VALUE name=\"mtsFollow\" val=\"0\"/>\n"));
    benchSettings (("product settings: all five keys, " + countsOf (product)).toRawUTF8(), product, makeSettingsOptions(),
                   SettingsKeys::libraryPath, false);
    product.replaceWithText (settingsFile ("  <VALUE name=\"libraryPath\"" + distinctAttributes ("p", names) + " val=\"x\"/>\n"));
    benchSettings (("product settings: " + juce::String (names) + " names in a value").toRawUTF8(), product,
                   makeSettingsOptions(), SettingsKeys::libraryPath, false);
    product.replaceWithText (settingsFile ("  <VALUE name=\"libraryPath\" val=\"" + refs ("&lt;") + "\"/>\n"));
    benchSettings ("product settings: references in \"libraryPath\"", product, makeSettingsOptions(),
                   SettingsKeys::libraryPath, false);

    const auto standaloneOptions = makeStandaloneSettingsOptions();
    const auto standalone = standaloneOptions.getDefaultFile();
    standalone.getParentDirectory().createDirectory();
    if (realStandalone.isNotEmpty())
    {
        juce::File (realStandalone).copyFileTo (standalone);
        benchSettings ("standalone settings: the real one given", standalone, standaloneOptions, "audioSetup", true);
        std::printf ("  %s; its audio set-up %s\n", countsOf (standalone).toRawUTF8(),
                     countsOf (openCheckedPropertiesFile (standalone, standaloneOptions)->getValue ("audioSetup")).toRawUTF8());
    }
    // As JUCE's standalone wrapper writes the file once the audio set-up was changed: the set-up as an element with
    // sixteen MIDI inputs, the processor's state in base64.
    {
        juce::String midi;
        for (int i = 0; i < 16; ++i)
            midi << "<MIDIINPUT name=\"USB MIDI " << i << "\" identifier=\"hw:" << i << ",0,0\"/>";
        KelvoProcessor processor;
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        standalone.replaceWithText (settingsFile ("  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"ALSA\" "
                                                  "audioOutputDeviceName=\"HDA Intel PCH; Front output / input\" audioInputDeviceName=\"\" "
                                                  "audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\" audioDeviceInChans=\"0\" "
                                                  "audioDeviceOutChans=\"11\" defaultMidiOutput=\"\" defaultMidiOutputDevice=\"\">"
                                                  + midi + "</DEVICESETUP>\n  </VALUE>\n  <VALUE name=\"shouldMuteInput\" val=\"1\"/>\n"
                                                  "  <VALUE name=\"filterState\" val=\"" + state.toBase64Encoding() + "\"/>\n"));
        benchSettings (("standalone settings: as its wrapper writes them, " + countsOf (standalone)).toRawUTF8(), standalone,
                       standaloneOptions, "audioSetup", true);
    }
    // The audio set-up as the standalone stores it: an element inside its value.
    standalone.replaceWithText (settingsFile ("  <VALUE name=\"audioSetup\"><DEVICESETUP" + distinctAttributes ("a", names)
                                              + "/></VALUE>\n"));
    benchSettings (("standalone settings: " + juce::String (names) + " names in the audio set-up").toRawUTF8(), standalone,
                   standaloneOptions, "audioSetup", true);
    standalone.replaceWithText (settingsFile ("  <VALUE name=\"shouldMuteInput\"" + distinctAttributes ("v", names) + " val=\"1\"/>\n"));
    benchSettings (("standalone settings: " + juce::String (names) + " names in a value").toRawUTF8(), standalone,
                   standaloneOptions, "shouldMuteInput", false);
    standalone.replaceWithText (settingsFile ("  <VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP deviceType=&quot;"
                                              + refs ("&gt;") + "&quot;/&gt;\"/>\n"));
    benchSettings ("standalone settings: references in the audio set-up", standalone, standaloneOptions, "audioSetup", true);
    // Escaped twice: each reference of the file decodes to one of the nested document, read again as XML.
    const int nested = juce::jmin (entities, (XmlLimits::maxTextBytes - 200) / 9);
    standalone.replaceWithText (settingsFile ("  <VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP deviceType=&quot;"
                                              + juce::String::repeatedString ("&amp;amp;", nested) + "&quot;/&gt;\"/>\n"));
    benchSettings ("standalone settings: nested references in the audio set-up", standalone, standaloneOptions,
                   "audioSetup", true);
    std::printf ("(the nested case holds %d references, each decoding to one more: the size limit allows no more)\n", nested);
    return 0;
}
