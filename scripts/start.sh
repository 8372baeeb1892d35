#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program from the build tree's program
# folder (build/bin).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DOSTRANA_TESTS=OFF
# The desktop program; without a desktop display it says so and names ostrana-cli.
exec "$root/build/bin/ostrana" "$@"
