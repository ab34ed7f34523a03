#!/usr/bin/env bash
# Side by side: Tamsel's LV2 and Debian's LV2 peers timed by one small lilv host
# (peerbench) on one signal (pink noise with kicks), 48 kHz, block 512, plus the
# in-process chain (tamsel_bench), in alternating rounds; prints the median of
# each and its ratio to LSP Limiter Stereo with full 4x oversampling, both with
# two lobes (ovs=15, "Full x4 (2L)") and with three (ovs=16, "Full x4 (3L)",
# the anchor of our speed goals).
#
#   bash tools/peers.sh [rounds] [seconds]     (defaults: 5 rounds of 10 s each)
#
# Needs root once for `tools/setup.sh --peers` (lilv and the peers from apt).
# Every run is pinned to the machine's last CPU so that all see the same core.
# Results: table on stdout, JSON in build/peers.json.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-5}"
seconds="${2:-10}"
what=peers
# shellcheck source=tools/peerbench-env.sh
source "$here/tools/peerbench-env.sh"

names=(
  "LSP Limiter Stereo, Full x4 (3L)"
  "LSP Limiter Stereo, Full x4 (2L)"
  "Calf Limiter, 4x"
  "x42 dpl stereo, true peak"
  "Calf Saturator"
  "Tamsel LV2, at rest"
  "Tamsel LV2, everything on"
  "Tamsel in-process, at rest"
  "Tamsel in-process, everything on"
)
hosted=(
  "-c ovs=16 http://lsp-plug.in/plugins/lv2/limiter_stereo"
  "-c ovs=15 http://lsp-plug.in/plugins/lv2/limiter_stereo"
  "-c oversampling=4 http://calf.sourceforge.net/plugins/Limiter"
  "-c truepeak=1 http://gareus.org/oss/lv2/dpl#stereo"
  "http://calf.sourceforge.net/plugins/Saturator"
  "https://calpra.audio/plugins/tamsel"
  "-c heat=100 -c glue=100 -c puff=100 -c multiband=1 -c match=1 https://calpra.audio/plugins/tamsel"
)
inprocess=(rest all-on)

declare -A results
for ((r = 1; r <= rounds; ++r)); do
  for i in "${!names[@]}"; do
    if [ "$i" -lt "${#hosted[@]}" ]; then
      # peerbench prints: uri block median_ns_per_block p90 cpu_ns_per_sample rt latency
      # shellcheck disable=SC2086
      line=$("${pin[@]}" "$peerbench" -q -r 48000 -b 512 -s "$seconds" ${hosted[$i]})
      ns=$(awk -F'\t' '{ printf "%.2f", $3 / $2 }' <<<"$line")
    else
      setting="${inprocess[$((i - ${#hosted[@]}))]}"
      ns=$("${pin[@]}" "$build/tamsel_bench" --quick --chain-only --seconds "$seconds" --setting "$setting" | awk 'NR == 3 { print $4 }')
    fi
    results[$i]="${results[$i]:-} $ns"
  done
  echo "peers: round $r of $rounds done" >&2
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
lsp3=$(median <<<"${results[0]}")
lsp2=$(median <<<"${results[1]}")

printf '\n%s, 48000 Hz, block 512, %s rounds of %s s, CPU %s\n' "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$rounds" "$seconds" "$cpu"
printf '%-36s %12s %12s %10s %10s\n' "plug-in" "ns/sample" "x realtime" "x LSP 3L" "x LSP 2L"
json="$build/peers.json"
{
  echo "{"
  echo "  \"rate\": 48000, \"block\": 512, \"rounds\": $rounds, \"seconds\": $seconds,"
  echo "  \"results\": ["
} >"$json"
for i in "${!names[@]}"; do
  m=$(median <<<"${results[$i]}")
  rt=$(awk -v m="$m" 'BEGIN { printf "%.0f", 1e9 / (m * 48000) }')
  ratio3=$(awk -v m="$m" -v l="$lsp3" 'BEGIN { printf "%.2f", m / l }')
  ratio2=$(awk -v m="$m" -v l="$lsp2" 'BEGIN { printf "%.2f", m / l }')
  printf '%-36s %12.1f %12s %10s %10s\n' "${names[$i]}" "$m" "$rt" "$ratio3" "$ratio2"
  sep=","
  [ "$i" -eq $((${#names[@]} - 1)) ] && sep=""
  echo "    {\"name\": \"${names[$i]}\", \"nsPerSample\": $m, \"realtimeFactor\": $rt, \"ratioToLspFull4x3L\": $ratio3, \"ratioToLspFull4x2L\": $ratio2, \"runs\": \"${results[$i]# }\"}$sep" >>"$json"
done
printf '  ]\n}\n' >>"$json"
echo "peers: JSON in $json" >&2
