#!/bin/sh
# The clang fuzz build as BUILDING.md gives it, from the suite of an ordinary
# build: configures a folder of its own with clang, libFuzzer and the
# sanitizers, builds the fuzz harnesses alone (and what they link), and runs
# each harness's short run from its seed corpus. Compiled at -O1 without
# debug information: the harnesses' runs are short, and the build is most of
# this test's time.
# Usage: clang_build_test.sh SOURCE_DIR BUILD_DIR
set -eu
SRC=$1
OUT=$2
command -v clang++ > /dev/null || { echo "FAIL: clang++ is not installed" >&2; exit 1; }
SAN="-O1 -fsanitize=address,undefined -fno-sanitize-recover=all"
launcher=""
command -v ccache > /dev/null && launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S "$SRC" -B "$OUT" -G Ninja -DZOLVAK_FUZZ=ON \
    -DZOLVAK_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=None $launcher \
    -DCMAKE_CXX_FLAGS="$SAN" -DCMAKE_C_FLAGS="$SAN" > "$OUT.configure.log" 2>&1 ||
    { cat "$OUT.configure.log"; exit 1; }
harnesses=$(sed -n 's/^zolvak_add_fuzz(\(fuzz_[a-z_]*\).*/\1/p' "$SRC/fuzz/CMakeLists.txt")
# shellcheck disable=SC2086
cmake --build "$OUT" -j "${ZOLVAK_FUZZ_JOBS:-3}" --target $harnesses
ctest --test-dir "$OUT" -R '^fuzz[.]' -j "${ZOLVAK_FUZZ_JOBS:-3}" --output-on-failure
