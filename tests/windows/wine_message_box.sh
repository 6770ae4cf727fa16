#!/usr/bin/env bash
# The Windows mod2pdb's message box, for real: under Xvfb, a folder with a
# directory named x.mod and a module shows one box titled "Error"; pressing
# Return on it lets the tool finish with exit status 1 and the module's
# database written. A screenshot of the box is kept.
#
# usage: wine_message_box.sh MOD2PDB.EXE MODULE SCRATCH SCREENSHOT.png
# (run inside xvfb-run, with WINEPREFIX set up)
set -euo pipefail
tool="$1" module="$2" scratch="$3" screenshot="$4"

rm -rf "$scratch"
mkdir -p "$scratch/x.mod"
cp "$module" "$scratch/a.mod"

cd "$scratch"
wine "$tool" </dev/null >"$scratch.out" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 120); do
  window="$(xdotool search --onlyvisible --name '^Error$' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the tool ended without showing its box" >&2
    exit 1
  fi
  sleep 0.25
done
if [ -z "$window" ]; then
  echo "FAIL: no window titled Error within 30 s" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
sleep 0.5  # let the box draw itself before the picture is taken
mkdir -p "$(dirname "$screenshot")"
import -window root "$screenshot"
xdotool windowfocus --sync "$window" key Return

status=0
wait "$pid" || status=$?
if [ "$status" -ne 1 ]; then
  echo "FAIL: exit status $status after the box, not 1" >&2
  exit 1
fi
if [ ! -s "$scratch/a.PDB" ] || [ -e "$scratch/x.PDB" ]; then
  echo "FAIL: outputs after the box: $(ls "$scratch")" >&2
  exit 1
fi
if xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1; then
  echo "FAIL: the box is still up" >&2
  exit 1
fi
echo "message box: shown, dismissed with Return, exit status 1, a.PDB written; screenshot $screenshot"
