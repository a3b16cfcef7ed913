#!/usr/bin/env bash
# Runs every performance goal of the suite in one go on the built programs
# (Release build in build-bench/) and rewrites the figures at the top of
# docs/performance.md: the machine, each goal with its measured ratio, and
# the summary each bench printed. The analysis further down the page is
# kept as it is.
#
#   bench/run_all.sh
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
doc=$here/docs/performance.md
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The collection bench goes last: it writes and then removes some hundred
# thousand files, and for half a minute after such a removal this machine's
# file system (ext4 without a journal) steps over the freed inodes whenever
# it makes a file, which a bench run next would pay for.
benches=(
  "crypto|AES-128 decrypt and MD5 over 1 MiB beside OpenSSL|bench/run_crypto.sh"
  "pgp|100 PGP decrypts of 10 KiB through CCrypto beside the unlocked layer|bench/run_pgp.sh"
  "mq|1,000 put-and-get round trips of 1 KiB through CMQSupport beside bare rabbitmq-c|bench/run_mq.sh"
  "cmdfile|a command file of 500 to 1,500 elements through the client's dispatch|bench/run_cmdfile.sh"
  "bigresult|one AES result of 50 MiB collected and filed: peak memory beside the payload|bench/run_bigresult.sh"
  "collect|1,000 and 5,000 AES and 200 PGP results collected and filed by one client run, also into folders of 20,000 old results|bench/run_collect.sh"
  "idle|the scheduler and the log purge service idle for a minute: wake-ups a second|bench/run_idle.sh"
  "wholerun|whole client runs from start to exit as the batch file starts them (what a practice waits for): 1,000 and 5,000 AES results, full folders, nothing to collect, replaced files|bench/run_wholerun.sh"
)

for entry in "${benches[@]}"; do
  IFS='|' read -r name what command <<<"$entry"
  echo "== $name: $what"
  if ! (cd "$here" && $command) 2>&1 | tee "$out/$name.log"; then
    echo "bench $name failed; its figures are marked so" >&2
    echo "bench failed" >>"$out/$name.log"
  fi
done

{
  echo "<!-- bench:begin (written by bench/run_all.sh; edit below the end mark) -->"
  echo "## Figures"
  echo
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') with \`bench/run_all.sh\` on:"
  echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, $(free -g | awk '/^Mem:/ {print $2}') GiB,"
  echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end."
  echo
  echo "| bench | goal and measured ratio |"
  echo "|---|---|"
  for entry in "${benches[@]}"; do
    IFS='|' read -r name what command <<<"$entry"
    # Each goal line, with the summary it belongs to when a bench has several.
    # Only the lines of a summary block count: a bench also prints its build,
    # and a compiler warning must never pass for a figure.
    awk -v cmd="$command" '
      /^summary/ { label = $0; sub(/^summary */, "", label); sub(/:$/, "", label); inside = 1; next }
      !/^  / { inside = 0 }
      /^bench failed/ { printf "| `%s` | bench failed |\n", cmd; next }
      inside && /goal/ {
        line = $0; sub(/^ */, "", line); gsub(/  +/, " ", line)
        printf "| `%s` | %s%s |\n", cmd, (label != "" ? label ": " : ""), line
      }' "$out/$name.log"
  done
  echo
  for entry in "${benches[@]}"; do
    IFS='|' read -r name what command <<<"$entry"
    echo "### $what"
    echo
    echo '```'
    awk '/^summary/ { inside = 1; print; next } !/^  / { inside = 0 } inside' "$out/$name.log"
    echo '```'
    echo
  done
  echo "<!-- bench:end -->"
} >"$out/figures.md"

# The generated block replaces the old one, or goes first on the page.
if grep -q '<!-- bench:begin' "$doc"; then
  awk -v figures="$out/figures.md" '
    /<!-- bench:begin/ { while ((getline line < figures) > 0) print line; skip = 1; next }
    /<!-- bench:end -->/ { skip = 0; next }
    !skip' "$doc" >"$out/doc.md"
else
  { head -n 1 "$doc"; echo; cat "$out/figures.md"; tail -n +2 "$doc"; } >"$out/doc.md"
fi
cp "$out/doc.md" "$doc"
echo "figures written to $doc"
