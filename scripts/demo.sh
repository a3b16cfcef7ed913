#!/usr/bin/env bash
# The main job on a local default: one collection run of the client against
# a local laboratory. The client is not built yet; until it is, this sets
# the machine up and builds the suite, and says so.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
echo
echo "The suite's foundation is built in $here/build."
echo "The collection run (local broker, sample results, one client run and a"
echo "summary of what was filed and sent back) is not there yet."
