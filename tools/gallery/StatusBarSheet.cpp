// statusbar.png: the editor's bottom band over the real panel background: the status bar with each kind of text
// (tuning, MTS-ESP, chords with a slash chord and the fallback), the "mpe" pill lit and dim, load at rest, orange and
// red, meters from -60 dB to clipping, the pill image missing; the on-screen keyboard idle, with held keys and with
// keys fading at three moments of their release glow; the key painters close up (hover, held, C mark); the band at
// 0.8 and 1.6 times the editor's size. Texts come from the readout functions the editor uses; the glow runs on a
// clock the sheet sets.

#include "tools/gallery/GallerySheet.h"

#include "ui/editor/KelvoKeyboardComponent.h"
#include "ui/editor/Readouts.h"
#include "ui/editor/StatusBar.h"
#include "ui/toolkit/Backdrops.h"
#include "ui/toolkit/UiImageCache.h"

namespace gallery
{
namespace statusbarsheet
{
    // The bottom band with the keyboard shown: the status bar, then the keyboard.
    const juce::Rectangle<int> barBounds { 0, 585, 978, 30 };
    const juce::Rectangle<int> keyboardBounds { 16, 615, 1102, 65 };
    const juce::Rectangle<int> bandBounds { 0, 585, editorWidth, 95 };
    // At 1.6 times the band is wider than the sheet: its left and right ends are shown one above the other.
    constexpr int largeCropWidth = 700;
    constexpr int captionGap = 10;
    constexpr int closeUpZoom = 4;

    /** The editor's content reduced to what the bottom band sits on: the panel background, the status bar and the
        keyboard in their places. */
    class BottomBand : public juce::Component
    {
    public:
        BottomBand()
        {
            setSize (editorWidth, editorHeight);
            addAndMakeVisible (background);
            background.setBounds (getLocalBounds());
            addAndMakeVisible (bar);
            bar.setBounds (barBounds);
            addAndMakeVisible (keyboard);
            keyboard.showPianoRange();
            keyboard.setBounds (keyboardBounds);
            keyboard.fitKeysToWidth();
            keyboard.clock = [this] { return nowMs; };
        }

        /** The area at the factor of the editor's size, drawn at the sheet's scale. */
        juce::Image snapshot (juce::Rectangle<int> area, float sheetScale, float factor = 1.0f)
        {
            // Without a message loop JUCE's own note timer never runs, so the buffered keyboard is told here.
            keyboard.repaint();
            return createComponentSnapshot (area, true, sheetScale * factor);
        }

        /** Holds the notes and paints once, so the keyboard notes them as down. */
        void hold (std::initializer_list<int> notes)
        {
            for (const int n : notes)
                keys.noteOn (1, n, 0.8f);
            keyboard.repaint();
            keyboard.createComponentSnapshot (keyboard.getLocalBounds());
        }

        /** Releases the notes now and paints once, which starts their glow's fade. */
        void release (std::initializer_list<int> notes)
        {
            for (const int n : notes)
                keys.noteOff (1, n, 0.0f);
            keyboard.repaint();
            keyboard.createComponentSnapshot (keyboard.getLocalBounds());
        }

        void advanceClock (juce::uint32 ms)
        {
            nowMs += ms;
            keyboard.advanceGlow();
        }

        juce::uint32 nowMs = 100000;
        juce::MidiKeyboardState keys;
        PanelBackground background;
        StatusBar bar;
        KelvoKeyboardComponent keyboard { keys, juce::MidiKeyboardComponent::horizontalKeyboard };
    };

    /** One state of the status bar: what it is given, and the caption beside it. */
    struct BarState
    {
        juce::String caption;
        juce::String tuning, chord;
        bool mpe = false;
        float load = 0.0f, left = 0.0f, right = 0.0f;
        bool pillMissing = false;
    };

    readouts::HeldNotes notes (std::initializer_list<int> list)
    {
        readouts::HeldNotes held;
        for (const int n : list)
            held.add (n);
        return held;
    }

    void apply (StatusBar& bar, const BarState& s)
    {
        bar.tuningText = s.tuning;
        bar.chordText = s.chord;
        bar.mpeActive = s.mpe;
        bar.load = s.load;
        bar.peakLeft = s.left;
        bar.peakRight = s.right;
        bar.repaint(); // the bar is buffered: written fields show only after a repaint, as in the editor's timer
    }

    std::vector<BarState> barStates()
    {
        using readouts::chordText;
        using readouts::tuningText;
        const auto equal = tuningText (false, {}, 0, 0);
        return {
            { "equal, at rest", equal, {}, false, 0.0f, 0.0f, 0.0f },
            { "just on d, quiet", tuningText (false, {}, 1, 2), {}, false, 0.046f, 0.02f, 0.015f },
            { "werckmeister iii on eb, mpe", tuningText (false, {}, 2, 3), {}, true, 0.124f, 0.12f, 0.1f },
            { "scala file on d", tuningText (false, {}, 5, 2), {}, false, 0.2f, 0.3f, 0.28f },
            { "mts-esp master, named", tuningText (true, "31-EDO Meantone", 0, 0), {}, false, 0.2f, 0.3f, 0.3f },
            { "mts-esp master, no name", tuningText (true, {}, 0, 0), {}, false, 0.2f, 0.3f, 0.3f },
            { "chord c4 e4 g4", equal, chordText (notes ({ 60, 64, 67 })), false, 0.31f, 0.5f, 0.45f },
            { "slash chord e3 g3 c4", equal, chordText (notes ({ 52, 55, 60 })), true, 0.33f, 0.6f, 0.55f },
            { "bb d f a c", equal, chordText (notes ({ 70, 74, 77, 81, 84 })), false, 0.4f, 0.7f, 0.66f },
            { "bare fifth c g", equal, chordText (notes ({ 60, 67 })), false, 0.25f, 0.4f, 0.4f },
            { "two classes c d", equal, chordText (notes ({ 60, 62 })), false, 0.25f, 0.4f, 0.4f },
            { "fallback c..e", equal, chordText (notes ({ 60, 61, 62, 63, 64 })), false, 0.5f, 0.8f, 0.75f },
            { "one class, two octaves", equal, chordText (notes ({ 48, 60 })), false, 0.2f, 0.3f, 0.3f },
            { "load 0.7: orange", equal, {}, false, 0.7f, 0.5f, 0.5f },
            { "load 1.0, peak clips", equal, {}, true, 1.0f, 0.95f, 1.0f },
            { "load above 999 %", equal, {}, false, 12.0f, 0.89f, 0.9f },
            { "meters -40 / -20 dB", equal, {}, false, 0.1f, 0.01f, 0.1f },
            { "pill image missing, mpe", equal, {}, true, 0.1f, 0.2f, 0.2f, true },
            { "pill image missing", equal, {}, false, 0.1f, 0.2f, 0.2f, true },
        };
    }

    /** One key painted through the keyboard's own painters, enlarged, on the window ground. */
    void drawKeyCloseUp (juce::Graphics& g, KelvoKeyboardComponent& keyboard, juce::Rectangle<int> cell, int note,
                         bool isDown, bool isOver)
    {
        const bool black = juce::MidiMessage::isMidiNoteBlack (note);
        const auto key = keyboard.getRectangleForKey (note);
        const juce::Rectangle<float> area (0.0f, 0.0f, key.getWidth(), key.getHeight());
        const juce::Graphics::ScopedSaveState saved (g);
        const float zoom = juce::jmin ((float) closeUpZoom, (float) (cell.getHeight() - 34) / key.getHeight());
        g.addTransform (juce::AffineTransform::scale (zoom).translated ((float) cell.getCentreX() - key.getWidth() * zoom / 2.0f,
                                                                        (float) cell.getY()));
        if (black)
            keyboard.drawBlackNote (note, g, area, isDown, isOver, {});
        else
            keyboard.drawWhiteNote (note, g, area, isDown, isOver, {}, {});
    }
}

juce::Image renderStatusBarSheet (float scale)
{
    using namespace statusbarsheet;
    Sheet sheet ("statusbar", u8text ("the bottom band over the panel background: status bar (978 \xc3\x97 30) and "
                                      "keyboard (1102 \xc3\x97 65, keys 21..108); texts from the editor's readout rules"),
                 sheetWidth, scale, 3000);
    auto& g = sheet.graphics();
    BottomBand band;

    sheet.section ("status bar", "tuning and chord texts, mpe pill, load colours, meters");
    for (const auto& state : barStates())
    {
        apply (band.bar, state);
        setUiImageMissingForTests (uiB2PillOn, state.pillMissing);
        setUiImageMissingForTests (uiB2PillOff, state.pillMissing);
        const auto row = sheet.take (barBounds.getHeight(), 6);
        drawImageOpaque (g, band.snapshot (barBounds, scale), row.withWidth (barBounds.getWidth()).toFloat());
        const auto detail = state.caption + u8text (" \xc2\xb7 ") + band.bar.loadText();
        drawLabel (g, detail, row.withTrimmedLeft (barBounds.getWidth() + captionGap), colours::label, 10.0f);
    }
    setUiImageMissingForTests (uiB2PillOn, false);
    setUiImageMissingForTests (uiB2PillOff, false);

    BarState playing { {}, readouts::tuningText (false, {}, 2, 3), readouts::chordText (notes ({ 52, 55, 60 })),
                       true, 0.72f, 0.6f, 0.93f };
    apply (band.bar, playing);

    sheet.section ("keyboard", "idle; a chord held; keys released 200, 400 and 600 ms ago (glow 0.75, 0.5, 0.25)");
    {
        const auto idle = sheet.take (keyboardBounds.getHeight(), 10);
        drawImageOpaque (g, band.snapshot (keyboardBounds, scale), idle.withWidth (keyboardBounds.getWidth()).toFloat());

        band.hold ({ 48, 52, 55, 60, 64, 67, 70, 73 });
        const auto held = sheet.take (keyboardBounds.getHeight(), 10);
        drawImageOpaque (g, band.snapshot (keyboardBounds, scale), held.withWidth (keyboardBounds.getWidth()).toFloat());

        band.release ({ 48, 52, 55, 60, 64, 67, 70, 73 });
        band.hold ({ 36, 40, 43, 46 });
        band.advanceClock (200);
        band.release ({ 36, 40, 43, 46 });
        band.hold ({ 84, 88, 91, 94 });
        band.advanceClock (200);
        band.release ({ 84, 88, 91, 94 });
        band.hold ({ 72, 79 });
        band.advanceClock (200);
        const auto fading = sheet.take (keyboardBounds.getHeight(), 10);
        drawImageOpaque (g, band.snapshot (keyboardBounds, scale), fading.withWidth (keyboardBounds.getWidth()).toFloat());
        drawLabel (g, u8text ("the chord above, released 600 ms ago (0.25) \xc2\xb7 c2 e2 g2 bb2, 400 ms (0.5) \xc2\xb7 c6 e6 g6 bb6, 200 ms (0.75) \xc2\xb7 c5 g5 held"),
                   sheet.take (14, 6), colours::secondary, 10.0f);
    }

    sheet.section ("key painters", u8text ("close up \xc3\x97 4: idle, hover, held; c with its mark, c down"));
    {
        struct KeyCell { const char* name; int note; bool down, over; };
        const KeyCell cells[] { { "white idle", 62, false, false }, { "white hover", 62, false, true },
                                { "white held", 62, true, false },  { "c idle (mark)", 60, false, false },
                                { "c down", 60, true, false },      { "black idle", 63, false, false },
                                { "black hover", 63, false, true }, { "black held", 63, true, false } };
        KelvoKeyboardComponent& keyboard = band.keyboard;
        sheet.grid ((int) std::size (cells), 8, 128, 296, [&] (int i, juce::Rectangle<int> cell)
        {
            drawKeyCloseUp (g, keyboard, cellDrawingArea (cell), cells[i].note, cells[i].down, cells[i].over);
            drawCaption (g, cell, cells[i].name, "note " + juce::String (cells[i].note));
        });
    }

    sheet.section (u8text ("0.8\xc3\x97 and 1.6\xc3\x97"),
                   u8text ("the band as the editor scales it; at 1.6\xc3\x97 its left and right ends"));
    {
        const auto small = sheet.take ((int) std::ceil (bandBounds.getHeight() * smallScale), 16);
        drawImageOpaque (g, band.snapshot (bandBounds, scale, smallScale),
                         small.withSize ((int) std::round (bandBounds.getWidth() * smallScale),
                                         (int) std::round (bandBounds.getHeight() * smallScale)).toFloat());

        const auto leftEnd = bandBounds.withWidth (largeCropWidth);
        const auto rightEnd = bandBounds.withTrimmedLeft (bandBounds.getWidth() - largeCropWidth);
        for (const auto& crop : { leftEnd, rightEnd })
        {
            const auto row = sheet.take ((int) std::ceil (crop.getHeight() * largeScale), 12);
            drawImageOpaque (g, band.snapshot (crop, scale, largeScale),
                             row.withSize ((int) std::round (crop.getWidth() * largeScale),
                                           (int) std::round (crop.getHeight() * largeScale)).toFloat());
        }
    }

    return sheet.finish();
}
} // namespace gallery
