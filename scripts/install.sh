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

# The configuration editor reads and writes c:\xav\config and lists the keys
# in c:\xav\security; it creates neither folder itself.
if [ -x "$build/bin/KvConfigure" ]; then
  mkdir -p "$drives/c/xav/config" "$drives/c/xav/security"
fi
