#!/bin/bash
# patch.exe /S: every outcome, its exit code, the /LOG record, and what the
# run leaves in the installation and the registry.
source "$(dirname "$0")/lib.sh"
e2e_require patch-e2e.exe patch-e2e-nodata.exe

run_silent() {  # run_silent EXE: runs it with /S and the log C:\run.log
  rm -f "$WINEPREFIX/drive_c/run.log"
  wine_run "$KURA_E2E_EXE_DIR/$1" /S '/LOG=C:\run.log'
  STATUS=$?
  RUNLOG=$(tr -d '\r' <"$WINEPREFIX/drive_c/run.log" 2>/dev/null)
}

log_has() { grep -qxF -- "$1" <<<"$RUNLOG"; }

echo "== not installed"
unregister_product
make_installation
run_silent patch-e2e.exe
check "exit code 1" [ "$STATUS" -eq 1 ]
check "log: no installation directory" log_has "installation directory: (none)"
check "log: outcome" log_has "result 1: ミルトゥーナはインストールされていません。"
check "nothing written" nothing_applied

echo "== patch data not found"
register_product
run_silent patch-e2e-nodata.exe
check "exit code 2" [ "$STATUS" -eq 2 ]
check "log: installation directory" log_has "installation directory: C:\\Games\\ミルトゥーナ\\"
check "log: outcome" log_has "result 2: パッチデータが見つかりません。"
check "nothing written" nothing_applied
check "DisplayVersion unchanged" [ "$(display_version)" = "1.00" ]

echo "== error while applying (the data directory is missing)"
make_installation nodata
cp "$INSTALL_DIR/uninst.log" "$WINEPREFIX/drive_c/uninst.before"
run_silent patch-e2e.exe
check "exit code 3" [ "$STATUS" -eq 3 ]
check "log: outcome" log_has "result 3: パッチ適用中にエラーが発生しました。"
check "log: the failed file" log_has "failed: C:\\Games\\ミルトゥーナ\\data\\level1.dat (cannot be written)"
check "uninst.log untouched" cmp -s "$INSTALL_DIR/uninst.log" "$WINEPREFIX/drive_c/uninst.before"
check "DisplayVersion unchanged" [ "$(display_version)" = "1.00" ]
check "no data directory created" [ ! -e "$INSTALL_DIR/data" ]

echo "== applied"
make_installation
register_product 'C:\Games\ミルトゥーナ'   # no trailing backslash: one is added
run_silent patch-e2e.exe
check "exit code 0" [ "$STATUS" -eq 0 ]
check "files written" files_applied
check "game.exe kept" grep -q "MZ old game" "$INSTALL_DIR/game.exe"
check "log: outcome" log_has "result 0: パッチを適用しました。"
for f in 'data\level1.dat' 'empty.txt' 'readme.txt'; do
  check "log: written $f" log_has "written: C:\\Games\\ミルトゥーナ\\$f"
done
check "log: three files" [ "$(grep -c '^written: ' <<<"$RUNLOG")" -eq 3 ]
check "uninst.log: readme.txt recorded" [ "$(log_records readme.txt)" -eq 1 ]
check "uninst.log: empty.txt recorded" [ "$(log_records empty.txt)" -eq 1 ]
check "uninst.log: game.exe kept" [ "$(log_records game.exe)" -eq 1 ]
check "uninst.log: UTF-8 declaration" grep -q 'encoding="utf-8"' "$INSTALL_DIR/uninst.log"
check "DisplayVersion 1.01" [ "$(display_version)" = "1.01" ]

echo "== applied twice: each file recorded once, /LOG appended"
cp "$WINEPREFIX/drive_c/run.log" "$WINEPREFIX/drive_c/run.first"
wine_run "$KURA_E2E_EXE_DIR/patch-e2e.exe" /s '/log=C:\run.log'
STATUS=$?
check "exit code 0 (options in lower case)" [ "$STATUS" -eq 0 ]
check "readme.txt recorded once" [ "$(log_records readme.txt)" -eq 1 ]
check "log appended" [ "$(grep -c '^result 0: ' "$WINEPREFIX/drive_c/run.log")" -eq 2 ]

echo "== a location whose last character ends in the byte of a backslash"
# "ソ" is 0x83 0x5C in code page 932: the backslash must still be added,
# or the files would land beside the directory, named "ソreadme.txt".
rm -rf "$WINEPREFIX/drive_c/Games"
mkdir -p "$WINEPREFIX/drive_c/Games/ソ/data"
register_product 'C:\Games\ソ'
run_silent patch-e2e.exe
check "exit code 0" [ "$STATUS" -eq 0 ]
check "files inside the directory" cmp -s "$FIXTURE_DIR/readme.txt" "$WINEPREFIX/drive_c/Games/ソ/readme.txt"
check "nothing beside it" [ "$(ls "$WINEPREFIX/drive_c/Games")" = "ソ" ]
check "log: installation directory" log_has "installation directory: C:\\Games\\ソ\\"

finish
