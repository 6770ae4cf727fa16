#!/usr/bin/env bash
# Runs programs under qemu-x86_64 as a processor model (its CPUID and the
# instructions it has, nothing more).
#
# usage: run_as_model.sh MODEL "FEATURES" MODHOST MODULES_DIR FEATURE=BINARY...
#   FEATURES: the processor versions the model has, by their names for
#   __builtin_cpu_supports ("avx2"); one-version needs none.
# Each BINARY built for a version the model lacks must end with exit status
# 77 and say "skipped: this processor has no FEATURE"; every other one must
# pass. Then modhost renders a shared module here and under the model: the
# bytes must be equal. Exit status 77 (skipped) where qemu-x86_64 is missing.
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
for entry in "$@"; do
  feature="${entry%%=*}" binary="${entry#*=}"
  output="$(run "$binary" 2>&1)"
  status=$?
  if [ "$feature" = one-version ] || [ "${features#* $feature }" != "$features" ]; then
    if [ "$status" -eq 0 ]; then
      echo "$model: $feature version: its tests pass"
    else
      echo "$model: $feature version: exit status $status where its tests should pass" >&2
      printf '%s\n' "$output" | tail -n 20 >&2
      failed=1
    fi
  else
    if [ "$status" -eq 77 ] && printf '%s' "$output" | grep -q "skipped: this processor has no $feature"; then
      echo "$model: $feature version: skipped with its word"
    else
      echo "$model: $feature version: exit status $status where it should skip (77) with its word" >&2
      printf '%s\n' "$output" | tail -n 5 >&2
      failed=1
    fi
  fi
done

song="$modules/ode2ptk.mod"
[ -e "$song" ] || song="$(ls "$modules"/*.mod 2>/dev/null | head -n 1)"
if [ -z "$song" ] || [ ! -e "$song" ]; then
  echo "$model: no module in $modules: the render is not compared"
else
  here="$("$modhost" render "$song" --seconds 20 -q -o - | sha256sum)"
  there="$(run "$modhost" render "$song" --seconds 20 -q -o - | sha256sum)"
  if [ "$here" = "$there" ]; then
    echo "$model: modhost render $(basename "$song") --seconds 20: the same bytes as here"
  else
    echo "$model: modhost render $(basename "$song") --seconds 20 gives other bytes than here" >&2
    failed=1
  fi
fi
exit "$failed"
