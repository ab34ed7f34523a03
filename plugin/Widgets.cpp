/*
 * Draws the plug-in's controls and tooltips as flat ink shapes over an offset accent shadow, and
 * binds knobs and toggles to parameters. The JUCE attachments carry values both ways between a
 * control and the parameter tree, so the paint code only reads the slider's or button's current
 * state. A knob's optional display value replaces the parameter's value in both pointer and
 * caption without changing the parameter. The gain reduction bar has no attachment and draws
 * whatever decibel fields it holds when painted. Tooltips are laid out twice, once to size the
 * window and once to draw it, through one shared function.
 */
#include "Widgets.h"

#include "BinaryData.h"

namespace tamsel
{

//==============================================================================
juce::Font font (float height)
{
    // One typeface for the whole program, made on first use; fonts are cheap wrappers.
    static const juce::Typeface::Ptr typeface =
        juce::Typeface::createSystemTypefaceFor (BinaryData::FredokaSemiBold_ttf, (size_t) BinaryData::FredokaSemiBold_ttfSize);

    // If the embedded data yields no typeface, text is still drawn in JUCE's default font at the
    // same height.
    if (typeface == nullptr)
        return juce::Font (height);
    return juce::Font (typeface).withHeight (height);
}

// Used for both measuring and drawing, so the line breaks that set the window's height are the
// ones drawn. The text up to the first newline becomes the accent title and the rest a slightly
// smaller body.
juce::TextLayout tooltipLayout (const juce::String& text, float scale, float maxWidth)
{
    // For "Heat\nMore drive" the break is at index 4, giving title "Heat" and body "More drive".
    // Without a newline the whole text is the title.
    const int lineBreak = text.indexOfChar ('\n');
    const auto title = lineBreak < 0 ? text : text.substring (0, lineBreak);
    const auto body = lineBreak < 0 ? juce::String() : text.substring (lineBreak + 1);

    juce::AttributedString s;
    s.append (title, font (14.0f * scale), Ink::accent);
    if (body.isNotEmpty())
        s.append ("\n" + body, font (13.0f * scale).withExtraKerningFactor (0.01f), Ink::paper);
    s.setLineSpacing (2.0f * scale);

    juce::TextLayout layout;
    layout.createLayout (s, maxWidth);
    return layout;
}

//==============================================================================
Look::Look()
{
    // drawTooltip and tooltipLayout take their colours from Ink directly, so these IDs only matter
    // to code that asks the look for tooltip colours.
    setColour (juce::TooltipWindow::backgroundColourId, Ink::ink);
    setColour (juce::TooltipWindow::textColourId, Ink::paper);
}

juce::Rectangle<int> Look::getTooltipBounds (const juce::String& tipText, juce::Point<int> pos, juce::Rectangle<int> area)
{
    const float s = scale;
    const auto layout = tooltipLayout (tipText, s, 220.0f * s);

    // Margin 10 each side, text 220, shadow 4: 244 wide whatever the text.
    const int w = juce::roundToInt ((20.0f * s + 220.0f * s) + 4.0f * s);
    const int h = juce::roundToInt (layout.getHeight() + 20.0f * s + 4.0f * s);
    const int gap = juce::roundToInt (14.0f * s);

    // The box is centred above the pointer, then pushed inside the area. With scale 1 and an area
    // from 0 to 800, pos.x = 100 gives x0 = -22 and x = 0, while pos.x = 780 gives x0 = 658, held
    // to 800 - 244 = 556.
    const int x0 = pos.x - w / 2;
    const int y0 = pos.y - (h + gap);
    // The inner max matters when the area is narrower than the box: the box then sits at the left
    // edge and the returned width is cut to fit.
    const int x = x0 < area.getX() ? area.getX() : std::min (x0, area.getX() + std::max (0, area.getWidth() - w));
    const int y = y0 < area.getY() ? area.getY() : std::min (y0, area.getY() + std::max (0, area.getHeight() - h));
    return { x, y, std::min (w, area.getWidth()), std::min (h, area.getHeight()) };
}

void Look::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const float s = scale;
    const float w = (float) width, h = (float) height;

    g.fillAll (juce::Colours::transparentBlack);
    // The shadow goes first, so the plate covers all of it but a strip along the right and bottom
    // edges.
    g.setColour (Ink::accent);
    g.fillRect (juce::Rectangle<float> (4.0f * s, 4.0f * s, w - 4.0f * s, h - 4.0f * s));
    g.setColour (Ink::ink);
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w - 4.0f * s, h - 4.0f * s));

    // Takes shadow and margins back off the window width: at scale 1, 244 - 4 - 20 = 220, the
    // width getTooltipBounds measured with.
    const auto layout = tooltipLayout (text, s, (w - 4.0f * s) - 20.0f * s);
    layout.draw (g, { 10.0f * s, 10.0f * s, std::max (0.0f, w - 4.0f * s - 20.0f * s), std::max (0.0f, h - 4.0f * s - 20.0f * s) });
}

//==============================================================================
namespace
{
// Angles run clockwise from twelve o'clock, as JUCE's rotary sliders expect. The end is kept above
// the start, past a full turn, so plain interpolation sweeps over the top: halfway is 2 pi,
// straight up.
constexpr float rotaryStart = 3.9269907f;   // 1.25 pi: lower left
constexpr float rotaryEnd = 8.6393795f;     // 2.75 pi: lower right, 270 degrees on

const char* const blobPath = "M53 4 C67 4 69 16 81 20 C93 24 99 36 95 50 C99 64 91 76 79 82 C71 94 59 98 47 94 "
                             "C33 98 21 90 17 78 C5 70 3 56 9 44 C7 30 17 18 31 14 C37 6 45 4 53 4 Z";
} // namespace

// parameterID must name a parameter in the state, because the pointer looked up here is
// dereferenced below and in valueText without a check.
ShapeKnob::ShapeKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                      juce::String labelText, Shape knobShape, juce::String tooltip)
    : parameter (state.getParameter (parameterID)),
      label (std::move (labelText)),
      shape (knobShape)
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setRotaryParameters (rotaryStart, rotaryEnd, true);
    // A drag of 220 pixels covers the full range.
    setMouseDragSensitivity (220);
    setTooltip (std::move (tooltip));
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, *this);
    // The parameter keeps its default normalised to 0..1, while the slider works in real units,
    // hence the conversion.
    setDoubleClickReturnValue (true, (double) parameter->convertFrom0to1 (parameter->getDefaultValue()));
}

// The attachment is a member, so it is destroyed and stops listening before the Slider base it
// refers to goes away.
ShapeKnob::~ShapeKnob() = default;

// Outlines are drawn in a box of 100 by 100 units centred on (50, 50), so one transform in
// paintKnob fits them all. A new shape must keep to that box.
juce::Path ShapeKnob::outline (Shape s)
{
    juce::Path p;
    switch (s)
    {
        case Circle:        p.addEllipse (6.0f, 6.0f, 88.0f, 88.0f); break;
        case RoundedSquare: p.addRoundedRectangle (8.0f, 8.0f, 84.0f, 84.0f, 21.0f); break;
        case Blob:          p = juce::Drawable::parseSVGPath (blobPath); break;
        default:            break;
    }
    return p;
}

juce::String ShapeKnob::valueText() const
{
    juce::String text;
    if (displayValue.has_value())
    {
        const auto& range = parameter->getNormalisableRange();
        const float x = *displayValue;
        // The parameter's own formatter gets only in-range values. Beyond the range its text would
        // show the limit, so the raw number replaces it: with a range of 0 to 100, 104.3 reads
        // "104.3", not "100".
        const float clamped = juce::jlimit (range.start, range.end, x);
        text = parameter->getText (parameter->convertTo0to1 (clamped), 0);
        if (x < range.start || x > range.end)
            text = juce::String (x, 1);
    }
    else
    {
        text = parameter->getCurrentValueAsText();
    }

    const auto unit = parameter->getLabel();
    // A ratio joins its unit directly ("4.0:1"), a percentage or unitless value shows the number
    // alone, and others get a space ("12 ms").
    if (unit == ":1")
        return text + unit;
    if (unit.isEmpty() || unit == "%")
        return text;
    return text + " " + unit;
}

void ShapeKnob::paint (juce::Graphics& g)
{
    paintKnob (g, isMouseOverOrDragging());
}

void ShapeKnob::paintKnob (juce::Graphics& g, bool hovered)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const float s = scale, f = fontSize;

    // For W = 120, H = 117, f = 10 and s = 1, the strip takes 17 and leaves 100 for the shape, so
    // k = 94, x0 = 13, y0 = 3 and u = 0.94.
    const float c = f * 1.7f * s;                       // caption strip
    const float shapeHeight = std::max (H - c, 0.0f);
    const float k = std::min (W, shapeHeight) * 0.94f;  // knob side
    const float x0 = (W - k) / 2.0f, y0 = (shapeHeight - k) / 2.0f;
    const float u = k / 100.0f;
    const auto toKnob = juce::AffineTransform::scale (u).translated (x0, y0);

    const auto path = outline (shape);
    g.setColour (Ink::accent);
    g.fillPath (path, toKnob.translated (4.0f * u, 4.0f * u));
    g.setColour (hovered ? Ink::paper.darker (0.04f) : Ink::paper);
    g.fillPath (path, toKnob);
    g.setColour (Ink::ink);
    // JUCE transforms the points before stroking, so the thickness is in component pixels and
    // needs its own factor u.
    g.strokePath (path, juce::PathStrokeType (std::max (3.6f * u, 1.5f), juce::PathStrokeType::mitered, juce::PathStrokeType::butt), toKnob);

    // The pointer follows the shown value through the parameter's skew.
    double shown = getValue();
    if (displayValue.has_value())
        shown = juce::jlimit (getMinimum(), getMaximum(), (double) *displayValue);
    const float p = (float) valueToProportionOfLength (shown);
    // At p = 0.5 the angle is 2 pi, so the tip lies 0.3 k straight above the pivot; at p = 0 it
    // points down and left.
    const float a = rotaryStart + p * (rotaryEnd - rotaryStart);
    const juce::Point<float> pivot (x0 + k / 2.0f, y0 + k / 2.0f);
    const auto tip = pivot + juce::Point<float> (std::sin (a), -std::cos (a)) * (0.3f * k);
    const float t = std::max (8.0f * u, 2.0f);
    const juce::Point<float> shadow (3.0f * u, 3.0f * u);

    g.setColour (Ink::accent);
    g.drawLine ({ pivot + shadow, tip + shadow }, t);
    g.setColour (Ink::ink);
    g.drawLine ({ pivot, tip }, t);
    const float hub = 0.11f * k;
    g.fillEllipse (pivot.x - hub / 2.0f, pivot.y - hub / 2.0f, hub, hub);
    // A dot as wide as the line rounds off its square end.
    g.fillEllipse (tip.x - t / 2.0f, tip.y - t / 2.0f, t, t);

    juce::AttributedString caption;
    caption.append (label + "  ", font (f * s), Ink::ink);
    caption.append (valueText(), font (f * 0.88f * s).withExtraKerningFactor (0.02f), Ink::ink.withAlpha ((juce::uint8) 0xCC));
    caption.setJustification (juce::Justification::centred);
    caption.setWordWrap (juce::AttributedString::byWord);
    caption.setLineSpacing (0.0f);
    juce::TextLayout layout;
    layout.createLayout (caption, W);
    layout.draw (g, { 0.0f, H - c, W, c });
}

//==============================================================================
InkToggle::InkToggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                      juce::String labelText, juce::String tooltip, bool showBalance)
    : juce::Button (labelText),
      balanceIcon (showBalance)
{
    // The attachment sends the button's toggle state on a click, so the click itself has to flip
    // that state.
    setClickingTogglesState (true);
    setTooltip (std::move (tooltip));
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, parameterID, *this);
}

InkToggle::~InkToggle() = default;

void InkToggle::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float o = std::max (0.08f * h, 2.0f);        // shadow depth
    // The shadow is derived from the plate, so a press moves both: at h = 50, o is 4 and the shift
    // is 2.
    const float p = down ? o / 2.0f : 0.0f;            // press shift
    const juce::Rectangle<float> plate (p, p, std::max (w - o, 0.0f), std::max (h - o, 0.0f));

    g.setColour (Ink::accent);
    g.fillRect (plate.translated (o, o));

    // Switched on, plate and content swap colours; the hover tint applies only while off.
    const bool on = getToggleState();
    const auto plateColour = on ? Ink::ink : (highlighted ? Ink::paper.darker (0.05f) : Ink::paper);
    const auto content = on ? Ink::paper : Ink::ink;
    g.setColour (plateColour);
    g.fillRect (plate);
    g.setColour (Ink::ink);
    g.drawRect (plate, std::max (0.06f * h, 1.5f));

    g.setColour (content);
    if (! balanceIcon)
    {
        g.setFont (font (0.42f * plate.getHeight()).withExtraKerningFactor (0.04f));
        g.drawText (getButtonText(), plate, juce::Justification::centred, true);
        return;
    }

    // The balance: beam, post, foot and two hanging pans, in the plate shrunk by a
    // fifth of its width on every side.
    const float d = 0.2f * plate.getWidth();
    // The inset comes from the width on both axes. An unpressed 50 by 50 plate gives d = 10, a 30
    // by 30 icon from (10, 10), b = 2.7, cx = 25 and yb = 16.6.
    const float x1 = p + d, y1 = p + d;
    const float iw = std::max (plate.getWidth() - 2.0f * d, 0.0f), ih = std::max (plate.getHeight() - 2.0f * d, 0.0f);
    const float b = std::max (0.09f * iw, 1.5f);
    const float cx = x1 + iw / 2.0f, yb = y1 + 0.22f * ih;

    g.fillRect (juce::Rectangle<float> (x1, yb - b / 2.0f, iw, b));
    g.fillRect (juce::Rectangle<float> (cx - b / 2.0f, y1, b, ih));
    g.fillRect (juce::Rectangle<float> (cx - 0.22f * iw, y1 + ih - b, 0.44f * iw, b));

    const float yp = yb + 0.36f * ih;
    const float rx = 0.16f * iw, ry = 0.8f * rx;
    for (const float x : { x1 + 0.14f * iw, x1 + iw - 0.14f * iw })
    {
        juce::Path pan;
        // Clockwise from the top, half pi to 1.5 pi passes through the bottom, so closing the arc
        // with a straight line gives a bowl.
        pan.addCentredArc (x, yp, rx, ry, 0.0f, juce::MathConstants<float>::halfPi, 1.5f * juce::MathConstants<float>::pi, true);
        pan.closeSubPath();
        g.fillPath (pan);
        g.drawLine (x, yb, x, yp, 0.6f * b);
    }
}

//==============================================================================
GrBar::~GrBar() = default;

void GrBar::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const float s = scale;

    const float rh = std::min (H, 24.0f * s);
    const float lw = std::min (W, 40.0f * s);
    g.setColour (Ink::ink);
    g.setFont (font (14.0f * s));
    g.drawText ("GR", juce::Rectangle<float> (0.0f, 0.0f, lw, rh), juce::Justification::centredLeft, true);

    const float vw = std::min (W - lw, 70.0f * s);
    g.setFont (font (13.0f * s));
    // reductionDb is positive for reduction and shown negated: 3.2 reads "-3.2 dB". Tiny values
    // are forced to zero so the text does not read "-0.0".
    const float shown = reductionDb < 0.05f ? 0.0f : -reductionDb;
    g.drawText (juce::String (shown, 1) + " dB", juce::Rectangle<float> (W - vw, 0.0f, vw, rh), juce::Justification::centredRight, true);

    // The bar gets what label and value leave over. At scale 1 and W = 300, that is 190, less a
    // gap of 10, so bw = 180; the min calls keep it from going negative in a narrow component.
    const float r = W - lw - vw;
    const float bw = r - std::min (r, 10.0f * s);
    const float by = (rh - 16.0f * s) / 2.0f;
    // Full scale is 24 dB: with bw = 180, 6 dB fills 45, and anything above 24 stays at 180.
    const float filled = std::max (0.0f, bw * juce::jlimit (0.0f, 1.0f, reductionDb / 24.0f));

    g.setColour (Ink::accent);
    g.fillRect (juce::Rectangle<float> (lw + 3.0f * s, by + 3.0f * s, filled, 16.0f * s));
    g.setColour (Ink::ink);
    g.fillRect (juce::Rectangle<float> (lw, by, filled, 16.0f * s));
    g.drawRect (juce::Rectangle<float> (lw, by, bw, 16.0f * s), std::max (2.5f * s, 1.5f));

    if (peakDb > 0.05f)
    {
        // Uses the fill's scale, so the marker lines up with it; peaks beyond 24 dB rest on the
        // right edge.
        const float px = lw + bw * std::min (peakDb / 24.0f, 1.0f);
        g.fillRect (juce::Rectangle<float> (px - 1.5f * s, by - 4.0f * s, 3.0f * s, 24.0f * s));
    }

    g.setFont (font (10.0f * s));
    // Ticks share that scale too: with lw = 40 and bw = 180 they fall at 85, 130 and 175. The
    // numbers reach down to by + 33 s, which is 37 at scale 1, so the component needs that height
    // to show them whole.
    for (const int dB : { 6, 12, 18 })
    {
        const float x = lw + bw * (float) dB / 24.0f;
        const float top = by + 16.0f * s, bottom = by + 21.0f * s;
        if (bottom > top)
            g.drawVerticalLine (juce::roundToInt (x), top, bottom);
        g.drawText ("-" + juce::String (dB), juce::Rectangle<float> (x - 15.0f * s, by + 21.0f * s, 30.0f * s, 12.0f * s),
                    juce::Justification::centred, true);
    }
}

} // namespace tamsel
