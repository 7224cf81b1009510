// The product this patcher is for and the patch's own identity, stated
// once: the procedure, the dialogs, kura apply and the resources take them
// from here. patch.rc includes this file (the resource compiler defines
// RC_INVOKED and sees the macros only), and the build reads the version
// from it for the manifest.
#pragma once

// Macros only for what the resource compiler needs too; the code uses the
// constants below.
#define KURA_PRODUCT_NAME "ミルトゥーナ"
#define KURA_PATCH_VERSION "1.01"

#ifndef RC_INVOKED

// The product's name (UTF-8).
constexpr char ProductName[] = KURA_PRODUCT_NAME;
// The version the patch brings, written to "DisplayVersion" on success.
constexpr char PatchVersion[] = KURA_PATCH_VERSION;

// The product's uninstall entry under HKEY_LOCAL_MACHINE and the values the
// patch reads and writes (UTF-8).
constexpr char UninstallKeyName[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" KURA_PRODUCT_NAME;
constexpr char InstallLocationValue[] = "InstallLocation";
constexpr char DisplayVersionValue[] = "DisplayVersion";

// What a run of the patch came to. The values are the exit codes of
// `patch.exe /S` and of `kura apply`.
enum class PatchOutcome : int {
  Applied = 0,
  NotInstalled = 1,
  PatchDataNotFound = 2,  // or damaged
  ApplyError = 3,         // nothing changed (or what is left is said)
  Cancelled = 4,          // by the user; nothing changed
};

// The message the user is shown for an outcome (UTF-8).
const char* OutcomeMessage(PatchOutcome outcome);

#endif
