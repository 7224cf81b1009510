// The texts the dialogs and message boxes show at run time (UTF-8), built
// from the product's name and the patch's version, which the patch reads
// from its own resources.
#pragma once

#include <string>
#include <vector>

#include "patch/patch_procedure.h"
#include "patch/product.h"

namespace shell {

constexpr char MainCaption[] = KURA_PRODUCT_NAME;
// Replaced by the product's name in the start message of the resources.
constexpr char AppPlaceholder[] = "%APP%";
constexpr char AboutMenuText[] = KURA_PRODUCT_NAME "パッチのバージョン";
constexpr char AboutCaption[] = KURA_PRODUCT_NAME "パッチのバージョン";
// The outcome of a command line that was refused (exit code 6).
constexpr char BadCommandLineMessage[] = "コマンドラインが正しくありません。";

// The group box of the main dialog: "<product> - 修正プログラム <version>".
std::string TitleGroupText(const std::string& version);
// The version dialog's line: "<product> version <version>".
std::string VersionLine(const std::string& version);
// The copyright line is a setting of the build (KURA_COPYRIGHT).
const char* CopyrightLine();

// The message a run ends with: its outcome's first, then what the user can
// act on below it: for a refusal by version the versions concerned, for a
// failure the file and the cause, and the files a rollback could not put
// back.
std::string OutcomeText(const PatchRun& run);
// The cause of a failure in the user's words (one sentence).
std::string FailureCauseText(const PatchFailure& failure);

// A /LOG= file that would not open: the run is refused, as the caller asked
// for a record it would not get. `error` is the system's error code.
std::string LogUnusableText(const std::wstring& path, unsigned long error);

// The questions and notices of a run in the dialog.
// No thread could be started for the run: nothing was applied.
std::string NoWorkerText();
// A target another program holds: Retry or Cancel.
std::string FileInUseText(const std::wstring& path);
// Esc, the close box or the end button while the patch is being applied.
constexpr char CancelQuestion[] =
    "パッチの適用を中止しますか？\n中止すると、変更したファイルはすべて元に戻します。";
// Under the progress bar once the user chose to cancel.
constexpr char CancellingText[] = "中止しています...";
// An interrupted earlier run was dealt with before this one went on.
std::string RecoveredText(const PatchRecovery& recovery);
// The line under the progress bar: what the run is doing, and for the
// files being written how many of them are done.
std::string ProgressText(const PatchProgress& progress);

// The text of /?: the switches and the exit codes. `program` is the
// executable's name as the user sees it.
std::string UsageText(const std::string& program);
// The same, below the arguments that are not switches of the patch.
std::string UnknownArgumentsText(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace shell
