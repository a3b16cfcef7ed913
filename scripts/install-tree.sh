#!/usr/bin/env bash
# Lays out the suite's drive tree, its registry store and its runtime folder
# as their owner: scripts/install.sh runs it as the suite's own account
# (from root's copy in $KAVREN_PREFIX/lib/kavren), or as the installing
# account on a tree of its own. It copies the programs into c:\xav\bin,
# makes the folders, and gives them their modes, group and access lists.
# Whatever a member of the suite's group swaps in meanwhile, this process
# can do no more than the account itself may.
#
#   install-tree.sh <programs-folder>
#   install-tree.sh --unreadable <programs-folder>
#     lists (each name ended by a NUL byte, relative to the install root)
#     what other accounts left in the tree that this account cannot take
#     over itself, for root's kavren-giveback, and does nothing else.
# The environment names the tree (KAVREN_DRIVES), the group (KAVREN_GROUP),
# the store and runtime folders to lay out (KAVREN_STATE, KAVREN_RUNTIME,
# when set), whether to register the services (KAVREN_INSTALL_SERVICES=1),
# and root's autostart entry for the tray (KAVREN_TRAY_ENTRY), which then
# takes the place of one in c:\xav\bin.
#
# Every step is tried; one that fails is named, and the script ends with 1.
set -uo pipefail
umask 022

list_unreadable=0
if [ "${1:-}" = --unreadable ]; then
  list_unreadable=1
  shift
fi
src=$1
drives=$KAVREN_DRIVES
group=$KAVREN_GROUP
state=${KAVREN_STATE:-}
runtime=${KAVREN_RUNTIME:-}
me=$(id -u)
root=$drives/c/xav
bin=$root/bin

failed=0
say() { echo "install: $*"; }
fail() {
  echo "install: $*" >&2
  failed=1
}
# Runs a command; when it fails, says what did not happen.
try() { # what command...
  local what=$1
  shift
  "$@" || fail "could not $what"
}

have_group() {
  getent group "$group" >/dev/null || [[ $group =~ ^[0-9]+$ ]]
}

# What other accounts left where only the suite writes: files and folders
# of desktop users' runs of an earlier version (results, logs, copies, the
# key rings, downloads), below the install root. Left out are what a desktop
# user writes by design (its tray's and its editor's logs, the folder
# config: the configuration the editor saves in place, schedule.xml,
# LastRun.txt), the practice system's exchange folders (xfer), and bin and
# upgrade, where a file the account did not make is named for an
# administrator instead. Root's files are named below too. No link is
# followed or listed.
others() { # find's further tests and action
  find "$root" -mindepth 1 \( -path "$root/bin" -o -path "$root/upgrade" -o -path "$root/xfer" \
    -o -path "$root/config" \) -prune -o ! -user "$me" ! -user 0 ! -type l \
    ! -path "$root/log/KvSysTrayTool.*" ! -path "$root/log/KvConfigure.*" "$@" 2>/dev/null
}
if [ $list_unreadable = 1 ]; then
  # Folders too: this account cannot give itself another's folder.
  [ ! -d "$root" ] || others \( -type d -o \( -type f ! -readable \) \) -printf '%P\0'
  exit 0
fi

[ -r "$src" ] && [ -x "$src" ] || {
  fail "cannot read the programs in $src"
  exit 1
}

# The folders. A link standing at one of their names (the install root
# itself may be one, an administrator's choice) is removed and the folder
# made: nothing of the tree is reached through a link.
folders=(bin bin/dll upgrade temp content log)
[ ! -x "$src/KvConfigure" ] || folders+=(config security)
try "make $root" mkdir -p "$root"
for folder in "${folders[@]}"; do
  path=$root/$folder
  if [ -L "$path" ]; then
    try "remove the link at $path" rm -f "$path" && say "$path was a link: replaced by a folder"
  fi
  try "make $path" mkdir -p "$path"
done

# A file of the tree, whole: written under a new name beside it, then
# renamed over the old one (a link at its name is replaced, not followed).
put_file() { # from to mode
  local from=$1 to=$2 mode=$3 tmp
  tmp=$(mktemp "$(dirname "$to")/.$(basename "$to").XXXXXX") || return 1
  if cp "$from" "$tmp" && chmod "$mode" "$tmp" && mv -fT "$tmp" "$to"; then
    return 0
  fi
  rm -f "$tmp"
  return 1
}

installed=()
for program in Kavren KvSysTray KvScheduler KvConfigure KvRegSetup KvCleanup KvExecProg \
  KvReg kvqueue KvService KvBatch KvTrayAgent; do
  [ -x "$src/$program" ] && [ -f "$src/$program" ] || continue
  case $program in
  KvReg | kvqueue | KvService | KvBatch) name=$program ;;
  *) name=$program.exe ;;
  esac
  if put_file "$src/$program" "$bin/$name" 0750; then
    installed+=("$name")
  else
    fail "could not install $name into $bin"
  fi
done
say "${installed[*]:-nothing} into $bin"
# The install runs only programs it has just put in place: never one that
# was left in c:\xav\bin before.
installed_now() { # name
  local name
  for name in "${installed[@]}"; do
    [ "$name" != "$1" ] || return 0
  done
  return 1
}

# The tray monitor starts with a desktop session through an autostart
# entry. Root keeps it, with the launcher that never starts the tray
# program for root; one left here by an earlier install is removed, so that
# nobody copies it. On a tree of the installing account's own it is
# written here: copy it to /etc/xdg/autostart (every user) or
# ~/.config/autostart (one user).
entry=$bin/KvSysTray.desktop
if [ -n "${KAVREN_TRAY_ENTRY:-}" ]; then
  if [ -e "$entry" ] || [ -L "$entry" ]; then
    try "remove $entry" rm -f "$entry" &&
      say "removed $entry: the tray's autostart entry is $KAVREN_TRAY_ENTRY"
  fi
elif [ -x "$bin/KvSysTray.exe" ]; then
  text=$(
    cat <<ENTRY
[Desktop Entry]
Type=Application
Name=Kavren Tray Monitor
Comment=Collects pathology results at the scheduled times and on request
Exec=env KAVREN_DRIVES=$drives $bin/KvSysTray.exe
Terminal=false
X-GNOME-Autostart-enabled=true
ENTRY
  )
  if put_file <(echo "$text") "$entry" 0640; then
    say "KvSysTray.desktop into $bin"
  else
    fail "could not write $entry"
  fi
fi

# What other accounts left that this account can read it takes back: each
# copied under a new name beside it and renamed over it (the folders are
# the account's, sticky or not), so that it keeps its content, mode and
# times and has one owner again. What it cannot read, root's
# kavren-giveback has given it first (install.sh).
give_back() { # file
  local file=$1 tmp
  tmp=$(mktemp "$(dirname "$file")/.$(basename "$file").XXXXXX") || return 1
  if cp -P --preserve=mode,timestamps -- "$file" "$tmp" 2>/dev/null && [ -f "$tmp" ] &&
    [ ! -L "$tmp" ] && mv -fT -- "$tmp" "$file"; then
    return 0
  fi
  rm -f -- "$tmp"
  return 1
}
given=0
while IFS= read -r -d '' file; do
  ! give_back "$file" || given=$((given + 1))
done < <(others -type f -readable -print0)
[ $given = 0 ] || say "$given files that other accounts left in $root are the suite's account's again"
left=$(others \( -type f -o -type d \) -printf '%P\n' | head -c 1000000 | wc -l)
if [ "$left" -gt 0 ]; then
  say "WARNING - $left files or folders in $root still belong to other accounts (for example" \
    "$(others \( -type f -o -type d \) -printf '%P\n' | head -n 1 | cat -v)): they are left" \
    "for an administrator (see docs/platform.md, \"What root still does\")"
fi

# Modes, group and access lists. Owner and group only, also for a tree that
# an earlier version opened to every account; folders hand their group on
# (set-group-id) and, where the file system has access lists, their rights
# too. Only what this account owns is changed: files of other accounts that
# it did not take back above (a desktop user's tray log, say) stay as their
# owners left them.
#
# Where the group writes, the sticky bit keeps each entry to the account
# that made it (and the folder's owner): no member puts a link, or a file
# of its own, where the suite or another member made one. It stays off
# where one account replaces or removes what another made: config (the
# editor and the schedule dialog run as the desktop user), path/old,
# path/tmp, path/kept, path/outbox, xfer/ack, xfer/orders and xfer/orm_ack
# (see docs/platform.md, "Who may touch the suite's files"). The client's
# folder tree makes the rest.
for folder in log security path path/new path/process xfer xfer/txd xfer/rxd xfer/xml \
  xfer/xhtml temp content; do
  if [ -d "$root/$folder" ] && [ ! -L "$root/$folder" ] && [ -O "$root/$folder" ]; then
    try "set the sticky bit of $root/$folder" chmod +t "$root/$folder"
  fi
done
mine=(-user "$me" ! -type l)
if have_group; then
  try "give $root to the group $group" \
    find "$root" "${mine[@]}" ! -group "$group" -exec chgrp -h "$group" {} +
fi
try "take other accounts' rights in $root away" \
  find "$root" "${mine[@]}" -perm /o=rwx -exec chmod o-rwx {} +
try "open the folders of $root to the group" \
  find "$root" "${mine[@]}" -type d ! -perm -2070 -exec chmod g+rwxs {} +
# Access lists, where the file system has them.
acl=0
if command -v setfacl >/dev/null && setfacl -m d:o::--- "$root" 2>/dev/null; then
  acl=1
  try "give the folders of $root their inherited rights" \
    find "$root" "${mine[@]}" -type d -exec setfacl -m d:u::rwx,d:g::rwx,d:o::---,d:m::rwx {} +
fi
# What the suite's own account runs (programs, libraries, upgrades), and the
# root above them, where a renamed folder could take the program folder's
# place, only the owner writes; the group reads and runs. An earlier
# version let the group write them too: their lists are replaced whole
# (named entries included) and their files lose the group's write right.
owner_writes() { # folder, then find's depth limits
  local folder=$1
  shift
  if [ $acl = 1 ]; then
    try "clear the access lists in $folder" find "$folder" "$@" "${mine[@]}" -exec setfacl -b {} +
  fi
  try "take the group's write right in $folder away" \
    find "$folder" "$@" "${mine[@]}" -perm /g=w -exec chmod g-w {} +
  try "make the folders of $folder the owner's to write" \
    find "$folder" "$@" "${mine[@]}" -type d -exec chmod 2750 {} +
  if [ $acl = 1 ]; then
    try "give the folders of $folder their inherited rights" \
      find "$folder" "$@" "${mine[@]}" -type d -exec setfacl -m d:u::rwx,d:g::r-x,d:o::---,d:m::r-x {} +
  fi
}
owner_writes "$root" -maxdepth 0
owner_writes "$bin"
owner_writes "$root/upgrade"
# Files there that this account did not make are not the suite's: they are
# left for an administrator to look at (the scheduler does not run
# programs of other accounts).
find "$bin" "$root/upgrade" ! -user "$me" -printf \
  'install: WARNING - %p belongs to %u, not to the installing account\n'
# What root owns in the tree (an installation from before the suite's own
# account) the account cannot lay out: an administrator hands it over.
if [ "$me" -ne 0 ]; then
  find "$root" -user 0 -printf '%p\n' 2>/dev/null | head -n 1 | while read -r first; do
    say "WARNING - $first (and maybe more in $root) belongs to root, not to the suite's" \
      "account: it is left as it is (see docs/platform.md, \"The suite's own account\")"
  done
fi
# The group writes temp, but nobody removes or replaces another's file
# (sticky bit).
try "share $root/temp with the group" chmod 3770 "$root/temp"
# Secrets: the copies of the configuration and the keys are never writable
# by the group.
secret_folders=()
for folder in log security; do
  [ ! -d "$root/$folder" ] || secret_folders+=("$root/$folder")
done
[ ${#secret_folders[@]} = 0 ] ||
  try "keep the group from changing the keys and the configuration's copies" \
    find "${secret_folders[@]}" -maxdepth 1 "${mine[@]}" -type f -perm /g=w \
    \( -name 'Config_*.xml' -o -path "$root/security/*" \) -exec chmod g-w {} +
# The site's secret key ring is the account's alone.
secring=$root/security/secring.pgp
if [ -f "$secring" ] && [ ! -L "$secring" ] && [ -O "$secring" ]; then
  [ $acl = 0 ] || try "keep $secring to the suite's account" setfacl -b "$secring"
  try "keep $secring to the suite's account" chmod 0600 "$secring"
fi
# The configuration itself the practice's staff edit and save in the
# editor, as the desktop user: the group reads and writes it, nobody else.
config=$root/config/KavrenConfig.xml
if [ -f "$config" ] && [ ! -L "$config" ]; then
  if [ -O "$config" ]; then
    ! have_group || try "give $config to the group $group" chgrp "$group" "$config"
    # Its access list, where it has one, says the same as its mode.
    [ $acl = 0 ] || try "let the group save $config" setfacl -m u::rw,g::rw,o::--- "$config"
    try "let the group save $config" chmod 0660 "$config"
  else
    say "WARNING - $config belongs to $(stat -c %U "$config"), not to the installing" \
      "account: its rights are left as they are"
  fi
fi
# The registry store ($KAVREN_STATE/registry.db): written by its owner,
# read by the group (the tray program and the editor read their settings
# as the desktop user), nothing for other accounts. Its folder is the
# owner's alone to write. Opened once here by its owner, the store is made
# (or an earlier version's put right) and leaves the files beside it
# through which readers that may not write follow the writers.
if [ -n "$state" ]; then
  try "make $state" mkdir -p "$state"
  if [ -O "$state" ] && [ ! -L "$state" ]; then
    ! have_group || try "give $state to the group $group" chgrp "$group" "$state"
    try "make $state the owner's to write" chmod u+rwx,g+rx,g-w,o-rwx "$state"
    if installed_now KvReg && ! KAVREN_STATE=$state "$bin/KvReg" query HKLM >/dev/null; then
      fail "the registry store in $state could not be opened"
    fi
  else
    say "WARNING - $state is not the installing account's: the registry store is left as it is"
  fi
fi

# The runtime folder: the account's, 0755 as systemd makes it, with the
# named mutexes' folder, which the tray program (the desktop user) and the
# services share.
if [ -n "$runtime" ]; then
  try "make $runtime" mkdir -p "$runtime"
  if [ -O "$runtime" ] && [ ! -L "$runtime" ]; then
    ! have_group || try "give $runtime to the group $group" chgrp "$group" "$runtime"
    try "open $runtime to every account" chmod 0755 "$runtime"
    mutex=$runtime/mutex
    if [ -L "$mutex" ]; then
      try "remove the link at $mutex" rm -f "$mutex" && say "$mutex was a link: replaced by a folder"
    fi
    try "make $mutex" mkdir -p "$mutex"
    if [ -O "$mutex" ]; then
      ! have_group || try "give $mutex to the group $group" chgrp "$group" "$mutex"
      try "share $mutex with the group" chmod 3770 "$mutex"
    fi
  else
    say "WARNING - $runtime is not the installing account's: it is left as it is"
  fi
fi

# The services' entries in the service database, when asked for
# (KAVREN_INSTALL_SERVICES=1): the scheduler and the log purge. Registered
# from c:\xav\bin, so the service database names the programs there, which
# upgrades replace. The folders they work in are the client's folder tree,
# which the client makes with its shared access list on its first run. On
# a real installation systemd then starts them
# (platform/service/kavren-service@.service, instances KvScheduler and
# KvCleanUp).
if [ "${KAVREN_INSTALL_SERVICES:-0}" = 1 ]; then
  for service in KvScheduler KvCleanup; do
    installed_now "$service.exe" || continue
    if ! out=$("$bin/$service.exe" -i 2>&1); then
      fail "could not register $service.exe: $out"
    else
      echo "$out" | grep -v '^ERROR - Log file cannot be created' | tail -n 1
    fi
  done
fi

if have_group; then
  say "$root is for its owner and the group $group only"
else
  say "$root is for its owner and its group only (no group $group on this machine;" \
    "make it and run the install again, or set KAVREN_GROUP)"
fi
exit $failed
