// The finish and workbench windows on the real parameter layout: every row against a table (group, title, main
// and on/off parameter, extras with their kinds, labels and parameters, tooltip, which sliders count as off at 0),
// each control moved by a synthesised click and the parameters that changed read back; the accordion across
// groups; the content heights and the layout at the face's smallest height; the workbench's divider band and its
// drawn fallback.
#include "WindowFixture.h"
#include "ui/toolkit/ChoiceStepper.h"
#include "ui/toolkit/FillSlider.h"
#include "ui/toolkit/UiImageCache.h"
#include "ui/windows/FinishWindow.h"
#include "ui/windows/WorkbenchWindow.h"
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <vector>

// The binary compiles its test files as one: this file's own names stay its own.
namespace door_windows_tests
{
using namespace windowtest;

namespace
{
    // One extra control of a row: a stepper is checked as a ChoiceStepper and stepped once, a
    // slider as a FillSlider and clicked; checkRows dereferences offAtZero for every slider extra,
    // so a slider extra must carry a value.
    struct Extra
    {
        bool stepper;
        const char* parameter;
        const char* label;            // sliders only
        std::optional<bool> offAtZero; // sliders only
    };

    // One row of a window's table; the table order is also the expected group order, so rows of
    // one group must stand together.
    struct RowSpec
    {
        const char* id;
        const char* group;
        const char* title;
        // True means the main control is a stepper, and the row must then have no main slider.
        bool stepper;
        const char* parameter;
        // checkRows reads only the first character, so an empty string skips the dot click.
        const char* onOff;             // "" = none
        std::vector<Extra> extras;
        const char* tooltip;
        // Left empty, the zero check on the main slider is skipped; the on/off dot rows leave it
        // empty.
        std::optional<bool> offAtZero; // main sliders without an on/off parameter
        // Compared as it stands with the row's second label; most rows expect the empty default.
        const char* secondLabel = "";
    };

    // Builds a slider extra; offAtZero is always set here, as checkRows requires for sliders.
    const Extra slider (const char* parameter, const char* label, bool offAtZero)
    {
        return { false, parameter, label, offAtZero };
    }
    // Label and offAtZero stay empty, because checkRows reads neither for a stepper.
    const Extra stepperOn (const char* parameter) { return { true, parameter, "", std::nullopt }; }

    const std::vector<RowSpec>& finishRows()
    {
        // Four groups in table order (polish, time, grit, texture) with 3, 3, 2 and 3 rows;
        // closed, each group is 20 + 28 px per row, which gives the 104, 104, 76 and 104 checked
        // in the accordion test.
        static const std::vector<RowSpec> rows {
            { "warmthRow", "polish", "warmth", false, "warmthMacro", "", {},
              "gentle valve-like warmth - thickens the body, softens the very top", true },
            { "widthRow", "polish", "width", false, "stereoWidth", "", {},
              "stereo width of the mic image: narrow pulls the piano to the centre, wide opens it across", false },
            { "filterRow", "polish", "filter", false, "filterCutoff", "filterOn",
              { slider ("filterReso", "reso", false), stepperOn ("filterMode") },
              "a tone filter over the whole instrument - take the edge off, or the weight out", std::nullopt },
            { "reverbRow", "time", "reverb", false, "reverbSize", "reverbOn",
              { slider ("reverbDamping", "damping", false) },
              "the space the piano sits in: how large the room around it is", std::nullopt,
              "amount lives on the face: space" },
            { "delayRow", "time", "delay", false, "delayMix", "delayOn",
              { slider ("delayTime", "time", false), slider ("delayFeedback", "feedback", true), stepperOn ("delaySync") },
              "echo - repeats trailing the notes, for the ambient voice", std::nullopt },
            { "chorusRow", "time", "chorus", false, "chorusMix", "chorusOn", { slider ("chorusRate", "rate", false) },
              "a slow, detuned shimmer - motion in the tone, used sparingly", std::nullopt },
            { "compressionRow", "grit", "compression", false, "compMix", "compOn",
              { slider ("compThreshold", "threshold", false), slider ("compRatio", "ratio", true) },
              "evens the dynamics: quiet notes come up, loud ones are held back", std::nullopt },
            { "saturationRow", "grit", "saturation", false, "satDrive", "satOn", { slider ("satMix", "mix", true) },
              "drive - the sound of a signal pushed a little too hard into tape or tube", std::nullopt },
            { "vinylRow", "texture", "vinyl", false, "lofiAmount", "lofiOn",
              { slider ("lofiHiss", "surface", true), slider ("noiseFollow", "follow", true) },
              "record wear: degradation and extra crackle density - the surface level is the face's noise knob",
              std::nullopt },
            { "tapeRow", "texture", "tape", false, "tapeNoise", "tapeNoiseOn", {},
              "cassette hiss - bright, breathing, the sound of the machine it was printed on", std::nullopt },
            { "airRow", "texture", "air", false, "ambientNoise", "ambientNoiseOn", {},
              "the ambient noise floor: the room breathing when nobody is playing", std::nullopt },
        };
        return rows;
    }

    // Two groups of four rows each, tones then noises; only the pianist row has an extra.
    const std::vector<RowSpec>& workbenchRows()
    {
        static const std::vector<RowSpec> rows {
            { "harmonicsRow", "tones", "harmonics", false, "sympatheticAmount", "", {},
              "sympathetic resonance - the strings you did not strike, ringing with the ones you did", true },
            { "unaCordaRow", "tones", "una corda", false, "unaCorda", "", {},
              "the soft pedal: the hammer shifts and strikes fewer strings - quieter, and a different colour", true },
            { "lidRow", "tones", "lid", true, "lidPosition", "", {},
              "the lid: closed keeps the sound in the piano, open lets the room have it", std::nullopt },
            { "alignRow", "tones", "align", false, "micAlign", "", {},
              "mic alignment: the overhead and room pairs hear each note a few milliseconds after the close pair, "
              "as recorded. up brings their attacks together", true },
            { "pedalRow", "noises", "pedal", false, "pedalNoise", "pedalNoiseOn", {},
              "the sustain pedal's own noise: the dampers lifting and landing", std::nullopt },
            { "keysRow", "noises", "keys", false, "keyNoise", "keyNoiseOn", {},
              "key and hammer mechanics - the instrument's own handling noise under your fingers", std::nullopt },
            { "pianistRow", "noises", "pianist", false, "movementVolume", "movementOn",
              { stepperOn ("movementIntensity") },
              "the player: breath, clothing, the bench. how much of the human is in the take", std::nullopt },
            { "feltRow", "noises", "felt", false, "feltVolume", "feltOn", {},
              "felt over the strings - the muted, intimate voice (the dot turns the layer off entirely)", std::nullopt },
        };
        return rows;
    }

    // Calls the component's handlers directly, without a desktop peer; both events fall on the
    // same point, so no drag is seen between them.
    void pressAndRelease (juce::Component& c, juce::Point<float> at)
    {
        c.mouseDown (mouseAt (c, at));
        c.mouseUp (mouseAt (c, at));
    }

    /** Sets every parameter to its default and returns the snapshot. */
    std::map<juce::String, float> resetAll (ParameterHost& host)
    {
        for (auto* p : host.getParameters())
            p->setValueNotifyingHost (p->getDefaultValue());
        return parameterSnapshot (host);
    }

    /** The ids of the parameters an action changes, starting from the defaults. */
    template <typename Action>
    juce::StringArray changedBy (ParameterHost& host, Action action)
    {
        // Every action starts from the defaults, so one check's moved parameter cannot hide or
        // fake the change seen by the next.
        const auto before = resetAll (host);
        action();
        // Lists only the ids whose values differ; the callers expect exactly one id, so a control
        // that moves two parameters fails.
        return changedParameters (before, parameterSnapshot (host));
    }

    /** A click at 83 % of a slider's width (well past its dot), at mid height. */
    void clickSliderBody (FillSlider& s) { pressAndRelease (s, { (float) s.getWidth() * 0.83f, (float) s.getHeight() * 0.5f }); }

    /** Sets a parameter's normalised value to 0 and reports whether the slider then draws as on. */
    bool activeAtZero (ParameterHost& host, FillSlider& s, const juce::String& id)
    {
        // Starts from the defaults, so the row's on/off parameter is at its default when isActive
        // is read.
        resetAll (host);
        // The value is normalised, so 0 is the start of the parameter's range whatever its units.
        host.parameters.getParameter (id)->setValueNotifyingHost (0.0f);
        return s.isActive();
    }

    /** Checks a whole window against its table, moving every control. */
    void checkRows (ParameterHost& host, V2Window& window, const std::vector<RowSpec>& table)
    {
        // Group titles in the order the window holds them.
        std::vector<juce::String> groupOrder;
        for (const auto& group : window.getGroups())
            groupOrder.push_back (group.title);

        // Collapses each run of equal group names in the table; the finish table gives polish,
        // time, grit, texture.
        std::vector<juce::String> expectedGroups;
        for (const auto& spec : table)
            if (expectedGroups.empty() || expectedGroups.back() != spec.group)
                expectedGroups.push_back (spec.group);
        EXPECT_EQ (groupOrder, expectedGroups);

        for (const auto& spec : table)
        {
            // Tags every failure below with the row's title, since the same checks repeat for each
            // row.
            SCOPED_TRACE (spec.title);
            auto* row = dynamic_cast<ModuleRow*> (window.getPanel().findChildWithID (spec.id));
            // An ASSERT in this void helper returns from checkRows, so the rows after a missing
            // one go unchecked.
            ASSERT_NE (row, nullptr);
            EXPECT_EQ (row->getTitle(), spec.title);
            EXPECT_TRUE (row->isCompact());
            EXPECT_EQ (row->getSecondLabel(), spec.secondLabel);

            // Its group, and its place in the group's order as in the table.
            const V2Window::Group* owner = nullptr;
            // The row pointer is searched for in every group; if it sat in more than one, the last
            // would win.
            for (const auto& group : window.getGroups())
                for (auto* r : group.rows)
                    if (r == row)
                        owner = &group;
            ASSERT_NE (owner, nullptr);
            EXPECT_EQ (owner->title, spec.group);

            EXPECT_EQ (row->getTooltip(), spec.tooltip);
            EXPECT_EQ (row->hasExtras(), ! spec.extras.empty());

            // The main control, bound to its parameter and nothing else.
            if (spec.stepper)
            {
                auto* stepper = row->getMainStepper();
                ASSERT_NE (stepper, nullptr);
                EXPECT_EQ (row->getMainSlider(), nullptr);
                EXPECT_EQ (stepper->getTooltip(), spec.tooltip);
                // The stepper must move its own parameter only, not the on/off one.
                EXPECT_EQ (changedBy (host, [&] { stepper->step (1); }), juce::StringArray (spec.parameter));
            }
            else
            {
                auto* main = row->getMainSlider();
                ASSERT_NE (main, nullptr);
                EXPECT_EQ (main->getTitle(), spec.title);
                EXPECT_EQ (main->getTooltip(), spec.tooltip);
                // A row narrower than this would put the 83 % click too near the dot, and the
                // click could toggle instead of set.
                ASSERT_GT (main->getWidth(), 100);
                EXPECT_EQ (changedBy (host, [&] { clickSliderBody (*main); }), juce::StringArray (spec.parameter));
                if (*spec.onOff != 0)
                {
                    // The dot is the slider's toggle area; clicking its centre must change only
                    // the on/off parameter, never the main value.
                    const auto dot = main->getToggleArea().getCentre();
                    EXPECT_EQ (changedBy (host, [&] { pressAndRelease (*main, dot); }), juce::StringArray (spec.onOff));
                }
                if (spec.offAtZero.has_value())
                {
                    // isActive at a normalised 0 must be the inverse of the table's offAtZero.
                    EXPECT_EQ (activeAtZero (host, *main, spec.parameter), ! *spec.offAtZero);
                }
            }

            // The extras, shown by opening the row; each bound to its own parameter.
            const bool wasOpen = row->isExpanded();
            row->setExpanded (true);
            // Without this the extras keep their closed bounds, and the visibility and width
            // checks below would read them stale.
            window.renderCardImage(); // the row's new height reaches the layout
            const auto& extras = row->getExtras();
            // Count first, so the index into spec.extras below stays in range.
            ASSERT_EQ (extras.size(), spec.extras.size());
            for (size_t i = 0; i < extras.size(); ++i)
            {
                const auto& expected = spec.extras[i];
                SCOPED_TRACE (expected.parameter);
                auto* control = extras[i].get();
                EXPECT_TRUE (control->isVisible());
                if (expected.stepper)
                {
                    auto* stepper = dynamic_cast<ChoiceStepper*> (control);
                    ASSERT_NE (stepper, nullptr);
                    EXPECT_EQ (changedBy (host, [&] { stepper->step (1); }), juce::StringArray (expected.parameter));
                    // The workbench adds its stepper after the tooltips; the finish window's get the row's.
                    const bool addedAfterTooltips = juce::String (spec.id) == "pianistRow";
                    // An empty tooltip for the pianist's stepper, the row's tooltip for every
                    // other stepper extra.
                    EXPECT_EQ (stepper->getTooltip(), addedAfterTooltips ? juce::String() : juce::String (spec.tooltip));
                }
                else
                {
                    auto* s = dynamic_cast<FillSlider*> (control);
                    ASSERT_NE (s, nullptr);
                    EXPECT_EQ (s->getTitle(), expected.label);
                    EXPECT_EQ (s->getTooltip(), spec.tooltip);
                    // Narrower extras would make the 83 % click land too close to their edges to
                    // set a value.
                    ASSERT_GT (s->getWidth(), 40);
                    EXPECT_EQ (changedBy (host, [&] { clickSliderBody (*s); }), juce::StringArray (expected.parameter));
                    EXPECT_EQ (activeAtZero (host, *s, expected.parameter), ! *expected.offAtZero);
                }
            }
            // Puts the row back as it was, so the next row starts from the state the window was
            // mounted in.
            row->setExpanded (wasOpen);
            window.renderCardImage();
        }
    }

    // Throws rather than asserting so that it can return a reference; gtest reports the exception
    // as a failure of the test.
    ModuleRow& rowOf (V2Window& window, const char* id)
    {
        auto* row = dynamic_cast<ModuleRow*> (window.getPanel().findChildWithID (id));
        if (row == nullptr)
            throw std::runtime_error (std::string ("no row ") + id);
        return *row;
    }

    /** A click on a row's chevron, as the user opens and closes it. */
    void toggle (ModuleRow& row) { pressAndRelease (row, row.getToggleRect().getCentre().toFloat()); }
}

//==============================================================================
TEST (FinishWindow, EveryRowMatchesItsTableAndMovesItsParameters)
{
    ParameterHost host;
    // A face 650 px high; the accordion test uses 585, the smallest face.
    Face face (650);
    FinishWindow window (host.parameters);
    // Mounting sets the window's bounds, which the width checks in checkRows depend on.
    mount (face, window);
    checkRows (host, window, finishRows());
}

TEST (WorkbenchWindow, EveryRowMatchesItsTableAndMovesItsParameters)
{
    ParameterHost host;
    Face face (650);
    WorkbenchWindow window (host.parameters);
    mount (face, window);
    checkRows (host, window, workbenchRows());
}

//==============================================================================
TEST (FinishWindow, RowsOpenAsOneAccordionAcrossGroupsAndFitAtTheSmallestFace)
{
    ParameterHost host;
    Face face (585);
    FinishWindow window (host.parameters);
    mount (face, window);

    // All closed: 104 + 104 + 76 + 104 and three 16 px gaps.
    std::vector<int> heights;
    for (const auto& group : window.getGroups())
        heights.push_back (moduleGroupHeight (group));
    EXPECT_EQ (heights, (std::vector<int> { 104, 104, 76, 104 }));
    // 104 + 104 + 76 + 104 = 388, plus 3 × 16 = 48, gives 436; closed rows make the height
    // independent of the width passed.
    EXPECT_EQ (window.getContentHeight (window.getContentBounds().getWidth()), 436);

    auto& filter = rowOf (window, "filterRow");
    auto& delay = rowOf (window, "delayRow");
    auto& chorus = rowOf (window, "chorusRow");
    auto& vinyl = rowOf (window, "vinylRow");
    auto& air = rowOf (window, "airRow");

    // A click on the chevron opens the closed filter row.
    toggle (filter);
    EXPECT_TRUE (filter.isExpanded());

    toggle (delay); // same window, other group: the filter closes
    EXPECT_FALSE (filter.isExpanded());
    EXPECT_TRUE (delay.isExpanded());
    // Open, a row grows from 28 to 62 px, 34 px of extras.
    EXPECT_EQ (delay.getHeight(), 62);
    EXPECT_EQ (filter.getHeight(), 28);
    EXPECT_EQ (chorus.getY(), delay.getY() + 62); // the rows below moved down
    // 436 + 34 = 470: exactly one open row in the finish window.
    EXPECT_EQ (window.getContentHeight (0), 470);

    toggle (vinyl); // the last group, at the 585 face: everything still fits
    EXPECT_FALSE (delay.isExpanded());
    EXPECT_TRUE (vinyl.isExpanded());
    // Closed rows stay at 28 px even when another row is open.
    EXPECT_EQ (air.getHeight(), 28);
    // The last row's bottom must lie inside the content at the smallest face.
    EXPECT_LE (air.getBottom(), window.getContentBounds().getBottom());
    // The vinyl row has two extras, surface and follow, both shown while it is open.
    for (auto* extra : { vinyl.getExtras()[0].get(), vinyl.getExtras()[1].get() })
        EXPECT_TRUE (extra->isVisible());
    // The row closed by the accordion hides its extras as well.
    for (const auto& extra : delay.getExtras())
        EXPECT_FALSE (extra->isVisible());

    toggle (vinyl); // its own chevron closes it: nothing open
    for (const auto& group : window.getGroups())
        for (auto* row : group.rows)
            EXPECT_FALSE (row->isExpanded()) << row->getTitle();
    // vinyl, tape and air follow each other at 28 px, so air sits 56 px below vinyl.
    EXPECT_EQ (air.getY() + 28, vinyl.getY() + 28 + 28 + 28);
}

//==============================================================================
TEST (WorkbenchWindow, PianistStartsOpenAndStaysOpenUntilItsOwnChevronCloses)
{
    ParameterHost host;
    Face face (650);
    WorkbenchWindow window (host.parameters);
    mount (face, window);

    auto& pianist = rowOf (window, "pianistRow");
    EXPECT_TRUE (pianist.isExpanded());
    EXPECT_EQ (pianist.getHeight(), 62);
    EXPECT_EQ (window.getContentHeight (0), 348); // 20 + 4 × 28, 20 + 3 × 28 + 62, 50
    // At the 650 face the content is 402 px high, so the 348 px of rows fit with room to spare.
    EXPECT_EQ (window.getContentBounds().getHeight(), 402);

    // Only the pianist has a chevron; clicks on the other rows do not close it.
    for (const auto& spec : workbenchRows())
        if (juce::String (spec.id) != "pianistRow")
        {
            auto& row = rowOf (window, spec.id);
            // The click falls 4 px from the right edge at mid height of a 28 px row, where a
            // chevron would be; without one it must leave the pianist open.
            pressAndRelease (row, { (float) row.getWidth() - 4.0f, 14.0f });
        }
    EXPECT_TRUE (pianist.isExpanded());

    toggle (pianist);
    EXPECT_FALSE (pianist.isExpanded());
    EXPECT_EQ (pianist.getHeight(), 28);
    // 348 - 34 = 314: closing the pianist takes away its extras' height.
    EXPECT_EQ (window.getContentHeight (0), 314);
}

TEST (WorkbenchWindow, DividerBandSitsBetweenTheGroupsAndFallsBackToInkWithoutItsArtwork)
{
    // One host serves every window in this test; the windows are made and destroyed around it.
    ParameterHost host;
    // The smallest face and two taller ones; the band's place relative to the rows must be the
    // same at each.
    for (const int faceHeight : { 585, 650, 680 })
    {
        SCOPED_TRACE (faceHeight);
        Face face (faceHeight);
        WorkbenchWindow window (host.parameters);
        mount (face, window);

        const auto content = window.getContentBounds();
        const int tonesBottom = rowOf (window, "alignRow").getBottom();
        // The tones group is a 20 px header over four 28 px rows, 132 px in all.
        EXPECT_EQ (tonesBottom, content.getY() + 20 + 4 * 28);
        // The band is 26 px high and begins 7 px below the last tones row, across the whole
        // content width.
        EXPECT_EQ (window.dividerRect, juce::Rectangle<int> (content.getX(), tonesBottom + 6 + 1, content.getWidth(), 26));
        const auto& noises = window.getGroups()[1];
        // The noises header starts 50 px below the tones rows, the 50 in the content height 132 +
        // 166 + 50 = 348.
        EXPECT_EQ (noises.headerRect.getY(), tonesBottom + 6 + 28 + 16);
        EXPECT_EQ (rowOf (window, "feltRow").getBottom(), noises.headerRect.getY() + 20 + 3 * 28 + 62);
        // Holds at 585 too: the open pianist row still fits.
        EXPECT_LE (rowOf (window, "feltRow").getBottom(), content.getBottom());
    }

    // Drawn with the artwork and without it: both put ink along the band's edges, and they differ.
    Face face (650);
    auto paintBand = [&] (bool hideArtwork)
    {
        // The artwork is marked missing before the window is built, and the flag is cleared right
        // after painting, so it does not reach other tests.
        setUiImageMissingForTests (uiD3EmptyBay, hideArtwork);
        WorkbenchWindow window (host.parameters);
        mount (face, window);
        // A cleared transparent image, so any alpha found comes from the painting below.
        juce::Image image (juce::Image::ARGB, window.getPanel().getWidth(), window.getPanel().getHeight(), true);
        juce::Graphics g (image);
        // Only the content extras are painted, so the pixels in the band come from the divider and
        // not from the rows.
        window.paintContentExtras (g);
        setUiImageMissingForTests (uiD3EmptyBay, false);
        // The band plus 2 px on every side, so ink on its outline is kept.
        return image.getClippedImage (window.dividerRect.expanded (2));
    };
    const auto withArt = paintBand (false);
    const auto fallback = paintBand (true);
    auto inkNearEdges = [] (const juce::Image& band)
    {
        // Counts pixels with alpha above 8 inside a 6 px border of the clipped band; the middle is
        // not counted.
        int n = 0;
        for (int y = 0; y < band.getHeight(); ++y)
            for (int x = 0; x < band.getWidth(); ++x)
                if ((y < 6 || y >= band.getHeight() - 6 || x < 6 || x >= band.getWidth() - 6)
                    && band.getPixelAt (x, y).getAlpha() > 8)
                    ++n;
        return n;
    };
    // Both versions must draw along the edges; an empty band would count 0.
    EXPECT_GT (inkNearEdges (withArt), 100);
    EXPECT_GT (inkNearEdges (fallback), 100);
    // Counts pixels that differ at all between the two images; more than 100 means the fallback is
    // not drawn the same as the artwork.
    int differing = 0;
    for (int y = 0; y < withArt.getHeight(); ++y)
        for (int x = 0; x < withArt.getWidth(); ++x)
            differing += withArt.getPixelAt (x, y) != fallback.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 100);
}
} // namespace door_windows_tests
