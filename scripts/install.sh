#!/usr/bin/env bash
# Lays out a drive tree for an installation from a build: the suite's
# programs go to c:\xav\bin under the names the suite starts them by
# (Kavren.exe, KvSysTray.exe, ...), the administration tools beside them.
#
#   scripts/install.sh [build-dir] [drives-root]
#     build-dir    default: build
#     drives-root  default: $KAVREN_DRIVES, else /var/lib/kavren/drives
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build}
drives=${2:-${KAVREN_DRIVES:-/var/lib/kavren/drives}}

if [ ! -d "$build/bin" ]; then
  echo "install: no programs in $build/bin; build first (scripts/setup.sh)" >&2
  exit 1
fi

bin=$drives/c/xav/bin
mkdir -p "$bin/dll"
installed=()
for program in Kavren KvSysTray KvScheduler KvConfigure KvRegSetup KvCleanup KvExecProg; do
  if [ -x "$build/bin/$program" ]; then
    install -m 0755 "$build/bin/$program" "$bin/$program.exe"
    installed+=("$program.exe")
  fi
done
for tool in KvReg kvqueue KvService; do
  if [ -x "$build/bin/$tool" ]; then
    install -m 0755 "$build/bin/$tool" "$bin/$tool"
    installed+=("$tool")
  fi
done
echo "install: ${installed[*]:-nothing} into $bin"

# The batch runner: every start of a .bat file goes through c:\xav\bin\KvBatch.
if [ -x "$build/bin/KvBatch" ]; then
  install -m 0755 "$build/bin/KvBatch" "$bin/KvBatch"
  echo "install: KvBatch into $bin"
fi

# The scheduler service's entry in the service database, when asked for
# (KAVREN_INSTALL_SERVICES=1) and run as the account that owns the registry
# store ($KAVREN_STATE). The folders it works in are the client's folder
# tree, which the client makes with its shared access list on its first
# run. On a real installation systemd then starts the service
# (platform/service/kavren-service@.service, instance KvScheduler).
if [ -x "$bin/KvScheduler.exe" ] && [ "${KAVREN_INSTALL_SERVICES:-0}" = 1 ]; then
  KAVREN_DRIVES=$drives "$bin/KvScheduler.exe" -i | tail -n 1
fi

# KvCleanup and KvRegSetup are copied above. With KAVREN_INSTALL_SERVICES=1 the
# log purge service is also registered (start it with
# "KvService start KvCleanUp" or the systemd unit kavren-service@KvCleanUp).
if [ "${KAVREN_INSTALL_SERVICES:-0}" = 1 ] && [ -x "$bin/KvCleanup.exe" ]; then
  # Before KvRegSetup has made c:\xav\log its log lines have nowhere to go.
  KAVREN_DRIVES=$drives "$bin/KvCleanup.exe" -i | grep -v '^ERROR - Log file cannot be created' || true
fi

# The tray monitor starts with a desktop session through this entry: copy it
# to /etc/xdg/autostart (every user) or ~/.config/autostart (one user).
if [ -x "$bin/KvSysTray.exe" ]; then
  cat > "$bin/KvSysTray.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Kavren Tray Monitor
Comment=Collects pathology results at the scheduled times and on request
Exec=env KAVREN_DRIVES=$drives $bin/KvSysTray.exe
Terminal=false
X-GNOME-Autostart-enabled=true
ENTRY
  echo "install: KvSysTray.desktop into $bin"
fi

# The configuration editor reads and writes c:\xav\config and lists the keys
# in c:\xav\security; it creates neither folder itself.
if [ -x "$build/bin/KvConfigure" ]; then
  mkdir -p "$drives/c/xav/config" "$drives/c/xav/security"
fi

# The suite's group: what the suite once gave "Everyone" goes to it (the
# practice system's account and the desktop users who run the tray program
# join it); other accounts get nothing. Made here when installing into the
# machine's own drive tree as root (or with KAVREN_MAKE_GROUP=1); a tree
# laid out elsewhere uses the group when the machine has it.
#   KAVREN_GROUP          the group (default kavren)
#   KAVREN_PRACTICE_USER  an account to add to it (the practice system's)
group=${KAVREN_GROUP:-kavren}
if [ "$(id -u)" -eq 0 ] && ! getent group "$group" >/dev/null &&
    { [ "$drives" = /var/lib/kavren/drives ] || [ "${KAVREN_MAKE_GROUP:-0}" = 1 ]; }; then
  groupadd --system "$group" && echo "install: made the group $group"
fi
if [ -n "${KAVREN_PRACTICE_USER:-}" ] && getent group "$group" >/dev/null; then
  usermod -a -G "$group" "$KAVREN_PRACTICE_USER" &&
    echo "install: $KAVREN_PRACTICE_USER joins $group"
fi
# Owner and group only, also for a tree that an earlier version opened to
# every account; folders hand their group on (set-group-id) and, where the
# file system has access lists, their rights too.
root=$drives/c/xav
if getent group "$group" >/dev/null; then
  chgrp -R "$group" "$root" 2>/dev/null || true
fi
chmod -R o-rwx "$root"
find "$root" -type d -exec chmod g+rwxs {} +
if command -v setfacl >/dev/null; then
  find "$root" -type d -exec setfacl -m d:u::rwx,d:g::rwx,d:o::---,d:m::rwx {} + 2>/dev/null || true
fi
# Secrets: the configuration, its copies and the keys are never writable
# by the group.
find "$root/config" "$root/log" "$root/security" -maxdepth 1 -type f \
  \( -name 'KavrenConfig.xml' -o -name 'Config_*.xml' -o -path "$root/security/*" \) \
  -exec chmod g-w {} + 2>/dev/null || true
if getent group "$group" >/dev/null; then
  echo "install: $root is for its owner and the group $group only"
else
  echo "install: $root is for its owner and its group only (no group $group on this machine;" \
    "make it and run the install again, or set KAVREN_GROUP)"
fi

# The laboratory's broker: TLS and the practice's own account, which are
# settings under HKLM\SOFTWARE\Kavren (README, "Installation: the
# laboratory's broker"); nothing is built in for a broker off this machine.
echo "install: for a laboratory's broker set BrokerUser, BrokerPassword and BrokerCaBundle" \
  "under HKLM\\SOFTWARE\\Kavren with $bin/KvReg (see the README)"
