#!/usr/bin/env bash
# Runs every fuzz target of a sanitized build for the given time each and
# fails on any finding (a sanitizer report, a crash, a leak, an input that
# runs longer than 30 s or takes more than 4 GB).
#   tests/fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET
# Seeds: tests/fuzz/corpus/<name>, and the recorded findings of the reader in
# tests/data/findings. Inputs found along the way are kept in
# BUILD_DIR/fuzz-runs/<name>/corpus for the next run; a finding's input is
# written to BUILD_DIR/fuzz-runs/<name>/findings.
set -euo pipefail

build=$1
seconds=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=$build/fuzz-runs
status=0

for exe in "$build"/fuzz/fuzz_*; do
  name=$(basename "$exe")
  name=${name#fuzz_}
  mkdir -p "$runs/$name/corpus" "$runs/$name/findings"
  seeds=("$root/tests/fuzz/corpus/$name")
  case $name in
    recipe_*) seeds+=("$root/tests/data/findings/recipe") ;;
  esac
  log=$runs/$name/log
  if nice -n 10 "$exe" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
       -artifact_prefix="$runs/$name/findings/" "$runs/$name/corpus" "${seeds[@]}" > "$log" 2>&1; then
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$name: ${executed:-?} inputs in $seconds s, no finding"
  else
    echo "fuzz_$name: FINDING (log: $log, input in $runs/$name/findings)"
    tail -n 60 "$log"
    status=1
  fi
done
exit $status
