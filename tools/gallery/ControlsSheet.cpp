// controls.png: the toolkit's controls in their states, bound to a real processor's parameter state.

#include "tools/gallery/GallerySheet.h"

#include "processor/KelvoProcessor.h"

namespace gallery
{
juce::Image renderControlsSheet (float scale)
{
    Sheet sheet ("controls", "bound to a real processor's parameter state", sheetWidth, scale);
    KelvoProcessor processor;
    sheet.section ("parameters", juce::String (processor.getParameters().size()) + " parameters");
    return sheet.finish();
}
} // namespace gallery
