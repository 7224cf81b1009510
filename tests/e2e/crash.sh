#!/bin/bash
# The crash handler under Wine, with patch-e2e-crash.exe: an access violation
# that repeats at the same instruction. Each dialog must come on the tenth
# fault in a row (nine retries before it); "No" continues into the fault
# again, "Cancel" ends the program with exit code -1, and "Yes" saves the
# log through the save dialog. The program counts its faults in
# C:\faults.txt.
source "$(dirname "$0")/lib.sh"
e2e_require patch-e2e-crash.exe
start_display

CRASH_TITLE='◆　例外エラー情報　◆'
SAVE_TITLE='ログファイル保存'
DRIVE_C="$WINEPREFIX/drive_c"
CRASH_LOG="$DRIVE_C/crash.log"

faults() { grep -c '^fault' "$DRIVE_C/faults.txt" 2>/dev/null; }

# The program's working directory is C:\, where the save dialog starts.
start_crash() {
  rm -f "$DRIVE_C/faults.txt" "$CRASH_LOG"
  (cd "$DRIVE_C" && exec "$WINE" "$KURA_E2E_EXE_DIR/patch-e2e-crash.exe" 'C:\faults.txt') &
  PATCH_PID=$!
  E2E_PIDS+=("$PATCH_PID")
}

# A crash dialog other than window $1 (boxes follow each other under the
# same title): true when there is one, its id in NEW_BOX.
new_box() { NEW_BOX=$(find_window "$CRASH_TITLE") && [ "$NEW_BOX" != "${1:-}" ]; }

# Waits up to $2 s (default 60) for a crash dialog other than window $1 and
# prints its id.
next_box() {
  local deadline=$((SECONDS + ${2:-60}))
  until new_box "${1:-}"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.25
  done
  echo "$NEW_BOX"
}

program_ended() { ! kill -0 "$PATCH_PID" 2>/dev/null; }

# After the program ended: it made no crash log anywhere in the prefix.
no_crash_log() { [ -z "$(find "$DRIVE_C" -newer "$DRIVE_C/start.mark" -name '*.log' -print -quit)" ]; }

echo "== No, then Cancel: no log, exit code -1"
touch "$DRIVE_C/start.mark"
start_crash
BOX=$(next_box) || { fail "no crash dialog"; finish; }
check "first dialog on the tenth fault" [ "$(faults)" -eq 10 ]
sleep 0.5
screenshot "$BOX" patch-crash-dialog.png
check "No chosen (its mnemonic)" key_until 15 "$BOX" n new_box "$BOX"
BOX2=${NEW_BOX:-}
check "No continued: nine retries more, dialog on the twentieth fault" [ "$(faults)" -eq 20 ]
check "Cancel chosen (Escape)" key_until 15 "$BOX2" Escape program_ended
patch_status 30
check "Cancel: exit code -1" [ $? -eq 255 ]
check "no fault after Cancel" [ "$(faults)" -eq 20 ]
check "no crash log" no_crash_log

echo "== Yes: the log saved through the save dialog, then continued and cancelled"
start_crash
BOX=$(next_box) || { fail "no crash dialog"; finish; }
check "Yes chosen" key_until 15 "$BOX" Return window_open "$SAVE_TITLE"
if SAVE=$(find_window "$SAVE_TITLE"); then
  echo "ok: save dialog shown"
  sleep 1
  screenshot "$SAVE" patch-crash-save-dialog.png
  # The name field has the focus once the dialog has filled its file list;
  # keys sent before are lost, so the name is typed again (after clearing
  # the field) while the dialog stays. The extension "log" is added.
  check "name typed" key_until 10 "$SAVE" "Home shift+End BackSpace c r a s h Return" new_box "$BOX"
  SAVED=${NEW_BOX:-}
  check "log saved" [ -f "$CRASH_LOG" ]
  check "Yes: continue" key_until 15 "$SAVED" Return new_box "$SAVED"
  check "continued: dialog on the twentieth fault" [ "$(faults)" -eq 20 ]
  check "Cancel chosen" key_until 15 "$NEW_BOX" Escape program_ended
else
  fail "save dialog did not appear"
fi
patch_status 30
check "exit code -1" [ $? -eq 255 ]
LOG=$(tr -d '\r' <"$CRASH_LOG" 2>/dev/null)
log_has() { grep -qxF -- "$1" <<<"$LOG"; }
check "log: module" grep -q '^モジュール：.*\\patch-e2e-crash\.exe$' <<<"$LOG"
check "log: code" log_has "例外エラーコード：C0000005H"
check "log: name" log_has "例外エラーの種類：ページアクセス例外"
check "log: registers" grep -q '^CS:RIP  = 0033:[0-9A-F]\{16\}$' <<<"$LOG"
# mov dword [rax], 1 — the write through the null pointer.
check "log: the faulting instruction at the code dump's reference line" \
  grep -q '^        RIP+0000H : C7 00 01 00 00 00 ' <<<"$LOG"
check "log: code dump of 32 lines" \
  [ "$(sed -n '/^コードダンプ；$/,/^$/p' <<<"$LOG" | grep -c ' : ')" -eq 32 ]
check "log: stack dump" log_has "スタックダンプ；"

finish
