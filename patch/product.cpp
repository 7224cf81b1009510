/*
 * Maps each patch outcome to the Japanese message shown to the user; ApplyError, and any value
 * outside the enum, gets the generic error message.
 */
#include "patch/product.h"

const char* OutcomeMessage(PatchOutcome outcome) {
  switch (outcome) {
    case PatchOutcome::Applied:
      return "パッチを適用しました。";
    case PatchOutcome::NotInstalled:
      return KURA_PRODUCT_NAME "はインストールされていません。";
    case PatchOutcome::PatchDataNotFound:
      return "パッチデータが見つかりません。";
    case PatchOutcome::Cancelled:
      return "パッチの適用を中止しました。何も変更されていません。";
    case PatchOutcome::ApplyError:
      break;
  }
  return "パッチ適用中にエラーが発生しました。";
}
