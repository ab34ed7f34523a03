#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace tamsel
{

/** The palette: every editor colour is one of these three or derived from them. */
struct Ink
{
    static inline const juce::Colour ink { 0xFF0A6B70 };     ///< dark teal: text, rules, outlines, tooltip ground
    static inline const juce::Colour accent { 0xFFFF6A2B };  ///< orange: shadows, tooltip titles
    static inline const juce::Colour paper { 0xFFF2EDE4 };   ///< warm off-white: background, faces, tooltip text
};

/** The embedded Fredoka SemiBold at a height (the font's height, not points); message thread. */
juce::Font font (float height);

/** Lays out a two-part tooltip ("TITLE\nbody") at a scale and a maximum width; message thread. */
juce::TextLayout tooltipLayout (const juce::String& text, float scale, float maxWidth);

/** The editor's look-and-feel: the framework's, plus the tooltip card. */
class Look : public juce::LookAndFeel_V4
{
public:
    Look();
    ~Look() override = default;

    /** The card's bounds: 244 x (text + 24) canvas units, centred above the pointer, kept inside the area. */
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> pos, juce::Rectangle<int> area) override;
    /** Paints the card: orange offset shadow, teal body, orange title, paper body text. */
    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

    /** Editor width / 640; written by the editor on every layout, message thread. */
    float scale = 1.0f;
};

/** The editor's rotary control: a flat shape with a solid shadow, a pointer and a
    caption with name, value and unit, bound to one parameter. */
class ShapeKnob : public juce::Slider
{
public:
    enum Shape { Circle = 0, RoundedSquare = 1, Blob = 2 };

    ShapeKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
               juce::String label, Shape shape, juce::String tooltip);
    ~ShapeKnob() override;

    void paint (juce::Graphics& g) override;
    /** Paints the knob, with the face darkened as under the mouse when hovered; message thread. */
    void paintKnob (juce::Graphics& g, bool hovered);

    /** The outline of a shape in the 100 x 100 design box. */
    static juce::Path outline (Shape shape);
    /** The caption's value text with its unit, as painted; message thread. */
    juce::String valueText() const;

    juce::RangedAudioParameter* parameter;    ///< source of texts, unit, default and range; not owned
    juce::String label;                        ///< caption name
    Shape shape;                               ///< which outline is drawn
    std::optional<float> displayValue;         ///< shown instead of the parameter's value while set (OUTPUT under MATCH); message thread
    float scale = 1.0f;                        ///< editor width / 640; message thread
    float fontSize = 19.0f;                    ///< caption height before scaling; message thread
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;  ///< declared last, released first
};

/** The editor's on/off switch: a flat plate with a solid shadow, ink when on,
    carrying its label or, for MATCH, a balance. */
class InkToggle : public juce::Button
{
public:
    InkToggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
               juce::String label, juce::String tooltip, bool balanceIcon);
    ~InkToggle() override;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    bool balanceIcon;                                                                   ///< draw the balance instead of the text
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;  ///< declared last, released first
};

/** The gain-reduction meter of Advanced mode, on a 24 dB scale. Passive: the
    editor's timer writes its fields and repaints it. */
class GrBar : public juce::Component
{
public:
    ~GrBar() override;
    void paint (juce::Graphics& g) override;

    float reductionDb = 0.0f;   ///< reduction shown, dB >= 0; editor timer
    float peakDb = 0.0f;        ///< held peak, dB >= 0; editor timer
    float scale = 1.0f;         ///< editor width / 640; editor layout
    int holdTicks = 0;          ///< ticks since the peak was last set; editor timer only
};

} // namespace tamsel
