#!/usr/bin/env bash
# The quick start's first command: installs the build dependencies, builds both bundles (and the
# host program and test plug-ins) in Release, installs the bundles into ~/.vst3, and proves each
# installed bundle by loading it in the host program, passing audio through it, hosting a plug-in
# inside it through a project state, and saving and reopening that state.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/build.sh

build=${BRELLIN_BUILD_DIR:-build}
jobs=${BRELLIN_JOBS:-$(nproc)}

dest="$HOME/.vst3"
mkdir -p "$dest"
for bundle in "Brellin.vst3" "Brellin Instrument.vst3"; do
    built=$(find "$build/source" -maxdepth 5 -type d -name "$bundle" -path "*Release/VST3*" | head -n 1)
    [ -n "$built" ] || { echo "not built: $bundle" >&2; exit 1; }
    rm -rf "${dest:?}/$bundle"
    cp -R "$built" "$dest/"
    echo "installed $dest/$bundle"
done

host="$build/tests/host/brellin-host"
fixtures="$build/tests"
effect=$(find "$fixtures" -maxdepth 5 -type d -name "Tri Gain.vst3" | head -n 1)
instrument=$(find "$fixtures" -maxdepth 5 -type d -name "Tone Box.vst3" | head -n 1)
[ -n "$instrument" ] || instrument=$effect

echo
echo "== Brellin FX, hosting $(basename "$effect")"
"$host" "$dest/Brellin.vst3" --host "$effect"
echo
echo "== Brellin Instrument, hosting $(basename "$instrument")"
"$host" "$dest/Brellin Instrument.vst3" --host "$instrument"
echo
echo "== brellin-render: a test tone through Brellin FX hosting ZamTube, saved as a preset, then rendered with it"
render="$build/tools/render/brellin-render"
demo=$(mktemp -d)
"$render" --bundle "$dest/Brellin.vst3" --host /usr/lib/vst3/ZamTube.vst3 --set 4=0.7 --tone 2 \
          --save-preset "$demo/tube.brellin" "$demo/tone.wav"
"$render" --bundle "$dest/Brellin.vst3" --preset "$demo/tube.brellin" "$demo/tone.wav" "$demo/tube.wav"
echo
echo "== brellin-render: the test tone through Brellin FX hosting the LV2 Dragonfly Hall Reverb, by its URI, saved as a preset, then rendered with it"
"$render" --bundle "$dest/Brellin.vst3" --host https://github.com/michaelwillis/dragonfly-reverb --set 1=0.5 --tone 2 \
          --save-preset "$demo/hall.brellin" "$demo/hall-tone.wav"
"$render" --bundle "$dest/Brellin.vst3" --preset "$demo/hall.brellin" "$demo/tone.wav" "$demo/hall.wav"
rm -rf "$demo"
echo
echo "Brellin is installed in $dest."
