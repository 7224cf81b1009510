# Shared by the Wine tests: environment, a fresh prefix per test, the
# product's registry entry, the installation directory, a private X server
# and bounded waits for windows, teardown on every exit path, and skipping
# when patch.exe or Wine is missing.
# Sourced by the test scripts; expects KURA_E2E_EXE_DIR and WINEPREFIX, and
# KURA_E2E_TEMPLATE (the prefix prefix.sh made) when WINEPREFIX is to be a
# fresh copy of it.
set -u

SKIP=77
WINE=${KURA_WINE:-/usr/lib/wine/wine64}
WINESERVER=${KURA_WINESERVER:-wineserver}

# Japanese Windows: the ANSI code page 932. Wine takes it from the Unix
# locale, which prefix.sh compiles into the prefix (the machine need not
# have it installed).
export LOCPATH="$WINEPREFIX/unix-locale"
export LANG=ja_JP.UTF-8
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

UNINSTALL_32='HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
PRODUCT='ミルトゥーナ'
INSTALL_WIN='C:\Games\ミルトゥーナ'
INSTALL_DIR="$WINEPREFIX/drive_c/Games/$PRODUCT"
FIXTURE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/fixtures/patch-e2e

# Limits, in seconds. A Wine program that does not end within its limit is
# killed and the test fails; nothing waits without one.
WINE_LIMIT=${KURA_E2E_WINE_LIMIT:-90}      # one run of a Wine program
# The whole script. A signal waits for the Wine program in the foreground,
# and the teardown takes its time: limit + WINE_LIMIT + 60 stays below
# ctest's TIMEOUT.
TEST_LIMIT=${KURA_E2E_TEST_LIMIT:-330}

FAILURES=0
E2E_PIDS=()        # Wine programs started in the background
E2E_XVFB_PID=
E2E_WATCHDOG_PID=

fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

# Runs on every exit, normal or not: nothing of the test outlives it.
e2e_teardown() {
  local status=$?
  trap - EXIT INT TERM
  [ -n "$E2E_WATCHDOG_PID" ] && kill "$E2E_WATCHDOG_PID" 2>/dev/null
  for pid in "${E2E_PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  timeout -k 2 20 "$WINESERVER" -k 2>/dev/null
  timeout -k 2 20 "$WINESERVER" -w 2>/dev/null
  if [ -n "$E2E_XVFB_PID" ]; then
    kill "$E2E_XVFB_PID" 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$E2E_XVFB_PID" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "$E2E_XVFB_PID" 2>/dev/null
  fi
  # A passing test leaves nothing behind; a failing one keeps its prefix to
  # look at (the next run starts from a fresh copy anyway).
  if [ "$status" -eq 0 ] && [ -n "${KURA_E2E_TEMPLATE:-}" ] && [ "$WINEPREFIX" != "$KURA_E2E_TEMPLATE" ]; then
    rm -rf "$WINEPREFIX"
  fi
  exit "$status"
}

finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

# The test's own prefix: a copy of the template, so that no test sees what
# another one left (registry, files, a running server).
e2e_fresh_prefix() {
  local template=${KURA_E2E_TEMPLATE:-}
  [ -n "$template" ] && [ "$WINEPREFIX" != "$template" ] || return 0
  if [ ! -f "$template/system.reg" ]; then
    echo "SKIP: Wine prefix $template was not set up"
    exit $SKIP
  fi
  timeout -k 2 20 "$WINESERVER" -k 2>/dev/null
  rm -rf "$WINEPREFIX"
  cp -a "$template" "$WINEPREFIX" || { echo "cannot copy $template"; exit 1; }
}

# Checks what the test needs, makes its prefix and arms the teardown and
# the watchdog that ends the script after TEST_LIMIT seconds.
e2e_require() {
  for exe in "$@"; do
    if [ ! -f "$KURA_E2E_EXE_DIR/$exe" ]; then
      echo "SKIP: $KURA_E2E_EXE_DIR/$exe is missing (build the mingw-x64 preset first)"
      exit $SKIP
    fi
  done
  if [ ! -x "$WINE" ]; then
    echo "SKIP: Wine loader $WINE is missing"
    exit $SKIP
  fi
  e2e_fresh_prefix
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "SKIP: Wine prefix $WINEPREFIX was not set up"
    exit $SKIP
  fi
  trap e2e_teardown EXIT
  # One server for the whole test: Wine programs started one after the other
  # then share it and its services instead of starting them each time.
  timeout -k 2 30 "$WINESERVER" -p >/dev/null 2>&1
  trap 'echo "FAIL: interrupted"; exit 1' INT TERM
  # Short sleeps: a killed watchdog leaves no long sleep holding the
  # output pipe that ctest waits on.
  local script=$$
  (
    end=$((SECONDS + TEST_LIMIT))
    while [ "$SECONDS" -lt "$end" ]; do sleep 1; done
    echo "FAIL: the test ran longer than ${TEST_LIMIT}s"
    kill -TERM "$script"
  ) &
  E2E_WATCHDOG_PID=$!
}

# A Wine program in the foreground, killed after WINE_LIMIT seconds; its
# exit status (124 when it was killed).
wine_run() {
  timeout -k 5 "$WINE_LIMIT" "$WINE" "$@"
}

# Command-line arguments reach Wine through the locale's charset, which this
# machine lacks for Japanese; registry texts with the product's name go
# through UTF-16 .reg files instead.
reg_import() {  # reg_import < text of a .reg file (UTF-8)
  local file="$WINEPREFIX/drive_c/import.reg"
  { printf '\xff\xfe'; { printf 'Windows Registry Editor Version 5.00\r\n\r\n'; sed 's/$/\r/'; } | iconv -f UTF-8 -t UTF-16LE; } >"$file"
  wine_run regedit /S 'C:\import.reg'
}

register_product() {  # register_product [INSTALL_LOCATION [DISPLAY_VERSION]]
  local location=${1:-$INSTALL_WIN} version=${2:-1.00}
  local escaped=${location//\\/\\\\}
  reg_import <<REG
[-$UNINSTALL_32\\$PRODUCT]

[$UNINSTALL_32\\$PRODUCT]
"DisplayName"="$PRODUCT"
"DisplayVersion"="$version"
"InstallLocation"="$escaped"
REG
}

unregister_product() {
  reg_import <<REG
[-$UNINSTALL_32\\$PRODUCT]
REG
}

# The product's "DisplayVersion" in the 32-bit view, empty when absent.
display_version() {
  local file="$WINEPREFIX/drive_c/export.reg"
  rm -f "$file"
  wine_run regedit /E 'C:\export.reg' "$UNINSTALL_32" >/dev/null 2>&1
  [ -f "$file" ] || return 0
  iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' | awk -v key="[$UNINSTALL_32\\$PRODUCT]" '
    /^\[/ { inside = ($0 == key) }
    inside && /^"DisplayVersion"=/ { sub(/^"DisplayVersion"="/, ""); sub(/"$/, ""); print }'
}

# A fresh installation: game.exe, an uninstall log naming it, and the data
# directory unless "nodata" is given.
make_installation() {
  rm -rf "$WINEPREFIX/drive_c/Games"
  mkdir -p "$INSTALL_DIR"
  [ "${1:-}" = nodata ] || mkdir -p "$INSTALL_DIR/data"
  printf 'MZ old game\n' >"$INSTALL_DIR/game.exe"
  printf '<?xml version="1.0" encoding="utf-8"?>\r\n<setup>\r\n<directory path="C:\\Games\\%s">\r\n<file path="game.exe"/>\r\n</directory>\r\n</setup>\r\n' \
    "$PRODUCT" >"$INSTALL_DIR/uninst.log"
}

# Number of <file> records naming $1 in the installation's uninst.log.
log_records() {
  grep -o "<file path=\"$1\"" "$INSTALL_DIR/uninst.log" | wc -l
}

files_applied() {
  cmp -s "$FIXTURE_DIR/readme.txt" "$INSTALL_DIR/readme.txt" &&
    cmp -s "$FIXTURE_DIR/data/level1.dat" "$INSTALL_DIR/data/level1.dat" &&
    [ -f "$INSTALL_DIR/empty.txt" ] && [ ! -s "$INSTALL_DIR/empty.txt" ]
}

nothing_applied() {
  [ ! -e "$INSTALL_DIR/readme.txt" ] && [ ! -e "$INSTALL_DIR/empty.txt" ] && [ ! -e "$INSTALL_DIR/data/level1.dat" ]
}

# --- Windows on a private X server ----------------------------------------

# Starts an X server of the test's own (a free display, chosen by the
# server itself) and waits up to 20 s for it. No window manager: Wine
# draws the frames (prefix.sh), and focus is set by hand (key).
start_display() {
  if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
    echo "SKIP: Xvfb or xdotool is missing"
    exit $SKIP
  fi
  local fifo
  fifo=$(mktemp -u) && mkfifo "$fifo" || { fail "no fifo for Xvfb"; finish; }
  # A key held longer than this by a slow xdotool must not repeat.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -ardelay 30000 3>"$fifo" >/dev/null 2>&1 &
  E2E_XVFB_PID=$!
  local number
  read -r -t 20 number <"$fifo"
  rm -f "$fifo"
  [ -n "${number:-}" ] || { fail "Xvfb did not start"; finish; }
  export DISPLAY=":$number"
  echo "X server on $DISPLAY"
}

# The id of the first visible window named exactly $1, or status 1.
find_window() {
  local id
  for id in $(timeout 10 xdotool search --onlyvisible --name . 2>/dev/null); do
    if [ "$(timeout 10 xdotool getwindowname "$id" 2>/dev/null)" = "$1" ]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

window_open() { find_window "$1" >/dev/null; }
window_closed() { ! find_window "$1" >/dev/null; }

# Prints the id of the visible window named exactly $1, polling up to $2 s
# (default 30).
wait_window() {
  local deadline=$((SECONDS + ${2:-30}))
  while :; do
    find_window "$1" && return 0
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.25
  done
}

# Waits up to $2 s (default 20) until no visible window is named $1.
wait_gone() {
  local deadline=$((SECONDS + ${2:-20}))
  while find_window "$1" >/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.25
  done
  return 0
}

# Without a window manager the X input focus must be set by hand, and Wine
# takes keys only for the window that has it: wait up to 10 s until it has,
# then let Wine catch up with the change before the keys go out.
key() {  # key WINDOW KEY...
  local window=$1 deadline=$((SECONDS + 10))
  shift
  until [ "$(timeout 10 xdotool getwindowfocus 2>/dev/null)" = "$window" ]; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "note: window $window did not take the focus"; break; }
    timeout 10 xdotool windowfocus "$window" 2>/dev/null
    sleep 0.25
  done
  sleep 0.5
  timeout 10 xdotool key --window "$window" "$@" 2>/dev/null
}

# Sends the keys in $3 (words) to window $2 until the command after them
# holds, checked for up to $1 s after each try; three tries. Only for keys
# that do no harm when they arrive twice (closing a box, Escape, a
# mnemonic): under load Wine has been seen to drop a key sent while it was
# still moving the activation between windows.
key_until() {  # key_until SECONDS WINDOW "KEYS" COMMAND...
  local limit=$1 window=$2 keys=$3 attempt deadline
  shift 3
  for attempt in 1 2 3; do
    # shellcheck disable=SC2086
    key "$window" $keys
    deadline=$((SECONDS + limit))
    while [ "$SECONDS" -lt "$deadline" ]; do
      "$@" && return 0
      sleep 0.25
    done
    echo "note: no effect of '$keys' after ${limit}s (try $attempt)"
  done
  return 1
}

# Clicks the point X,Y (dialog units) of dialog window $1 whose template is
# $2 x $3 dialog units. Pointer events go to the window under the pointer,
# whatever has the focus. The frame Wine draws: 3 pixels each side and a
# caption of about 20; the point is placed from the client area's bottom
# edge, so that an error in the caption height hardly moves it.
click_dialog() {  # click_dialog WINDOW WIDTH HEIGHT X Y
  local window=$1 width=$2 height=$3 x=$4 y=$5 WIDTH HEIGHT
  eval "$(timeout 10 xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=')"
  local client_w=$((WIDTH - 6)) client_h=$((HEIGHT - 26))
  local px=$((3 + x * client_w / width)) py=$((HEIGHT - 3 - (height - y) * client_h / height))
  timeout 10 xdotool mousemove --window "$window" "$px" "$py" click 1
}

# A picture of window $1 as $2 under $KURA_E2E_ARTIFACTS.
screenshot() {
  local dir=${KURA_E2E_ARTIFACTS:-$PWD/artifacts}
  mkdir -p "$dir"
  if timeout 20 import -window "$1" "$dir/$2"; then
    echo "saved $dir/$2"
  else
    echo "note: no screenshot $2"
  fi
}

# Starts a patch executable (default patch-e2e.exe; a name is looked up in
# KURA_E2E_EXE_DIR, an absolute path taken as it is) in the background with
# the log C:\gui.log and any further arguments; its pid in PATCH_PID.
start_patch() {  # start_patch [EXE [ARGUMENT...]]
  local exe=${1:-patch-e2e.exe}
  [ $# -gt 0 ] && shift
  case $exe in /*) ;; *) exe=$KURA_E2E_EXE_DIR/$exe ;; esac
  rm -f "$WINEPREFIX/drive_c/gui.log"
  "$WINE" "$exe" '/LOG=C:\gui.log' "$@" &
  PATCH_PID=$!
  E2E_PIDS+=("$PATCH_PID")
}

# The exit status of the program started last, waiting up to $1 s (default
# 20) for it to end; one still running then is killed (status 124), so that
# a lost key fails the test instead of hanging it.
patch_status() {
  local deadline=$((SECONDS + ${1:-20}))
  while kill -0 "$PATCH_PID" 2>/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "the program is still running: killing it"
      kill -KILL "$PATCH_PID" 2>/dev/null
      wait "$PATCH_PID" 2>/dev/null
      return 124
    fi
    sleep 0.25
  done
  wait "$PATCH_PID"
}

# --- All or nothing -------------------------------------------------------

# One digest over every name and every file's bytes under $1: two equal
# digests mean the same tree, byte for byte, with nothing added or lost.
tree_digest() {
  (cd "$1" && { find . -printf '%y %p\n' | LC_ALL=C sort; find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum; }) |
    sha256sum | cut -d' ' -f1
}

# Records the installation as it is now: every file, every uninst.log and
# "DisplayVersion"; installation_unchanged checks it against that.
save_installation() {
  SAVED_TREE=$(tree_digest "$INSTALL_DIR")
  SAVED_LOGS=$(cd "$INSTALL_DIR" && find . -name uninst.log -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
  SAVED_VERSION=$(display_version)
}

installation_unchanged() {
  local ok=0
  check "every file byte-identical to before" [ "$(tree_digest "$INSTALL_DIR")" = "$SAVED_TREE" ] || ok=1
  check "every uninst.log byte-identical" \
    [ "$(cd "$INSTALL_DIR" && find . -name uninst.log -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)" = "$SAVED_LOGS" ] || ok=1
  check "DisplayVersion unchanged ($SAVED_VERSION)" [ "$(display_version)" = "$SAVED_VERSION" ] || ok=1
  check "no patch file left behind" no_patch_leftovers || ok=1
  return $ok
}

# Nothing of the patcher's own (work folder, journal, backups, stages) in
# the installation.
no_patch_leftovers() {
  [ ! -e "$INSTALL_DIR/.kura-patch" ] && [ -z "$(find "$INSTALL_DIR" -name '*.kura-*' -print -quit)" ]
}

# Holds file $1 (relative to the installation directory) open without
# sharing in a Wine process of its own until release_file; waits up to 30 s
# until it holds it.
hold_file() {
  local ready="$WINEPREFIX/drive_c/hold.ready"
  rm -f "$ready" "$WINEPREFIX/drive_c/hold.release"
  (cd "$INSTALL_DIR" && exec "$WINE" "$KURA_E2E_EXE_DIR/hold_file.exe" "$1" 'C:\hold.ready' 'C:\hold.release') &
  HOLD_PID=$!
  E2E_PIDS+=("$HOLD_PID")
  local deadline=$((SECONDS + 30))
  until [ -e "$ready" ]; do
    kill -0 "$HOLD_PID" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# Ends the hold of hold_file; its exit status (0: it held until released).
release_file() {
  touch "$WINEPREFIX/drive_c/hold.release"
  local deadline=$((SECONDS + 20))
  while kill -0 "$HOLD_PID" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || { kill -KILL "$HOLD_PID" 2>/dev/null; break; }
    sleep 0.2
  done
  wait "$HOLD_PID"
}

# Runs "$@" when the script exits, before the teardown: for what the test
# set up outside its prefix (a mount). The exit status is kept.
e2e_on_exit() {
  E2E_EXIT_COMMAND=$*
  trap 'e2e_exit_status=$?; eval "$E2E_EXIT_COMMAND"; (exit $e2e_exit_status); e2e_teardown' EXIT
}

# Waits up to $1 s until the command after it holds.
wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Number of files in the patcher's work folder (backups and stages).
work_files() {
  find "$INSTALL_DIR/.kura-patch" -type f 2>/dev/null | wc -l
}

# --- Installations elsewhere ------------------------------------------------

# Makes the installation the folder at Windows path $1 on drive C:
# (INSTALL_WIN and INSTALL_DIR name it from then on).
use_installation() {
  INSTALL_WIN=$1
  local rest=${1#[Cc]:\\}
  INSTALL_DIR="$WINEPREFIX/drive_c/${rest//\\//}"
}

# An installation as make_installation makes it, at $INSTALL_DIR, its
# uninst.log naming $INSTALL_WIN; whatever stands beside it stays.
add_installation() {
  rm -rf "$INSTALL_DIR"
  mkdir -p "$INSTALL_DIR"
  [ "${1:-}" = nodata ] || mkdir -p "$INSTALL_DIR/data"
  printf 'MZ old game\n' >"$INSTALL_DIR/game.exe"
  printf '<?xml version="1.0" encoding="utf-8"?>\r\n<setup>\r\n<directory path="%s">\r\n<file path="game.exe"/>\r\n</directory>\r\n</setup>\r\n' \
    "$INSTALL_WIN" >"$INSTALL_DIR/uninst.log"
}

# The digest tree_digest would give for folder $1 with the files of folder
# $2 laid over it, and $1's own uninst.log files replaced by those found
# now in folder $3: the tree a patch of $2 should leave ($1 the saved
# installation, $3 the patched one, whose logs are checked apart).
patched_tree_digest() {  # patched_tree_digest BEFORE PATCH_TREE AFTER
  local expected
  expected=$(mktemp -d) || return 1
  cp -a "$1/." "$expected/" && cp -r "$2/." "$expected/" &&
    (cd "$3" && find . -name uninst.log -exec cp {} "$expected/{}" \;) &&
    tree_digest "$expected"
  rm -rf "$expected"
}

# patch.exe run with /S and its /LOG in the script's folder $WORK (C: path
# $WORK_WIN): STATUS and RUNLOG (the log, line ends as on Linux), the log
# also shown.
run_silent_logged() {  # run_silent_logged EXE
  rm -f "$WORK/run.log"
  wine_run "$1" /S "/LOG=$WORK_WIN\\run.log"
  STATUS=$?
  RUNLOG=$(tr -d '\r' <"$WORK/run.log" 2>/dev/null)
  sed 's/^/  | /' <<<"$RUNLOG"
}
run_log_has() { grep -qxF -- "$1" <<<"$RUNLOG"; }
run_log_matches() { grep -qE -- "$1" <<<"$RUNLOG"; }
