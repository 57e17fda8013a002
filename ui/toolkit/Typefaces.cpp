/*
 * Builds the editor's fonts from embedded font bytes, and opens popup menus in the right place and
 * look. Each font factory makes its typeface once through createTypefaceOrDefault. On Linux and
 * BSD that function first checks with FreeType that the bytes parse, and it falls back to JUCE's
 * default typeface when they don't or when the made typeface has an empty name.
 * findLookAndFeelRoot climbs the parents that share a component's look-and-feel; menuOptionsFor
 * places the menu under that root, and showMenuFrom opens it.
 */
#include "ui/toolkit/Typefaces.h"
#include "ui/toolkit/EmbeddedResources.h"
#include "ui/toolkit/JuceCompat.h"

#if JUCE_LINUX || JUCE_BSD
 #include <ft2build.h>
 #include FT_FREETYPE_H
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
    /** Whether FreeType can open the bytes as a font face with a character map. JUCE's FreeType typeface
        dereferences the face without checking, so bytes that do not parse must never reach it. */
    bool freeTypeCanOpen (const void* data, size_t size)
    {
        // The FreeType library is created and released within each check, so no state is kept
        // between calls.
        FT_Library library = nullptr;
        if (FT_Init_FreeType (&library) != 0)
            return false;

        bool usable = false;
        FT_Face face = nullptr;
        if (FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0)
        {
            // A face without a Unicode map still counts as usable when it has at least one other
            // character map.
            usable = FT_Select_Charmap (face, FT_ENCODING_UNICODE) == 0
                     || (face->num_charmaps > 0 && face->charmaps != nullptr && face->charmaps[0] != nullptr);
            FT_Done_Face (face);
        }
        FT_Done_FreeType (library);
        return usable;
    }
#endif

    juce::Typeface::Ptr defaultTypeface (bool serif, bool bold)
    {
        // The height of 12 only builds the lookup font; the caller gets the typeface, not this
        // font.
        const juce::Font font (serif ? juce::Font::getDefaultSerifFontName() : juce::Font::getDefaultSansSerifFontName(),
                               12.0f, bold ? juce::Font::bold : juce::Font::plain);
        return juce::Font::getDefaultTypefaceForFont (font);
    }

    juce::Typeface::Ptr embeddedTypeface (const char* resourceName, bool serif, bool bold)
    {
        int size = 0;
        const char* data = findEmbeddedResource (resourceName, size);
        // A missing resource passes a size of 0, which goes straight to the default typeface.
        return createTypefaceOrDefault (data, data != nullptr ? (size_t) size : 0, serif, bold);
    }

    juce::Font fontOn (const juce::Typeface::Ptr& typeface, float height)
    {
        return fontFromOptions (juce::FontOptions().withTypeface (typeface).withHeight (height));
    }
}

juce::Typeface::Ptr createTypefaceOrDefault (const void* data, size_t size, bool serif, bool bold)
{
    if (data != nullptr && size > 0)
    {
#if JUCE_LINUX || JUCE_BSD
        const bool parses = freeTypeCanOpen (data, size);
#else
        const bool parses = true;
#endif
        if (parses)
            if (auto typeface = juce::Typeface::createSystemTypefaceFor (data, size);
                typeface != nullptr && typeface->getName().isNotEmpty())
                return typeface;
    }
    return defaultTypeface (serif, bold);
}

juce::Font sansFont (float height)
{
    static const juce::Typeface::Ptr typeface = embeddedTypeface ("IBMPlexSansRegular_ttf", false, false);
    return fontOn (typeface, height);
}

juce::Font serifFont (float height)
{
    static const juce::Typeface::Ptr typeface = embeddedTypeface ("CormorantGaramondRegular_ttf", true, false);
    return fontOn (typeface, height);
}

juce::Font serifBoldFont (float height)
{
    static const juce::Typeface::Ptr typeface = embeddedTypeface ("CormorantGaramondBold_ttf", true, true);
    return fontOn (typeface, height);
}

juce::Component* findLookAndFeelRoot (juce::Component* component)
{
    if (component == nullptr)
        return nullptr;

    const auto* lookAndFeel = &component->getLookAndFeel();
    auto* reached = component;
    auto* below = component;

    // Example: C's parent B and grandparent A share C's look-and-feel, but A's parent does not.
    // The loop moves to B (below C), then to A (below B), then stops, so B is returned. With only
    // B matching, below stays C, so C itself is returned.
    while (auto* parent = reached->getParentComponent())
    {
        if (&parent->getLookAndFeel() != lookAndFeel)
            break;
        below = reached;
        reached = parent;
    }

    return reached == component ? component : below;
}

juce::PopupMenu::Options menuOptionsFor (juce::Component* component)
{
    auto options = juce::PopupMenu::Options().withTargetComponent (component);

    // A parent is set only when the root differs from the component; otherwise JUCE places the
    // menu by its default.
    if (auto* root = findLookAndFeelRoot (component); root != nullptr && root != component)
        options = options.withParentComponent (root);

    return options;
}

void showMenuFrom (juce::Component& component, juce::PopupMenu menu, std::function<void (int)> onChosen,
                   std::optional<juce::Point<int>> screenPoint)
{
    auto options = menuOptionsFor (&component);
    // The target becomes a 1 by 1 area at the point, so the menu opens there instead of at the
    // component.
    if (screenPoint.has_value())
        options = options.withTargetScreenArea ({ screenPoint->x, screenPoint->y, 1, 1 });

    menu.setLookAndFeel (&component.getLookAndFeel());
    menu.showMenuAsync (options, std::move (onChosen));
}
