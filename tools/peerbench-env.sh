# Sourced by tools/peers.sh and tools/spread.sh: sets up the peers, builds the
# Release tree and the small lilv host (peerbench) that times LV2 plug-ins, and
# sets LV2_PATH, build, peerbench and pin (the machine's last CPU).
#   needs: here (the project root), what (the script's name, for messages)
build="$here/build"
peerbench_src="${PEERBENCH_SRC:-$here/../shared/tools/peerbench.c}"

bash "$here/tools/setup.sh" --peers >/dev/null
bash "$here/tools/build.sh" >/dev/null
if [ ! -f "$peerbench_src" ]; then
  echo "$what: no peerbench source at $peerbench_src (set PEERBENCH_SRC)" >&2
  exit 1
fi
peerbench="$build/peerbench"
if [ ! -x "$peerbench" ] || [ "$peerbench_src" -nt "$peerbench" ]; then
  # shellcheck disable=SC2046
  gcc -O2 -o "$peerbench" "$peerbench_src" $(pkg-config --cflags --libs lilv-0) -lm
fi

# Our LV2 from this build first, so that an installed copy cannot stand in for it.
export LV2_PATH="$build/Tamsel_artefacts/Release/LV2:/usr/lib/lv2:/usr/local/lib/lv2"
cpu=$(( $(nproc) - 1 ))
pin=(taskset -c "$cpu")
