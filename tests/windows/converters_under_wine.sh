#!/usr/bin/env bash
# The converters as Windows programs: a mingw-w64 cross build of desktop/
# into WIN64_DIR, its imports checked, then the scratch-directory tests of the
# tools run on the .exe files under wine (outputs compared with the POSIX
# tools'), and the message box test under Xvfb. Exits 77 (skipped) when the
# cross compiler or wine is missing.
#
# usage: converters_under_wine.sh SOURCE_DIR WIN64_DIR DESKTOP_TOOLS_TEST
set -euo pipefail
root="$1" win="$2" tools_test="$3"
here="$(cd "$(dirname "$0")" && pwd)"

for tool in x86_64-w64-mingw32-g++ wine wineboot wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "windows: $tool is not installed, skipped" >&2
    exit 77
  fi
done

echo "-- cross build into $win" >&2
cmake -S "$root/desktop" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/desktop/win32/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$win" -j 4 >/dev/null

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for exe in mod2pdb pdb2mod; do
  [ -f "$win/$exe.exe" ] || { fail "$exe.exe not built"; continue; }
  # Read the headers once: grep -q ending a pipe early would kill objdump
  # with SIGPIPE, which pipefail reports as a failure.
  headers="$(x86_64-w64-mingw32-objdump -p "$win/$exe.exe")"
  imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'a-z' 'A-Z' | sort | tr '\n' ' ')"
  for dll in $imports; do
    case "$dll" in
      KERNEL32.DLL | USER32.DLL | MSVCRT.DLL) ;;
      *) fail "$exe.exe imports $dll" ;;
    esac
  done
  grep -q 'Subsystem.*Windows GUI' <<<"$headers" || fail "$exe.exe is not a GUI-subsystem program"
  echo "$exe.exe imports: $imports" >&2
done

# One wine prefix for the run, made anew.
export WINEPREFIX="$win/wine-prefix"
export WINEDEBUG=-all
unset DISPLAY
rm -rf "$WINEPREFIX"
echo "-- wine prefix in $WINEPREFIX" >&2
wineboot -i >/dev/null 2>&1
wineserver -w

echo "-- the tools' scratch-directory tests on the .exe files" >&2
if CONVERTER_MOD2PDB="wine $win/mod2pdb.exe" CONVERTER_PDB2MOD="wine $win/pdb2mod.exe" \
    "$tools_test" --gtest_brief=1 >"$win/wine-tools-test.log" 2>&1; then
  tail -n 3 "$win/wine-tools-test.log" >&2
else
  cat "$win/wine-tools-test.log" >&2
  fail "tools tests under wine"
fi

if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null; then
  echo "-- the message box under Xvfb" >&2
  wineserver -w
  if ! xvfb-run -a -s "-screen 0 1024x768x24" \
      "$here/wine_message_box.sh" "$win/mod2pdb.exe" "$root/examples/morning.mod" \
      "$win/wine-message-box" "$win/artifacts/wine-message-box.png" >&2; then
    fail "message box test"
  fi
else
  echo "windows: xvfb-run, xdotool or ImageMagick missing, message box test skipped" >&2
fi

wineserver -w
if [ "$failures" -ne 0 ]; then
  echo "windows: $failures failed" >&2
  exit 1
fi
echo "windows: passed" >&2
