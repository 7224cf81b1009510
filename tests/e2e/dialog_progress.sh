#!/bin/bash
# The dialog while a patch is applied, on a private X server:
#
#   dialog_progress.sh KURA
#     a target held open by another Wine process: the Retry / Cancel box
#     names it; Retry after the file is released completes the patch;
#     Cancel changes nothing (exit 3, the cause below the message);
#     an 8,000-file patch: the progress bar while it works, Enter pressed
#     meanwhile does nothing, Escape asks (the run waits for the answer)
#     and Yes cancels: everything is rolled back (exit 4), and the outcome
#     box is not closed by the keys sent during the work.
#
# Each case ends with the installation checked against what it was before,
# or against the patched state. Screenshots go to $KURA_E2E_ARTIFACTS.
source "$(dirname "$0")/lib.sh"
KURA=${1:?path of the native kura binary}
e2e_require patch.exe patch-e2e.exe hold_file.exe
[ -x "$KURA" ] || { echo "FAIL: kura binary $KURA is missing"; exit 1; }
start_display

MAIN_TITLE='ミルトゥーナ'
GUI_LOG="$WINEPREFIX/drive_c/gui.log"
gui_log_has() { tr -d '\r' <"$GUI_LOG" 2>/dev/null | grep -qxF -- "$1"; }

# The box titled $1 that is not window $2 (the box before it), within $3 s.
wait_next_box() {  # wait_next_box TITLE OLD_ID SECONDS
  local deadline=$((SECONDS + $3)) id
  while [ "$SECONDS" -lt "$deadline" ]; do
    id=$(find_window "$1") && [ "$id" != "$2" ] && { echo "$id"; return 0; }
    sleep 0.25
  done
  return 1
}
window_exists() { timeout 10 xdotool getwindowname "$1" >/dev/null 2>&1; }
window_id_gone() { ! window_exists "$1"; }

# The outcome box that follows box $1, answered with $2: shot, then closed.
close_outcome_box() {  # close_outcome_box OLD_ID ANSWER
  local outcome
  if outcome=$(wait_next_box patch-e2e "$1" 30); then
    screenshot "$outcome" "in-use-${2,,}-outcome.png"
    check "outcome box closed" key_until 10 "$outcome" Return window_id_gone "$outcome"
  else
    fail "no outcome box after $2"
  fi
}

for answer in Retry Cancel; do
  echo "== a target in use: $answer"
  make_installation
  register_product
  printf 'old readme\r\n' >"$INSTALL_DIR/readme.txt"
  save_installation
  hold_file readme.txt || { fail "hold_file did not hold readme.txt"; continue; }
  start_patch patch-e2e.exe
  MAIN=$(wait_window "$MAIN_TITLE" 60) || { fail "main dialog did not appear"; release_file; continue; }
  if ! check "start pressed" key_until 15 "$MAIN" Return window_open patch-e2e; then
    release_file
    patch_status 5
    continue
  fi
  BOX=$(find_window patch-e2e)
  sleep 0.5
  screenshot "$BOX" "in-use-$answer.png"
  if [ "$answer" = Retry ]; then
    check "released" release_file
    # Retry is the default button.
    check "Retry pressed" key_until 10 "$BOX" Return window_id_gone "$BOX"
    close_outcome_box "$BOX" Retry
    patch_status 30
    check "exit code 0" [ $? -eq 0 ]
    check "log: applied" gui_log_has "result 0: パッチを適用しました。"
    check "files written" files_applied
    check "readme.txt replaced" cmp -s "$FIXTURE_DIR/readme.txt" "$INSTALL_DIR/readme.txt"
    check "DisplayVersion 1.01" [ "$(display_version)" = "1.01" ]
    check "no patch file left behind" no_patch_leftovers
  else
    check "Cancel pressed (Escape)" key_until 10 "$BOX" Escape window_id_gone "$BOX"
    close_outcome_box "$BOX" Cancel
    patch_status 30
    check "exit code 3" [ $? -eq 3 ]
    check "log: in use" gui_log_has "cause: the file is in use by another program"
    check "released" release_file
    installation_unchanged
  fi
done

echo "== cancel during an 8,000-file run"
# The run must still be going when Escape comes, seconds after Enter: enough
# files that it cannot end in the time the keys take (2,500 took about 3 s
# on a quiet machine). While the question is open the run waits.
MANY=8000
WORK="$WINEPREFIX/drive_c/many"
rm -rf "$WORK"
mkdir -p "$WORK/src/many"
(cd "$WORK/src/many" && for i in $(seq -w 1 $MANY); do echo "new $i" >"f$i.txt"; done)
env -u LOCPATH LANG=C.UTF-8 timeout -k 5 120 "$KURA" build-patch --stub "$KURA_E2E_EXE_DIR/patch.exe" \
  --from "$WORK/src" -o "$WORK/many.exe" -q || { fail "kura build-patch many"; finish; }
make_installation
mkdir -p "$INSTALL_DIR/many"
(cd "$INSTALL_DIR/many" && for i in $(seq -w 1 $MANY); do echo "old $i" >"f$i.txt"; done)
register_product
save_installation
start_patch "$WORK/many.exe"
if MAIN=$(wait_window "$MAIN_TITLE" 60); then
  check "start pressed" key_until 15 "$MAIN" Return eval '[ "$(work_files)" -ge 1 ]'
  # Well into the files, then Enter (the start button is disabled) and
  # Escape, which asks first.
  if wait_for 120 eval '[ "$(work_files)" -ge 50 ]'; then
    screenshot "$MAIN" "progress.png"
    key "$MAIN" Return
    sleep 1
    check "Enter during the run does nothing" window_closed many
    if check "Escape asks first" key_until 10 "$MAIN" Escape window_open many; then
      QUESTION=$(find_window many)
      screenshot "$QUESTION" "cancel-question.png"
      # The file under way is finished first; then nothing moves.
      sleep 0.5
      asked=$(work_files)
      sleep 2
      check "the run waits while the question is open ($asked backups)" [ "$(work_files)" -eq "$asked" ]
      check "cancel confirmed (Yes)" key_until 10 "$QUESTION" y window_id_gone "$QUESTION"
      if OUTCOME=$(wait_next_box many "$QUESTION" 120); then
        check "log: cancelled" wait_for 10 gui_log_has "result 4: パッチの適用を中止しました。何も変更されていません。"
        sleep 1
        check "the outcome box stays: no key replayed on it" window_exists "$OUTCOME"
        screenshot "$OUTCOME" "cancel-outcome.png"
        check "outcome box closed" key_until 10 "$OUTCOME" Return window_id_gone "$OUTCOME"
      else
        fail "no outcome box after the cancel"
      fi
    fi
  else
    fail "the run did not get under way"
  fi
  patch_status 30
  check "exit code 4" [ $? -eq 4 ]
  check "log: one run" [ "$(grep -c '^patch .* started ' "$GUI_LOG")" -eq 1 ]
  installation_unchanged
else
  fail "main dialog did not appear"
fi

finish
