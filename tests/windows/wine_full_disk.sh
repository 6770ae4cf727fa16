#!/usr/bin/env bash
# The Windows converters on a full disk: a 24 KB tmpfs holds a module of
# about 12 KB and one of 2 KB, with room for the small one's output only.
# The large output fails mid-write and must be gone afterwards, the small one
# must match what the POSIX tool writes, exit status 1. Then the same for
# pdb2mod on the two databases. Needs root to mount the tmpfs: exits 77
# (skipped) when it cannot.
#
# usage: wine_full_disk.sh WIN64_DIR NATIVE_BIN_DIR MODULE SCRATCH
# (run with WINEPREFIX set up)
set -euo pipefail
win="$1" native="$2" module="$3" scratch="$4"

rm -rf "$scratch"
mkdir -p "$scratch/disk" "$scratch/reference"
if ! mount -t tmpfs -o size=24k tmpfs "$scratch/disk" 2>/dev/null; then
  echo "full disk: cannot mount a tmpfs here, skipped" >&2
  exit 77
fi
trap 'umount "$scratch/disk"' EXIT

# The reference outputs, from the POSIX tools with room to spare.
cp "$module" "$scratch/reference/large.mod"
head -c 2108 /dev/zero >"$scratch/reference/small.mod"  # one empty pattern, no samples
(cd "$scratch/reference" && "$native/mod2pdb" || true)

check() {  # tool, large input, small input, large output, small output
  local tool="$1" large_in="$2" small_in="$3" large_out="$4" small_out="$5" status=0
  rm -rf "${scratch:?}/disk/"*
  cp "$scratch/reference/$large_in" "$scratch/reference/$small_in" "$scratch/disk/"
  (cd "$scratch/disk" && wine "$win/$tool.exe" </dev/null >/dev/null 2>&1) || status=$?
  if [ "$status" -ne 1 ]; then
    echo "FAIL: $tool.exe on a full disk: exit status $status, not 1" >&2
    return 1
  fi
  if [ -e "$scratch/disk/$large_out" ]; then
    echo "FAIL: $tool.exe left $large_out ($(stat -c %s "$scratch/disk/$large_out") bytes) on a full disk" >&2
    return 1
  fi
  if ! cmp -s "$scratch/disk/$small_out" "$scratch/reference/$small_out"; then
    echo "FAIL: $tool.exe on a full disk: $small_out missing or not as the POSIX tool writes it" >&2
    return 1
  fi
  echo "full disk: $tool.exe deleted $large_out, wrote $small_out, exit status 1"
}

check mod2pdb large.mod small.mod large.PDB small.PDB
# The databases carry their module's name: large.mod and small.mod.
check pdb2mod large.PDB small.PDB large.mod small.mod
