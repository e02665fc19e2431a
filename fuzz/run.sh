#!/usr/bin/env bash
# Builds the fuzz targets (fuzz preset) and runs each for a bounded time,
# failing on any finding.
#
#   fuzz/run.sh [SECONDS [TARGET...]]
#
# SECONDS per target (default 60; 0 runs until stopped with Ctrl-C, which
# ends the whole run); the targets default to all. FUZZ_RUNS, when set, also
# ends each target after that many inputs. FUZZ_JOBS targets run side by side (default 1; other
# people share the machine). Each target keeps the inputs it found in
# build/fuzz/work/<target> (the next run starts from them and from the seeds
# in fuzz/corpus/<target>) and leaves any finding, with its log, in
# build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

secs=${1:-60}
[ $# -gt 0 ] && shift
all=(listread format padio datafile driver selfenergy conv record)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
jobs=${FUZZ_JOBS:-1}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-4}"

bin=$root/build/fuzz/fuzz
work=$root/build/fuzz/work
findings=$root/build/fuzz/findings
mkdir -p "$work" "$findings"
# The targets write their inputs to files: a memory file system is faster.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# libFuzzer's status when SIGINT or SIGTERM ended it: no finding.
interrupted_status=72

run_one() {
  local t=$1 log=$work/$1.log
  mkdir -p "$work/$t"
  local rc=0
  "$bin/fuzz_$t" -max_total_time="$secs" -runs="${FUZZ_RUNS:--1}" -timeout=5 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/$t-" -interrupted_exitcode=$interrupted_status \
    "$work/$t" "$root/fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  local runs rate cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
  if [ "$rc" -eq 0 ]; then
    echo "fuzz_$t: ${runs:-?} inputs, ${rate:-?} exec/s, ${cov:-no coverage line}, no finding"
  elif [ "$rc" -eq "$interrupted_status" ] && grep -q 'libFuzzer: run interrupted' "$log"; then
    echo "fuzz_$t: stopped after ${runs:-?} inputs, ${rate:-?} exec/s, ${cov:-no coverage line}, no finding"
    return 3
  else
    cp "$log" "$findings/$t.log"
    echo "fuzz_$t: FINDING (exit $rc) after ${runs:-?} inputs; log and input in $findings:"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz finding|.*runtime error)' "$log" | head -n 5 || true
    tail -n 30 "$log"
    return 1
  fi
}

# Ctrl-C reaches the targets too; they stop with their statistics, and no
# further target starts.
stopped=0
trap 'stopped=1' INT TERM

# Notes the status of a finished target: 1 a finding, 3 stopped.
note() {
  case $1 in
    0) ;;
    3) stopped=1 ;;
    *) failed=1 ;;
  esac
}

failed=0
running=0
for t in "${targets[@]}"; do
  [ "$stopped" -eq 0 ] || break
  [ -x "$bin/fuzz_$t" ] || { echo "no fuzz target $t"; exit 2; }
  if [ "$jobs" -le 1 ]; then
    rc=0
    run_one "$t" || rc=$?
    note "$rc"
  else
    run_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      rc=0
      wait -n || rc=$?
      # A signal that interrupts the wait leaves the job running.
      if [ "$rc" -le 128 ]; then
        note "$rc"
        running=$((running - 1))
      fi
    fi
  fi
done
while [ "$running" -gt 0 ]; do
  rc=0
  wait -n || rc=$?
  if [ "$rc" -le 128 ]; then
    note "$rc"
    running=$((running - 1))
  fi
done
[ "$failed" -eq 0 ] || { echo "fuzz: findings, see above"; exit 1; }
if [ "$stopped" -ne 0 ]; then
  echo "fuzz: stopped, no finding"
  exit 130
fi
# The limits that ended the targets: with FUZZ_RUNS the count may come first.
if [ -z "${FUZZ_RUNS:-}" ]; then
  limit="${secs}s each"
elif [ "$secs" -eq 0 ]; then
  limit="${FUZZ_RUNS} inputs each"
else
  limit="each until ${FUZZ_RUNS} inputs or ${secs}s"
fi
echo "fuzz: ${#targets[@]} targets, $limit, no finding"
