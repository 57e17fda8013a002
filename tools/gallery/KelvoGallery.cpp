// Renders the interface toolkit into PNG sheets for review, without a window:
//   kelvo-gallery --out DIR [--sheet NAME] [--scale 1|2]   writes the sheets and prints each file it wrote
//   kelvo-gallery --out DIR [--sheet NAME] --verify        re-reads written sheets; fails on a missing, undecodable
//                                                          or blank one
// Exit status: 0 when every sheet was written (or passed the check), 1 when one was not, 2 on a usage error.

#include "tools/gallery/GallerySheet.h"
#include "ui/toolkit/BackgroundImages.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    // Ties the name matched by --sheet and used for the output file name to the function that
    // renders that sheet at a given scale.
    struct SheetEntry
    {
        const char* name;
        std::function<juce::Image (float)> render;
    };

    // Built once, on the first call; its order is the order in which sheets are written or
    // verified, and main checks --sheet against these names.
    const std::vector<SheetEntry>& allSheets()
    {
        static const std::vector<SheetEntry> sheets {
            { "images", gallery::renderImagesSheet },
            { "ink", gallery::renderInkSheet },
            { "type", gallery::renderTypeSheet },
            { "surfaces", gallery::renderSurfacesSheet },
            { "controls", gallery::renderControlsSheet },
            { "rows", gallery::renderRowsSheet },
            { "windows", gallery::renderWindowsSheet },
            { "microphones", gallery::renderMicrophonesSheet },
            { "faders", gallery::renderFadersSheet },
            { "envelope", gallery::renderEnvelopeSheet },
            { "moments", gallery::renderMomentsSheet },
            { "velocity", gallery::renderVelocitySheet },
            { "response", gallery::renderResponseSheet },
            { "statusbar", gallery::renderStatusBarSheet },
            { "banner", gallery::renderBannerSheet },
            { "settings", gallery::renderSettingsSheet },
            { "dialogs", gallery::renderDialogsSheet },
            { "face", gallery::renderFaceSheet },
            { "editor", gallery::renderEditorSheet },
            { "topstrip", gallery::renderTopStripSheet },
            { "splash", gallery::renderSplashSheet },
            { "drawer", gallery::renderDrawerSheet },
            { "marks", gallery::renderMarksSheet },
            { "pen", gallery::renderPenSheet },
            { "pictures", gallery::renderPicturesSheet },
        };
        return sheets;
    }

    // The sheet names here are written out by hand and must be kept in step with allSheets.
    void printUsage()
    {
        std::fprintf (stderr,
                      "usage: kelvo-gallery --out DIR [--sheet NAME] [--scale 1|2] [--verify]\n"
                      "  sheets: images, ink, type, surfaces, controls, rows, windows, microphones, faders, envelope,\n"
                      "          moments, velocity, response, statusbar, banner, settings, dialogs, face, editor, topstrip,\n"
                      "          splash, drawer, marks, pen, pictures (all when --sheet is not given)\n"
                      "  --scale 2 draws at the artwork's own resolution (default 1: the editor's size)\n"
                      "  --verify checks sheets already written to DIR instead of drawing them\n");
    }

    // The controls sheet builds a real processor, which reads settings, creates the moments folder and looks
    // for the sample library: give the process a private HOME so the user's files are neither read nor touched.
    std::string makePrivateHome()
    {
        // Uses TMPDIR when it is set and not empty, else /tmp; mkdtemp replaces the six X's in
        // place, which is why pattern.data() is passed and pattern then holds the real folder
        // path.
        const char* tmp = std::getenv ("TMPDIR");
        std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/kelvo-gallery-XXXXXX";
        // An empty result tells main the folder could not be made, and main stops with status 1.
        if (mkdtemp (pattern.data()) == nullptr)
            return {};
        // None of the caller's other folders or libraries either (as tests/support/fresh-home.sh clears them).
        for (const char* name : { "XDG_STATE_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_MUSIC_DIR",
                                  "XDG_DOCUMENTS_DIR", "KELVO_MTS_LIBRARY" })
            unsetenv (name);
        // HOME and the three XDG base folders all point inside the new folder; main calls this
        // before JUCE is initialised.
        setenv ("HOME", pattern.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
        setenv ("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), 1);
        setenv ("XDG_CACHE_HOME", (pattern + "/.cache").c_str(), 1);
        return pattern;
    }

    // A failing sheet is reported and counted but the loop goes on, so one bad sheet does not stop
    // the rest; the result is 0 only when nothing failed.
    int run (const juce::File& outDir, const juce::String& sheetName, float scale, bool verify)
    {
        int failures = 0;
        for (const auto& sheet : allSheets())
        {
            // An empty sheet name selects every sheet.
            if (sheetName.isNotEmpty() && sheetName != sheet.name)
                continue;
            const auto file = outDir.getChildFile (juce::String (sheet.name) + ".png");
            juce::String message;
            if (verify)
            {
                // Verify mode neither renders nor writes; message is printed on success and on
                // failure alike.
                if (gallery::verifySheet (file, message))
                    std::printf ("ok %s (%s)\n", file.getFullPathName().toRawUTF8(), message.toRawUTF8());
                else
                {
                    std::fprintf (stderr, "kelvo-gallery: %s %s\n", file.getFullPathName().toRawUTF8(),
                                  message.toRawUTF8());
                    ++failures;
                }
                continue;
            }
            const auto image = sheet.render (scale);
            if (gallery::writePng (image, file, message))
                std::printf ("%s\n", file.getFullPathName().toRawUTF8());
            else
            {
                std::fprintf (stderr, "kelvo-gallery: %s not written: %s\n", file.getFullPathName().toRawUTF8(),
                              message.toRawUTF8());
                ++failures;
            }
            // Flushed after each sheet so whoever reads the output sees each path as soon as its
            // file exists.
            std::fflush (stdout);
        }
        return failures == 0 ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    juce::String outPath, sheetName;
    float scale = 1.0f;
    bool verify = false;
    // An option that takes a value consumes the next argument; an unknown argument, or a value
    // option given last with nothing after it, prints the usage and exits with 2, and a repeated
    // option keeps its last value.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--out" && hasValue)
            outPath = juce::String::fromUTF8 (argv[++i]);
        else if (arg == "--sheet" && hasValue)
            sheetName = juce::String::fromUTF8 (argv[++i]);
        else if (arg == "--scale" && hasValue)
            scale = juce::String (argv[++i]).getFloatValue();
        else if (arg == "--verify")
            verify = true;
        else
        {
            printUsage();
            return 2;
        }
    }

    // An empty name counts as known, meaning all sheets; a --scale value that is not a number
    // parses as 0 and fails the scale check below.
    bool knownSheet = sheetName.isEmpty();
    for (const auto& sheet : allSheets())
        knownSheet = knownSheet || sheetName == sheet.name;
    if (outPath.isEmpty() || ! knownSheet || ! (scale == 1.0f || scale == 2.0f))
    {
        if (! knownSheet)
            std::fprintf (stderr, "kelvo-gallery: no sheet named \"%s\"\n", sheetName.toRawUTF8());
        printUsage();
        return 2;
    }

    // A relative --out path is resolved against the working directory, while getChildFile keeps an
    // absolute one as it is.
    const auto outDir = juce::File::getCurrentWorkingDirectory().getChildFile (outPath);
    if (! verify)
    {
        // The folder is only made when writing; in verify mode a missing folder shows up as a
        // failure for each sheet.
        if (const auto made = outDir.createDirectory(); made.failed())
        {
            std::fprintf (stderr, "kelvo-gallery: cannot create %s: %s\n", outDir.getFullPathName().toRawUTF8(),
                          made.getErrorMessage().toRawUTF8());
            return 1;
        }
    }

    // Verify mode reads only files already written and renders nothing, so it runs with the
    // caller's own HOME.
    const std::string home = verify ? std::string() : makePrivateHome();
    if (! verify && home.empty())
    {
        std::fprintf (stderr, "kelvo-gallery: cannot make a private home folder\n");
        return 1;
    }

    int result = 0;
    {
        // Scoped in this block so JUCE is shut down before the private home is deleted below.
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        // Sheets show settled frames: the pictures decoded in the background are at hand before anything draws.
        if (! verify)
            waitForBackgroundImages();
        result = run (outDir, sheetName, scale, verify);
    }

    if (! home.empty())
    {
        // Errors while removing the temporary home are ignored and do not change the exit status.
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }
    return result;
}
