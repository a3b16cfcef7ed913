#!/usr/bin/env bash
# Builds the client and the collection bench in Release into build-bench/
# and times whole client runs, from the program's start to its exit, as the
# starters' batch file runs it: 1,000 and 5,000 AES results beside the bare
# loop, into full folders and empty ones, with nothing to collect, and
# results that replace existing files. Uses a broker as run_collect.sh does.
#
#   bench/run_wholerun.sh [rounds] [results] [kept files]
set -euo pipefail

# shellcheck source=bench-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
bench_build collect_bench Kavren
bench_scratch_with_broker
"$build/bench/collect_bench" --whole-runs "$build/bin/Kavren" "$@"
