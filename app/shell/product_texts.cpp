/*
 * Composes the UTF-8 texts shown by the dialogs and message boxes: titles, the outcome box with
 * its failure details, usage and command-line errors, log and thread failures, questions, and
 * progress lines. FailureCauseText chooses a cause first by the failing step, then by the status
 * code. OutcomeText adds the file, the cause and any unrestored files through FailureDetails, or
 * shows the version comparison when the run was refused. Wide paths are converted to UTF-8 before
 * they are appended.
 */
#include "app/shell/product_texts.h"

#include <windows.h>

#include "app/ui/wide_text.h"
#include "build_settings.h"
#include "patch/version_check.h"

namespace shell {

// The product name is a string literal joined at compile time; only the version is appended at run
// time.
std::string TitleGroupText(const std::string& version) { return KURA_PRODUCT_NAME " - 修正プログラム " + version; }

std::string VersionLine(const std::string& version) { return KURA_PRODUCT_NAME " version " + version; }

const char* CopyrightLine() { return KURA_COPYRIGHT_LINE; }

namespace {

std::string Utf8(const EWideString& path) {
  return path.IsEmpty() ? std::string() : ui::NarrowToUtf8(reinterpret_cast<const wchar_t*>(path.GetText()));
}

// The file a failure is about, as the box names it.
std::string FailureDetails(const PatchRun& run) {
  std::string text;
  if (run.Failure) {
    const PatchFailure& failure = *run.Failure;
    if (!failure.Path.IsEmpty()) text += "\n\nファイル: " + Utf8(failure.Path);
    // The cause follows the file line directly, or opens its own block after a blank line when no
    // path was named.
    text += (text.empty() ? "\n\n原因: " : "\n原因: ") + FailureCauseText(failure);
  }
  if (!run.LeftToRestore.empty()) {
    text += "\n\n元に戻せなかったファイル:";
    for (const UnrestoredFile& file : run.LeftToRestore) {
      text += "\n" + Utf8(file.Target);
      // Each unrestored target gets a line of its own, followed by its backup's path when there is
      // one.
      if (!file.Backup.IsEmpty()) text += "（元のファイル: " + Utf8(file.Backup) + "）";
    }
  }
  return text;
}

}  // namespace

std::string FailureCauseText(const PatchFailure& failure) {
  const StatusCode code = failure.Cause.GetCode();
  // Lack of memory outranks every step.
  if (code == StatusCode::OutOfMemory) return "メモリが足りません。";
  // Steps with their own wording return here. Lock with any other status, and the default case,
  // break out to the code-based texts below.
  switch (failure.Step) {
    case PatchStep::Lock:
      if (code == StatusCode::InUse) return "別のパッチを適用中です。そちらが終わってから、もう一度お試しください。";
      break;
    case PatchStep::Recover:
      return "前回中断されたパッチの適用を元に戻せませんでした。";
    case PatchStep::OpenPatchFile:
    case PatchStep::ReadExecutable:
    case PatchStep::FindPatchData:
    case PatchStep::OpenArchive:
      return "パッチデータを読めません。";
    case PatchStep::VerifyPatchData:
    case PatchStep::OpenEntry:
    case PatchStep::ReadEntry: {
      std::string text = "パッチデータが壊れています。";
      if (!failure.Related.IsEmpty()) text += "（" + Utf8(failure.Related) + "）";
      return text;
    }
    case PatchStep::CheckNames:
      return "パッチデータに使用できない名前があります。";
    case PatchStep::EnterDirectory:
      // Only LimitExceeded gets its own text here; any other code counts as damaged data.
      if (code == StatusCode::LimitExceeded) return "フォルダーの階層が深すぎます。";
      return "パッチデータが壊れています。";
    case PatchStep::CheckLog:
      return "アンインストールログ（uninst.log）を使用できません。";
    default:
      break;
  }
  switch (code) {
    case StatusCode::InUse:
      return "ほかのプログラムが使用中です。";
    case StatusCode::NoSpace:
      return "ディスクの空き容量が足りません。";
    case StatusCode::Damaged:
      return "パッチデータが壊れています。";
    case StatusCode::NotFound:
      // Related, when present, names the folder or the link in parentheses.
      if (!failure.Related.IsEmpty()) return "フォルダーがありません（" + Utf8(failure.Related) + "）。";
      return "フォルダーがありません。";
    case StatusCode::AccessDenied:
      if (!failure.Related.IsEmpty()) return "インストール先の外を指すリンクがあります（" + Utf8(failure.Related) + "）。";
      return "読み取り専用か、書き込みが許可されていません。";
    default:
      return "書き込めませんでした。";
  }
}

std::string OutcomeText(const PatchRun& run) {
  // Without a version refusal, the text is the outcome's message followed by FailureDetails.
  if (!run.Refusal) return OutcomeMessage(run.Outcome) + FailureDetails(run);
  const VersionRefusal& refusal = *run.Refusal;
  std::string text = VersionRefusalMessage(refusal);
  text += "\n\n";
  // "DisplayVersion" is bytes in the system ANSI code page.
  if (!refusal.Installed.empty()) text += "インストールされているバージョン: " + ui::AnsiToUtf8(refusal.Installed.c_str()) + "\n";
  // A newer installation shows the patch's own version; any other refusal shows the lowest version
  // the patch can be applied to.
  if (refusal.Reason == VersionRefusalReason::InstalledNewer)
    text += "このパッチのバージョン: " + refusal.Patch;
  else
    text += "このパッチを適用できるバージョン: " + refusal.Required + " 以降";
  return text;
}

// Lists exit codes 0 to 6; the last entry is taken from BadCommandLineMessage.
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
  // The rejected arguments, each after a space, come before the full usage text.
  return text + "\n\n" + UsageText(program);
}

}  // namespace shell

namespace shell {

std::string LogUnusableText(const std::wstring& path, unsigned long error) {
  std::string cause;
  // Common errors when opening the file map to a plain cause; any other error is shown by its
  // numeric code.
  switch (error) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
      cause = "フォルダーがありません。";
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      cause = "書き込みが許可されていません。";
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      cause = "ほかのプログラムが使用中です。";
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      cause = "ディスクの空き容量が足りません。";
      break;
    default:
      cause = "ログファイルを開けません（エラー " + std::to_string(error) + "）。";
      break;
  }
  // Begins like the apply-error outcome and states that nothing was applied.
  return std::string(OutcomeMessage(PatchOutcome::ApplyError)) + "\n\nログファイル: " +
         ui::NarrowToUtf8(path.c_str()) + "\n原因: " + cause + "\nパッチは適用していません。";
}

std::string NoWorkerText() {
  return std::string(OutcomeMessage(PatchOutcome::ApplyError)) +
         "\n\n原因: 作業用のスレッドを開始できませんでした。\nパッチは適用していません。";
}

std::string FileInUseText(const std::wstring& path) {
  return "次のファイルはほかのプログラムが使用中です。\n\n" + ui::NarrowToUtf8(path.c_str()) +
         "\n\nゲームなど、このファイルを使用しているプログラムを終了してから［再試行］を押してください。"
         "［キャンセル］を押すと、パッチの適用を中止します。";
}

std::string RecoveredText(const PatchRecovery& recovery) {
  switch (recovery.What) {
    case RecoveryReport::Kind::RolledBack:
      return "前回中断されたパッチの適用を取り消し、" + std::to_string(recovery.FilesRestored) +
             " 個のファイルを元に戻しました。\n続けてパッチを適用します。";
    case RecoveryReport::Kind::Finished:
      return "前回のパッチの適用は完了していました。残っていた一時ファイルを削除しました。\n続けてパッチを適用します。";
    // Cleared and Nothing fall through to the text about deleted temporary files.
    case RecoveryReport::Kind::Cleared:
    case RecoveryReport::Kind::Nothing:
      break;
  }
  return "前回中断されたパッチの一時ファイルを削除しました。\n続けてパッチを適用します。";
}

std::string ProgressText(const PatchProgress& progress) {
  switch (progress.Phase) {
    case PatchPhase::Recovering:
      return "前回中断されたパッチを元に戻しています...";
    case PatchPhase::Verifying:
      return "パッチデータを確認しています...";
    case PatchPhase::Checking:
      return "インストール先のファイルを確認しています...";
    case PatchPhase::Applying:
      // Only the applying phase shows counts, for example 3 / 10 files.
      return "ファイルを更新しています... " + std::to_string(progress.FilesDone) + " / " +
             std::to_string(progress.FilesTotal) + " ファイル";
    case PatchPhase::Committing:
      return "仕上げています...";
    case PatchPhase::RollingBack:
      return "変更を元に戻しています...";
  }
  // Reached only for a phase value outside the listed ones, and gives an empty line.
  return std::string();
}

}  // namespace shell
