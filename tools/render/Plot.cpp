// The plot: short-term loudness and peak envelopes of IN and OUT, drawn into a PNG
// in the window's colours and typeface.
#include "Parts.h"

#include "Widgets.h"

#include <algorithm>
#include <cmath>

namespace tamsel::render
{

// The image is finished in memory before any file is touched, then goes through a temporary
// sibling that commit renames over png.
void plot (const juce::File& png, const Measurement& in, const Measurement& out, const juce::String& title)
{
    using tamsel::Ink;
    const int width = 1200, height = 720;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (Ink::paper);

    g.setColour (Ink::ink);
    g.setFont (tamsel::font (26.0f));
    g.drawText (title, 70, 14, width - 140, 34, juce::Justification::centredLeft);

    // IN's length sets the time axis for both curves; the floor of 0.1 s keeps xAt from dividing
    // by zero on empty audio.
    const double seconds = std::max (in.seconds, 0.1);
    const auto drawPanel = [&] (juce::Rectangle<float> area, const char* axisLabel, float lo, float hi, float step,
                                const std::vector<float>& a, const std::vector<float>& b)
    {
        const auto xAt = [&] (double t) { return area.getX() + (float) (t / seconds) * area.getWidth(); };
        // Values outside the range are held at the panel's edge. In the loudness panel (-40 to 0,
        // 270 px high, bottom at 350), -20 lands at 215.
        const auto yAt = [&] (float v) { return area.getBottom() - (juce::jlimit (lo, hi, v) - lo) / (hi - lo) * area.getHeight(); };

        // Grid and axes with labels.
        g.setFont (tamsel::font (14.0f));
        // The small margin keeps the line at hi from being lost to rounding as v adds up; -40 to 0
        // by 5 gives nine lines.
        for (float v = lo; v <= hi + 1e-3f; v += step)
        {
            g.setColour (Ink::ink.withAlpha (0.12f));
            g.drawHorizontalLine ((int) yAt (v), area.getX(), area.getRight());
            g.setColour (Ink::ink);
            g.drawText (juce::String ((int) v), juce::Rectangle<float> (area.getX() - 56.0f, yAt (v) - 8.0f, 48.0f, 16.0f), juce::Justification::centredRight);
        }
        // Wider steps for longer audio keep the labels apart: 60 s gets one every 10 s, seven in
        // all, and 5 s one every 0.5 s, the only step that needs a decimal.
        const double tStep = seconds > 120.0 ? 30.0 : (seconds > 40.0 ? 10.0 : (seconds > 8.0 ? 2.0 : 0.5));
        for (double t = 0.0; t <= seconds + 1e-9; t += tStep)
        {
            g.setColour (Ink::ink.withAlpha (0.12f));
            g.drawVerticalLine ((int) xAt (t), area.getY(), area.getBottom());
            g.setColour (Ink::ink);
            g.drawText (juce::String (t, tStep < 1.0 ? 1 : 0) + " s", juce::Rectangle<float> (xAt (t) - 30.0f, area.getBottom() + 4.0f, 60.0f, 16.0f), juce::Justification::centred);
        }
        g.setColour (Ink::ink);
        g.drawRect (area, 2.0f);
        // The label turns a quarter anticlockwise about the centre of its own rectangle, so it
        // reads upwards beside the axis. Saving and restoring the state keeps the rotation off the
        // curves drawn next.
        g.saveState();
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, area.getX() - 62.0f, area.getCentreY()));
        g.drawText (axisLabel, juce::Rectangle<float> (area.getX() - 62.0f - 120.0f, area.getCentreY() - 10.0f, 240.0f, 20.0f), juce::Justification::centred);
        g.restoreState();

        // The curves: IN in ink, OUT in orange, 100 ms apart.
        const auto curve = [&] (const std::vector<float>& values, juce::Colour colour, float thickness)
        {
            juce::Path path;
            bool started = false;
            for (size_t i = 0; i < values.size(); ++i)
            {
                // Silence, and loudness before its window is full, breaks the curve, and the next
                // usable value starts a new piece. The 20 dB margin lets short dips run along the
                // bottom edge instead: with lo at -40, -50 is drawn there and -61 leaves a gap.
                if (! std::isfinite (values[i]) || values[i] < lo - 20.0f)
                {
                    started = false;
                    continue;
                }
                // An entry belongs to the end of its hop, so index 0 sits at 0.1 s and index 29 at
                // 3 s.
                const juce::Point<float> pt (xAt (0.1 * (double) (i + 1)), yAt (values[i]));
                if (started)
                    path.lineTo (pt);
                else
                    path.startNewSubPath (pt);
                started = true;
            }
            g.setColour (colour);
            g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        };
        // IN goes first, so OUT lies on top where they meet.
        curve (a, Ink::ink, 2.0f);
        curve (b, Ink::accent, 2.5f);
    };

    // Both panels have the same left edge and width, so a moment in one is straight above the same
    // moment in the other.
    drawPanel ({ 90.0f, 80.0f, 1070.0f, 270.0f }, "short-term loudness (LUFS)", -40.0f, 0.0f, 5.0f, in.shortTerm, out.shortTerm);
    drawPanel ({ 90.0f, 400.0f, 1070.0f, 270.0f }, "peak per 100 ms (dBFS)", -30.0f, 0.0f, 5.0f, in.peakEnvelope, out.peakEnvelope);

    // Legend.
    g.setFont (tamsel::font (16.0f));
    g.setColour (Ink::ink);
    g.fillRect (900, 26, 28, 4);
    g.drawText ("IN", 934, 18, 60, 20, juce::Justification::centredLeft);
    g.setColour (Ink::accent);
    g.fillRect (990, 26, 28, 4);
    g.setColour (Ink::ink);
    g.drawText ("OUT", 1024, 18, 60, 20, juce::Justification::centredLeft);

    const auto temp = temporarySibling (png);
    {
        // The stream lives in this inner scope so that it is flushed and closed before commit
        // renames the file.
        juce::FileOutputStream stream (temp);
        juce::PNGImageFormat format;
        if (! stream.openedOk() || ! format.writeImageToStream (image, stream))
        {
            temp.deleteFile();
            throw Failure { 1, "cannot write " + png.getFullPathName() };
        }
    }
    commit (temp, png);
}

} // namespace tamsel::render
