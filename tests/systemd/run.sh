#!/usr/bin/env bash
# The services under a real systemd: boots a Debian 12 container with
# systemd as its first process, installs the suite in it the way the README
# says (install.sh with KAVREN_INSTALL_SERVICES=1 as root, the unit), and
# checks the scheduler's unit: start, a scheduled run with the upgrade swap
# after it, code 128, a stop by hand, the suite's own start and removal
# refused while the unit is enabled, systemctl stop and restart, a killed
# supervisor, a program that cannot start (the journal says why), the
# removal with the unit, "systemd-analyze verify" and the hardening's
# exposure.
#
#   tests/systemd/run.sh <build-dir> [source-dir]
#
# The root file system comes from Debian's mirror (the one apt uses here)
# and is kept in $KAVREN_SYSTEMD_CACHE (default /var/cache/kavren-systemd-test)
# between runs. Where this machine cannot do it (not root, no systemd-nspawn
# or debootstrap, no cgroups, no mirror for the first root file system), it
# says why in one line and ends with 0.
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
src=$(cd "${2:-$(dirname "${BASH_SOURCE[0]}")/../..}" && pwd)
cache=${KAVREN_SYSTEMD_CACHE:-/var/cache/kavren-systemd-test}

skip() {
  echo "systemd test skipped: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "not root"
command -v systemd-nspawn >/dev/null || skip "no systemd-nspawn (package systemd-container)"
command -v debootstrap >/dev/null || skip "no debootstrap"
command -v nsenter >/dev/null || skip "no nsenter"
[ -d /sys/fs/cgroup/unified ] || [ -f /sys/fs/cgroup/cgroup.controllers ] ||
  [ -d /sys/fs/cgroup/systemd ] || skip "no cgroup file system for systemd"
for program in KvService KvScheduler Kavren KvBatch KvReg; do
  [ -x "$build/bin/$program" ] || skip "$build/bin/$program not built"
done

# What the container needs besides systemd: the libraries of the built
# programs (a sanitizer build needs its runtimes too), as Debian packages.
packages=(systemd systemd-sysv dbus acl procps)
while read -r library; do
  owner=$(dpkg -S "$library" 2>/dev/null || dpkg -S "/usr$library" 2>/dev/null || true)
  [ -n "$owner" ] && packages+=("${owner%%:*}")
done < <(for p in "$build"/bin/*; do ldd "$p" 2>/dev/null; done |
  awk '$3 ~ /^\// {print $3}' | sort -u)
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
key=$(printf '%s\n' "${packages[@]}" | sha256sum | cut -c1-16)
rootfs=$cache/bookworm-$key

mirror=$(grep -hs '^deb \|^URIs:' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
  /etc/apt/sources.list.d/*.sources | grep -v security | head -n1 | awk '{print $2}' || true)
mirror=${mirror:-http://deb.debian.org/debian}

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ ! -e "$rootfs/.complete" ]; then
  rm -rf "$rootfs"
  include=$(
    IFS=,
    echo "${packages[*]}"
  )
  if ! debootstrap --variant=minbase --include="$include" bookworm "$rootfs" "$mirror" \
    >"$cache/debootstrap.log" 2>&1; then
    rm -rf "$rootfs"
    skip "debootstrap from $mirror failed (see $cache/debootstrap.log)"
  fi
  # Older root file systems of other package sets go.
  find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'bookworm-*' ! -path "$rootfs" \
    -exec rm -rf {} +
  touch "$rootfs/.complete"
fi
flock -u 9

started=$(date +%s)
machine=kvtest$$
log=$(mktemp)
nspawn=
cleanup() {
  if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
    kill -TERM "$nspawn" 2>/dev/null || true
    for _ in $(seq 1 60); do
      kill -0 "$nspawn" 2>/dev/null || break
      sleep 0.5
    done
    kill -KILL "$nspawn" 2>/dev/null || true
  fi
  rm -f "$log" "$log.main"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The root file system stays as it is (changes go to a tmpfs); the
# container has a network of its own (loopback only), so nothing in it
# reaches the host's broker, and its scheduled run finds no broker.
systemd-nspawn -q -b -D "$rootfs" -M "$machine" --volatile=overlay --register=no --keep-unit \
  --private-network --bind-ro="$src":/src --bind-ro="$build":/build >"$log" 2>&1 &
nspawn=$!
# The container's init is the child of nspawn that runs systemd: a child
# met before that is nspawn's own short-lived helper, gone moments later.
leader=
for _ in $(seq 1 100); do
  for child in $(pgrep -P "$nspawn" || true); do
    if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ]; then
      leader=$child
      break
    fi
  done
  [ -n "$leader" ] && break
  kill -0 "$nspawn" 2>/dev/null || break
  sleep 0.2
done
[ -n "$leader" ] || {
  cat "$log" >&2
  skip "the container did not boot"
}
inside() {
  nsenter -t "$leader" -a -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    ASAN_OPTIONS=detect_leaks=0 /bin/bash -c "$1"
}
inside 'systemctl is-system-running --wait >/dev/null' || true

failures=0
check() { # description, command that must succeed inside
  if inside "$2"; then
    echo "ok: $1"
  else
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
  fi
}
# Waits (up to $3 seconds, default 60) for a condition inside.
wait_for() {
  check "$1" "for i in \$(seq 1 $((${3:-60} * 5))); do ( $2 ) && exit 0; sleep 0.2; done; exit 1"
}

unit=kavren-service@KvScheduler.service
bin=/var/lib/kavren/drives/c/xav/bin
# What root runs by hand: its own copies, never the account's programs.
sbin=/usr/local/sbin
xav=/var/lib/kavren/drives/c/xav
# The install as the README has it.
check "install" "cd /src && KAVREN_INSTALL_SERVICES=1 scripts/install.sh /build >/tmp/install.log 2>&1 ||
  { cat /tmp/install.log >&2; exit 1; }
  install -m 0644 platform/service/kavren-service@.service /etc/systemd/system/"
# A sanitizer build's leak check stops the world with ptrace, which the
# unit's system call filter refuses; the test turns it off, nothing else.
inside "mkdir -p /etc/systemd/system/$unit.d && printf '[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n' \
  >/etc/systemd/system/$unit.d/test.conf && systemctl daemon-reload"
check "systemd-analyze verify" "systemd-analyze verify $unit 2>&1 | tee /tmp/verify.txt >&2; ! grep -q . /tmp/verify.txt"
check "exposure at most 2.5" "systemd-analyze security $unit --no-pager | tail -n1 >/tmp/security.txt
  sed 's/^/  /' /tmp/security.txt
  awk '{for (i = 1; i <= NF; i++) if (\$i ~ /^[0-9]+\\.[0-9]+\$/) exit (\$i <= 2.5 ? 0 : 1); exit 1}' /tmp/security.txt"

# A schedule of every minute, a check at every pass; the new scheduler
# waits in the upgrade folder for the first scheduled run.
inside "runuser -u kavren -- $bin/KvReg add 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\KvScheduler\\Parameters' /v DelayFactor /t REG_DWORD /d 1 /f >/dev/null
  mkdir -p $xav/config
  { printf '<?xml version=\"1.0\" ?>\r\n<Xav>\r\n<Scheduler>\r\n'
    for h in \$(seq 0 23); do for m in \$(seq 0 59); do printf '<EveryDay hour=\"%d\" minute=\"%d\" />\r\n' \$h \$m; done; done
    printf '</Scheduler>\r\n</Xav>\r\n'; } > $xav/config/schedule.xml
  chown -R kavren:kavren $xav/config
  runuser -u kavren -- sh -c 'cp $bin/KvScheduler.exe $xav/upgrade/KvScheduler.exe && echo new >> $xav/upgrade/KvScheduler.exe'"

program() { # the scheduler's process: its pid, one line per process
  echo "pgrep -u kavren -f '^$bin/KvScheduler.exe'"
}
check "start" "systemctl enable -q --now $unit && systemctl is-active -q $unit"
wait_for "the service runs as the suite's account" "[ \"\$($(program) | wc -l)\" = 1 ]"
check "the service is in the unit's control group" \
  "grep -q 'kavren-service@KvScheduler' /proc/\$($(program))/cgroup"
inside "systemctl show -p MainPID --value $unit" >"$log.main"
first=$(inside "$(program)" | head -n1)
# The scheduled run leaves the minute it ran, and the client its log.
wait_for "a scheduled run" "[ -s $xav/config/LastRun.txt ] && ls $xav/log/Kavren.*.txt >/dev/null 2>&1"
wait_for "the upgrade swap: the new program runs" \
  "[ -e $bin/KvScheduler.old.exe ] && [ ! -e $xav/upgrade/KvScheduler.exe ] &&
   p=\$($(program)) && [ \"\$(echo \"\$p\" | wc -l)\" = 1 ] &&
   [ \"\$(stat -L -c %i /proc/\$p/exe)\" = \"\$(stat -c %i $bin/KvScheduler.exe)\" ] &&
   tail -c 4 $bin/KvScheduler.exe | grep -q new" 90
check "after the swap: the unit active, the same supervisor, one scheduler in it, as kavren" \
  "systemctl is-active -q $unit && [ \"\$(systemctl show -p MainPID --value $unit)\" = $(cat "$log.main") ] &&
   p=\$($(program)) && [ \"\$(echo \"\$p\" | wc -l)\" = 1 ] &&
   grep -q 'kavren-service@KvScheduler' /proc/\$p/cgroup && [ \"\$(stat -c %U /proc/\$p)\" = kavren ] &&
   [ \"\$(systemctl show -p NRestarts --value $unit)\" = 0 ]"
rm -f "$log.main"
# The day's log keeps every line: the first program's from its start (before
# a client run had made any folder of the tree) and the new program's.
check "the scheduler's log holds the first program's lines and the new one's" \
  "cat $xav/log/KvScheduler.*.txt >/tmp/scheduler-log.txt || exit 1
  grep -q '|$(printf %05d "${first:-0}")|INFO  |LOG OPEN' /tmp/scheduler-log.txt &&
  grep -q '|$(printf %05d "${first:-0}")|VDebug|Build Date' /tmp/scheduler-log.txt &&
  grep -q \"|\$(printf %05d \$($(program)))|INFO  |LOG OPEN\" /tmp/scheduler-log.txt"
wait_for "the service reports running" "$sbin/KvService query KvScheduler | grep -q RUNNING"
check "code 128 runs the client" "n=\$(cat $xav/log/Kavren.*.txt | wc -c);
  $sbin/KvService control KvScheduler 128 >/dev/null &&
  for i in \$(seq 1 150); do [ \"\$(cat $xav/log/Kavren.*.txt | wc -c)\" -gt \$n ] && exit 0; sleep 0.2; done; exit 1"

check "a stop by hand" "$sbin/KvService stop KvScheduler >/dev/null"
wait_for "the unit inactive after a stop by hand" "[ \"\$(systemctl show -p ActiveState --value $unit)\" = inactive ]"
# RestartSec is 5 seconds: a restart would have come by then.
sleep 7
check "not failed and not restarted" "[ \"\$(systemctl show -p ActiveState --value $unit)\" = inactive ] &&
  [ \"\$(systemctl show -p Result --value $unit)\" = success ] && [ -z \"\$($(program))\" ]"

# Where the unit is enabled, the suite's own start and removal go around
# it: they are refused, naming the systemctl command.
check "KvService start with the unit enabled is refused and names systemctl" \
  "out=\$($sbin/KvService start KvScheduler 2>&1) && exit 1
  echo \"\$out\" | grep -q 'systemctl start $unit' || { echo \"\$out\" >&2; exit 1; }
  [ -z \"\$($(program))\" ] && [ \"\$(systemctl show -p ActiveState --value $unit)\" = inactive ]"
check "KvScheduler -u with the unit enabled removes nothing and names systemctl" \
  "$sbin/KvScheduler -u | grep -q 'systemctl disable --now $unit' &&
  $sbin/KvScheduler -v | grep -q 'currently installed'"

check "systemctl start, restart and stop end cleanly" "since=\$(date '+%Y-%m-%d %H:%M:%S'); sleep 1
  systemctl start $unit && for i in \$(seq 1 100); do $sbin/KvService query KvScheduler | grep -q RUNNING && break; sleep 0.2; done
  systemctl restart $unit && for i in \$(seq 1 100); do $sbin/KvService query KvScheduler | grep -q RUNNING && break; sleep 0.2; done
  systemctl stop $unit || exit 1
  [ \"\$(systemctl show -p Result --value $unit)\" = success ] &&
  [ \"\$(systemctl show -p ExecMainStatus --value $unit)\" = 0 ] &&
  [ \"\$(systemctl show -p ExecMainCode --value $unit)\" = 1 ] || exit 1
  journalctl -q -u $unit --since \"\$since\" --no-pager > /tmp/journal.txt
  ! grep -Ei 'left-over|remains running|failed|killing' /tmp/journal.txt || { cat /tmp/journal.txt >&2; exit 1; }"

check "start again" "systemctl start $unit"
wait_for "the service reports running" "$sbin/KvService query KvScheduler | grep -q RUNNING"
inside "systemctl show -p MainPID --value $unit" >"$log.main"
check "kill the supervisor" "systemctl kill -s KILL --kill-who=main $unit"
wait_for "a killed supervisor comes back" "m=\$(systemctl show -p MainPID --value $unit);
  [ \"\$m\" != 0 ] && [ \"\$m\" != $(cat "$log.main") ] && systemctl is-active -q $unit &&
  $sbin/KvService query KvScheduler | grep -q RUNNING && [ \"\$($(program) | wc -l)\" = 1 ]" 60
rm -f "$log.main"
# The practice's desktop: a user in the suite's group finds the tray's lock
# folder, the log folder and the configuration open to the group; root's
# desktop session gets no tray program.
check "a desktop user in the group" "useradd -m -G kavren desk &&
  runuser -u desk -- sh -c 'touch /run/kavren/mutex/desk-probe && rm /run/kavren/mutex/desk-probe' &&
  runuser -u desk -- test -w $xav/log && runuser -u desk -- test -r $xav/config/schedule.xml &&
  { [ ! -e $xav/config/KavrenConfig.xml ] || runuser -u desk -- test -w $xav/config/KavrenConfig.xml; }"
check "the tray is not started for root" "/usr/local/lib/kavren/kavren-tray >/tmp/tray.txt 2>&1;
  [ \$? = 1 ] && grep -q 'is not started for root' /tmp/tray.txt"
# A program root starts by hand becomes the account and keeps nothing of
# root's: the account can read neither its environment nor trace it.
check "a program root started keeps nothing of root's" "runuser -u kavren -- sh -c \\
    \"printf '@echo off\\r\\nsleep 20\\r\\n' > $xav/temp/hold.bat\" &&
  { ROOT_ONLY=secret $sbin/KvBatch 'c:\\xav\\temp\\hold.bat' >/dev/null 2>&1 & } &&
  for i in \$(seq 1 100); do p=\$(pgrep -u kavren -f 'KvBatch c:.xav.temp.hold.bat') && break; sleep 0.1; done &&
  [ -n \"\$p\" ] &&
  ! runuser -u kavren -- cat /proc/\$p/environ >/dev/null 2>&1 &&
  ! tr '\\0' '\\n' </proc/\$p/environ | grep -q ROOT_ONLY &&
  [ \"\$(awk '{print \$7}' /proc/\$p/stat)\" = 0 ]; r=\$?; [ -z \"\$p\" ] || kill \$p; exit \$r"

# The desktop asks, the account runs: the install enabled the socket; a
# desktop user's request starts the agent, whose run is the account's and
# leaves nothing of the user's; an account outside the group cannot ask.
agent=kavren-tray-agent.service
inside "mkdir -p /etc/systemd/system/$agent.d && printf '[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n' \
  >/etc/systemd/system/$agent.d/test.conf && systemctl daemon-reload"
check "the install enabled the agent's socket" "systemctl is-enabled -q kavren-tray-agent.socket &&
  systemctl is-active -q kavren-tray-agent.socket &&
  [ \"\$(stat -c '%U:%G %a' /run/kavren/tray.sock)\" = 'kavren:kavren 660' ]"
check "systemd-analyze verify of the agent's units" "systemd-analyze verify kavren-tray-agent.socket $agent 2>&1 |
  tee /tmp/verify-agent.txt >&2; ! grep -q . /tmp/verify-agent.txt"
check "the agent's exposure at most 2.5" "systemd-analyze security $agent --no-pager | tail -n1 >/tmp/security-agent.txt
  sed 's/^/  /' /tmp/security-agent.txt
  awk '{for (i = 1; i <= NF; i++) if (\$i ~ /^[0-9]+\\.[0-9]+\$/) exit (\$i <= 2.5 ? 0 : 1); exit 1}' /tmp/security-agent.txt"
check "a desktop user's run is the account's" "n=\$(cat $xav/log/Kavren.*.txt | wc -c)
  runuser -u desk -- $bin/KvTrayAgent.exe run >/tmp/desk-run.txt 2>&1 || { cat /tmp/desk-run.txt >&2; exit 1; }
  grep -q 'Kavren Completed' /tmp/desk-run.txt && systemctl is-active -q $agent &&
  [ \"\$(systemctl show -p User --value $agent)\" = kavren ] &&
  [ \"\$(cat $xav/log/Kavren.*.txt | wc -c)\" -gt \$n ] &&
  [ -z \"\$(find $xav /run/kavren -user desk -print -quit)\" ] &&
  grep -q 'Client run asked for by desk' $xav/log/KvTrayAgent.*.txt"
check "a desktop user at a terminal is refused the client and the batch runner" "
  for program in Kavren.exe KvBatch; do
    ! runuser -u desk -- $bin/\$program $xav/bin/RunNow.bat >/tmp/desk-direct.txt 2>&1 &&
    grep -q \"ERROR - \$program runs as the suite's account kavren (\$(id -u kavren)) only\" /tmp/desk-direct.txt ||
    { cat /tmp/desk-direct.txt >&2; exit 1; }
  done
  [ -z \"\$(find $xav /run/kavren -user desk -print -quit)\" ]"
check "an account outside the group cannot ask" "useradd -m outsider &&
  ! runuser -u outsider -- /build/bin/KvTrayAgent run >/tmp/outsider.txt 2>&1 &&
  grep -q 'Permission denied' /tmp/outsider.txt"
check "the agent stops cleanly" "systemctl stop $agent kavren-tray-agent.socket &&
  [ \"\$(systemctl show -p Result --value $agent)\" = success ]"

check "systemctl stop at the end" "systemctl stop $unit && [ \"\$(systemctl show -p Result --value $unit)\" = success ]"

# A program that cannot start (a broken upgrade): the journal says why.
inside "runuser -u kavren -- sh -c 'cp $bin/KvScheduler.exe $xav/temp/KvScheduler.good &&
  printf \"#!/bin/sh\\necho cannot open the sky >&2\\nexit 7\\n\" > $bin/KvScheduler.exe'
  systemctl start $unit"
wait_for "a program that cannot start: the journal says why" "journalctl -q -u $unit --no-pager |
  grep -q 'KvScheduler.exe ended with exit code 7 before it connected - it printed: cannot open the sky'" 30
inside "systemctl stop $unit; runuser -u kavren -- cp $xav/temp/KvScheduler.good $bin/KvScheduler.exe"
# The removal as the README has it: the unit first, then the service; a
# start of the unit then ends at once, failed, and is not restarted.
check "systemctl disable --now, then KvScheduler -u removes the service" \
  "systemctl disable -q --now $unit && $sbin/KvScheduler -u | grep -q '^KvScheduler removed'"
check "the unit of a removed service fails once and says why" "systemctl start $unit
  for i in \$(seq 1 50); do [ \"\$(systemctl show -p SubState --value $unit)\" = failed ] && break; sleep 0.2; done
  [ \"\$(systemctl show -p SubState --value $unit)\" = failed ] &&
  [ \"\$(systemctl show -p ExecMainStatus --value $unit)\" = 4 ] &&
  journalctl -q -u $unit --no-pager | grep -q 'not started again; to end the unit: systemctl disable --now $unit'"

if [ "$failures" -ne 0 ]; then
  inside "journalctl -q -u $unit --no-pager | tail -n 60; tail -n 40 $xav/log/KvScheduler.*.txt;
    cat /run/kavren/services/KvScheduler.out 2>/dev/null | tail -n 20" >&2 || true
fi
echo "systemd test: $failures failed, $(($(date +%s) - started)) s once the root file system was there"
[ "$failures" -eq 0 ]
