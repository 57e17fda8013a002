#include "tools/artwork/RestingText.h"

#include "processor/KelvoProcessor.h"
#include "processor/PresetManager.h"
#include "processor/Settings.h"
#include "ui/editor/KelvoEditor.h"

#include <cstdlib>
#include <functional>
#include <set>

namespace pictures
{
namespace
{
    /** The software renderer's state (transforms, clips, fonts and fills), noting the box of every glyph it is asked
        to draw (in its image's pixels) and drawing nothing. */
    class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        GlyphRecorder (const juce::Image& image, std::vector<juce::Rectangle<int>>& boxesToFill)
            : juce::LowLevelGraphicsSoftwareRenderer (image), boxes (boxesToFill)
        {
        }

        void drawGlyph (int glyphNumber, const juce::AffineTransform& t) override
        {
            const auto& font = getFont();
            if (! stack->fillType.isInvisible())
                if (auto typeface = font.getTypefacePtr())
                {
                    juce::Path outline;
                    typeface->getOutlineForGlyph (glyphNumber, outline);
                    const float h = font.getHeight();
                    const auto glyphToImage = stack->transform.getTransformWith (
                        juce::AffineTransform::scale (h * font.getHorizontalScale(), h).followedBy (t));
                    const auto box = outline.getBoundsTransformed (glyphToImage).getSmallestIntegerContainer();
                    if (! box.isEmpty() && clipRegionIntersects (box))
                        boxes.push_back (box.getIntersection (getClipBounds()));
                }
        }

        // Only where the glyphs go counts: nothing is rasterised (clipping and transforms still apply).
        void fillRect (const juce::Rectangle<int>&, bool) override {}
        void fillRect (const juce::Rectangle<float>&) override {}
        void fillRectList (const juce::RectangleList<float>&) override {}
        void fillPath (const juce::Path&, const juce::AffineTransform&) override {}
        void drawImage (const juce::Image&, const juce::AffineTransform&) override {}
        void drawLine (const juce::Line<float>&) override {}

    private:
        std::vector<juce::Rectangle<int>>& boxes;
    };

    /** Points HOME and the XDG data, config and cache folders at a fresh temporary folder while it lives, with none
        of the caller's other XDG or Kelvo settings (the ones tests/support/fresh-home.sh clears), so that a library,
        a settings file or a tuning library on the caller's desktop never reaches what is measured; puts them all
        back and removes the folder afterwards. */
    struct PrivateHome
    {
        PrivateHome()
        {
            for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                      "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_MUSIC_DIR", "XDG_DOCUMENTS_DIR",
                                      "KELVO_MTS_LIBRARY" })
            {
                if (const char* value = std::getenv (name))
                    saved.push_back ({ name, value });
                else
                    saved.push_back ({ name, {} });
                unsetenv (name);
            }
            folder = juce::File::createTempFile ("kelvo-artwork-home");
            folder.createDirectory();
            const auto path = folder.getFullPathName().toStdString();
            setenv ("HOME", path.c_str(), 1);
            setenv ("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
            setenv ("XDG_DATA_HOME", (path + "/.local/share").c_str(), 1);
            setenv ("XDG_CACHE_HOME", (path + "/.cache").c_str(), 1);
        }

        ~PrivateHome()
        {
            for (const auto& [name, value] : saved)
                if (value.empty())
                    unsetenv (name.c_str());
                else
                    setenv (name.c_str(), value.c_str(), 1);
            folder.deleteRecursively();
        }

        std::vector<std::pair<std::string, std::string>> saved;
        juce::File folder;
    };
}

std::vector<juce::Rectangle<int>> drawnGlyphBoxes (juce::Component& component)
{
    // A component buffered to an image paints its glyphs once into its buffer and then only the image: paint
    // them all afresh while recording, and buffer them again afterwards.
    std::vector<juce::Component*> buffered;
    std::function<void (juce::Component&)> unbuffer = [&] (juce::Component& c) {
        if (c.getCachedComponentImage() != nullptr)
        {
            buffered.push_back (&c);
            c.setBufferedToImage (false);
        }
        for (auto* child : c.getChildren())
            unbuffer (*child);
    };
    unbuffer (component);

    std::vector<juce::Rectangle<int>> boxes;
    juce::Image image (juce::Image::ARGB, std::max (1, component.getWidth()), std::max (1, component.getHeight()), true,
                       juce::SoftwareImageType());
    GlyphRecorder recorder (image, boxes);
    juce::Graphics g (recorder);
    component.paintEntireComponent (g, true);
    for (auto* c : buffered)
        c->setBufferedToImage (true);
    return boxes;
}

const std::vector<juce::Rectangle<int>>& restingTextKeepOut()
{
    static const auto keepOut = [] {
        const juce::ScopedJuceInitialiser_GUI gui;
        const PrivateHome home;
        std::set<std::tuple<int, int, int, int>> unique;
        {
            // As the editor is seen once its intro has been shown: no splash over the face.
            writeSetting (SettingsKeys::introShown, true);
            KelvoProcessor processor;
            KelvoEditor editor (processor);
            editor.stopTimer();
            editor.setSize (KelvoEditor::designWidth, KelvoEditor::designHeight);
            editor.face.getRevealDriver().finish();
            auto& presets = *processor.presetManager;
            for (const auto& moment : PresetManager::getFactoryMoments())
            {
                presets.loadMoment (moment.name);
                editor.face.getTopStrip().momentStrip.refresh();
                editor.timerCallback();
                editor.face.getRevealDriver().finish();
                for (const auto& box : drawnGlyphBoxes (editor.content))
                    unique.insert ({ box.getX(), box.getY(), box.getWidth(), box.getHeight() });
            }
        }
        std::vector<juce::Rectangle<int>> boxes;
        for (const auto& [x, y, w, h] : unique)
            boxes.push_back (juce::Rectangle<int> (x, y, w, h).expanded (restingTextClearance));
        return boxes;
    }();
    return keepOut;
}

juce::String restingTextList()
{
    juce::String text;
    for (const auto& box : restingTextKeepOut())
        text << box.getX() << " " << box.getY() << " " << box.getWidth() << " " << box.getHeight() << "\n";
    return text;
}

juce::Rectangle<int> editorDesignBounds()
{
    return { KelvoEditor::designWidth, KelvoEditor::designHeight };
}

juce::AffineTransform editorToDust (int dustWidth, int dustHeight)
{
    const juce::Rectangle<float> dust (0.0f, 0.0f, (float) dustWidth, (float) dustHeight);
    const juce::Rectangle<float> editor (0.0f, 0.0f, (float) KelvoEditor::designWidth, (float) KelvoEditor::designHeight);
    return juce::RectanglePlacement (juce::RectanglePlacement::fillDestination).getTransformToFit (dust, editor).inverted();
}
} // namespace pictures
