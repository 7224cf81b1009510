#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/library.h"
#include "platform/crash_hooks.h"

namespace {

// The first pages are never mapped; the address is hidden from the
// optimiser so that it compiles the read as written.
volatile const int* UnmappedInt() {
  volatile std::uintptr_t address = 0x10;
  return reinterpret_cast<volatile const int*>(address);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The death test's child runs the test again from the start: the path must
// not depend on the process.
std::string LogPath() { return std::string(KURA_BINARY_DIR) + "/crash-signal-test.log"; }

[[noreturn]] void FaultWithLogAt(const std::string& path) {
  setenv("KURA_CRASH_LOG", path.c_str(), 1);
  oklInitializeLibrary();  // installs the handler for this thread
  volatile const int* unmapped = UnmappedInt();
  const int value = *unmapped;
  std::_Exit(value);  // not reached
}

[[noreturn]] void FaultWithoutLog() {
  unsetenv("KURA_CRASH_LOG");
  oklInitializeLibrary();
  volatile const int* unmapped = UnmappedInt();
  const int value = *unmapped;
  std::_Exit(value);
}

TEST(CrashSignalDeathTest, AFaultWritesTheLogAndStillEndsTheProcessBySignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = LogPath();
  std::remove(path.c_str());
  EXPECT_EXIT(FaultWithLogAt(path), testing::KilledBySignal(SIGSEGV), "");

  const std::string log = ReadFile(path);
  std::remove(path.c_str());
  char module[2048];
  platform::ModuleFileName(module, sizeof module);
  ASSERT_NE(module[0], '\0');
  EXPECT_EQ(log.rfind(std::string("モジュール：") + module + "\r\n例外エラーがスレッド ", 0), 0u) << log.substr(0, 200);
  EXPECT_NE(log.find("H で発生しました。\r\n例外エラーコード：C0000005H\r\n例外エラーの種類：ページアクセス例外\r\n"
                     "\r\n\r\nレジスタダンプ；\r\nCS:RIP  = 0033:"),
            std::string::npos);
  // The faulting instruction and the stack are readable: both dumps have lines.
  EXPECT_NE(log.find("コードダンプ；\r\n"), std::string::npos);
  EXPECT_NE(log.find("        RIP+0000H : "), std::string::npos);
  EXPECT_NE(log.find("スタックダンプ；\r\n"), std::string::npos);
  EXPECT_NE(log.find("        RSP+0000H : "), std::string::npos);
  EXPECT_NE(log.find("データダンプ；\r\n"), std::string::npos);
  EXPECT_EQ(log.substr(log.size() > 4 ? log.size() - 4 : 0), "\r\n\r\n");
}

TEST(CrashSignalDeathTest, WithoutAPathNothingIsWrittenAndTheProcessStillDies) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FaultWithoutLog(), testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
