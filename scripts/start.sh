#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program from the build tree's program folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DOSTRANA_TESTS=OFF
exec "$root/build/bin/ostrana-cli" list "$@"
