#!/bin/bash -eu
# Builds the fuzz targets the way continuous-fuzzing services expect
# (OSS-Fuzz, ClusterFuzzLite): compilers and flags from $CC, $CXX, $CFLAGS
# and $CXXFLAGS (the sanitizer and coverage flags among them), the engine
# from $LIB_FUZZING_ENGINE, everything into $OUT: each target, its seed
# corpus as <target>_seed_corpus.zip, its dictionary as <target>.dict and its
# libFuzzer options as <target>.options.
#
# Tried with libFuzzer as the engine:
#   CC=clang CXX=clang++ CFLAGS=-fsanitize=address,fuzzer-no-link \
#   CXXFLAGS=-fsanitize=address,fuzzer-no-link LIB_FUZZING_ENGINE=-fsanitize=fuzzer \
#   OUT=/tmp/out fuzz/build.sh
# Needs the packages of scripts/lib.sh (CMake, Ninja, Boost.Context, CLI11,
# nlohmann-json, zip); JOBS caps the build's parallel jobs. The project is
# C++ only: $CC and $CFLAGS have nothing to compile.
source_dir=$(cd "$(dirname "$0")/.." && pwd)
: "${CC:=clang}" "${CXX:=clang++}" "${CFLAGS:=}" "${CXXFLAGS:=}"
: "${LIB_FUZZING_ENGINE:=-fsanitize=fuzzer}" "${OUT:?set OUT to the output directory}"
: "${WORK:=$(mktemp -d)}"
source "$source_dir/scripts/lib.sh"

build=$WORK/orvanwl-fuzz-build
cmake -S "$source_dir" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DORVANWL_FUZZ=ON -DORVANWL_FUZZ_ENGINE="$LIB_FUZZING_ENGINE" \
  -DORVANWL_SANITIZE=OFF -DORVANWL_WITH_PCAP=OFF -DORVANWL_WITH_BENCH=OFF -DORVANWL_LTO=OFF
cmake --build "$build" -j "${JOBS:-$(jobs)}" --target "${ORVANWL_FUZZ_TARGETS[@]}"

mkdir -p "$OUT"
for target in "${ORVANWL_FUZZ_TARGETS[@]}"; do
  # Both builds of the driver share initialize_fuzz's corpus and dictionary.
  name=$target
  [ "$target" = initialize_reslist_fuzz ] && name=initialize_fuzz
  cp "$build/fuzz/$target" "$OUT/"
  rm -f "$OUT/${target}_seed_corpus.zip"
  (cd "$source_dir/fuzz/corpus/$name" && zip -q -r "$OUT/${target}_seed_corpus.zip" .)
  for extra in dict options; do
    if [ -f "$source_dir/fuzz/$name.$extra" ]; then
      cp "$source_dir/fuzz/$name.$extra" "$OUT/$target.$extra"
    fi
  done
done
echo "fuzz/build.sh: ${#ORVANWL_FUZZ_TARGETS[@]} targets in $OUT"
