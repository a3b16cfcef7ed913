#!/usr/bin/env bash
# Builds the large-result bench in Release into build-bench/, starts a broker
# node of its own through the project's scripts, runs the bench in a scratch
# drive tree and stops the node again. When a broker already answers on the
# project's ports (somebody's test run), it is used as it is and left
# running.
#
#   bench/run_bigresult.sh [MiB]
set -euo pipefail

# shellcheck source=bench-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
bench_build bigresult_bench
bench_scratch_with_broker
"$build/bench/bigresult_bench" "$@"
