// Pixel checks on rendered widgets and on the whole window, at scale 1 and 2.
#include "TestHelpers.h"

#include "EditorProbe.h"

using namespace tamsel::test;
using tamsel::Ink;

namespace
{
// The width goes into the state before the editor is created, so the editor can open at that size
// instead of being resized afterwards. The caller owns the result. Declare the processor first in
// a test, so that the editor is destroyed before the processor it refers to.
std::unique_ptr<TamselEditor> openEditor (TamselProcessor& p, int width)
{
    p.apvts.state.setProperty ("uiWidth", width, nullptr);
    return std::unique_ptr<TamselEditor> (dynamic_cast<TamselEditor*> (p.createEditor()));
}

juce::Image render (int w, int h, const std::function<void (juce::Graphics&)>& paint)
{
    // The image has to start cleared to transparent: several tests read an alpha of 0 as proof
    // that nothing was painted at a pixel.
    juce::Image img (juce::Image::ARGB, w, h, true);
    juce::Graphics g (img);
    paint (g);
    return img;
}

/** Counts repaints of one component: a cached image is told of every invalidation. */
struct RepaintCounter : juce::CachedComponentImage
{
    int count = 0;
    void paint (juce::Graphics&) override {}
    // Returning true from both overloads lets the component's own repaint carry on, so counting
    // does not change what it observes.
    bool invalidateAll() override { ++count; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
    void releaseResources() override {}
};

} // namespace


// Probe points are given in a 100 by 100 unit square laid over the knob's drawing, so one set of
// numbers serves both scales. The hover flag is passed straight to paintKnob, and no mouse is
// needed.
TEST (Paint, KnobFaceShadowOutlineAndHover)
{
    for (float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        TamselProcessor p;
        setParam (p, "heat", 0.0f);   // pointer towards the lower left, away from the right half
        auto e = openEditor (p, (int) (640 * scale));
        auto& knob = e->heatKnob;
        const int w = knob.getWidth(), h = knob.getHeight();
        // Height kept free below the knob, 32.3 pixels at scale 1. The square of side k is centred
        // in what is left above it, and must follow the knob's own layout or every probe lands
        // elsewhere.
        const float c = 19.0f * 1.7f * scale;
        const float k = std::min ((float) w, (float) h - c) * 0.94f;
        const float x0 = ((float) w - k) / 2.0f, y0 = ((float) h - c - k) / 2.0f, u = k / 100.0f;
        const auto at = [&] (float dx, float dy) { return juce::Point<int> ((int) (x0 + dx * u), (int) (y0 + dy * u)); };

        const auto plain = render (w, h, [&] (juce::Graphics& g) { knob.paintKnob (g, false); });
        const auto hovered = render (w, h, [&] (juce::Graphics& g) { knob.paintKnob (g, true); });

        // About 28 units from the centre at (50, 50): inside the rim, and clear of the hub and the
        // pointer.
        const auto face = at (70.0f, 30.0f);
        EXPECT_EQ (plain.getPixelAt (face.x, face.y), Ink::paper);
        EXPECT_EQ (hovered.getPixelAt (face.x, face.y), Ink::paper.darker (0.04f));
        // The literal pins the paper colour too, which the line above would simply follow. For
        // red, 242 / 1.04 is 232.7, cut to 232 or E8.
        EXPECT_EQ (hovered.getPixelAt (face.x, face.y), juce::Colour (0xFFE8E3DB)) << "each channel times 1/1.04, truncated";
        // The circle's rim at 3 o'clock (x = 94) is ink; the shadow shows 4 units further right.
        const auto rim = at (93.0f, 50.0f), shadow = at (96.5f, 54.0f), outside = at (99.5f, 50.0f);
        EXPECT_EQ (plain.getPixelAt (rim.x, rim.y), Ink::ink);
        // This point is 46.7 units from the centre, beyond the circle's radius of 44, so the face
        // and its outline cannot colour it.
        EXPECT_EQ (plain.getPixelAt (shadow.x, shadow.y), Ink::accent);
        EXPECT_EQ (hovered.getPixelAt (shadow.x, shadow.y), Ink::accent) << "hover darkens only the face";
        EXPECT_EQ (plain.getPixelAt (at (50.0f, 2.0f).x, at (50.0f, 2.0f).y).getAlpha(), 0) << "nothing above the shape";
        (void) outside;
        // The hub at the centre.
        EXPECT_EQ (plain.getPixelAt (at (50.0f, 50.0f).x, at (50.0f, 50.0f).y), Ink::ink);
    }
}

TEST (Paint, TogglePlatesByStateAndHover)
{
    for (int height : { 42, 84 })
    {
        SCOPED_TRACE (height);
        TamselProcessor p;
        tamsel::InkToggle t (p.apvts, "bypass", "BYPASS", "BYPASS\nx", false);
        t.setBounds (0, 0, 2 * height, height);
        const int w = 2 * height;
        const float o = std::max (0.08f * (float) height, 2.0f);
        const auto draw = [&] (bool highlighted, bool down) { return render (w, height, [&] (juce::Graphics& g) { t.paintButton (g, highlighted, down); }); };

        const auto off = draw (false, false), offHover = draw (true, false);
        // Near the top left corner of the plate, (8, 8) at height 42, inside the frame.
        const juce::Point<int> inside ((int) (0.1f * (float) w), (int) (0.2f * (float) height));
        EXPECT_EQ (off.getPixelAt (inside.x, inside.y), Ink::paper);
        EXPECT_EQ (offHover.getPixelAt (inside.x, inside.y), Ink::paper.darker (0.05f));
        EXPECT_EQ (offHover.getPixelAt (inside.x, inside.y), juce::Colour (0xFFE6E1D9));
        EXPECT_EQ (off.getPixelAt (w - 1, height / 2), Ink::accent) << "shadow band o wide on the right";
        // The innermost column that the band covers whole. At height 42 it is 84 - 3 = 81, so the
        // band is checked at columns 81 and 83.
        EXPECT_EQ (off.getPixelAt (w - 1 - (int) o + 1, height / 2), Ink::accent);
        // Neither the plate nor its shadow reaches the top right corner, so the shadow is offset
        // downwards as well as to the right.
        EXPECT_EQ (off.getPixelAt (w - 1, 0).getAlpha(), 0);

        // The parameter is changed, not the button, and no message loop runs before the next draw,
        // so the toggle must pick up its new state at once.
        p.apvts.getParameter ("bypass")->setValueNotifyingHost (1.0f);
        const auto on = draw (false, false), onHover = draw (true, false);
        EXPECT_EQ (on.getPixelAt (inside.x, inside.y), Ink::ink);
        EXPECT_EQ (onHover.getPixelAt (inside.x, inside.y), Ink::ink) << "hover changes nothing when on";
    }

    // Floors: shadow depth 2 and frame 1.5 on a tiny toggle.
    TamselProcessor p;
    tamsel::InkToggle tiny (p.apvts, "multiband", "MULTIBAND", "MULTIBAND\nx", false);
    // At height 10 the proportional depth would be 0.8 pixels, so the floor of 2 decides.
    tiny.setBounds (0, 0, 40, 10);
    const auto img = render (40, 10, [&] (juce::Graphics& g) { tiny.paintButton (g, false, false); });
    EXPECT_EQ (img.getPixelAt (39, 5), Ink::accent);
    EXPECT_EQ (img.getPixelAt (38, 5), Ink::accent) << "two pixels of shadow";
    EXPECT_EQ (img.getPixelAt (0, 4), Ink::ink) << "a whole pixel of frame";
}

TEST (Paint, BalanceIconColoursFollowTheState)
{
    TamselProcessor p;
    tamsel::InkToggle t (p.apvts, "match", "MATCH", "MATCH\nx", true);
    t.setBounds (0, 0, 72, 72);
    // The post runs down the middle of the icon: ink on paper when off, paper on ink when on.
    const auto off = render (72, 72, [&] (juce::Graphics& g) { t.paintButton (g, false, false); });
    p.apvts.getParameter ("match")->setValueNotifyingHost (1.0f);
    const auto on = render (72, 72, [&] (juce::Graphics& g) { t.paintButton (g, false, false); });
    // The face is taken as 66 wide, 72 less the shadow. The icon starts at 13.2 and is 39.6 wide,
    // which puts its middle at 13.2 + 19.8 = 33.
    const int cx = (int) (0.2f * 66.0f + (66.0f - 0.4f * 66.0f) / 2.0f);
    EXPECT_EQ (off.getPixelAt (cx, 36), Ink::ink);
    EXPECT_EQ (on.getPixelAt (cx, 36), Ink::paper);
    // Column 8 lies left of the icon, so this shows that the plate itself has turned to ink.
    EXPECT_EQ (on.getPixelAt (8, 36), Ink::ink);
}

TEST (Paint, WholeWindowInBothModes)
{
    for (bool advanced : { false, true })
        for (int width : { 640, 1280 })
        {
            SCOPED_TRACE (juce::String (width) + (advanced ? " advanced" : " simple"));
            TamselProcessor p;
            setParam (p, "advanced", advanced ? 1.0f : 0.0f);
            auto e = openEditor (p, width);
            // Probe positions are written for a window 640 wide and multiplied by s. The snapshot
            // is taken at scale factor 1, so its pixels are the editor's own.
            const float s = (float) width / 640.0f;
            const auto img = e->createComponentSnapshot (e->getLocalBounds(), true, 1.0f);
            const auto px = [&] (float x, float y) { return img.getPixelAt ((int) (x * s), (int) (y * s)); };
            EXPECT_EQ (px (5.0f, 5.0f), Ink::paper);
            // The half unit aims inside the rule at both widths: 327.5 becomes row 327 at 640 and
            // row 655 at 1280.
            EXPECT_EQ (px (320.0f, 327.5f), Ink::ink) << "the rule under the macro knobs";
            // Comparing with the flag checks both directions, that the rule is there in one mode
            // and absent in the other.
            EXPECT_EQ (px (320.0f, 417.5f) == Ink::ink, advanced) << "the second rule only in Advanced mode";
            // Paper just above the first rule shows that the ink there is a thin line and not a
            // filled area.
            EXPECT_EQ (px (320.0f, 322.0f), Ink::paper);
        }
}

TEST (Paint, MatchReadoutRepaintsOnlyOnChange)
{
    TamselProcessor p;
    auto e = openEditor (p, 640);
    auto* counter = new RepaintCounter();
    e->outputKnob.setCachedComponentImage (counter);   // the knob owns it from here
    // Counts are taken relative to this value, so any invalidation caused by attaching the counter
    // does not matter.
    const int base = counter->count;

    setParam (p, "match", 1.0f);
    // No audio is processed here, so the test stores the gain itself and calls the editor's tick
    // by hand. 2.25 reads as 2.3.
    p.appliedGainDb.store (2.25f);
    EditorProbe::tick (*e);
    EXPECT_EQ (counter->count, base + 1);
    p.appliedGainDb.store (2.26f);   // still reads 2.3
    EditorProbe::tick (*e);
    EditorProbe::tick (*e);
    EXPECT_EQ (counter->count, base + 1);
    // Now the text becomes 2.4, so exactly one more repaint is due.
    p.appliedGainDb.store (2.36f);
    EditorProbe::tick (*e);
    EXPECT_EQ (counter->count, base + 2);
    setParam (p, "match", 0.0f);
    EditorProbe::tick (*e);
    EditorProbe::tick (*e);
    EXPECT_EQ (counter->count, base + 3) << "emptied once, repainted once";
}

TEST (Paint, AboutCoversEveryControl)
{
    TamselProcessor p;
    setParam (p, "advanced", 1.0f);
    auto e = openEditor (p, 640);
    e->setVisible (true);   // hit-testing needs a visible window (not on the desktop)
    e->about.setVisible (true);
    e->about.toFront (false);
    // getBounds is relative to the parent, so these centres are editor coordinates only while the
    // controls are direct children of the editor.
    for (auto* c : std::initializer_list<juce::Component*> { &e->heatKnob, &e->bypassToggle, &e->matchToggle, &e->releaseKnob, &e->grBar })
        EXPECT_EQ (e->getComponentAt (c->getBounds().getCentre()), &e->about);

    const auto img = e->createComponentSnapshot (e->getLocalBounds(), true, 1.0f);
    // These pixel positions hold only for the 640 wide window opened above.
    EXPECT_EQ (img.getPixelAt (178, 298), Ink::paper) << "the card face";
    EXPECT_EQ (img.getPixelAt (171, 298), Ink::ink) << "the card border";
    EXPECT_EQ (img.getPixelAt (472, 385), Ink::accent) << "the card shadow, 5 right and below";
}
