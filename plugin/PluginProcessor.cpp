#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "StateChunk.h"

#include <cstdlib>
#include <cmath>
#include <cstring>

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

// MATCH's gain stays within -24 and +12 dB.
constexpr float matchLowest = 0.0631f, matchHighest = 3.98f;

// OUTPUT: 10^(dB/20); below -100 dB the gain is taken as silence. Our own
// correctly rounded 10^x, so the gain is the same float with every C library.
float outputGainFor (float dB) noexcept
{
    return dB > -100.0f ? dornik::fmath::exp10 (dB * 0.05f) : 0.0f;
}
} // namespace

//==============================================================================
TamselProcessor::TamselProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput  ("Input",  juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createLayout())
{
    // The value atoms, found by ID once: the audio thread reads them every block.
    const auto find = [this] (const char* id)
    {
        auto* value = apvts.getRawParameterValue (id);
        jassert (value != nullptr);
        return value;
    };
    raw = { find ("heat"), find ("glue"), find ("puff"), find ("input"), find ("output"), find ("match"), find ("bypass"),
            find ("multiband"), find ("advanced"), find ("threshold"), find ("ratio"), find ("attack"), find ("release") };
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

void TamselProcessor::pushParams()
{
    dornik::Engine::Targets t;
    t.advanced = raw.advanced->load() > 0.5f;
    t.threshold = raw.threshold->load();
    t.ratio = raw.ratio->load();
    t.attack = raw.attack->load();
    t.release = raw.release->load();

    // HEAT: the curve value h = 0.5 v + 0.3 v^4 reaches 0.8 at full travel; the
    // v^4 term brings in the second tube stage over the last quarter.
    const float v = juce::jlimit (0.0f, 1.0f, raw.heat->load() * 0.01f);
    t.heat = juce::jlimit (0.0f, 1.0f, 0.5f * v + 0.3f * (v * v * v * v));

    t.glue = juce::jlimit (0.0f, 1.0f, raw.glue->load() * 0.01f);
    t.puff = juce::jlimit (0.0f, 1.0f, raw.puff->load() * 0.01f);
    t.inputGain = dornik::dbToGain (raw.input->load());
    t.multiband = raw.multiband->load() > 0.5f;
    engine.setTargets (t);
}

void TamselProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto preparedSize = juce::jmax (1, samplesPerBlock);

    pushParams();

    engine.prepare (sampleRate, samplesPerBlock);

    setLatencySamples (engine.latency());

    // The dry path is as late as the processed one at every rate, so BYPASS and
    // the host's bypass stay in time; the rings are sized here, never on the
    // audio thread.
    dryDelay.prepare (engine.latency());

    dryBuffer.setSize (2, preparedSize);
    dryBuffer.clear();

    bypassFade.reset (sampleRate, 0.03);
    bypassFade.setCurrentAndTargetValue (raw.bypass->load() > 0.5f ? 1.0f : 0.0f);

    const auto out = outputGainFor (raw.output->load());
    outputGain.reset (sampleRate, 0.02);
    outputGain.setCurrentAndTargetValue (out);

    matchMeter.prepare (sampleRate);
    appliedGainCoeff = (float) std::exp (-1.0 / (0.05 * sampleRate));
    appliedGain = out;
}

void TamselProcessor::releaseResources() {}

bool TamselProcessor::silenceBeforePreparation (juce::AudioBuffer<float>& buffer) noexcept
{
    // Until the first prepareToPlay nothing is sized (the chunk length is 0), no
    // latency is reported and the dry delay has no ring: a host that calls that
    // early gets silence, at once.
    if (dryBuffer.getNumSamples() > 0)
        return false;
    buffer.clear();
    return true;
}

void TamselProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    if (silenceBeforePreparation (buffer))
        return;

    if (getTotalNumInputChannels() == 1 && numSamples > 0)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
    silenceNonFinite (buffer, 2, numSamples);

    pushParams();
    bypassFade.setTargetValue (raw.bypass->load() > 0.5f ? 1.0f : 0.0f);
    outputGain.setTargetValue (outputGainFor (raw.output->load()));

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
        dryDelay.process (dryBuffer.getWritePointer (0), dryBuffer.getWritePointer (1), n);
        const float* const dryL = dryBuffer.getReadPointer (0);
        const float* const dryR = dryBuffer.getReadPointer (1);

        // Fully bypassed: the delayed dry signal, and the processed path stays frozen.
        if (bypassFade.getCurrentValue() >= 1.0f && ! bypassFade.isSmoothing())
        {
            std::copy (dryL, dryL + n, l);
            std::copy (dryR, dryR + n, r);
            continue;
        }

        // INPUT, the oversampled section and the final clip.
        engine.process (l, r, n);

        // MATCH replaces OUTPUT by the gain that brings the output to the dry loudness.
        // The meter measures a run first (it reads only the dry and clipped pairs);
        // a NaN ratio means the levels are too low yet, and the gain holds.
        const auto& kernels = engine.kernels();
        const bool match = raw.match->load() > 0.5f;
        for (int t = 0; t < n; t += dornik::tileSize)
        {
            const int m = juce::jmin (dornik::tileSize, n - t);
            const bool settled = ! outputGain.isSmoothing() && ! bypassFade.isSmoothing();
            // MATCH with OUTPUT and the fade at rest: measure, ease and apply in one loop.
            if (match && settled)
            {
                appliedGain = kernels.matchLoudness (matchMeter, dryL + t, dryR + t, l + t, r + t, m, matchLowest, matchHighest,
                                                     appliedGain, appliedGainCoeff, bypassFade.getTargetValue());
                continue;
            }
            alignas (32) float ratios[dornik::tileSize];
            kernels.measureLoudness (matchMeter, dryL + t, dryR + t, l + t, r + t, m, matchLowest, matchHighest, match ? ratios : nullptr);
            // Settled (MATCH off, no ramp moving, the applied gain at its fixed point):
            // every sample gets the same gain and fade, in a loop free of the recursion.
            if (! match && settled)
            {
                const float output = outputGain.getTargetValue();
                if (const float next = dornik::easeTo (appliedGain, output, appliedGainCoeff); std::memcmp (&next, &appliedGain, sizeof (float)) == 0)
                {
                    const float g = appliedGain, b = bypassFade.getTargetValue();
                    for (int j = t; j < t + m; ++j)
                    {
                        l[j] = dornik::crossfade (l[j], dryL[j], g, b);
                        r[j] = dornik::crossfade (r[j], dryR[j], g, b);
                    }
                    continue;
                }
            }
            for (int j = t; j < t + m; ++j)
            {
                const float output = outputGain.getNextValue();
                if (match)
                {
                    const float ratio = ratios[j - t];
                    appliedGain = dornik::ease (appliedGain, ratio == ratio ? ratio : appliedGain, appliedGainCoeff);
                }
                else
                    appliedGain = dornik::easeTo (appliedGain, output, appliedGainCoeff);

                const float b = bypassFade.getNextValue();
                l[j] = dornik::crossfade (l[j], dryL[j], appliedGain, b);
                r[j] = dornik::crossfade (r[j], dryR[j], appliedGain, b);
            }
        }

        appliedGainDb.exchange (appliedGain > 0.0f ? juce::jmax (20.0f * dornik::fmath::log10 (appliedGain), -60.0f) : -60.0f);
    }
}

void TamselProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    if (silenceBeforePreparation (buffer))
        return;

    if (getTotalNumInputChannels() == 1 && numSamples > 0)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
    silenceNonFinite (buffer, buffer.getNumChannels(), numSamples);

    if (buffer.getNumChannels() >= 2)   // the output bus is always stereo
        dryDelay.process (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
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

std::unique_ptr<juce::XmlElement> TamselProcessor::parseStateChunk (const void* data, int sizeInBytes)
{
    return tamsel::state::parseChunk (data, sizeInBytes);
}

void TamselProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseStateChunk (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    const juce::ScopedLock sl (stateLock);

    // A value that reads as NaN would pass the range clamp and reach the audio as
    // NaN; it is treated like a missing value, so the parameter takes its default.
    // (The tree matches children to parameters by "id" whatever their element name.)
    // A number whose exponent has more digits than an int holds would overflow in
    // the framework's reader; such a value is read here instead, to 0 or infinity.
    for (auto child : tree)
    {
        if (! child.hasProperty ("value"))
            continue;
        const auto text = child.getProperty ("value").toString();
        if (tamsel::state::hasHugeExponent (text))
            child.setProperty ("value", std::strtod (text.toRawUTF8(), nullptr), nullptr);
        if (std::isnan ((float) child.getProperty ("value")))
            child.removeProperty ("value", nullptr);
    }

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
