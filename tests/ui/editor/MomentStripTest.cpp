#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "tests/ui/PaintFixture.h"
#include "ui/editor/MomentStrip.h"
#include "ui/toolkit/HoverAnimator.h"
#include "ui/toolkit/JuceCompat.h"
#include "ui/toolkit/Typefaces.h"
#include <gtest/gtest.h>
#include <climits>

// The binary compiles its test files as one: this file's own names stay its own.
namespace moment_strip_tests
{
namespace
{
    const juce::String yo = juce::String::fromUTF8 ("y\xc3\xb6");

    juce::MouseEvent mouseAt (juce::Component& target, juce::Point<int> position, juce::ModifierKeys mods = {})
    {
        const auto now = juce::Time::getCurrentTime();
        const auto p = position.toFloat();
        return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, juce::MouseInputSource::defaultPressure,
                 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, p, now, 1, false };
    }

    void pumpMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (60); }

    /** Writes a user moment file directly, as another program (or another instance) would. */
    void writeUserMoment (const juce::String& name)
    {
        ASSERT_TRUE (PresetManager::getMomentsFolder().getChildFile (name + ".xml")
                         .replaceWithText ("<Parameters/>"));
    }

    void removeUserMoments (PresetManager& presets)
    {
        for (const auto& name : presets.getUserMomentNames())
            PresetManager::getMomentsFolder().getChildFile (name + ".xml").deleteFile();
    }

    class MomentStripTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            removeUserMoments (presets);
            strip.setBounds (0, 0, 400, 80);
        }
        void TearDown() override { removeUserMoments (presets); }

        void clickRegion (juce::Rectangle<int> area, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
        {
            strip.mouseDown (mouseAt (strip, area.getCentre(), mods));
        }

        KelvoProcessor processor;
        PresetManager& presets = *processor.presetManager;
        MomentStrip strip { presets };
    };
}

TEST_F (MomentStripTest, ShowsTheCurrentMomentWithItsTier)
{
    struct Case
    {
        juce::String current;
        juce::String name;
        juce::String tier;
    };
    writeUserMoment ("evening");
    const Case cases[] = {
        { "kelvo", "kelvo", "piano" },     { yo, yo, "piano" },           { "usva", "usva", "kelvot" },
        { "unohdus", "unohdus", "kelvot" }, { "evening", "evening", "omat" }, { "", "-", "omat" },
        { "Kelvo", "Kelvo", "omat" },      // case differs: not a factory moment
    };
    for (const auto& c : cases)
    {
        presets.setCurrentMoment (c.current, -1);
        strip.refresh();
        EXPECT_EQ (strip.getNameText(), c.name) << c.current;
        EXPECT_EQ (strip.getTierText(), c.tier) << c.current;
    }
}

TEST_F (MomentStripTest, ArrowsStepInsideTheTierAndWrap)
{
    // Written out of order and in mixed case: the user tier is in file order ignoring case.
    for (auto name : { "celesta", "Aamu", "blues" })
        writeUserMoment (name);

    struct Case
    {
        juce::String from;
        int region;
        juce::String to;
    };
    const Case cases[] = {
        { "kelvo", MomentStrip::nextRegion, "hiljaa" },
        { "kelvo", MomentStrip::previousRegion, yo },       // wraps back to the last of the tier
        { yo, MomentStrip::nextRegion, "kelvo" },            // and forward to the first
        { "usva", MomentStrip::previousRegion, "unohdus" },  // kelvot stays in kelvot
        { "unohdus", MomentStrip::nextRegion, "usva" },
        { "Aamu", MomentStrip::nextRegion, "blues" },
        { "celesta", MomentStrip::nextRegion, "Aamu" },
        { "Aamu", MomentStrip::previousRegion, "celesta" },
        { "", MomentStrip::previousRegion, "Aamu" },         // no current moment: the first user moment
        { "gone", MomentStrip::nextRegion, "Aamu" },         // a deleted user moment: not found, the first
        { "BLUES", MomentStrip::previousRegion, "Aamu" },    // names compare with their case
    };
    for (const auto& c : cases)
    {
        presets.setCurrentMoment (c.from, -1);
        strip.refresh();
        const auto area = c.region == MomentStrip::nextRegion ? strip.getNextBounds() : strip.getPreviousBounds();
        clickRegion (area);
        EXPECT_EQ (presets.getCurrentMomentName(), c.to) << c.from << " " << c.region;
        EXPECT_EQ (strip.getNameText(), c.to) << "the strip refreshes itself after loading";
    }
}

TEST_F (MomentStripTest, AnyButtonStepsAndTheOnlyMomentOfATierReloadsItself)
{
    writeUserMoment ("only");
    presets.setCurrentMoment ("only", -1);
    strip.refresh();
    int refreshes = 0;
    strip.onRefreshed = [&] { ++refreshes; };

    clickRegion (strip.getNextBounds(), juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (presets.getCurrentMomentName(), "only");
    clickRegion (strip.getPreviousBounds(), juce::ModifierKeys::middleButtonModifier);
    EXPECT_EQ (presets.getCurrentMomentName(), "only");
    EXPECT_EQ (refreshes, 2);

    // With no user moments and none current the arrows load nothing and only refresh.
    removeUserMoments (presets);
    presets.setCurrentMoment ("", -1);
    strip.refresh();
    clickRegion (strip.getNextBounds());
    EXPECT_EQ (presets.getCurrentMomentName(), "");
    EXPECT_EQ (strip.getNameText(), "-");
    EXPECT_EQ (refreshes, 4);
}

TEST_F (MomentStripTest, NameClickCallsBackAndClicksBesideTheRegionsDoNothing)
{
    presets.setCurrentMoment ("kirkas", -1);
    strip.refresh();
    int nameClicks = 0;
    strip.onNameClicked = [&] { ++nameClicks; };

    clickRegion (strip.getNameAreaBounds(), juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (nameClicks, 1);
    EXPECT_EQ (presets.getCurrentMomentName(), "kirkas");

    // The 12 px gaps between the arrows and the slate, and the margins.
    const auto gapLeft = juce::Point<int> (strip.getPreviousBounds().getRight() + 6, strip.getPreviousBounds().getCentreY());
    const auto gapRight = juce::Point<int> (strip.getNextBounds().getX() - 6, strip.getNextBounds().getCentreY());
    for (auto p : { gapLeft, gapRight, juce::Point<int> (2, 2), juce::Point<int> (398, 40) })
    {
        EXPECT_EQ (strip.hitTestRegion (p), MomentStrip::noRegion) << p.toString();
        strip.mouseDown (mouseAt (strip, p, juce::ModifierKeys::leftButtonModifier));
    }
    EXPECT_EQ (nameClicks, 1);
    EXPECT_EQ (presets.getCurrentMomentName(), "kirkas");

    // Without a callback the click is skipped.
    strip.onNameClicked = nullptr;
    clickRegion (strip.getNameAreaBounds());
}

TEST_F (MomentStripTest, FollowsSavesRenamesAndDeletesMadeElsewhere)
{
    int refreshes = 0;
    strip.onRefreshed = [&] { ++refreshes; };

    ASSERT_TRUE (presets.saveMoment ("late night"));
    pumpMessages();
    EXPECT_EQ (strip.getNameText(), "late night");
    EXPECT_EQ (strip.getTierText(), "omat");
    EXPECT_GE (refreshes, 1);

    ASSERT_TRUE (presets.renameMoment ("late night", "early morning"));
    pumpMessages();
    EXPECT_EQ (strip.getNameText(), "early morning");

    // A factory name saved by the user is no factory moment.
    ASSERT_TRUE (presets.saveMoment ("sade"));
    pumpMessages();
    EXPECT_EQ (strip.getNameText(), "sade (oma)");
    EXPECT_EQ (strip.getTierText(), "omat");

    // A strip that is gone hears nothing more.
    {
        MomentStrip second (presets);
        second.onRefreshed = [&] { ++refreshes; };
    }
    const int before = refreshes;
    presets.deleteMoment ("early morning");
    pumpMessages();
    EXPECT_EQ (refreshes, before + 1);
}

TEST_F (MomentStripTest, UndoingALoadAfterARenameShowsTheMomentUnderItsNewName)
{
    writeUserMoment ("aamu");
    writeUserMoment ("ilta");
    auto& undo = processor.undoManager;
    ASSERT_TRUE (presets.loadMoment ("aamu"));
    ASSERT_TRUE (presets.loadMoment ("ilta"));
    ASSERT_TRUE (presets.renameMoment ("aamu", "aamunkoi"));
    pumpMessages();

    ASSERT_TRUE (undo.undo());
    pumpMessages();
    EXPECT_EQ (strip.getNameText(), "aamunkoi") << "a name with a file";
    EXPECT_EQ (strip.getTierText(), "omat");
}

TEST_F (MomentStripTest, LayoutCentresTheRowAndCapsTheSlate)
{
    struct Case
    {
        juce::String name;
        int width;
    };
    const Case cases[] = { { "-", 400 }, { "kelvo", 400 }, { "a moment with a very long name indeed, yes", 300 },
                           { "x", 60 } };
    for (const auto& c : cases)
    {
        presets.setCurrentMoment (c.name, -1);
        strip.setBounds (0, 0, c.width, 80);
        strip.refresh();
        const auto prev = strip.getPreviousBounds(), next = strip.getNextBounds(), area = strip.getNameAreaBounds();
        const auto text = strip.getNameTextBounds(), tier = strip.getTierBounds();
        SCOPED_TRACE (c.name.toStdString());

        EXPECT_EQ (prev.getWidth(), 28);
        EXPECT_EQ (next.getWidth(), 28);
        EXPECT_EQ (area.getX() - prev.getRight(), 12);
        EXPECT_EQ (next.getX() - area.getRight(), 12);
        EXPECT_GE (area.getWidth(), 90);
        EXPECT_LE (area.getWidth(), std::max (90, c.width - 88));
        if (c.width >= area.getWidth() + 80)
            EXPECT_LE (std::abs (prev.getX() - (c.width - next.getRight())), 1) << "centred";
        else
            EXPECT_EQ (prev.getX(), 0) << "too narrow to centre: starts at the left edge";
        EXPECT_EQ (prev.getY(), area.getY());
        EXPECT_GE (area.getHeight(), 35);
        EXPECT_EQ (area.getY() - tier.getBottom(), 6) << "tier label 6 px above the slate";
        EXPECT_LE (std::abs (tier.getCentreX() - area.getCentreX()), 1);
        EXPECT_LE (std::abs (text.getCentreX() - area.getCentreX()), 1);
        EXPECT_LE (text.getWidth(), area.getWidth() - 16);
    }
}

TEST (MomentStripText, TrackedWidthCountsTheTrackingOnce)
{
    const auto plain = sansFont (10.0f);
    const auto kerned = plain.withExtraKerningFactor (0.08f);
    for (auto text : { "omat", "kelvot", "piano", "x", "" })
    {
        const int expected = (int) std::ceil (stringWidth (plain, text))
                           + juce::roundToInt ((float) std::max (0, juce::String (text).length() - 1) * 0.08f * 10.0f);
        EXPECT_EQ (trackedTextWidth (kerned, text, 0.08f), expected) << text;
        EXPECT_EQ (trackedTextWidth (plain, text, 0.08f), expected) << text;
    }
    EXPECT_EQ (trackedTextWidth (plain, "kelvot", 0.0f), (int) std::ceil (stringWidth (plain, "kelvot")));
}

TEST_F (MomentStripTest, HoverFollowsThePointerAndALongNameIsCutShortWithinTheSlate)
{
    strip.mouseMove (mouseAt (strip, strip.getPreviousBounds().getCentre()));
    EXPECT_EQ (strip.getHoverRegion(), MomentStrip::previousRegion);
    EXPECT_EQ (strip.getHoverAnimator (MomentStrip::previousRegion).target, 1.0f);

    strip.mouseMove (mouseAt (strip, strip.getNameAreaBounds().getCentre()));
    EXPECT_EQ (strip.getHoverAnimator (MomentStrip::previousRegion).target, 0.0f);
    EXPECT_EQ (strip.getHoverAnimator (MomentStrip::nameRegion).target, 1.0f);
    EXPECT_EQ (strip.getHoverAnimator (MomentStrip::nextRegion).target, 0.0f);

    strip.mouseExit (mouseAt (strip, { -5, -5 }));
    EXPECT_EQ (strip.getHoverRegion(), MomentStrip::noRegion);
    for (int r : { 1, 2, 3 })
        EXPECT_EQ (strip.getHoverAnimator (r).target, 0.0f);

    // A name wider than the slate (a moment file's name may be far longer than the 40 characters of a typed one)
    // keeps its beginning and an ellipsis within the slate: no ink beyond it, over the next arrow or what lies
    // beside the strip.
    const juce::String longName ("a moment with a name far too long for the slate, as a file may carry it");
    for (const auto& name : { longName, juce::String::repeatedString ("w", 300) })
    {
        presets.setCurrentMoment (name, -1);
        strip.setBounds (0, 0, 300, 80);
        strip.refresh();
        const auto area = strip.getNameAreaBounds();
        const auto shown = strip.getShownNameText();
        EXPECT_EQ (strip.getNameText(), name);
        EXPECT_TRUE (shown.endsWith (juce::String::fromUTF8 ("\xe2\x80\xa6"))) << shown;
        EXPECT_TRUE (name.startsWith (shown.dropLastCharacters (1))) << shown;
        EXPECT_GT (shown.length(), 10) << "as much as fits is kept";
        EXPECT_LE (strip.getNameTextBounds().getRight(), area.getRight() - 8);

        const auto image = strip.createComponentSnapshot (strip.getLocalBounds(), true, 1.0f).convertedToFormat (juce::Image::ARGB);
        const auto ink = paintfixture::strongestPixel (image, strip.getNameTextBounds());
        EXPECT_GT (ink.getAlpha(), 128);
        EXPECT_GT (ink.getRed(), ink.getBlue()) << "the name's amber on the slate";
        // Between the slate and the next arrow's box, and past that box, nothing is drawn at all.
        const auto next = strip.getNextBounds();
        for (const auto& beside : { juce::Rectangle<int> (area.getRight() + 2, area.getY(), next.getX() - area.getRight() - 2, area.getHeight()),
                                    juce::Rectangle<int> (next.getRight(), area.getY(), 300 - next.getRight(), area.getHeight()) })
            EXPECT_LT (paintfixture::strongestPixel (image, beside).getAlpha(), 16) << "ink beside the slate";
    }

    // A name that fits is drawn whole.
    presets.setCurrentMoment ("kelvo", -1);
    strip.refresh();
    EXPECT_EQ (strip.getShownNameText(), "kelvo");
}

// The slate's rim stretches with the slate: every name, whole or cut, keeps clear of it. The rim is found in the
// strip's own drawing with the name hidden (the face's reveal at its start), the name in the difference.
TEST_F (MomentStripTest, EveryNameKeepsClearOfTheSlatesRim)
{
    const juce::String names[] = {
        "usva",
        "the quiet hour before dawn",
        "the long evening by the lake in november",    // 40 characters, as many as the save card takes
        juce::String::repeatedString ("W", 40),
        "a moment with a name far too long for the slate, as a file may carry it",
    };
    const float atStart = 0.0f;
    for (const int width : { 300, 500, 700 })
        for (const auto& name : names)
        {
            SCOPED_TRACE (name + " at " + juce::String (width));
            presets.setCurrentMoment (name, -1);
            strip.setBounds (0, 0, width, 80);
            strip.refresh();
            const auto snapshot = [this] {
                return strip.createComponentSnapshot (strip.getLocalBounds(), true, 1.0f).convertedToFormat (juce::Image::ARGB);
            };
            const auto withName = snapshot();
            revealProgressSource = &atStart;
            const auto slateOnly = snapshot();
            revealProgressSource = nullptr;

            const auto area = strip.getNameAreaBounds();
            int nameLeft = INT_MAX, nameRight = INT_MIN, nameTop = INT_MAX, nameBottom = INT_MIN;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (std::abs (withName.getPixelAt (x, y).getAlpha() - slateOnly.getPixelAt (x, y).getAlpha()) > 24)
                    {
                        nameLeft = std::min (nameLeft, x); nameRight = std::max (nameRight, x);
                        nameTop = std::min (nameTop, y); nameBottom = std::max (nameBottom, y);
                    }
            ASSERT_LE (nameLeft, nameRight) << "no name drawn";

            // The rim: on the rows the name stands on, the innermost strongly inked column of the slate on each
            // side of its middle (its faint wash inside is far below this).
            const int strong = std::max (40, paintfixture::strongestPixel (slateOnly, area).getAlpha() / 2);
            int rimLeft = area.getX(), rimRight = area.getRight() - 1;
            for (int y = nameTop; y <= nameBottom; ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (slateOnly.getPixelAt (x, y).getAlpha() >= strong)
                    {
                        if (x < area.getCentreX())
                            rimLeft = std::max (rimLeft, x);
                        else
                            rimRight = std::min (rimRight, x);
                    }
            EXPECT_GE (nameLeft - rimLeft, 3) << "the name's first letter stands on the rim";
            EXPECT_GE (rimRight - nameRight, 3) << "the name's last letter stands on the rim";
            // Nothing spills past the slate towards the arrows.
            EXPECT_LE (area.getRight(), strip.getNextBounds().getX());
        }
    presets.setCurrentMoment ("kelvo", -1);
    strip.refresh();
    EXPECT_EQ (strip.getShownNameText(), "kelvo");
}

// However far a name stretches the slate across (a short name 0.5 times, the longest the save card takes about 2.3
// times), each of its ends is one clean stroke on the rows between its corners: a narrow run of ink, not a smear of
// horizontal streaks, and as strong as the slate's other lines, at 1x and at 1.6x.
TEST_F (MomentStripTest, TheSlatesEndsStayCleanStrokesHoweverFarANameStretchesIt)
{
    const float atStart = 0.0f;
    revealProgressSource = &atStart; // the name is not drawn yet: the slate alone
    struct Case
    {
        juce::String name;
        float scale;
        int widestRun; // device pixels
    };
    const juce::String longest = "the long evening by the lake in november"; // 40 characters
    const Case cases[] = { { longest, 1.0f, 4 }, { longest, 1.6f, 6 }, { "kelvo", 1.0f, 4 }, { "kelvo", 1.6f, 6 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + " at " + juce::String (c.scale));
        presets.setCurrentMoment (c.name, -1);
        strip.setBounds (0, 0, 700, 80);
        strip.refresh();
        const auto shot = strip.createComponentSnapshot (strip.getLocalBounds(), true, c.scale)
                              .convertedToFormat (juce::Image::ARGB);
        const auto area = (strip.getNameAreaBounds().toFloat() * c.scale).getSmallestIntegerContainer();
        const int strongest = paintfixture::strongestPixel (shot, area).getAlpha();
        ASSERT_GT (strongest, 40) << "no slate drawn";

        for (const bool left : { true, false })
        {
            SCOPED_TRACE (left ? "left end" : "right end");
            const int quarter = area.getWidth() / 4;
            const int x0 = left ? area.getX() : area.getRight() - quarter, x1 = x0 + quarter;
            int widest = 0, weakestPeak = 255;
            for (int y = area.getY() + area.getHeight() / 4; y < area.getBottom() - area.getHeight() / 4; ++y)
            {
                int lo = INT_MAX, hi = INT_MIN, peak = 0;
                for (int x = x0; x < x1; ++x)
                {
                    const int a = shot.getPixelAt (x, y).getAlpha();
                    peak = std::max (peak, a);
                    if (a >= strongest / 4)
                        lo = std::min (lo, x), hi = std::max (hi, x);
                }
                widest = std::max (widest, hi >= lo ? hi - lo + 1 : 0);
                weakestPeak = std::min (weakestPeak, peak);
            }
            EXPECT_LE (widest, c.widestRun) << "the end is smeared across";
            EXPECT_GE (weakestPeak, strongest / 2) << "the end fades out";
        }
    }
    revealProgressSource = nullptr;
}

TEST_F (MomentStripTest, TheTierLabelIsDrawnWhole)
{
    // The tier's box is the tracked width; the font's kerning also follows the last letter, so a label drawn
    // curtailed to the box would lose its last letter ("oma" for "omat").
    const auto tierFont = sansFont (10.0f).withExtraKerningFactor (0.08f);
    for (auto current : { "", "kelvo", "usva" })
    {
        presets.setCurrentMoment (current, -1);
        strip.refresh();
        const auto tier = strip.getTierBounds();
        const auto image = strip.createComponentSnapshot (strip.getLocalBounds(), true, 1.0f)
                               .convertedToFormat (juce::Image::ARGB);
        const auto row = image.getClippedImage (tier.withX (0).withWidth (strip.getWidth()).expanded (0, 2));

        const auto whole = paintfixture::render (200, tier.getHeight() + 4, [&] (juce::Graphics& g) {
            g.setFont (tierFont);
            g.setColour (juce::Colours::white);
            g.drawSingleLineText (strip.getTierText(), 10, juce::roundToInt (tierFont.getAscent()) + 2);
        });
        EXPECT_NEAR (paintfixture::inkBounds (row, 20).getWidth(), paintfixture::inkBounds (whole, 20).getWidth(), 1)
            << strip.getTierText();
        EXPECT_LE (std::abs (paintfixture::inkBounds (row, 20).getCentreX() - tier.getCentreX()), 2);
    }
}

TEST_F (MomentStripTest, NamesTheUserCannotStoreAsTypedShowAsSaved)
{
    struct Case
    {
        juce::String typed;
        bool saves;   // false: nothing is left of the name, nothing is saved and the strip keeps what it showed
    };
    const Case cases[] = {
        { "dusk: a/b?", true },
        { "  padded  ", true },
        { juce::String::repeatedString ("x", 45), true },
        { "kajo", true },
        { "///", false },
        { "   ", false },
    };
    for (const auto& c : cases)
    {
        presets.setCurrentMoment ("kelvo", -1);
        strip.refresh();
        const bool saved = presets.saveMoment (c.typed);
        pumpMessages();
        EXPECT_EQ (saved, c.saves) << c.typed;
        if (! c.saves)
        {
            EXPECT_EQ (strip.getNameText(), "kelvo") << c.typed;
            continue;
        }
        // What the strip shows is the file that was written, and it steps like any user moment.
        EXPECT_EQ (strip.getNameText(), PresetManager::makeMomentName (c.typed)) << c.typed;
        EXPECT_TRUE (PresetManager::getMomentsFolder().getChildFile (strip.getNameText() + ".xml").existsAsFile());
        EXPECT_EQ (strip.getTierText(), "omat");
        EXPECT_LE (strip.getNameText().length(), 40);
        EXPECT_FALSE (strip.getNameText().containsAnyOf (":/?")) << c.typed;
        if (c.typed == "kajo")
        {
            EXPECT_EQ (strip.getNameText(), "kajo (oma)");
        }
    }
}
} // namespace moment_strip_tests
