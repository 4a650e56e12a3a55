#!/usr/bin/env bash
# Installs the built tree into a temporary prefix and builds a small consumer against it,
# once through find_package(Stratus) and once through pkg-config, then runs both.
#
#   install_test.sh BUILD_DIR LIBDIR CXX [EXTRA_CXX_FLAGS]
#
# BUILD_DIR is the configured and built Stratus tree, LIBDIR its CMAKE_INSTALL_LIBDIR, CXX
# the compiler it was built with; EXTRA_CXX_FLAGS are compile and link flags the consumer
# needs to link the libraries as built (the sanitizers of a sanitized build).
set -euo pipefail
build_dir=$1
libdir=$2
cxx=$3
extra_flags=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/stratus_install_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

step() { echo "== $*"; }

step "install into $prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log"; exit 1; }

# What an installation holds, and what it must not.
for file in include/stratus/version.h include/stratus/mapper/zelt_xml.h \
            include/stratus/platform/os.h "$libdir/cmake/Stratus/StratusConfig.cmake" \
            "$libdir/cmake/Stratus/StratusConfigVersion.cmake" "$libdir/pkgconfig/stratus.pc"; do
  [[ -f "$prefix/$file" ]] || { echo "missing from the installation: $file"; exit 1; }
done
internal=$(find "$prefix/include" -name '*internal*' -o -name 'table_driver.h' \
           -o -name 'writer_escape.h' -o -name 'field_codec.h')
[[ -z "$internal" ]] || { echo "internal headers installed: $internal"; exit 1; }

expected_output() {
  printf 'stratus %s (%s)\n' "$1" "$1"
  printf '<items>\r\n  <item>\r\n    <id>7</id>\r\n    <name>Gear</name>\r\n  </item>\r\n</items>\r\n'
}
version=$(sed -n 's/^#define STRATUS_VERSION_STRING "\(.*\)"/\1/p' "$prefix/include/stratus/version.h")

check_run() {
  local program=$1
  # Shared libraries are found through the installed lib folder.
  LD_LIBRARY_PATH="$prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$program" \
    >"$work/out.txt"
  if ! cmp -s "$work/out.txt" <(expected_output "$version"); then
    echo "unexpected output of $program:"; cat -A "$work/out.txt"; exit 1
  fi
}

step "consumer through find_package(Stratus)"
cmake -S "$here/consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$extra_flags" -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" \
  >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer-cmake" -j2 >"$work/build.log" || { cat "$work/build.log"; exit 1; }
check_run "$work/consumer-cmake/consumer"

step "consumer through pkg-config stratus"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[[ $(pkg-config --modversion stratus) == "$version" ]]
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++20 -O1 $extra_flags "$here/consumer/consumer.cpp" -o "$work/consumer-pc" \
  $(pkg-config --cflags --libs stratus)
check_run "$work/consumer-pc"

step "every installed header compiles with the installed ones alone"
# A public header that includes an internal (not installed) one fails here.
find "$prefix/include" -name '*.h' | sort | sed "s|^$prefix/include/|#include <|; s|\$|>|" \
  >"$work/all_headers.cpp"
# shellcheck disable=SC2046
"$cxx" -std=c++20 -fsyntax-only $(pkg-config --cflags stratus) "$work/all_headers.cpp"

echo "ok: installed version $version used through find_package and pkg-config"
