// Writes the LV2 bundle's description, manifest.ttl and tamsel.ttl, into a folder:
// the plug-in, its ports (every parameter but BYPASS as a control port with its
// range, default, unit and steps, switches as toggles; the enable port as BYPASS;
// the latency) and its UI, all read from the processor itself, so that the
// description cannot drift from the code.
//
//   tamsel-lv2-description BUNDLE_DIR
#include "Lv2Plugin.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{
using namespace tamsel::lv2;

/** A number as Turtle reads it: with a point, never in a locale's form. */
std::string number (double v)
{
    // The imbue has to come before the value is written, because a stream starts with the global
    // locale, which may put a comma where Turtle needs a point.
    std::ostringstream s;
    s.imbue (std::locale::classic());
    s.precision (6);   // the nominal value: a skewed range holds 80 ms as 79.999996
    s << v;
    auto text = s.str();
    // A number without point or exponent would read as an integer in Turtle, so it gets a decimal
    // part: -12 becomes "-12.0", 79.999996 is rounded to "80" and becomes "80.0", while 0.5 and
    // 1e+06 stay as they are.
    if (text.find_first_of (".e") == std::string::npos)
        text += ".0";
    return text;
}

// Makes a Turtle string literal. Backslashes are doubled before the quotes are escaped; the other
// way round, the backslash put in front of a quote would be doubled itself and the string would
// end early. The text must be a single line, since this form of literal cannot hold a line break.
std::string quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").toStdString() + "\"";
}

/** The unit of a parameter from its label, as LV2's units extension names it. */
std::string unitOf (const juce::RangedAudioParameter& p)
{
    // The label is matched exactly. One that is not listed gives an empty string, and controlPort
    // then writes no unit for the port.
    const auto label = p.getLabel();
    if (label == "%")
        return "units:unit units:pc ;";
    if (label == "dB")
        return "units:unit units:db ;";
    if (label == "ms")
        return "units:unit units:ms ;";
    // The ratio is described in place by a unit of its own; its render pattern is a printf format,
    // so 4 shows as "4.000000:1".
    if (label == ":1")
        return "units:unit [ a units:Unit ; rdfs:label \"ratio\" ; units:symbol \":1\" ; units:render \"%f:1\" ] ;";
    return {};
}

// Writes one parameter as a port. The text starts by closing the port before it and leaves its own
// bracket open, so at least one port must already be in the list, and the caller has to close the
// last one.
std::string controlPort (const juce::RangedAudioParameter& p, uint32_t index)
{
    // The processor holds the default as a position from 0 to 1. It goes through the range's own
    // conversion to come out in the same unit as minimum and maximum.
    const auto& range = p.getNormalisableRange();
    std::ostringstream s;
    s << "\t] , [\n"
      << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
      << "\t\tlv2:index " << index << " ;\n"
      << "\t\tlv2:symbol " << quoted (p.paramID) << " ;\n"
      << "\t\tlv2:name " << quoted (p.getName (64)) << " ;\n"
      << "\t\tlv2:default " << number (range.convertFrom0to1 (p.getDefaultValue())) << " ;\n"
      << "\t\tlv2:minimum " << number (range.start) << " ;\n"
      << "\t\tlv2:maximum " << number (range.end) << " ;\n";
    // A switch is fully described by being toggled, so it gets neither unit nor step count.
    if (dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr)
        s << "\t\tlv2:portProperty lv2:toggled ;\n";
    else
    {
        if (const auto unit = unitOf (p); ! unit.empty())
            s << "\t\t" << unit << "\n";
        // The count takes in both ends: -12 to 12 in steps of 0.1 gives 240 intervals and so 241
        // steps. Rounding absorbs a quotient such as 239.99999, which a plain cast would cut to
        // 239. An interval of zero means a continuous range, and nothing is written.
        if (range.interval > 0.0f)
            s << "\t\tpprop:rangeSteps " << (int) std::lround ((range.end - range.start) / range.interval) + 1 << " ;\n";
    }
    return s.str();
}

// The short index a host reads first to learn which plug-ins a bundle holds. The details stay in
// the file that rdfs:seeAlso names, so that name must match the one main writes. Plug-in and UI
// point to the same binary.
std::string manifest()
{
    std::ostringstream s;
    s << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n\n"
      << "<" << pluginUri << ">\n"
         "\ta lv2:Plugin ;\n"
         "\tlv2:binary <libTamsel.so> ;\n"
         "\trdfs:seeAlso <tamsel.ttl> .\n\n"
      << "<" << uiUri << ">\n"
         "\ta ui:X11UI ;\n"
         "\tui:binary <libTamsel.so> ;\n"
         "\trdfs:seeAlso <tamsel.ttl> .\n";
    return s.str();
}

std::string plugin (TamselProcessor& processor)
{
    // Version 1.4.2, for example, gives minorVersion 4 and microVersion 2, and the whole string
    // goes into doap:revision. The string needs three parts: an index past the end yields an empty
    // string, which would leave a statement without its value.
    const juce::StringArray version = juce::StringArray::fromTokens (JucePlugin_VersionString, ".", {});
    std::ostringstream s;
    s << "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
         "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
         "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
         "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
         "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
         "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
         "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
         "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
         "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
         "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
         "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n"
      << "<" << pluginUri << "#in>\n"
         "\ta pg:InputGroup , pg:StereoGroup ;\n"
         "\tlv2:symbol \"in\" ;\n"
         "\tlv2:name \"Input\" .\n\n"
      << "<" << pluginUri << "#out>\n"
         "\ta pg:OutputGroup , pg:StereoGroup ;\n"
         "\tlv2:symbol \"out\" ;\n"
         "\tlv2:name \"Output\" .\n\n"
      << "<" << pluginUri << ">\n"
         "\ta lv2:Plugin , lv2:CompressorPlugin , doap:Project ;\n"
         "\tdoap:name \"" JucePlugin_Name "\" ;\n"
         "\tdoap:description \"" JucePlugin_Desc "\" ;\n"
         "\tdoap:maintainer [ a foaf:Organization ; foaf:name \"" JucePlugin_Manufacturer "\" ; foaf:homepage <" JucePlugin_ManufacturerWebsite "> ] ;\n"
         "\tdoap:release [ a doap:Version ; doap:revision \"" JucePlugin_VersionString "\" ] ;\n"
      << "\tlv2:minorVersion " << version[1] << " ;\n"
      << "\tlv2:microVersion " << version[2] << " ;\n"
      << "\tlv2:requiredFeature urid:map ;\n"
         "\tlv2:optionalFeature lv2:hardRTCapable , opts:options , bufsz:boundedBlockLength ;\n"
         "\topts:supportedOption bufsz:maxBlockLength ;\n"
         "\tlv2:extensionData state:interface ;\n"
         "\tpg:mainInput <" << pluginUri << "#in> ;\n"
         "\tpg:mainOutput <" << pluginUri << "#out> ;\n"
         "\tui:ui <" << uiUri << "> ;\n"
         "\tlv2:port [\n";

    // Writes one audio port. Index 0 stands for "first in the list" and leaves out the separator,
    // because "lv2:port [" has just opened the bracket; so the port with index 0 has to be the
    // first one written.
    const auto audio = [&s] (const char* direction, uint32_t index, const char* symbol, const char* name, const char* group, const char* side)
    {
        if (index > 0)
            s << "\t] , [\n";
        s << "\t\ta lv2:" << direction << " , lv2:AudioPort ;\n"
          << "\t\tlv2:index " << index << " ;\n"
          << "\t\tlv2:symbol \"" << symbol << "\" ;\n"
          << "\t\tlv2:name \"" << name << "\" ;\n"
          << "\t\tpg:group <" << pluginUri << "#" << group << "> ;\n"
          << "\t\tlv2:designation pg:" << side << " ;\n";
    };
    // Hosts identify a port by its symbol in sessions and presets, so changing a symbol breaks
    // what they saved. The display name can change freely.
    audio ("InputPort", audioIn1, "audio_in_1", "Audio In 1", "in", "left");
    audio ("InputPort", audioIn2, "audio_in_2", "Audio In 2", "in", "right");
    audio ("OutputPort", audioOut1, "audio_out_1", "Audio Out 1", "out", "left");
    audio ("OutputPort", audioOut2, "audio_out_2", "Audio Out 2", "out", "right");

    // The host's enable switch is BYPASS (off bypasses, with its 30 ms crossfade and
    // the latency unchanged); there is no second one.
    s << "\t] , [\n"
         "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
      << "\t\tlv2:index " << enabled << " ;\n"
         "\t\tlv2:symbol \"enabled\" ;\n"
         "\t\tlv2:name \"Enabled\" ;\n"
         "\t\tlv2:designation lv2:enabled ;\n"
         "\t\tlv2:portProperty lv2:toggled ;\n"
         "\t\tlv2:default 1.0 ;\n"
         "\t\tlv2:minimum 0.0 ;\n"
         "\t\tlv2:maximum 1.0 ;\n"
         "\t] , [\n"
         "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
      << "\t\tlv2:index " << latency << " ;\n"
         "\t\tlv2:symbol \"latency\" ;\n"
         "\t\tlv2:name \"Latency\" ;\n"
         "\t\tlv2:designation lv2:latency ;\n"
         "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , pprop:notOnGUI ;\n"
         "\t\tunits:unit units:frame ;\n";

    // Parameters are numbered upwards from here in the order publishedParameters gives them, so a
    // change of that order moves the port indexes too.
    uint32_t index = firstParameter;
    for (auto* p : publishedParameters (processor))
        s << controlPort (*p, index++);
    // Closes the bracket controlPort left open and ends the plug-in's statement.
    s << "\t] .\n\n";

    // The editor, in the host's window, on the plug-in's own instance.
    s << "<" << uiUri << ">\n"
         "\ta ui:X11UI ;\n"
         "\tlv2:requiredFeature ui:idleInterface , ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;\n"
         "\tlv2:optionalFeature ui:resize ;\n"
         "\tlv2:extensionData ui:idleInterface , ui:resize .\n";
    return s.str();
}

// Replaces the file's whole content; binary mode keeps the line ends as they were built.
bool write (const juce::File& file, const std::string& text)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk may show up only here, and the state is read
    // after it. A failed open has already set the fail bit and comes out as false too.
    out.close();
    return out.good();
}
} // namespace

// Exit codes: 0 written, 1 the folder or a file could not be written, 2 wrong usage.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: tamsel-lv2-description BUNDLE_DIR\n");
        return 2;
    }
    // JUCE has to be running before the processor is built and until it is gone. Locals are
    // destroyed in reverse order, so this one must be declared first.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TamselProcessor processor;
    // A relative argument is taken from the working directory, an absolute one as it stands.
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // Only what is written here describes the bundle: no description of an earlier build stays.
    for (const auto& stale : bundle.findChildFiles (juce::File::findFiles, false, "*.ttl"))
        stale.deleteFile();
    // The tests run from left to right and stop at the first failure: the folder, then the
    // manifest, then the details. A folder that already exists counts as created.
    if (! bundle.createDirectory() || ! write (bundle.getChildFile ("manifest.ttl"), manifest())
        || ! write (bundle.getChildFile ("tamsel.ttl"), plugin (processor)))
    {
        std::fprintf (stderr, "tamsel-lv2-description: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
