#!/bin/bash
# A patch applies completely or not at all: patch.exe /S under Wine, each
# case ending with the installation checked against what it was before
# (every file and uninst.log byte-identical, "DisplayVersion" unchanged, no
# patch file left) or against the fully patched state:
#
#   transaction.sh KURA
#     a target held open by another Wine process (exit 3, named in /LOG);
#     a damaged entry at the end of the archive (exit 2); a missing target
#     folder (exit 3); a second patcher while the first is at work (exit 3,
#     the first stopped midway holds its lock), then the first killed and
#     the patch started again (rolled back, said in /LOG, then applied);
#     a full disk: a small tmpfs as the installation's drive G: (exit 3).
#
# Every wait has a limit; lib.sh tears everything down on any exit.
source "$(dirname "$0")/lib.sh"
KURA=${1:?path of the native kura binary}
e2e_require patch.exe patch-e2e.exe hold_file.exe
[ -x "$KURA" ] || { echo "FAIL: kura binary $KURA is missing"; exit 1; }

WORK="$WINEPREFIX/drive_c/txn"
WORK_WIN='C:\txn'
run_kura() { env -u LOCPATH LANG=C.UTF-8 timeout -k 5 120 "$KURA" "$@"; }
rm -rf "$WORK"
mkdir -p "$WORK"

# A patch of many files over old versions of them: long enough to be caught
# midway, and every target has a backup to restore. Many files rather than
# a few big ones: a few took less than one poll of the work folder on a
# quiet machine, and the run had committed before it was stopped.
BIG_FILES=400
mkdir -p "$WORK/big-src/big"
for i in $(seq -w 1 $BIG_FILES); do
  head -c $((256 << 10)) /dev/urandom >"$WORK/big-src/big/f$i.dat"
done
printf 'big patch\r\n' >"$WORK/big-src/readme.txt"
run_kura build-patch --stub "$KURA_E2E_EXE_DIR/patch.exe" --from "$WORK/big-src" -o "$WORK/big.exe" -q ||
  { fail "kura build-patch big"; finish; }
make_big_installation() {
  make_installation
  mkdir -p "$INSTALL_DIR/big"
  for i in $(seq -w 1 $BIG_FILES); do printf 'old %s\n' "$i" >"$INSTALL_DIR/big/f$i.dat"; done
  register_product
}
big_applied() {
  local i
  for i in $(seq -w 1 $BIG_FILES); do cmp -s "$WORK/big-src/big/f$i.dat" "$INSTALL_DIR/big/f$i.dat" || return 1; done
  cmp -s "$WORK/big-src/readme.txt" "$INSTALL_DIR/readme.txt"
}

echo "== a target held open by another program, with /S"
make_installation
register_product
printf 'old readme\r\n' >"$INSTALL_DIR/readme.txt"
save_installation
if hold_file readme.txt; then
  run_silent_logged "$KURA_E2E_EXE_DIR/patch-e2e.exe"
  check "exit code 3" [ "$STATUS" -eq 3 ]
  check "log: the file" run_log_has "failed: C:\\Games\\ミルトゥーナ\\readme.txt (cannot be written)"
  check "log: in use" run_log_has "cause: the file is in use by another program"
  check "released after the run" release_file
  installation_unchanged
else
  fail "hold_file did not hold readme.txt"
fi

echo "== a damaged entry at the end of the archive"
mkdir -p "$WORK/damaged-src"
for i in $(seq -w 1 20); do printf 'file %s\n' "$i" >"$WORK/damaged-src/a$i.txt"; done
printf 'LAST-ENTRY-%s\n' "$(head -c 3000 /dev/zero | tr '\0' x)" >"$WORK/damaged-src/zz-last.txt"
run_kura build-patch --stub "$KURA_E2E_EXE_DIR/patch.exe" --from "$WORK/damaged-src" -o "$WORK/damaged.exe" -q ||
  { fail "kura build-patch damaged"; finish; }
# One byte of the last entry's content changed in place.
offset=$(grep -aboF 'LAST-ENTRY-' "$WORK/damaged.exe" | head -1 | cut -d: -f1)
if [ -n "$offset" ]; then
  printf 'X' | dd of="$WORK/damaged.exe" bs=1 seek=$((offset + 100)) conv=notrunc status=none
  make_installation
  register_product
  save_installation
  run_silent_logged "$WORK/damaged.exe"
  check "exit code 2" [ "$STATUS" -eq 2 ]
  check "log: patch data damaged" run_log_matches '^failed: .*damaged\.exe \(patch data damaged\)$'
  check "log: outcome" run_log_has "result 2: パッチデータが見つかりません。"
  installation_unchanged
else
  fail "the last entry's bytes are not found in damaged.exe"
fi

echo "== a missing target folder"
make_installation nodata
register_product
save_installation
run_silent_logged "$KURA_E2E_EXE_DIR/patch-e2e.exe"
check "exit code 3" [ "$STATUS" -eq 3 ]
check "log: the folder" run_log_has "cause: the folder does not exist: C:\\Games\\ミルトゥーナ\\data\\"
installation_unchanged

echo "== two patchers at once, then the first killed midway and the patch started again"
make_big_installation
save_installation
rm -f "$WORK/first.log"
"$WINE" "$WORK/big.exe" /S "/LOG=$WORK_WIN\\first.log" &
FIRST=$!
E2E_PIDS+=("$FIRST")
# Stopped once it has replaced a few files: it holds its lock and its
# journal, and has changed the installation halfway.
if wait_for 60 eval '[ "$(work_files)" -ge 4 ]' && kill -STOP "$FIRST"; then
  echo "ok: first patcher stopped with $(work_files) files in its work folder"
  run_silent_logged "$WORK/big.exe"
  check "second patcher: exit code 3" [ "$STATUS" -eq 3 ]
  check "second patcher: log says another is at work" run_log_matches '\(another patcher is at work\)$'
  check "second patcher: cause" run_log_has "cause: another patch is being applied to this installation"
  kill -KILL "$FIRST"
  wait "$FIRST" 2>/dev/null
  check "the killed run left its journal" [ -f "$INSTALL_DIR/.kura-patch/journal" ]
  check "the killed run left the installation half-patched" [ "$(tree_digest "$INSTALL_DIR")" != "$SAVED_TREE" ]
  run_silent_logged "$WORK/big.exe"
  check "run again: exit code 0" [ "$STATUS" -eq 0 ]
  check "run again: log says the killed run was rolled back" \
    run_log_matches '^recovered: an interrupted patch run was rolled back \([0-9]+ files restored\)$'
  check "run again: every file patched" big_applied
  check "run again: game.exe kept" grep -q "MZ old game" "$INSTALL_DIR/game.exe"
  check "run again: readme.txt recorded once" [ "$(log_records readme.txt)" -eq 1 ]
  check "run again: DisplayVersion 1.01" [ "$(display_version)" = "1.01" ]
  check "run again: no patch file left behind" no_patch_leftovers
else
  fail "the first patcher was not caught midway"
  kill -KILL "$FIRST" 2>/dev/null
fi

echo "== a full disk: the installation on a small tmpfs, drive G:"
MOUNT="$WINEPREFIX/tmpfs-g"
mkdir -p "$MOUNT"
if mount -t tmpfs -o size=8m kura-e2e "$MOUNT" 2>/dev/null; then
  e2e_on_exit "umount -l '$MOUNT' 2>/dev/null"
  ln -sfn "$MOUNT" "$WINEPREFIX/dosdevices/g:"
  INSTALL_DIR="$MOUNT/Game"
  mkdir -p "$INSTALL_DIR/big"
  printf 'MZ old game\n' >"$INSTALL_DIR/game.exe"
  for i in $(seq -w 1 $BIG_FILES); do printf 'old %s\n' "$i" >"$INSTALL_DIR/big/f$i.dat"; done
  printf '<?xml version="1.0" encoding="utf-8"?>\r\n<setup>\r\n<directory path="G:\\Game">\r\n<file path="game.exe"/>\r\n</directory>\r\n</setup>\r\n' \
    >"$INSTALL_DIR/uninst.log"
  register_product 'G:\Game'
  save_installation
  run_silent_logged "$WORK/big.exe"
  check "exit code 3" [ "$STATUS" -eq 3 ]
  check "log: disk full" run_log_has "cause: the disk has not enough room for the new files"
  installation_unchanged
else
  echo "note: cannot mount a tmpfs here (not root?): full disk case skipped"
fi

finish
