#include "core/result.h"

#include "core/utf8.h"

namespace {

struct Message {
  OSLResult Code;
  const char* Text;
};

constexpr Message Messages[] = {
    {oslErrorSuccess, "関数は成功しました。"},
    {oslErrorGeneral, "関数は失敗しました。"},
    {oslErrorAborted, "処理が中断されました。"},
    {oslErrorInvalidParameter, "不正なパラメータが指定されました。"},
    {oslErrorTimeout, "関数はタイムアウトしました。"},
    {oslErrorPending, "処理がペンディング状態です。"},
    {oslErrorContinuing, "処理は継続中です。"},
    {oslErrorNotImplemented, "未対応の機能を利用しようとしました。"},
};

constexpr const char* UnknownCode = "未知のエラーコードです。";

// Message texts are UTF-8 in the program; strings carry the ANSI code page.
EString FromProgramText(const char* text) { return EString(UTF8ToUnicode(text)); }

}  // namespace

bool oslIsMessageResult(OSLResult code) {
  // Small negative codes are numbers too (oslErrorNotImplemented and any
  // like it), never addresses.
  if (code < 0 && code >= -static_cast<OSLResult>(oslLastNumericResult)) return false;
  return static_cast<std::uintptr_t>(code) > oslLastNumericResult;
}

EString GetErrorMessage(OSLResult code) {
  for (const Message& m : Messages)
    if (m.Code == code) return FromProgramText(m.Text);
  if (oslIsMessageResult(code)) return FromProgramText(reinterpret_cast<const char*>(code));
  return FromProgramText(UnknownCode);
}
