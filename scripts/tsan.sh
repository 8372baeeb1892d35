#!/usr/bin/env bash
# Builds the threaded suites and ostrana-cli with ThreadSanitizer into the folder given (default:
# build-tsan) and runs those suites in the test services session.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$root/build-tsan}
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTRANA_TSAN=ON
fi
# The threaded suites are those marked THREADED in tests/*/CMakeLists.txt (CTest label "threaded").
cmake "$dir" >/dev/null
mapfile -t tests < "$dir/threaded_tests.txt"
cmake --build "$dir" --parallel "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --target ostrana-cli "${tests[@]}"
export TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan_suppressions.txt"
for test in "${tests[@]}"; do
  "$root/scripts/with-test-services.sh" "$dir/tests/$test" --gtest_brief=1
done
