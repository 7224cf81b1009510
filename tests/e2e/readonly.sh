#!/bin/bash
# A read-only target stops the patch before anything is written (exit 3,
# named in /LOG as read-only). Wine reports a file as read-only when its
# owner may not write it, which root always may: the case runs as an
# unprivileged user ($KURA_E2E_USER, default kura-e2e, created when absent)
# in a copy of the prefix that the user owns, with a Wine server of its
# own. Skipped (77) when not run as root or when no such user can be made.
source "$(dirname "$0")/lib.sh"
RUN_USER=${KURA_E2E_USER:-kura-e2e}
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the read-only case needs root to run Wine as another user"
  exit $SKIP
fi
if ! id "$RUN_USER" >/dev/null 2>&1 && ! useradd --system --no-create-home --shell /usr/sbin/nologin "$RUN_USER"; then
  echo "SKIP: cannot create the user $RUN_USER"
  exit $SKIP
fi
e2e_require patch-e2e.exe
# The prefix as the user's: root's server goes, the user's own serves it.
timeout -k 2 20 "$WINESERVER" -k 2>/dev/null
timeout -k 2 20 "$WINESERVER" -w 2>/dev/null
# Names root's private server folder, which the user cannot enter.
rm -f "$WINEPREFIX/wineserver"
USER_HOME="$WINEPREFIX/home"
mkdir -p "$USER_HOME"
cp "$KURA_E2E_EXE_DIR/patch-e2e.exe" "$WINEPREFIX/drive_c/patch-e2e.exe"
chown -R "$RUN_USER:" "$WINEPREFIX"
as_user() {  # a wrapper script that runs its program as the user, in the prefix
  local wrapper="$WINEPREFIX/as-user-$1"
  cat >"$wrapper" <<EOF
#!/bin/sh
exec runuser -u $RUN_USER -- env HOME='$USER_HOME' WINEPREFIX='$WINEPREFIX' LOCPATH='$LOCPATH' LANG='$LANG' \\
  WINEDEBUG='$WINEDEBUG' WINEDLLOVERRIDES='$WINEDLLOVERRIDES' '$2' "\$@"
EOF
  chmod 755 "$wrapper"
  echo "$wrapper"
}
WINE=$(as_user wine "$WINE")
WINESERVER=$(as_user wineserver "$(command -v wineserver)")

echo "== a read-only target, as user $RUN_USER"
make_installation
register_product
printf 'old readme\r\n' >"$INSTALL_DIR/readme.txt"
chown -R "$RUN_USER:" "$WINEPREFIX/drive_c/Games"
chmod a-w "$INSTALL_DIR/readme.txt"
save_installation
user_cannot_write() { ! runuser -u "$RUN_USER" -- test -w "$1"; }
check "the user cannot write the target" user_cannot_write "$INSTALL_DIR/readme.txt"
rm -f "$WINEPREFIX/drive_c/run.log"
wine_run 'C:\patch-e2e.exe' /S '/LOG=C:\run.log'
STATUS=$?
RUNLOG=$(tr -d '\r' <"$WINEPREFIX/drive_c/run.log" 2>/dev/null)
check "exit code 3" [ "$STATUS" -eq 3 ]
check "log: the file" grep -qxF "failed: C:\\Games\\ミルトゥーナ\\readme.txt (cannot be written)" <<<"$RUNLOG"
check "log: read-only" grep -qxF "cause: the file is read-only" <<<"$RUNLOG"
installation_unchanged

echo "== the same target made writable: the patch applies"
chmod u+w "$INSTALL_DIR/readme.txt"
wine_run 'C:\patch-e2e.exe' /S '/LOG=C:\run.log'
check "exit code 0" [ $? -eq 0 ]
check "files written" files_applied
check "no patch file left behind" no_patch_leftovers

finish
