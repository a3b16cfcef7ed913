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
  # Its log lines have nowhere to go before the layout below makes c:\xav\log.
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
#   KAVREN_GROUP          the group (default kavren; a name or a number)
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
have_group() {
  getent group "$group" >/dev/null || [[ $group =~ ^[0-9]+$ ]]
}

# The suite's own account: root installs, the suite runs as this account,
# as a machine's mail or broker server does. Every program of the suite
# that is started as root becomes the owner of c:\xav before it reads
# anything (platform/process/SuiteAccount.h), so nothing that reaches the
# suite from outside runs as root. Made when installing into the machine's
# own drive tree as root, or with KAVREN_ACCOUNT set: a system account
# without a login shell whose primary group is the suite's group. An
# account that exists is used as it is. Without one (a developer's or a
# test's tree) the tree stays the installing account's, as before.
#   KAVREN_ACCOUNT  the account (default kavren)
account=${KAVREN_ACCOUNT:-kavren}
account_id=
if [ -n "${KAVREN_ACCOUNT:-}" ] || [ "$drives" = /var/lib/kavren/drives ]; then
  if [ "$(id -u)" -ne 0 ]; then
    if [ -n "${KAVREN_ACCOUNT:-}" ]; then
      echo "install: only root can give the suite to its account $account" >&2
      exit 1
    fi
  else
    if ! getent passwd "$account" >/dev/null; then
      if ! getent group "$group" >/dev/null; then
        if [[ $group =~ ^[0-9]+$ ]]; then
          echo "install: no group $group on this machine for the account $account" >&2
          exit 1
        fi
        groupadd --system "$group" && echo "install: made the group $group"
      fi
      # useradd fails at once while another one holds the account files.
      for try in 1 2 3 4 5; do
        useradd --system --gid "$group" --home-dir /nonexistent --no-create-home \
          --shell /usr/sbin/nologin --comment "Kavren suite" "$account" 2>/dev/null && break
        sleep "$try"
      done
      getent passwd "$account" >/dev/null || {
        echo "install: could not make the account $account" >&2
        exit 1
      }
      echo "install: made the account $account (group $group)"
    fi
    account_id=$(id -u "$account")
  fi
fi
# Owner and group only, also for a tree that an earlier version opened to
# every account; folders hand their group on (set-group-id) and, where the
# file system has access lists, their rights too.
root=$drives/c/xav
mkdir -p "$root/bin/dll" "$root/upgrade" "$root/temp"
# Where the group writes, the sticky bit keeps each entry to the account
# that made it (and the folder's owner): no member puts a link, or a file
# of its own, where the suite or another member made one. It stays off
# where one account replaces or removes what another made: config (the
# editor and the schedule dialog run as the desktop user), path/old,
# path/tmp, xfer/ack, xfer/orders and xfer/orm_ack (see docs/platform.md,
# "Who may touch the suite's files"). The content purge's folder and the
# log folder are made here; the client's folder tree makes the rest. The
# services open their log once, at their start, and drop every line when
# its folder is not there: a scheduler started before the client's first
# run (or KvRegSetup) made c:\xav\log would log nothing until it restarts.
mkdir -p "$root/content" "$root/log"
for folder in log security path path/new path/process xfer xfer/txd xfer/rxd xfer/xml \
  xfer/xhtml temp content; do
  if [ -d "$root/$folder" ] && [ ! -L "$root/$folder" ]; then
    chmod +t "$root/$folder"
  fi
done
if have_group; then
  chgrp -R "$group" "$root" 2>/dev/null || true
fi
chmod -R o-rwx "$root"
find "$root" -type d -exec chmod g+rwxs {} +
if command -v setfacl >/dev/null; then
  find "$root" -type d -exec setfacl -m d:u::rwx,d:g::rwx,d:o::---,d:m::rwx {} + 2>/dev/null || true
fi
# What the suite's own account runs (programs, libraries, upgrades), and the
# root above them, where a renamed folder could take the program folder's
# place, only the owner writes; the group reads and runs. An earlier
# version let the group write them too: their lists are replaced whole
# (named entries included) and their files lose the group's write right.
owner_writes() { # folder, then find's depth limits
  local folder=$1
  shift
  if command -v setfacl >/dev/null; then
    find "$folder" "$@" ! -type l -exec setfacl -b {} + 2>/dev/null || true
  fi
  find "$folder" "$@" ! -type l -exec chmod g-w {} +
  find "$folder" "$@" -type d -exec chmod 2750 {} +
  if command -v setfacl >/dev/null; then
    find "$folder" "$@" -type d -exec setfacl -m d:u::rwx,d:g::r-x,d:o::---,d:m::r-x {} + \
      2>/dev/null || true
  fi
}
owner_writes "$root" -maxdepth 0
owner_writes "$root/bin"
owner_writes "$root/upgrade"
# Files there that the installing account did not make are not the suite's:
# they are left for an administrator to look at (the scheduler does not run
# programs of other accounts).
find "$root/bin" "$root/upgrade" ! -user "$(id -u)" ! -user "${account_id:-$(id -u)}" -printf \
  'install: WARNING - %p belongs to %u, not to the installing account\n'
# The tray program's self-upgrade writes the updater into temp as the
# desktop user: the group writes there, but nobody removes or replaces
# another's file (sticky bit).
chmod 3770 "$root/temp"
# Secrets: the configuration, its copies and the keys are never writable
# by the group.
find "$root/config" "$root/log" "$root/security" -maxdepth 1 -type f \
  \( -name 'KavrenConfig.xml' -o -name 'Config_*.xml' -o -path "$root/security/*" \) \
  -exec chmod g-w {} + 2>/dev/null || true
# The registry store ($KAVREN_STATE/registry.db): written by its owner,
# read by the group (the tray program and the editor read their settings
# as the desktop user), nothing for other accounts. Its folder is the
# owner's alone to write. Opened once here by its owner, the store is made
# (or an earlier version's put right) and leaves the files beside it
# through which readers that may not write follow the writers.
# With the suite's account, what root made for the suite becomes the
# account's: the install root and everything in it that root owns (files
# of other accounts, a desktop user's log say, stay theirs; links are left
# alone), the registry store, and the runtime folder with the named
# mutexes and the service stand-in's channels and files; the programs that
# root starts there become that account before they touch any of it.
# (chown -h: a name that a member swaps for a link meanwhile is changed
# itself, never what the link points at.)
if [ -n "$account_id" ]; then
  find "$root" -user 0 ! -type l -exec chown -h "$account" {} +
  if [ -n "${KAVREN_STATE:-}" ] || [ "$drives" = /var/lib/kavren/drives ]; then
    state=${KAVREN_STATE:-/var/lib/kavren}
    mkdir -p "$state"
    find "$state" -maxdepth 1 \( -path "$state" -o -name 'registry.db*' \) -user 0 ! -type l \
      -exec chown -h "$account" {} +
  fi
  if [ -n "${KAVREN_RUNTIME:-}" ] || [ "$drives" = /var/lib/kavren/drives ]; then
    runtime=${KAVREN_RUNTIME:-/run/kavren}
    mkdir -p "$runtime"
    find "$runtime" -user 0 ! -type l -exec chown -h "$account" {} +
    chgrp "$group" "$runtime" && chmod 0755 "$runtime"
    # /run starts empty at each boot: the folder comes back for the account.
    if [ "$runtime" = /run/kavren ] && [ -d /etc/tmpfiles.d ]; then
      echo "d /run/kavren 0755 $account $group -" >/etc/tmpfiles.d/kavren.conf
    fi
  fi
  echo "install: $root belongs to the suite's account $account"
fi
if [ -n "${KAVREN_STATE:-}" ] || [ "$drives" = /var/lib/kavren/drives ]; then
  state=${KAVREN_STATE:-/var/lib/kavren}
  if mkdir -p "$state" 2>/dev/null && { [ -O "$state" ] || [ -n "$account_id" ]; }; then
    if have_group; then
      chgrp "$group" "$state" 2>/dev/null || true
    fi
    chmod u+rwx,g+rx,g-w,o-rwx "$state"
    if [ -x "$bin/KvReg" ] && ! KAVREN_STATE=$state "$bin/KvReg" query HKLM >/dev/null; then
      echo "install: the registry store in $state could not be opened" >&2
    fi
  fi
fi
if have_group; then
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
