#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite (each test case in its own process).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-"$root/build"}
# tshark checks that USB captures decode in a standard analyzer; socat and lrzsz are the real
# programs the serial bridge is tested with, and cu (sed, stty, head, cmp, perl and setpriv come
# with the system); the desktop program's windows are tested on Xvfb with xdotool and
# ImageMagick's screenshots; Ghostscript renders the PostScript that the CUPS test prints.
BUILD_DIR="$build_dir" EXTRA_PACKAGES="tshark socat lrzsz cu xvfb xdotool imagemagick ghostscript" "$root/scripts/setup.sh" "$@"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 300
