#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, starts the
# services the tests need (a private D-Bus session with an unlocked gnome-keyring-daemon) and runs
# every test; the threaded parts also run under ThreadSanitizer. Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build-test" -DOSTRANA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
"$root/scripts/tsan.sh" "$root/build-tsan"
exec "$root/scripts/with-test-services.sh" ctest --test-dir "$root/build-test" --output-on-failure \
  --parallel "$(nproc)" "$@"
