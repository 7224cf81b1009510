#include "app/shell/product_texts.h"

#include "app/ui/wide_text.h"
#include "build_settings.h"
#include "patch/version_check.h"

namespace shell {

std::string TitleGroupText(const std::string& version) { return KURA_PRODUCT_NAME " - 修正プログラム " + version; }

std::string VersionLine(const std::string& version) { return KURA_PRODUCT_NAME " version " + version; }

const char* CopyrightLine() { return KURA_COPYRIGHT_LINE; }

std::string OutcomeText(const PatchRun& run) {
  if (!run.Refusal) return OutcomeMessage(run.Outcome);
  const VersionRefusal& refusal = *run.Refusal;
  std::string text = VersionRefusalMessage(refusal);
  text += "\n\n";
  // "DisplayVersion" is bytes in the system ANSI code page.
  if (!refusal.Installed.empty()) text += "インストールされているバージョン: " + ui::AnsiToUtf8(refusal.Installed.c_str()) + "\n";
  if (refusal.Reason == VersionRefusalReason::InstalledNewer)
    text += "このパッチのバージョン: " + refusal.Patch;
  else
    text += "このパッチを適用できるバージョン: " + refusal.Required + " 以降";
  return text;
}

std::string UsageText(const std::string& program) {
  return "使い方: " + program +
         " [/S] [/LOG=ファイル名] [/?]\n\n"
         "/S：画面を表示せずにパッチを適用します。\n"
         "/LOG=ファイル名：結果と書き込んだファイルをファイルに追記します（UTF-8）。\n"
         "/?：この説明を表示します。\n\n"
         "終了コード:\n"
         "0：パッチを適用しました。\n"
         "1：" KURA_PRODUCT_NAME "はインストールされていません。\n"
         "2：パッチデータが見つかりません。\n"
         "3：パッチ適用中にエラーが発生しました。\n"
         "4：キャンセルされました。\n"
         "5：インストールされているバージョンにはこのパッチを適用できません。\n"
         "6：" + std::string(BadCommandLineMessage);
}

std::string UnknownArgumentsText(const std::string& program, const std::vector<std::string>& arguments) {
  std::string text = "次の指定は使えません:";
  for (const std::string& argument : arguments) text += " " + argument;
  return text + "\n\n" + UsageText(program);
}

}  // namespace shell
