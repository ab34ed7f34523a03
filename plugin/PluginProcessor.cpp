#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <cmath>

namespace
{
using FloatParam = juce::AudioParameterFloat;
using BoolParam  = juce::AudioParameterBool;
using Range      = juce::NormalisableRange<float>;

// Skews that put the middle of the travel on 4:1, 20 ms and 100 ms:
// log(0.5) / log((centre - start) / (end - start)) in single precision.
constexpr float ratioSkew   = 0.3755212724208832f;
constexpr float attackSkew  = 0.3004412353038788f;
constexpr float releaseSkew = 0.2986691892147064f;

// One decimal place, the magnitude times ten rounded half up. The product is
// exact in double (24 + 4 bits), so halves are decided on the float's true value.
juce::String oneDecimal (float value)
{
    const auto tenths = static_cast<long long> (std::floor (std::abs ((double) value) * 10.0 + 0.5));
    const auto sign   = (value < 0.0f && tenths != 0) ? "-" : "";
    return juce::String (sign) + juce::String (tenths / 10) + "." + juce::String (tenths % 10);
}

// A NaN or an infinity from the host would stay in every filter and smoother of
// the chain for the rest of the session; such samples enter as silence. x - x is
// 0 for every finite x and NaN otherwise, so finite samples pass bit for bit.
void silenceNonFinite (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            x[i] = (x[i] - x[i] == 0.0f) ? x[i] : 0.0f;
    }
}

// OUTPUT: 10^(dB/20); below -100 dB the gain is taken as silence.
float outputGainFor (float dB) noexcept
{
   #if defined (__APPLE__)
    return dB > -100.0f ? __exp10f (dB * 0.05f) : 0.0f;
   #else
    return dB > -100.0f ? exp10f (dB * 0.05f) : 0.0f;
   #endif
}
} // namespace

//==============================================================================
TamselProcessor::TamselProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput  ("Input",  juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createLayout())
{
}

TamselProcessor::~TamselProcessor() = default;

//==============================================================================
juce::String TamselProcessor::percentText (float value, int)
{
    // nearbyint rounds in the current mode, round-to-nearest-even.
    return juce::String (static_cast<long long> (std::nearbyint (value)));
}

juce::String TamselProcessor::decibelText (float value, int)
{
    return oneDecimal (std::abs (value) < 0.05f ? 0.0f : value);
}

juce::String TamselProcessor::timeText (float value, int maximumLength)
{
    return value < 10.0f ? oneDecimal (value) : percentText (value, maximumLength);
}

juce::String TamselProcessor::ratioText (float value, int)
{
    return oneDecimal (value);
}

juce::AudioProcessorValueTreeState::ParameterLayout TamselProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    const auto percent = juce::AudioParameterFloatAttributes().withLabel ("%").withStringFromValueFunction (percentText);
    const auto decibel = juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (decibelText);
    const auto time    = juce::AudioParameterFloatAttributes().withLabel ("ms").withStringFromValueFunction (timeText);
    const auto ratio   = juce::AudioParameterFloatAttributes().withLabel (":1").withStringFromValueFunction (ratioText);

    const std::pair<const char*, const char*> macros[] { { "heat", "Heat" }, { "glue", "Glue" }, { "puff", "Puff" } };
    for (const auto& [id, name] : macros)
        layout.add (std::make_unique<FloatParam> (juce::ParameterID { id, 1 }, name, Range (0.0f, 100.0f, 0.0f, 1.0f), 0.0f, percent));

    layout.add (std::make_unique<FloatParam> (juce::ParameterID { "input", 1 }, "Input", Range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f, decibel));
    layout.add (std::make_unique<BoolParam> (juce::ParameterID { "multiband", 1 }, "Multiband", false));
    layout.add (std::make_unique<BoolParam> (juce::ParameterID { "advanced", 1 }, "Advanced", false));
    layout.add (std::make_unique<FloatParam> (juce::ParameterID { "threshold", 1 }, "Threshold", Range (-48.0f, 0.0f, 0.1f, 1.0f), -30.0f, decibel));
    layout.add (std::make_unique<FloatParam> (juce::ParameterID { "ratio", 1 }, "Ratio", Range (1.0f, 20.0f, 0.0f, ratioSkew), 2.0f, ratio));
    layout.add (std::make_unique<FloatParam> (juce::ParameterID { "attack", 1 }, "Attack", Range (0.1f, 200.0f, 0.0f, attackSkew), 80.0f, time));
    layout.add (std::make_unique<FloatParam> (juce::ParameterID { "release", 1 }, "Release", Range (2.0f, 1000.0f, 0.0f, releaseSkew), 10.0f, time));
    layout.add (std::make_unique<FloatParam> (juce::ParameterID { "output", 1 }, "Output", Range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f, decibel));
    layout.add (std::make_unique<BoolParam> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
    layout.add (std::make_unique<BoolParam> (juce::ParameterID { "match", 1 }, "Match Input Level", false));

    return layout;
}

//==============================================================================
const juce::String TamselProcessor::getName() const { return "Tamsel"; }
bool TamselProcessor::acceptsMidi() const { return false; }
bool TamselProcessor::producesMidi() const { return false; }
double TamselProcessor::getTailLengthSeconds() const { return 0.0; }

bool TamselProcessor::hasEditor() const { return true; }
juce::AudioProcessorEditor* TamselProcessor::createEditor() { return new TamselEditor (*this); }

int TamselProcessor::getNumPrograms() { return 1; }
int TamselProcessor::getCurrentProgram() { return 0; }
void TamselProcessor::setCurrentProgram (int) {}
const juce::String TamselProcessor::getProgramName (int) { return {}; }
void TamselProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorParameter* TamselProcessor::getBypassParameter() const
{
    return apvts.getParameter ("bypass");
}

bool TamselProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in  = layouts.getMainInputChannelSet();

    if (out != juce::AudioChannelSet::stereo())
        return false;

    if (in == juce::AudioChannelSet::stereo())
        return true;

    return in == juce::AudioChannelSet::mono();
}

//==============================================================================
float TamselProcessor::rawValue (const char* paramID) const noexcept
{
    // The lookup takes a StringRef and allocates nothing; the load is atomic.
    return apvts.getRawParameterValue (paramID)->load();
}

void TamselProcessor::pushParams()
{
    auto& glue = engine.glueSettings;
    glue.advanced = rawValue ("advanced") > 0.5f;
    glue.threshold = rawValue ("threshold");
    glue.ratio = rawValue ("ratio");
    glue.attack = rawValue ("attack");
    glue.release = rawValue ("release");

    // HEAT: the curve value h = 0.5 v + 0.3 v^4 reaches 0.8 at full travel; the
    // v^4 term brings in the second tube stage over the last quarter.
    const float v = juce::jlimit (0.0f, 1.0f, rawValue ("heat") * 0.01f);
    const float h = juce::jlimit (0.0f, 1.0f, 0.5f * v + 0.3f * (v * v * v * v));
    engine.heatTarget = h;
    engine.heatSmooth.setTargetValue (h);

    engine.glueTarget = juce::jlimit (0.0f, 1.0f, rawValue ("glue") * 0.01f);
    engine.glueSmooth.setTargetValue (engine.glueTarget);

    // PUFF: the blend ramps, the curve follows at once.
    const float p = juce::jlimit (0.0f, 1.0f, rawValue ("puff") * 0.01f);
    engine.puffTarget = p;
    engine.puffSmooth.setTargetValue ((double) p);
    engine.inflator.setAmount ((double) p);

    engine.inputGain.setTargetValue (dornik::dbToGain (rawValue ("input")));

    engine.multiband = rawValue ("multiband") > 0.5f;
}

void TamselProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto preparedSize = juce::jmax (1, samplesPerBlock);

    pushParams();

    engine.prepare (sampleRate, samplesPerBlock);

    setLatencySamples (engine.totalLatency);

    // The dry path is as late as the processed one at every rate, so BYPASS and
    // the host's bypass stay in time; beyond 256 samples (host rates above
    // 256 kHz) the line grows here, never on the audio thread.
    if (dryDelay.getMaximumDelayInSamples() < engine.totalLatency)
        dryDelay.setMaximumDelayInSamples (engine.totalLatency);
    dryDelay.prepare ({ sampleRate, (juce::uint32) preparedSize, 2 });
    dryDelay.setDelay ((float) engine.totalLatency);
    dryDelay.reset();

    dryBuffer.setSize (2, preparedSize);
    dryBuffer.clear();

    bypassFade.reset (sampleRate, 0.03);
    bypassFade.setCurrentAndTargetValue (rawValue ("bypass") > 0.5f ? 1.0f : 0.0f);

    const auto out = outputGainFor (rawValue ("output"));
    outputGain.reset (sampleRate, 0.02);
    outputGain.setCurrentAndTargetValue (out);

    matchMeter.prepare (sampleRate);
    appliedGainCoeff = (float) std::exp (-1.0 / (0.05 * sampleRate));
    appliedGain = out;
}

void TamselProcessor::releaseResources() {}

void TamselProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();

    if (getTotalNumInputChannels() == 1 && numSamples > 0)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
    silenceNonFinite (buffer, 2, numSamples);

    pushParams();
    bypassFade.setTargetValue (rawValue ("bypass") > 0.5f ? 1.0f : 0.0f);
    outputGain.setTargetValue (outputGainFor (rawValue ("output")));

    if (numSamples == 0)
        return;

    const int chunkLength = dryBuffer.getNumSamples();
    float* const left  = buffer.getWritePointer (0);
    float* const right = buffer.getWritePointer (1);

    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int n = juce::jmin (chunkLength, numSamples - start);
        float* const l = left + start;
        float* const r = right + start;

        // The dry copy, as it was the reported latency earlier.
        dryBuffer.copyFrom (0, 0, l, n);
        dryBuffer.copyFrom (1, 0, r, n);
        {
            auto dryBlock = juce::dsp::AudioBlock<float> (dryBuffer).getSubBlock (0, (size_t) n);
            dryDelay.process (juce::dsp::ProcessContextReplacing<float> (dryBlock));
        }
        const float* const dryL = dryBuffer.getReadPointer (0);
        const float* const dryR = dryBuffer.getReadPointer (1);

        // Fully bypassed: the delayed dry signal, and the processed path stays frozen.
        if (bypassFade.getCurrentValue() >= 1.0f && ! bypassFade.isSmoothing())
        {
            std::copy (dryL, dryL + n, l);
            std::copy (dryR, dryR + n, r);
            continue;
        }

        // INPUT gain drives everything that follows.
        for (int j = 0; j < n; ++j)
        {
            const float g = engine.inputGain.getNextValue();
            l[j] *= g;
            r[j] *= g;
        }

        // The oversampled section; without stages it works on the host buffer.
        auto& os = engine.oversampler;
        float* osL = l;
        float* osR = r;
        if (os.numStages > 0)
        {
            os.up (l, r, n);
            osL = os.topLeft();
            osR = os.topRight();
        }

        const int numOs = n << os.numStages;
        float maxGainReduction = 0.0f;
        for (int i = 0; i < numOs; ++i)
        {
            const float inL = osL[i];
            const float inR = osR[i];
            float L = inL;
            float R = inR;
            engine.heat (L, R, i == 0);
            engine.glue (L, R, inL, inR);
            engine.limiter.process (L, R);
            engine.puff (L, R);
            engine.pad (L, R);
            osL[i] = L;
            osR[i] = R;
            maxGainReduction = std::max (maxGainReduction, engine.compressor.gainReduction);
        }

        if (os.numStages > 0)
            os.down (l, r, n);

        engine.grMeter.store (maxGainReduction);

        // Final safety clip: the down filters may overshoot a little.
        const float ceiling = engine.limiter.ceiling;
        for (int j = 0; j < n; ++j)
        {
            l[j] = juce::jlimit (-ceiling, ceiling, l[j]);
            r[j] = juce::jlimit (-ceiling, ceiling, r[j]);
        }

        // MATCH replaces OUTPUT by the gain that brings the output to the dry loudness.
        const bool match = rawValue ("match") > 0.5f;
        for (int j = 0; j < n; ++j)
        {
            matchMeter.measure (dryL[j], dryR[j], l[j], r[j]);
            const float output = outputGain.getNextValue();
            const float target = match ? matchMeter.ratio (0.0631f, 3.98f, appliedGain) : output;
            appliedGain = target + (appliedGain - target) * appliedGainCoeff;

            const float b = bypassFade.getNextValue();
            l[j] = l[j] * appliedGain * (1.0f - b) + dryL[j] * b;
            r[j] = r[j] * appliedGain * (1.0f - b) + dryR[j] * b;
        }

        appliedGainDb.exchange (appliedGain > 0.0f ? juce::jmax (20.0f * std::log10 (appliedGain), -60.0f) : -60.0f);
    }
}

void TamselProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();

    if (getTotalNumInputChannels() == 1 && numSamples > 0)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
    silenceNonFinite (buffer, buffer.getNumChannels(), numSamples);

    juce::dsp::AudioBlock<float> block (buffer);
    dryDelay.process (juce::dsp::ProcessContextReplacing<float> (block));
}

//==============================================================================
void TamselProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock sl (stateLock);
    const auto state = apvts.copyState();
    if (const auto xml = state.createXml())
    {
        destData.reset();
        copyXmlToBinary (*xml, destData);
    }
}

void TamselProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    const juce::ScopedLock sl (stateLock);

    // A value that reads as NaN would pass the range clamp and reach the audio as
    // NaN; it is treated like a missing value, so the parameter takes its default.
    for (auto child : tree)
        if (child.hasType ("PARAM") && child.hasProperty ("value")
            && std::isnan ((float) child.getProperty ("value")))
            child.removeProperty ("value", nullptr);

    // A parameter the chunk does not mention keeps its current value: give it a
    // child holding that value, appended in ID order, before the tree goes live.
    // (Left to the tree, a bare child would be added and reset it to its default.)
    juce::StringArray missing;
    for (auto* param : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
            if (! tree.getChildWithProperty ("id", withId->paramID).isValid())
                missing.add (withId->paramID);
    missing.sort (false);
    for (const auto& id : missing)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", apvts.getRawParameterValue (id)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }

    apvts.replaceState (tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TamselProcessor();
}
