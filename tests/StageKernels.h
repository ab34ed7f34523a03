#pragma once

// Each stage's vector run built for every vector path, the way the engine's kernels
// are, so that a test can hold one stage on one path to its scalar form.

#include "engine/Engine.h"

namespace tamsel::test
{

/** One path's vector runs of the stages (null where this build has no such path). */
struct StageKernels
{
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    using DoubleRamp = juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>;

    /** HEAT's two stages through the pipeline (the first alone when the second is off), in long blocks and in short ones. */
    void (*heatPipeline) (dornik::TubeStage& a, dornik::TubeStage& b, float* left, float* right, int n) noexcept;
    void (*heatPipelineShort) (dornik::TubeStage& a, dornik::TubeStage& b, float* left, float* right, int n) noexcept;
    /** HEAT's two stages as the schedule runs them: the pipeline, or stage by stage for short runs. */
    void (*heatBoth) (dornik::TubeStage& a, dornik::TubeStage& b, float* left, float* right, int n) noexcept;
    /** GLUE's run with the level matcher's measurement, detector and measurement on. */
    void (*glue) (dornik::GlueCompressor& c, dornik::GlueSettings& settings, Ramp& amount, dornik::LevelMatcher& matcher,
                  float* left, float* right, const float* preLeft, const float* preRight, int n, float& maxReduction) noexcept;
    /** The limiter on n pairs, each finished pair also written to outLeft and outRight. */
    void (*limiter) (dornik::SafetyLimiter& l, float* left, float* right, int n, float* outLeft, float* outRight) noexcept;
    /** Both channels' band splits over n <= tileSize pairs, then PUFF's shaping from them while it shapes. */
    void (*puff) (const dornik::PuffCurve& curve, DoubleRamp& amount, dornik::BandSplit* splits, float ceiling,
                  float* left, float* right, int n) noexcept;
};

/** The kernels of a vector path, or null where this build has none for it. */
const StageKernels* stageKernelsFor (dornik::Path path) noexcept;

} // namespace tamsel::test
