#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "primitives/DelayRing.h"
#include "engine/Engine.h"

#include <atomic>

/** The plug-in as the host sees it: identity, buses, the thirteen parameters,
    saved state, and the audio callbacks that drive the signal engine. */
class TamselProcessor : public juce::AudioProcessor
{
public:
    TamselProcessor();
    ~TamselProcessor() override;

    /** The thirteen parameters in the order the host lists them; message thread, once, from the constructor. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** Percent as a plain integer, halves to even ("12.5" -> "12"); any thread. */
    static juce::String percentText (float value, int maximumLength);
    /** dB with one decimal, |value| < 0.05 shown as "0.0" so it never reads "-0.0"; any thread. */
    static juce::String decibelText (float value, int maximumLength);
    /** ms with one decimal below 10, whole numbers (halves to even) from 10 up; any thread. */
    static juce::String timeText (float value, int maximumLength);
    /** Compression ratio x:1 with one decimal; any thread. */
    static juce::String ratioText (float value, int maximumLength);

    const juce::String getName() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    double getTailLengthSeconds() const override;

    bool hasEditor() const override;
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    juce::AudioProcessorParameter* getBypassParameter() const override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Reads a state chunk (magic, length, UTF-8 XML text); null for every chunk the
        restore rejects, malformed UTF-8 included; any thread. */
    static std::unique_ptr<juce::XmlElement> parseStateChunk (const void* data, int sizeInBytes);

    /** Takes the per-block parameter snapshot into the engine's targets; audio thread (and prepareToPlay). */
    void pushParams();

    /** Parameters and the saved state tree "PARAMS"; values read lock-free by the audio thread, the tree by the message thread. */
    juce::AudioProcessorValueTreeState apvts;

    /** Guards the state tree between state save or restore on a host's thread and the
        editor's uiWidth on the message thread; never taken by the audio thread. */
    juce::CriticalSection stateLock;

    /** Signal engine state; audio thread, sized and reset by prepareToPlay. */
    dornik::Engine engine;

    /** Delays the dry signal by the reported latency, 2 channels; sized by prepareToPlay, run by the audio thread. */
    dornik::DelayRing dryDelay;
    /** The current chunk's delayed dry input, 2 x prepared block size; its length is the chunk length; audio thread. */
    juce::AudioBuffer<float> dryBuffer;
    /** BYPASS crossfade, 0 = processed, 1 = dry, 30 ms linear ramp; audio thread. */
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassFade;
    /** OUTPUT gain as a linear factor, 20 ms multiplicative ramp; audio thread. */
    dornik::GainRamp outputGain;
    /** Dry against processed loudness for MATCH INPUT LEVEL, at the host rate; audio thread. */
    dornik::LoudnessPair matchMeter;
    /** Gain finally applied to the processed signal, linear, after a 50 ms one-pole; audio thread. */
    float appliedGain = 1.0f;
    /** One-pole coefficient of appliedGain, exp(-1 / (0.05 * sampleRate)); set by prepareToPlay. */
    float appliedGainCoeff = 0.0f;
    /** appliedGain in dB, never below -60; written by the audio thread once per chunk, read by the editor. */
    std::atomic<float> appliedGainDb { 0.0f };

private:
    /** True, with the buffer cleared, before the first prepareToPlay; audio thread. */
    bool silenceBeforePreparation (juce::AudioBuffer<float>& buffer) noexcept;

    /** The parameters' raw (denormalised) values, looked up by ID in the constructor;
        the audio thread loads them atomically at every block. */
    struct RawValues
    {
        std::atomic<float> *heat, *glue, *puff, *input, *output, *match, *bypass,
                           *multiband, *advanced, *threshold, *ratio, *attack, *release;
    } raw {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamselProcessor)
};
