// kelvo-xml-bench: how long the documents Kelvo reads from outside take to read, with character references in them.
//
//   kelvo-xml-bench [--entities N] [--real STANDALONE_SETTINGS_FILE]
//
// Runs in a temporary HOME of its own. For each document (a session state handed in by a host, a user moment, the
// product's settings file and the standalone application's own settings file, whose audio set-up is read back as XML)
// it writes one with N character references (a million by default) where a hostile or broken file would put them,
// reads it as the instrument does and prints the wall time and what came of it. A real document of each kind is
// timed beside it for scale; --real adds a settings file the standalone application wrote.

#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "processor/Settings.h"
#include "processor/UserFiles.h"
#include "tools/common/CommandLine.h"
#include <juce_events/juce_events.h>
#include <cstdio>
#include <cstdlib>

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

    /** Opens a settings file as the product or the standalone does; reports what was read. */
    void benchSettings (const char* what, const juce::File& location, const juce::PropertiesFile::Options& options,
                        const juce::String& key, bool readAsXml)
    {
        juce::String outcome;
        const auto ms = timeMs ([&]
        {
            const auto file = openCheckedPropertiesFile (location, options);
            if (file->getFile() != location)
                outcome = "refused: defaults";
            else if (readAsXml)
                outcome = file->getXmlValue (key) != nullptr ? "read, value parsed" : "read, value absent";
            else
                outcome = "read, value of " + juce::String (file->getValue (key).length()) + " characters";
        });
        print (what, ms, outcome);
    }
}

int main (int argc, char** argv)
{
    CommandLine args (argc, argv);
    args.expect ({ "--entities", "--real" }, {});
    const int entities = args.integer ("--entities", 1000000, 1, 10000000);
    const auto realStandalone = args.option ("--real", {});
    if (! args.errors.isEmpty() || ! args.words.isEmpty())
    {
        std::fprintf (stderr, "%s\nusage: kelvo-xml-bench [--entities N] [--real STANDALONE_SETTINGS_FILE]\n",
                      args.errors.joinIntoString ("\n").toRawUTF8());
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile home;
    home.getFile().createDirectory();
    setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getFile().getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    juce::Logger::setCurrentLogger (nullptr);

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

        const auto folder = PresetManager::getMomentsFolder();
        print ("moment: a factory one", timeMs ([&] { processor.presetManager->loadMoment ("kelvo"); }),
               juce::String (folder.getChildFile ("kelvo.xml").getSize()) + " bytes");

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
                                           "  <VALUE name=\"introShown\" val=\"1\"/>\n"));
    benchSettings ("product settings: a real one", product, makeSettingsOptions(), SettingsKeys::libraryPath, false);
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
    }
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
