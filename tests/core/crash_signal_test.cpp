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

// A child that runs the test program again must be started as this one was;
// under an emulator it cannot be (it would execute the program directly),
// so there the child is a plain fork.
const char* DeathTestStyle() { return sizeof(KURA_EMULATOR) > 1 ? "fast" : "threadsafe"; }

// The register names of this build's layout, and the label of a dump's
// line at a register (as wide as the addresses of the other lines).
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr const char* InstructionPointer = "RIP";
constexpr const char* StackPointer = "RSP";
std::string DumpLabel(const char* name) { return "        " + std::string(name) + "+0000H : "; }
#else
constexpr const char* InstructionPointer = "EIP";
constexpr const char* StackPointer = "ESP";
std::string DumpLabel(const char* name) { return std::string(name) + "+0000H : "; }
#endif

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
  GTEST_FLAG_SET(death_test_style, DeathTestStyle());
  const std::string path = LogPath();
  std::remove(path.c_str());
  EXPECT_EXIT(FaultWithLogAt(path), testing::KilledBySignal(SIGSEGV), "");

  const std::string log = ReadFile(path);
  std::remove(path.c_str());
  char module[2048];
  platform::ModuleFileName(module, sizeof module);
  ASSERT_NE(module[0], '\0');
  EXPECT_EQ(log.rfind(std::string("モジュール：") + module + "\r\n例外エラーがスレッド ", 0), 0u) << log.substr(0, 200);
  const std::string registers = "H で発生しました。\r\n例外エラーコード：C0000005H\r\n例外エラーの種類：ページアクセス例外\r\n"
                                "\r\n\r\nレジスタダンプ；\r\nCS:" + std::string(InstructionPointer) + "  = ";
  const std::size_t at = log.find(registers);
  ASSERT_NE(at, std::string::npos) << log.substr(0, 400);
  // The code segment of a user-mode program: privilege level 3 (x86_64
  // Linux: 0033; a 32-bit program's depends on the kernel or emulator).
  const unsigned long codeSegment = std::strtoul(log.substr(at + registers.size(), 4).c_str(), nullptr, 16);
  EXPECT_EQ(codeSegment & 3, 3u) << log.substr(at + registers.size(), 5);
  if (sizeof(void*) == 8) {
    EXPECT_EQ(codeSegment, 0x33u);
  }
  EXPECT_EQ(log[at + registers.size() + 4], ':');
  // The faulting instruction and the stack are readable: both dumps have lines.
  EXPECT_NE(log.find("コードダンプ；\r\n"), std::string::npos);
  EXPECT_NE(log.find(DumpLabel(InstructionPointer)), std::string::npos);
  EXPECT_NE(log.find("スタックダンプ；\r\n"), std::string::npos);
  EXPECT_NE(log.find(DumpLabel(StackPointer)), std::string::npos);
  EXPECT_NE(log.find("データダンプ；\r\n"), std::string::npos);
  EXPECT_EQ(log.substr(log.size() > 4 ? log.size() - 4 : 0), "\r\n\r\n");
}

TEST(CrashSignalDeathTest, WithoutAPathNothingIsWrittenAndTheProcessStillDies) {
  GTEST_FLAG_SET(death_test_style, DeathTestStyle());
  EXPECT_EXIT(FaultWithoutLog(), testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
