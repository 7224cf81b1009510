#!/bin/bash
# A patch made by `kura build-patch` at test time, run under Wine: the stub is
# the x86_64 patch.exe of the mingw-x64 build (carrying an empty archive),
# the patch data the tree fixtures/patch-e2e.
#
#   build_patch.sh silent KURA     patch /S, registered and not
#   build_patch.sh dialog KURA     the start button (開始) pressed; run by xvfb-run
#   build_patch.sh resources KURA  Wine's resource loader and version API read
#                                  the patch (resource_probe.exe)
#
# Every Wine run has a time limit, and the prefix's server is stopped on
# every way out.
source "$(dirname "$0")/lib.sh"
MODE=${1:?mode: silent, dialog or resources}
KURA=${2:?path of the native kura binary}
e2e_require patch.exe resource_probe.exe
[ -x "$KURA" ] || { echo "FAIL: kura binary $KURA is missing"; exit 1; }

trap 'wineserver -k 2>/dev/null || true' EXIT

RUN_LIMIT=120              # seconds any one Wine run may take
WORK="$WINEPREFIX/drive_c/build-patch"
WORK_WIN='C:\build-patch'
PATCH_NAME=built-patch     # also the title of its message boxes
PATCH="$WORK/$PATCH_NAME.exe"

# kura runs without the prefix's compiled locale: glibc keeps an allocation
# for LOCPATH that LeakSanitizer reports at exit.
run_kura() { env -u LOCPATH LANG=C.UTF-8 timeout 60 "$KURA" "$@"; }

# The patch, its stub and the archive it must carry, made afresh.
rm -rf "$WORK"
mkdir -p "$WORK"
cp "$KURA_E2E_EXE_DIR/patch.exe" "$WORK/stub.exe"
if ! run_kura build-patch --stub "$WORK/stub.exe" --from "$FIXTURE_DIR" -o "$PATCH" ||
   ! run_kura create "$WORK/expected.kar" "$FIXTURE_DIR" -q; then
  fail "kura build-patch / kura create"
  finish
fi
echo "ok: $PATCH_NAME.exe built from $(basename "$KURA_E2E_EXE_DIR")/patch.exe and $FIXTURE_DIR"

run_silent() {  # run_silent [OPTION...]: runs the patch with /S and the log run.log
  rm -f "$WORK/run.log"
  timeout "$RUN_LIMIT" "$WINE" "$PATCH" /S "/LOG=$WORK_WIN\\run.log" "$@"
  STATUS=$?
  RUNLOG=$(tr -d '\r' <"$WORK/run.log" 2>/dev/null)
}

log_has() { grep -qxF -- "$1" <<<"$RUNLOG"; }

silent() {
  echo "== /S with the product registered"
  make_installation
  register_product
  check "DisplayVersion 1.00 before" [ "$(display_version)" = "1.00" ]
  run_silent
  check "exit code 0" [ "$STATUS" -eq 0 ]
  check "files written" files_applied
  check "game.exe kept" grep -q "MZ old game" "$INSTALL_DIR/game.exe"
  check "log: outcome" log_has "result 0: パッチを適用しました。"
  check "log: installation directory" log_has "installation directory: C:\\Games\\ミルトゥーナ\\"
  for f in 'data\level1.dat' 'empty.txt' 'readme.txt'; do
    check "log: written $f" log_has "written: C:\\Games\\ミルトゥーナ\\$f"
  done
  check "log: three files" [ "$(grep -c '^written: ' <<<"$RUNLOG")" -eq 3 ]
  check "uninst.log: readme.txt recorded" [ "$(log_records readme.txt)" -eq 1 ]
  check "uninst.log: empty.txt recorded" [ "$(log_records empty.txt)" -eq 1 ]
  check "uninst.log: game.exe kept" [ "$(log_records game.exe)" -eq 1 ]
  check "DisplayVersion 1.01" [ "$(display_version)" = "1.01" ]

  echo "== /S with the product not installed"
  unregister_product
  make_installation
  run_silent
  check "exit code 1" [ "$STATUS" -eq 1 ]
  check "log: outcome" log_has "result 1: ミルトゥーナはインストールされていません。"
  check "nothing written" nothing_applied
}

# The id of the visible window named exactly $1, waiting up to $2 seconds.
wait_window() {
  local name=$1 limit=$((${2:-30} * 4)) id
  for ((i = 0; i < limit; i++)); do
    for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      if [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$name" ]; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.25
  done
  return 1
}

wait_gone() {  # wait_gone NAME [SECONDS]
  for ((i = 0; i < ${2:-20} * 4; i++)); do
    wait_window "$1" 0 >/dev/null || return 0
    sleep 0.25
  done
  return 1
}

# Without a window manager the input focus is set by hand; Wine takes keys
# only for the window that has it.
key() {  # key WINDOW KEY
  for ((i = 0; i < 40; i++)); do
    xdotool windowfocus "$1" 2>/dev/null
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && break
    sleep 0.25
  done
  sleep 0.5
  xdotool key --window "$1" "$2" 2>/dev/null
}

dialog() {
  local artifacts=${KURA_E2E_ARTIFACTS:-$PWD/artifacts} main box pid status
  mkdir -p "$artifacts"
  echo "== the start button pressed"
  make_installation
  register_product
  timeout "$RUN_LIMIT" "$WINE" "$PATCH" "/LOG=$WORK_WIN\\gui.log" &
  pid=$!
  if ! main=$(wait_window "$PRODUCT" 60); then
    fail "main dialog did not appear"
    kill "$pid" 2>/dev/null
    wait "$pid"
    return
  fi
  echo "ok: main dialog shown"
  sleep 1
  import -window "$main" "$artifacts/built-patch-dialog.png" && echo "saved $artifacts/built-patch-dialog.png"
  # Return presses the default button, 開始.
  key "$main" Return
  # Wine may hand the key to the outcome box as well and close it at once;
  # the run is then judged by its end, exit code and logs.
  if box=$(wait_window "$PATCH_NAME" 20); then
    echo "ok: outcome box shown"
    key "$box" Return
  else
    echo "note: the outcome box was closed before it was seen"
  fi
  check "main dialog ended after the patch" wait_gone "$PRODUCT"
  # Bounded by timeout(1): a window left open ends the run with 124.
  wait "$pid"
  status=$?
  check "exit code 0" [ "$status" -eq 0 ]
  check "files written" files_applied
  check "uninst.log: readme.txt recorded" [ "$(log_records readme.txt)" -eq 1 ]
  check "DisplayVersion 1.01" [ "$(display_version)" = "1.01" ]
  check "log: applied once" [ "$(grep -c "^result 0: パッチを適用しました。" "$WORK/gui.log" 2>/dev/null)" = 1 ]
}

resources() {
  echo "== Wine's resource loader reads the patch"
  timeout "$RUN_LIMIT" "$WINE" "$KURA_E2E_EXE_DIR/resource_probe.exe" \
    "$WORK_WIN\\$PATCH_NAME.exe" "$WORK_WIN\\stub.exe" "$WORK_WIN\\expected.kar"
  check "resource_probe.exe: every check passed" [ $? -eq 0 ]
}

case $MODE in
  silent | dialog | resources) "$MODE" ;;
  *) fail "unknown mode $MODE" ;;
esac
finish
