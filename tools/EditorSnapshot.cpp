// Renders the editor headless into PNG files: simple and Advanced mode at three
// widths, one with a tooltip and one with the About panel open.
// Usage: tamsel-snapshot [output folder]
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <cstdio>

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so without this a second run would leave the
    // new picture behind the old data.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // Nothing is encoded unless the file could be opened.
    const bool ok = out.openedOk() && png.writeImageToStream (image, out);
    std::printf ("%s %s\n", ok ? "wrote" : "FAILED", file.getFullPathName().toRawUTF8());
    return ok;
}

/** A believable moment: some settings and a meter reading. */
void setScene (TamselProcessor& p, bool advanced)
{
    // Values are in each parameter's own units; parameters not listed keep their defaults.
    const std::pair<const char*, float> values[] = {
        { "heat", 62.0f }, { "glue", 45.0f }, { "puff", 38.0f }, { "input", 1.5f }, { "multiband", 1.0f },
        { "advanced", advanced ? 1.0f : 0.0f }, { "threshold", -24.0f }, { "ratio", 3.0f }, { "attack", 30.0f },
        { "release", 120.0f }, { "output", -0.5f },
    };
    for (const auto& [id, v] : values)
    {
        auto* param = p.apvts.getParameter (id);
        // The setter takes 0 to 1, so an output of -0.5 dB on -12..+12 is passed as about 0.479.
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    }
    // No audio is processed here, so the meter reading is stored by hand.
    p.engine.grMeter.store (advanced ? 4.2f : 0.0f);
}

// The processor is declared before the editor, so the editor is destroyed first, while the
// processor it was created from still exists.
struct Shot
{
    std::unique_ptr<TamselProcessor> processor = std::make_unique<TamselProcessor>();
    std::unique_ptr<TamselEditor> editor;

    Shot (bool advanced, int width)
    {
        setScene (*processor, advanced);
        // The width reaches the editor only through this state property, so it has to be set
        // before createEditor.
        processor->apvts.state.setProperty ("uiWidth", width, nullptr);
        editor.reset (dynamic_cast<TamselEditor*> (processor->createEditor()));
        // No message loop runs in this tool, so the bar's readings are set directly; the reduction
        // matches the one stored by setScene.
        editor->grBar.reductionDb = advanced ? 4.2f : 0.0f;
        editor->grBar.peakDb = advanced ? 6.8f : 0.0f;
    }

    // A scale of 1 gives one pixel per unit of the editor's bounds.
    juce::Image image() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // A relative argument is resolved against the working directory, while an absolute path is
    // used as it is.
    const juce::File folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                       : juce::File::getCurrentWorkingDirectory();
    folder.createDirectory();
    bool ok = true;

    for (bool advanced : { false, true })
        for (int width : { 480, 640, 1280 })
        {
            Shot shot (advanced, width);
            // The &= doesn't short-circuit, so one failed file doesn't keep the remaining pictures
            // from being written.
            ok &= writePng (shot.image(), folder.getChildFile (juce::String ("editor-") + (advanced ? "advanced-" : "simple-") + juce::String (width) + ".png"));
        }

    {
        // The tooltip card over the GLUE knob, as the tooltip window would show it.
        Shot shot (false, 640);
        auto picture = shot.image();
        auto& ed = *shot.editor;
        const auto pointer = ed.glueKnob.getBounds().getCentre();
        const auto tip = ed.glueKnob.getTooltip();
        const auto bounds = ed.look.getTooltipBounds (tip, pointer, ed.getLocalBounds());
        juce::Graphics g (picture);
        // drawTooltip receives only a size and draws from the origin, so the origin is moved to
        // the card's position first.
        g.setOrigin (bounds.getPosition());
        ed.look.drawTooltip (g, tip, bounds.getWidth(), bounds.getHeight());
        ok &= writePng (picture, folder.getChildFile ("editor-tooltip.png"));
    }

    {
        Shot shot (false, 640);
        shot.editor->about.setVisible (true);
        ok &= writePng (shot.image(), folder.getChildFile ("editor-about.png"));
    }
    // One failed picture is enough for a non-zero exit code, which lets a calling script notice
    // it.
    return ok ? 0 : 1;
}
