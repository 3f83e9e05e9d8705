#!/usr/bin/env bash
# Remakes the README's two pictures: Brellin FX's window in the host program (brellin-host --gui)
# on a virtual X display, first with the browser listing the installed LV2 and VST3 plug-ins,
# then hosting Dragonfly Hall Reverb (LV2) with its own editor inside Brellin's window.
#
#   tools/pictures.sh [folder]      # default: docs/
#
# It runs in a HOME of its own, so the catalog it builds (the LV2 plug-ins described, the VST3
# folders scanned by "CERCA VST3") is not the user's. Needs the build tree (tools/build.sh or
# tools/test.sh made it; only the host program and Brellin FX are brought up to date here) and
# xvfb-run, xdotool and ImageMagick (tools/deps.sh). Fails when a step of the session fails: the
# scan not listing the system's VST3 plug-ins, the search and Return not loading the reverb, its
# own editor not embedded. CTest runs it into the build tree (docs.Pictures.underXvfb), handing it
# the built host program and bundle (BRELLIN_HOST_PROGRAM, BRELLIN_FX_BUNDLE) so it builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

out=$(realpath -m "${1:-docs}")
host=${BRELLIN_HOST_PROGRAM:-}
bundle=${BRELLIN_FX_BUNDLE:-}

if [ -z "$host" ] || [ -z "$bundle" ]; then
    build=$(realpath -m "${BRELLIN_BUILD_DIR:-build}")

    if [ ! -f "$build/build.ninja" ]; then
        tools/build.sh
    else
        cmake --build "$build" --target brellin-host BrellinFX_VST3 -j "${BRELLIN_JOBS:-$(nproc)}"
    fi

    host="$build/tests/host/brellin-host"
    bundle="$build/source/BrellinFX_artefacts/Release/VST3/Brellin.vst3"
fi
[ -x "$host" ] || { echo "no host program at $host" >&2; exit 1; }
[ -d "$bundle" ] || { echo "no Brellin FX at $bundle" >&2; exit 1; }

home=$(mktemp -d "${TMPDIR:-/tmp}/brellin-pictures-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$out"

catalog="$home/.config/Ardmoor/Brellin/plugin.xml"
# Editor coordinates of Brellin FX's window with the browser open (760 x 484): "CERCA VST3", then
# the search box. The scan saves the catalog when it ends; Dragonfly Hall Reverb's own editor,
# embedded under Brellin's header, makes the window 920 x 389 (the generic editor would not).
cat > "$home/script.txt" <<EOF
settle
open
click 195 457
wait-file $catalog /usr/lib/vst3/ZamVerb.vst3 120000
pause 1500
shot $home/browser.png
click 300 71
type "Dragonfly Hall"
key Return
wait-slot1 "Dry Level" 30000
wait-size 920 389 15000
pause 2500
shot $home/hosting.png
close
EOF

HOME="$home" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$host" --gui "$bundle" "$home/script.txt"

# Metadata (times) stripped: a remake of an unchanged browser is the same file.
for picture in browser hosting; do
    convert "$home/$picture.png" -strip "$out/$picture.png"
    echo "wrote $out/$picture.png"
done
