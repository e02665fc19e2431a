#!/usr/bin/env bash
# The packaging cases: each does what a distribution packager or a project
# that builds on the libraries does, and catches one fault of the package.
#
#   tests/packaging/run.sh [CASE...]    (default: every case, in the table's order)
#   tests/packaging/run.sh --update-exports
#
# Two builds of the tree for the prefix /usr, one with static libraries and
# one with shared ones, are made once per run in build/packaging and staged
# there with DESTDIR (static-stage/, shared-stage/); the cases share them.
# A case that fails says why, and the run goes on to the next one; the exit
# status is 1 when any failed. PACKAGING_JOBS (default 4) builds in
# parallel.
#
# --update-exports rewrites cmake/exports.txt, the list of the symbols the
# shared libraries export, from what the program of entrypoints/ needs, and
# runs nothing else: after a change of the installed headers' interface
# (and of that program, which calls every entry point).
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
exports=$tree/cmake/exports.txt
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

# consumer SOURCE NAME PREFIX [CMAKE_OPTIONS...]: builds the project SOURCE
# against PREFIX in $work/NAME (its log in $work/NAME.log).
consumer() {
  local source=$1 name=$2 prefix=$3
  shift 3
  rm -rf "$work/$name"
  {
    cmake -S "$source" -B "$work/$name" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "$@"
    cmake --build "$work/$name" -j "$jobs"
  } >"$work/$name.log" 2>&1 || { tail -n 30 "$work/$name.log"; fail "$source against $prefix, see $work/$name.log"; }
}

# The names of the mangled symbols read one a line, sorted, as
# cmake/exports.cmake gives them: demangled, without the standard library's
# inline namespaces and ABI tags.
cxxfilt=$(command -v c++filt || command -v llvm-cxxfilt || true)
names() {
  local in
  in=$(mktemp "$work/names.XXXXXX")
  cat >"$in"
  if [ -s "$in" ]; then
    cmake -DCXXFILT="$cxxfilt" -DNAMES="$in" -DOUTPUT="$in.out" -P "$tree/cmake/exports.cmake"
    grep -v '^$' "$in.out" | LC_ALL=C sort -u
  fi
  rm -f "$in" "$in.out"
}

# The section [LIBRARY] of cmake/exports.txt, sorted.
listed() {
  awk -v lib="[$1]" '/^\[/ {inside = ($0 == lib); next} inside && !/^#/ && NF' "$exports" | LC_ALL=C sort -u
}

# The names a shared library FILE exports.
exported_by() { nm -D --defined-only "$1" | awk '{print $NF}' | names; }

# exports_as_listed DIR WHAT: each library's shared object under DIR (its
# SONAME's file) exports the names its section of the list holds, no more
# and no fewer; says what differs.
exports_as_listed() {
  local dir=$1 what=$2 lib so total=0 diffs=""
  for lib in "${libraries[@]}"; do
    so=$(find "$dir" -name "libtarvik_$lib.so.$version" -print -quit)
    [ -n "$so" ] || fail "no libtarvik_$lib.so.$version under $dir"
    local d
    d=$(diff <(listed "$lib") <(exported_by "$so") | grep '^[<>]' || true)
    [ -z "$d" ] || diffs+=$'\n'"  libtarvik_$lib ($what; < listed only, > exported only):"$'\n'"$d"
    total=$((total + $(listed "$lib" | wc -l)))
  done
  [ -z "$diffs" ] || fail "the exported symbols differ from cmake/exports.txt:$diffs"
  ok "$what: the ${#libraries[@]} shared libraries export the $total symbols of cmake/exports.txt"
}

# The list of the exported symbols as --update-exports writes it, on
# standard output, from the static build: for each library, what the
# program of entrypoints/ (built without optimisation against the static
# install) needs of it, that is, the symbols its objects leave undefined and
# the typeinfo they share with the libraries (a stop caught in the
# program); then what the other libraries and the program tarvik need of it
# beyond those, which an installed header does not declare.
export_list() {
  consumer "$here/entrypoints" entrypoints-needs "$work/static-stage/usr" -DCMAKE_BUILD_TYPE=Debug
  local objects=("$work"/entrypoints-needs/CMakeFiles/entrypoints.dir/*.o) wanted=$work/exports-wanted lib other
  local archives=$work/static-stage/usr/$(libdir_of static)
  {
    nm -P -u "${objects[@]}" | awk 'NF >= 2 {print $1}'
    nm -P --defined-only "${objects[@]}" | awk '$2 ~ /^[VW]$/ && $1 ~ /^_ZT[IS]/ {print $1}'
  } | LC_ALL=C sort -u >"$wanted"
  cat <<'EOF'
# The symbols the shared libraries export, by library: what a program that
# calls every entry point of the installed headers needs of each
# (tests/packaging/entrypoints), then what the project's other libraries and
# its program need of it beyond that; named as cmake/exports.cmake names
# them. The build exports these and no more, so a change of the interface
# shows here. Written by tests/packaging/run.sh --update-exports; do not edit.
EOF
  for lib in "${libraries[@]}"; do
    local defined=$work/exports-defined-$lib inner=$work/exports-inner-$lib
    nm -P -g --defined-only "$archives/libtarvik_$lib.a" 2>/dev/null |
      awk 'NF >= 2 && $2 ~ /^[A-Za-z]$/ {print $1}' | LC_ALL=C sort -u >"$defined"
    {
      for other in "${libraries[@]}"; do
        [ "$other" = "$lib" ] || nm -P -u "$archives/libtarvik_$other.a" 2>/dev/null | awk 'NF >= 2 {print $1}'
      done
      nm -P -u "$work/static/driver/libtarvik_driver.a" "$work/static/driver/CMakeFiles/tarvik.dir/main.cpp.o" 2>/dev/null |
        awk 'NF >= 2 {print $1}'
    } | LC_ALL=C sort -u | LC_ALL=C comm -12 - "$defined" | LC_ALL=C comm -23 - "$wanted" >"$inner"
    echo "[$lib]"
    LC_ALL=C comm -12 "$defined" "$wanted" | names
    if [ -s "$inner" ]; then
      echo "# used by the project's other libraries or its program, not an entry point:"
      names <"$inner"
    fi
  done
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

# The tree as a subproject of a parent with a target of its own named core,
# no build type and strict warnings as errors for its whole tree, built
# whole, with g++ and with clang++: it configures, the parent keeps no build
# type, gets none of the tests, benchmarks, examples, program or install
# rules unless it asks for them, and the libraries (and what it asks for)
# build without a warning and link.
case_subproject() {
  # compiler | what the parent asks for | a program of tarvik's it then runs
  local rows=("g++||" "clang++|-DTARVIK_PROGRAM=ON -DTARVIK_EXAMPLES=ON|tarvik/driver/tarvik")
  local row cxx asks runs
  for row in "${rows[@]}"; do
    IFS='|' read -r cxx asks runs <<<"$row"
    command -v "$cxx" >/dev/null || fail "no $cxx"
    local dir=$work/parent-$cxx
    rm -rf "$dir" "$dir-install"
    # shellcheck disable=SC2086
    {
      cmake -S "$here/parent" -B "$dir" -G Ninja -DTARVIK_SOURCE_DIR="$tree" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_CXX_FLAGS=-O2 $asks
      cmake --build "$dir" -j "$jobs"
    } >"$dir.log" 2>&1 || { grep -m 5 -E "error|warning" "$dir.log" || tail -n 20 "$dir.log"; fail "the parent project with $cxx, see $dir.log"; }
    grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$dir/CMakeCache.txt" || fail "the parent's cache holds $(grep '^CMAKE_BUILD_TYPE:' "$dir/CMakeCache.txt")"
    "$dir/app" >/dev/null || fail "the parent's program exits with $?"
    if [ -n "$runs" ]; then
      "$dir/$runs" --version >/dev/null || fail "$runs --version exits with $?"
    fi
    cmake --install "$dir" --prefix "$dir-install" >/dev/null
    local files
    files=$(cd "$dir-install" && find . -type f | sed 's|^\./||')
    [ "$files" = "bin/app" ] || fail "installing the parent installs: $files"
    ok "$cxx, -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror${asks:+, $asks}: built clean, links tarvik::datafile, installs only its own"
  done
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
# consumer's own could clash with it); the shared libraries export exactly
# the symbols cmake/exports.txt lists, so no C name either; and no strong
# definition whose name an installed header declares (outside a detail
# namespace) is left out of the list.
case_symbols() {
  local faults="" lib headers
  # The installed headers without their comments, for the declared names.
  headers=$(find "$work/static-stage/usr/include/tarvik" -name '*.h' -exec cat {} + | sed 's|//.*$||')
  # Members of installed classes that are private and that no inline code
  # calls: not entry points.
  local private=" resultset::ResultSet::Guard::Guard resultset::ResultSet::Guard::~Guard "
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
    local name qualified last missed="" in_list=$work/listed-$lib
    listed "$lib" >"$in_list"
    while IFS= read -r name; do
      qualified=${name%%(*}
      case $qualified in *"(anonymous namespace)"* | *" "*) continue ;; esac
      grep -Eq '(^|::)([A-Za-z0-9_]*_)?detail::' <<<"$qualified" && continue
      case $private in *" $qualified "*) continue ;; esac
      last=${qualified##*::}
      last=${last#\~}
      last=${last%%<*}
      [ "$last" != operator ] || continue  # an operator's name says little
      grep -Eq "(^|[^A-Za-z0-9_])$last[[:space:]]*\(" <<<"$headers" || continue
      grep -qxF -- "$name" "$in_list" || missed+=$'\n'"    $name"
    done < <(nm -P -g --defined-only "$archive" 2>/dev/null | awk 'NF >= 2 && $2 ~ /^[TDBR]$/ {print $1}' | names)
    [ -z "$missed" ] || faults+=$'\n'"  libtarvik_$lib defines what an installed header declares, and the list lacks it (call it from tests/packaging/entrypoints, then run.sh --update-exports):$missed"
  done
  [ -z "$faults" ] || fail "symbols:$faults"
  ok "no C name and none outside the project's namespaces in the archives; every declared entry point is listed"
  exports_as_listed "$work/shared-stage" "the shared install, -O3"
}

# The program that calls every public entry point of every installed header,
# templates included, built against the static and the shared install (with
# warnings as errors) and run; and what it needs of the libraries is what
# cmake/exports.txt lists, no more and no fewer.
case_entrypoints() {
  local kind
  for kind in static shared; do
    local stage=$work/$kind-stage libdir
    libdir=$(libdir_of "$kind")
    consumer "$here/entrypoints" "entrypoints-$kind" "$stage/usr" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror"
    local run=$work/entrypoints-$kind-run
    rm -rf "$run"
    mkdir -p "$run"
    cp "$tree"/examples/selfenergy/{selfenergy.inp,poles.dat} "$tree"/examples/convolution/{wolmen.inp,table.dat} "$run/"
    (cd "$run" && LD_LIBRARY_PATH=$stage/usr/$libdir "$work/entrypoints-$kind/entrypoints" >stdout 2>stderr) \
      || { grep -a "FAILED" "$run/stderr" | head -n 10; fail "the entry points against the $kind install exit with $?, see $run"; }
    ok "$kind: every entry point links and its checks hold"
  done
  export_list >"$work/exports.txt" || { tail -n 20 "$work/exports.txt"; fail "the list of what the entry points need"; }
  local d
  d=$(diff "$exports" "$work/exports.txt" | grep '^[<>]' || true)
  [ -z "$d" ] || fail "what the entry points and the project need differs from cmake/exports.txt (< listed only, > needed only; run.sh --update-exports after a change of the interface):"$'\n'"$d"
  ok "what the entry points need of each library, and the project's own libraries and program, is what cmake/exports.txt lists"
}

# The bits of the libraries' results do not change when a program that uses
# them is built with -ffp-contract=fast, and -march=haswell where the CPU
# has fused multiply-adds (the CPU decides only whether the fused form is
# tried, never the verdict): the program of bits/ built both ways against
# the static and the shared install prints the same bits, but for its own
# multiply-add, which tells whether the flags fused it.
case_fpcontract() {
  local fused="-O2 -ffp-contract=fast" kind
  if [ "$(uname -m)" = x86_64 ] && grep -qw fma /proc/cpuinfo && grep -qw avx2 /proc/cpuinfo; then
    fused+=" -march=haswell"
  fi
  for kind in static shared; do
    local stage=$work/$kind-stage libdir
    libdir=$(libdir_of "$kind")
    consumer "$here/bits" "bits-$kind-plain" "$stage/usr" -DCMAKE_CXX_FLAGS=-O2
    consumer "$here/bits" "bits-$kind-fused" "$stage/usr" "-DCMAKE_CXX_FLAGS=$fused"
    local v
    for v in plain fused; do
      (cd "$work" && LD_LIBRARY_PATH=$stage/usr/$libdir "$work/bits-$kind-$v/bits" >"bits-$kind-$v.out") \
        || fail "the bits program ($kind, $v) exits with $?"
    done
    local d
    d=$(diff <(grep -v '^own ' "$work/bits-$kind-plain.out") <(grep -v '^own ' "$work/bits-$kind-fused.out") || true)
    [ -z "$d" ] || fail "$kind: the libraries' bits change with $fused:"$'\n'"$d"
    local took="and the program's own multiply-add came out fused"
    cmp -s <(grep '^own ' "$work/bits-$kind-plain.out") <(grep '^own ' "$work/bits-$kind-fused.out") \
      && took="though the program's own multiply-add was not fused (no fused instruction on this machine)"
    ok "$kind: the same bits built with -O2 and with $fused, $took"
  done
}

# A distribution's build: configured once with the flags dpkg-buildflags
# gives (the build type None, as Debian's tools configure it; CPPFLAGS go
# with CXXFLAGS, which CMake reads without them), shared libraries, the
# whole suite; its -O2 shared libraries export what cmake/exports.txt lists.
case_distflags() {
  command -v dpkg-buildflags >/dev/null || fail "no dpkg-buildflags (Debian: dpkg-dev)"
  local dir=$work/distflags cxxflags ldflags
  # From the top of the tree, as a package's build runs it (-ffile-prefix-map).
  cxxflags="$(cd "$tree" && dpkg-buildflags --get CXXFLAGS) $(cd "$tree" && dpkg-buildflags --get CPPFLAGS)"
  ldflags=$(cd "$tree" && dpkg-buildflags --get LDFLAGS)
  case $cxxflags in *-ffile-prefix-map=*) ;; *) fail "dpkg-buildflags gives no -ffile-prefix-map: $cxxflags" ;; esac
  rm -rf "$dir"
  {
    CXXFLAGS=$cxxflags LDFLAGS=$ldflags cmake -S "$tree" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None \
      -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON -DTARVIK_WERROR=ON -DTARVIK_BENCH=OFF
    cmake --build "$dir" -j "$jobs"
  } >"$dir.log" 2>&1 || { tail -n 30 "$dir.log"; fail "the build with dpkg-buildflags' flags, see $dir.log"; }
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure >"$dir-tests.log" 2>&1 \
    || { grep -E "tests passed|Failed|\*\*\*" "$dir-tests.log" | tail -n 15; fail "the suite with dpkg-buildflags' flags, see $dir-tests.log"; }
  ok "CXXFLAGS=\"$cxxflags\" LDFLAGS=\"$ldflags\": $(grep -o '[0-9]*% tests passed.*' "$dir-tests.log")"
  exports_as_listed "$dir" "dpkg-buildflags' flags, -O2"
}

# The tree with clang++ and libc++ (Debian: libc++-14-dev libc++abi-14-dev),
# GoogleTest built from its sources with them (Debian: googletest), shared
# libraries: the whole suite passes but the two tests that exhaust the
# address space, where libc++abi 14 with LLVM's unwinder ends in SIGSEGV
# (docs/platforms.md); the libraries export what cmake/exports.txt lists,
# and tarvik gives the static build's bytes on the example.
case_libcxx() {
  local libcxx="-stdlib=libc++" gtest_src=/usr/src/googletest
  echo 'int main() {}' >"$work/libcxx.cpp"
  clang++ $libcxx "$work/libcxx.cpp" -o "$work/libcxx" 2>/dev/null || fail "clang++ $libcxx builds nothing (Debian: libc++-14-dev libc++abi-14-dev)"
  [ -f "$gtest_src/CMakeLists.txt" ] || fail "no GoogleTest sources in $gtest_src (Debian: googletest)"
  local gtest=$work/gtest-libcxx dir=$work/libcxx
  rm -rf "$gtest" "$dir"
  {
    cmake -S "$gtest_src" -B "$gtest" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$libcxx" -DCMAKE_EXE_LINKER_FLAGS="$libcxx" \
      -DCMAKE_INSTALL_PREFIX="$gtest/install"
    cmake --build "$gtest" -j "$jobs"
    cmake --install "$gtest"
    cmake -S "$tree" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_CXX_FLAGS="$libcxx" -DCMAKE_EXE_LINKER_FLAGS="$libcxx" -DCMAKE_SHARED_LINKER_FLAGS="$libcxx" \
      -DCMAKE_PREFIX_PATH="$gtest/install" -DBUILD_SHARED_LIBS=ON -DTARVIK_WERROR=ON -DTARVIK_BENCH=OFF
    cmake --build "$dir" -j "$jobs"
  } >"$dir.log" 2>&1 || { grep -m 5 "error" "$dir.log" || tail -n 30 "$dir.log"; fail "the build with libc++, see $dir.log"; }
  ldd "$dir/driver/tarvik" | grep -q 'libc++\.so' || fail "tarvik is not linked with libc++"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure -E 'MemoryThatRunsOutAtAnyStageIsARefusal' >"$dir-tests.log" 2>&1 \
    || { grep -E "tests passed|Failed|\*\*\*" "$dir-tests.log" | tail -n 15; fail "the suite with libc++, see $dir-tests.log"; }
  ok "clang++ $libcxx: $(grep -o '[0-9]*% tests passed.*' "$dir-tests.log")"
  exports_as_listed "$dir" "libc++"
  local runs=$work/libcxx-runs kind
  rm -rf "$runs"
  for kind in static libcxx; do
    mkdir -p "$runs/$kind"
    cp "$tree/examples/lorentz/eps2" "$tree/examples/lorentz/SE.dat" "$runs/$kind/"
  done
  (cd "$runs/static" && "$work/static/driver/tarvik" >stdout 2>stderr) || fail "the static tarvik failed on the example"
  (cd "$runs/libcxx" && "$dir/driver/tarvik" >stdout 2>stderr) || fail "the libc++ tarvik failed on the example"
  diff -r "$runs/static" "$runs/libcxx" >/dev/null || fail "the libc++ program's results differ from the static one's"
  ok "tarvik built with libc++ gives the static build's files, output and errors on the example"
}

# --update-exports: the list written from what the entry points need.
if [ "${1:-}" = --update-exports ]; then
  build static || exit 1
  export_list >"$exports.new" || { tail -n 20 "$exports.new"; rm -f "$exports.new"; exit 1; }
  mv "$exports.new" "$exports"
  echo "wrote $exports: $(grep -c '^[^[#]' "$exports") symbols"
  exit 0
fi

# The cases, in order, and the builds each needs.
cases=(layout versions shared plugin subproject components pkgconfig man symbols entrypoints fpcontract distflags libcxx)
declare -A needs=([layout]="static shared" [versions]=static [shared]="static shared" [plugin]=static
                  [subproject]="" [components]=static [pkgconfig]="static shared" [man]=static
                  [symbols]="static shared" [entrypoints]="static shared" [fpcontract]="static shared"
                  [distflags]="" [libcxx]=static)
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
