#!/usr/bin/env bash
# Benchmark of Ostrana's jobs beside the tools users compare it with (cp, rsync, zip, 7z, unzip,
# find), on the same corpus in one run. Builds a Release tree of its own, builds the corpora
# (deterministic, kept between runs), runs every pair several times, alternating the tools, and
# prints a table of median wall times, ratios, peak memory and output sizes. Not a test.
#
# usage: bench/run_bench.sh [--quick] [--runs N] [--out DIR] [--no-real-trees] [--no-selection] [--no-small]
#   --quick          a corpus a tenth the size, no real trees, 100,000 files for the selection
#   --runs N         rounds per pair (default 5, 3 with --quick)
#   --out DIR        where the build, the corpora and the outputs go (default /tmp/ostrana-bench)
#   --cores N        every tool runs on the first N cores only (taskset), for the 2- and 4-core figures
#   --only A,B       only the pairs whose names hold one of these words
#   --no-small       without the trees of small files (10,000 and 100,000 files with --quick,
#                    100,000 and 1,000,000 without): their compression, restore of all and of one
# Needs the packages of scripts/packages.txt (zip, unzip, p7zip-full, rsync, time). The AES row's job
# has a password, kept in the Secret Service: run it in a desktop session, or as
# scripts/with-test-services.sh bench/run_bench.sh ... (a private keyring), else that row fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=/tmp/ostrana-bench
args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
mkdir -p "$out"
build="$out/build-bench"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTRANA_TESTS=OFF >/dev/null
fi
cmake --build "$build" --parallel 8 --target ostrana-cli bench_jobs zip_bench >/dev/null
exec /usr/bin/python3 "$root/bench/run_bench.py" --out "$out" --bin "$build/bin" ${args[@]+"${args[@]}"}
