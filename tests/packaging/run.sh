#!/usr/bin/env bash
# The packaging cases: each does what a distribution packager or a project
# that builds on the libraries does, and catches one fault of the package.
#
#   tests/packaging/run.sh [CASE...]    (default: every case, in the table's order)
#
# Two builds of the tree for the prefix /usr, one with static libraries and
# one with shared ones, are made once per run in build/packaging and staged
# there with DESTDIR (static-stage/, shared-stage/); the cases share them.
# A case that fails says why, and the run goes on to the next one; the exit
# status is 1 when any failed. PACKAGING_JOBS (default 4) builds in
# parallel.
set -euo pipefail
tree=$(cd "$(dirname "$0")/../.." && pwd)
here=$tree/tests/packaging
work=$tree/build/packaging
jobs=${PACKAGING_JOBS:-4}
version=$(sed -n 's/^project(tarvik VERSION \([0-9][0-9.]*\).*/\1/p' "$tree/CMakeLists.txt")
IFS=. read -r major minor patch <<<"$version"
if [ "$major" -eq 0 ]; then soversion=$major.$minor; else soversion=$major; fi
libraries=(core ftext numerics resultset datafile selfenergy convolution)
# The namespaces the libraries export, as CMakeLists.txt lists them.
namespaces=$(sed -n 's/^set(tarvik_namespaces \(.*\))$/\1/p' "$tree/CMakeLists.txt" | tr ' ' '|')
[ -n "$namespaces" ] || { echo "no set(tarvik_namespaces ...) in CMakeLists.txt"; exit 2; }
mkdir -p "$work"

fail() { echo "  FAILED: $*"; exit 1; }
ok() { echo "  ok: $*"; }

# build NAME: the library build NAME (static or shared), for /usr, staged
# in $work/NAME-stage; its log in $work/NAME.log. Once per run, before the
# first case that needs it.
built=" "
build() {
  local name=$1 dir=$work/$1 shared=OFF
  case $built in *" $name "*) return 0 ;; esac
  [ "$name" = shared ] && shared=ON
  echo "  building $name"
  {
    cmake -S "$tree" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTARVIK_WERROR=ON \
      -DBUILD_SHARED_LIBS=$shared -DTARVIK_TESTS=OFF -DTARVIK_BENCH=OFF -DTARVIK_EXAMPLES=OFF
    cmake --build "$dir" -j "$jobs"
    rm -rf "$dir-stage"
    DESTDIR="$dir-stage" cmake --install "$dir"
  } >"$dir.log" 2>&1 || { tail -n 30 "$dir.log"; echo "  FAILED: the $name build, see $dir.log"; return 1; }
  built="$built$name "
}
libdir_of() { sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$work/$1/CMakeCache.txt"; }

# The staged files of build NAME, libdir written @LIBDIR@, one a line.
staged_files() {
  local libdir
  libdir=$(libdir_of "$1")
  (cd "$work/$1-stage" && find . \( -type f -o -type l \) | sed 's|^\./||' | sed "s|/$libdir/|/@LIBDIR@/|" | LC_ALL=C sort)
}

# find_tarvik NAME PREFIX [CMAKE_OPTIONS...]: configures the finding project
# of find/ against PREFIX; its output in $out, its status returned.
find_tarvik() {
  local name=$1 prefix=$2
  shift 2
  rm -rf "$work/find-$name"
  local rc=0
  out=$(cmake -S "$here/find" -B "$work/find-$name" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "$@" 2>&1) || rc=$?
  return $rc
}

# The installed layout for /usr with DESTDIR, static and shared, against the
# lists in this folder: a file added, lost or installed elsewhere shows.
case_layout() {
  for kind in static shared; do
    if ! diff -u "$here/layout-$kind.txt" <(staged_files "$kind"); then
      fail "the $kind install differs from tests/packaging/layout-$kind.txt (- listed, + installed)"
    fi
    ok "the $kind install under DESTDIR/usr is the $(wc -l <"$here/layout-$kind.txt") files listed"
  done
}

# find_package(tarvik X) takes only a version of the same minor version
# below 1.0 (of the same major version from 1.0 on), not newer than this one.
case_versions() {
  local prefix=$work/static-stage/usr
  local found=("$major.$minor" "$version EXACT")
  local refused=("$major.$((minor + 1))" "$((major + 1)).0" "$major.$minor.$((patch + 1))")
  if [ "$major" -eq 0 ]; then
    [ "$minor" -eq 0 ] || refused+=("$major.$((minor - 1)).5")
  else
    found+=("$major.0")
  fi
  for r in "${found[@]}"; do
    find_tarvik version "$prefix" -DREQUEST="$r" || { echo "$out" | tail -n 20; fail "a request for $r is refused"; }
    ok "$r found"
  done
  for r in "${refused[@]}"; do
    if find_tarvik version "$prefix" -DREQUEST="$r"; then
      fail "a request for $r is accepted at $version"
    fi
    echo "$out" | tr -s ' \n' '  ' | grep -q "compatible with requested version \"$r\"" \
      || { echo "$out" | tail -n 20; fail "$r refused for another reason"; }
    ok "$r refused"
  done
}

# Each public library shared with its SONAME, and the staged program runs
# from where it stands and gives the static program's bytes; a program of
# another project builds against the shared install and runs.
case_shared() {
  local stage=$work/shared-stage libdir
  libdir=$(libdir_of shared)
  for lib in "${libraries[@]}"; do
    local file=$stage/usr/$libdir/libtarvik_$lib.so.$version soname
    [ -f "$file" ] || fail "no $file"
    soname=$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "libtarvik_$lib.so.$soversion" ] || fail "libtarvik_$lib's SONAME is '$soname'"
    [ -L "$stage/usr/$libdir/$soname" ] || fail "no link $soname"
  done
  ok "the ${#libraries[@]} libraries have their SONAME libtarvik_<name>.so.$soversion"
  local said
  said=$("$stage/usr/bin/tarvik" --version) || fail "the staged tarvik --version exits with $?"
  [ "$said" = "tarvik $version" ] || fail "the staged tarvik --version says '$said'"
  ok "the staged tarvik --version says '$said'"
  local runs=$work/shared-runs
  rm -rf "$runs"
  for kind in static shared; do
    mkdir -p "$runs/$kind"
    cp "$tree/examples/lorentz/eps2" "$tree/examples/lorentz/SE.dat" "$runs/$kind/"
  done
  (cd "$runs/static" && "$work/static/driver/tarvik" >stdout) || fail "the static tarvik failed on the example"
  (cd "$runs/shared" && "$stage/usr/bin/tarvik" >stdout) || fail "the staged shared tarvik failed on the example"
  diff -r "$runs/static" "$runs/shared" >/dev/null || fail "the shared program's results differ from the static one's"
  ok "the staged shared tarvik gives the static one's files and output on the example"
  local consumer=$work/consumer-shared
  rm -rf "$consumer"
  {
    cmake -S "$tree/tests/consumer" -B "$consumer" -G Ninja -DCMAKE_PREFIX_PATH="$stage/usr" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
    cmake --build "$consumer" -j "$jobs"
  } >"$consumer.log" 2>&1 || { tail -n 30 "$consumer.log"; fail "tests/consumer against the shared install"; }
  (cd "$consumer" && ./consumer >/dev/null) || fail "tests/consumer against the shared install exits with $?"
  ok "tests/consumer builds against the shared install and runs"
}

# A shared library of another project that takes in the static archives
# (convolution, selfenergy, so the thread-local data of core and ftext):
# they must be position-independent.
case_plugin() {
  local dir=$work/plugin
  rm -rf "$dir"
  {
    cmake -S "$here/plugin" -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$work/static-stage/usr"
    cmake --build "$dir" -j "$jobs"
  } >"$dir.log" 2>&1 || { grep -m 3 -i "relocation\|error" "$dir.log" || tail -n 20 "$dir.log"; fail "a shared library linking the static archives"; }
  local said
  said=$(cd "$dir" && ./host) || fail "the program that loads the plugin exits with $?"
  ok "add_library(plugin SHARED) links tarvik::convolution tarvik::selfenergy and runs (${said##*$'\n'})"
}

# The tree as a subproject of a parent with a target of its own named core
# and no build type: it configures, the parent keeps no build type, gets
# none of the tests, benchmarks, examples or install rules, and links.
case_subproject() {
  local dir=$work/parent
  rm -rf "$dir" "$dir-install"
  {
    cmake -S "$here/parent" -B "$dir" -G Ninja -DTARVIK_SOURCE_DIR="$tree"
    cmake --build "$dir" -j "$jobs" --target app
  } >"$dir.log" 2>&1 || { tail -n 20 "$dir.log"; fail "the parent project, see $dir.log"; }
  grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$dir/CMakeCache.txt" || fail "the parent's cache holds $(grep '^CMAKE_BUILD_TYPE:' "$dir/CMakeCache.txt")"
  "$dir/app" >/dev/null || fail "the parent's program exits with $?"
  cmake --install "$dir" --prefix "$dir-install" >/dev/null
  local files
  files=$(cd "$dir-install" && find . -type f | sed 's|^\./||')
  [ "$files" = "bin/app" ] || fail "installing the parent installs: $files"
  ok "a parent with its own core and no build type configures, links tarvik::datafile, installs only its own"
}

# Components: one per library, a missing one refused by name, an optional
# one reported missing; the build folder's package works as the install's.
case_components() {
  local prefix=$work/static-stage/usr
  find_tarvik components "$prefix" -DREQUEST="$major.$minor" "-DCOMPONENTS=datafile;selfenergy" \
    || { echo "$out" | tail -n 20; fail "COMPONENTS datafile selfenergy refused"; }
  echo "$out" | grep -q "component selfenergy: TRUE" || fail "selfenergy not reported found"
  ok "COMPONENTS datafile selfenergy found"
  if find_tarvik components "$prefix" -DCOMPONENTS=nosuch; then
    fail "COMPONENTS nosuch accepted"
  fi
  echo "$out" | grep -q "no component nosuch in tarvik" || { echo "$out" | tail -n 20; fail "COMPONENTS nosuch refused without naming it"; }
  ok "COMPONENTS nosuch refused: $(echo "$out" | grep -o 'no component nosuch[^;]*')"
  find_tarvik components "$prefix" -DCOMPONENTS=core -DOPTIONAL=nosuch || fail "OPTIONAL_COMPONENTS nosuch refused"
  echo "$out" | grep -q "component nosuch: FALSE" || fail "the optional nosuch not reported missing"
  ok "OPTIONAL_COMPONENTS nosuch: found, the component reported missing"
  find_tarvik build-tree "" -Dtarvik_DIR="$work/static" -DCOMPONENTS=convolution \
    || { echo "$out" | tail -n 20; fail "the build folder's package"; }
  echo "$out" | grep -q "found tarvik $version in $work/static" || fail "not found in the build folder"
  ok "the build folder's package: COMPONENTS convolution found there"
}

# pkg-config: the version, and a program built with its flags alone, against
# the static and the shared install.
case_pkgconfig() {
  for kind in static shared; do
    local stage=$work/$kind-stage libdir
    libdir=$(libdir_of "$kind")
    local pc=$stage/usr/$libdir/pkgconfig said flags
    said=$(PKG_CONFIG_PATH=$pc pkg-config --modversion tarvik) || fail "pkg-config finds no tarvik in $pc"
    [ "$said" = "$version" ] || fail "pkg-config says version $said"
    flags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs tarvik)
    local exe=$work/pc-consumer-$kind
    c++ -std=c++20 -Wall -Wextra -Werror "$tree/tests/consumer/main.cpp" -o "$exe" $flags \
      || fail "the consumer built with: c++ -std=c++20 main.cpp $flags"
    (cd "$work" && LD_LIBRARY_PATH=$stage/usr/$libdir "$exe" >/dev/null) || fail "the pkg-config consumer ($kind) exits with $?"
    ok "$kind: pkg-config tarvik $said, a program built with its flags runs"
  done
}

# The manual page renders without a warning.
case_man() {
  local page=$work/static-stage/usr/share/man/man1/tarvik.1 warnings
  [ -f "$page" ] || fail "no $page"
  warnings=$(groff -ww -man -Tutf8 -z "$page" 2>&1) || fail "groff exits with $?: $warnings"
  [ -z "$warnings" ] || fail "groff warns: $warnings"
  grep -q "^\.TH TARVIK 1 .*tarvik $version" "$page" || fail "the page does not carry version $version"
  ok "tarvik(1) renders without a warning (groff -ww -man -Tutf8)"
}

# Exported symbols: no C name but those prefixed tarvik_, and no strong
# definition outside the project's namespaces, in the static archives (a
# consumer's own could clash with it); in the shared libraries no C name at
# all and no detail namespace. Says the count the shared libraries export.
case_symbols() {
  local faults="" total=0
  for lib in "${libraries[@]}"; do
    local archive=$work/static-stage/usr/$(libdir_of static)/libtarvik_$lib.a
    # Defined, visible, not local: "Num: Value Size Type Bind Vis Ndx Name".
    local c_names strong
    c_names=$(readelf -sW "$archive" | awk '$5 != "LOCAL" && $6 == "DEFAULT" && $7 != "UND" && NF == 8 && $8 !~ /^(_Z|tarvik_)/ {print $8}' | sort -u)
    strong=$(readelf -sW "$archive" | awk '$5 == "GLOBAL" && $6 == "DEFAULT" && $7 != "UND" && NF == 8 && $8 ~ /^_Z/ {print $8}' \
      | c++filt | sed -E 's/^(typeinfo name for |typeinfo for |vtable for |VTT for |guard variable for |TLS init function for |TLS wrapper function for )//' \
      | grep -Ev "^($namespaces)::" | sort -u || true)
    [ -z "$c_names" ] || faults+=$'\n'"  libtarvik_$lib.a defines the C names: $(echo $c_names)"
    [ -z "$strong" ] || faults+=$'\n'"  libtarvik_$lib.a defines outside the project's namespaces: $(echo "$strong" | head -n 5 | paste -sd '|')"
    local so=$work/shared-stage/usr/$(libdir_of shared)/libtarvik_$lib.so.$version names count
    names=$(nm -D --defined-only "$so" | awk '{print $NF}')
    count=$(echo "$names" | grep -c . || true)
    total=$((total + count))
    c_names=$(echo "$names" | grep -v '^_Z' || true)
    local detail
    detail=$(echo "$names" | grep '^_Z' | c++filt | grep -E '(^|[^A-Za-z0-9_])([A-Za-z0-9_]*_)?detail::' || true)
    [ -z "$c_names" ] || faults+=$'\n'"  libtarvik_$lib.so exports the C names: $(echo $c_names)"
    [ -z "$detail" ] || faults+=$'\n'"  libtarvik_$lib.so exports detail: $(echo "$detail" | head -n 5 | paste -sd '|')"
    echo "  libtarvik_$lib.so exports $count symbols"
  done
  [ -z "$faults" ] || fail "symbols:$faults"
  ok "no C name, none outside the project's namespaces, no detail exported; $total symbols exported in all"
}

# The cases, in order, and the builds each needs.
cases=(layout versions shared plugin subproject components pkgconfig man symbols)
declare -A needs=([layout]="static shared" [versions]=static [shared]="static shared" [plugin]=static
                  [subproject]="" [components]=static [pkgconfig]="static shared" [man]=static
                  [symbols]="static shared")
[ $# -eq 0 ] || cases=("$@")
failed=()
for c in "${cases[@]}"; do
  declare -F "case_$c" >/dev/null || { echo "no case $c; the cases: ${!needs[*]}"; exit 2; }
  echo "== $c"
  rc=0
  for b in ${needs[$c]}; do
    build "$b" || rc=1
  done
  # Each case in a shell of its own, where a failed command ends it (set -e
  # holds there only outside a condition).
  if [ "$rc" -eq 0 ]; then
    set +e
    (set -e; "case_$c")
    rc=$?
    set -e
  fi
  [ "$rc" -eq 0 ] || failed+=("$c")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "packaging: ${#failed[@]} of ${#cases[@]} cases failed: ${failed[*]}"
  exit 1
fi
echo "packaging: ${#cases[@]} cases, all passed"
