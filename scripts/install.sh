#!/usr/bin/env bash
# Lays out a drive tree for an installation from a build: the suite's
# programs go to c:\xav\bin under the names the suite starts them by
# (Kavren.exe, KvSysTray.exe, ...), the administration tools beside them.
#
#   scripts/install.sh [build-dir] [drives-root]
#     build-dir    default: build
#     drives-root  default: $KAVREN_DRIVES, else /var/lib/kavren/drives
#
# Run as root with the suite's own account (the machine's own drive tree,
# or KAVREN_ACCOUNT set), root does only what needs root and touches
# nothing that another account can change:
#   - it makes the suite's group and account, and adds the practice
#     system's account to the group;
#   - it makes the install root, the registry store's folder and the
#     runtime folder when they are missing, through folders that only root
#     may change (a link or another account's folder on the way is
#     refused), and gives each to the account;
#   - it writes its own files: root-owned copies of the programs in
#     $KAVREN_PREFIX/lib/kavren (default /usr/local), the administration
#     commands in $KAVREN_PREFIX/sbin, the tray's launcher and autostart
#     entry, and /etc/tmpfiles.d/kavren.conf;
#   - it gives the account, one name at a time and without walking the
#     tree, what desktop users' runs left there that the account cannot
#     take over itself (kavren-giveback).
# Everything below the install root, in the store and in the runtime folder
# is then laid out by scripts/install-tree.sh running as the account,
# which copies the programs from root's copies. Without an account (a
# developer's or a test's tree) the installing account lays out its own
# tree, as before.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build}
drives=${2:-${KAVREN_DRIVES:-/var/lib/kavren/drives}}

say() { echo "install: $*"; }
die() {
  echo "install: $*" >&2
  exit 1
}

[ -d "$build/bin" ] || die "no programs in $build/bin; build first (scripts/setup.sh)"
# Folders are named from the root: the tree's part runs in another folder.
absolute() {
  case $1 in
  /* | '') echo "$1" ;;
  *) echo "$(pwd)/$1" ;;
  esac
}
build=$(absolute "$build")
drives=$(absolute "$drives")

machine_tree=0
[ "$drives" = /var/lib/kavren/drives ] && machine_tree=1
state=
if [ -n "${KAVREN_STATE:-}" ] || [ $machine_tree = 1 ]; then
  state=$(absolute "${KAVREN_STATE:-/var/lib/kavren}")
fi
runtime=
if [ -n "${KAVREN_RUNTIME:-}" ] || [ $machine_tree = 1 ]; then
  runtime=$(absolute "${KAVREN_RUNTIME:-/run/kavren}")
fi
root=$drives/c/xav
bin=$root/bin
as_root=0
[ "$(id -u)" -eq 0 ] && as_root=1

# The suite's group: what the suite once gave "Everyone" goes to it (the
# practice system's account and the desktop users who run the tray program
# join it); other accounts get nothing. Made here when installing into the
# machine's own drive tree as root (or with KAVREN_MAKE_GROUP=1); a tree
# laid out elsewhere uses the group when the machine has it.
#   KAVREN_GROUP          the group (default kavren; a name or a number)
#   KAVREN_PRACTICE_USER  an account to add to it (the practice system's)
group=${KAVREN_GROUP:-kavren}
if [ $as_root = 1 ] && ! getent group "$group" >/dev/null &&
  { [ $machine_tree = 1 ] || [ "${KAVREN_MAKE_GROUP:-0}" = 1 ]; }; then
  groupadd --system "$group" && say "made the group $group"
fi
if [ -n "${KAVREN_PRACTICE_USER:-}" ] && getent group "$group" >/dev/null; then
  usermod -a -G "$group" "$KAVREN_PRACTICE_USER" &&
    say "$KAVREN_PRACTICE_USER joins $group"
fi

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
if [ -n "${KAVREN_ACCOUNT:-}" ] || [ $machine_tree = 1 ]; then
  if [ $as_root = 0 ]; then
    [ -z "${KAVREN_ACCOUNT:-}" ] || die "only root can give the suite to its account $account"
  else
    if ! getent passwd "$account" >/dev/null; then
      if ! getent group "$group" >/dev/null; then
        [[ ! $group =~ ^[0-9]+$ ]] || die "no group $group on this machine for the account $account"
        groupadd --system "$group" && say "made the group $group"
      fi
      # useradd fails at once while another one holds the account files.
      for try in 1 2 3 4 5; do
        useradd --system --gid "$group" --home-dir /nonexistent --no-create-home \
          --shell /usr/sbin/nologin --comment "Kavren suite" "$account" 2>/dev/null && break
        sleep "$try"
      done
      getent passwd "$account" >/dev/null || die "could not make the account $account"
      say "made the account $account (group $group)"
    fi
    account_id=$(id -u "$account")
    account_gid=$(id -g "$account")
    [ "$account_id" -ne 0 ] || die "the suite's account $account is root"
  fi
fi

# Root's own folder for the programs root runs: the administration
# commands, and the copies the account lays out the tree from.
#   KAVREN_PREFIX  default /usr/local: programs in lib/kavren, commands in sbin
own_files=0
if [ $as_root = 1 ] && { [ -n "$account_id" ] || [ -n "${KAVREN_PREFIX:-}" ]; }; then
  own_files=1
  prefix=$(absolute "${KAVREN_PREFIX:-/usr/local}")
  lib=$prefix/lib/kavren
  sbin=$prefix/sbin
fi

# Makes `folder` and the folders above it that are missing, going only
# through folders that nobody but root may change: real folders (no link)
# of root's, not writable by other accounts, or sticky (/tmp: nobody else
# may rename root's entries there). With `owner`, the folder is given to
# that account (and the group) once root made it or had it; a folder on the
# way that already is the account's ends the walk: what is below it is the
# account's to make (install-tree.sh). A link or another account's folder
# on the way is refused.
root_folder() { # folder [owner group]
  local folder=$1 owner=${2:-} owner_group=${3:-} path= full part uid mode n=0
  local -a parts=()
  IFS=/ read -r -a parts <<<"$folder"
  for part in "${parts[@]}"; do
    [ -z "$part" ] || parts[n++]=$part
  done
  parts=("${parts[@]:0:n}")
  full=$(printf '/%s' "${parts[@]}")
  for part in "${parts[@]}"; do
    [ "$part" != . ] && [ "$part" != .. ] || die "$folder: name the folder without . or .."
    path=$path/$part
    [ -e "$path" ] || [ -L "$path" ] || mkdir -m 0755 "$path" 2>/dev/null || die "could not make $path"
    [ ! -L "$path" ] || die "$path is a link: root installs only through folders that root alone may change"
    [ -d "$path" ] || die "$path is not a folder"
    read -r uid mode < <(stat -c '%u %a' "$path")
    if [ -n "$owner" ] && [ "$uid" = "$owner" ]; then
      return 0
    fi
    [ "$uid" -eq 0 ] || die "$path belongs to account $(id -nu "$uid" 2>/dev/null || echo "$uid"):" \
      "root installs only through folders that root alone may change"
    # Who may change the folder itself counts only on the way to it.
    if [ "$path" != "$full" ] && (((8#$mode & 8#022) != 0 && (8#$mode & 8#1000) == 0)); then
      die "$path may be changed by other accounts (mode $mode): root installs only through" \
        "folders that root alone may change"
    fi
  done
  if [ -n "$owner" ]; then
    chown -h "$owner:$owner_group" "$path" || die "could not give $path to account $owner"
  fi
}

# Writes a file of root's, in a folder of root's, whole: from standard input
# to a new name beside it, then renamed over the old one.
root_file() { # path mode
  local path=$1 mode=$2 tmp
  tmp=$(mktemp "$(dirname "$path")/.kavren.XXXXXX") || die "could not write $path"
  if ! cat >"$tmp" || ! chmod "$mode" "$tmp" || ! mv -fT "$tmp" "$path"; then
    rm -f "$tmp"
    die "could not write $path"
  fi
}

# The lines of standard input as they may reach root's terminal: the names
# in the tree are the suite's account's (and its group's) to choose, and a
# terminal obeys the control characters they may hold. Each of those
# becomes "\xNN"; tab stays, and so does UTF-8 text, but for the C1
# controls (U+0080 to U+009F) and bytes that are no UTF-8, each escaped.
printable() {
  local LC_ALL=C line out lead next byte low high i j n size
  local plain=$'*[! -~\t]*'
  while IFS= read -r line || [ -n "$line" ]; do
    # shellcheck disable=SC2053
    if [[ $line != $plain ]]; then
      printf '%s\n' "$line"
      continue
    fi
    out=
    n=${#line}
    for ((i = 0; i < n; i += size)); do
      printf -v lead '%d' "'${line:i:1}"
      size=1
      if ((lead == 9 || (lead >= 32 && lead < 127))); then
        out+=${line:i:1}
        continue
      fi
      next=0
      if ((lead >= 0xC2 && lead <= 0xDF)); then
        next=1
      elif ((lead >= 0xE0 && lead <= 0xEF)); then
        next=2
      elif ((lead >= 0xF0 && lead <= 0xF4)); then
        next=3
      fi
      for ((j = 1; j <= next; j++)); do
        ((i + j < n)) || break
        printf -v byte '%d' "'${line:i+j:1}"
        low=0x80 high=0xBF
        if ((j == 1)); then
          case $lead in
          194) low=0xA0 ;; # not U+0080 to U+009F, the C1 controls
          224) low=0xA0 ;;
          237) high=0x9F ;;
          240) low=0x90 ;;
          244) high=0x8F ;;
          esac
        fi
        ((byte >= low && byte <= high)) || break
      done
      if ((next > 0 && j > next)); then
        size=$((next + 1))
        out+=${line:i:size}
      else
        printf -v byte '\\x%02X' "$lead"
        out+=$byte
      fi
    done
    printf '%s\n' "$out"
  done
}

# Runs a command with what it prints made printable, its output and its
# errors each on their own way; the command's exit code.
printed() {
  { "$@" 2>&1 >&3 3>&- | printable >&2; } 3>&1 | printable
}

# Shell text for a value, quoted.
quoted() {
  local text=${1//"'"/"'\\''"}
  printf "'%s'" "$text"
}

# The settings of this installation, for the root-owned commands and the
# tray's launcher: an administrator's own settings still win.
settings() {
  local name value
  for name in KAVREN_DRIVES KAVREN_STATE KAVREN_RUNTIME KAVREN_GROUP; do
    case $name in
    KAVREN_DRIVES) value=$drives ;;
    KAVREN_STATE) value=$state ;;
    KAVREN_RUNTIME) value=$runtime ;;
    KAVREN_GROUP) value=${KAVREN_GROUP:-} ;;
    esac
    [ -z "$value" ] ||
      printf '[ -n "${%s:-}" ] || %s=%s\nexport %s\n' "$name" "$name" "$(quoted "$value")" "$name"
  done
}

# What root runs by hand: these, from root's own folder, never the files in
# c:\xav\bin, which the suite's account may change.
admin_commands=(KvReg KvService KvRegSetup KvScheduler KvCleanup KvBatch KvTrayAgent)
programs=(Kavren KvSysTray KvScheduler KvConfigure KvRegSetup KvCleanup KvExecProg KvReg kvqueue
  KvService KvBatch KvTrayAgent)

if [ $own_files = 1 ]; then
  root_folder "$lib"
  root_folder "$sbin"
  copied=()
  for program in "${programs[@]}"; do
    if [ -x "$build/bin/$program" ]; then
      install -m 0755 -o 0 -g 0 "$build/bin/$program" "$lib/$program" ||
        die "could not copy $program into $lib"
      copied+=("$program")
    fi
  done
  install -m 0644 -o 0 -g 0 "$here/scripts/install-tree.sh" "$lib/install-tree.sh" ||
    die "could not copy install-tree.sh into $lib"
  # Root's own helper, which gives desktop users' files back to the
  # account; it never goes into the tree.
  if [ -x "$build/bin/kavren-giveback" ]; then
    install -m 0755 -o 0 -g 0 "$build/bin/kavren-giveback" "$lib/kavren-giveback" ||
      die "could not copy kavren-giveback into $lib"
  fi
  say "${copied[*]:-nothing} into $lib (root's)"
  commands=()
  for command in "${admin_commands[@]}"; do
    [ -x "$lib/$command" ] || continue
    {
      echo "#!/bin/sh"
      echo "# Kavren's $command, root's own copy (scripts/install.sh): the one to run as root."
      settings
      echo "exec $(quoted "$lib/$command") \"\$@\""
    } | root_file "$sbin/$command" 0755
    commands+=("$command")
  done
  say "${commands[*]:-no command} into $sbin: run these as root, never the programs in $bin"

  # The tray program runs in a desktop session as whoever logs on; its file
  # is the account's to change, so the autostart entry starts it through
  # root's launcher, which never starts it for root.
  if [ -x "$lib/KvSysTray" ]; then
    {
      echo "#!/bin/sh"
      echo "# Starts Kavren's tray monitor in a desktop session (scripts/install.sh)."
      echo "# Its program is the suite's account's to change: root does not run it."
      echo "tray=$(quoted "$bin/KvSysTray.exe")"
      echo 'if [ "$(id -u)" -eq 0 ]; then'
      echo "  why=\"KvSysTray is not started for root: \$tray may be changed by the suite's account; log on as a member of the group $group\""
      echo '  echo "kavren-tray: $why" >&2'
      echo '  logger -t kavren-tray -p user.warning -- "$why" 2>/dev/null'
      echo '  exit 1'
      echo 'fi'
      settings
      echo 'exec "$tray" "$@"'
    } | root_file "$lib/kavren-tray" 0755
    entry=$(
      cat <<ENTRY
[Desktop Entry]
Type=Application
Name=Kavren Tray Monitor
Comment=Collects pathology results at the scheduled times and on request
Exec=$lib/kavren-tray
Terminal=false
X-GNOME-Autostart-enabled=true
ENTRY
    )
    echo "$entry" | root_file "$lib/KvSysTray.desktop" 0644
    say "KvSysTray.desktop into $lib: copy it to /etc/xdg/autostart (every user) or ~/.config/autostart (one user)"
    # An entry for every user that an earlier install had copied there
    # started the account's file directly.
    autostart=/etc/xdg/autostart/KvSysTray.desktop
    if [ -f "$autostart" ] && [ ! -L "$autostart" ] && [ -O "$autostart" ] &&
      grep -qF "$bin/KvSysTray.exe" "$autostart"; then
      echo "$entry" | root_file "$autostart" 0644
      say "$autostart now starts the tray through $lib/kavren-tray"
    fi
  fi
fi

# The top folders: made by root where missing, then the account's (or,
# without an account, the installing account's own).
if [ $as_root = 1 ]; then
  top_folders=()
  [ -z "$state" ] || top_folders+=("$state")
  [ -z "$runtime" ] || top_folders+=("$runtime")
  for folder in "${top_folders[@]}" "$root"; do
    if [ -n "$account_id" ]; then
      root_folder "$folder" "$account_id" "$account_gid"
    else
      root_folder "$folder"
    fi
  done
fi

# /run starts empty at each boot: the runtime folder and the named mutexes'
# folder come back for the account.
if [ -n "$account_id" ] && [ "$runtime" = /run/kavren ] && [ -d /etc/tmpfiles.d ]; then
  printf 'd /run/kavren 0755 %s %s -\nd /run/kavren/mutex 3770 %s %s -\n' \
    "$account" "$group" "$account" "$group" | root_file /etc/tmpfiles.d/kavren.conf 0644
fi

# The tree itself, laid out by its owner.
tree_env=(KAVREN_DRIVES="$drives" KAVREN_GROUP="$group"
  KAVREN_INSTALL_SERVICES="${KAVREN_INSTALL_SERVICES:-0}")
[ -z "$state" ] || tree_env+=(KAVREN_STATE="$state")
[ -z "$runtime" ] || tree_env+=(KAVREN_RUNTIME="$runtime")
if [ $own_files = 1 ] && [ -x "$lib/KvSysTray" ]; then
  tree_env+=(KAVREN_TRAY_ENTRY="$lib/KvSysTray.desktop")
fi
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -z "${!name:-}" ] || tree_env+=("$name=${!name}")
done
if [ -n "$account_id" ]; then
  # As the account: in a session of its own, without root's terminal, so
  # that nothing it runs can type into root's shell.
  as_account=(setsid -w setpriv --reuid="$account_id" --regid="$account_gid" --init-groups --
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/ "${tree_env[@]}")
  cd / || die "cannot change to /"
  "${as_account[@]}" test -r "$lib/install-tree.sh" </dev/null ||
    die "the account $account cannot read $lib: let it pass through the folders above"
  # What desktop users' runs of an earlier version left in the tree the
  # account takes back itself, but a file it cannot read (a secret key ring
  # of 0600) or a folder of theirs only root can give it. The account names
  # them; root's helper reaches each from the install root without walking
  # the tree or following a link, and hands over only a member's plain file
  # (one link) or folder (tools/giveback/GiveBack.h).
  if [ -x "$lib/kavren-giveback" ]; then
    "${as_account[@]}" bash "$lib/install-tree.sh" --unreadable "$lib" </dev/null 2>/dev/null |
      "$lib/kavren-giveback" "$root" "$account_id" "$group"
  fi
  printed "${as_account[@]}" bash "$lib/install-tree.sh" "$lib" </dev/null
  laid=$?
else
  source_folder=$build/bin
  [ $own_files = 0 ] || source_folder=$lib
  printed env "${tree_env[@]}" bash "$here/scripts/install-tree.sh" "$source_folder" </dev/null
  laid=$?
fi
[ "$laid" -eq 0 ] || die "the suite's files in $root were not all laid out (see above)"

if [ -n "$account_id" ]; then
  say "$root belongs to the suite's account $account"
fi

# The desktop users' tray programs ask the account for their runs and
# upgrades at a socket that systemd holds for it; the account's agent
# starts on the first request. Without systemd root starts it by hand
# (README, "The tray monitor on a desktop").
if [ -n "$account_id" ] && [ $machine_tree = 1 ] && [ $own_files = 1 ] &&
  [ -d /run/systemd/system ] && command -v systemctl >/dev/null && [ -x "$lib/KvTrayAgent" ]; then
  for unit in kavren-tray-agent.socket kavren-tray-agent.service; do
    sed -e "s/^\(User\|SocketUser\)=kavren\$/\1=$account/" \
      -e "s/^\(Group\|SocketGroup\)=kavren\$/\1=$group/" \
      "$here/platform/service/$unit" | root_file "/etc/systemd/system/$unit" 0644
  done
  # An agent that runs still has the program from before: it starts again
  # (a run under way gets its time to end first).
  if systemctl daemon-reload && systemctl enable -q --now kavren-tray-agent.socket &&
    systemctl try-restart kavren-tray-agent.service; then
    say "kavren-tray-agent.socket enabled: the desktop's tray programs ask $account for their runs"
  else
    echo "install: could not enable kavren-tray-agent.socket: the tray programs cannot ask for runs" >&2
    exit 1
  fi
fi

# The laboratory's broker: TLS and the practice's own account, which are
# settings under HKLM\SOFTWARE\Kavren (README, "Installation: the
# laboratory's broker"); nothing is built in for a broker off this machine.
kvreg=$bin/KvReg
[ $own_files = 0 ] || kvreg=$sbin/KvReg
say "for a laboratory's broker set BrokerUser, BrokerPassword and BrokerCaBundle" \
  "under HKLM\\SOFTWARE\\Kavren with $kvreg (see the README)"
