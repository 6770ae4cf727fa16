#!/usr/bin/env bash
# Runs programs under qemu-x86_64 as a processor model (its CPUID and the
# instructions it has, nothing more).
#
# usage: run_as_model.sh MODEL "FEATURES" MODHOST MODULES_DIR ENTRY...
#   FEATURES: the processor versions the model has, by their names for
#   __builtin_cpu_supports ("avx2"); one-version and baseline need none.
#   ENTRY: FEATURE=BINARY, a test program built for that version, or
#   render:FEATURE=MODHOST, a modhost that runs that version alone.
# Each program built for a version the model lacks must end with exit
# status 77 and say "skipped: this processor has no FEATURE"; every other
# test program must pass. Then MODHOST, which picks its version when it
# loads, and each render: program the model can run render a shared module
# under the model: the bytes must be those of MODHOST here. Exit status 77
# (skipped) where qemu-x86_64 is missing.
set -uo pipefail
model="$1" features=" $2 " modhost="$3" modules="$4"
shift 4
qemu="$(command -v qemu-x86_64 || true)"
if [ -z "$qemu" ]; then
  echo "skipped: qemu-x86_64 is not installed (Debian's qemu-user; scripts/test installs it)"
  exit 77
fi
run() { "$qemu" -cpu "$model" "$@"; }
failed=0
has() { [ "$1" = one-version ] || [ "$1" = baseline ] || [ "${features#* $1 }" != "$features" ]; }
song="$modules/ode2ptk.mod"
[ -e "$song" ] || song="$(ls "$modules"/*.mod 2>/dev/null | head -n 1)"
[ -n "$song" ] && [ -e "$song" ] || song=""
render_args=(render "$song" --seconds 20 -q -o -)
[ -n "$song" ] && here="$("$modhost" "${render_args[@]}" | sha256sum)"
renderers=("picked when it loads=$modhost")
for entry in "$@"; do
  kind=test
  case "$entry" in render:*) kind=render entry="${entry#render:}" ;; esac
  feature="${entry%%=*}" binary="${entry#*=}"
  if has "$feature"; then
    if [ "$kind" = render ]; then renderers+=("$feature=$binary"); continue; fi
    output="$(run "$binary" 2>&1)"
    status=$?
    if [ "$status" -eq 0 ]; then
      echo "$model: $(basename "$binary"): its tests pass"
    else
      echo "$model: $(basename "$binary"): exit status $status where its tests should pass" >&2
      printf '%s\n' "$output" | tail -n 20 >&2
      failed=1
    fi
  else
    args=()
    [ "$kind" = render ] && args=(--version)
    output="$(run "$binary" "${args[@]}" 2>&1)"
    status=$?
    if [ "$status" -eq 77 ] && printf '%s' "$output" | grep -q "skipped: this processor has no $feature"; then
      echo "$model: $(basename "$binary"): skipped with its word"
    else
      echo "$model: $(basename "$binary"): exit status $status where it should skip (77) with its word" >&2
      printf '%s\n' "$output" | tail -n 5 >&2
      failed=1
    fi
  fi
done

if [ -z "$song" ]; then
  echo "$model: no module in $modules: the renders are not compared"
  exit "$failed"
fi
for entry in "${renderers[@]}"; do
  which="${entry%%=*}" binary="${entry#*=}"
  there="$(run "$binary" "${render_args[@]}" 2>/dev/null | sha256sum)"
  if [ "$here" = "$there" ]; then
    echo "$model: modhost ($which) render $(basename "$song") --seconds 20: the same bytes as here"
  else
    echo "$model: modhost ($which) render $(basename "$song") --seconds 20 gives other bytes than here" >&2
    failed=1
  fi
done
exit "$failed"
