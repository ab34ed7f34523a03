/*
 * Opens a real TamselEditor on a processor and checks its layout, stored width, mode switch,
 * meters, mouse handling and drawing. Parameters and meter values are set on the processor, and
 * EditorProbe::tick then stands in for the timer, because mode changes and meter readings reach
 * the editor only on a tick. Mouse input is sent as hand-made events straight to the component,
 * and drawing is checked by painting into a transparent image and reading single pixels. The
 * processor is declared before its editor in each test, so the editor is destroyed first.
 */
#include "TestHelpers.h"

#include "BinaryData.h"
#include "EditorProbe.h"

using namespace tamsel::test;


namespace
{
// createEditor returns a raw pointer that the caller owns; the unique_ptr takes it over, so an
// editor closes at the end of its scope.
std::unique_ptr<TamselEditor> openEditor (TamselProcessor& p)
{
    return std::unique_ptr<TamselEditor> (dynamic_cast<TamselEditor*> (p.createEditor()));
}

// The mouse-down position and time equal the event's own, so the event itself carries no drag
// distance. A drag test therefore has to send a mouseDown first and then events at other
// positions.
juce::MouseEvent eventAt (juce::Component& c, juce::Point<float> pos, int clicks = 1, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, pos, now, clicks, false);
}

// The order is a contract with LayoutRow::bounds and with the visibility check: indices 0 to 8 are
// shown in both modes, 9 to 13 only in advanced mode.
std::vector<juce::Component*> children (TamselEditor& e)
{
    return { &e.heatKnob, &e.glueKnob, &e.puffKnob, &e.inputKnob, &e.multibandToggle, &e.advancedToggle, &e.bypassToggle,
             &e.outputKnob, &e.matchToggle, &e.thresholdKnob, &e.ratioKnob, &e.attackKnob, &e.releaseKnob, &e.grBar };
}

// Only the height depends on the mode. The bounds hold for both, since hidden advanced controls
// are laid out as well.
struct LayoutRow
{
    int width, simpleHeight, advancedHeight;
    juce::Rectangle<int> bounds[14];   // in the order of children()
};

// Worked out independently: each canvas value times width/640 in single
// precision, rounded to nearest with ties to even.
const LayoutRow layoutTable[] = {
    { 480, 315, 447, { { 22, 72, 145, 158 }, { 168, 72, 145, 158 }, { 312, 72, 145, 158 }, { 20, 252, 72, 58 }, { 96, 264, 93, 32 }, { 196, 264, 84, 32 }, { 288, 264, 66, 32 }, { 354, 252, 75, 58 }, { 432, 262, 27, 27 }, { 22, 321, 109, 86 }, { 131, 321, 109, 86 }, { 240, 321, 109, 86 }, { 349, 321, 109, 86 }, { 22, 411, 435, 33 } } },
    { 528, 346, 492, { { 25, 79, 160, 173 }, { 184, 79, 160, 173 }, { 344, 79, 160, 173 }, { 21, 277, 79, 64 }, { 106, 290, 102, 35 }, { 216, 290, 92, 35 }, { 317, 290, 73, 35 }, { 389, 277, 82, 64 }, { 475, 289, 30, 30 }, { 25, 353, 120, 94 }, { 144, 353, 120, 94 }, { 264, 353, 120, 94 }, { 384, 353, 120, 94 }, { 25, 452, 478, 36 } } },
    { 640, 420, 596, { { 30, 96, 193, 210 }, { 223, 96, 193, 210 }, { 417, 96, 193, 210 }, { 26, 336, 96, 78 }, { 128, 352, 124, 42 }, { 262, 352, 112, 42 }, { 384, 352, 88, 42 }, { 472, 336, 100, 78 }, { 576, 350, 36, 36 }, { 30, 428, 145, 114 }, { 175, 428, 145, 114 }, { 320, 428, 145, 114 }, { 465, 428, 145, 114 }, { 30, 548, 580, 44 } } },
    { 800, 525, 745, { { 38, 120, 242, 262 }, { 279, 120, 242, 262 }, { 521, 120, 242, 262 }, { 32, 420, 120, 98 }, { 160, 440, 155, 52 }, { 328, 440, 140, 52 }, { 480, 440, 110, 52 }, { 590, 420, 125, 98 }, { 720, 438, 45, 45 }, { 38, 535, 181, 142 }, { 219, 535, 181, 142 }, { 400, 535, 181, 142 }, { 581, 535, 181, 142 }, { 38, 685, 725, 55 } } },
    { 1280, 840, 1192, { { 60, 192, 387, 420 }, { 447, 192, 387, 420 }, { 833, 192, 387, 420 }, { 52, 672, 192, 156 }, { 256, 704, 248, 84 }, { 524, 704, 224, 84 }, { 768, 704, 176, 84 }, { 944, 672, 200, 156 }, { 1152, 700, 72, 72 }, { 60, 856, 290, 228 }, { 350, 856, 290, 228 }, { 640, 856, 290, 228 }, { 930, 856, 290, 228 }, { 60, 1096, 1160, 88 } } },
};
} // namespace

TEST (Editor, LayoutByWidthAndMode)
{
    for (bool advanced : { false, true })
        for (const auto& row : layoutTable)
        {
            SCOPED_TRACE (juce::String (row.width) + (advanced ? " advanced" : " simple"));
            TamselProcessor p;
            setParam (p, "advanced", advanced ? 1.0f : 0.0f);
            // The width has to be in the state before the editor is created, because the
            // constructor path reads it to choose the opening size.
            p.apvts.state.setProperty ("uiWidth", row.width, nullptr);
            auto e = openEditor (p);
            EXPECT_EQ (e->getWidth(), row.width);
            EXPECT_EQ (e->getHeight(), advanced ? row.advancedHeight : row.simpleHeight);
            const auto kids = children (*e);
            for (size_t i = 0; i < kids.size(); ++i)
            {
                // Ties show the rounding rule: x 30 at width 480 is 30 * 0.75 = 22.5 and becomes
                // 22, while at width 800 it is 37.5 and becomes 38.
                EXPECT_EQ (kids[i]->getBounds(), row.bounds[i]) << i;
                EXPECT_EQ (kids[i]->isVisible(), i < 9 || advanced) << i;
            }
            // The about card spans the whole editor even while hidden, so it can take clicks
            // anywhere once it is shown.
            EXPECT_EQ (e->about.getBounds(), e->getLocalBounds());
            EXPECT_FALSE (e->about.isVisible());
            EXPECT_FLOAT_EQ (e->look.scale, (float) row.width / 640.0f);
            EXPECT_FLOAT_EQ (e->heatKnob.scale, (float) row.width / 640.0f);
            // Font sizes stay in units of the 640 pixel canvas at each width; only the scale
            // changes. A font size already multiplied by the scale would fail here.
            EXPECT_EQ (e->heatKnob.fontSize, 19.0f);
            EXPECT_EQ (e->outputKnob.fontSize, 13.0f);
            EXPECT_EQ (e->ratioKnob.fontSize, 14.0f);
        }
}

TEST (Editor, ResizeLimitsAndAspectRatioByMode)
{
    // The height limits follow from the width limits and the canvas: 480 * 420 / 640 = 315 and
    // 1280 * 420 / 640 = 840, and with 596 for advanced mode 447 and 1192.
    const struct { bool advanced; int minH, maxH; double aspect; } rows[] = {
        { false, 315, 840, 640.0 / 420.0 }, { true, 447, 1192, 640.0 / 596.0 },
    };
    for (const auto& r : rows)
    {
        TamselProcessor p;
        setParam (p, "advanced", r.advanced ? 1.0f : 0.0f);
        auto e = openEditor (p);
        auto* c = e->getConstrainer();
        ASSERT_NE (c, nullptr);
        EXPECT_EQ (c->getMinimumWidth(), 480);
        EXPECT_EQ (c->getMaximumWidth(), 1280);
        EXPECT_EQ (c->getMinimumHeight(), r.minH);
        EXPECT_EQ (c->getMaximumHeight(), r.maxH);
        EXPECT_EQ (c->getFixedAspectRatio(), r.aspect);
        EXPECT_TRUE (e->isResizable());
        EXPECT_EQ (e->getWidth(), 640) << "first opening, no stored width";
        EXPECT_EQ (e->getHeight(), r.advanced ? 596 : 420);
    }
}

TEST (Editor, StoredWidth)
{
    // A stored value is read as a whole number and then limited to 480 to 1280. Text without
    // leading digits counts as 0 and so opens at 480, "900px" gives 900, and 700.6 is cut to 700.
    // Only a missing value gives the default of 640.
    const struct { const char* name; juce::var stored; int width; } rows[] = {
        { "absent", juce::var(), 640 }, { "300", 300, 480 }, { "5000", 5000, 1280 }, { "900", 900, 900 },
        { "text", "wide please", 480 }, { "numeric text", "720", 720 }, { "a number and more", "900px", 900 },
        { "digits beyond any int", "99999999999999999999999", 1280 }, { "negative", "-700", 480 }, { "a double", 700.6, 700 },
    };
    for (const auto& r : rows)
    {
        TamselProcessor p;
        // The absent row leaves the property unset instead of storing an empty value.
        if (! r.stored.isVoid())
            p.apvts.state.setProperty ("uiWidth", r.stored, nullptr);
        auto e = openEditor (p);
        EXPECT_EQ (e->getWidth(), r.width) << r.name;
        // Opening alone already writes the corrected width back as an int, so text, doubles and
        // values out of range do not stay in the state.
        EXPECT_TRUE (p.apvts.state.getProperty ("uiWidth").isInt()) << r.name;
        EXPECT_EQ ((int) p.apvts.state.getProperty ("uiWidth"), r.width) << r.name;
    }

    // Every resize writes the width; a restored state opens the next editor at its width.
    TamselProcessor p;
    {
        auto e = openEditor (p);
        // 656 is 1000 * 420 / 640 = 656.25 rounded, the height that fits this width in simple
        // mode.
        e->setSize (1000, 656);
        EXPECT_EQ (p.apvts.state.getProperty ("uiWidth"), juce::var (1000));
    }
    // Saves only after the first editor has closed, so the width must live in the processor's
    // state and not in the editor.
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    TamselProcessor q;
    q.setStateInformation (chunk.getData(), (int) chunk.getSize());
    // The temporary editor lives until the end of this statement, which is long enough to read its
    // width.
    EXPECT_EQ (openEditor (q)->getWidth(), 1000);
}

TEST (Editor, ModeSwitchKeepsTheWidth)
{
    TamselProcessor p;
    p.apvts.state.setProperty ("uiWidth", 800, nullptr);
    auto e = openEditor (p);
    EXPECT_EQ (e->getHeight(), 525);

    // The parameter change alone does not resize anything here; the tick that follows applies the
    // new mode. At width 800 the height goes from 420 * 1.25 = 525 to 596 * 1.25 = 745.
    setParam (p, "advanced", 1.0f);
    EditorProbe::tick (*e);
    EXPECT_EQ (e->getBounds(), juce::Rectangle<int> (0, 0, 800, 745));
    EXPECT_TRUE (e->thresholdKnob.isVisible());
    EXPECT_TRUE (e->grBar.isVisible());
    // The limits have to change along with the mode, otherwise the simple minimum of 315 would
    // allow an advanced window too low for its controls.
    EXPECT_EQ (e->getConstrainer()->getMinimumHeight(), 447);

    setParam (p, "advanced", 0.0f);
    EditorProbe::tick (*e);
    EXPECT_EQ (e->getBounds(), juce::Rectangle<int> (0, 0, 800, 525));
    EXPECT_FALSE (e->releaseKnob.isVisible());
    EXPECT_FALSE (e->grBar.isVisible());
    EXPECT_EQ ((int) p.apvts.state.getProperty ("uiWidth"), 800);

    // Off and on again between two ticks still runs a full mode pass.
    e->getConstrainer()->setFixedAspectRatio (0.0);
    // The height and the ratio are now both wrong for simple mode. ADVANCED is back at its old
    // value by the next tick, so only the raised flag can make that tick repair them; comparing
    // old and new values would miss it.
    e->setSize (800, 600);
    setParam (p, "advanced", 1.0f);
    setParam (p, "advanced", 0.0f);
    EXPECT_TRUE (e->advancedChanged.load());
    EditorProbe::tick (*e);
    // The tick consumes the flag, so one change leads to one mode pass.
    EXPECT_FALSE (e->advancedChanged.load());
    EXPECT_EQ (e->getHeight(), 525);
    EXPECT_EQ (e->getConstrainer()->getFixedAspectRatio(), 640.0 / 420.0);
}

// The shown reduction rises at once and falls by 0.6 dB a tick. The peak holds for 45 ticks and
// then falls by 0.3 dB a tick, independently of the bar.
TEST (Editor, GainReductionBallistics)
{
    TamselProcessor p;
    setParam (p, "advanced", 1.0f);
    auto e = openEditor (p);
    auto& bar = e->grBar;

    p.engine.grMeter.store (6.0f);
    EditorProbe::tick (*e);
    EXPECT_EQ (bar.reductionDb, 6.0f);
    EXPECT_EQ (bar.peakDb, 6.0f);

    p.engine.grMeter.store (0.0f);
    for (int tick = 1; tick <= 45; ++tick)
    {
        EditorProbe::tick (*e);
        // From 6 dB the bar reaches 0 after 10 ticks and must stay there, hence the lower limit of
        // 0 in the expected value.
        ASSERT_NEAR (bar.reductionDb, std::max (0.0f, 6.0f - 0.6f * (float) tick), 1e-5f) << tick;
        ASSERT_EQ (bar.peakDb, 6.0f) << tick;
    }
    EditorProbe::tick (*e); // the 46th tick after the reading: the peak starts to fall
    EXPECT_NEAR (bar.peakDb, 5.7f, 1e-5f);
    // After the first step the peak stands at 5.7 dB and needs 19 more ticks of 0.3 dB, so 30 are
    // enough to reach 0 and reset the hold.
    for (int tick = 0; tick < 30; ++tick)
        EditorProbe::tick (*e);
    EXPECT_EQ (bar.peakDb, 0.0f);
    EXPECT_EQ (bar.holdTicks, 0) << "once down at the level with the reading not below it, the hold resets";

    // A rising reading lifts both at once; in simple mode the bar is left alone.
    p.engine.grMeter.store (2.0f);
    EditorProbe::tick (*e);
    EXPECT_EQ (bar.reductionDb, 2.0f);
    setParam (p, "advanced", 0.0f);
    // This tick applies simple mode. The reading of 9 dB stored after it must not reach the bar,
    // which keeps its 2 dB.
    EditorProbe::tick (*e);
    p.engine.grMeter.store (9.0f);
    EditorProbe::tick (*e);
    EXPECT_EQ (bar.reductionDb, 2.0f);
}

TEST (Editor, MatchReadoutOnOutput)
{
    TamselProcessor p;
    auto e = openEditor (p);
    // The readout is rounded to one decimal with halves away from zero: 2.25 shows as 2.3 and
    // -2.25 as -2.3.
    const struct { float applied; float shown; } rows[] = { { 2.25f, 2.3f }, { -2.25f, -2.3f }, { -3.04f, -3.0f }, { 15.26f, 15.3f } };
    setParam (p, "match", 1.0f);
    for (const auto& r : rows)
    {
        // Written straight into the meter field, so no audio is needed; the tick copies it to the
        // knob while MATCH is on.
        p.appliedGainDb.store (r.applied);
        EditorProbe::tick (*e);
        // Has to be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE (e->outputKnob.displayValue.has_value());
        EXPECT_FLOAT_EQ (*e->outputKnob.displayValue, r.shown) << r.applied;
    }
    EXPECT_EQ (e->outputKnob.valueText(), "15.3 dB") << "outside the range: the number itself";
    p.appliedGainDb.store (3.0f);
    EditorProbe::tick (*e);
    EXPECT_EQ (e->outputKnob.valueText(), "3.0 dB");

    setParam (p, "match", 0.0f);
    EditorProbe::tick (*e);
    // Without MATCH the override is removed and the caption falls back to the knob's own value,
    // still at 0 dB.
    EXPECT_FALSE (e->outputKnob.displayValue.has_value());
    EXPECT_EQ (e->outputKnob.valueText(), "0.0 dB");
}

TEST (Editor, VersionLineOpensAbout)
{
    TamselProcessor p;
    auto e = openEditor (p);
    // The hot spot runs from x 440 up to but not including 610, and from y 28 up to but not
    // including 50. The rows probe just inside and on those edges.
    const struct { float x, y; bool opens; } rows[] = {
        { 450.0f, 30.0f, true }, { 440.0f, 28.0f, true }, { 609.9f, 49.9f, true },
        { 610.0f, 30.0f, false }, { 450.0f, 50.0f, false }, { 439.9f, 30.0f, false }, { 100.0f, 30.0f, false },
    };
    for (const auto& r : rows)
    {
        // Hidden again before each row, or a card opened by an earlier row would count as a hit.
        e->about.setVisible (false);
        e->mouseDown (eventAt (*e, { r.x, r.y }));
        EXPECT_EQ (e->about.isVisible(), r.opens) << r.x << ", " << r.y;
        // The pointing hand has to follow the same area as the click, so both use the same rows.
        e->mouseMove (eventAt (*e, { r.x, r.y }));
        EXPECT_EQ (e->getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor), r.opens) << r.x << ", " << r.y;
    }

    // At 1280 the hot spot scales with the window.
    e->setSize (1280, 840);
    e->about.setVisible (false);
    // At twice the canvas size (900, 70) stands for (450, 35), which is inside. Without scaling, x
    // 900 would lie far beyond 610.
    e->mouseDown (eventAt (*e, { 900.0f, 70.0f }));
    EXPECT_TRUE (e->about.isVisible());
}

TEST (Editor, AboutCardClosesOutsideTheLink)
{
    for (int width : { 640, 1280 })
    {
        TamselProcessor p;
        setParam (p, "advanced", 1.0f);
        p.apvts.state.setProperty ("uiWidth", width, nullptr);
        auto e = openEditor (p);
        auto& about = e->about;
        // Scales the card's canvas sizes: a card 170 high is centred in the editor, and the link,
        // 300 by 20, starts 62 % of the way down it. At width 640 and height 596 the card starts
        // at y 213 and the link at 318.4.
        const float s = (float) width / 640.0f;
        const auto link = about.linkArea();
        const float y0 = ((float) e->getHeight() - 170.0f * s) / 2.0f;
        EXPECT_EQ (link, juce::Rectangle<float> (((float) width - 300.0f * s) / 2.0f, y0 + 0.62f * 170.0f * s, 300.0f * s, 20.0f * s));

        about.setVisible (true);
        about.mouseDown (eventAt (about, { link.getCentreX(), link.getBottom() }));   // the lower edge is outside
        EXPECT_FALSE (about.isVisible());
        // The first click closed the card, so it must be shown again for the second one to prove
        // anything.
        about.setVisible (true);
        about.mouseDown (eventAt (about, { (float) width / 2.0f, y0 + 20.0f * s }));  // on the title
        EXPECT_FALSE (about.isVisible());
    }
}

TEST (Editor, TooltipCard)
{
    tamsel::Look look;
    const juce::String heat ("HEAT\nParallel tube saturation. A second tube stage kicks in over the last quarter of the travel.");
    const juce::Rectangle<int> area (0, 0, 640, 420);

    // The card is 244 wide at scale 1: 220 for the text and 24 for the margins. It does not shrink
    // for short text, which is why "X" is measured too.
    const struct { float scale; int width; } widths[] = { { 0.75f, 183 }, { 1.0f, 244 }, { 2.0f, 488 } };
    for (const auto& w : widths)
    {
        look.scale = w.scale;
        EXPECT_EQ (look.getTooltipBounds (heat, { 320, 300 }, { 0, 0, 1280, 1192 }).getWidth(), w.width) << w.scale;
        EXPECT_EQ (look.getTooltipBounds ("X", { 320, 300 }, { 0, 0, 1280, 1192 }).getWidth(), w.width) << w.scale;
    }

    look.scale = 1.0f;
    const auto layout = tamsel::tooltipLayout (heat, 1.0f, 220.0f);
    // Derives the height from the text layout instead of a fixed number, so the checks below do
    // not depend on how the font wraps the body.
    const int h = juce::roundToInt (layout.getHeight() + 24.0f);
    EXPECT_GT (layout.getNumLines(), 2) << "the body wraps";
    // The card is centred over the pointer, 300 - 122 = 178, and its lower edge sits 14 above it.
    EXPECT_EQ (look.getTooltipBounds (heat, { 300, 200 }, area), juce::Rectangle<int> (178, 200 - (h + 14), 244, h));
    // Near the right and top edges the card is pushed back inside: x stops at 640 - 244 = 396 and
    // y at 0.
    EXPECT_EQ (look.getTooltipBounds (heat, { 600, 50 }, area).getPosition(), juce::Point<int> (396, 0));
    // Centred on x 10 the card would start at -112, so it is moved to 0.
    EXPECT_EQ (look.getTooltipBounds (heat, { 10, 300 }, area).getX(), 0);
    EXPECT_EQ (look.getTooltipBounds (heat, { 300, 200 }, { 0, 0, 200, 50 }).getWidth(), 200) << "cut to a small area";

    // A title alone, with or without a trailing line break.
    const auto title = tamsel::tooltipLayout ("MATCH", 1.0f, 220.0f);
    EXPECT_EQ (title.getNumLines(), 1);
    // A title without a body must not reserve room for one; the height is that of its single line
    // plus the margins.
    EXPECT_EQ (look.getTooltipBounds ("MATCH", { 300, 300 }, area).getHeight(), juce::roundToInt (title.getHeight() + 24.0f));
    EXPECT_EQ (look.getTooltipBounds ("MATCH\n", { 300, 300 }, area), look.getTooltipBounds ("MATCH", { 300, 300 }, area));

    // The card: orange shadow band right and bottom, corner squares untouched, teal body.
    juce::Image card (juce::Image::ARGB, 244, 84, true);
    {
        // The inner scope ends the Graphics before pixels are read from the image.
        juce::Graphics g (card);
        look.drawTooltip (g, heat, 244, 84);
    }
    EXPECT_EQ (card.getPixelAt (2, 2), tamsel::Ink::ink);
    EXPECT_EQ (card.getPixelAt (242, 40), tamsel::Ink::accent);
    EXPECT_EQ (card.getPixelAt (120, 82), tamsel::Ink::accent);
    EXPECT_EQ (card.getPixelAt (242, 1).getAlpha(), 0);
    EXPECT_EQ (card.getPixelAt (1, 82).getAlpha(), 0);
}

TEST (Editor, EmbeddedTypeface)
{
    // Starts at -1, a value no resource size can have, so the checks show that the lookup really
    // wrote the size.
    int size = -1;
    EXPECT_NE (BinaryData::getNamedResource ("FredokaSemiBold_ttf", size), nullptr);
    EXPECT_EQ (size, 49900);
    EXPECT_EQ (size, BinaryData::FredokaSemiBold_ttfSize);
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("FredokaSemiBold_ttf"), "Fredoka-SemiBold.ttf");
    // The cast is needed because a bare nullptr has its own type, and the list could then not be
    // deduced. The rows cover an incomplete name, an empty one and a null pointer.
    for (const char* other : { "Fredoka", "", static_cast<const char*> (nullptr) })
    {
        // Reset for each name, so that a size of 0 proves a failed lookup clears it.
        size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (other, size), nullptr);
        EXPECT_EQ (size, 0);
    }
    EXPECT_EQ (BinaryData::namedResourceListSize, 1);
    EXPECT_TRUE (tamsel::font (20.0f).getTypefaceName().containsIgnoreCase ("Fredoka"));
    EXPECT_EQ (tamsel::font (20.0f).getHeight(), 20.0f);
}

TEST (Widgets, KnobSetup)
{
    TamselProcessor p;
    auto e = openEditor (p);
    for (auto* k : { &e->heatKnob, &e->ratioKnob, &e->attackKnob, &e->outputKnob })
    {
        SCOPED_TRACE (k->label);
        EXPECT_EQ (k->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        // The angles are 1.25 pi and 2.75 pi clockwise from the top, a sweep of 270 degrees from
        // lower left to lower right.
        EXPECT_EQ (k->getRotaryParameters().startAngleRadians, 3.9269907f);
        EXPECT_EQ (k->getRotaryParameters().endAngleRadians, 8.6393795f);
        EXPECT_TRUE (k->getRotaryParameters().stopAtEnd);
        EXPECT_EQ (k->getMouseDragSensitivity(), 220);
        EXPECT_TRUE (k->isDoubleClickReturnEnabled());
        // The parameter stores its default normalised to 0 to 1, while the slider works in real
        // units, so it has to be converted before comparing.
        EXPECT_FLOAT_EQ ((float) k->getDoubleClickReturnValue(), k->parameter->convertFrom0to1 (k->parameter->getDefaultValue()));
    }
    EXPECT_EQ (e->heatKnob.shape, tamsel::ShapeKnob::Circle);
    EXPECT_EQ (e->glueKnob.shape, tamsel::ShapeKnob::RoundedSquare);
    EXPECT_EQ (e->puffKnob.shape, tamsel::ShapeKnob::Blob);
    // The caption is shortened to fit the knob; the tooltip title carries the full word.
    EXPECT_EQ (e->thresholdKnob.label, "THRESH");
    EXPECT_TRUE (e->thresholdKnob.getTooltip().startsWith ("THRESHOLD\n"));
    EXPECT_TRUE (e->matchToggle.getTooltip().startsWith ("MATCH INPUT LEVEL\n"));
    EXPECT_TRUE (e->matchToggle.balanceIcon);
    EXPECT_FALSE (e->bypassToggle.balanceIcon);

    // The blob stays inside its design box.
    const auto blob = tamsel::ShapeKnob::outline (tamsel::ShapeKnob::Blob).getBounds();
    EXPECT_GE (blob.getX(), 3.0f);
    EXPECT_LE (blob.getRight(), 99.0f);
    EXPECT_GE (blob.getY(), 3.0f);
    EXPECT_LE (blob.getBottom(), 99.0f);
}

TEST (Widgets, KnobCaptionTexts)
{
    TamselProcessor p;
    auto e = openEditor (p);
    // Captions differ by parameter: plain number, ratio, milliseconds or decibels. The last row
    // guards the sign: -0.04 rounds to zero and must read "0.0 dB", not "-0.0 dB".
    const struct { const char* id; float value; tamsel::ShapeKnob* knob; const char* text; } rows[] = {
        { "heat", 50.0f, &e->heatKnob, "50" },
        { "ratio", 2.0f, &e->ratioKnob, "2.0:1" },
        { "attack", 80.0f, &e->attackKnob, "80 ms" },
        { "threshold", -24.5f, &e->thresholdKnob, "-24.5 dB" },
        { "input", -0.04f, &e->inputKnob, "0.0 dB" },
    };
    for (const auto& r : rows)
    {
        setParam (p, r.id, r.value);
        EXPECT_EQ (r.knob->valueText(), r.text) << r.id;
    }
}

TEST (Widgets, KnobDragDoubleClickAndAltClick)
{
    TamselProcessor p;
    auto e = openEditor (p);
    auto& knob = e->ratioKnob;
    knob.setBounds (0, 0, 100, 100);
    const juce::Point<float> start (50.0f, 50.0f);

    // 220 pixels of upward drag cover the whole range, and it does not wrap.
    const double before = knob.valueToProportionOfLength (knob.getValue());
    knob.mouseDown (eventAt (knob, start));
    knob.mouseDrag (eventAt (knob, start + juce::Point<float> (0.0f, -110.0f)));
    EXPECT_NEAR (knob.valueToProportionOfLength (knob.getValue()), before + 0.5, 0.01) << "110 pixels: half the travel";
    // 400 pixels would be about 1.8 times the range, so the value has to stop at the upper end,
    // 20.
    knob.mouseDrag (eventAt (knob, start + juce::Point<float> (0.0f, -400.0f)));
    EXPECT_EQ (getParam (p, "ratio"), 20.0f);
    knob.mouseUp (eventAt (knob, start + juce::Point<float> (0.0f, -400.0f)));

    knob.mouseDoubleClick (eventAt (knob, start, 2));
    EXPECT_FLOAT_EQ (getParam (p, "ratio"), 2.0f);

    // Moves the value off its default, so the reset by alt-click can be seen.
    setParam (p, "ratio", 9.0f);
    // The reset must happen on the press already, as the value is checked before mouseUp.
    knob.mouseDown (eventAt (knob, start, 1, juce::ModifierKeys (juce::ModifierKeys::altModifier)));
    EXPECT_FLOAT_EQ (getParam (p, "ratio"), 2.0f);
    knob.mouseUp (eventAt (knob, start, 1, juce::ModifierKeys (juce::ModifierKeys::altModifier)));
}

TEST (Widgets, ToggleFollowsItsParameterBothWays)
{
    TamselProcessor p;
    auto e = openEditor (p);
    const struct { const char* id; tamsel::InkToggle* toggle; } rows[] = {
        { "multiband", &e->multibandToggle }, { "advanced", &e->advancedToggle }, { "bypass", &e->bypassToggle }, { "match", &e->matchToggle },
    };
    for (const auto& r : rows)
    {
        // The synchronous notification matters: the parameter is read on the next line, before an
        // asynchronous message could arrive.
        r.toggle->setToggleState (true, juce::sendNotificationSync);   // as a click does
        EXPECT_EQ (getParam (p, r.id), 1.0f) << r.id;
        r.toggle->setToggleState (false, juce::sendNotificationSync);
        EXPECT_EQ (getParam (p, r.id), 0.0f) << r.id;
        EXPECT_TRUE (r.toggle->getClickingTogglesState());
    }
}

TEST (Widgets, TogglePlateAndShadow)
{
    TamselProcessor p;
    auto e = openEditor (p);
    auto& t = e->bypassToggle;
    t.setBounds (0, 0, 100, 50);   // shadow depth 4
    // Paints into a cleared image, so an alpha of 0 means nothing was drawn there. The flag goes
    // to the button's down state; hovering stays off.
    const auto draw = [&t] (bool down)
    {
        juce::Image img (juce::Image::ARGB, 100, 50, true);
        juce::Graphics g (img);
        t.paintButton (g, false, down);
        return img;
    };

    auto off = draw (false);
    EXPECT_EQ (off.getPixelAt (98, 25), tamsel::Ink::accent) << "shadow band on the right";
    EXPECT_EQ (off.getPixelAt (50, 48), tamsel::Ink::accent) << "shadow band at the bottom";
    EXPECT_EQ (off.getPixelAt (98, 1).getAlpha(), 0) << "empty corner top right";
    EXPECT_EQ (off.getPixelAt (1, 48).getAlpha(), 0) << "empty corner bottom left";
    EXPECT_EQ (off.getPixelAt (10, 10), tamsel::Ink::paper);
    EXPECT_EQ (off.getPixelAt (0, 20), tamsel::Ink::ink) << "frame";

    auto pressed = draw (true);
    // With a shadow depth of 4 the pressed plate moves by 2, which leaves columns 0 and 1 empty
    // and puts the frame at column 2.
    EXPECT_EQ (pressed.getPixelAt (1, 20).getAlpha(), 0) << "the plate moved right by half the shadow";
    EXPECT_EQ (pressed.getPixelAt (2, 20), tamsel::Ink::ink);

    // Here the change runs from parameter to toggle, and without a tick. Switched on, the face
    // turns from paper to ink.
    setParam (p, "bypass", 1.0f);
    EXPECT_TRUE (t.getToggleState());
    auto on = draw (false);
    EXPECT_EQ (on.getPixelAt (10, 10), tamsel::Ink::ink);
}

TEST (Widgets, GainReductionBar)
{
    tamsel::GrBar bar;
    bar.setBounds (0, 0, 580, 44);
    // Sets the displayed values directly, without a processor or ballistics, so each image depends
    // only on these two numbers.
    const auto draw = [&bar] (float reduction, float peakDb)
    {
        bar.reductionDb = reduction;
        bar.peakDb = peakDb;
        juce::Image img (juce::Image::ARGB, 580, 44, true);
        juce::Graphics g (img);
        bar.paint (g);
        return img;
    };
    // The bar runs from x 40 to 500, from y 4 to 20.
    auto half = draw (12.0f, 0.0f);
    // Half of the 460 pixel bar ends at x 270, so 12 dB filling it to there means a full scale of
    // 24 dB. The probes sit 10 pixels to either side.
    EXPECT_EQ (half.getPixelAt (260, 12), tamsel::Ink::ink) << "filled up to the middle";
    EXPECT_EQ (half.getPixelAt (280, 12).getAlpha(), 0) << "empty beyond it";
    EXPECT_EQ (half.getPixelAt (272, 21), tamsel::Ink::accent) << "the fill casts a shadow";

    auto empty = draw (0.0f, 0.0f);
    EXPECT_EQ (empty.getPixelAt (100, 12).getAlpha(), 0);
    EXPECT_EQ (empty.getPixelAt (40, 12), tamsel::Ink::ink) << "the frame";

    // 30 dB is beyond the scale, so the fill and the marker must both stop at the right end.
    auto full = draw (30.0f, 30.0f);
    EXPECT_EQ (full.getPixelAt (495, 12), tamsel::Ink::ink);
    EXPECT_EQ (full.getPixelAt (500, 1), tamsel::Ink::ink) << "the peak marker stands above the bar's right end";

    // A peak of 0.05 dB would put a marker at about x 41, just above the bar; a value this small
    // must draw none.
    auto noMarker = draw (12.0f, 0.05f);
    EXPECT_EQ (noMarker.getPixelAt (41, 1).getAlpha(), 0);
}

TEST (Editor, ClosingUnregistersEverything)
{
    TamselProcessor p;
    for (int i = 0; i < 3; ++i)
    {
        // The processor outlives three editors in turn, so a listener left behind by one of them
        // would point to a destroyed object.
        auto e = openEditor (p);
        EXPECT_EQ (&e->getLookAndFeel(), &e->look);
    }
    setParam (p, "advanced", 1.0f);   // would reach a dead listener if one were left
    EXPECT_EQ (getParam (p, "advanced"), 1.0f);
}
