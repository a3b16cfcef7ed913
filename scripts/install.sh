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
