#!/bin/bash
# The dialog on a private X server: the start button with the product not
# installed (the dialog stays open) and then installed, the version dialog
# from the system menu, the end button and Escape. Screenshots of both
# dialogs and of the outcome boxes go to $KURA_E2E_ARTIFACTS. Every wait has
# a limit; lib.sh tears everything down on any exit.
source "$(dirname "$0")/lib.sh"
e2e_require patch-e2e.exe
start_display

MAIN_TITLE='ミルトゥーナ'
ABOUT_TITLE='ミルトゥーナパッチのバージョン'
BOX_TITLE='patch-e2e'   # the executable's name without extension
GUI_LOG="$WINEPREFIX/drive_c/gui.log"

gui_log_has() { tr -d '\r' <"$GUI_LOG" 2>/dev/null | grep -qxF -- "$1"; }

# Waits for the outcome box, takes its picture as $1 and closes it.
close_outcome_box() {
  local box
  if ! box=$(wait_window "$BOX_TITLE" 30); then
    fail "no message box after the start button"
    return
  fi
  echo "ok: message box shown"
  sleep 0.5
  screenshot "$box" "$1"
  key "$box" Return
  check "message box closed" wait_gone "$BOX_TITLE"
}

echo "== start pressed with the product not installed, then installed"
unregister_product
make_installation
start_patch
MAIN=$(wait_window "$MAIN_TITLE" 60) || { fail "main dialog did not appear"; finish; }
echo "ok: main dialog shown"
sleep 1
screenshot "$MAIN" patch-main-dialog.png

# System menu, last item: the version dialog.
key "$MAIN" alt+space
sleep 1
key "$MAIN" Up Return
if ABOUT=$(wait_window "$ABOUT_TITLE" 15); then
  echo "ok: version dialog opened from the system menu"
  sleep 1
  screenshot "$ABOUT" patch-version-dialog.png
  key "$ABOUT" Return
  check "version dialog closed by OK" wait_gone "$ABOUT_TITLE"
else
  fail "version dialog did not open"
fi
check "main dialog still open after the version dialog" window_open "$MAIN_TITLE"

key "$MAIN" Return
close_outcome_box patch-not-installed.png
sleep 1
check "main dialog stays open" window_open "$MAIN_TITLE"
check "nothing written" nothing_applied
check "log: not installed" gui_log_has "result 1: ミルトゥーナはインストールされていません。"

register_product
key "$MAIN" Return
close_outcome_box patch-applied.png
check "main dialog ended after the patch" wait_gone "$MAIN_TITLE"
patch_status
check "exit code 0" [ $? -eq 0 ]
check "files written" files_applied
check "game.exe kept" grep -q "MZ old game" "$INSTALL_DIR/game.exe"
check "uninst.log: readme.txt recorded" [ "$(log_records readme.txt)" -eq 1 ]
check "uninst.log: empty.txt recorded" [ "$(log_records empty.txt)" -eq 1 ]
check "uninst.log: game.exe kept" [ "$(log_records game.exe)" -eq 1 ]
check "DisplayVersion 1.01" [ "$(display_version)" = "1.01" ]
# Each press is one run in the log: the not-installed one, then the patch.
run_results() { tr -d '\r' <"$GUI_LOG" | sed -nE 's/^(patch 1\.01 started|result [0-9]+):?.*/\1/p' | paste -sd,; }
check "log: two runs, not installed and then applied" \
  [ "$(run_results)" = "patch 1.01 started,result 1,patch 1.01 started,result 0" ]
check "log: installation directory" gui_log_has "installation directory: C:\\Games\\ミルトゥーナ\\"
for f in 'data\level1.dat' 'empty.txt' 'readme.txt'; do
  check "log: written $f" gui_log_has "written: C:\\Games\\ミルトゥーナ\\$f"
done

# The end button (focus moves from the start button to it) and Escape:
# the dialog ends with nothing changed.
for way in "end button:Tab space" "Escape:Escape"; do
  echo "== ${way%%:*}: nothing changes"
  make_installation
  register_product
  cp "$INSTALL_DIR/uninst.log" "$WINEPREFIX/drive_c/uninst.before"
  start_patch
  if MAIN=$(wait_window "$MAIN_TITLE" 60); then
    # shellcheck disable=SC2086
    key "$MAIN" ${way#*:}
    check "dialog ended" wait_gone "$MAIN_TITLE"
  else
    fail "main dialog did not appear"
  fi
  patch_status
  check "exit code 0" [ $? -eq 0 ]
  check "nothing written" nothing_applied
  check "uninst.log untouched" cmp -s "$INSTALL_DIR/uninst.log" "$WINEPREFIX/drive_c/uninst.before"
  check "DisplayVersion unchanged" [ "$(display_version)" = "1.00" ]
  check "no run logged" [ ! -s "$GUI_LOG" ]
done

finish
