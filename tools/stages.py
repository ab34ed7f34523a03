#!/usr/bin/env python3
"""Where the time goes, stage by stage: reads `perf script --inline -F ip,sym` of a
sampled tamsel_bench run and gives each sample to the stage of the innermost
function on its inline chain that names one (the stages are fused into a few
loops, so only the inline chains tell them apart). Prints a Markdown table with
each stage's share and its ns per stereo host sample, from the chain's figure.

    python3 tools/stages.py PERF_SCRIPT_TEXT NS_PER_SAMPLE
"""
import collections
import re
import sys

# The MATCH kernels use the same loudness code as the level matcher: they win first.
MATCH = r"matchRun|measureRun|::match$|::match |::measure$|::measure |matchLoudness|measureLoudness"
STAGES = [
    ("HEAT (tube stages)", r"TubeStage|processBoth|heatPipeline|heatChunk|Engine::heat|setHeat"),
    ("GLUE detector", r"DetectorRun|GlueCompressor::detect"),
    ("GLUE gain computer and ramp", r"glueRun|glueIdle|GlueCompressor::|Repeat::of"),
    ("level matcher", r"LoudnessRun|LevelMatcher|KWeighting"),
    ("safety limiter", r"SafetyLimiter|limiterGains"),
    ("PUFF band split", r"BandSplit"),
    ("PUFF shaping", r"puffRun|puffShape|Inflator|PuffCurve::"),
    ("pad", r"padRun|Engine::pad\b"),
    ("up (oversampler)", r"::up$|::up |upStage|upPass|upVector|upReference"),
    ("down (oversampler)", r"::down$|::down |downStage|downPass|downVector|downReference"),
    ("section tiles (copies)", r"processTiles|limitTile|riders::|section"),
    ("INPUT gain and final clip", r"Engine::process\b"),
    ("processor (dry delay, MATCH off, bypass, parameters)", r"TamselProcessor::|DelayRing"),
]
HARNESS = r"testSignal|_dl_|dl_main|createMicros|juce::Random"   # the bench's own work, and start-up
OURS = r"dornik|TamselProcessor|section|puffShape|limiterGains|::up|::down|::match|::measure"


def stage_of(frames):
    if any(re.search(HARNESS, f) for f in frames) and not any(re.search(r"processBlock", f) for f in frames):
        return None
    if not any(re.search(OURS, f) for f in frames):
        return None
    if any(re.search(MATCH, f) for f in frames):
        return "MATCH and output loudness"
    for f in frames:   # leaf first
        for name, pattern in STAGES:
            if re.search(pattern, f):
                return name
    return "other"


def main():
    counts = collections.Counter()
    frames = []

    def flush():
        if frames:
            stage = stage_of(frames)
            if stage:
                counts[stage] += 1
        frames.clear()

    with open(sys.argv[1]) as text:
        for line in text:
            if not line.strip():
                flush()
            elif line.startswith("\t"):
                parts = line.split(None, 1)
                frames.append(parts[1].strip() if len(parts) > 1 else "")
    flush()
    total = sum(counts.values())
    if total == 0:
        sys.exit("stages: no samples in the chain")
    ns = float(sys.argv[2])
    print(f"{total} samples in the chain, {ns:.1f} ns per stereo host sample\n")
    print("| stage | ns per stereo sample | share |")
    print("|---|---:|---:|")
    for stage, c in counts.most_common():
        print(f"| {stage} | {ns * c / total:.1f} | {100 * c / total:.1f} % |")


if __name__ == "__main__":
    main()
