// images.png: every embedded picture, tinted as the editor tints it, on the window ground.

#include "tools/gallery/GallerySheet.h"

#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/UiImageCache.h"

namespace gallery
{
namespace
{
    constexpr int imageColumns = 5;
    constexpr int imageCellWidth = 214;
    constexpr int imageCellHeight = 176;

    /** The tint the editor gives an interface image: light cream for cards, titles, pictures and sigils,
        cream for rules, tracks, underlines and edge marks. */
    juce::uint32 tintForUiImage (int id)
    {
        switch (id)
        {
            case uiA1Rule: case uiA6Box: case uiA6BoxOff: case uiB1Slate:
            case uiB3CardIdle: case uiB3CardActive: case uiD2TallennaCard: case uiD3EmptyBay:
            case uiE3CurveAxes: case uiF1Piano: case uiWordmark:
            case uiWinWorkbench: case uiWinResponse: case uiWinFinish:
                return colours::lightCream;
            default:
                return id >= uiSigilKelvo ? colours::lightCream : colours::cream;
        }
    }

    struct OtherImage
    {
        const char* name;
        juce::uint32 tint; // 0: drawn in its own colours (photographic textures)
        const char* use;
    };

    const OtherImage otherImages[] = {
        { "splash_1_png", colours::lightCream, "intro splash letter" },
        { "splash_2_png", colours::lightCream, "intro splash letter" },
        { "splash_3_png", colours::lightCream, "intro splash letter" },
        { "splash_4_png", colours::lightCream, "intro splash letter" },
        { "splash_5_png", colours::lightCream, "intro splash letter" },
        { "splash_bysallowen_png", colours::lightCream, "maker line" },
        { "iconprev_png", colours::secondary, "icon" },
        { "iconnext_png", colours::secondary, "icon" },
        { "iconundo_png", colours::lightCream, "icon" },
        { "iconredo_png", colours::lightCream, "icon" },
        { "iconclose_png", colours::secondary, "icon" },
        { "pianotopdown_png", colours::lightCream, "microphone view" },
        { "dustoverlay_jpg", 0, "texture, own colours" },
        { "papertexture_jpg", 0, "texture, own colours" },
        { "introbackground_jpg", 0, "intro background, own colours" },
    };

    juce::String pixelSize (const juce::Image& image)
    {
        return juce::String (image.getWidth()) + u8text (" \xc3\x97 ") + juce::String (image.getHeight()) + " px";
    }

    /** The scale at which an image of that pixel size is shown in the area: its design size (half its pixels)
        or smaller to fit. */
    float fitScale (juce::Rectangle<int> area, int width, int height)
    {
        return juce::jmin (0.5f, (float) (area.getWidth() - 12) / (float) juce::jmax (1, width),
                           (float) (area.getHeight() - 12) / (float) juce::jmax (1, height));
    }

    juce::String scaleNote (float scale)
    {
        return scale >= 0.4999f ? juce::String ("design size") : "at " + juce::String (juce::roundToInt (scale * 200.0f)) + " % of design";
    }

    void drawCellGround (juce::Graphics& g, juce::Rectangle<int> area)
    {
        g.setColour (juce::Colour (colours::line));
        g.drawRect (area, 1);
    }

    void drawUiImageCell (juce::Graphics& g, int id, juce::Rectangle<int> cell)
    {
        const juce::String name (uiImageResourceName (id));
        auto area = cellDrawingArea (cell);
        drawCellGround (g, area);
        const auto* entry = getUiImage (id);
        if (entry == nullptr || ! entry->image.isValid())
        {
            drawMissingCell (g, area, id == uiSigilJouset ? "not embedded (always empty)" : "no decoded image");
            drawCaption (g, cell, (name.isNotEmpty() ? name : "(unnamed)") + u8text ("  \xc2\xb7  id ") + juce::String (id),
                         "-");
            return;
        }

        const auto& image = entry->image;
        const float s = fitScale (area, image.getWidth(), image.getHeight());
        // drawUiImage centres the opaque area on the point it is given; choose that point so that the whole image
        // (its transparent margins included) is centred in the cell, and frame the image's bounds faintly so that
        // where the artwork sits in its canvas can be judged.
        const auto o = entry->opaqueArea.toFloat();
        const auto whole = juce::Rectangle<float> (image.getWidth() * s, image.getHeight() * s)
                               .withCentre (area.toFloat().getCentre());
        const juce::Point<float> centre (whole.getX() + (o.getX() + o.getWidth() / 2) * s,
                                         whole.getY() + (o.getY() + o.getHeight() / 2) * s);
        g.setColour (juce::Colour (colours::line));
        g.drawRect (whole, 1.0f);
        if (! drawUiImage (g, id, centre, s, s, juce::Colour (tintForUiImage (id))))
            drawMissingCell (g, area, "drawUiImage refused it");
        drawCaption (g, cell, name + u8text ("  \xc2\xb7  id ") + juce::String (id), pixelSize (image) + u8text ("  \xc2\xb7  ") + scaleNote (s));
    }

    void drawOtherImageCell (juce::Graphics& g, const OtherImage& other, juce::Rectangle<int> cell, float sheetScale)
    {
        auto area = cellDrawingArea (cell);
        drawCellGround (g, area);
        int size = 0;
        const char* data = findEmbeddedResource (other.name, size);
        const auto image = data != nullptr && size > 0 ? juce::ImageFileFormat::loadFrom (data, (size_t) size)
                                                       : juce::Image();
        if (! image.isValid())
        {
            drawMissingCell (g, area, data == nullptr ? "no such resource" : "does not decode");
            drawCaption (g, cell, other.name, other.use);
            return;
        }

        const float s = fitScale (area, image.getWidth(), image.getHeight());
        const auto target = juce::Rectangle<float> (image.getWidth() * s, image.getHeight() * s)
                                .withCentre (area.toFloat().getCentre());
        // Resampled once to the pixels it covers on the sheet, halving in steps so large artwork stays smooth.
        const auto shown = downscaleImage (image, juce::jmax (1, juce::roundToInt (target.getWidth() * sheetScale)),
                                           juce::jmax (1, juce::roundToInt (target.getHeight() * sheetScale)));
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        if (other.tint != 0)
        {
            g.setColour (juce::Colour (other.tint));
            g.drawImage (shown, target, juce::RectanglePlacement::stretchToFit, true);
        }
        else
        {
            drawImageOpaque (g, shown, target);
        }
        drawCaption (g, cell, other.name, pixelSize (image) + u8text ("  \xc2\xb7  ") + scaleNote (s) + u8text ("  \xc2\xb7  ") + other.use);
    }
}

juce::Image renderImagesSheet (float scale)
{
    Sheet sheet ("images", "every embedded picture, tinted as the editor draws it; a faint frame marks each image's "
                           "own bounds",
                 sheetWidth, scale);
    auto& g = sheet.graphics();

    sheet.section ("interface images", "ids 0 to 39, drawn with drawUiImage");
    sheet.grid (numUiImages, imageColumns, imageCellWidth, imageCellHeight,
                [&] (int id, juce::Rectangle<int> cell) { drawUiImageCell (g, id, cell); });

    sheet.section ("splash, icons, pictures and textures", "decoded from the embedded resources");
    sheet.grid ((int) std::size (otherImages), imageColumns, imageCellWidth, imageCellHeight,
                [&] (int i, juce::Rectangle<int> cell) { drawOtherImageCell (g, otherImages[i], cell, scale); });
    return sheet.finish();
}
} // namespace gallery
