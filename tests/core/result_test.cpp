/*
 * Checks GetErrorMessage. Fixed codes map to table texts, and any other number gives the
 * unknown-code text. A code made by oslMessageResult from a text's address yields that text
 * itself. Texts come in the selected ANSI code page. The fixture selects UTF-8 so the literals
 * compare byte for byte, then restores the default.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/result.h"
#include "platform/code_page.h"

namespace {

class ErrorMessage : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(platform::SelectAnsiCodePage("UTF-8")); }
  void TearDown() override { platform::SelectAnsiCodePage(nullptr); }
};

TEST_F(ErrorMessage, TableCodesAndUnknownCodes) {
  struct Case {
    OSLResult Code;
    const char* Text;
  } cases[] = {
      {oslErrorSuccess, "関数は成功しました。"},
      {oslErrorGeneral, "関数は失敗しました。"},
      {oslErrorAborted, "処理が中断されました。"},
      {oslErrorInvalidParameter, "不正なパラメータが指定されました。"},
      {oslErrorTimeout, "関数はタイムアウトしました。"},
      {oslErrorPending, "処理がペンディング状態です。"},
      {oslErrorContinuing, "処理は継続中です。"},
      {oslErrorNotImplemented, "未対応の機能を利用しようとしました。"},
      {7, "未知のエラーコードです。"},
      {0xFFFF, "未知のエラーコードです。"},
      {-2, "未知のエラーコードです。"},  // a small negative code is a number
  };
  for (const Case& c : cases) EXPECT_STREQ(GetErrorMessage(c.Code).GetBuffer(), c.Text) << c.Code;
}

TEST_F(ErrorMessage, AMessageAddressIsItsOwnText) {
  // Static, so the address wrapped in the code stays valid while GetErrorMessage reads through it.
  static const char Own[] = "不正な文字エンコーディングが指定されました。";
  // oslIsMessageResult tells such address codes apart from every table code, including
  // oslErrorGeneral.
  const OSLResult code = oslMessageResult(Own);
  EXPECT_TRUE(oslIsMessageResult(code));
  EXPECT_FALSE(oslIsMessageResult(oslErrorNotImplemented));
  EXPECT_FALSE(oslIsMessageResult(oslErrorGeneral));
  EXPECT_STREQ(GetErrorMessage(code).GetBuffer(), Own);
}

TEST_F(ErrorMessage, TextsComeInTheAnsiCodePage) {
  // The same aborted text as in the table, now expected as CP932 bytes.
  ASSERT_TRUE(platform::SelectAnsiCodePage("CP932"));
  EXPECT_STREQ(GetErrorMessage(oslErrorAborted).GetBuffer(),
               "\x8f\x88\x97\x9d\x82\xaa\x92\x86\x92\x66\x82\xb3\x82\xea\x82\xdc\x82\xb5\x82\xbd\x81\x42");
}

}  // namespace
