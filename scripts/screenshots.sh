#!/usr/bin/env bash
# Draws the pictures the test programs can take of the messenger's windows: the tests named
# Screenshot* (which CTest does not list) and the few checks that take a picture along. They run on
# a real X server (xvfb-run when no DISPLAY is set) so that window decorations and fonts look as a
# user sees them; without an X server they fall back to the offscreen platform.
#
#   COLVANE_SCREENSHOTS=docs/screenshots scripts/screenshots.sh [BUILD_FOLDER]
#
# BUILD_FOLDER (default: build) must hold the built test programs (cvbuild build test_shell
# test_chat test_mediaui, or scripts/test.sh).
set -euo pipefail

out=${COLVANE_SCREENSHOTS:?set COLVANE_SCREENSHOTS to the folder for the pictures}
build=${1:-build}

if [ -z "${DISPLAY:-}" ] && [ -z "${COLVANE_SCREENSHOTS_XVFB:-}" ] && command -v xvfb-run >/dev/null; then
    COLVANE_SCREENSHOTS_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$@"
fi
if [ -n "${DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
else
    export QT_QPA_PLATFORM=offscreen
fi

mkdir -p "$out"
COLVANE_SCREENSHOTS=$(cd "$out" && pwd)
export COLVANE_SCREENSHOTS

# program, then the gtest filter of its picture producers
producers=(
    test_shell '*.Screenshot*:MainChatTest.StatusNoticeOpensTheChatAndTheHistoryButtonOpensTheViewer'
    test_chat '*.Screenshot*:ChatFrameLooksTest.ToolBarAndSettingsButtonsHavePicturesAndHints'
    test_mediaui 'SpeakValue.SlidersSetVolumesAndTheMicrophoneVolumeIsStored'
)
status=0
for ((i = 0; i < ${#producers[@]}; i += 2)); do
    program=$build/tests/${producers[i]}
    if [ ! -x "$program" ]; then
        echo "screenshots: $program is not built" >&2
        status=1
        continue
    fi
    "$program" --gtest_filter="${producers[i + 1]}" || status=1
done
echo "screenshots: pictures in $COLVANE_SCREENSHOTS"
exit $status
