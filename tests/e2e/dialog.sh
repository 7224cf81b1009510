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

# Dialog template sizes and points inside the buttons, in dialog units.
MAIN_SIZE="179 87"
START_BUTTON="91 73"
END_BUTTON="144 73"

runs_logged() { grep -c '^patch 1.01 started ' "$GUI_LOG" 2>/dev/null; }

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
  check "message box closed" key_until 10 "$box" Return window_closed "$BOX_TITLE"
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
  check "version dialog closed by OK" key_until 10 "$ABOUT" Return window_closed "$ABOUT_TITLE"
else
  fail "version dialog did not open"
fi
check "main dialog still open after the version dialog" window_open "$MAIN_TITLE"

# The start button clicked.
# shellcheck disable=SC2086
click_dialog "$MAIN" $MAIN_SIZE $START_BUTTON
close_outcome_box patch-not-installed.png
sleep 1
check "main dialog stays open" window_open "$MAIN_TITLE"
check "nothing written" nothing_applied
check "log: not installed" gui_log_has "result 1: ミルトゥーナはインストールされていません。"

# Enter: the start button is the default button.
register_product
check "Enter starts a run" key_until 15 "$MAIN" Return eval '[ "$(runs_logged)" -eq 2 ]'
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

# The end button (clicked) and Escape: the dialog ends with nothing changed.
for way in "end button" Escape; do
  echo "== $way: nothing changes"
  make_installation
  register_product
  cp "$INSTALL_DIR/uninst.log" "$WINEPREFIX/drive_c/uninst.before"
  start_patch
  if ! MAIN=$(wait_window "$MAIN_TITLE" 60); then
    fail "main dialog did not appear"
  elif [ "$way" = Escape ]; then
    check "dialog ended" key_until 10 "$MAIN" Escape window_closed "$MAIN_TITLE"
  else
    sleep 1
    # shellcheck disable=SC2086
    click_dialog "$MAIN" $MAIN_SIZE $END_BUTTON
    check "dialog ended" wait_gone "$MAIN_TITLE"
  fi
  patch_status
  check "exit code 0" [ $? -eq 0 ]
  check "nothing written" nothing_applied
  check "uninst.log untouched" cmp -s "$INSTALL_DIR/uninst.log" "$WINEPREFIX/drive_c/uninst.before"
  check "DisplayVersion unchanged" [ "$(display_version)" = "1.00" ]
  check "no run logged" [ ! -s "$GUI_LOG" ]
done

finish
