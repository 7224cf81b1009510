#!/bin/bash
# A patch made by `kura build-patch` at test time, run under Wine: the stub is
# the x86_64 patch.exe of the mingw-x64 build (carrying an empty archive),
# the patch data the tree fixtures/patch-e2e.
#
#   build_patch.sh silent KURA     patch /S, registered and not
#   build_patch.sh dialog KURA     the start button (開始) clicked on a private
#                                  X server
#   build_patch.sh resources KURA  Wine's resource loader and version API read
#                                  the patch (resource_probe.exe)
#
# Every wait has a limit; lib.sh tears everything down on any exit.
source "$(dirname "$0")/lib.sh"
MODE=${1:?mode: silent, dialog or resources}
KURA=${2:?path of the native kura binary}
case $MODE in
  silent | dialog) e2e_require patch.exe ;;
  resources) e2e_require patch.exe resource_probe.exe ;;
  *) echo "FAIL: unknown mode $MODE"; exit 1 ;;
esac
[ -x "$KURA" ] || { echo "FAIL: kura binary $KURA is missing"; exit 1; }

WORK="$WINEPREFIX/drive_c/build-patch"
WORK_WIN='C:\build-patch'
PATCH_NAME=built-patch     # also the title of its message boxes
PATCH="$WORK/$PATCH_NAME.exe"

# kura runs without the prefix's compiled locale: glibc keeps an allocation
# for LOCPATH that LeakSanitizer reports at exit.
run_kura() { env -u LOCPATH LANG=C.UTF-8 timeout -k 5 60 "$KURA" "$@"; }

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

run_silent() {  # runs the patch with /S and the log run.log
  rm -f "$WORK/run.log"
  wine_run "$PATCH" /S "/LOG=$WORK_WIN\\run.log"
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

# Dialog template size and a point inside the start button, in dialog units.
MAIN_SIZE="179 87"
START_BUTTON="91 73"
GUI_LOG="$WINEPREFIX/drive_c/gui.log"

dialog() {
  local main box
  start_display
  echo "== the start button clicked"
  make_installation
  register_product
  start_patch "$PATCH"
  main=$(wait_window "$PRODUCT" 60) || { fail "main dialog did not appear"; return; }
  echo "ok: main dialog shown"
  sleep 1
  screenshot "$main" built-patch-dialog.png
  # shellcheck disable=SC2086
  click_dialog "$main" $MAIN_SIZE $START_BUTTON
  if box=$(wait_window "$PATCH_NAME" 30); then
    echo "ok: outcome box shown"
    sleep 0.5
    screenshot "$box" built-patch-applied.png
    check "outcome box closed" key_until 10 "$box" Return window_closed "$PATCH_NAME"
  else
    fail "no message box after the start button"
  fi
  check "main dialog ended after the patch" wait_gone "$PRODUCT"
  patch_status
  check "exit code 0" [ $? -eq 0 ]
  check "files written" files_applied
  check "uninst.log: readme.txt recorded" [ "$(log_records readme.txt)" -eq 1 ]
  check "DisplayVersion 1.01" [ "$(display_version)" = "1.01" ]
  check "log: applied once" [ "$(tr -d '\r' <"$GUI_LOG" 2>/dev/null | grep -c '^result 0: パッチを適用しました。$')" = 1 ]
}

resources() {
  echo "== Wine's resource loader reads the patch"
  wine_run "$KURA_E2E_EXE_DIR/resource_probe.exe" \
    "$WORK_WIN\\$PATCH_NAME.exe" "$WORK_WIN\\stub.exe" "$WORK_WIN\\expected.kar"
  check "resource_probe.exe: every check passed" [ $? -eq 0 ]
}

"$MODE"
finish
