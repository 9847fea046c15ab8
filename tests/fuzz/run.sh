#!/usr/bin/env bash
# Builds the decoder and reader fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each for a fixed
# time: tests/fuzz/run.sh [seconds per target, default 15]. Exits 1 when a target crashed (the
# input is kept under <build>/crashes), 77 when clang or libFuzzer is not installed.
# KELVORAN_FUZZ_BUILD chooses the build folder (default build-fuzz in the work tree). Inputs that
# once crashed or stalled a target are kept in tests/fuzz/regressions and replayed by every run.
# A few bytes may legally declare a decode of hundreds of megabytes, which takes seconds under
# the sanitizers on a busy machine; only a unit running over 60 s counts as a hang.
set -uo pipefail
seconds="${1:-15}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${KELVORAN_FUZZ_BUILD:-$root/build-fuzz}"

if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
  echo "fuzz: clang is not installed; skipped"
  exit 77
fi
if ! cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$build.configure.log" 2>&1; then
  if grep -q 'fuzzer' "$build.configure.log"; then echo "fuzz: libFuzzer is not available; skipped"; exit 77; fi
  cat "$build.configure.log"
  exit 1
fi
cmake --build "$build" || exit 1
rm -rf "$build/seeds"
"$build/make_fuzz_seeds" "$build/seeds" || exit 1
mkdir -p "$build/crashes"

failed=0
for target in jpeg png gif webp bmp any container jpeg_segments exif xmp report_json; do
  [[ -x "$build/fuzz_$target" ]] || { echo "fuzz: $target not built by this compiler; skipped"; continue; }
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  log="$build/fuzz_$target.log"
  if "$build/fuzz_$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2560 -max_len=65536 \
       -artifact_prefix="$build/crashes/$target-" -print_final_stats=1 "$corpus" "$build/seeds/$target" "$here/regressions" >"$log" 2>&1; then
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')"
    echo "fuzz: $target ok (${runs:-?} runs in ${seconds}s)"
  else
    echo "fuzz: $target FAILED; the last lines of $log:"
    tail -40 "$log"
    failed=1
  fi
done
exit "$failed"
