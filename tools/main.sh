#!/usr/bin/env bash
# The main job: set up the machine, build Release, install the plug-ins for this user.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$here/tools/setup.sh"
bash "$here/tools/build.sh" -DTAMSEL_TESTS=OFF

artefacts="$here/build/Tamsel_artefacts/Release"
vst3_dir="$HOME/.vst3"
lv2_dir="$HOME/.lv2"
bin_dir="$HOME/.local/bin"
mkdir -p "$vst3_dir" "$lv2_dir" "$bin_dir"
rm -rf "$vst3_dir/Tamsel.vst3" "$lv2_dir/Tamsel.lv2"
cp -R "$artefacts/VST3/Tamsel.vst3" "$vst3_dir/"
cp -R "$artefacts/LV2/Tamsel.lv2" "$lv2_dir/"
install -m 0755 "$artefacts/Standalone/Tamsel" "$bin_dir/Tamsel"

install -m 0755 "$here/build/tamsel-render" "$bin_dir/tamsel-render"

# The demo: a synthesized mix through a musical setting, with its report and picture.
demo_dir="$here/demo"
mkdir -p "$demo_dir"
(cd "$demo_dir" && "$here/build/tamsel-render")

echo
echo "Installed:"
echo "  VST3        $vst3_dir/Tamsel.vst3"
echo "  LV2         $lv2_dir/Tamsel.lv2"
echo "  Standalone  $bin_dir/Tamsel"
echo "  Renderer    $bin_dir/tamsel-render   (tamsel-render --help)"
echo "Demo:"
echo "  $demo_dir/demo-in.wav    the synthesized mix"
echo "  $demo_dir/demo-out.wav   through HEAT 60, GLUE 50, PUFF 40, MULTIBAND"
echo "  $demo_dir/demo.png       loudness and peaks of both"
