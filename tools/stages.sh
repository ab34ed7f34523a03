#!/usr/bin/env bash
# Profile per stage: builds tamsel_bench with debug lines in build-prof/ (same
# flags as Release otherwise), samples one setting with perf (a software clock,
# so that it works in virtual machines without counters), follows each sample's
# inline chain to its stage and prints a table: stage, ns per stereo host sample,
# share. The ns come from the chain's figure in the same run.
#
#   bash tools/stages.sh [setting] [seconds] [level]    (defaults: all-on, 8, 0)
#
# level: the test signal's level in dB against its usual one (tamsel_bench --level);
# +3 drives the safety limiter about as hard as tools/peers.sh's LV2 runs.
#
# Needs root once for `tools/setup.sh --profile` (perf).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
setting="${1:-all-on}"
seconds="${2:-8}"
level="${3:-0}"
prof="$here/build-prof"

bash "$here/tools/setup.sh" --profile >/dev/null
cmake -S "$here" -B "$prof" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g >/dev/null
cmake --build "$prof" --target tamsel_bench --parallel "$(nproc)" >/dev/null
cpu=$(( $(nproc) - 1 ))
data="$prof/stages.perf"
# The chain's figure, and the core gauge (tamsel_bench --gauge): near its lowest, the
# core was the run's alone; well above it, shares are taken from a busier core.
read -r ns gauge < <(taskset -c "$cpu" perf record -q -e cpu-clock -F 8000 --call-graph dwarf,32768 -o "$data" \
       "$prof/tamsel_bench" --quick --chain-only --seconds "$seconds" --setting "$setting" --level "$level" --gauge | awk 'NR == 3 { print $4, $6 }')
perf script -i "$data" --inline -F ip,sym 2>/dev/null >"$data.txt"
printf '%s, CPU %s, %s, 48000 Hz, block 512, level %+g dB, core gauge %s ns\n' "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$cpu" "$setting" "$level" "$gauge"
python3 "$here/tools/stages.py" "$data.txt" "$ns"
