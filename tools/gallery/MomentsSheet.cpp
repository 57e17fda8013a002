// moments.png: the face's moment strip in its states (factory moments of both tiers, a user moment, no moment, a
// long name, a file's far longer name cut short, hover on each arrow and on the name, "kelvo" that could not be read,
// "kelvo" that could not be opened for its permissions), the door buttons (idle, hover, an open door, the drawn
// fallback underlines) and every sigil (the ten factory moments with "kajo" drawn by
// its procedure, user names and the save tile; embedded and drawn), each at the design size, 0.8x and 1.6x. The strip shows names made current
// in the preset manager without writing a moment file. Hover eases are advanced to their end.

#include "tools/gallery/GallerySheet.h"

#include "processor/KelvoProcessor.h"
#include "processor/ParameterHost.h"
#include "processor/PresetManager.h"
#include "ui/editor/DoorButtons.h"
#include "ui/editor/MomentStrip.h"
#include "ui/editor/SigilDrawings.h"
#include "ui/toolkit/UiImageCache.h"
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace gallery
{
namespace
{
    /** The moment strip's place in the top strip at the design size: 95 px high, about this wide. */
    constexpr int momentStripWidth = 440;
    constexpr int momentStripHeight = 95;
    /** The door row at the bottom of the face's right column. */
    constexpr int doorsWidth = 421;
    constexpr int doorsHeight = 28;
    /** The sigil square of a drawer tile. */
    constexpr int sigilSize = 52;
    constexpr int momentCellPadding = 10;
    /** Past the end of every 120 ms hover ease. */
    constexpr int hoverEndMs = 200;
    /** The sheet is taller than the others: three sizes of three components and two sets of sigils. */
    constexpr int momentsCanvasHeight = 6400;
    /** A resting tile's sigil: light cream at 0.72; the current tile's: amber. */
    constexpr juce::uint32 sigilRest = 0xb8e6d9c8;

    void advanceToEnd (HoverAnimator& animator) { animator.advance (animator.startTimeMs + (juce::uint32) hoverEndMs); }

    enum class StripHover { none, previous, next, name };

    /** How "kelvo" stood when the manager a strip shows was made. */
    enum class StartingMoment { read, unreadable, closed };

    struct StripCase
    {
        const char* state;
        const char* current;  // UTF-8
        StripHover hover;
        StartingMoment start = StartingMoment::read;  // how "kelvo" stood when the strip's manager was made
    };

    const StripCase stripCases[] = {
        { "factory moment, tier piano", "kelvo", StripHover::none },
        { "factory moment, tier kelvot", "iltarusko", StripHover::none },
        { "user moment, tier omat", "aamukahvi", StripHover::none },
        { "a factory name saved by the user", "sade (oma)", StripHover::none },
        { "no current moment", "", StripHover::none },
        { "the longest name (40 characters)", "the long walk home through falling snows", StripHover::none },
        { "a file named far beyond 40 characters: cut short",
          "an evening by the window with the snow falling slowly over the harbour lights and the last ferry leaving for "
          "the islands", StripHover::none },
        { "hover on the previous arrow", "y\xc3\xb6", StripHover::previous },
        { "hover on the next arrow", "lumi", StripHover::next },
        { "hover on the name (opens the drawer)", "hiljaa", StripHover::name },
        { "kelvo could not be read when the processor was made", "", StripHover::none, StartingMoment::unreadable },
        { "kelvo could not be opened for its permissions when the processor was made", "", StripHover::none,
          StartingMoment::closed },
    };
    constexpr int unreadableStartCase = 10, closedStartCase = 11;

    /** A preset manager made while a folder stood at "kelvo"'s path, as a processor's is then; the gallery's own
        home's "kelvo" is put back after. */
    struct UnreadableStart
    {
        UnreadableStart()
        {
            const auto kelvo = PresetManager::getMomentFile ("kelvo");
            kelvo.loadFileAsData (kept);
            kelvo.deleteFile();
            kelvo.getChildFile ("keep").create();
            presets = std::make_unique<PresetManager> (host.parameters);
            kelvo.deleteRecursively();
            kelvo.replaceWithData (kept.getData(), kept.getSize());
        }

        ParameterHost host;
        juce::MemoryBlock kept;
        std::unique_ptr<PresetManager> presets;
    };

    /** A preset manager made while "kelvo"'s file could not be opened for its permissions (mode 000), as a
        processor's is then; the file's mode is put back after. Root opens such a file regardless: the manager is
        made while this thread goes without the capabilities that pass over permissions (they stay permitted, and
        come back at once). */
    struct ClosedStart
    {
        ClosedStart()
        {
            const juce::String path = PresetManager::getMomentFile ("kelvo").getFullPathName();
            struct stat info {};
            const bool known = ::stat (path.toRawUTF8(), &info) == 0;
            ::chmod (path.toRawUTF8(), 0);
            __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
            __user_cap_data_struct saved[2] {};
            bool dropped = false;
            if (syscall (SYS_capget, &header, saved) == 0)
            {
                __user_cap_data_struct without[2] = { saved[0], saved[1] };
                without[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
                dropped = syscall (SYS_capset, &header, without) == 0;
            }
            presets = std::make_unique<PresetManager> (host.parameters);
            if (dropped)
                syscall (SYS_capset, &header, saved);
            ::chmod (path.toRawUTF8(), known ? (info.st_mode & 07777) : 0644);
        }

        ParameterHost host;
        std::unique_ptr<PresetManager> presets;
    };

    /** The managers a strip case may show. */
    struct Managers
    {
        PresetManager& presets;
        PresetManager& unreadableStart;
        PresetManager& closedStart;
    };

    void placeOnGround (juce::Graphics& g, juce::Component& component, juce::Rectangle<int> area, float sheetScale,
                        float factor)
    {
        g.setColour (juce::Colour (colours::ground));
        g.fillRect (area);
        g.setColour (juce::Colour (colours::line));
        g.drawRect (area, 1);
        const auto snapshot = component.createComponentSnapshot (component.getLocalBounds(), true,
                                                                 sheetScale * factor);
        const juce::Rectangle<float> placed ((float) (area.getX() + momentCellPadding),
                                             (float) (area.getY() + momentCellPadding),
                                             (float) component.getWidth() * factor,
                                             (float) component.getHeight() * factor);
        drawImageOpaque (g, snapshot, placed);
    }

    void drawStripCell (juce::Graphics& g, const Managers& managers, const StripCase& c, juce::Rectangle<int> cell,
                        float sheetScale, float factor)
    {
        if (c.start == StartingMoment::read)
            managers.presets.setCurrentMoment (juce::String::fromUTF8 (c.current), -1);
        MomentStrip strip (c.start == StartingMoment::unreadable ? managers.unreadableStart
                           : c.start == StartingMoment::closed   ? managers.closedStart
                                                                 : managers.presets);
        strip.setSize (momentStripWidth, momentStripHeight);

        MomentStrip::Region region = MomentStrip::noRegion;
        juce::Rectangle<int> target;
        switch (c.hover)
        {
            case StripHover::previous: region = MomentStrip::previousRegion; target = strip.getPreviousBounds(); break;
            case StripHover::next: region = MomentStrip::nextRegion; target = strip.getNextBounds(); break;
            case StripHover::name: region = MomentStrip::nameRegion; target = strip.getNameAreaBounds(); break;
            case StripHover::none: break;
        }
        if (region != MomentStrip::noRegion)
        {
            strip.mouseMove (mouseEventAt (strip, target.getCentre().toFloat()));
            advanceToEnd (strip.getHoverAnimator (region));
        }

        placeOnGround (g, strip, cellDrawingArea (cell), sheetScale, factor);
        drawCaption (g, cell, c.state,
                     u8text ("tier \xe2\x80\x9c") + strip.getTierText() + u8text ("\xe2\x80\x9d \xc2\xb7 name \xe2\x80\x9c")
                         + strip.getNameText() + u8text ("\xe2\x80\x9d"));
    }

    struct DoorCase
    {
        const char* state;
        const char* detail;
        int selected;
        int hovered;
        bool imagesMissing;
    };

    const DoorCase doorCases[] = {
        { "idle", "no door open, nothing hovered", -1, -1, false },
        { "hover on response", "the word eases to light cream, the hover underline fades in", -1, 1, false },
        { "finish open", "the open door amber with the title underline", 2, -1, false },
        { "finish open, hovered", "stays amber, no hover underline", 2, 2, false },
        { "workbench open, hover on finish", "one door open, another lit", 0, 2, false },
        { "underline images missing", "1 px fallback lines; response open, finish hovered", 1, 2, true },
    };

    void drawDoorCell (juce::Graphics& g, const DoorCase& c, juce::Rectangle<int> cell, float sheetScale,
                       float factor)
    {
        DoorButtons doors;
        doors.setSize (doorsWidth, doorsHeight);
        doors.setSelectedDoor (c.selected);
        if (c.hovered >= 0)
        {
            doors.mouseMove (mouseEventAt (doors, doors.getTextArea (c.hovered).getCentre().toFloat()));
            advanceToEnd (doors.getHoverAnimator (c.hovered));
        }
        const int underlines[] = { uiA5UnderlineIdle, uiA5UnderlineHover, uiA5UnderlineTitle };
        for (int id : underlines)
            setUiImageMissingForTests (id, c.imagesMissing);
        placeOnGround (g, doors, cellDrawingArea (cell), sheetScale, factor);
        for (int id : underlines)
            setUiImageMissingForTests (id, false);
        drawCaption (g, cell, c.state, c.detail);
    }

    struct SigilCase
    {
        juce::String name;
        juce::String detail;
        bool save;
        bool current;
    };

    std::vector<SigilCase> sigilCases (bool drawn)
    {
        std::vector<SigilCase> cases;
        for (const auto& moment : PresetManager::getFactoryMoments())
        {
            const auto sigil = drawSigil (moment.name);
            cases.push_back ({ moment.name,
                               sigil.uiImageId >= 0 ? juce::String (uiImageResourceName (sigil.uiImageId))
                                                    : juce::String (drawn ? "drawn" : "no image: drawn diamond"),
                               false, moment.name == "kelvo" });
        }
        for (auto name : { "aamukahvi", "sade (oma)", "jouset" })
            cases.push_back ({ name, drawn ? "drawn" : uiImageResourceName (uiSigilOmat), false, false });
        cases.push_back ({ "tallenna", drawn ? "drawn plus" : uiImageResourceName (uiSigilTallenna), true, false });
        return cases;
    }

    void drawSigilSection (Sheet& sheet, float factor, bool drawn)
    {
        const int ids[] = { uiSigilKelvo, uiSigilHiljaa, uiSigilKirkas, uiSigilYo, uiSigilUsva, uiSigilSade,
                            uiSigilLumi, uiSigilJouset, uiSigilIltarusko, uiSigilUnohdus, uiSigilOmat,
                            uiSigilTallenna };
        for (int id : ids)
            setUiImageMissingForTests (id, drawn);

        const auto cases = sigilCases (drawn);
        const int size = juce::roundToInt ((float) sigilSize * factor);
        // All fourteen sigils in one row up to the design size.
        const int cellWidth = std::max (76, size + 16);
        const int columns = std::max (1, (sheet.contentWidth() + 4) / (cellWidth + 4));
        auto& g = sheet.graphics();
        sheet.grid ((int) cases.size(), std::min (columns, (int) cases.size()), cellWidth, size + 16 + 30,
                    [&] (int i, juce::Rectangle<int> cell) {
                        const auto& c = cases[(size_t) i];
                        const auto area = cellDrawingArea (cell);
                        g.setColour (juce::Colour (colours::card));
                        g.fillRect (area);
                        const auto square = juce::Rectangle<int> (size, size).withCentre (area.getCentre());
                        const auto sigil = c.save ? makeSaveSigil() : drawSigil (c.name);
                        const auto colour = c.save      ? juce::Colour (0x47e3cfa9)
                                            : c.current ? juce::Colour (colours::amber)
                                                        : juce::Colour (sigilRest);
                        paintSigil (g, sigil, square.toFloat(), colour);
                        drawCaption (g, cell, c.name, c.current ? c.detail + u8text (" \xc2\xb7 current") : c.detail);
                    });

        for (int id : ids)
            setUiImageMissingForTests (id, false);
    }

    void drawMomentScaleSection (Sheet& sheet, const Managers& managers, float factor, const juce::String& heading)
    {
        const auto scaleText = formatNumber (factor) + u8text ("\xc3\x97");
        sheet.section (heading + u8text (" \xc2\xb7 moment strip"),
                       juce::String (momentStripWidth) + u8text (" \xc3\x97 ") + juce::String (momentStripHeight)
                           + " at " + scaleText + ", on the window ground");
        const int stripCellWidth = juce::roundToInt ((float) momentStripWidth * factor) + 2 * momentCellPadding;
        const int stripCellHeight = juce::roundToInt ((float) momentStripHeight * factor) + 2 * momentCellPadding + 30;
        // At 1.6x one strip fills a row: a few states stand for all.
        const bool large = factor > 1.2f;
        const std::vector<int> strips = large ? std::vector<int> { 0, 2, 5, 8, unreadableStartCase, closedStartCase }
                                              : std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, unreadableStartCase,
                                                                   closedStartCase };
        sheet.grid ((int) strips.size(), large ? 1 : 2, stripCellWidth, stripCellHeight,
                    [&] (int i, juce::Rectangle<int> cell) {
                        drawStripCell (sheet.graphics(), managers, stripCases[strips[(size_t) i]], cell, sheet.scale(),
                                       factor);
                    });

        sheet.section (heading + u8text (" \xc2\xb7 door buttons"),
                       juce::String (doorsWidth) + u8text (" \xc3\x97 ") + juce::String (doorsHeight) + " at "
                           + scaleText);
        const int doorCellWidth = juce::roundToInt ((float) doorsWidth * factor) + 2 * momentCellPadding;
        const int doorCellHeight = juce::roundToInt ((float) doorsHeight * factor) + 2 * momentCellPadding + 30;
        const std::vector<int> doorRows = large ? std::vector<int> { 1, 3, 5 } : std::vector<int> { 0, 1, 2, 3, 4, 5 };
        sheet.grid ((int) doorRows.size(), large ? 1 : 2, doorCellWidth, doorCellHeight,
                    [&] (int i, juce::Rectangle<int> cell) {
                        drawDoorCell (sheet.graphics(), doorCases[doorRows[(size_t) i]], cell, sheet.scale(), factor);
                    });

        sheet.section (heading + u8text (" \xc2\xb7 sigils"),
                       u8text ("the drawer's ") + juce::String (sigilSize) + u8text (" px square at ") + scaleText
                           + u8text ("; resting tint, the current moment amber, the save tile faint"));
        drawSigilSection (sheet, factor, false);
        sheet.section (heading + u8text (" \xc2\xb7 sigils drawn"),
                       u8text ("every sigil image counted missing: each name's own ink procedure"));
        drawSigilSection (sheet, factor, true);
    }
}

juce::Image renderMomentsSheet (float scale)
{
    Sheet sheet ("moments",
                 "the moment strip, the door buttons and the sigils in their states, at the design size, 0.8x and 1.6x",
                 sheetWidth, scale, momentsCanvasHeight);

    KelvoProcessor processor;
    auto& presets = *processor.presetManager;
    const auto current = presets.getCurrentMomentName();

    const UnreadableStart unreadableStart;
    const ClosedStart closedStart;
    const Managers managers { presets, *unreadableStart.presets, *closedStart.presets };
    drawMomentScaleSection (sheet, managers, 1.0f, "design size");
    drawMomentScaleSection (sheet, managers, 0.8f, u8text ("0.8\xc3\x97"));
    drawMomentScaleSection (sheet, managers, 1.6f, u8text ("1.6\xc3\x97"));

    presets.setCurrentMoment (current, -1);
    return sheet.finish();
}
} // namespace gallery
