// The product this patcher is for and the patch's own identity, stated
// once: the procedure, the dialogs, kura apply and the resources take them
// from here. patch.rc includes this file (the resource compiler defines
// RC_INVOKED and sees the macros only): the stub as built carries
// KURA_PATCH_VERSION in its version resources, and a patch built from it
// carries whatever version kura build-patch gave it (patch/version_resource.h).
#pragma once

// Macros only for what the resource compiler needs too; the code uses the
// constants below.
#define KURA_PRODUCT_NAME "ミルトゥーナ"
#define KURA_PATCH_VERSION "1.01"

#ifndef RC_INVOKED

// The product's name (UTF-8).
constexpr char ProductName[] = KURA_PRODUCT_NAME;
// The version of the stub as built, and of patch data that carries no
// version of its own (a bare archive).
constexpr char PatchVersion[] = KURA_PATCH_VERSION;

// The product's uninstall entry under HKEY_LOCAL_MACHINE and the values the
// patch reads and writes (UTF-8).
constexpr char UninstallKeyName[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" KURA_PRODUCT_NAME;
constexpr char InstallLocationValue[] = "InstallLocation";
constexpr char DisplayVersionValue[] = "DisplayVersion";

// The exit codes of `patch.exe` (and of `kura apply`, which has no
// command line of the patch's own) in one table: what a run of the patch
// came to, then the two that no run comes to. README.md lists the same.
enum class PatchOutcome : int {
  Applied = 0,
  NotInstalled = 1,
  PatchDataNotFound = 2,  // or damaged
  ApplyError = 3,         // nothing changed (or what is left is said)
  Cancelled = 4,          // by the user; nothing changed
  // The installed version is newer than the patch, or older than the
  // version the patch requires: nothing was written.
  VersionRefused = 5,
};
// `patch.exe /?`: the switches and exit codes were shown, nothing applied.
constexpr int ExitHelpShown = 0;
// An argument that is no switch of the patch: nothing applied.
constexpr int ExitBadCommandLine = 6;

// The message the user is shown for an outcome (UTF-8).
const char* OutcomeMessage(PatchOutcome outcome);

#endif
