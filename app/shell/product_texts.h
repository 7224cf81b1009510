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

// The message a run ends with: its outcome's, and for a refusal by version
// the versions concerned below it.
std::string OutcomeText(const PatchRun& run);

// The text of /?: the switches and the exit codes. `program` is the
// executable's name as the user sees it.
std::string UsageText(const std::string& program);
// The same, below the arguments that are not switches of the patch.
std::string UnknownArgumentsText(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace shell
