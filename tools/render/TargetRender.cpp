// A render whose INPUT is searched for a target loudness: the processor's renders,
// measured, through the search.
#include "Parts.h"

#include "PluginProcessor.h"

namespace tamsel::render
{

Targeted renderToTarget (const Audio& input, const Settings& settings, double target)
{
    // Where the search starts: the INPUT the settings give (a state, then --set).
    float start = 0.0f;
    {
        TamselProcessor p;
        applySettings (p, settings);
        start = p.apvts.getRawParameterValue ("input")->load();
    }
    return searchInput (start, target, [&] (float inputDb)
    {
        auto s = settings;
        s.values.emplace_back ("input", inputDb);
        Trial trial;
        trial.output = process (input, s, &trial.state);
        trial.lufs = measure (trial.output).integratedLufs;
        return trial;
    });
}

} // namespace tamsel::render
