#!/usr/bin/env bash
# Runs tarvik or broaden in a memory control group of its own at limits
# 1 MiB apart, several times at each, and counts how the runs ended: "ran"
# (status 0, the results byte for byte those of a run without a limit),
# "refused" (status 1 and a line saying what did not fit), anything else
# (a kill by the kernel, status 137, is a fault).
#
#   bench/memory_limits.sh CASE FROM_MIB TO_MIB [REPEATS]
#
# CASE is one of
#   example        tarvik on examples/lorentz (301 energies)
#   2000           tarvik on the input of run_tarvik.sh (2000 energies)
#   200000         tarvik on the same with n = 200,000, 0.0005 eV apart, width 0.5 eV
#   broaden        broaden on examples/convolution (401 rows)
#   broaden100000  broaden on the example's spectra at 100,000 rows 0.0002 eV apart
# Each repeat (7 by default) runs every limit three times, each in a fresh
# folder and a fresh group below the script's own (cgroup v1 with swap held
# to the same limit, or cgroup v2 without swap), one for each way a job
# finds its inputs:
#   cached    copied into the folder before, outside the group (in the page cache)
#   uncached  the same, then dropped from the page cache: the run reads them from disk
#   copied    copied into the folder by a process in the group just before the run
# Needs root. One line per run on standard error, the counts per limit and
# way on standard output. The programs are those of build/release of this
# tree, or of the build folder $TARVIK_BUILD.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$(cd "$here/.." && pwd)"
build="$(cd "${TARVIK_BUILD:-$src/build/release}" && pwd)"

if [[ $# -lt 3 || $# -gt 4 ]]; then
  sed -n '/^#   bench/,/^# tree/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 1
fi
case_name="$1" from="$2" to="$3" repeats="${4:-7}"
if [[ $(id -u) -ne 0 ]]; then
  echo "memory_limits.sh: making a control group needs root" >&2
  exit 1
fi

work="$(mktemp -d)"
group=""
cleanup() {
  if [[ -n "$group" && -d "$group" ]]; then rmdir "$group" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The inputs, made once in $work/input outside any group of the runs. The
# tarvik inputs are those of run_tarvik.sh (the same awk lines) for n
# energies h apart and a width w, or the width of run_tarvik.sh for "ramp".
tarvik_input() {
  awk -v n="$1" -v h="$2" -v w="$3" 'BEGIN {
    print "# energy (eV)   eps2" > "eps2"
    print "# energy (eV)   unused   Re sigma   Im sigma" > "SE.dat"
    for (i = 1; i <= n; i++) {
      e = h * i
      s = 0
      split("3 8 15 30", c, " ")
      for (k = 1; k <= 4; k++) s += 10 * c[k] * e / ((c[k] * c[k] - e * e) ^ 2 + e * e)
      printf "%12.6f %16.8e\n", e, s > "eps2"
      g = (w == "ramp") ? 0.01 + 0.02 * (e - 0.025) : w + 0
      printf "%12.6f %12.6f %16.8e %16.8e\n", e, 0, -0.05 * e / (1 + 0.1 * e), g > "SE.dat"
    }
    print "" > "eps2"
    print "" > "SE.dat"
  }' /dev/null
}
mkdir "$work/input"
cd "$work/input"
case "$case_name" in
  example) cp "$src/examples/lorentz/eps2" "$src/examples/lorentz/SE.dat" . ;;
  2000) tarvik_input 2000 0.025 ramp ;;
  200000) tarvik_input 200000 0.0005 0.5 ;;
  broaden) cp "$src/examples/convolution/table.dat" "$src/examples/convolution/wolmen.inp" . ;;
  broaden100000)
    cp "$src/examples/convolution/wolmen.inp" .
    # The two spectra of examples/convolution/make_table.py, in its format.
    awk 'BEGIN {
      split("3.0 7.0 12.0", c, " "); split("1.0 0.6 0.8", a, " "); split("0.06 0.08 0.05", w, " ")
      print "# Spectrum table of the convolution example, 100,000 rows" > "table.dat"
      print "#   energy (eV)        A               B" > "table.dat"
      for (k = 0; k < 100000; k++) {
        e = 0.0002 * k
        sa = 0.02
        for (j = 1; j <= 3; j++) sa += a[j] * w[j] * w[j] / ((e - c[j]) ^ 2 + w[j] * w[j])
        sb = (e > 5.0 ? 0.3 * sqrt(e - 5.0) : 0.0) + 0.5 * 0.05 ^ 2 / ((e - 9.0) ^ 2 + 0.05 ^ 2)
        printf "%14.4f %16.8e %16.8e\n", e, sa, sb > "table.dat"
      }
    }' /dev/null
    ;;
  *)
    echo "memory_limits.sh: no case \"$case_name\"" >&2
    exit 1
    ;;
esac
case "$case_name" in
  broaden*) exe="$build/examples/convolution/broaden" results=(broadened.dat) ;;
  *) exe="$build/driver/tarvik" results=(eps1_SE eps2_SE loss_SE refl_SE inds_SE opcons_SE.dat) ;;
esac
if [[ ! -x "$exe" ]]; then
  echo "memory_limits.sh: no program at $exe (build the release preset first)" >&2
  exit 1
fi

# The results of a run without a limit, which every run that ends with
# status 0 must give.
mkdir "$work/reference"
cp "$work/input/"* "$work/reference/"
if ! (cd "$work/reference" && "$exe" > out.txt 2> err.txt); then
  echo "memory_limits.sh: the run without a limit failed:" >&2
  tail -n 2 "$work/reference/out.txt" "$work/reference/err.txt" >&2
  exit 1
fi

# The script's own memory group, below which the runs' groups are made.
own_v1="$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3 }' /proc/self/cgroup)"
own_v2="$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)"
mount_of() {  # the mount point of a whole hierarchy of file system type $1 (and option $2)
  awk -v t="$1" -v o="$2" '{
    for (i = 1; $i != "-"; i++) {}
    if ($4 == "/" && $(i + 1) == t && (o == "" || $(i + 3) ~ "(^|,)" o "(,|$)")) print $5
  }' /proc/self/mountinfo | head -n 1
}
point_v1="$(mount_of cgroup memory)"
point_v2="$(mount_of cgroup2 "")"
if [[ -n "$own_v1" && -n "$point_v1" ]]; then
  parent="$point_v1${own_v1%/}" layout="cgroup v1"
elif [[ -n "$point_v2" ]]; then
  parent="$point_v2${own_v2%/}" layout="cgroup v2"
else
  echo "memory_limits.sh: no memory controller found" >&2
  exit 1
fi

# What a refusal for memory says: tarvik's line, broaden's line, the
# data-file library's framed ones.
memory_line='needs? [0-9]+ MiB of memory; [0-9]+ MiB are available|memory ran out|Failed to allocate space'
ways=(cached uncached copied)
declare -A count
run="$work/run"
for ((rep = 1; rep <= repeats; rep++)); do
  for ((mib = from; mib <= to; mib++)); do
    for way in "${ways[@]}"; do
      rm -rf "$run"
      mkdir "$run"
      group="$parent/tarvik-memory-limits-$$"
      mkdir "$group"
      if [[ $layout == "cgroup v1" ]]; then
        echo $((mib << 20)) > "$group/memory.limit_in_bytes"
        if [[ -e "$group/memory.memsw.limit_in_bytes" ]]; then echo $((mib << 20)) > "$group/memory.memsw.limit_in_bytes"; fi
      else
        echo $((mib << 20)) > "$group/memory.max"
        if [[ -e "$group/memory.swap.max" ]]; then echo 0 > "$group/memory.swap.max"; fi
      fi
      case "$way" in
        cached) cp "$work/input/"* "$run/" && sync ;;
        uncached)
          cp "$work/input/"* "$run/" && sync
          for f in "$run"/*; do dd if="$f" iflag=nocache count=0 status=none; done
          ;;
        copied) (echo "$BASHPID" > "$group/cgroup.procs" && cp "$work/input/"* "$run/" && sync) ;;
      esac
      status=0
      (echo "$BASHPID" > "$group/cgroup.procs" && cd "$run" && exec "$exe" > out.txt 2> err.txt) || status=$?
      peak=""
      if [[ -e "$group/memory.max_usage_in_bytes" ]]; then peak="$(cat "$group/memory.max_usage_in_bytes")"; fi
      if [[ -e "$group/memory.peak" ]]; then peak="$(cat "$group/memory.peak")"; fi
      rmdir "$group"
      group=""

      # The line that says what did not fit, else the last of each stream.
      line="$(cat "$run/out.txt" "$run/err.txt" | { grep -E "$memory_line" || true; } | head -n 1)"
      [[ -n "$line" ]] || line="$(tail -n 1 "$run/out.txt") | $(tail -n 1 "$run/err.txt")"
      if [[ $status -eq 0 ]]; then
        end=ran line=""
        for r in "${results[@]}"; do
          cmp -s "$run/$r" "$work/reference/$r" || end="status-0-but-$r-differs"
        done
      elif [[ $status -eq 1 ]] && grep -Eq "$memory_line" <<< "$line"; then
        end=refused
      elif [[ $status -eq 137 ]]; then
        end=KILLED
      else
        end="status-$status"
      fi
      # Nothing but the inputs, the results and the two streams stays behind.
      for f in "$run"/* "$run"/.[!.]*; do
        [[ -e "$f" ]] || continue
        name="${f##*/}"
        [[ -e "$work/input/$name" || $name == out.txt || $name == err.txt || " ${results[*]} " == *" $name "* ]] ||
          end="$end-but-$name-left"
      done
      count[$mib,$way,$end]=$((${count[$mib,$way,$end]:-0} + 1))
      echo "$case_name $mib MiB $way repeat $rep: $end${peak:+ (peak $peak bytes)}${line:+: $line}" >&2
    done
  done
done

echo "$case_name: $repeats repeats at each limit and way ($layout, $(nproc) cores, kernel $(uname -r), $(date -u +%Y-%m-%d))"
for ((mib = from; mib <= to; mib++)); do
  printf '%5d MiB' "$mib"
  for way in "${ways[@]}"; do
    printf '   %s:' "$way"
    for key in $(printf '%s\n' "${!count[@]}" | grep "^$mib,$way," | sort); do
      printf ' %s %d' "${key##*,}" "${count[$key]}"
    done
  done
  printf '\n'
done
