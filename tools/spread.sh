#!/usr/bin/env bash
# Is there a slow mode? Times everything on (48 kHz, block 512) in N fresh
# processes, each with its own memory layout: Tamsel's LV2 through the lilv host
# (peerbench) and the in-process chain (tamsel_bench --spread), with address
# randomisation on and then off (setarch -R), and LSP Limiter Stereo Full x4 (3L)
# in the same minutes for reference. Prints each figure, the median and the spread.
#
#   bash tools/spread.sh [N] [seconds]     (defaults: 10 processes of 3 s each)
#
# Pinned to the machine's last CPU. Needs root once for `tools/setup.sh --peers`.
set -euo pipefail
what=spread
count="${1:-10}"
seconds="${2:-3}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=tools/peerbench-env.sh
source "$here/tools/peerbench-env.sh"

tamsel="-c heat=100 -c glue=100 -c puff=100 -c multiband=1 -c match=1 https://calpra.audio/plugins/tamsel"
lsp="-c ovs=16 http://lsp-plug.in/plugins/lv2/limiter_stereo"

# The figures on stdin: each, then the median, min, max and the spread.
summary() {
  sort -g | awk '{ v[NR] = $1; line = line sprintf (" %.1f", $1) }
    END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      far = (v[NR] - m > m - v[1]) ? v[NR] - m : m - v[1]
      printf "  sorted:%s\n  median %.1f  min %.1f  max %.1f  (max - min) / median %.1f %%  farthest from the median %.1f %%\n",
             line, m, v[1], v[NR], 100 * (v[NR] - v[1]) / m, 100 * far / m
    }'
}

# peerbench prints: uri block median_ns_per_block p90 cpu_ns_per_sample rt latency
hosted() {
  local prefix=("$@")
  for ((i = 0; i < count; ++i)); do
    # shellcheck disable=SC2086
    "${prefix[@]}" "${pin[@]}" "$peerbench" -q -r 48000 -b 512 -s "$seconds" $plugin | awk -F'\t' '{ printf "%.2f\n", $3 / $2 }'
  done
}

printf '%s, CPU %s, 48000 Hz, block 512, %s fresh processes of %s s each\n' \
  "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$cpu" "$count" "$seconds"
plugin="$tamsel"
echo "Tamsel LV2, everything on, address randomisation on:"
hosted env | summary
echo "Tamsel LV2, everything on, address randomisation off (setarch -R):"
hosted setarch -R | summary
plugin="$lsp"
echo "LSP Limiter Stereo Full x4 (3L), for reference:"
hosted env | summary
echo "Tamsel in-process (tamsel_bench --spread):"
"${pin[@]}" "$build/tamsel_bench" --spread "$count" --seconds "$seconds" | sed 's/^/  /'
"${pin[@]}" "$build/tamsel_bench" --spread "$count" --seconds "$seconds" --fixed-addresses | sed 's/^/  /'
