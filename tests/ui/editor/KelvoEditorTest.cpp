// The editor window over a real processor: createEditor, the layout table with the keyboard shown and hidden at
// three widths, the resize limits, the shortcuts, the bottom scrim and the grain rule around door windows and the
// settings panel, the splash shown once, the 41 ms timer's steps driven through the processor's test hooks, every
// callback of the banner and the settings panel, MIDI learn on the face's knobs, and editors made and destroyed
// while a library loads.
#include "engine/LibraryLocation.h"
#include "processor/Settings.h"
#include "support/AudioAnalysis.h"
#include "support/LibraryFixture.h"
#include "support/PermissionsHeld.h"
#include "support/ProcessorHarness.h"
#include "ui/editor/HouseDialog.h"
#include "ui/editor/IntroSplash.h"
#include "ui/editor/KelvoEditor.h"
#include "tests/ui/PaintFixture.h"
#include "ui/editor/V2TopStrip.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/BackgroundImages.h"
#include "ui/toolkit/KnobComponent.h"
#include "ui/toolkit/WindowRenderer.h"
#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cmath>
#include <sys/stat.h>
#include <cstring>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <vector>

using namespace kelvo::test;

namespace
{
    const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");

    // The editor's shortcuts.
    const juce::KeyPress ctrlZ ('z', juce::ModifierKeys::ctrlModifier, 0);
    const juce::KeyPress ctrlShiftZ ('Z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0);
    const juce::KeyPress ctrlS ('s', juce::ModifierKeys::ctrlModifier, 0);
    const juce::KeyPress ctrlComma (',', juce::ModifierKeys::ctrlModifier, 0);
    const juce::KeyPress escape (juce::KeyPress::escapeKey);

    juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {},
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now,
                                 1, false);
    }

    /** The front-most dialog card on the editor's content, or null. */
    HouseDialog* frontCard (juce::Component& content)
    {
        for (int i = content.getNumChildComponents(); --i >= 0;)
            if (auto* card = dynamic_cast<HouseDialog*> (content.getChildComponent (i)); card != nullptr && card->isVisible())
                return card;
        return nullptr;
    }

    /** The splash's clock for one test, taken away again however the test ends (the next test of the binary
        must not read a clock that has gone). */
    struct SplashClock
    {
        explicit SplashClock (juce::uint32& now) { KelvoEditor::splashClockForTests = [&now] { return now; }; }
        ~SplashClock() { KelvoEditor::splashClockForTests = {}; }
    };

    /** The frontmost child that is not the tooltip window. */
    juce::Component* frontmostBelowTooltips (juce::Component& parent)
    {
        for (int i = parent.getNumChildComponents(); --i >= 0;)
            if (dynamic_cast<juce::TooltipWindow*> (parent.getChildComponent (i)) == nullptr)
                return parent.getChildComponent (i);
        return nullptr;
    }

    /** A processor with an editor made the way a host makes it. The splash is marked as already shown, so that
        it covers nothing, unless a test asks for a first start. */
    struct Rig
    {
        explicit Rig (bool firstStart = false)
        {
            // Written either way: an earlier test in the same process may have shown the splash already.
            writeSetting (SettingsKeys::introShown, ! firstStart);
            open();
        }

        void open()
        {
            auto* made = processor.createEditor();
            editor.reset (dynamic_cast<KelvoEditor*> (made));
            if (editor == nullptr)
                delete made;
        }

        juce::Component* child (const juce::String& id) const { return editor->content.findChildWithID (id); }

        void tick (int times = 1)
        {
            for (int i = 0; i < times; ++i)
                editor->timerCallback();
        }

        KelvoProcessor processor;
        std::unique_ptr<KelvoEditor> editor;
    };

    /** A small library of synthetic recordings in the layout the engine loads. */
    juce::File writeFixtureLibrary (const juce::File& root)
    {
        LibraryFixture fixture (root);
        fixture.addMicTrio ("normal", "C4_v64_rr1.flac", SampleSpec::sine (261.6, 0.5f, 24000), 12, 40);
        fixture.addMicTrio ("normal", "A4_v100_rr1.flac", SampleSpec::sine (440.0, 0.5f, 24000), 12, 40);
        return root;
    }

    bool waitForLoadEnd (KelvoProcessor& p)
    {
        return pumpUntil ([&] { return ! p.samplerEngine.loading.load(); }, 20000);
    }

    /** Draws a frame of the splash with its picture at hand: the first starts its course, the first after it
        starts leaving starts its exit's fade. */
    void drawSplashFrame (juce::Component& splash)
    {
        waitForBackgroundImages();
        splash.createComponentSnapshot ({ 0, 0, 1, 1 }, true, 1.0f);
    }

    juce::File scratch (const juce::String& name)
    {
        auto f = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name);
        f.createDirectory();
        return f;
    }

}

//==============================================================================
TEST (KelvoEditorWindow, CreateEditorMakesTheEditorAtTheDesignSizeWithItsLimits)
{
    Rig rig;
    ASSERT_NE (rig.editor, nullptr) << "createEditor must return a KelvoEditor";
    EXPECT_EQ (rig.editor->getWidth(), 1134);
    EXPECT_EQ (rig.editor->getHeight(), 680);
    EXPECT_TRUE (rig.editor->isResizable());
    EXPECT_TRUE (rig.editor->isTimerRunning());
    EXPECT_EQ (rig.editor->getTimerInterval(), 41);

    auto* c = rig.editor->getConstrainer();
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->getMinimumWidth(), 907);
    EXPECT_EQ (c->getMinimumHeight(), 544);
    EXPECT_EQ (c->getMaximumWidth(), 1814);
    EXPECT_EQ (c->getMaximumHeight(), 1088);
    EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), 1134.0 / 680.0);

    // A drag of the corner beyond either limit stops at it with the aspect ratio kept.
    struct Drag { juce::Rectangle<int> wanted; int width, height; };
    for (const auto& drag : { Drag { { 0, 0, 3000, 1300 }, 1814, 1088 }, Drag { { 0, 0, 500, 500 }, 907, 544 },
                              Drag { { 0, 0, 1500, 700 }, 1500, 899 } })
    {
        auto r = drag.wanted;
        c->checkBounds (r, rig.editor->getBounds(), {}, false, false, true, true);
        EXPECT_NEAR (r.getWidth(), drag.width, 1) << drag.wanted.toString();
        EXPECT_NEAR (r.getHeight(), drag.height, 1) << drag.wanted.toString();
    }

    // The generic editor is gone: every named child is there under its member name.
    for (const char* id : { "background", "statusBar", "libraryBanner", "settingsPanel", "settingsButton", "filmGrain",
                            "keyboard", "keysButton", "face", "bottomScrim" })
        EXPECT_NE (rig.child (id), nullptr) << id;
    EXPECT_EQ (rig.editor->content.getParentComponent(), rig.editor.get());
    // The grain lies over everything in the content but the tooltip window, which JUCE keeps always on top.
    EXPECT_EQ (frontmostBelowTooltips (rig.editor->content), &rig.editor->filmGrain);
}

TEST (KelvoEditorWindow, LayoutTableWithTheKeyboardShownAndHiddenAtThreeWidths)
{
    Rig rig;
    auto& e = *rig.editor;

    struct Row
    {
        const char* id;
        juce::Rectangle<int> shown, hidden;
    };
    const juce::Rectangle<int> full { 0, 0, 1134, 680 };
    const Row rows[] = {
        { "background", full, full },
        { "keyboard", { 16, 615, 1102, 65 }, { 0, 0, 0, 0 } },
        { "keysButton", { 1056, 585, 46, 30 }, { 1056, 650, 46, 30 } },
        { "settingsButton", { 978, 585, 72, 30 }, { 978, 650, 72, 30 } },
        { "statusBar", { 0, 585, 978, 30 }, { 0, 650, 978, 30 } },
        { "face", { 0, 0, 1134, 585 }, { 0, 0, 1134, 650 } },
        { "bottomScrim", { 0, 585, 1134, 95 }, { 0, 650, 1134, 30 } },
        { "libraryBanner", { 32, 513, 592, 40 }, { 32, 578, 592, 40 } },
        { "filmGrain", full, full },
    };

    for (const int width : { 907, 1134, 1814 })
    {
        SCOPED_TRACE (width);
        e.setSize (width, juce::roundToInt (width * 680.0 / 1134.0));
        for (const bool keyboardShown : { true, false })
        {
            SCOPED_TRACE (keyboardShown ? "keyboard shown" : "keyboard hidden");
            if (e.keyboardVisible != keyboardShown)
            {
                e.keysButton.triggerClick();
                ASSERT_TRUE (pumpUntil ([&] { return e.keyboardVisible == keyboardShown; }, 2000));
            }
            EXPECT_EQ (e.keysButton.getToggleState(), keyboardShown);

            const auto transform = e.content.getTransform();
            EXPECT_FLOAT_EQ (transform.mat00, (float) width / 1134.0f);
            EXPECT_FLOAT_EQ (transform.mat11, (float) width / 1134.0f);
            EXPECT_FLOAT_EQ (transform.mat01, 0.0f);
            EXPECT_EQ (e.content.getBounds(), full);

            for (const auto& row : rows)
                EXPECT_EQ (rig.child (row.id)->getBounds(), keyboardShown ? row.shown : row.hidden) << row.id;

            EXPECT_EQ (e.keyboard.isVisible(), keyboardShown);
            if (keyboardShown)
            {
                EXPECT_FLOAT_EQ (e.keyboard.getKeyWidth(), 1102.0f / 52.0f);
            }
        }
        // Back to the keyboard shown for the next width.
        e.keysButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return e.keyboardVisible; }, 2000));
    }

    // The keyboard covers the piano's 88 keys from A0.
    EXPECT_EQ (e.keyboard.getRangeStart(), 21);
    EXPECT_EQ (e.keyboard.getRangeEnd(), 108);
    EXPECT_EQ (e.keyboard.getLowestVisibleKey(), 21);

    // The settings panel covers the design while open and keeps its bounds once closed.
    e.toggleSettingsPanel();
    EXPECT_EQ (e.settingsPanel.getBounds(), full);
    e.toggleSettingsPanel();
    EXPECT_FALSE (e.settingsPanel.isVisible());
    EXPECT_EQ (e.settingsPanel.getBounds(), full);
}

TEST (KelvoEditorWindow, PaintFillsTheWindowGround)
{
    Rig rig;
    juce::Image image (juce::Image::ARGB, 8, 8, true);
    {
        juce::Graphics g (image);
        rig.editor->paint (g);
    }
    EXPECT_EQ (image.getPixelAt (3, 3).getARGB(), 0xff141008u);
}

namespace
{
    /** The editor as a host holds it (a child of the host's component), its pictures decoded and its face revealed:
        the window whose kept image beneath the grain the tests below look at. */
    struct HeldEditor
    {
        HeldEditor()
        {
            waitForBackgroundImages();
            holder.addAndMakeVisible (editor());
            editor().face.getRevealDriver().finish();
        }
        ~HeldEditor() { holder.removeChildComponent (rig.editor.get()); }

        KelvoEditor& editor() { return *rig.editor; }
        GrainComposite* composite() { return dynamic_cast<GrainComposite*> (editor().getCachedComponentImage()); }

        Rig rig;
        juce::Component holder;
    };
}

TEST (KelvoEditorWindow, TheGrainsKeptImageDrawsTheWindowsOwnPixels)
{
    // The window as a host holds it (the editor a child of the host's component) drawn with the editor's kept
    // image beneath the grain, by JUCE's renderer and by the window's (which copies the kept frame), against the
    // editor painted as it paints without it: pixel for pixel the same at the design size and at 1.6x (the resize corner lies above the grain and is painted as usual), at rest, on grain
    // ticks (which render nothing beneath again), after a change beneath the grain, with a door window and with
    // the drawer open.
    HeldEditor held;
    auto& e = held.editor();
    auto& holder = held.holder;
    auto* composite = held.composite();
    ASSERT_NE (composite, nullptr);

    const auto kept = [&] { return holder.createComponentSnapshot (holder.getLocalBounds(), true, 1.0f); };
    // As the standalone's window draws it: through the renderer that copies the kept frame onto the window.
    const auto keptThroughWindowRenderer = [&]
    {
        juce::Image image (juce::Image::ARGB, holder.getWidth(), holder.getHeight(), true);
        WindowRenderer renderer (image, {}, juce::RectangleList<int> (image.getBounds()));
        juce::Graphics g (renderer);
        holder.paintEntireComponent (g, true);
        return image;
    };
    const auto differingRows = [] (const juce::Image& first, const juce::Image& second)
    {
        const juce::Image::BitmapData a (first, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (second, juce::Image::BitmapData::readOnly);
        int rows = 0;
        for (int y = 0; y < a.height; ++y)
            rows += std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (a.width * a.pixelStride)) != 0;
        return rows;
    };
    const auto compare = [&] (const char* what)
    {
        SCOPED_TRACE (what);
        const auto withImage = kept();
        juce::Image plain (juce::Image::ARGB, holder.getWidth(), holder.getHeight(), true);
        {
            juce::Graphics g (plain);
            e.paintEntireComponent (g, false); // the editor's own painting, past its kept image
        }
        EXPECT_EQ (differingRows (withImage, plain), 0);
        EXPECT_EQ (differingRows (keptThroughWindowRenderer(), plain), 0) << "through the window's renderer";
        return withImage;
    };

    for (const int width : { KelvoEditor::designWidth, KelvoEditor::maxWidth })
    {
        SCOPED_TRACE (width);
        e.setSize (width, juce::roundToInt (width * (double) KelvoEditor::designHeight / KelvoEditor::designWidth));
        holder.setSize (e.getWidth(), e.getHeight());
        ASSERT_TRUE (e.resizableCorner != nullptr && e.resizableCorner->isVisible());
        const auto atRest = compare ("at rest");
        const int renders = composite->renderCount;

        // Ticks show other frames of the grain without rendering the image beneath again.
        e.filmGrain.timerCallback();
        const auto ticked = compare ("the first tick");
        e.filmGrain.timerCallback();
        compare ("the next tick");
        EXPECT_EQ (composite->renderCount, renders) << "a grain tick rendered the window beneath it again";
        bool grainMoved = false;
        for (int y = 0; y < ticked.getHeight() && ! grainMoved; y += 3)
            for (int x = 0; x < ticked.getWidth() && ! grainMoved; ++x)
                grainMoved = ticked.getPixelAt (x, y) != atRest.getPixelAt (x, y);
        EXPECT_TRUE (grainMoved);

        // A change beneath the grain is rendered into the kept image, between ticks and on one.
        e.statusBar.setChordText ("C major at " + juce::String (width));
        compare ("after the chord text changed");
        EXPECT_GT (composite->renderCount, renders);
        e.statusBar.setChordText ("D minor at " + juce::String (width));
        e.filmGrain.timerCallback();
        compare ("a change and a tick");
    }

    e.setSize (KelvoEditor::designWidth, KelvoEditor::designHeight);
    holder.setSize (e.getWidth(), e.getHeight());
    e.face.openDoor (1);
    pumpMessages (100);
    compare ("a door window open");
    e.face.closeAll();
    e.face.toggleDrawer();
    pumpMessages (100);
    compare ("the drawer open");
}

TEST (KelvoEditorWindow, TheFilmGrainPaintsNothingWhereTheRestingTextIs)
{
    // The resting text's boxes (every glyph's box the resting editor draws over the factory moments, grown by the
    // dust's clearance) come embedded with the pictures; the editor's grain paints nothing inside them in any of its
    // frames, at the design size and at 1.6x, and its dots everywhere else.
    HeldEditor held;
    auto& grain = held.editor().filmGrain;
    const auto& boxes = restingTextBoxes();
    ASSERT_FALSE (boxes.isEmpty());
    ASSERT_EQ (grain.getLocalBounds(), juce::Rectangle<int> (KelvoEditor::designWidth, KelvoEditor::designHeight));

    for (const float scale : { 1.0f, 1.6f })
        for (int frame = 0; frame < (int) grain.frames.size(); ++frame)
        {
            SCOPED_TRACE ("scale " + juce::String (scale) + ", frame " + juce::String (frame));
            grain.frameIndex = frame;
            juce::Image image (juce::Image::ARGB, juce::roundToInt (grain.getWidth() * scale),
                               juce::roundToInt (grain.getHeight() * scale), true);
            {
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale (scale));
                grain.paintEntireComponent (g, false);
            }
            // A device pixel lies in the text when it and the pixels around it lie within the boxes: the clip the
            // grain is painted through is rounded to whole device pixels, which at 1.6x may shade one at a box's edge.
            const auto inBoxes = [&] (int x, int y)
            {
                const auto around = juce::Rectangle<float> ((float) x - 1.0f, (float) y - 1.0f, 3.0f, 3.0f)
                                        .transformedBy (juce::AffineTransform::scale (1.0f / scale));
                return boxes.containsRectangle (around.getSmallestIntegerContainer());
            };
            const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
            int inText = 0, elsewhere = 0;
            juce::String firstInText;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (const int alpha = data.getPixelColour (x, y).getAlpha(); alpha > 0)
                    {
                        const bool inBox = inBoxes (x, y);
                        ++(inBox ? inText : elsewhere);
                        if (inBox && firstInText.isEmpty())
                            firstInText << "alpha " << alpha << " at " << x << ", " << y;
                    }
            EXPECT_EQ (inText, 0) << firstInText;
            EXPECT_GT (elsewhere, 2000);
        }
}

TEST (KelvoEditorWindow, ADoorWindowOpensOverWhatTheWindowShowed)
{
    // A door window's backdrop comes from the window's kept image beneath the grain (brought up to date first)
    // rather than from drawing the editor again: it must show what a fresh drawing of the editor behind the window
    // shows, at the design size and at 1.6x, after a change beneath that the window has not shown yet.
    HeldEditor held;
    auto& e = held.editor();
    auto& holder = held.holder;
    auto* composite = held.composite();
    ASSERT_NE (composite, nullptr);
    auto& window = e.face.getResponseWindow();
    ASSERT_FALSE (window.isVisible());

    for (const int width : { KelvoEditor::designWidth, KelvoEditor::maxWidth })
    {
        SCOPED_TRACE (width);
        e.setSize (width, juce::roundToInt (width * (double) KelvoEditor::designHeight / KelvoEditor::designWidth));
        holder.setSize (e.getWidth(), e.getHeight());
        holder.createComponentSnapshot (holder.getLocalBounds(), true, 1.0f); // the window's frame: the image kept
        e.statusBar.setChordText ("C major at " + juce::String (width));    // a change the window has not shown

        const int renders = composite->renderCount;
        const auto taken = snapshotBehind (&window);
        EXPECT_EQ (composite->renderCount, renders + 1) << "the kept image was not brought up to date";
        ASSERT_TRUE (taken.isValid());
        ASSERT_EQ (taken.getBounds(), window.getLocalBounds());

        // The editor drawn afresh behind the window, at the window's own size.
        const auto area = e.content.getLocalArea (window.getParentComponent(), window.getBoundsInParent());
        const auto drawn = e.content.createComponentSnapshot (area, false, 1.0f);
        double difference = 0.0;
        int n = 0;
        for (int y = 0; y < drawn.getHeight(); y += 2)
            for (int x = 0; x < drawn.getWidth(); x += 2)
            {
                const auto a = taken.getPixelAt (x, y), b = drawn.getPixelAt (x, y);
                const int d = std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                              + std::abs (a.getBlue() - b.getBlue());
                difference += d;
                ++n;
            }
        // Resampled from device pixels at 1.6x and without the grain's faint dots: close, not equal; a stale
        // or misplaced image would differ by far more over the chord's row and the face's edges.
        EXPECT_LT (difference / n, 3.0);
    }
}

//==============================================================================
TEST (KelvoEditorShortcuts, UndoAndRedoGoThroughTheProcessorsUndoManager)
{
    Rig rig;
    auto& p = rig.processor;
    auto* gain = p.parameters.getParameter ("masterGain");
    ASSERT_NE (gain, nullptr);
    // The state writes a parameter's first value into its tree outside the undo history: start from a written one.
    gain->setValueNotifyingHost (0.75f);
    pumpMessages (300);
    p.undoManager.clearUndoHistory();
    const float before = gain->getValue();

    p.undoManager.beginNewTransaction();
    gain->setValueNotifyingHost (0.25f);
    // The parameter state writes its tree (and so the undo history) from its own timer.
    ASSERT_TRUE (pumpUntil ([&] { return p.undoManager.canUndo(); }, 3000));
    const float changed = gain->getValue();

    const juce::KeyPress ctrlZ ('z', juce::ModifierKeys::ctrlModifier, 0);
    const juce::KeyPress ctrlShiftZ ('Z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0);

    EXPECT_TRUE (rig.editor->keyPressed (ctrlZ));
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (gain->getValue() - before) < 1e-4f; }, 3000));
    EXPECT_TRUE (p.undoManager.canRedo());

    EXPECT_TRUE (rig.editor->keyPressed (ctrlShiftZ));
    // Back to the value as the state stored it (snapped to the parameter's step).
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (gain->getValue() - changed) < 1e-4f; }, 3000));
    EXPECT_NEAR (changed, 0.25f, 1e-3f);
}

TEST (KelvoEditorShortcuts, CtrlSSavesTheCurrentMomentAndAFactoryOneAsItsOwnCopy)
{
    Rig rig;
    auto& presets = *rig.processor.presetManager;
    const auto folder = PresetManager::getMomentsFolder();

    // No current moment: nothing to save under.
    presets.setCurrentMomentName ({});
    const int filesBefore = folder.getNumberOfChildFiles (juce::File::findFiles, "*.xml");
    EXPECT_TRUE (rig.editor->keyPressed (ctrlS));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.xml"), filesBefore);

    // A factory moment is saved beside it as the user's own copy, which becomes current.
    presets.setCurrentMomentName ("hiljaa");
    EXPECT_TRUE (rig.editor->keyPressed (ctrlS));
    EXPECT_TRUE (folder.getChildFile ("hiljaa (oma).xml").existsAsFile());
    EXPECT_EQ (presets.getCurrentMomentName(), "hiljaa (oma)");

    // A user moment is saved under its own name, with the parameters as they are now.
    presets.setCurrentMomentName ("evening");
    rig.processor.parameters.getParameter ("masterGain")->setValueNotifyingHost (0.5f);
    EXPECT_TRUE (rig.editor->keyPressed (ctrlS));
    const auto saved = juce::parseXML (folder.getChildFile ("evening.xml"));
    ASSERT_NE (saved, nullptr);
    EXPECT_TRUE (saved->toString().contains ("masterGain"));
    EXPECT_EQ (presets.getCurrentMomentName(), "evening");
}

// ctrl+S on a factory moment writes its " (oma)" copy: an earlier copy is another moment, replaced only when the
// card's answer says so; the copy saved over itself asks nothing.
TEST (KelvoEditorShortcuts, CtrlSAsksBeforeReplacingAnEarlierCopy)
{
    Rig rig;
    auto& e = *rig.editor;
    auto& presets = *rig.processor.presetManager;
    const auto folder = PresetManager::getMomentsFolder();
    auto* gain = dynamic_cast<juce::RangedAudioParameter*> (rig.processor.parameters.getParameter ("masterGain"));
    ASSERT_NE (gain, nullptr);

    const auto fingerprints = [&folder]
    {
        std::map<juce::String, juce::String> sums;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
            sums[f.getFileName()] = juce::MD5 (f).toHexString();
        return sums;
    };
    const auto savedGain = [&folder] (const juce::String& moment)
    {
        if (const auto xml = juce::parseXML (folder.getChildFile (moment + ".xml")))
            for (auto* child : xml->getChildIterator())
                if (child->getStringAttribute ("id") == "masterGain")
                    return (float) child->getDoubleAttribute ("value");
        return -1000.0f;
    };

    // The earlier copy, then the factory moment again with other values.
    ASSERT_TRUE (presets.loadMoment ("hiljaa"));
    gain->setValueNotifyingHost (0.3f);
    ASSERT_TRUE (presets.saveMoment ("hiljaa"));
    ASSERT_EQ (presets.getCurrentMomentName(), "hiljaa (oma)");
    ASSERT_TRUE (presets.loadMoment ("hiljaa"));
    gain->setValueNotifyingHost (0.7f);
    const float gainNow = gain->convertFrom0to1 (gain->getValue());
    ASSERT_GT (std::abs (savedGain ("hiljaa (oma)") - gainNow), 0.1f);
    const auto before = fingerprints();

    EXPECT_TRUE (e.keyPressed (ctrlS));
    juce::Component::SafePointer<HouseDialog> card (frontCard (e.content));
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->config.message, juce::String::fromUTF8 ("replace \xe2\x80\x9chiljaa (oma)\xe2\x80\x9d? this can't be undone."));
    EXPECT_EQ (card->confirmButton.getButtonText(), "replace");
    EXPECT_EQ (card->cancelButton.getButtonText(), "cancel");
    EXPECT_EQ (fingerprints(), before);

    card->cancelButton.triggerClick();
    ASSERT_TRUE (drainMessages());
    EXPECT_EQ (card, nullptr);
    EXPECT_EQ (fingerprints(), before); // cancel: not a byte changed
    EXPECT_EQ (presets.getCurrentMomentName(), "hiljaa");

    EXPECT_TRUE (e.keyPressed (ctrlS));
    card = frontCard (e.content);
    ASSERT_NE (card, nullptr);
    card->confirmButton.triggerClick();
    ASSERT_TRUE (drainMessages());
    EXPECT_EQ (frontCard (e.content), nullptr);
    EXPECT_NEAR (savedGain ("hiljaa (oma)"), gainNow, 1e-4f);
    EXPECT_EQ (presets.getCurrentMomentName(), "hiljaa (oma)");
    auto after = fingerprints();
    after["hiljaa (oma).xml"] = before.at ("hiljaa (oma).xml");
    EXPECT_EQ (after, before); // nothing else written

    // The copy is now the current moment: saving it over itself asks nothing.
    gain->setValueNotifyingHost (0.5f);
    EXPECT_TRUE (e.keyPressed (ctrlS));
    EXPECT_EQ (frontCard (e.content), nullptr);
    EXPECT_NEAR (savedGain ("hiljaa (oma)"), gain->convertFrom0to1 (gain->getValue()), 1e-4f);
}

TEST (KelvoEditorShortcuts, CtrlSSaysSoWhenTheMomentsFolderCannotBeWritten)
{
    Rig rig;
    auto& e = *rig.editor;
    auto& presets = *rig.processor.presetManager;
    const auto folder = PresetManager::getMomentsFolder();

    // A card says so, with one button, and nothing becomes current.
    presets.setCurrentMoment ("evening", -1);
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));
    EXPECT_TRUE (e.keyPressed (ctrlS));
    juce::Component::SafePointer<HouseDialog> card (frontCard (e.content));
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->config.message, saveMomentFailureText());
    EXPECT_FALSE (card->cancelButton.isVisible());
    EXPECT_EQ (presets.getCurrentMomentName(), "evening");
    card->confirmButton.triggerClick();
    ASSERT_TRUE (drainMessages());
    EXPECT_EQ (card, nullptr);
    ASSERT_TRUE (folder.deleteFile());
}

TEST (KelvoEditorShortcuts, CtrlCommaTogglesTheSettingsPanelAndOtherKeysAreNotHandled)
{
    Rig rig;
    auto& e = *rig.editor;
    const juce::KeyPress ctrlComma (',', juce::ModifierKeys::ctrlModifier, 0);

    EXPECT_TRUE (e.keyPressed (ctrlComma));
    EXPECT_TRUE (e.settingsOpen);
    EXPECT_TRUE (e.settingsPanel.isVisible());
    EXPECT_TRUE (e.settingsButton.getToggleState());
    EXPECT_TRUE (e.keyPressed (ctrlComma));
    EXPECT_FALSE (e.settingsOpen);
    EXPECT_FALSE (e.settingsPanel.isVisible());
    EXPECT_FALSE (e.settingsButton.getToggleState());

    const juce::KeyPress unhandled[] = {
        juce::KeyPress (','), juce::KeyPress ('z'), juce::KeyPress ('s'), juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0),
        juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0),
        juce::KeyPress ('z', juce::ModifierKeys::altModifier, 0), juce::KeyPress (juce::KeyPress::escapeKey),
    };
    const float gainBefore = rig.processor.parameters.getParameter ("masterGain")->getValue();
    for (const auto& key : unhandled)
        EXPECT_FALSE (e.keyPressed (key)) << key.getTextDescription();
    EXPECT_FALSE (e.settingsOpen);
    EXPECT_EQ (rig.processor.parameters.getParameter ("masterGain")->getValue(), gainBefore);
}

//==============================================================================
TEST (KelvoEditorScrim, FadesInWithADoorWindowAndAClickOnItClosesTheWindow)
{
    Rig rig;
    auto& e = *rig.editor;
    auto& scrim = e.bottomScrim;
    EXPECT_FALSE (scrim.isVisible());
    EXPECT_FALSE (e.filmGrain.stopped);
    EXPECT_TRUE (e.filmGrain.isTimerRunning());

    e.face.openDoor (0);
    ASSERT_TRUE (e.face.anyOverlayOpen());
    EXPECT_TRUE (scrim.shown);
    EXPECT_TRUE (scrim.isVisible());
    EXPECT_FLOAT_EQ (scrim.fade.target, 1.0f);
    EXPECT_EQ (scrim.fade.durationMs, 220);
    // The grain stops under the overlay.
    EXPECT_TRUE (e.filmGrain.stopped);
    EXPECT_FALSE (e.filmGrain.isTimerRunning());

    // Fully faded in, the band is the window ground at half opacity.
    scrim.fade.advance (scrim.fade.startTimeMs + 220);
    EXPECT_FLOAT_EQ (scrim.fade.value, 1.0f);
    EXPECT_EQ (scrim.fillAlpha(), 128);
    juce::Image image (juce::Image::ARGB, 20, 10, true);
    {
        juce::Graphics g (image);
        scrim.paint (g);
    }
    const auto pixel = image.getPixelAt (5, 5);
    EXPECT_EQ (pixel.getAlpha(), 128);
    EXPECT_NEAR (pixel.getRed(), 0x14, 2);
    EXPECT_NEAR (pixel.getGreen(), 0x10, 2);
    EXPECT_NEAR (pixel.getBlue(), 0x0b, 2);

    // A click anywhere on the band closes the door window; the band fades out (120 ms) and hides at the end.
    scrim.mouseDown (mouseAt (scrim, { 500.0f, 40.0f }));
    EXPECT_FALSE (e.face.anyOverlayOpen());
    EXPECT_FALSE (scrim.shown);
    EXPECT_EQ (scrim.fade.durationMs, 120);
    EXPECT_FLOAT_EQ (scrim.fade.target, 0.0f);
    EXPECT_TRUE (scrim.isVisible()); // still fading
    scrim.fade.advance (scrim.fade.startTimeMs + 120);
    EXPECT_FALSE (scrim.isVisible());
    EXPECT_FALSE (e.filmGrain.stopped);
    EXPECT_TRUE (e.filmGrain.isTimerRunning());
}

TEST (KelvoEditorScrim, AlphaFollowsTheFadeValue)
{
    KelvoEditor::BottomBandScrim scrim;
    struct Case { float fade; int alpha; };
    for (const auto& c : { Case { 0.0f, 0 }, Case { 0.5f, 64 }, Case { 1.0f, 128 }, Case { 3.0f, 255 }, Case { -1.0f, 0 } })
    {
        scrim.fade.value = c.fade;
        EXPECT_EQ (scrim.fillAlpha(), c.alpha) << c.fade;
    }

    // Shown and hidden at once, without a fade.
    scrim.setShownImmediately (true);
    EXPECT_TRUE (scrim.isVisible());
    EXPECT_FLOAT_EQ (scrim.fade.value, 1.0f);
    EXPECT_FALSE (scrim.fade.isEasing());
    scrim.setShownImmediately (false);
    EXPECT_FALSE (scrim.isVisible());
    EXPECT_FLOAT_EQ (scrim.fade.value, 0.0f);
}

TEST (KelvoEditorScrim, SettingsPanelOverAnOpenDoorSwitchesTheScrimAtOnceAndKeepsTheGrainStopped)
{
    Rig rig;
    auto& e = *rig.editor;
    e.face.openDoor (1);
    ASSERT_TRUE (e.bottomScrim.shown);

    e.toggleSettingsPanel();
    EXPECT_TRUE (e.settingsOpen);
    EXPECT_FALSE (e.bottomScrim.isVisible());
    EXPECT_FALSE (e.bottomScrim.fade.isEasing());
    EXPECT_TRUE (e.filmGrain.stopped);
    EXPECT_TRUE (e.face.isVisible());
    // The panel lies over the face, the grain over the panel.
    const auto& children = e.content.getChildren();
    EXPECT_GT (children.indexOf (&e.settingsPanel), children.indexOf (&e.face));
    EXPECT_EQ (frontmostBelowTooltips (e.content), &e.filmGrain);

    e.toggleSettingsPanel();
    EXPECT_FALSE (e.settingsOpen);
    EXPECT_TRUE (e.bottomScrim.isVisible()); // the door is still open
    EXPECT_FLOAT_EQ (e.bottomScrim.fade.value, 1.0f);
    EXPECT_TRUE (e.filmGrain.stopped);

    // Settings alone stop the grain too; closing them with no overlay restarts it.
    e.face.closeAll();
    e.toggleSettingsPanel();
    EXPECT_TRUE (e.filmGrain.stopped);
    EXPECT_FALSE (e.bottomScrim.isVisible());
    e.toggleSettingsPanel();
    EXPECT_FALSE (e.filmGrain.stopped);
    EXPECT_TRUE (e.filmGrain.isTimerRunning());
}

TEST (KelvoEditorScrim, AnOpenDoorWindowLiesOverTheLibraryBanner)
{
    // The banner stands above the bottom band, where the lower part of a door window's card reaches: while a
    // window is open the card must be what is seen and clicked there, and the banner again once it has closed.
    Rig rig;
    auto& e = *rig.editor;
    rig.tick();
    ASSERT_TRUE (e.libraryBanner.isVisible()); // no library: it asks for one

    const auto isIn = [] (juce::Component* hit, juce::Component& parent)
    { return hit != nullptr && (hit == &parent || parent.isParentOf (hit)); };
    auto& window = e.face.getResponseWindow();

    e.face.openDoor (1);
    const auto overlap = (window.getCardBounds() + window.getPanel().getPosition() + window.getPosition())
                             .getIntersection (e.libraryBanner.getBounds());
    ASSERT_FALSE (overlap.isEmpty());
    EXPECT_TRUE (isIn (e.content.getComponentAt (overlap.getCentre()), window));
    EXPECT_FALSE (isIn (e.content.getComponentAt (overlap.getCentre()), e.libraryBanner));

    e.face.closeAll();
    EXPECT_TRUE (isIn (e.content.getComponentAt (e.libraryBanner.getBounds().getCentre()), e.libraryBanner));
    // The grain stays the frontmost.
    EXPECT_EQ (frontmostBelowTooltips (e.content), &e.filmGrain);
}

//==============================================================================
TEST (KelvoEditorSplash, ShownOnceAndTheKeyIsWrittenWhenItIsPutUp)
{
    juce::uint32 now = 1000;
    const SplashClock clock (now);
    Rig rig (true);
    auto& e = *rig.editor;

    ASSERT_NE (e.splash, nullptr);
    EXPECT_EQ (e.splash->getParentComponent(), &e); // over the content, not in it
    EXPECT_GT (e.getIndexOfChildComponent (e.splash.get()), e.getIndexOfChildComponent (&e.content));
    EXPECT_EQ (e.splash->getBounds(), e.getLocalBounds());
    EXPECT_EQ (e.splash->getComponentID(), "splash");
    e.setSize (907, 544);
    EXPECT_EQ (e.splash->getBounds(), juce::Rectangle<int> (0, 0, 907, 544));

    // Already on disk while the splash still shows.
    {
        juce::PropertiesFile onDisk (getSettingsFileLocation(), makeSettingsOptions());
        EXPECT_TRUE (onDisk.getBoolValue (SettingsKeys::introShown, false));
    }

    // The splash ends by itself; the editor lets go of it through the message queue.
    auto* intro = dynamic_cast<IntroSplash*> (e.splash.get());
    ASSERT_NE (intro, nullptr);
    drawSplashFrame (*intro);
    now += 3400;
    intro->timerCallback();
    drawSplashFrame (*intro);
    now += 1400;
    intro->timerCallback();
    ASSERT_TRUE (intro->isFinished());
    EXPECT_NE (e.splash, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return e.splash == nullptr; }, 2000));

    // A second editor shows none.
    rig.editor.reset();
    rig.open();
    EXPECT_EQ (rig.editor->splash, nullptr);
}

TEST (KelvoEditorSplash, EditorDeletedBeforeTheSplashsRemovalArrivesIsSafe)
{
    juce::uint32 now = 1000;
    const SplashClock clock (now);
    Rig rig (true);
    auto* intro = dynamic_cast<IntroSplash*> (rig.editor->splash.get());
    ASSERT_NE (intro, nullptr);
    drawSplashFrame (*intro);
    intro->startLeaving();
    drawSplashFrame (*intro);
    now += 1400;
    intro->timerCallback(); // posts the removal
    rig.editor.reset();     // and the editor goes before it arrives
    EXPECT_TRUE (drainMessages (2000));
}

//==============================================================================
TEST (KelvoEditorTimer, MetersHoldThenFallOnStatusBarAndMasterOutput)
{
    Rig rig;
    auto& e = *rig.editor;
    auto& master = e.face.getTopStrip().masterOut;

    rig.processor.publishOutputPeaksForTests (0.5f, 0.25f);
    rig.tick();
    EXPECT_FLOAT_EQ (e.statusBar.peakLeft, 0.5f);
    EXPECT_FLOAT_EQ (e.statusBar.peakRight, 0.25f);
    EXPECT_FLOAT_EQ (master.getPeakLeft(), 0.5f);

    rig.processor.publishOutputPeaksForTests (0.0f, 0.0f);
    rig.tick (12);
    EXPECT_FLOAT_EQ (master.getPeakLeft(), 0.5f); // the master output holds 12 ticks
    rig.tick();
    EXPECT_FLOAT_EQ (master.getPeakLeft(), 0.5f * 0.88f);
    rig.tick (11);
    EXPECT_FLOAT_EQ (e.statusBar.peakLeft, 0.5f); // the status bar holds 24
    rig.tick();
    EXPECT_FLOAT_EQ (e.statusBar.peakLeft, 0.5f * 0.88f);

    // And both come to rest at exactly 0.
    rig.tick (100);
    EXPECT_EQ (e.statusBar.peakLeft, 0.0f);
    EXPECT_EQ (e.statusBar.peakRight, 0.0f);
    EXPECT_EQ (master.getPeakLeft(), 0.0f);
}

TEST (KelvoEditorTimer, LoadRefreshesAtMostTwiceASecondAndMpeFollowsTheEngine)
{
    Rig rig;
    auto& bar = rig.editor->statusBar;
    juce::uint32 now = 10000;
    bar.clock = [&now] { return now; };

    rig.processor.publishLoadForTests (0.5f);
    rig.tick();
    EXPECT_NEAR (bar.load, 0.1f, 1e-6f);
    EXPECT_EQ (bar.shownLoad, 100);
    rig.tick();
    EXPECT_EQ (bar.shownLoad, 100); // smoothed further, but within 500 ms of the last refresh
    now += 500;
    rig.tick();
    EXPECT_GT (bar.shownLoad, 100);

    EXPECT_FALSE (bar.mpeActive);
    rig.processor.publishMpeActiveForTests (true);
    rig.tick();
    EXPECT_TRUE (bar.mpeActive);
    rig.processor.publishMpeActiveForTests (false);
    rig.tick();
    EXPECT_FALSE (bar.mpeActive);
}

TEST (KelvoEditorTimer, TuningTextAndTheTemperamentSteppersFollowTheTable)
{
    Rig rig;
    auto& e = *rig.editor;
    auto& table = rig.processor.tuningTable;
    rig.tick();
    EXPECT_EQ (e.statusBar.tuningText, "equal");

    // A change made elsewhere (a moment, the host's session) reaches the readout and the steppers.
    table.setRoot (3);
    table.setTemperament (2);
    rig.tick();
    EXPECT_EQ (e.statusBar.tuningText, "werckmeister iii" + dot + "eb");
    auto& response = e.face.getResponseWindow();
    ASSERT_NE (response.getTemperamentStepper(), nullptr);
    ASSERT_NE (response.getRootStepper(), nullptr);
    EXPECT_EQ (response.getTemperamentStepper()->getIndex(), 2);
    EXPECT_EQ (response.getRootStepper()->getIndex(), 3);
}

TEST (KelvoEditorTimer, ChordTextFromTheKeyboardStateAndFromHostMidi)
{
    Rig rig;
    auto& e = *rig.editor;
    auto& keys = rig.processor.keyboardState;

    struct Case { std::vector<int> notes; juce::String text; };
    const Case cases[] = {
        { { 60, 64, 67 }, "c" },
        { { 52, 55, 60 }, "c/e" },
        { { 48, 60 }, "c3" },
        { { 60, 61, 62, 63, 64 }, "c" + dot + "db" + dot + "d" + dot + "eb" + dot + juce::String::fromUTF8 ("\xe2\x80\xa6") },
        { {}, {} },
    };
    for (const auto& c : cases)
    {
        keys.allNotesOff (0);
        for (int n : c.notes)
            keys.noteOn (1, n, 0.8f);
        rig.tick();
        EXPECT_EQ (e.statusBar.chordText, c.text);
    }

    // With 30 keys held only the lowest 24 name it, but releasing the 30th makes it again.
    keys.allNotesOff (0);
    for (int n = 30; n < 60; ++n)
        keys.noteOn (1, n, 0.8f);
    rig.tick();
    const auto thirty = e.statusBar.chordText;
    e.statusBar.chordText = "stale";
    rig.tick();
    EXPECT_EQ (e.statusBar.chordText, "stale"); // same notes: not made again
    keys.noteOff (1, 59, 0.0f);
    rig.tick();
    EXPECT_EQ (e.statusBar.chordText, thirty);
    keys.allNotesOff (0);

    // Notes the host sends through processBlock reach the readout as well.
    rig.processor.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 90), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 0);
    juce::AudioBuffer<float> audio (2, 512);
    audio.clear();
    rig.processor.processBlock (audio, midi);
    rig.tick();
    EXPECT_EQ (e.statusBar.chordText, "am");
    rig.processor.releaseResources();
}

TEST (KelvoEditorTimer, BannerFollowsTheDownloadersCountersAndTheLoader)
{
    Rig rig;
    auto& banner = rig.editor->libraryBanner;
    constexpr juce::int64 gib = 1LL << 30;

    rig.processor.publishDownloadForTests (DownloadState::downloading, DownloadError::none, 2 * gib, gib, 12 * gib);
    rig.tick();
    EXPECT_EQ (banner.downloadState, (int) DownloadState::downloading);
    EXPECT_EQ (banner.downloadBytesDone, 3 * gib); // done plus in flight
    EXPECT_EQ (banner.downloadTotalBytes, 12 * gib);
    EXPECT_EQ (banner.downloadPercent, 25);

    rig.processor.publishDownloadForTests (DownloadState::failed, DownloadError::stopped, 3 * gib, 0, 12 * gib);
    rig.tick();
    EXPECT_EQ (banner.downloadState, (int) DownloadState::failed);
    EXPECT_EQ (banner.downloadError, (int) DownloadError::stopped);

    rig.processor.publishDownloadForTests (DownloadState::idle, DownloadError::none, 0, 0, 0);
    rig.processor.publishLibraryLoadForTests (0, true, 0.42f);
    rig.tick();
    EXPECT_EQ (banner.loadState, 2);
    EXPECT_EQ (banner.loadPercent, 42);
    EXPECT_TRUE (banner.currentLine().text.contains ("42%"));

    rig.processor.publishLibraryLoadForTests (0, false, 1.0f);
    rig.tick();
    EXPECT_EQ (banner.loadState, 1); // missing

    rig.processor.publishLibraryLoadForTests (12, false, 1.0f);
    rig.tick();
    EXPECT_EQ (banner.loadState, 0);
}

TEST (KelvoEditorTimer, NewerContentIsCheckedOnceAfterEachCompletedLoad)
{
    Rig rig;
    auto& e = *rig.editor;
    const auto library = scratch ("Library");
    const char* const subFolders[] = { "halfspeed/close", "vinyl/close", "atmos/textures/jouset", "atmos/textures/usva" };
    for (const auto* sub : subFolders)
        library.getChildFile (sub).createDirectory();

    struct Case { const char* missing; bool saved; bool update; };
    const Case cases[] = {
        { nullptr, true, false },              // everything there
        { "atmos/textures/usva", true, true }, // the last one missing
        { "halfspeed/close", true, true },     // the first one missing
        { "vinyl/close", false, false },       // no saved path: nothing to test
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.missing != nullptr ? c.missing : "none");
        for (const auto* sub : subFolders)
            library.getChildFile (sub).createDirectory();
        if (c.missing != nullptr)
            library.getChildFile (c.missing).deleteRecursively();
        writeSetting (SettingsKeys::libraryPath, c.saved ? library.getFullPathName() : juce::String());

        // A load starts (the mode clears), then ends (the check runs once).
        rig.processor.publishLibraryLoadForTests (0, true, 0.0f);
        rig.tick();
        EXPECT_FALSE (e.libraryContentChecked);
        EXPECT_FALSE (e.libraryBanner.newerContentMissing);
        rig.processor.publishLibraryLoadForTests (40, false, 1.0f);
        rig.tick();
        EXPECT_TRUE (e.libraryContentChecked);
        EXPECT_EQ (e.libraryBanner.newerContentMissing, c.update);

        // Once checked, the folder is not looked at again until the next load.
        library.getChildFile ("halfspeed/close").deleteRecursively();
        rig.tick();
        EXPECT_EQ (e.libraryBanner.newerContentMissing, c.update);
    }
}

//==============================================================================
TEST (KelvoEditorCallbacks, LocatingAFolderSavesItOnceAndLoadsItEveryTime)
{
    Rig rig;
    auto& p = rig.processor;
    const auto library = writeFixtureLibrary (scratch ("Chosen").getChildFile ("Kelvo Samples"));

    // Through the banner's locate chooser: the folder that holds "Kelvo Samples" is accepted.
    rig.editor->libraryBanner.locateChosen (library.getParentDirectory());
    EXPECT_EQ (loadLibraryPathSetting(), library);
    EXPECT_EQ (p.getLayerLibraryRoot(), library.getFullPathName());
    ASSERT_TRUE (waitForLoadEnd (p));
    EXPECT_GT (p.samplerEngine.soundCount.load(), 0);

    // The same folder again, through the settings panel: the settings file is not written, the load restarts.
    const auto settingsFile = getSettingsFileLocation();
    const auto past = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    ASSERT_TRUE (settingsFile.setLastModificationTime (past));
    const auto* firstLoader = p.samplerEngine.loadThread.get();
    rig.editor->settingsPanel.libraryFolderChosen (library);
    EXPECT_NE (p.samplerEngine.loadThread.get(), firstLoader);
    EXPECT_TRUE (p.samplerEngine.loading.load() || p.samplerEngine.soundCount.load() > 0);
    EXPECT_EQ (settingsFile.getLastModificationTime().toMilliseconds() / 1000, past.toMilliseconds() / 1000);
    ASSERT_TRUE (waitForLoadEnd (p));
    // The panel shows the folder it was just given.
    EXPECT_TRUE (rig.editor->settingsPanel.libraryText.isNotEmpty());
}

TEST (KelvoEditorCallbacks, AFolderWithoutAPlayableSampleIsRefusedByBothChoosersAndNeverSaved)
{
    // The library's folders with nothing the piano can play: nothing in normal/close, or a 0-byte file named like a
    // sample. Each is refused by the banner's and by the settings panel's chooser with the same words, nothing is
    // saved or loaded, and the library in use stays.
    Rig rig;
    auto& p = rig.processor;
    auto& e = *rig.editor;
    const auto library = writeFixtureLibrary (scratch ("InUse").getChildFile ("Kelvo Samples"));
    e.libraryBanner.locateChosen (library);
    ASSERT_EQ (loadLibraryPathSetting(), library);
    ASSERT_TRUE (waitForLoadEnd (p));
    const auto* loaderInUse = p.samplerEngine.loadThread.get();

    const auto hollow = scratch ("Hollow").getChildFile ("Kelvo Samples");
    ASSERT_TRUE (hollow.getChildFile ("normal/close").createDirectory());
    const auto zeroBytes = scratch ("ZeroBytes").getChildFile ("Kelvo Samples");
    ASSERT_TRUE (zeroBytes.getChildFile ("normal/close/C4_v64_rr1.flac").create());

    for (const auto& chosen : { hollow, hollow.getParentDirectory(), zeroBytes, zeroBytes.getParentDirectory() })
    {
        SCOPED_TRACE (chosen.getFullPathName());
        e.libraryBanner.setLoadState (false, false, 0.0f); // the banner's locate is offered while missing
        e.libraryBanner.locateChosen (chosen);
        const auto refusal = juce::String (refusedLibraryFolderMessage) + ": " + pathForPeople (chosen);
        EXPECT_EQ (e.libraryBanner.message, refusedLibraryFolderMessage);
        EXPECT_EQ (e.libraryBanner.messageFolder, pathForPeople (chosen)) << "the folder refused is named";
        EXPECT_EQ (e.libraryBanner.currentLine().text, refusal);

        e.settingsPanel.libraryFolderChosen (chosen);
        EXPECT_EQ (e.settingsPanel.libraryMessage, refusal) << "both choosers say the same";

        EXPECT_EQ (loadLibraryPathSetting(), library);
        EXPECT_EQ (p.samplerEngine.loadThread.get(), loaderInUse) << "no load started";
        EXPECT_EQ (p.getLayerLibraryRoot(), library.getFullPathName());
    }

    // The editor's own adoption refuses such a folder too (one emptied after it was chosen, say).
    e.useLibraryFolder (hollow);
    EXPECT_EQ (loadLibraryPathSetting(), library);
    EXPECT_EQ (p.samplerEngine.loadThread.get(), loaderInUse);
}

TEST (KelvoEditorCallbacks, SettingsPanelActionsReachTheProcessor)
{
    Rig rig;
    auto& p = rig.processor;
    auto& panel = rig.editor->settingsPanel;

    // "cpu eco": the quality limits change at once, without a reload.
    ASSERT_FALSE (p.sympatheticResonance.ecoMode.load());
    panel.ecoToggle.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return p.sympatheticResonance.ecoMode.load(); }, 2000));
    EXPECT_EQ (p.texturePlayer.voiceCount.load(), 8);
    EXPECT_FALSE (p.samplerEngine.loading.load());

    // "host tuning": the MTS-ESP client's follow flag.
    ASSERT_TRUE (p.mtsEspClient.follow.load());
    panel.hostTuningToggle.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! p.mtsEspClient.follow.load(); }, 2000));
    panel.hostTuningToggle.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return p.mtsEspClient.follow.load(); }, 2000));

    // The microphone mode: with no library anywhere the search finds nothing and nothing starts.
    panel.micModeButtons[1].triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return getSettingsFile()->getIntValue (SettingsKeys::micLoadMode) == 1; }, 2000));
    EXPECT_EQ (p.samplerEngine.loadThread, nullptr);
    EXPECT_TRUE (p.getLayerLibraryRoot().isEmpty());

    // With a library saved, changing it again searches and reloads it, without writing the path.
    const auto library = writeFixtureLibrary (scratch ("Saved").getChildFile ("Kelvo Samples"));
    writeSetting (SettingsKeys::libraryPath, library.getFullPathName());
    panel.micModeButtons[2].triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return p.samplerEngine.loadThread != nullptr; }, 2000));
    EXPECT_EQ (p.getLayerLibraryRoot(), library.getFullPathName());
    ASSERT_TRUE (waitForLoadEnd (p));
    EXPECT_GT (p.samplerEngine.soundCount.load(), 0);

    // The panel's close request closes it.
    rig.editor->toggleSettingsPanel();
    ASSERT_TRUE (rig.editor->settingsOpen);
    panel.onClose();
    EXPECT_FALSE (rig.editor->settingsOpen);
    EXPECT_FALSE (panel.isVisible());
}

TEST (KelvoEditorCallbacks, BannerStopAndUpdateButtons)
{
    Rig rig;
    auto& p = rig.processor;
    auto& banner = rig.editor->libraryBanner;

    // The update goes into the saved library folder; without one nothing starts (an empty folder would put the
    // download beside the file system's root).
    ASSERT_TRUE (loadLibraryPathSetting() == juce::File());
    banner.onDownloadUpdate();
    EXPECT_FALSE (p.libraryDownloader.isThreadRunning());
    EXPECT_EQ (p.libraryDownloader.state.load(), (int) DownloadState::idle);

    writeSetting (SettingsKeys::libraryPath, scratch ("Gone").getChildFile ("Kelvo Samples").getFullPathName());
    banner.onDownloadUpdate();
    EXPECT_EQ (p.libraryDownloader.state.load(), (int) DownloadState::idle);

    // With a saved folder the update runs (against the built-in address it fails at once, writing nothing).
    const auto library = scratch ("Library");
    writeSetting (SettingsKeys::libraryPath, library.getFullPathName());
    banner.onDownloadUpdate();
    EXPECT_NE (p.libraryDownloader.state.load(), (int) DownloadState::idle);
    // Stop only raises the exit flag; the run ends by itself.
    banner.onStop();
    EXPECT_TRUE (p.libraryDownloader.threadShouldExit() || ! p.libraryDownloader.isThreadRunning());
    ASSERT_TRUE (waitFor ([&] { return ! p.libraryDownloader.isThreadRunning(); }, 30000));
    EXPECT_EQ (p.libraryDownloader.state.load(), (int) DownloadState::failed);
}

//==============================================================================
namespace
{
    // Under Xvfb a console test binary only gets JUCE's lenient X error handler when it counts as a standalone
    // app; set before main, so that the editor's window can go on the desktop.
    const bool standaloneForX11 = []
    {
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        return true;
    }();


    /** The editor in a window of its own, as the standalone and a host hold it: the window owns the peer, so a
        key that nothing focused takes arrives at the window, not at the editor. Mouse and keys go through the
        peer. */
    struct HostWindow : juce::Component
    {
        explicit HostWindow (KelvoEditor& e) : editor (e)
        {
            addAndMakeVisible (editor);
            editor.setTopLeftPosition (0, 0);
            setSize (editor.getWidth(), editor.getHeight());
        }

        ~HostWindow() override
        {
            juce::ModifierKeys::currentModifiers = {};
            removeChildComponent (&editor);
            if (isOnDesktop())
                removeFromDesktop();
        }

        bool show()
        {
            addToDesktop (juce::ComponentPeer::windowIsTemporary);
            setVisible (true);
            toFront (true);
            return getPeer() != nullptr && pumpUntil ([this] { return isShowing(); }, 2000);
        }

        juce::Point<float> at (juce::Component& child, juce::Point<int> local)
        {
            return getLocalPoint (&child, local).toFloat();
        }
        juce::Point<float> centreOf (juce::Component& child) { return at (child, child.getLocalBounds().getCentre()); }

        void send (juce::Point<float> position, juce::ModifierKeys mods)
        {
            eventTime += 20;
            juce::Desktop::setMousePosition (localPointToGlobal (position).roundToInt());
            juce::ModifierKeys::currentModifiers = mods;
            getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                         juce::MouseInputSource::defaultPressure, 0.0f, eventTime);
        }
        void press (juce::Point<float> p)
        {
            send (p, {});
            send (p, juce::ModifierKeys::leftButtonModifier);
        }
        void dragTo (juce::Point<float> p) { send (p, juce::ModifierKeys::leftButtonModifier); }
        void release (juce::Point<float> p) { send (p, {}); }
        void click (juce::Point<float> p)
        {
            press (p);
            release (p);
        }
        /** A wheel event there, afterMs after the event before (by the events' own times, which the controls
            read). */
        void wheel (juce::Point<float> position, float deltaY, juce::int64 afterMs)
        {
            eventTime += afterMs;
            juce::Desktop::setMousePosition (localPointToGlobal (position).roundToInt());
            juce::MouseWheelDetails details {};
            details.deltaY = deltaY;
            getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, position, eventTime, details);
        }

        /** A key as the window's peer delivers it: to the focused component, or to the window when none is. */
        bool key (const juce::KeyPress& k)
        {
            juce::ModifierKeys::currentModifiers = k.getModifiers();
            const bool used = getPeer()->handleKeyPress (k);
            juce::ModifierKeys::currentModifiers = {};
            return used;
        }

        KelvoEditor& editor;
        juce::int64 eventTime = juce::Time::currentTimeMillis();
    };

    /** A processor and its editor in a window on the desktop; the undo history starts empty. */
    struct DesktopRig : Rig
    {
        explicit DesktopRig (bool firstStart = false) : Rig (firstStart)
        {
            window = std::make_unique<HostWindow> (*editor);
            shown = standaloneForX11 && window->show();
            pumpMessages (100);
            processor.undoManager.clearUndoHistory();
        }
        ~DesktopRig() { window.reset(); }

        float value (const juce::String& id) { return processor.parameters.getParameter (id)->getValue(); }
        juce::String stripName() { return editor->face.getTopStrip().momentStrip.getNameText(); }

        std::unique_ptr<HostWindow> window;
        bool shown = false;
    };
}

// The editor on the desktop at its first start, painted by its window: from the splash's first frame to its last,
// idle or fading after a click through the peer, the editor's content (the face and everything on it) is painted
// once, into the image the exit's first frame takes, however its own timers ask it to repaint meanwhile. The
// splash runs on a clock the test moves.
TEST (KelvoEditorSplash, TheFaceIsPaintedOnceFromTheSplashsFirstFrameToItsLast)
{
    juce::uint32 now = 1000;
    const SplashClock clock (now);
    DesktopRig rig (true);
    ASSERT_TRUE (rig.shown);
    auto& e = *rig.editor;
    auto* intro = dynamic_cast<IntroSplash*> (e.splash.get());
    ASSERT_NE (intro, nullptr);

    /** Painted whenever anything of the content beneath it is: it lies in front of all of it. */
    struct PaintCounter : juce::Component
    {
        void paint (juce::Graphics&) override { ++paints; }
        int paints = 0;
    } content;
    content.setInterceptsMouseClicks (false, false);
    e.content.addAndMakeVisible (content);
    content.setBounds (e.content.getLocalBounds());
    int paintsWhenFinished = -1;
    auto finish = std::move (intro->onFinished);
    intro->onFinished = [&, finish] {
        paintsWhenFinished = content.paints;
        finish();
    };

    // The face's paper and dust in: the exit would hold the card for them on the clock the test moves.
    waitForBackgroundImages();
    ASSERT_TRUE (pumpUntil ([&] { return intro->hasStarted(); }, 5000));
    const int atStart = content.paints;
    for (int i = 0; i < 30; ++i) // the card as it stands, its timer and the editor's running
    {
        now += 16;
        pumpMessages (16);
    }
    EXPECT_EQ (content.paints, atStart) << "painted beneath the standing card";

    rig.window->click (rig.window->centreOf (*intro));
    ASSERT_TRUE (pumpUntil ([&] { return intro->isLeaving(); }, 2000));
    ASSERT_TRUE (pumpUntil ([&] { return content.paints > atStart; }, 5000)) << "the exit's image was never taken";
    // The splash is deleted once it has finished: only its callback's note is read from here.
    while (paintsWhenFinished < 0 && now < 1000 + 20000)
    {
        now += 16;
        pumpMessages (16);
    }
    EXPECT_EQ (paintsWhenFinished, atStart + 1) << "painted beneath the fading card";
    e.content.removeChildComponent (&content);
}

// A drag and then a moment load are two undo steps: the first ctrl+Z finds the values after the drag under the
// moment they belong to, the second the values before it; redo gives both back. Mouse and keys through the peer.
TEST (KelvoEditorUndo, ADragAndAMomentLoadAreTwoStepsAndTheStripFollows)
{
    DesktopRig rig;
    ASSERT_TRUE (rig.shown);
    auto& e = *rig.editor;
    auto& w = *rig.window;
    auto& undo = rig.processor.undoManager;
    ASSERT_EQ (rig.stripName(), "kelvo");
    const float started = rig.value ("tone");

    auto& knob = e.face.getToneKnob();
    const auto from = w.centreOf (knob);
    w.press (from);
    for (int i = 1; i <= 10; ++i)
        w.dragTo (from.translated (0.0f, -6.0f * (float) i));
    w.release (from.translated (0.0f, -60.0f));
    pumpMessages (60);
    const float dragged = rig.value ("tone");
    ASSERT_GT (std::abs (dragged - started), 0.1f);

    auto& strip = e.face.getTopStrip().momentStrip;
    w.click (w.at (strip, strip.getNextBounds().getCentre()));
    const auto loadedName = rig.stripName();
    ASSERT_NE (loadedName, "kelvo");
    const float loaded = rig.value ("tone");
    ASSERT_GT (std::abs (loaded - dragged), 0.05f);
    pumpMessages (60);

    struct Step
    {
        const juce::KeyPress& key;
        float tone;
        juce::String moment;
    };
    const Step steps[] = {
        { ctrlZ, dragged, "kelvo" },
        { ctrlZ, started, "kelvo" },
        { ctrlShiftZ, dragged, "kelvo" },
        { ctrlShiftZ, loaded, loadedName },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.key.getTextDescription() + " to " + step.moment);
        EXPECT_TRUE (w.key (step.key));
        EXPECT_TRUE (pumpUntil ([&] { return rig.value ("tone") == step.tone; }, 3000));
        EXPECT_TRUE (pumpUntil ([&] { return rig.stripName() == step.moment; }, 3000)) << rig.stripName();
        EXPECT_EQ (rig.processor.presetManager->getCurrentMomentName(), step.moment);
    }
    EXPECT_FALSE (undo.canRedo());
}

// Turns of the wheel on a knob, seconds apart, are undone one by one with ctrl+Z, whether the pointer rests on the
// knob between them or leaves it; once they are all undone, ctrl+Z changes nothing. A notch of X's mouse wheel (50/256
// of a unit) moves a parameter in hundredths by less than a hundredth, so some notches of a turn move nothing: the
// first of a turn among them. Wheel events and keys through the window's peer.
TEST (KelvoEditorUndo, EachTurnOfTheWheelOnAKnobIsOneCtrlZ)
{
    constexpr float notchOfX = 50.0f / 256.0f;
    constexpr juce::int64 withinATurnMs = 40;
    struct Case
    {
        const char* name;
        bool pointerLeaves;
        juce::int64 pauseMs; // between turns
    };
    for (const auto& c : { Case { "the pointer resting on the knob", false, 1500 },
                           Case { "the pointer leaving the knob", true, 2000 } })
    {
        SCOPED_TRACE (c.name);
        DesktopRig rig;
        ASSERT_TRUE (rig.shown);
        auto& w = *rig.window;
        auto& tone = rig.editor->face.getToneKnob();
        const auto overTone = w.centreOf (tone);
        const juce::Point<float> elsewhere (10.0f, 10.0f); // the window's corner, far from the knob
        const auto toneIs = [&] (float v) { return std::abs (rig.value ("tone") - v) < 1.0e-5f; };

        std::vector<float> turnStarts;
        for (int turn = 0; turn < 3; ++turn)
        {
            juce::int64 pause = turn == 0 ? 0 : c.pauseMs;
            if (c.pointerLeaves && turn > 0)
            {
                w.eventTime += pause / 4;
                w.send (elsewhere, {});
                w.eventTime += pause / 2;
                w.send (overTone, {});
                pause -= pause / 4 + pause / 2 + 40;
            }
            turnStarts.push_back (rig.value ("tone"));
            for (int notch = 0; notch < 5; ++notch)
                w.wheel (overTone, notchOfX, notch == 0 ? pause : withinATurnMs);
            ASSERT_GT (rig.value ("tone"), turnStarts.back() + 0.005f) << "turn " << turn;
        }

        for (int turn = 2; turn >= 0; --turn)
        {
            SCOPED_TRACE ("undoing turn " + juce::String (turn));
            EXPECT_TRUE (w.key (ctrlZ));
            EXPECT_TRUE (pumpUntil ([&] { return toneIs (turnStarts[(size_t) turn]); }, 3000)) << rig.value ("tone");
        }
        EXPECT_FALSE (rig.processor.undoManager.canUndo());
        EXPECT_TRUE (w.key (ctrlZ));
        ASSERT_TRUE (drainMessages (3000));
        EXPECT_TRUE (toneIs (turnStarts.front())) << rig.value ("tone");
    }
}

// The shortcuts answer whichever child has the keyboard focus, or none: real keys through the window's peer after
// an undo that dims the focused knob (the undo of a moment load), with the focus on various children, and after
// the settings panel's folder chooser has run.
TEST (KelvoEditorShortcuts, AnswerWhereverTheFocusIsAfterALargeUndo)
{
    DesktopRig rig;
    ASSERT_TRUE (rig.shown);
    auto& e = *rig.editor;
    auto& w = *rig.window;
    auto& presets = *rig.processor.presetManager;

    // "kajo" dims the tone knob; "kelvo" loaded over it, and the tone knob clicked, which takes the focus.
    ASSERT_TRUE (presets.loadMoment ("kajo"));
    e.face.getTopStrip().momentStrip.refresh();
    rig.processor.undoManager.clearUndoHistory();
    ASSERT_TRUE (presets.loadMoment ("kelvo"));
    e.face.getTopStrip().momentStrip.refresh();
    pumpMessages (60);
    auto& tone = e.face.getToneKnob();
    w.click (w.centreOf (tone));
    ASSERT_TRUE (pumpUntil ([&] { return tone.hasKeyboardFocus (false); }, 2000));

    // The large undo: every value and the moment back to "kajo", whose character dims the focused knob.
    EXPECT_TRUE (w.key (ctrlZ));
    ASSERT_TRUE (pumpUntil ([&] { return rig.stripName() == "kajo"; }, 3000));
    ASSERT_TRUE (pumpUntil ([&] { return juce::String (e.face.getCharacter().title) == "first light"; }, 3000));
    EXPECT_FALSE (tone.hasKeyboardFocus (false));
    EXPECT_FALSE (e.hasKeyboardFocus (true)) << "the focus went nowhere with the dimmed knob";

    EXPECT_TRUE (w.key (ctrlShiftZ));
    EXPECT_TRUE (pumpUntil ([&] { return rig.stripName() == "kelvo"; }, 3000));
    EXPECT_TRUE (w.key (ctrlComma));
    EXPECT_TRUE (e.settingsOpen);
    EXPECT_TRUE (w.key (ctrlComma));
    EXPECT_FALSE (e.settingsOpen);

    // With the focus on other children, or on none.
    auto* gain = rig.processor.parameters.getParameter ("masterGain");
    presets.setCurrentMoment ("evening", -1);
    const auto evening = PresetManager::getMomentsFolder().getChildFile ("evening.xml");
    struct Focus
    {
        const char* where;
        std::function<void()> put;
    };
    const Focus places[] = {
        { "nothing", [] { juce::Component::unfocusAllComponents(); } },
        { "the dynamics knob", [&] { e.face.getDynamicsKnob().grabKeyboardFocus(); } },
        { "the on-screen keyboard", [&] { e.keyboard.grabKeyboardFocus(); } },
        { "the keys button", [&] { e.keysButton.grabKeyboardFocus(); } },
        { "the window", [&] { w.setWantsKeyboardFocus (true); w.grabKeyboardFocus(); } },
    };
    for (const auto& place : places)
    {
        SCOPED_TRACE (place.where);
        // Only this change is in the history, so that the wait below ends when the state has written it.
        rig.processor.undoManager.clearUndoHistory();
        rig.processor.undoManager.beginNewTransaction();
        const float before = gain->getValue();
        gain->setValueNotifyingHost (before > 0.5f ? 0.2f : 0.8f);
        const float after = gain->getValue();
        ASSERT_TRUE (pumpUntil ([&] { return rig.processor.undoManager.canUndo(); }, 3000));
        place.put();
        pumpMessages (20);

        EXPECT_TRUE (w.key (ctrlZ));
        EXPECT_TRUE (pumpUntil ([&] { return gain->getValue() == before; }, 3000));
        EXPECT_TRUE (w.key (ctrlShiftZ));
        EXPECT_TRUE (pumpUntil ([&] { return gain->getValue() == after; }, 3000));
        ASSERT_TRUE (! evening.exists() || evening.deleteFile());
        EXPECT_TRUE (w.key (ctrlS));
        EXPECT_TRUE (evening.existsAsFile());
        EXPECT_TRUE (w.key (ctrlComma));
        EXPECT_TRUE (e.settingsOpen);
        EXPECT_TRUE (w.key (ctrlComma));
        EXPECT_FALSE (e.settingsOpen);
    }
    w.setWantsKeyboardFocus (false);
}

TEST (KelvoEditorShortcuts, EscapeAndCtrlCommaCloseTheSettingsPanelAfterTheFolderChooser)
{
    DesktopRig rig;
    ASSERT_TRUE (rig.shown);
    auto& e = *rig.editor;
    auto& w = *rig.window;
    const auto noLibrary = scratch ("Not A Library");

    for (const auto& close : { escape, ctrlComma })
        for (const auto& chosen : { juce::File(), noLibrary })
        {
            SCOPED_TRACE (close.getTextDescription() + (chosen == juce::File() ? ", chooser cancelled" : ", a folder refused"));
            EXPECT_TRUE (w.key (ctrlComma));
            ASSERT_TRUE (e.settingsOpen);
            ASSERT_TRUE (pumpUntil ([&] { return e.settingsPanel.hasKeyboardFocus (true); }, 2000));

            // The chooser's own window takes the focus and goes; its result then reaches the panel.
            {
                juce::TextEditor chooserWindow;
                chooserWindow.setSize (300, 200);
                chooserWindow.addToDesktop (juce::ComponentPeer::windowIsTemporary);
                chooserWindow.setVisible (true);
                chooserWindow.grabKeyboardFocus();
                ASSERT_TRUE (pumpUntil ([&] { return chooserWindow.hasKeyboardFocus (false); }, 2000));
            }
            e.settingsPanel.libraryFolderChosen (chosen);
            pumpMessages (20);
            EXPECT_FALSE (e.settingsPanel.hasKeyboardFocus (true));
            EXPECT_TRUE (e.settingsOpen);

            EXPECT_TRUE (w.key (close));
            EXPECT_FALSE (e.settingsOpen);
            EXPECT_FALSE (e.settingsPanel.isVisible());
        }
}

//==============================================================================
TEST (KelvoEditorMidiLearn, EveryKnobUnderTheFaceGetsTheManager)
{
    Rig rig;
    auto& e = *rig.editor;

    int knobs = 0;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* knob = dynamic_cast<KnobComponent*> (child))
            {
                ++knobs;
                EXPECT_EQ (knob->midiLearn, &rig.processor.midiLearnManager) << knob->getComponentID();
            }
            walk (*child);
        }
    };
    walk (e.face);
    // At least the five face knobs with the noise knob's three inside it.
    EXPECT_GE (knobs, 7);
    for (auto* knob : e.face.getLearnableKnobs())
        EXPECT_EQ (knob->midiLearn, &rig.processor.midiLearnManager);
    EXPECT_EQ (e.face.getLearnableKnobs().size(), 7u);
}

//==============================================================================
TEST (KelvoEditorLifetime, MadeAndDestroyedRepeatedlyWhileALibraryLoads)
{
    KelvoProcessor processor;
    writeSetting (SettingsKeys::introShown, true);
    const auto library = writeFixtureLibrary (scratch ("Loading").getChildFile ("Kelvo Samples"));

    // A new load starts under every other editor; each editor takes about 2 s to build here, so a few rounds.
    for (int round = 0; round < 6; ++round)
    {
        if (round % 2 == 0)
            processor.samplerEngine.startLoading (library);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto* kelvo = dynamic_cast<KelvoEditor*> (editor.get());
        ASSERT_NE (kelvo, nullptr);
        kelvo->timerCallback();
        pumpMessages (5);
        kelvo->timerCallback();
        if (round == 3)
            kelvo->face.openDoor (2);
        editor.reset();
    }
    ASSERT_TRUE (waitForLoadEnd (processor));
    EXPECT_GT (processor.samplerEngine.soundCount.load(), 0);

    // An editor made after the load sees it at its first tick.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* kelvo = dynamic_cast<KelvoEditor*> (editor.get());
    ASSERT_NE (kelvo, nullptr);
    kelvo->timerCallback();
    EXPECT_EQ (kelvo->libraryBanner.loadState, 0);
    EXPECT_TRUE (kelvo->libraryContentChecked);
}

//==============================================================================
namespace
{
    const juce::KeyPress returnKey (juce::KeyPress::returnKey);

    void type (HostWindow& w, const juce::String& text)
    {
        for (auto c : text)
            w.key (juce::KeyPress (c, {}, c));
    }

    /** A double click as the peer delivers it: two clicks at one point, 20 ms apart. */
    void doubleClick (HostWindow& w, juce::Point<float> at)
    {
        w.click (at);
        w.click (at);
    }

    /** The response window open on the face, its card risen and the focus on it. */
    bool openResponse (DesktopRig& rig)
    {
        auto& response = rig.editor->face.getResponseWindow();
        rig.editor->face.openDoor (1);
        return pumpUntil ([&] { return response.isVisible() && response.hasKeyboardFocus (true); }, 3000)
               && pumpUntil ([&] { return response.getDim() >= 1.0f; }, 3000);
    }

    /** Opens a typed-value editor with a real double click and waits until it holds the focus. */
    bool startTypedValue (HostWindow& w, juce::Point<float> at)
    {
        doubleClick (w, at);
        return pumpUntil ([] {
            return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr;
        }, 2000);
    }

    /** Types a value into the response window's sustain label and ends it with Return. */
    bool typeSustainValue (HostWindow& w, ResponseWindow& response, const char* text)
    {
        if (! startTypedValue (w, w.centreOf (*response.envelopeEditor.findChildWithID ("sustainValueLabel"))))
            return false;
        type (w, text);
        const bool answered = w.key (returnKey);
        pumpMessages (20);
        return answered;
    }
}

// After a typed value, whichever way its editor closed, Escape still closes the door window: the typed-value
// editors of the envelope's values (labels) and of the rows' fill sliders, closed by Return, by Escape and by a
// click on the card away from them. Mouse and keys through the peer.
TEST (KelvoEditorEscape, ClosesTheDoorWindowAfterATypedValue)
{
    DesktopRig rig;
    ASSERT_TRUE (rig.shown);
    auto& e = *rig.editor;
    auto& w = *rig.window;
    auto& response = e.face.getResponseWindow();
    auto* sustain = rig.processor.parameters.getParameter ("sustain");
    auto* tune = rig.processor.parameters.getParameter ("detune");
    ASSERT_NE (sustain, nullptr);
    ASSERT_NE (tune, nullptr);

    struct Control
    {
        const char* what;
        std::function<juce::Point<float>()> valuePoint;
        juce::RangedAudioParameter* parameter;
        const char* typed;
    };
    const Control controls[] = {
        { "the envelope's sustain value",
          [&] { return w.centreOf (*response.envelopeEditor.findChildWithID ("sustainValueLabel")); }, sustain, "40" },
        { "the tune row's value",
          [&] {
              auto& slider = *response.tuneRow.getMainSlider();
              return w.at (slider, { slider.getWidth() - 12, slider.getHeight() / 2 });
          },
          tune, "3" },
    };
    enum class Close { byReturn, byEscape, byClickAway };
    const std::pair<Close, const char*> closings[] = {
        { Close::byReturn, "Return" }, { Close::byEscape, "Escape" }, { Close::byClickAway, "a click away" },
    };

    for (const auto& control : controls)
        for (const auto& [close, how] : closings)
        {
            SCOPED_TRACE (juce::String (control.what) + ", closed by " + how);
            control.parameter->setValueNotifyingHost (control.parameter->getDefaultValue());
            ASSERT_TRUE (openResponse (rig));

            ASSERT_TRUE (startTypedValue (w, control.valuePoint()));
            const float before = control.parameter->getValue();
            type (w, control.typed);
            if (close == Close::byReturn)
                EXPECT_TRUE (w.key (returnKey));
            else if (close == Close::byEscape)
                EXPECT_TRUE (w.key (escape));
            else // on an empty corner of the envelope editor, which takes the focus
                w.click (w.at (response.envelopeEditor, { response.envelopeEditor.getWidth() - 6, 6 }));
            pumpMessages (20);
            ASSERT_EQ (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()), nullptr);
            EXPECT_EQ (response.isVisible() && ! response.isClosing(), true) << "closing the value closed the window";
            if (close == Close::byEscape)
                EXPECT_EQ (control.parameter->getValue(), before);
            else
                EXPECT_NE (control.parameter->getValue(), before);

            EXPECT_TRUE (w.key (escape));
            EXPECT_EQ (e.face.getOpenDoorIndex(), -1);
            EXPECT_TRUE (pumpUntil ([&] { return ! response.isVisible(); }, 3000));
            if (e.face.getOpenDoorIndex() != -1) // leave the next case a closed window
                e.face.closeDoor();
            ASSERT_TRUE (pumpUntil ([&] { return ! response.isVisible(); }, 3000));
        }
}

// As the player met it: a typed value in the response window, its close box, the drawer opened from the moment
// name, a moment saved through the save card (name typed, Return): Escape then closes the drawer.
TEST (KelvoEditorEscape, ClosesTheDrawerAfterAMomentIsSaved)
{
    DesktopRig rig;
    ASSERT_TRUE (rig.shown);
    auto& e = *rig.editor;
    auto& w = *rig.window;
    auto& drawer = e.face.getDrawer();
    auto& response = e.face.getResponseWindow();
    const auto saved = PresetManager::getMomentsFolder().getChildFile ("dusk.xml");
    ASSERT_TRUE (! saved.exists() || saved.deleteFile());

    ASSERT_TRUE (openResponse (rig));
    EXPECT_TRUE (typeSustainValue (w, response, "40"));
    w.click (w.at (response.getPanel(), response.getCloseRect().getCentre()));
    ASSERT_TRUE (pumpUntil ([&] { return ! response.isVisible(); }, 3000));

    auto& strip = e.face.getTopStrip().momentStrip;
    w.click (w.at (strip, strip.getNameTextBounds().getCentre()));
    ASSERT_TRUE (pumpUntil ([&] { return drawer.isVisible() && ! drawer.isOpening(); }, 3000));
    const auto& tiles = drawer.getTiles();
    const auto saveTile = std::find_if (tiles.begin(), tiles.end(), [] (const auto& t) { return t.isSaveTile; });
    ASSERT_NE (saveTile, tiles.end());
    w.click (w.at (drawer.getPanel(), saveTile->bounds.getCentre()));
    ASSERT_TRUE (pumpUntil ([&] { return frontCard (e.content) != nullptr; }, 2000));
    ASSERT_TRUE (pumpUntil ([] {
        return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr;
    }, 2000));
    type (w, "dusk");
    EXPECT_TRUE (w.key (returnKey));
    ASSERT_TRUE (pumpUntil ([&] { return frontCard (e.content) == nullptr && saved.existsAsFile(); }, 3000));
    pumpMessages (20);
    ASSERT_TRUE (drawer.isVisible() && ! drawer.isClosing());

    EXPECT_TRUE (w.key (escape));
    EXPECT_TRUE (drawer.isClosing() || ! drawer.isVisible());
    EXPECT_FALSE (e.face.anyOverlayOpen());
    EXPECT_TRUE (pumpUntil ([&] { return ! drawer.isVisible(); }, 3000));
}

// The settings panel opened over a door window after a typed value: Escape closes the panel, then the window; the
// other shortcuts answer all along. The closing panel hands the focus back to the window, whose own Escape would
// close it; the value typed once more before the last Escape leaves the focus on nothing again, so that the editor
// has to close the window.
TEST (KelvoEditorEscape, ClosesTheSettingsPanelAndThenTheWindowAfterATypedValue)
{
    DesktopRig rig;
    ASSERT_TRUE (rig.shown);
    auto& e = *rig.editor;
    auto& w = *rig.window;
    auto& response = e.face.getResponseWindow();
    auto* sustain = rig.processor.parameters.getParameter ("sustain");
    ASSERT_TRUE (openResponse (rig));
    const float before = sustain->getValue();

    EXPECT_TRUE (typeSustainValue (w, response, "40"));
    EXPECT_NEAR (sustain->convertFrom0to1 (sustain->getValue()), 0.4f, 0.005f);

    ASSERT_TRUE (pumpUntil ([&] { return rig.processor.undoManager.canUndo(); }, 3000));
    EXPECT_TRUE (w.key (ctrlZ));
    EXPECT_TRUE (pumpUntil ([&] { return sustain->getValue() == before; }, 3000))
        << sustain->getValue() << " against " << before;
    EXPECT_TRUE (w.key (ctrlComma));
    ASSERT_TRUE (e.settingsOpen);
    EXPECT_TRUE (w.key (escape));
    EXPECT_FALSE (e.settingsOpen);
    EXPECT_EQ (e.face.getOpenDoorIndex(), 1);
    EXPECT_TRUE (typeSustainValue (w, response, "40"));
    EXPECT_NEAR (sustain->convertFrom0to1 (sustain->getValue()), 0.4f, 0.005f);
    EXPECT_TRUE (w.key (escape));
    EXPECT_EQ (e.face.getOpenDoorIndex(), -1);
    EXPECT_TRUE (pumpUntil ([&] { return ! response.isVisible(); }, 3000));
}

//==============================================================================
namespace
{
    /** The open popup menu's window: JUCE names it "menu" and puts it under the parent the options give, or on the
        desktop when they give none. */
    juce::Component* findMenuWindow (juce::Component& under)
    {
        std::function<juce::Component* (juce::Component&)> search = [&] (juce::Component& c) -> juce::Component*
        {
            for (auto* child : c.getChildren())
            {
                if (child->getName() == "menu" && child->isVisible())
                    return child;
                if (auto* found = search (*child))
                    return found;
            }
            return nullptr;
        };
        if (auto* found = search (under))
            return found;
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* c = juce::Desktop::getInstance().getComponent (i); c->getName() == "menu" && c->isVisible())
                return c;
        return nullptr;
    }

    void rightClick (HostWindow& w, juce::Point<float> at)
    {
        w.send (at, {});
        w.send (at, juce::ModifierKeys::rightButtonModifier);
        w.send (at, {});
    }
}

// Every right-click menu of the editor, opened by a real right click through the peer, comes up inside the editor,
// scaled with it, in the editor's look: the near-black card with its ink frame, not JUCE's default colours. JUCE
// gives a menu's window the menu's own look-and-feel or the default one, so a menu that is not handed the
// editor's look shows slate blue with white type.
TEST (KelvoEditorMenus, EveryRightClickMenuIsDrawnByTheEditorsLook)
{
    DesktopRig rig;
    ASSERT_TRUE (rig.shown);
    auto& e = *rig.editor;
    auto& w = *rig.window;
    // Drawn at 1.25 times the design size: the menus scale with the editor.
    constexpr float scale = 1.25f;
    e.setSize (juce::roundToInt (KelvoEditor::designWidth * scale), juce::roundToInt (KelvoEditor::designHeight * scale));
    w.setSize (e.getWidth(), e.getHeight());
    pumpMessages (20);
    ASSERT_TRUE (rig.processor.presetManager->saveMoment ("night walk"));
    auto& response = e.face.getResponseWindow();
    auto& drawer = e.face.getDrawer();

    struct Menu
    {
        const char* what;
        std::function<bool()> prepare;
        std::function<juce::Point<float>()> where;
    };
    const Menu menus[] = {
        { "the knob's learn and reset menu", [] { return true; }, [&] { return w.centreOf (e.face.getToneKnob()); } },
        { "the envelope editor's resets", [&] { return openResponse (rig); },
          [&] { return w.centreOf (response.envelopeEditor); } },
        { "the velocity curve editor's presets", [&] { return openResponse (rig); },
          [&] { return w.centreOf (response.velocityEditor); } },
        { "the drawer tile's rename and delete",
          [&] {
              if (! drawer.isVisible())
                  e.face.toggleDrawer();
              return pumpUntil ([&] { return drawer.isVisible() && ! drawer.isOpening(); }, 3000);
          },
          [&] {
              for (const auto& tile : drawer.getTiles())
                  if (tile.name == "night walk")
                      return w.at (drawer.getPanel(), tile.bounds.getCentre());
              return juce::Point<float>();
          } },
    };

    for (const auto& m : menus)
    {
        SCOPED_TRACE (m.what);
        ASSERT_TRUE (m.prepare());
        const auto at = m.where();
        ASSERT_FALSE (at.isOrigin());
        rightClick (w, at);
        juce::Component* menu = nullptr;
        ASSERT_TRUE (pumpUntil ([&] { return (menu = findMenuWindow (w)) != nullptr && menu->getHeight() > 0; }, 2000));
        pumpMessages (10);

        EXPECT_EQ (&menu->getLookAndFeel(), &e.getLookAndFeel());
        EXPECT_TRUE (e.content.isParentOf (menu)) << "opened outside the editor";
        EXPECT_NEAR (juce::Component::getApproximateScaleFactorForComponent (menu), scale, 0.01f);

        // What its window draws: the card's near-black ground inside the frame, the ink frame at 4.5 px from the
        // edge, and no white type.
        const auto shot = menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f);
        const juce::Image::BitmapData pixels (shot, juce::Image::BitmapData::readOnly);
        const int midY = shot.getHeight() / 2;
        const auto ground = pixels.getPixelColour (shot.getWidth() - 2, midY);
        EXPECT_LE (juce::jmax (ground.getRed(), ground.getGreen(), ground.getBlue()), 0x14) << ground.toDisplayString (true);
        EXPECT_GE (ground.getRed(), ground.getBlue()) << "a warm black, not a slate: " << ground.toDisplayString (true);
        int frame = 0;
        for (int x = 2; x <= 7; ++x)
            frame = juce::jmax (frame, (int) pixels.getPixelColour (x, midY).getGreen());
        EXPECT_GE (frame, 0x30) << "no ink frame";
        int white = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                if (const auto c = pixels.getPixelColour (x, y); c.getRed() > 0xf0 && c.getGreen() > 0xf0 && c.getBlue() > 0xf0)
                    ++white;
        EXPECT_EQ (white, 0) << "JUCE's default white type";

        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
        EXPECT_TRUE (pumpUntil ([&] { return findMenuWindow (w) == nullptr; }, 2000));
    }
    e.face.closeAll();
}

// A tile whose moment does not load, clicked in the drawer: a saved moment cut off after 300 bytes, a file of random
// bytes, an XML file that holds no moment, and, behind the open drawer's back, a factory file and a user moment
// deleted, a folder put in the place of "kelvo" and a link leading nowhere in the place of "kajo". A card says why,
// and promises that a factory moment comes back at the next start only when nothing at all stands at its path (the
// start-up write leaves anything else alone); the current moment and the face's values stay as they were. A ctrl+S
// afterwards saves the current moment and leaves the cut file alone; only a save to that very name, confirmed as a
// replace, writes over it. Clicks and keys through the window's peer.
TEST (KelvoEditorMoments, ATileThatDoesNotLoadSaysWhyAndNothingWritesOverItUnasked)
{
    DesktopRig rig;
    ASSERT_TRUE (rig.shown);
    auto& e = *rig.editor;
    auto& w = *rig.window;
    auto& presets = *rig.processor.presetManager;
    auto& drawer = e.face.getDrawer();
    auto& strip = e.face.getTopStrip().momentStrip;
    const auto file = [] (const juce::String& name) { return PresetManager::getMomentFile (name); };

    ASSERT_TRUE (presets.saveMoment ("evening"));
    ASSERT_TRUE (presets.saveMoment ("dusk"));
    ASSERT_TRUE (file ("foo").replaceWithText ("<foo/>"));
    juce::MemoryOutputStream noise;
    juce::Random random (6702);
    for (int i = 0; i < 700; ++i)
        noise.writeByte ((char) random.nextInt (256));
    ASSERT_TRUE (file ("static").replaceWithData (noise.getData(), noise.getDataSize()));
    juce::MemoryBlock whole;
    ASSERT_TRUE (file ("evening").loadFileAsData (whole));
    ASSERT_TRUE (file ("evening").replaceWithData (whole.getData(), 300));
    ASSERT_TRUE (presets.loadMoment ("kirkas"));
    strip.refresh();
    pumpMessages (60);
    const float tone = rig.value ("tone");

    const auto gone = [&] (const char* name) { return [&, name] { return file (name).deleteFile(); }; };
    const char* const inItsPlace = "is gone from the moments folder: something else is in its place.";
    struct Case
    {
        const char* name;
        const char* says;
        std::function<bool()> behindTheDrawer; // what changes once the drawer shows the tile
    };
    const Case cases[] = {
        { "evening", "could not be read: its file is damaged. nothing has changed.", {} },
        { "static", "could not be read: its file is damaged. nothing has changed.", {} },
        { "foo", "could not be loaded: its file holds no moment. nothing has changed.", {} },
        { "sade", "is gone from the moments folder. it comes back at the next start.", gone ("sade") },
        { "dusk", "is gone from the moments folder.", gone ("dusk") },
        { "kelvo", inItsPlace, [&] { return file ("kelvo").deleteFile() && file ("kelvo").createDirectory(); } },
        { "kajo", inItsPlace, [&] {
              return file ("kajo").deleteFile() && file ("nowhere").createSymbolicLink (file ("kajo"), false);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        w.click (w.at (strip, strip.getNameTextBounds().getCentre()));
        ASSERT_TRUE (pumpUntil ([&] { return drawer.isVisible() && ! drawer.isOpening(); }, 3000));
        const auto& tiles = drawer.getTiles();
        const auto tile = std::find_if (tiles.begin(), tiles.end(), [&] (const auto& t) { return t.name == c.name; });
        ASSERT_NE (tile, tiles.end());
        if (c.behindTheDrawer)
        {
            ASSERT_TRUE (c.behindTheDrawer());
        }

        w.click (w.at (drawer.getPanel(), tile->bounds.getCentre()));
        ASSERT_TRUE (pumpUntil ([&] { return frontCard (e.content) != nullptr; }, 2000));
        const auto* card = frontCard (e.content);
        EXPECT_EQ (card->config.title, "load");
        EXPECT_EQ (card->config.message, juce::String::fromUTF8 ("\xe2\x80\x9c") + c.name
                                             + juce::String::fromUTF8 ("\xe2\x80\x9d ") + c.says);
        EXPECT_EQ (presets.getCurrentMomentName(), "kirkas");
        EXPECT_EQ (rig.stripName(), "kirkas");
        EXPECT_EQ (rig.value ("tone"), tone);

        EXPECT_TRUE (w.key (returnKey)); // "ok"
        ASSERT_TRUE (pumpUntil ([&] { return frontCard (e.content) == nullptr; }, 2000));
        EXPECT_TRUE (drawer.isVisible());
        EXPECT_TRUE (w.key (escape));
        ASSERT_TRUE (pumpUntil ([&] { return ! drawer.isVisible(); }, 3000));
    }

    // ctrl+S saves the current moment (a factory one: as its " (oma)" copy), not over the cut file.
    EXPECT_TRUE (w.key (ctrlS));
    EXPECT_TRUE (pumpUntil ([&] { return file ("kirkas (oma)").existsAsFile(); }, 2000));
    EXPECT_EQ (file ("evening").getSize(), 300);

    // A session may name the cut file as its moment: ctrl+S then asks before it replaces it.
    presets.restoreCurrentMoment ("evening");
    for (const bool replace : { false, true })
    {
        SCOPED_TRACE (replace ? "replace" : "cancel");
        EXPECT_TRUE (w.key (ctrlS));
        ASSERT_TRUE (pumpUntil ([&] { return frontCard (e.content) != nullptr; }, 2000));
        EXPECT_EQ (frontCard (e.content)->config.confirmLabel, "replace");
        EXPECT_EQ (file ("evening").getSize(), 300);
        EXPECT_TRUE (w.key (replace ? returnKey : escape));
        ASSERT_TRUE (pumpUntil ([&] { return frontCard (e.content) == nullptr; }, 2000));
    }
    EXPECT_TRUE (presets.isReadableMoment ("evening"));
}

// "kelvo" that cannot be read when the processor is made (a folder at its path): the defaults play, and the strip
// says so in the name's place, whole, over kelvo's tier. The arrows step from kelvo's place; undoing that load
// brings the saying back with the defaults. Clicks and keys through the window's peer.
TEST (KelvoEditorMoments, AStartingMomentThatCannotBeReadIsSaidInTheStrip)
{
    const auto kelvo = PresetManager::getMomentFile ("kelvo");
    ASSERT_TRUE (kelvo.getChildFile ("keep").create());
    DesktopRig rig;
    ASSERT_TRUE (rig.shown);
    auto& w = *rig.window;
    auto& strip = rig.editor->face.getTopStrip().momentStrip;
    const juce::String saying ("kelvo could not be read: defaults play");

    EXPECT_EQ (rig.stripName(), saying);
    EXPECT_EQ (strip.getShownNameText(), saying) << "cut short";
    EXPECT_EQ (strip.getTierText(), "piano");
    EXPECT_EQ (rig.processor.presetManager->getCurrentMomentName(), "");

    w.click (w.at (strip, strip.getNextBounds().getCentre()));
    EXPECT_TRUE (pumpUntil ([&] { return rig.stripName() == "hiljaa"; }, 3000)) << rig.stripName();
    EXPECT_TRUE (w.key (ctrlZ));
    EXPECT_TRUE (pumpUntil ([&] { return rig.stripName() == saying; }, 3000)) << rig.stripName();
    auto* tone = rig.processor.parameters.getParameter ("tone");
    EXPECT_TRUE (pumpUntil ([&] { return tone->getValue() == tone->getDefaultValue(); }, 3000));
}

// Moment files that the player may not open for their permissions ("kelvo" when the processor is made, a user's
// moment clicked in the drawer): the strip and the drawer's card say that they cannot be opened, and call nothing
// damaged. What they draw is compared pixel for pixel with a strip and a card drawing the texts written here. Tests
// run as root, which opens a file of mode 000 regardless: PermissionsHeld makes the permissions count for this
// thread, the message thread, while the processor is made and while the tile is clicked. Clicks and keys through the
// window's peer.
TEST (KelvoEditorMoments, AMomentThatCannotBeOpenedIsSaidSoInTheStripAndOnTheDrawersCard)
{
    {
        KelvoProcessor first; // writes the factory set
    }
    const auto file = [] (const juce::String& name) { return PresetManager::getMomentFile (name); };
    ASSERT_TRUE (file ("kirkas").copyFileTo (file ("evening")));
    for (const auto* name : { "kelvo", "evening" })
        ASSERT_EQ (::chmod (file (name).getFullPathName().toRawUTF8(), 0), 0);

    std::unique_ptr<DesktopRig> made;
    {
        const PermissionsHeld held;
        ASSERT_FALSE (held.canOpen (file ("kelvo"))) << "the fault must be real for this thread";
        made = std::make_unique<DesktopRig>();
    }
    auto& rig = *made;
    ASSERT_TRUE (rig.shown);
    auto& e = *rig.editor;
    auto& w = *rig.window;
    auto& presets = *rig.processor.presetManager;
    auto& strip = e.face.getTopStrip().momentStrip;
    auto& drawer = e.face.getDrawer();

    // The strip, whole, in the name's place.
    const juce::String saying ("kelvo cannot be opened: defaults play");
    EXPECT_EQ (rig.stripName(), saying);
    EXPECT_EQ (strip.getShownNameText(), saying) << "cut short";
    {
        const auto nameArea = [&strip] (PresetManager& manager) {
            MomentStrip drawn (manager);
            drawn.setSize (strip.getWidth(), strip.getHeight());
            return drawn.createComponentSnapshot (drawn.getNameAreaBounds(), true, 1.0f);
        };
        ParameterHost host;
        PresetManager another (host.parameters);
        another.setCurrentMoment (saying, -1);
        const auto shown = nameArea (presets);
        EXPECT_TRUE (paintfixture::samePixels (shown, nameArea (another))) << "the strip does not draw \"" << saying << "\"";
        another.setCurrentMoment ("kelvo could not be read: defaults play", -1);
        EXPECT_FALSE (paintfixture::samePixels (shown, nameArea (another)));
    }

    // The drawer's card for a user's moment.
    w.click (w.at (strip, strip.getNameTextBounds().getCentre()));
    ASSERT_TRUE (pumpUntil ([&] { return drawer.isVisible() && ! drawer.isOpening(); }, 3000));
    const auto& tiles = drawer.getTiles();
    const auto tile = std::find_if (tiles.begin(), tiles.end(), [] (const auto& t) { return t.name == "evening"; });
    ASSERT_NE (tile, tiles.end());
    {
        const PermissionsHeld held;
        w.click (w.at (drawer.getPanel(), tile->bounds.getCentre()));
    }
    ASSERT_TRUE (pumpUntil ([&] { return frontCard (e.content) != nullptr; }, 2000));
    const auto quoted = juce::String::fromUTF8 ("\xe2\x80\x9c" "evening" "\xe2\x80\x9d ");
    const auto message = [] (HouseDialog& card) {
        return card.createComponentSnapshot (card.messageArea, true, 1.0f);
    };
    const auto shownCard = message (*frontCard (e.content));
    EXPECT_EQ (frontCard (e.content)->config.title, "load");
    EXPECT_EQ (frontCard (e.content)->config.message,
               quoted + "could not be loaded: its file cannot be opened (check its permissions). nothing has changed.");
    EXPECT_EQ (presets.getCurrentMomentName(), "");
    EXPECT_EQ (rig.stripName(), saying);
    EXPECT_TRUE (w.key (juce::KeyPress (juce::KeyPress::returnKey))); // "ok"
    ASSERT_TRUE (pumpUntil ([&] { return frontCard (e.content) == nullptr; }, 2000));

    // The same card drawing the text written here, and the card of a damaged file.
    for (const auto& [says, same] : { std::pair<const char*, bool> {
                                          "could not be loaded: its file cannot be opened (check its permissions). nothing has changed.", true },
                                      { "could not be read: its file is damaged. nothing has changed.", false } })
    {
        SCOPED_TRACE (says);
        HouseDialog::show (&drawer, { "load", quoted + says, "ok", {}, false, {} }, [] (juce::String) {});
        ASSERT_NE (frontCard (e.content), nullptr);
        EXPECT_EQ (paintfixture::samePixels (shownCard, message (*frontCard (e.content))), same);
        EXPECT_TRUE (w.key (juce::KeyPress (juce::KeyPress::returnKey)));
        ASSERT_TRUE (pumpUntil ([&] { return frontCard (e.content) == nullptr; }, 2000));
    }

    for (const auto* name : { "kelvo", "evening" })
        EXPECT_EQ (::chmod (file (name).getFullPathName().toRawUTF8(), 0644), 0);
}

// After a download failed ("connection lost. press download"), a folder without the library chosen through
// "locate library…" is refused on screen: the refusal replaces the download's error, as it shows when no download
// ran, and stays while the timer goes on feeding the failed state. The folder is not saved. Clicks through the
// window's peer; the folder choosers are answered by the test.
TEST (KelvoEditorBanner, AFolderRefusedAfterAFailedDownloadIsSaidOverTheError)
{
    DesktopRig rig;
    ASSERT_TRUE (rig.shown);
    auto& w = *rig.window;
    auto& banner = rig.editor->libraryBanner;
    rig.processor.libraryDownloader.setServiceBaseUrl ("http://127.0.0.1:9"); // nobody answers there
    rig.processor.libraryDownloader.retryDelayMs = 5;
    juce::StringArray choosers;
    banner.launchChooser = [&] (const juce::String& title, const juce::File&, int, std::function<void (const juce::FileChooser&)>) {
        choosers.add (title);
    };
    ASSERT_TRUE (pumpUntil ([&] { return banner.isShowing() && banner.downloadButton.isShowing(); }, 5000));

    w.click (w.centreOf (banner.downloadButton));
    ASSERT_EQ (choosers.size(), 1);
    banner.downloadDestinationChosen (scratch ("Music"));
    ASSERT_TRUE (pumpUntil ([&] { return banner.currentLine().text == "connection lost. press download"; }, 60000))
        << banner.currentLine().text;

    w.click (w.centreOf (banner.locateButton));
    ASSERT_EQ (choosers.size(), 2);
    EXPECT_EQ (choosers[1], "locate the kelvo sample library");
    banner.locateChosen (scratch ("Not A Library"));
    pumpMessages (200); // the timer's ticks
    EXPECT_EQ (banner.currentLine().text, juce::String (refusedLibraryFolderMessage) + ": ~/Not A Library");
    EXPECT_EQ (banner.currentLine().colour, juce::Colour (0xffb83a2a));
    EXPECT_EQ (loadLibraryPathSetting(), juce::File());
}

//==============================================================================
namespace
{
    /** Gives a library every folder of the newer content, so that the banner hides once it has loaded. */
    juce::File completed (const juce::File& library)
    {
        for (const char* sub : { "halfspeed/close", "vinyl/close", "atmos/textures/jouset", "atmos/textures/usva" })
            library.getChildFile (sub).createDirectory();
        return library;
    }

    /** A copy of the real test library in the test's home, completed. */
    juce::File copyRealLibraryTo (const juce::File& real, const juce::File& target)
    {
        target.deleteRecursively();
        target.getParentDirectory().createDirectory();
        if (! real.copyDirectoryTo (target))
            return {};
        return completed (target);
    }

    /** The RMS level of a loud A1 held for 2.3 s, taken from 1.3 to 2.1 s: beyond its first second, which is held
        in memory, so played from the stream. */
    double streamedLevelDb (KelvoProcessor& p)
    {
        constexpr double rate = 48000.0;
        const auto audio = renderTimed (p, { { 0.0, juce::MidiMessage::noteOn (1, 33, (juce::uint8) 125) },
                                             { 2.3, juce::MidiMessage::noteOff (1, 33) } },
                                        2.4, rate, 512);
        return rmsDb (audio, 0, (int) (1.3 * rate), (int) (0.8 * rate));
    }
}

// The library folder goes away while the instrument plays (a drive unplugged): notes are cut short at their
// preloaded first second. The face says so in the banner's place, in red and without buttons, within the watch's
// look; once the folder is back the line goes and notes sound in full again.
TEST (KelvoEditorBanner, ALibraryGoneWhilePlayingIsSaidUntilItIsBackAndItsNotesSoundAgain)
{
    juce::File real;
    KELVO_REQUIRE_REAL_TEST_LIBRARY (real);
    const auto library = copyRealLibraryTo (real, scratch ("Stage").getChildFile ("Kelvo Samples"));
    ASSERT_NE (library, juce::File());
    const auto unplugged = scratch ("Unplugged").getChildFile ("Kelvo Samples");
    unplugged.deleteRecursively();
    writeSetting (SettingsKeys::libraryPath, library.getFullPathName());

    Rig rig;
    auto& p = rig.processor;
    auto& banner = rig.editor->libraryBanner;
    ASSERT_TRUE (waitForLoadEnd (p));
    ASSERT_GT (p.samplerEngine.soundCount.load(), 0);
    auto* gain = p.parameters.getParameter ("masterGain");
    gain->setValueNotifyingHost (gain->convertTo0to1 (-24.0f));
    p.setNonRealtime (true);
    p.prepareToPlay (48000.0, 512);

    ASSERT_TRUE (pumpUntil ([&] { return ! banner.isVisible(); }, 5000)) << banner.currentLine().text;
    const double present = streamedLevelDb (p);
    ASSERT_GT (present, -80.0) << "the held note sounds beyond its first second";

    ASSERT_TRUE (library.moveFileTo (unplugged));
    ASSERT_TRUE (pumpUntil ([&] { return banner.isVisible(); }, 5000)) << "nothing on the face says why notes stop";
    EXPECT_EQ (banner.currentLine().text,
               "the sound library is away: ~/Stage/Kelvo Samples" + dot + "notes are cut short until it is back");
    EXPECT_EQ (banner.currentLine().colour, juce::Colour (0xffb83a2a));
    for (const char* id : { "locateButton", "downloadButton", "stopButton" })
        EXPECT_FALSE (banner.findChildWithID (id)->isVisible()) << id;
    EXPECT_LT (streamedLevelDb (p), present - 40.0) << "the note played on beyond its preloaded start";

    ASSERT_TRUE (unplugged.moveFileTo (library));
    ASSERT_TRUE (pumpUntil ([&] { return ! banner.isVisible(); }, 5000)) << banner.currentLine().text;
    EXPECT_EQ (banner.currentLine().text, "");
    EXPECT_NEAR (streamedLevelDb (p), present, 1.0) << "notes sound in full again once the folder is back";
    p.releaseResources();
}

// The saved library is away at the start and no other is in reach: the banner says what the settings panel says,
// where it was, and offers to locate it, not to download 9 GB. Once the folder is back the editor finds it without a
// restart, loads it, and the banner goes.
TEST (KelvoEditorBanner, ASavedLibraryAwayAtTheStartIsSaidAndLoadedOnceItIsBack)
{
    const auto library = completed (writeFixtureLibrary (scratch ("Drive").getChildFile ("Kelvo Samples")));
    const auto unplugged = scratch ("Shelf").getChildFile ("Kelvo Samples");
    unplugged.deleteRecursively();
    writeSetting (SettingsKeys::libraryPath, library.getFullPathName());
    ASSERT_TRUE (library.moveFileTo (unplugged));

    Rig rig;
    auto& p = rig.processor;
    auto& e = *rig.editor;
    auto& banner = e.libraryBanner;
    ASSERT_EQ (p.samplerEngine.loadsStarted.load(), 0u) << "no other library in reach";
    rig.tick();
    EXPECT_TRUE (banner.isVisible());
    EXPECT_EQ (banner.currentLine().text,
               "the saved library is away: ~/Drive/Kelvo Samples" + dot + "it loads as soon as it is back");
    EXPECT_EQ (banner.currentLine().colour, juce::Colour (0x9ee3cfa9));
    EXPECT_TRUE (banner.findChildWithID ("locateButton")->isVisible());
    EXPECT_TRUE (banner.findChildWithID ("downloadButton")->isVisible()) << "a library gone for good can be downloaded";

    // The settings panel says the same of the same folder.
    e.toggleSettingsPanel();
    EXPECT_TRUE (e.settingsPanel.libraryNote.startsWith ("this saved library is away")) << e.settingsPanel.libraryNote;
    e.toggleSettingsPanel();

    // Looked at again and again while it is away, it is not loaded from anywhere else meanwhile.
    pumpMessages (3 * LibraryWatch::lookIntervalMs / 2);
    EXPECT_EQ (p.samplerEngine.loadsStarted.load(), 0u) << "nothing loads while the folder is away";

    ASSERT_TRUE (unplugged.moveFileTo (library));
    ASSERT_TRUE (pumpUntil ([&] { return p.samplerEngine.soundCount.load() > 0 && ! p.samplerEngine.loading.load()
                                         && ! banner.isVisible(); },
                            10000))
        << banner.currentLine().text;
    EXPECT_EQ (p.samplerEngine.loadingRoot(), library);
    EXPECT_EQ (p.samplerEngine.loadsStarted.load(), 1u);
    EXPECT_EQ (loadLibraryPathSetting(), library);
}

//==============================================================================
namespace
{
    /** A library of the given notes (C4 upwards by whole tones) in normal/close, completed so that the banner hides
        once it has loaded. */
    juce::File writeNotes (const juce::File& root, int notes)
    {
        root.deleteRecursively();
        LibraryFixture fixture (root);
        static const char* const names[] = { "C4", "D4", "E4", "F#4", "G#4", "A#4" };
        for (int i = 0; i < notes; ++i)
            fixture.addSample ("normal", "close", juce::String (names[i]) + "_v64_rr1.flac",
                               SampleSpec::sine (261.6 * std::pow (2.0, i / 6.0), 0.4f, 4800));
        return completed (root);
    }


    bool loadedWith (KelvoProcessor& p, int sounds)
    {
        return ! p.samplerEngine.loading.load() && p.samplerEngine.soundCount.load() == sounds;
    }
}

// The library that plays loses what its folder held while the folder stays (a drive unmounted from a folder of its
// own, a permissions slip, a sync part-way, another library put in its place): the banner says it is away, in red,
// and the settings panel says so under its folder. Once the folder holds a library again the line goes; the same
// library back plays on as it was, another one is loaded whole.
TEST (KelvoEditorBanner, ALibraryFolderThatNoLongerHoldsItsLibraryIsAwayUntilItHoldsOneAgain)
{
    // Made before the processor, whose watch's threads then meet the folder's permissions as any user does.
    const kelvo::test::PermissionsHeld permissions;
    ASSERT_TRUE (permissions.dropped());
    const auto mount = scratch ("Mount");
    const auto library = mount.getChildFile ("Kelvo Samples");
    const auto aside = scratch ("Aside").getChildFile ("held");

    struct Case
    {
        const char* what;
        std::function<void()> takeAway, bringBack;
        int soundsAfter; // 2: the same library; otherwise another one loaded
    };
    const Case cases[] = {
        { "emptied", [&] { ASSERT_TRUE (library.getChildFile ("normal").moveFileTo (aside)); },
          [&] { ASSERT_TRUE (aside.moveFileTo (library.getChildFile ("normal"))); }, 2 },
        { "unreadable", [&] { ASSERT_EQ (chmod (library.getFullPathName().toRawUTF8(), 0), 0); },
          [&] { ASSERT_EQ (chmod (library.getFullPathName().toRawUTF8(), 0755), 0); }, 2 },
        { "its close folder missing", [&] { ASSERT_TRUE (library.getChildFile ("normal/close").moveFileTo (aside)); },
          [&] { ASSERT_TRUE (aside.moveFileTo (library.getChildFile ("normal/close"))); }, 2 },
        { "another library in its place",
          [&] {
              const auto other = writeNotes (aside.getSiblingFile ("other"), 3);
              ASSERT_TRUE (library.moveFileTo (aside));
              ASSERT_TRUE (other.moveFileTo (library));
          },
          [] {}, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        aside.getParentDirectory().deleteRecursively();
        aside.getParentDirectory().createDirectory();
        writeNotes (library, 2);
        writeSetting (SettingsKeys::libraryPath, library.getFullPathName());

        Rig rig;
        auto& p = rig.processor;
        auto& e = *rig.editor;
        auto& banner = e.libraryBanner;
        ASSERT_TRUE (pumpUntil ([&] { return loadedWith (p, 2) && e.libraryContentChecked && ! banner.isVisible(); },
                                20000))
            << banner.currentLine().text;
        const auto loadsBefore = p.samplerEngine.loadsStarted.load();

        c.takeAway();
        ASSERT_TRUE (library.isDirectory()) << "the folder itself stays";
        ASSERT_TRUE (pumpUntil ([&] { return banner.isVisible(); }, 5000)) << "nothing on the face says why notes stop";
        EXPECT_EQ (banner.currentLine().text,
                   "the sound library is away: ~/Mount/Kelvo Samples" + dot + "notes are cut short until it is back");
        EXPECT_EQ (banner.currentLine().colour, juce::Colour (0xffb83a2a));

        // The settings panel says what the banner says, under the folder's line.
        e.toggleSettingsPanel();
        EXPECT_EQ (e.settingsPanel.libraryText, "~/Mount/Kelvo Samples");
        EXPECT_EQ (e.settingsPanel.libraryNote, "this library is away: notes are cut short until it is back");
        e.toggleSettingsPanel();

        c.bringBack();
        ASSERT_TRUE (pumpUntil ([&] { return loadedWith (p, c.soundsAfter) && ! banner.isVisible(); }, 10000))
            << banner.currentLine().text << " sounds " << p.samplerEngine.soundCount.load();
        EXPECT_EQ (p.samplerEngine.loadsStarted.load(), loadsBefore + (c.soundsAfter == 2 ? 0u : 1u))
            << "the same library back is not loaded again; another one is";
        EXPECT_EQ (p.samplerEngine.loadingRoot(), library);

        // Back, the panel's note goes too.
        e.toggleSettingsPanel();
        EXPECT_EQ (e.settingsPanel.libraryNote, "");
        e.toggleSettingsPanel();
        rig.editor.reset();
    }
    chmod (library.getFullPathName().toRawUTF8(), 0755);
}

// The saved library's folder is there at the start but holds no library (a drive not mounted on its folder): that
// is the saved library away, said with both ways on (locate it, or download it again), not the first start's offer.
// Filled part-way while the editor runs, with a file still arriving, nothing loads; once its files stop changing it
// is loaded whole.
TEST (KelvoEditorBanner, ASavedFolderHoldingNoLibraryAtTheStartIsAwayAndTakenWholeOnceFilled)
{
    const auto mount = scratch ("Mnt").getChildFile ("Kelvo Samples");
    mount.deleteRecursively();
    ASSERT_TRUE (mount.createDirectory());
    writeSetting (SettingsKeys::libraryPath, mount.getFullPathName());
    const auto source = writeNotes (scratch ("Source").getChildFile ("Kelvo Samples"), 4);

    Rig rig;
    auto& p = rig.processor;
    auto& banner = rig.editor->libraryBanner;
    rig.tick();
    EXPECT_EQ (banner.currentLine().text,
               "the saved library is away: ~/Mnt/Kelvo Samples" + dot + "it loads as soon as it is back");
    EXPECT_TRUE (banner.locateButton.isVisible());
    EXPECT_TRUE (banner.downloadButton.isVisible()) << "a library gone for good could not be downloaded again";

    {
        // A sync part-way: one note there, the next one still arriving.
        ASSERT_TRUE (mount.getChildFile ("normal/close").createDirectory());
        ASSERT_TRUE (source.getChildFile ("normal/close/C4_v64_rr1.flac")
                         .copyFileTo (mount.getChildFile ("normal/close/C4_v64_rr1.flac")));
        kelvo::test::GrowingFile arriving (mount.getChildFile ("normal/close/.D4_v64_rr1.flac.part"));
        const auto& watch = p.samplerEngine.savedLibraryWatch;
        const auto looks = watch.looks();
        ASSERT_TRUE (pumpUntil ([&] { return watch.looks() >= looks + 3; }, 10000));
        EXPECT_EQ (p.samplerEngine.loadsStarted.load(), 0u) << "taken part-way";
        EXPECT_TRUE (banner.currentLine().text.startsWith ("the saved library is away")) << banner.currentLine().text;
    }
    mount.getChildFile ("normal/close/.D4_v64_rr1.flac.part").deleteFile();
    ASSERT_TRUE (source.copyDirectoryTo (mount));

    ASSERT_TRUE (pumpUntil ([&] { return loadedWith (p, 4) && ! banner.isVisible(); }, 10000))
        << banner.currentLine().text << " sounds " << p.samplerEngine.soundCount.load();
    EXPECT_EQ (p.samplerEngine.loadsStarted.load(), 1u);
    EXPECT_EQ (p.samplerEngine.loadingRoot(), mount);
}

// The saved library is away at the start and a library near it plays in its place; the settings panel says so. Once
// the saved library is back it is taken again, as a start would take it, and the panel names it with no note.
TEST (KelvoEditorBanner, TheSavedLibraryBackWhileAnotherPlaysInItsPlaceIsTakenAgain)
{
    const auto saved = writeNotes (scratch ("Drive").getChildFile ("Kelvo Samples"), 3);
    const auto lite = writeNotes (scratch ("Drive").getChildFile ("Kelvo Samples Lite"), 1);
    const auto shelf = scratch ("Shelf").getChildFile ("Kelvo Samples");
    shelf.deleteRecursively();
    writeSetting (SettingsKeys::libraryPath, saved.getFullPathName());
    ASSERT_TRUE (saved.moveFileTo (shelf));

    Rig rig;
    auto& p = rig.processor;
    auto& e = *rig.editor;
    ASSERT_TRUE (pumpUntil ([&] { return loadedWith (p, 1); }, 20000));
    ASSERT_EQ (p.samplerEngine.loadingRoot(), lite);
    e.toggleSettingsPanel();
    EXPECT_EQ (e.settingsPanel.libraryText, "~/Drive/Kelvo Samples Lite");
    EXPECT_EQ (e.settingsPanel.libraryNote, "plays while the saved library is away: ~/Drive/Kelvo Samples");

    ASSERT_TRUE (shelf.moveFileTo (saved));
    ASSERT_TRUE (pumpUntil ([&] { return loadedWith (p, 3) && p.samplerEngine.loadingRoot() == saved; }, 10000))
        << "the stand-in plays until a restart";
    ASSERT_TRUE (pumpUntil ([&] { return e.settingsPanel.libraryText == "~/Drive/Kelvo Samples"; }, 5000))
        << e.settingsPanel.libraryText;
    EXPECT_EQ (e.settingsPanel.libraryNote, "");
    EXPECT_EQ (loadLibraryPathSetting(), saved);
    e.toggleSettingsPanel();
}
