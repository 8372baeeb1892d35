#!/usr/bin/env bash
# Builds the threaded parts (worker pool, dispatch, notice loop, ostrana-cli, compression ahead,
# the parallel folder listing and the selection on it, the work ahead, the prepared copies, the
# synchronize job and the restore's extraction ahead) with ThreadSanitizer into the folder given (default: build-tsan) and
# runs their tests in the test services session.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$root/build-tsan}
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTRANA_TSAN=ON
fi
tests=(worker_pool_test notice_loop_test job_dispatcher_test cli_run_test zip_compress_ahead_test
       parallel_for_test parallel_sort_test parallel_walk_test file_system_test file_attributes_test
       source_selection_test work_ahead_test prepared_file_test backup_parallel_test backup_changed_source_test
       log_appender_test synchronize_job_test synchronize_parallel_test synchronize_copies_test backup_copy_mode_test
       backup_writer_test
       restore_job_test restore_parallel_test)
cmake --build "$dir" --parallel "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --target ostrana-cli "${tests[@]}"
export TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan_suppressions.txt"
for test in "${tests[@]}"; do
  "$root/scripts/with-test-services.sh" "$dir/tests/$test" --gtest_brief=1
done
