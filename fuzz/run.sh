#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# into build-fuzz, then:
#   fuzz/run.sh [SECONDS] [TARGET...]  fuzzes each target for SECONDS (default 60), from its saved
#                                      corpus; new inputs go to build-fuzz/work/TARGET, findings to
#                                      build-fuzz/findings/TARGET
#   fuzz/run.sh --replay [TARGET...]   runs every saved input once, without fuzzing (CI)
#   fuzz/run.sh --merge [TARGET...]    replaces fuzz/corpus/TARGET by a few dozen of the inputs
#                                      seen (saved and found), chosen to reach the most edges
# Inputs listed in fuzz/known_crashes are left out until their fix is in; nothing else is skipped.
# FUZZ_FLAGS adds libFuzzer flags to a fuzzing run (e.g. "-fork=1 -ignore_crashes=1" to go on
# after a finding).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=fuzz
seconds=60
case "${1:-}" in
  --replay) mode=replay; shift ;;
  --merge) mode=merge; shift ;;
  ''|*[!0-9]*) ;;
  *) seconds=$1; shift ;;
esac
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Asan -DCORVANE_FUZZ=ON \
  -DCORVANE_TESTS=OFF "${launcher[@]}" >/dev/null
ninja -C build-fuzz -j"$(nproc)" $(printf 'fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A declared size over the limit is a finding (out-of-memory), not a slow run.
common=(-rss_limit_mb=2048 -timeout=10)
# Saved inputs per target: enough for the main paths, small enough to replay in seconds.
corpus_cap=50

# Larger inputs where a fault needs them: one header field past 64 KiB.
options() {
  case "$1" in
    http_connection) echo "-max_len=140000" ;;
  esac
}

# The saved inputs of a target, known crashes left out (their names go to stderr).
saved_inputs() {
  local t=$1 f
  for f in fuzz/corpus/"$t"/*; do
    [ -f "$f" ] || continue
    if grep -qx "$t/$(basename "$f")" <(sed 's/[[:space:]]*#.*//' fuzz/known_crashes 2>/dev/null); then
      echo "  skipped (known crash, listed in fuzz/known_crashes): $f" >&2
      continue
    fi
    echo "$f"
  done
}

status=0
for t in "${targets[@]}"; do
  bin=build-fuzz/fuzz/fuzz_$t
  log=build-fuzz/logs/$t.$mode.log
  mkdir -p build-fuzz/logs
  mapfile -t inputs < <(saved_inputs "$t")
  case $mode in
    replay)
      if [ ${#inputs[@]} -eq 0 ]; then echo "$t: no saved inputs"; continue; fi
      if "$bin" "${common[@]}" $(options "$t") "${inputs[@]}" >"$log" 2>&1; then
        echo "$t: ${#inputs[@]} inputs, all passed"
      else
        echo "$t: FAILED (log: $log)"
        grep -m3 -E 'Running:|ERROR|SUMMARY' "$log" | sed 's/^/  /' || true
        status=1
      fi
      ;;
    fuzz)
      work=build-fuzz/work/$t seeds=build-fuzz/seeds/$t findings=build-fuzz/findings/$t
      rm -rf "$seeds"
      mkdir -p "$work" "$seeds" "$findings"
      [ ${#inputs[@]} -gt 0 ] && cp "${inputs[@]}" "$seeds"/
      rc=0
      "$bin" "${common[@]}" $(options "$t") -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/" ${FUZZ_FLAGS:-} "$work" "$seeds" >"$log" 2>&1 || rc=$?
      execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
      [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -1)
      cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
      found=$(sed -n "s/.*Test unit written to \(.*\)$/\1/p" "$log" | tr '\n' ' ')
      echo "$t: ${execs:-?} executions, ${cov:-no coverage line}, $( [ -n "$found" ] && echo "finding: $found" || echo "no finding")"
      if [ -n "$found" ] || [ $rc -ne 0 ]; then
        grep -m2 -E '^==[0-9]+==ERROR|^SUMMARY|deadly signal|out-of-memory' "$log" | sed 's/^/  /' || true
        status=1
      fi
      ;;
    merge)
      fresh=build-fuzz/merged/$t
      rm -rf "$fresh"
      mkdir -p "$fresh" "build-fuzz/work/$t" "build-fuzz/seeds/$t"
      "$bin" "${common[@]}" $(options "$t") -merge=1 -merge_control_file="$fresh.control" "$fresh" \
        "build-fuzz/seeds/$t" "build-fuzz/work/$t" >"$log" 2>&1
      mapfile -t picked < <(fuzz/pick_corpus.py "$fresh.control" "$corpus_cap" 2>"$fresh.kept")
      # Named inputs stay (hand-written seeds and the reproducers of findings); the others are
      # replaced by the pick.
      find fuzz/corpus/"$t" -type f -regextype egrep -regex '.*/[0-9a-f]{40}' -delete 2>/dev/null || true
      mkdir -p fuzz/corpus/"$t"
      [ ${#picked[@]} -gt 0 ] && cp "${picked[@]}" fuzz/corpus/"$t"/
      echo "$t: $(ls fuzz/corpus/"$t" | wc -l) inputs in fuzz/corpus/$t ($(cat "$fresh.kept"))"
      ;;
  esac
done
exit $status
