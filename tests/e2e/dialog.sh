#!/bin/bash
# The dialog under an X server (run by xvfb-run): the start button with the
# product not installed (the dialog stays open) and then installed, the
# version dialog from the system menu, and the end button. Screenshots of
# both dialogs go to $KURA_E2E_ARTIFACTS.
source "$(dirname "$0")/lib.sh"
e2e_require patch-e2e.exe
ARTIFACTS=${KURA_E2E_ARTIFACTS:-$PWD/artifacts}
mkdir -p "$ARTIFACTS"

MAIN_TITLE='ミルトゥーナ'
ABOUT_TITLE='ミルトゥーナパッチのバージョン'
BOX_TITLE='patch-e2e'   # the executable's name without extension

# Prints the id of the visible window named exactly $1, waiting up to $2 s.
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

# Waits until no visible window is named $1.
wait_gone() {
  for ((i = 0; i < ${2:-20} * 4; i++)); do
    wait_window "$1" 0 >/dev/null || return 0
    sleep 0.25
  done
  return 1
}

# Without a window manager the X input focus must be set by hand, and Wine
# takes keys only for the window that has it: wait until it has, then let
# Wine catch up with the change before the key goes out.
key() {
  for ((i = 0; i < 40; i++)); do
    xdotool windowfocus "$1" 2>/dev/null
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && break
    sleep 0.25
  done
  sleep 0.5
  xdotool key --window "$1" "$2" 2>/dev/null
}

start_patch() {
  rm -f "$WINEPREFIX/drive_c/gui.log"
  "$WINE" "$KURA_E2E_EXE_DIR/patch-e2e.exe" '/LOG=C:\gui.log' &
  PATCH_PID=$!
}

# The exit status; a patch.exe still showing a window is killed first, so
# that a lost key fails the test instead of hanging it.
patch_status() {
  if wait_window "$MAIN_TITLE" 1 >/dev/null || wait_window "$BOX_TITLE" 1 >/dev/null; then
    echo "patch.exe still has a window open: killing it"
    kill "$PATCH_PID" 2>/dev/null
  fi
  wait "$PATCH_PID"
}

echo "== start pressed with the product not installed, then installed"
unregister_product
make_installation
start_patch
MAIN=$(wait_window "$MAIN_TITLE" 60) || { fail "main dialog did not appear"; finish; }
echo "ok: main dialog shown"
sleep 1
import -window "$MAIN" "$ARTIFACTS/patch-main-dialog.png" && echo "saved $ARTIFACTS/patch-main-dialog.png"

# System menu, last item: the version dialog.
key "$MAIN" alt+space
sleep 1
key "$MAIN" Up
key "$MAIN" Return
if ABOUT=$(wait_window "$ABOUT_TITLE" 10); then
  echo "ok: version dialog opened from the system menu"
  sleep 1
  import -window "$ABOUT" "$ARTIFACTS/patch-version-dialog.png" && echo "saved $ARTIFACTS/patch-version-dialog.png"
  key "$ABOUT" Return
  check "version dialog closed by OK" wait_gone "$ABOUT_TITLE"
else
  fail "version dialog did not open"
fi

key "$MAIN" Return
if BOX=$(wait_window "$BOX_TITLE" 10); then
  echo "ok: message box shown"
  sleep 0.5
  import -window "$BOX" "$ARTIFACTS/patch-not-installed.png"
  key "$BOX" Return
  check "message box closed" wait_gone "$BOX_TITLE"
else
  fail "no message box after the start button"
fi
sleep 1
check "main dialog stays open" eval 'wait_window "$MAIN_TITLE" 2 >/dev/null'
check "nothing written" nothing_applied
check "log: not installed" grep -q "result 1: ミルトゥーナはインストールされていません。" "$WINEPREFIX/drive_c/gui.log"

register_product
key "$MAIN" Return
# Under load Wine has been seen to hand the press's key event to the
# outcome box too, closing it before it could be found; the outcome is then
# judged by the dialog's end, the exit code and the log.
if BOX=$(wait_window "$BOX_TITLE" 20); then
  import -window "$BOX" "$ARTIFACTS/patch-applied.png"
  key "$BOX" Return
else
  echo "note: the outcome box was closed before it was seen"
fi
check "main dialog ended after the patch" wait_gone "$MAIN_TITLE"
patch_status
check "exit code 0" [ $? -eq 0 ]
check "files written" files_applied
check "uninst.log: readme.txt recorded" [ "$(log_records readme.txt)" -eq 1 ]
check "DisplayVersion 1.01" [ "$(display_version)" = "1.01" ]
check "log: applied once" [ "$(grep -c "^result 0: パッチを適用しました。" "$WINEPREFIX/drive_c/gui.log")" -eq 1 ]

echo "== end button (Escape): nothing changes"
make_installation
register_product
cp "$INSTALL_DIR/uninst.log" "$WINEPREFIX/drive_c/uninst.before"
start_patch
if MAIN=$(wait_window "$MAIN_TITLE" 60); then
  key "$MAIN" Escape
  check "dialog ended" wait_gone "$MAIN_TITLE"
else
  fail "main dialog did not appear"
fi
patch_status
check "exit code 0" [ $? -eq 0 ]
check "nothing written" nothing_applied
check "uninst.log untouched" cmp -s "$INSTALL_DIR/uninst.log" "$WINEPREFIX/drive_c/uninst.before"
check "DisplayVersion unchanged" [ "$(display_version)" = "1.00" ]
check "no run logged" [ ! -s "$WINEPREFIX/drive_c/gui.log" ]

finish
