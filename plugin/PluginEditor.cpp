/*
 * Draws and drives the plug-in window on a canvas 640 units wide; its scale, window width / 640,
 * is worked out afresh wherever something is drawn, placed or hit-tested. A mode or width change
 * goes through applyMode, which sets limits, ratio and size, and then through resized, which
 * passes the scale to the controls and places them. The audio side is polled: a timer tick reads
 * parameters, gain reduction and applied gain from the processor, and the parameter listener just
 * raises an atomic flag for that tick. The processor's state tree is touched under its stateLock,
 * as another thread may be replacing it.
 */
#include "PluginEditor.h"
#include "PluginProcessor.h"

namespace
{
using Knob = tamsel::ShapeKnob;

// Canvas units to the nearest whole pixel: 30 units in a 960-pixel window (s = 1.5) land on pixel
// 45.
int scaled (float v, float s) { return juce::roundToInt (v * s); }

// The stored width as a whole number: text is read as its leading integer (0 when
// there is none), saturating instead of overflowing on absurdly long digit runs.
int storedWidthOf (const juce::var& v)
{
    // Void means the property was never written, so the window opens at scale 1.
    if (v.isVoid())
        return 640;
    // The limit is applied while the value is still a double, because converting a double that int
    // cannot hold is undefined.
    if (! v.isString())
        return (int) juce::jlimit (-1.0e9, 1.0e9, (double) v);
    const auto* c = v.toString().trimStart().toRawUTF8();
    const bool negative = *c == '-';
    if (*c == '-' || *c == '+')
        ++c;
    long long n = 0;
    // n is at most 1e9 before each step, so n * 10 + 9 stays far inside long long, and the capped
    // result fits an int with either sign.
    for (; *c >= '0' && *c <= '9'; ++c)
        n = std::min (n * 10 + (*c - '0'), 1000000000LL);
    return (int) (negative ? -n : n);
}
} // namespace

TamselEditor::TamselEditor (TamselProcessor& p)
    : AudioProcessorEditor (p),
      proc (p),
      heatKnob (p.apvts, "heat", "HEAT", Knob::Circle,
                "HEAT\nParallel tube saturation. A second tube stage kicks in over the last quarter of the travel."),
      glueKnob (p.apvts, "glue", "GLUE", Knob::RoundedSquare,
                "GLUE\nBus compression: 2:1, slow attack, fast release, 3 dB at most. In Advanced mode: depth of the compressor set below."),
      puffKnob (p.apvts, "puff", "PUFF", Knob::Blob, "PUFF\nInflation: louder at the same peak level."),
      inputKnob (p.apvts, "input", "INPUT", Knob::Circle,
                 "INPUT\nGain before everything, -12 to +12 dB. Push it to drive the whole chain harder."),
      outputKnob (p.apvts, "output", "OUTPUT", Knob::Circle,
                  "OUTPUT\nGain at the very end, -12 to +12 dB, after the -0.3 dBFS safety clip: above 0 dB the peaks can go over 0 dBFS."),
      thresholdKnob (p.apvts, "threshold", "THRESH", Knob::Circle, "THRESHOLD\nLevel above which the compressor works."),
      ratioKnob (p.apvts, "ratio", "RATIO", Knob::Circle, "RATIO\nHow hard the compressor pulls down what goes over the threshold."),
      attackKnob (p.apvts, "attack", "ATTACK", Knob::Circle, "ATTACK\nTime to clamp down. Slow lets the transients through."),
      releaseKnob (p.apvts, "release", "RELEASE", Knob::Circle, "RELEASE\nTime to let go. Fast makes the bus breathe with the kick."),
      multibandToggle (p.apvts, "multiband", "MULTIBAND",
                       "MULTIBAND\nPuff in three bands (240 Hz, 2.4 kHz) shaped separately: less intermodulation.", false),
      advancedToggle (p.apvts, "advanced", "ADVANCED",
                      "ADVANCED\nShows the compressor settings and its gain reduction. The output level stays matched to the input in both modes.", false),
      bypassToggle (p.apvts, "bypass", "BYPASS",
                    "BYPASS\nWhole plugin off, with a short crossfade. The latency stays the same, so the switch stays in time.", false),
      matchToggle (p.apvts, "match", "MATCH",
                   "MATCH INPUT LEVEL\nThe output keeps the same average loudness as the input, to compare with BYPASS at equal level. "
                   "While it is on, OUTPUT shows the gain applied.", true),
      tooltipWindow (this, 600)
{
    setLookAndFeel (&look);
    tooltipWindow.setLookAndFeel (&look);

    // Adding order is also stacking order: the About panel is added after these, so it lies over
    // them.
    for (auto* c : std::initializer_list<juce::Component*> { &heatKnob, &glueKnob, &puffKnob, &inputKnob, &outputKnob,
                                                             &multibandToggle, &advancedToggle, &bypassToggle, &matchToggle,
                                                             &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob, &grBar })
        addAndMakeVisible (c);

    about.owner = this;
    addChildComponent (about);

    // Listening starts before the value is read, so a change landing in between still raises the
    // flag and the first tick picks it up. advancedShown must be set before applyMode, which takes
    // the canvas height from it.
    proc.apvts.addParameterListener ("advanced", this);
    advancedShown = proc.apvts.getRawParameterValue ("advanced")->load() > 0.5f;

    // Read the stored width before the limits are set: applying them lays the
    // editor out (and writes uiWidth) at once.
    const int storedWidth = [this]
    {
        const juce::ScopedLock sl (proc.stateLock);
        return storedWidthOf (proc.apvts.state.getProperty ("uiWidth"));
    }();

    setResizable (true, true);
    // Text without digits reads as 0 and opens at 480; a stored 5000 opens at 1280.
    applyMode (juce::jlimit (480, 1280, storedWidth));
    startTimer (33);
}

TamselEditor::~TamselEditor()
{
    // The listener can be called from other threads and writes a member, so it is unregistered
    // while the members still exist.
    proc.apvts.removeParameterListener ("advanced", this);
    stopTimer();
    // The look is a member and is destroyed before the Component base of the editor, which must
    // not be left pointing at it.
    tooltipWindow.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

// Width leads and height follows from the mode: 960 wide gives 630 in simple mode and 894 in
// Advanced. The height limits are the width limits 480 and 1280 carried through the same ratio,
// 3/4 and 2 times the base height, so both corners of the range are reachable.
void TamselEditor::applyMode (int width)
{
    const int h = advancedShown ? advancedHeight : simpleHeight;
    // The ratio of the previous mode is lifted first; otherwise it would act on the size while the
    // new limits are being applied.
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio (0.0);
    setResizeLimits (480, 3 * h / 4, 1280, 2 * h);
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio (640.0 / (double) h);
    setSize (width, juce::roundToInt ((double) width * (double) h / 640.0));
}

// Converts window pixels back to canvas units and tests the rectangle that paint gives the version
// text: 440 to 610 by 28 to 50, right and bottom edges excluded. Move one and the other has to
// follow.
bool TamselEditor::isOnVersionLine (juce::Point<float> position) const
{
    const float s = (float) getWidth() / 640.0f;
    const float x = position.x / s, y = position.y / s;
    return x >= 440.0f && x < 610.0f && y >= 28.0f && y < 50.0f;
}

//==============================================================================
void TamselEditor::paint (juce::Graphics& g)
{
    const float s = (float) getWidth() / 640.0f;
    g.fillAll (tamsel::Ink::paper);

    // The title, in ink over an orange shadow.
    g.setFont (tamsel::font (60.0f * s).withExtraKerningFactor (0.02f));
    const juce::Rectangle<float> title ((float) scaled (30.0f, s), (float) scaled (18.0f, s), (float) scaled (380.0f, s), (float) scaled (64.0f, s));
    g.setColour (tamsel::Ink::accent);
    g.drawText ("TAMSEL", title.translated (3.5f * s, 3.5f * s), juce::Justification::centredLeft, true);
    g.setColour (tamsel::Ink::ink);
    g.drawText ("TAMSEL", title, juce::Justification::centredLeft, true);

    g.setFont (tamsel::font (14.0f * s));
    // The separator is written as UTF-8 bytes, hence fromUTF8 instead of a plain literal.
    g.drawText ("v" JucePlugin_VersionString + juce::String::fromUTF8 ("  \xc2\xb7  calpra"), juce::Rectangle<float> (440.0f * s, 28.0f * s, 170.0f * s, 22.0f * s),
                juce::Justification::centredRight, true);

    // The second rule needs the mode test: at 416 to 419 it would still fall inside the 420-high
    // simple canvas.
    g.fillRect (scaled (30.0f, s), scaled (326.0f, s), scaled (580.0f, s), scaled (3.0f, s));
    if (advancedShown)
        g.fillRect (scaled (30.0f, s), scaled (416.0f, s), scaled (580.0f, s), scaled (3.0f, s));
}

// Runs on every size change and is also called directly by the timer, since it is what shows or
// hides the compressor controls. Scale and font size are followed by a repaint because a control
// whose bounds come out unchanged would not redraw by itself.
void TamselEditor::resized()
{
    const float s = (float) getWidth() / 640.0f;
    look.scale = s;
    {
        // A host may save or restore the state on another thread meanwhile.
        const juce::ScopedLock sl (proc.stateLock);
        proc.apvts.state.setProperty ("uiWidth", getWidth(), nullptr);
    }

    for (auto* k : { &heatKnob, &glueKnob, &puffKnob })
    {
        k->scale = s;
        k->fontSize = 19.0f;
        k->repaint();
    }
    for (auto* k : { &inputKnob, &outputKnob })
    {
        k->scale = s;
        k->fontSize = 13.0f;
        k->repaint();
    }
    grBar.scale = s;
    grBar.repaint();
    for (auto* k : { &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob })
    {
        k->scale = s;
        k->fontSize = 14.0f;
        k->repaint();
    }

    // Position and size are rounded separately from canvas units, so errors do not add up from
    // control to control, but neighbours can be a pixel apart. At s = 1 the second column covers
    // 223 to 416 and the third starts at 417 (416.67 rounded).
    const auto place = [s] (juce::Component& c, float x, float y, float w, float h)
    {
        c.setBounds (scaled (x, s), scaled (y, s), scaled (w, s), scaled (h, s));
    };
    // Three equal columns over the band from 30 to 610.
    const float column = 580.0f / 3.0f;
    place (heatKnob, 30.0f, 96.0f, column, 210.0f);
    place (glueKnob, 30.0f + column, 96.0f, column, 210.0f);
    place (puffKnob, 30.0f + 2.0f * column, 96.0f, column, 210.0f);
    place (inputKnob, 26.0f, 336.0f, 96.0f, 78.0f);
    place (multibandToggle, 128.0f, 352.0f, 124.0f, 42.0f);
    place (advancedToggle, 262.0f, 352.0f, 112.0f, 42.0f);
    place (bypassToggle, 384.0f, 352.0f, 88.0f, 42.0f);
    place (outputKnob, 472.0f, 336.0f, 100.0f, 78.0f);
    place (matchToggle, 576.0f, 350.0f, 36.0f, 36.0f);

    // Four slots of 145 units fill the same band from 30 to 610; entry i belongs to
    // compressorKnobs[i], so both arrays must keep one order.
    const float advancedX[] = { 30.0f, 175.0f, 320.0f, 465.0f };
    tamsel::ShapeKnob* const compressorKnobs[] = { &thresholdKnob, &ratioKnob, &attackKnob, &releaseKnob };
    for (int i = 0; i < 4; ++i)
    {
        place (*compressorKnobs[i], advancedX[i], 428.0f, 145.0f, 114.0f);
        compressorKnobs[i]->setVisible (advancedShown);
    }
    place (grBar, 30.0f, 548.0f, 580.0f, 44.0f);
    grBar.setVisible (advancedShown);

    // Covering the whole editor lets the open panel take clicks meant for the controls beneath it.
    about.setBounds (0, 0, getWidth(), getHeight());
}

void TamselEditor::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (isOnVersionLine (e.position) ? juce::MouseCursor (juce::MouseCursor::PointingHandCursor) : juce::MouseCursor());
}

void TamselEditor::mouseDown (const juce::MouseEvent& e)
{
    if (isOnVersionLine (e.position))
    {
        about.setVisible (true);
        about.toFront (false);
    }
}

//==============================================================================
void TamselEditor::parameterChanged (const juce::String&, float)
{
    // May run on any thread, so no component is touched here. Both arguments can be ignored: the
    // only parameter listened to is "advanced", and the tick reads its value itself.
    advancedChanged.store (true);
}

void TamselEditor::timerCallback()
{
    // The flag is taken before the value is read: a change arriving later raises it again and is
    // handled by the next tick instead of being lost.
    const bool flagged = advancedChanged.exchange (false);
    const bool want = proc.apvts.getRawParameterValue ("advanced")->load() > 0.5f;
    if (flagged || want != advancedShown)
    {
        advancedShown = want;
        // The width is read before applyMode alters any limit, so the window keeps it across the
        // mode switch.
        applyMode (getWidth());
        // setSize lays out only when the size really changes, so the layout is forced here for a
        // flagged tick that ends at the same size.
        resized();
        repaint();
    }

    if (advancedShown)
    {
        // Instant rise, 0.6 dB per tick fall; the peak holds 45 ticks, then falls 0.3 dB per tick.
        const float x = proc.engine.gainReductionDb();
        auto& bar = grBar;
        bar.reductionDb = bar.reductionDb < x ? x : std::max (bar.reductionDb - 0.6f, x);
        if (x >= bar.peakDb)
        {
            bar.peakDb = x;
            bar.holdTicks = 0;
        }
        else if (bar.holdTicks++ >= 45)
        {
            bar.peakDb = std::max (bar.peakDb - 0.3f, bar.reductionDb);
        }
        bar.repaint();
    }

    // While MATCH is on, OUTPUT shows the gain applied, in 0.1 dB steps.
    if (proc.apvts.getRawParameterValue ("match")->load() > 0.5f)
    {
        // For example -3.27 becomes -33 tenths and shows as -3.3. Both sides of the comparison
        // below went through this rounding, so exact equality works and the knob is redrawn only
        // when the shown figure changes.
        const float r = std::round (proc.appliedGainDb.load() * 10.0f) / 10.0f;
        if (! (outputKnob.displayValue.has_value() && *outputKnob.displayValue == r))
        {
            outputKnob.displayValue = r;
            outputKnob.repaint();
        }
    }
    else if (outputKnob.displayValue.has_value())
    {
        outputKnob.displayValue.reset();
        outputKnob.repaint();
    }
}

//==============================================================================
float TamselEditor::About::scale() const
{
    return owner != nullptr ? (float) owner->getWidth() / 640.0f : 1.0f;
}

// Shared by paint and mouseDown, so the drawn link and its clickable area coincide. It repeats the
// centring of the card in paint: in a 640 by 420 window the card starts at (170, 125) and the link
// row spans y 230.4 to 250.4.
juce::Rectangle<float> TamselEditor::About::linkArea() const
{
    const float s = scale();
    const float x0 = ((float) getWidth() - 300.0f * s) / 2.0f;
    const float y0 = ((float) getHeight() - 170.0f * s) / 2.0f;
    return { x0, y0 + 0.62f * 170.0f * s, 300.0f * s, std::max (20.0f * s, 0.0f) };
}

void TamselEditor::About::paint (juce::Graphics& g)
{
    using tamsel::Ink;
    const float s = scale();
    const float W = (float) getWidth(), H = (float) getHeight();
    const juce::Rectangle<float> card ((W - 300.0f * s) / 2.0f, (H - 170.0f * s) / 2.0f, 300.0f * s, 170.0f * s);

    g.fillAll (Ink::ink.withAlpha ((juce::uint8) 0x73));
    g.setColour (Ink::accent);
    g.fillRect (card.translated (5.0f * s, 5.0f * s));
    g.setColour (Ink::paper);
    g.fillRect (card);
    g.setColour (Ink::ink);
    g.drawRect (card, 3.0f * s);

    auto content = card.reduced (12.0f * s);
    // Cuts the next strip off the top of content, never more than is left. The three rows end 94
    // units below the card's top, clear of the link at 105.4.
    const auto row = [&content] (float height) { return content.removeFromTop (std::min (height, content.getHeight())); };
    g.setFont (tamsel::font (28.0f * s));
    g.drawText ("TAMSEL", row (34.0f * s), juce::Justification::centred, true);
    g.setFont (tamsel::font (13.0f * s));
    g.drawText ("Version " JucePlugin_VersionString, row (18.0f * s), juce::Justification::centred, true);
    g.drawText (juce::String::fromUTF8 (rightsLine), row (30.0f * s), juce::Justification::centred, true);

    // The link in the accent darkened to 80 %.
    const auto a = Ink::accent;
    g.setColour (juce::Colour ((juce::uint8) (a.getRed() * 0.8f), (juce::uint8) (a.getGreen() * 0.8f), (juce::uint8) (a.getBlue() * 0.8f), a.getAlpha()));
    g.drawText (linkText, linkArea(), juce::Justification::centred, true);

    g.setColour (Ink::ink.withAlpha ((juce::uint8) 0x99));
    g.setFont (tamsel::font (10.0f * s));
    g.drawText ("Click to close", card.withTop (card.getBottom() - std::min (22.0f * s, card.getHeight())), juce::Justification::centred, true);
}

void TamselEditor::About::mouseDown (const juce::MouseEvent& e)
{
    const auto link = linkArea();
    // A click on the link leaves the panel open; one anywhere else, on the card or around it,
    // closes it.
    if (e.position.x >= link.getX() && e.position.x < link.getRight() && e.position.y >= link.getY() && e.position.y < link.getBottom())
        juce::URL (linkAddress).launchInDefaultBrowser();
    else
        setVisible (false);
}
