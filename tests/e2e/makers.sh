#!/bin/bash
# Patches as a patch maker builds them with `kura build-patch` from the
# x86_64 patch.exe of the mingw-x64 build, run under Wine:
#
#   makers.sh versions KURA  a 1.02 patch stamps 1.02; a 1.01 patch refuses
#                            a 1.02 installation and a patch requiring 1.02
#                            an older one (exit 5, nothing written); an
#                            unknown switch is refused (exit 6); the version
#                            block and icon read back with python3-pefile;
#                            a patch signed with a throwaway certificate
#                            verifies with osslsigncode, lists with kura and
#                            still applies
#   makers.sh dialog KURA    the 1.02 patch's dialog, centred, and its /?
#                            box (screenshots kept as artifacts)
#
# Every wait has a limit; lib.sh tears everything down on any exit.
source "$(dirname "$0")/lib.sh"
MODE=${1:?mode: versions or dialog}
KURA=${2:?path of the native kura binary}
e2e_require patch.exe
[ -x "$KURA" ] || { echo "FAIL: kura binary $KURA is missing"; exit 1; }

WORK="$WINEPREFIX/drive_c/makers"
WORK_WIN='C:\makers'
run_kura() { env -u LOCPATH LANG=C.UTF-8 timeout -k 5 60 "$KURA" "$@"; }

rm -rf "$WORK"
mkdir -p "$WORK"
cp "$KURA_E2E_EXE_DIR/patch.exe" "$WORK/stub.exe"
build() {  # build NAME [OPTION...]
  local name=$1
  shift
  run_kura build-patch --stub "$WORK/stub.exe" --from "$FIXTURE_DIR" -o "$WORK/$name.exe" -q "$@" ||
    { fail "kura build-patch $name $*"; finish; }
}
build p101
build p102 --version 1.02
build p103 --version 1.03 --requires 1.02
echo "ok: patches built"

run_silent() {  # run_silent NAME [ARGUMENT...]: STATUS and RUNLOG
  local name=$1
  shift
  rm -f "$WORK/run.log"
  wine_run "$WORK/$name.exe" /S "/LOG=$WORK_WIN\\run.log" "$@"
  STATUS=$?
  RUNLOG=$(tr -d '\r' <"$WORK/run.log" 2>/dev/null)
}
log_has() { grep -qxF -- "$1" <<<"$RUNLOG"; }

versions() {
  echo "== the version resource and the icon, read by python3-pefile"
  if /usr/bin/python3 -c 'import pefile' 2>/dev/null; then
    check "p102.exe: version block and icon sizes" /usr/bin/python3 - "$WORK/p102.exe" <<'PY'
import struct, sys, pefile
pe = pefile.PE(sys.argv[1])
strings = {}
for info in pe.FileInfo[0]:
    if info.Key == b"StringFileInfo":
        for table in info.StringTable:
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
fixed = pe.VS_FIXEDFILEINFO[0]
want = {"FileDescription": "Patch 1.02", "FileVersion": "1, 0, 0, 2", "ProductVersion": "1.02",
        "ProductName": "ミルトゥーナ", "InternalName": "Patch"}
bad = [k for k, v in want.items() if strings.get(k) != v]
bad += [k for k in ("CompanyName", "LegalCopyright") if not strings.get(k)]
if (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS, fixed.ProductVersionLS) != (0x10000, 2, 0x10000, 2):
    bad.append("fixed numbers")
sizes = set()
for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    if kind.id == 14:  # RT_GROUP_ICON
        entry = kind.directory.entries[0].directory.entries[0].data.struct
        group = pe.get_data(entry.OffsetToData, entry.Size)
        count = struct.unpack_from("<H", group, 4)[0]
        for i in range(count):
            w, h, _, _, _, bits = struct.unpack_from("<BBBBHH", group, 6 + 14 * i)
            sizes.add((w or 256, bits))
if {s for s, _ in sizes} != {16, 32, 48, 256} or (48, 24) not in sizes:
    bad.append("icon sizes %s" % sorted(sizes))
print("strings:", strings, "icons:", sorted(sizes))
if bad:
    print("wrong:", bad)
    sys.exit(1)
PY
  else
    echo "note: no python3-pefile: version block not read back"
  fi

  echo "== a 1.02 patch on 1.00"
  make_installation
  register_product "$INSTALL_WIN" 1.00
  run_silent p102
  check "exit code 0" [ "$STATUS" -eq 0 ]
  check "files written" files_applied
  check "DisplayVersion 1.02" [ "$(display_version)" = "1.02" ]
  check "log: patch 1.02 started" grep -q '^patch 1\.02 started ' <<<"$RUNLOG"

  echo "== the 1.01 patch on 1.02: refused"
  make_installation
  register_product "$INSTALL_WIN" 1.02
  run_silent p101
  check "exit code 5" [ "$STATUS" -eq 5 ]
  check "nothing written" nothing_applied
  check "DisplayVersion still 1.02" [ "$(display_version)" = "1.02" ]
  check "log: why" log_has "refused: the installed version 1.02 is newer than this patch's version 1.01"
  check "log: outcome" log_has "result 5: より新しいバージョンのミルトゥーナがインストールされています。"

  echo "== a patch requiring 1.02 on 1.00: refused; on 1.02: applied"
  make_installation
  register_product "$INSTALL_WIN" 1.00
  run_silent p103
  check "exit code 5" [ "$STATUS" -eq 5 ]
  check "nothing written" nothing_applied
  check "log: why" log_has "refused: the installed version 1.00 is older than 1.02, the oldest this patch applies to"
  register_product "$INSTALL_WIN" 1.02
  run_silent p103
  check "exit code 0" [ "$STATUS" -eq 0 ]
  check "DisplayVersion 1.03" [ "$(display_version)" = "1.03" ]

  echo "== an unknown switch: refused, nothing applied"
  make_installation
  register_product "$INSTALL_WIN" 1.00
  run_silent p102 /X
  check "exit code 6" [ "$STATUS" -eq 6 ]
  check "nothing written" nothing_applied
  check "log: the switch" log_has "unknown argument: /X"

  echo "== signed with a throwaway certificate"
  if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kura test" \
      -keyout "$WORK/key.pem" -out "$WORK/cert.pem" >/dev/null 2>&1 || fail "openssl: no certificate"
    osslsigncode sign -certs "$WORK/cert.pem" -key "$WORK/key.pem" -n "Patch 1.02" \
      -in "$WORK/p102.exe" -out "$WORK/signed.exe" >/dev/null || fail "osslsigncode sign"
    check "osslsigncode verify" eval 'osslsigncode verify -CAfile "$WORK/cert.pem" -in "$WORK/signed.exe" >/dev/null 2>&1'
    check "kura lists the signed patch" eval '[ "$(run_kura list "$WORK/signed.exe")" = "$(run_kura list "$WORK/p102.exe")" ]'
    check "kura tests the signed patch" run_kura test -q "$WORK/signed.exe"
    check "build-patch refuses it as a stub" eval '! run_kura build-patch --stub "$WORK/signed.exe" --from "$FIXTURE_DIR" -o "$WORK/x.exe" 2>/dev/null'
    make_installation
    register_product "$INSTALL_WIN" 1.00
    run_silent signed
    check "signed: exit code 0" [ "$STATUS" -eq 0 ]
    check "signed: files written" files_applied
  else
    fail "osslsigncode or openssl is missing (scripts/setup installs them)"
  fi
}

dialog() {
  start_display
  local main box x y w h
  make_installation
  register_product "$INSTALL_WIN" 1.00
  echo "== the 1.02 patch's dialog"
  start_patch "$WORK/p102.exe"
  main=$(wait_window "$PRODUCT" 60) || { fail "main dialog did not appear"; return; }
  sleep 1
  screenshot "$main" patch-102-dialog.png
  eval "$(timeout 10 xdotool getwindowgeometry --shell "$main" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  x=$X y=$Y w=$WIDTH h=$HEIGHT
  echo "dialog at $x,$y size ${w}x$h on a 1024x768 screen"
  local across=$((x + w / 2 - 512)) down=$((y + h / 2 - 384))
  check "centred across" [ "${across#-}" -le 12 ]
  check "centred down (the work area may leave out a task bar)" [ "${down#-}" -le 30 ]
  check "dialog ended by Escape" key_until 10 "$main" Escape window_closed "$PRODUCT"
  patch_status
  check "ended without a run: exit code 0" [ $? -eq 0 ]
  check "nothing written" nothing_applied

  echo "== /?"
  start_patch "$WORK/p102.exe" '/?'
  if box=$(wait_window p102 30); then
    sleep 0.5
    screenshot "$box" patch-help.png
    check "help box closed" key_until 10 "$box" Return window_closed p102
  else
    fail "no help box"
  fi
  patch_status
  check "/?: exit code 0" [ $? -eq 0 ]
  check "/?: nothing written" nothing_applied
}

"$MODE"
finish
