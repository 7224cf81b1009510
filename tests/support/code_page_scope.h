// Selects an ANSI code page for the life of a test, code page 932 through
// the project's own converter as kura installs it, and returns to the
// locale's afterwards.
#pragma once

#include <gtest/gtest.h>

#include "platform/code_page.h"
#include "text/encoding/code_page_932.h"

namespace kura::test {

class CodePageScope {
public:
  // `charset` as SelectAnsiCodePage takes it; `ownTables` false leaves code
  // page 932 to iconv.
  explicit CodePageScope(const char* charset, bool ownTables = true) {
    if (ownTables) platform::InstallAnsiConverter(932, &code_page_932::Converter);
    Selected = platform::SelectAnsiCodePage(charset);
    EXPECT_TRUE(Selected) << charset;
  }
  ~CodePageScope() {
    platform::InstallAnsiConverter(932, nullptr);
    platform::SelectAnsiCodePage(nullptr);
  }
  CodePageScope(const CodePageScope&) = delete;
  CodePageScope& operator=(const CodePageScope&) = delete;

  bool Selected = false;
};

}  // namespace kura::test
