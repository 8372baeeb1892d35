#!/usr/bin/env bash
# Benchmark of the ZIP component against Info-ZIP zip: generates a few hundred MB of mixed files
# (text, source-like files, binary, incompressible data) deterministically in a temporary folder,
# compresses them with the component at level -1 and with "zip -6 -r -q", and prints both times and
# sizes. Not a test: run it by hand on a Release build.
#
# usage: bench/zip_bench.sh [BUILD_DIR]   (default: build-release, configured as Release if new)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-release}
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTRANA_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target zip_bench --parallel 8 >/dev/null
bench="$build/bin/zip_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrana-zip-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"

/usr/bin/python3 - "$work/data" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20240517)
words = ("backup archive restore folder file index schedule job settings window option return "
         "value error count total size time date name path buffer stream entry level password "
         "int char const void static struct class public private if else for while { } ( ) ; = "
         "+ - * / 0 1 2 3 42 100 true false nullptr std::string std::vector").split()

def text(n):
    parts, size = [], 0
    while size < n:
        line = " ".join(rng.choices(words, k=rng.randint(3, 14))) + "\n"
        parts.append(line)
        size += len(line)
    return "".join(parts)[:n].encode()

def write(rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

for i in range(3000):                       # small source-like files, 1-32 KB: ~50 MB
    write("src/mod%02d/file%04d.cpp" % (i % 40, i), text(rng.randint(1024, 32768)))
for i in range(200):                        # medium mixed files, 100 KB-1 MB: ~110 MB
    n = rng.randint(100_000, 1_000_000)
    write("media/doc%03d.bin" % i, text(n // 2) + rng.randbytes(n - n // 2))
write("big/text.log", text(40 << 20))       # large compressible text: 40 MB
write("big/random.dat", rng.randbytes(40 << 20))  # large incompressible data: 40 MB
block = rng.randbytes(4096)
write("big/blocks.img", b"".join(block if rng.random() < 0.3 else bytes(4096) for _ in range(30 << 8)))  # 30 MB
write("big/empty.txt", b"")
PY

# Read everything once so that both runs find the files in the page cache.
find "$work/data" -type f -exec cat {} + >/dev/null
total=$(du -sb "$work/data" | cut -f1)
count=$(find "$work/data" -type f | wc -l)
echo "data: $count files, $((total / 1024 / 1024)) MiB"

t0=$(date +%s.%N)
"$bench" "$work/ours.zip" -1 "$work/data" >/dev/null
t1=$(date +%s.%N)
(cd "$work/data" && zip -6 -r -q "$work/infozip.zip" .)
t2=$(date +%s.%N)

report() {  # label, start, end, archive
  awk -v label="$1" -v t0="$2" -v t1="$3" -v size="$(stat -c %s "$4")" -v total="$total" \
    'BEGIN { printf "%-26s %8.2f s  %12d bytes (%.1f%% of the data)\n", label, t1 - t0, size, 100 * size / total }'
}
report "ZIP component, level -1" "$t0" "$t1" "$work/ours.zip"
report "Info-ZIP zip -6 -r -q" "$t1" "$t2" "$work/infozip.zip"
unzip -tq "$work/ours.zip" >/dev/null && echo "unzip -t: the component's archive is sound"
