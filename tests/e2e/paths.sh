#!/bin/bash
# Paths that the ANSI code page (932) cannot name, under Wine running in
# that code page: patch.exe /S never patches a best-fit lookalike of a
# folder, finds its own data wherever it was saved, and never writes an
# archive name it cannot read exactly.
#
#   paths.sh RAW_NAME_PATCH
#     C:\Games\Café beside a decoy C:\Games\Cafe: Café patched, the decoy
#     untouched; Café missing: refused (exit 3), the decoy untouched;
#     the patch saved under C:\users\José\다운로드: applied;
#     an archive name \x81/x (no text of code page 932): refused (exit 3),
#     nothing written; \x81\x (―x in code page 932): written as ―x.
#
# One prefix for all cases; every wait has a limit.
source "$(dirname "$0")/lib.sh"
RAW_NAME_PATCH=${1:?path of kura_raw_name_patch}
e2e_require patch.exe patch-e2e.exe
[ -x "$RAW_NAME_PATCH" ] || { echo "FAIL: $RAW_NAME_PATCH is missing"; exit 1; }

# Native, outside the Wine locale.
raw_name_patch() { env -u LOCPATH LANG=C.UTF-8 timeout -k 5 60 "$RAW_NAME_PATCH" "$@"; }
WORK="$WINEPREFIX/drive_c/paths"
WORK_WIN='C:\paths'
rm -rf "$WORK"
mkdir -p "$WORK"

# The decoy: what a best-fit conversion of "Café" (to "Cafe") would reach.
DECOY_WIN='C:\Games\Cafe'
DECOY_DIR="$WINEPREFIX/drive_c/Games/Cafe"
make_decoy() {
  rm -rf "$WINEPREFIX/drive_c/Games"
  use_installation "$DECOY_WIN"
  add_installation
  DECOY_TREE=$(tree_digest "$DECOY_DIR")
}
decoy_untouched() { [ "$(tree_digest "$DECOY_DIR")" = "$DECOY_TREE" ]; }

# Checks the installation against the saved one with the patch-e2e files
# laid over it, and its uninst.log for one record per new file.
patched_as_expected() {
  check "tree: as before with the patch's files" \
    [ "$(tree_digest "$INSTALL_DIR")" = "$(patched_tree_digest "$WORK/before" "$FIXTURE_DIR" "$INSTALL_DIR")" ]
  check "uninst.log: readme.txt recorded once" [ "$(log_records readme.txt)" -eq 1 ]
  check "uninst.log: empty.txt recorded once" [ "$(log_records empty.txt)" -eq 1 ]
  check "uninst.log: game.exe kept" [ "$(log_records game.exe)" -eq 1 ]
  check "uninst.log: its directory kept" grep -qF "<directory path=\"$INSTALL_WIN\">" "$INSTALL_DIR/uninst.log"
  check "DisplayVersion 1.01" [ "$(display_version)" = "1.01" ]
  check "no patch file left behind" no_patch_leftovers
}
keep_before() {
  rm -rf "$WORK/before"
  cp -a "$INSTALL_DIR" "$WORK/before"
}

echo "== C:\\Games\\Café beside the decoy C:\\Games\\Cafe"
make_decoy
use_installation 'C:\Games\Café'
add_installation
register_product "$INSTALL_WIN"
keep_before
run_silent_logged "$KURA_E2E_EXE_DIR/patch-e2e.exe"
check "exit code 0" [ "$STATUS" -eq 0 ]
check "log: installation directory" run_log_has "installation directory: C:\\Games\\Café\\"
check "log: written into Café" run_log_has "written: C:\\Games\\Café\\readme.txt"
check "log: nothing written elsewhere" [ "$(grep '^written: ' <<<"$RUNLOG" | grep -cvF 'C:\Games\Café\')" -eq 0 ]
patched_as_expected
check "the decoy byte-identical" decoy_untouched

echo "== C:\\Games\\Café registered but missing, the decoy C:\\Games\\Cafe there"
make_decoy
use_installation 'C:\Games\Café'
register_product "$INSTALL_WIN"
run_silent_logged "$KURA_E2E_EXE_DIR/patch-e2e.exe"
check "exit code 3" [ "$STATUS" -eq 3 ]
check "log: installation directory" run_log_has "installation directory: C:\\Games\\Café\\"
check "log: the folder is missing" run_log_has "cause: the installation folder does not exist"
check "log: nothing written" [ "$(grep -c '^written: ' <<<"$RUNLOG")" -eq 0 ]
check "the decoy byte-identical" decoy_untouched
check "Café not created" [ ! -e "$INSTALL_DIR" ]
check "DisplayVersion unchanged" [ "$(display_version)" = "1.00" ]

echo "== the patch saved under C:\\users\\José\\다운로드"
rm -rf "$WINEPREFIX/drive_c/Games"
use_installation "C:\\Games\\$PRODUCT"
add_installation
register_product
keep_before
DOWNLOADS="$WINEPREFIX/drive_c/users/José/다운로드"
mkdir -p "$DOWNLOADS"
cp "$KURA_E2E_EXE_DIR/patch-e2e.exe" "$DOWNLOADS/patch.exe"
run_silent_logged "$DOWNLOADS/patch.exe"
check "exit code 0" [ "$STATUS" -eq 0 ]
check "log: outcome" run_log_has "result 0: パッチを適用しました。"
patched_as_expected

# Raw names: a good file first, so that a walk writing as it goes would
# have written something before it met the bad name.
echo "== an archive name \\x81/x (no text of code page 932)"
raw_name_patch "$KURA_E2E_EXE_DIR/patch.exe" "$WORK/raw-slash.exe" 'a.txt' $'\x81/x' ||
  { fail "kura_raw_name_patch \\x81/x"; finish; }
rm -rf "$WINEPREFIX/drive_c/Games"
add_installation
register_product
save_installation
run_silent_logged "$WORK/raw-slash.exe"
check "exit code 3" [ "$STATUS" -eq 3 ]
# The name as the code page shows it (its default character for the bad pair).
check "log: the entry" run_log_matches "^failed: C:\\\\Games\\\\$PRODUCT\\\\[^\\\\/]*x \\(unsafe name\\)\$"
check "log: the cause" run_log_has "cause: the name is no text of the ANSI code page"
check "log: nothing written" [ "$(grep -c '^written: ' <<<"$RUNLOG")" -eq 0 ]
installation_unchanged
check "nothing beside the installation" [ "$(ls "$WINEPREFIX/drive_c/Games")" = "$PRODUCT" ]

echo "== an archive name \\x81\\x (―x in code page 932)"
raw_name_patch "$KURA_E2E_EXE_DIR/patch.exe" "$WORK/raw-backslash.exe" 'a.txt' $'\x81\\x' ||
  { fail "kura_raw_name_patch \\x81\\x"; finish; }
rm -rf "$WINEPREFIX/drive_c/Games"
add_installation
register_product
run_silent_logged "$WORK/raw-backslash.exe"
check "exit code 0" [ "$STATUS" -eq 0 ]
check "written as one name, ―x" grep -qxF $'file \x81\\x\r' "$INSTALL_DIR/―x"
check "log: written ―x" run_log_has "written: $INSTALL_WIN\\―x"
check "no folder split off at the trail byte" [ -z "$(find "$INSTALL_DIR" -mindepth 1 -type d ! -name data -print -quit)" ]
check "nothing beside the installation" [ "$(ls "$WINEPREFIX/drive_c/Games")" = "$PRODUCT" ]

finish
