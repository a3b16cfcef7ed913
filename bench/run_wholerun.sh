#!/usr/bin/env bash
# Builds the client and the collection bench in Release into build-bench/
# and times whole client runs, from the program's start to its exit, as the
# starters' batch file runs it: 1,000 and 5,000 AES results beside the bare
# loop, into full folders and empty ones, with nothing to collect, and
# results that replace existing files. Uses a broker as run_collect.sh does.
#
# Replacing a file frees the old one, which costs most where the file system
# has no journal and discards freed blocks at once (this project's build
# machines); as root the replaced files are timed once more, for comparison,
# on an ext4 file system made as mkfs makes it by default.
#
#   bench/run_wholerun.sh [rounds] [results] [kept files]
set -euo pipefail

# shellcheck source=bench-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
bench_build collect_bench Kavren
bench_scratch_with_broker
echo "file system of the run: $(findmnt -n -o FSTYPE,OPTIONS --target "$scratch")"
"$build/bench/collect_bench" --whole-runs "$build/bin/Kavren" "$@"

if [ "$(id -u)" -eq 0 ] && command -v mkfs.ext4 >/dev/null; then
  image=$scratch/journaled.img mount=$scratch/journaled
  truncate -s 4G "$image"
  mkfs.ext4 -q -F "$image"
  mkdir -p "$mount"
  if mount -o loop "$image" "$mount"; then
    trap 'umount "$mount" 2>/dev/null || true; bench_cleanup' EXIT
    mkdir -p "$mount/drives"
    KAVREN_DRIVES=$mount/drives KV_WHOLE_RUN_ONLY=replace \
      KV_WHOLE_RUN_WHERE=" on a journaled ext4" \
      "$build/bench/collect_bench" --whole-runs "$build/bin/Kavren" "$@"
  fi
fi
