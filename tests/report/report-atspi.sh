#!/usr/bin/env bash
# One run of the window in a real X server per shipped language, read through AT-SPI:
#   report-atspi.sh TIDEWELL_BINARY E2E_SCRIPT_DIR FIXTURE_DIR OUTPUT_DIR
# Each language gets a fresh copy of the FAT32 fixture image, its own configuration folder
# and drive table; the volume is defragmented from the window, the report opens by itself,
# and the volume is checked with fsck.fat afterwards. One Xvfb and one session bus for all.
set -euo pipefail
BIN=$1 E2E=$2 FIXTURES=$3 OUT=$4
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$OUT"
bash "$E2E/make-e2e-images.sh" "$FIXTURES/e2e" fat32 >/dev/null
WORK=$(mktemp -d /tmp/tidewell-report-atspi.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

cat > "$WORK/session.sh" <<'INNER'
set -u
BIN=$1 FIXTURES=$2 OUT=$3 WORK=$4 HERE=$5
status=0
for entry in english:Defragged Deutsch:Defragmentiert Français:Défragmenté; do
  lang=${entry%%:*} word=${entry#*:}
  run="$WORK/$lang"
  config="$run/config/Norvane/Norvane Tidewell"
  mkdir -p "$config" "$run/sys/class/block" "$run/dev" "$run/runtime"
  chmod 700 "$run/runtime"
  cp "$FIXTURES/e2e/fat32.img" "$run/fat32.img"
  printf '[Drives]\nT=%s\n' "$run/fat32.img" > "$config/drives.ini"
  printf '[setting]\nLanguage=%s\nAutoCheckUpdate=0\n[Tidewell]\nEnableTidewell=0\n' "$lang" > "$config/config.ini"
  env -u APPDATA XDG_CONFIG_HOME="$run/config" XDG_RUNTIME_DIR="$run/runtime" \
      TIDEWELL_SYS_ROOT="$run/sys" TIDEWELL_DEV_ROOT="$run/dev" \
      QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$BIN" > "$run/tidewell.log" 2>&1 &
  pid=$!
  if ! /usr/bin/python3 "$HERE/report-atspi.py" "$OUT/report-window-$lang.png" "$word"; then
    echo "language $lang failed; the program said:"; cat "$run/tidewell.log"; status=1
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  if ! fsck.fat -n "$run/fat32.img" > "$run/fsck.log" 2>&1; then
    echo "fsck.fat finds faults after the $lang run:"; cat "$run/fsck.log"; status=1
  fi
done
exit $status
INNER
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  bash "$WORK/session.sh" "$BIN" "$FIXTURES" "$OUT" "$WORK" "$HERE"
