// The INPUT search for a target loudness, on any render: the renders come in as a
// function, so the search runs (and is tested) without files or the processor.
#include "Render.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tamsel::render
{

Targeted searchInput (float startDb, double target, const std::function<Trial (float inputDb)>& render)
{
    // INPUT in tenths of a dB, its parameter's steps, from -120 to +120.
    const auto step = [] (double db) { return (int) std::lround (std::clamp (db, -12.0, 12.0) * 10.0); };
    std::map<int, double> loudness;   // every INPUT tried and what it gave
    Targeted best;
    const auto renderAt = [&] (int tenths)
    {
        auto trial = render ((float) tenths / 10.0f);
        const double lufs = trial.lufs;
        loudness[tenths] = lufs;
        ++best.renders;
        const bool closer = best.renders == 1 || std::abs (lufs - target) < std::abs (best.lufs - target)
                         || (! std::isfinite (best.lufs) && std::isfinite (lufs));
        if (closer)
        {
            best.output = std::move (trial.output);
            best.state = std::move (trial.state);
            best.inputDb = (float) tenths / 10.0f;
            best.lufs = lufs;
        }
        return lufs;
    };

    // Louder INPUT, louder OUT: the steps go by the secant of the last two renders
    // (the first by 1 dB per LU), within the narrowest bracket found, until OUT is
    // within 0.1 LU, or no step is left untried between the brackets or at the ends.
    int at = step (startDb);
    double lufs = renderAt (at);
    for (int round = 0; round < 12; ++round)
    {
        if (! std::isfinite (lufs) || std::abs (lufs - target) <= 0.1)
            break;
        int below = -121, above = 121;   // the bracket: INPUTs known too quiet and too loud
        for (const auto& [t, l] : loudness)
        {
            if (l < target)
                below = std::max (below, t);
            else
                above = std::min (above, t);
        }
        double slope = 1.0;   // LU per dB
        if (loudness.size() >= 2)
        {
            // Across the bracket, or where all lie on one side, the two nearest the target.
            int a = below, b = above;
            if (above > 120)
            {
                a = std::prev (loudness.end(), 2)->first;
                b = std::prev (loudness.end())->first;
            }
            else if (below < -120)
            {
                a = loudness.begin()->first;
                b = std::next (loudness.begin())->first;
            }
            slope = (loudness[b] - loudness[a]) / ((b - a) / 10.0);
            if (! (slope > 0.05))
                slope = 0.05;   // a flat stretch: big steps
        }
        if (below + 1 > above - 1)
            break;   // the brackets are neighbours: nothing left between them
        int next = step ((double) at / 10.0 + (target - lufs) / slope);
        next = std::clamp (next, below + 1, above - 1);
        if (next < -120 || next > 120 || loudness.count (next) != 0)
            break;   // out of range, or nothing left between the brackets
        at = next;
        lufs = renderAt (at);
    }
    best.reached = std::isfinite (best.lufs) && std::abs (best.lufs - target) <= 0.1;
    return best;
}

} // namespace tamsel::render
