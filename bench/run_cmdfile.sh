#!/usr/bin/env bash
# Builds the command-file bench in Release into build-bench/ and runs it in a
# scratch drive tree (no broker needed).
#
#   bench/run_cmdfile.sh [rounds]
set -euo pipefail

# shellcheck source=bench-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
bench_build cmdfile_bench
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export KAVREN_DRIVES=$scratch/drives KAVREN_RUNTIME=$scratch/run KAVREN_STATE=$scratch/state
mkdir -p "$KAVREN_DRIVES" "$KAVREN_RUNTIME" "$KAVREN_STATE"
"$build/bench/cmdfile_bench" "$@"
