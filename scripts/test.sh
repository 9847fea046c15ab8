#!/usr/bin/env bash
# Installs what is missing, builds KELVORAN and runs every test: the layering check of src/, the
# unit and end-to-end tests, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# the decoder fuzzers for a short time, and the front end's type check and unit tests.
# Ends with one line "N passed, N failed".
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# One compile job per core, but no more than one per GiB of available memory: the optimised
# translation units with all the headers take close to half a gigabyte each.
jobs="$(nproc)"
mem_gib=$(( $(awk '/MemAvailable/ {print $2}' /proc/meminfo) / 1048576 ))
if (( mem_gib < jobs )); then jobs=$(( mem_gib > 1 ? mem_gib : 1 )); fi
# KELVORAN_JOBS caps it further, for a machine shared with other builds.
if [[ -n "${KELVORAN_JOBS:-}" ]] && (( KELVORAN_JOBS < jobs )); then jobs="$KELVORAN_JOBS"; fi

bash scripts/setup.sh --test || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }
# A Node.js that setup brought in for an older system one.
if [[ -x .tools/node/bin/node ]]; then export PATH="$root/.tools/node/bin:$PATH"; fi

passed=0
failed=0

# Adds the counts of one ctest run (its summary line "...tests passed, N tests failed out of M").
count_ctest() {
  local log="$1" line total bad
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)"
  if [[ -z "$line" ]]; then
    failed=$((failed + 1))
    return
  fi
  bad="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
  total="$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

build_and_test() {
  local dir="$1"; shift
  local label="$1"; shift
  local exclude="$1"; shift
  echo "=== $label: configure and build ($dir)"
  if ! cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; failed=$((failed + 1)); return
  fi
  if ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    tail -n 60 "$dir.build.log"; failed=$((failed + 1)); return
  fi
  echo "=== $label: tests"
  local args=(--test-dir "$dir" --output-on-failure -j "$jobs")
  [[ -n "$exclude" ]] && args+=(-E "$exclude")
  ctest "${args[@]}" 2>&1 | tee "$dir.ctest.log"
  count_ctest "$dir.ctest.log"
}

echo "=== layering: every include in src/ points to a folder below its own"
if python3 scripts/check_layers.py src; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

mkdir -p build build-asan
build_and_test build "build" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The sanitizer run covers the engine; the window is tested in the normal build (WebKit's own
# processes are not built with the sanitizers).
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  build_and_test build-asan "sanitizers" "fuzz" -DCMAKE_BUILD_TYPE=Debug -DKELVORAN_SANITIZE=ON -DKELVORAN_BUILD_SHELL=OFF

echo "=== front end: type check and unit tests"
if (cd ui && npm test 2>&1 | tee ../build/ui-test.log); then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
