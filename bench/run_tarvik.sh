#!/usr/bin/env bash
# Times one whole run of tarvik on a realistic input: 2000 energies from
# 0.025 to 50 eV, a spectrum of four broad peaks, a self-energy whose
# narrowest width is 0.01 eV (a fine grid of about 200,000 points).
#
#   bench/run_tarvik.sh [path/to/tarvik]
#
# The default program is build/release/driver/tarvik of this tree. The run
# happens in a fresh temporary directory, removed afterwards.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="${1:-$here/../build/release/driver/tarvik}"
if [[ ! -x "$exe" ]]; then
  echo "run_tarvik.sh: no program at $exe (build it first, or pass its path)" >&2
  exit 1
fi
exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# Lorentz oscillators of width 1 eV at 3, 8, 15 and 30 eV. Each file ends
# with a blank line: the program never reads the last line as a point.
awk 'BEGIN {
  n = 2000
  print "# energy (eV)   eps2" > "eps2"
  print "# energy (eV)   unused   Re sigma   Im sigma" > "SE.dat"
  for (i = 1; i <= n; i++) {
    e = 0.025 * i
    s = 0
    split("3 8 15 30", c, " ")
    for (k = 1; k <= 4; k++) s += 10 * c[k] * e / ((c[k] * c[k] - e * e) ^ 2 + e * e)
    printf "%12.6f %16.8e\n", e, s > "eps2"
    printf "%12.6f %12.6f %16.8e %16.8e\n", e, 0, -0.05 * e / (1 + 0.1 * e), 0.01 + 0.02 * (e - 0.025) > "SE.dat"
  }
  print "" > "eps2"
  print "" > "SE.dat"
}' /dev/null
echo "cores: $(nproc)   input: 2000 energies, 0.025 to 50 eV, narrowest width 0.01 eV"
start=$(date +%s.%N)
"$exe" > progress.txt
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "tarvik run: %.3f s\n", e - s }'
echo "progress lines: $(wc -l < progress.txt), result files: $(ls eps1_SE eps2_SE loss_SE refl_SE inds_SE opcons_SE.dat | wc -l)"
