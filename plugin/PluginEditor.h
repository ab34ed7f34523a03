#pragma once

#include "Widgets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class TamselProcessor;

/** The plug-in window: every control laid out on a 640-wide canvas scaled with
    the window width, a simple and an Advanced layout, the remembered width, the
    meters polled 30 times a second, and the About panel. */
class TamselEditor : public juce::AudioProcessorEditor,
                     private juce::Timer,
                     private juce::AudioProcessorValueTreeState::Listener
{
public:
    /** The card over the whole window that names the product; opened from the version line. */
    class About : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;

        /** The link row for the panel's current size. */
        juce::Rectangle<float> linkArea() const;
        /** owner width / 640. */
        float scale() const;

        TamselEditor* owner = nullptr;   ///< set by the editor; message thread
    };

    explicit TamselEditor (TamselProcessor& processor);
    ~TamselEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;

    /** Base heights of the canvas: simple and Advanced mode. */
    static constexpr int simpleHeight = 420;
    static constexpr int advancedHeight = 596;

    /** The About panel's texts and the address its link opens. */
    static inline const char* const rightsLine = "\xc2\xa9 2026 Calpra. All rights reserved.";
    static inline const char* const linkText = "calpra.audio";
    static inline const char* const linkAddress = "https://calpra.audio";

    /** True where a point of the editor lies on the version line (the About hot spot). */
    bool isOnVersionLine (juce::Point<float> position) const;

    TamselProcessor& proc;                     ///< the processor, which outlives the editor
    tamsel::Look look;                         ///< look-and-feel of the editor, its children and the tooltips
    tamsel::ShapeKnob heatKnob, glueKnob, puffKnob, inputKnob, outputKnob,
                      thresholdKnob, ratioKnob, attackKnob, releaseKnob;
    tamsel::InkToggle multibandToggle, advancedToggle, bypassToggle, matchToggle;
    tamsel::GrBar grBar;                       ///< gain reduction, Advanced mode only
    juce::TooltipWindow tooltipWindow;         ///< child of the editor, 600 ms delay
    About about;                               ///< hidden until the version line is clicked
    std::atomic<bool> advancedChanged { false };  ///< set from any thread when `advanced` changes; taken by the timer
    bool advancedShown = false;                ///< the layout on screen is the Advanced one; message thread

private:
    friend struct EditorProbe;   // lets tests run a timer tick synchronously

    void timerCallback() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    /** Limits, aspect ratio and size for the current mode at width w. */
    void applyMode (int width);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamselEditor)
};
