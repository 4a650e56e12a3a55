#!/bin/sh
# instructions.sh - instructions executed by each loader and saver on a document of about
# SIZE_MB megabytes (1 unless given), counted by callgrind one contender at a time: the
# engine's reader and writer, the hand-written yardstick (bench/yardstick.h) and pugixml.
# Instruction counts hold steady on a busy machine, where times do not.
#
#   bench/instructions.sh [BUILD_DIR [SIZE_MB]]      (BUILD_DIR: build, with the benchmarks)
#
# The reader is counted on the benchmark document and on an awkward one too
# (mapper_reader_bench --document=awkward: a fifth of the texts hold entities).
# Each count is taken by running the benchmark program with --only=NAME under
#   valgrind --tool=callgrind --collect-atstart=no
# so that only the one load or save is counted, not the making of the document or records.
set -eu

build=${1:-build}
size_mb=${2:-1}
reader="$build/bench/mapper_reader_bench"
writer="$build/bench/mapper_writer_bench"
for program in "$reader" "$writer"; do
  if [ ! -x "$program" ]; then
    echo "instructions.sh: $program is missing; build it with -DSTRATUS_BUILD_BENCH=ON" >&2
    exit 1
  fi
done
if ! command -v valgrind >/dev/null 2>&1; then
  echo "instructions.sh: valgrind is not installed" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count PROGRAM ARGS...: the instructions callgrind collected inside the counted run.
count() {
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/out" \
    "$@" >"$work/stdout" 2>"$work/stderr" || {
    cat "$work/stderr" >&2
    exit 1
  }
  n=$(sed -n 's/.*Collected : *\([0-9][0-9]*\).*/\1/p' "$work/stderr")
  if [ -z "$n" ] || [ "$n" -eq 0 ]; then
    echo "instructions.sh: nothing counted for $*" >&2
    echo "(was the program built where valgrind's headers were installed?)" >&2
    exit 1
  fi
  echo "$n"
}

# The writer's records for a document of about size_mb: its bytes per record, measured.
bytes_per_1000=$("$writer" --only=yardstick --records=1000 |
  sed -n 's/.* into \([0-9]*\) bytes/\1/p')
records=$((size_mb * 1048576 * 1000 / bytes_per_1000))

echo "Instructions on a document of about $size_mb MB (callgrind)"
r_zelt=$(count "$reader" --only=zelt --size_mb="$size_mb")
r_yard=$(count "$reader" --only=yardstick --size_mb="$size_mb")
r_pugi=$(count "$reader" --only=pugixml --size_mb="$size_mb")
a_zelt=$(count "$reader" --only=zelt --size_mb="$size_mb" --document=awkward)
a_yard=$(count "$reader" --only=yardstick --size_mb="$size_mb" --document=awkward)
w_zelt=$(count "$writer" --only=zelt --records="$records")
w_yard=$(count "$writer" --only=yardstick --records="$records")
w_pugi=$(count "$writer" --only=pugixml --records="$records")

awk -v rz="$r_zelt" -v ry="$r_yard" -v rp="$r_pugi" -v az="$a_zelt" -v ay="$a_yard" \
    -v wz="$w_zelt" -v wy="$w_yard" -v wp="$w_pugi" -v records="$records" 'BEGIN {
  printf "%-22s %14s %12s\n", "", "instructions", "/ yardstick"
  printf "%-22s %14.0f %12.2f\n", "load: zelt", rz, rz / ry
  printf "%-22s %14.0f %12.2f\n", "load: yardstick", ry, 1
  printf "%-22s %14.0f %12.2f\n", "load: pugixml", rp, rp / ry
  printf "%-22s %14.0f %12.2f\n", "load awkward: zelt", az, az / ay
  printf "%-22s %14.0f %12.2f\n", "load awkward: yardst.", ay, 1
  printf "%-22s %14.0f %12.2f\n", "save: zelt", wz, wz / wy
  printf "%-22s %14.0f %12.2f\n", "save: yardstick", wy, 1
  printf "%-22s %14.0f %12.2f\n", "save: pugixml", wp, wp / wy
  printf "(save: %d records)\n", records
  printf "zelt / yardstick: load %.2fx, save %.2fx, load of the awkward document %.2fx\n",
    rz / ry, wz / wy, az / ay
  printf "zelt / pugixml:   load %.2fx, save %.2fx\n", rz / rp, wz / wp
}'
