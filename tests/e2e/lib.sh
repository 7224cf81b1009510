# Shared by the Wine tests: environment, the product's registry entry, the
# installation directory, and skipping when patch.exe or Wine is missing.
# Sourced by the test scripts; expects KURA_E2E_EXE_DIR and WINEPREFIX.
set -u

SKIP=77
WINE=${KURA_WINE:-/usr/lib/wine/wine64}

# Japanese Windows: the ANSI code page 932. Wine takes it from the Unix
# locale, which prefix.sh compiles into the prefix (the machine need not
# have it installed).
export LOCPATH="$WINEPREFIX/unix-locale"
export LANG=ja_JP.UTF-8
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

UNINSTALL_32='HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
PRODUCT='ミルトゥーナ'
INSTALL_WIN='C:\Games\ミルトゥーナ'
INSTALL_DIR="$WINEPREFIX/drive_c/Games/$PRODUCT"
FIXTURE_DIR=$(cd "$(dirname "$0")" && pwd)/fixtures/patch-e2e

FAILURES=0

e2e_require() {
  for exe in "$@"; do
    if [ ! -f "$KURA_E2E_EXE_DIR/$exe" ]; then
      echo "SKIP: $KURA_E2E_EXE_DIR/$exe is missing (build the mingw-x64 preset first)"
      exit $SKIP
    fi
  done
  if [ ! -x "$WINE" ]; then
    echo "SKIP: Wine loader $WINE is missing"
    exit $SKIP
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "SKIP: Wine prefix $WINEPREFIX was not set up"
    exit $SKIP
  fi
}

fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

finish() {
  wineserver -k 2>/dev/null || true
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

# Command-line arguments reach Wine through the locale's charset, which this
# machine lacks for Japanese; registry texts with the product's name go
# through UTF-16 .reg files instead.
reg_import() {  # reg_import < text of a .reg file (UTF-8)
  local file="$WINEPREFIX/drive_c/import.reg"
  { printf '\xff\xfe'; { printf 'Windows Registry Editor Version 5.00\r\n\r\n'; sed 's/$/\r/'; } | iconv -f UTF-8 -t UTF-16LE; } >"$file"
  "$WINE" regedit /S 'C:\import.reg'
}

register_product() {  # register_product [INSTALL_LOCATION]
  local location=${1:-$INSTALL_WIN}
  local escaped=${location//\\/\\\\}
  reg_import <<REG
[-$UNINSTALL_32\\$PRODUCT]

[$UNINSTALL_32\\$PRODUCT]
"DisplayName"="$PRODUCT"
"DisplayVersion"="1.00"
"InstallLocation"="$escaped"
REG
}

unregister_product() {
  reg_import <<REG
[-$UNINSTALL_32\\$PRODUCT]
REG
}

# The product's "DisplayVersion" in the 32-bit view, empty when absent.
display_version() {
  local file="$WINEPREFIX/drive_c/export.reg"
  rm -f "$file"
  "$WINE" regedit /E 'C:\export.reg' "$UNINSTALL_32" >/dev/null 2>&1
  [ -f "$file" ] || return 0
  iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' | awk -v key="[$UNINSTALL_32\\$PRODUCT]" '
    /^\[/ { inside = ($0 == key) }
    inside && /^"DisplayVersion"=/ { sub(/^"DisplayVersion"="/, ""); sub(/"$/, ""); print }'
}

# A fresh installation: game.exe, an uninstall log naming it, and the data
# directory unless "nodata" is given.
make_installation() {
  rm -rf "$WINEPREFIX/drive_c/Games"
  mkdir -p "$INSTALL_DIR"
  [ "${1:-}" = nodata ] || mkdir -p "$INSTALL_DIR/data"
  printf 'MZ old game\n' >"$INSTALL_DIR/game.exe"
  printf '<?xml version="1.0" encoding="utf-8"?>\r\n<setup>\r\n<directory path="C:\\Games\\%s">\r\n<file path="game.exe"/>\r\n</directory>\r\n</setup>\r\n' \
    "$PRODUCT" >"$INSTALL_DIR/uninst.log"
}

# Number of <file> records naming $1 in the installation's uninst.log.
log_records() {
  grep -o "<file path=\"$1\"" "$INSTALL_DIR/uninst.log" | wc -l
}

files_applied() {
  cmp -s "$FIXTURE_DIR/readme.txt" "$INSTALL_DIR/readme.txt" &&
    cmp -s "$FIXTURE_DIR/data/level1.dat" "$INSTALL_DIR/data/level1.dat" &&
    [ -f "$INSTALL_DIR/empty.txt" ] && [ ! -s "$INSTALL_DIR/empty.txt" ]
}

nothing_applied() {
  [ ! -e "$INSTALL_DIR/readme.txt" ] && [ ! -e "$INSTALL_DIR/empty.txt" ] && [ ! -e "$INSTALL_DIR/data/level1.dat" ]
}
