#!/bin/bash
# Creates (init) or removes (clean) the private Wine prefix that one run of
# the Wine tests shares: the first start of a prefix takes half a minute.
set -u
action=$1
export WINEPREFIX=$2
WINE=${KURA_WINE:-/usr/lib/wine/wine64}
export LOCPATH="$WINEPREFIX/unix-locale"
export LANG=ja_JP.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -x "$WINE" ]; then
  echo "SKIP: Wine loader $WINE is missing"
  exit 77
fi
case $action in
  init)
    rm -rf "$WINEPREFIX"
    mkdir -p "$LOCPATH"
    # Wine derives the ANSI code page from the Unix locale: ja_JP.UTF-8
    # gives 932, as on Japanese Windows.
    localedef -i ja_JP -f UTF-8 "$LOCPATH/ja_JP.UTF-8" || { echo "localedef ja_JP.UTF-8 failed"; exit 1; }
    timeout -k 5 150 "$WINE" wineboot -i >/dev/null 2>&1
    # This Wine build does not find its own fonts: without Marlett the
    # caption buttons show letters. The prefix's font folder is searched.
    fonts=/usr/share/wine/fonts
    [ -f "$fonts/marlett.ttf" ] && cp "$fonts/marlett.ttf" "$WINEPREFIX/drive_c/windows/Fonts/"
    # The dialogs' font is not on Linux: the IPA fonts stand in for it when
    # installed. Windows drawn by Wine itself, caption and frame included,
    # so that screenshots show them without a window manager.
    source "$(dirname "$0")/lib.sh"
    reg_import <<'REG'
[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"ＭＳ Ｐゴシック"="IPAPGothic"
"ＭＳ ゴシック"="IPAGothic"
"MS UI Gothic"="IPAPGothic"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
    # Each test starts its own server, with or without a display.
    timeout -k 5 60 wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot did not create $WINEPREFIX"; exit 1; }
    echo "prefix ready: $WINEPREFIX"
    ;;
  clean)
    timeout -k 5 30 wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    ;;
esac
