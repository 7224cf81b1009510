/*
 * Checks the crash handler's pieces from the outside: ExceptionName's code table, DumpMemory's
 * hex-and-character lines, the full text WriteCrashLog produces, and the decisions
 * CrashHandler::Filter takes for each kind of fault. Every text is collected through StringSink
 * instead of a file. The filter tests swap in fake services and a message box hook, both reaching
 * one FakeSystem through the global Fake pointer, which the CrashFilter fixture sets in SetUp and
 * clears in TearDown. GuardedPages supplies memory that ends at a page that cannot be read, so the
 * dumps' stop-at-unreadable rule can be tested.
 */
#include "core/crash_handler.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace {

using platform::CrashContext;

// Appends everything written to one string so a test can compare the whole output.
class StringSink final : public CrashLogSink {
public:
  void Write(const char* data, std::size_t size) override { Text.append(data, size); }
  std::string Text;
};

// Formats an address as the dumps do: 16 upper-case hex digits for Registers64, 8 for Registers32.
std::string Hex(std::uintptr_t value, CrashLayout layout) {
  char text[32];
  if (layout == CrashLayout::Registers64)
    std::snprintf(text, sizeof text, "%016" PRIX64, static_cast<std::uint64_t>(value));
  else
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

// Splits at "\r\n", keeping it on each line; text after the last "\r\n" is dropped, and "\r\n\r\n"
// becomes two lines of just "\r\n".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end + 2 - start));
  return lines;
}

// Runs DumpMemory over [base+first, base+end) into a string.
std::string Dump(std::uintptr_t base, const std::string& label, std::ptrdiff_t first, std::ptrdiff_t end,
                 CrashLayout layout) {
  StringSink sink;
  DumpMemory(sink, base, label.c_str(), first, end, layout);
  return sink.Text;
}

// Three pages: unreadable, readable, unreadable.
class GuardedPages {
public:
  // Maps three pages and makes the first and third unreadable; if mmap fails Base stays null and
  // tests check it before use.
  GuardedPages() {
    PageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 3 * PageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Base = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    if (!Base) return;
    mprotect(Base, PageSize, PROT_NONE);
    mprotect(Base + 2 * PageSize, PageSize, PROT_NONE);
  }
  ~GuardedPages() {
    if (Base) munmap(Base, 3 * PageSize);
  }
  unsigned char* Readable() const { return Base + PageSize; }
  // The first byte of the third page, where reading must stop.
  unsigned char* UnreadableAfter() const { return Base + 2 * PageSize; }

  std::size_t PageSize = 0;
  unsigned char* Base = nullptr;
};

// ---- names ---------------------------------------------------------------

TEST(CrashExceptionName, LooksUpEveryCodeAndFallsBack) {
  // Codes not in the table, such as 0 and 0xE06D7363, fall back to the same name as 0x80000003.
  const struct {
    std::uint32_t Code;
    const char* Name;
  } cases[] = {
      {0xC0000005, "ページアクセス例外"},     {0x80000002, "アライメント例外"},
      {0xC000008C, "配列境界例外"},           {0xC000008D, "FPU デノーマルオペランド例外"},
      {0xC000008E, "FPU ゼロ除算例外"},       {0xC000008F, "FPU 精度例外"},
      {0xC0000090, "FPU 不正オペランド例外"}, {0xC0000091, "FPU オーバーフロー例外"},
      {0xC0000092, "FPU スタックチェック例外"}, {0xC0000093, "FPU アンダーフロー例外"},
      {0xC0000094, "ゼロ除算例外"},           {0xC0000095, "オーバーフロー例外"},
      {0xC0000096, "特権命令例外"},           {0xC0000006, "ページ例外"},
      {0xC000001D, "無効命令例外"},           {0xC00000FD, "スタックオーバーフロー例外"},
      {0xC0000026, "不正ディスポジション例外"}, {0x80000001, "保護ページ例外"},
      {0x80000003, "無効例外"},               {0, "無効例外"},
      {0xE06D7363, "無効例外"},
  };
  // The code is streamed in hex so a failure names the case.
  for (const auto& c : cases) EXPECT_STREQ(ExceptionName(c.Code), c.Name) << std::hex << c.Code;
}

// ---- memory dumps ----------------------------------------------------------

struct LayoutCase {
  CrashLayout Layout;
  const char* Name;
  std::size_t LineLength;
  // The label replaces the address and its "H", so in the 64-bit layout it is padded to 17
  // characters.
  const char* Label;  // "EIP+0000H" right-aligned over the address and "H"
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.Name; }

// Line lengths: 8 address digits + "H : " (12), 16 bytes of "XX " (48), 4 spaces, 16 characters, a
// space and "\r\n" give 83; 16 address digits add 8, giving 91.
const LayoutCase Layouts[] = {
    {CrashLayout::Registers32, "Registers32", 83, "EIP+0000H"},
    {CrashLayout::Registers64, "Registers64", 91, "        EIP+0000H"},
};

class CrashDump : public testing::TestWithParam<LayoutCase> {};

// A 64-byte buffer dumped from 32 bytes before the base to 32 after gives four lines, the third
// labelled; bytes below 0x20 show as '.', while 0x20 to 0xFF show as themselves, and the dump ends
// with two empty lines.
TEST_P(CrashDump, WritesLabelledHexAndCharacterColumns) {
  const LayoutCase& c = GetParam();
  alignas(16) unsigned char bytes[64];
  for (int i = 0; i < 48; ++i) bytes[i] = static_cast<unsigned char>(i);
  const unsigned char last[16] = {0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xFF, '0', '1', '2', '3', '4', '5', '6', '7', '8'};
  std::memcpy(bytes + 48, last, sizeof last);
  const auto base = reinterpret_cast<std::uintptr_t>(bytes + 32);

  const std::string expected =
      Hex(base - 32, c.Layout) + "H : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F     ................ \r\n" +
      Hex(base - 16, c.Layout) + "H : 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F     ................ \r\n" +
      c.Label + " : 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F      !\"#$%&'()*+,-./ \r\n" +
      Hex(base + 16, c.Layout) + "H : 1F 20 41 7E 7F 80 FF 30 31 32 33 34 35 36 37 38     . A~\x7F\x80\xFF" +
      "012345678 \r\n\r\n\r\n";
  EXPECT_EQ(Dump(base, "EIP+0000H", -32, 32, c.Layout), expected);
}

TEST_P(CrashDump, CodeDumpHas32LinesOfEqualLength) {
  const LayoutCase& c = GetParam();
  std::vector<unsigned char> code(1024, 0x90);
  const auto ip = reinterpret_cast<std::uintptr_t>(code.data() + 512);
  const std::string text = Dump(ip, "EIP+0000H", -256, 256, c.Layout);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 34u);  // 32 lines, then two empty ones
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(lines[i].size(), c.LineLength) << "line " << i;
  EXPECT_EQ(lines[0].substr(0, Hex(ip - 256, c.Layout).size()), Hex(ip - 256, c.Layout));
  EXPECT_EQ(lines[16].substr(0, std::strlen(c.Label) + 3), std::string(c.Label) + " : ");
  EXPECT_EQ(lines[32], "\r\n");
  EXPECT_EQ(lines[33], "\r\n");
}

// Only the 32 bytes before the unreadable page can be read, so a 512-byte dump from there writes
// two lines and then the two empty ones.
TEST_P(CrashDump, AnUnreadableLineEndsTheDump) {
  const LayoutCase& c = GetParam();
  GuardedPages pages;
  ASSERT_NE(pages.Base, nullptr);
  unsigned char* tail = pages.UnreadableAfter() - 32;
  std::memset(tail, 'x', 32);

  const std::vector<std::string> lines = Lines(Dump(reinterpret_cast<std::uintptr_t>(tail), "ESP+0000H", 0, 512, c.Layout));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].substr(0, Hex(reinterpret_cast<std::uintptr_t>(tail + 16), c.Layout).size()),
            Hex(reinterpret_cast<std::uintptr_t>(tail + 16), c.Layout));
  EXPECT_EQ(lines[2] + lines[3], "\r\n\r\n");

  // A code dump whose first line is unreadable shows nothing at all.
  const auto ip = reinterpret_cast<std::uintptr_t>(pages.Readable() + 16);
  // Starting 240 bytes before the readable page, the first line lies in the unreadable page,
  // leaving only the two empty lines.
  EXPECT_EQ(Dump(ip, "EIP+0000H", -256, 256, c.Layout), "\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, CrashDump, testing::ValuesIn(Layouts),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.Name); });

// ---- the log ------------------------------------------------------------------

CrashContext SmallRegisterContext() {
  // The stack pointer is just as low, and every general register is below 0x10000, so every dump
  // section stays empty.
  CrashContext c{};
  c.ExceptionCode = 0xC0000005;
  c.Ip = 0x1234;  // the first pages are never mapped: nothing to dump
  c.Sp = 0x5678;
  c.Ax = 1, c.Bx = 2, c.Cx = 3, c.Dx = 4, c.Si = 5, c.Di = 6, c.Bp = 7;
  c.Cs = 0x33, c.Ds = 0x2B, c.Es = 0x2B, c.Fs = 0x53, c.Gs = 0x2B, c.Ss = 0x2B;
  return c;
}

// The thread is printed in 8 hex digits with "H"; each empty dump section is still followed by two
// empty lines.
TEST(CrashLog, HeaderAndRegistersInTheClassicLayout) {
  StringSink sink;
  WriteCrashLog(sink, SmallRegisterContext(), 0x1A2B, "C:\\ミルトゥーナ\\patch.exe", CrashLayout::Registers32);
  EXPECT_EQ(sink.Text,
            "モジュール：C:\\ミルトゥーナ\\patch.exe\r\n"
            "例外エラーがスレッド 00001A2BH で発生しました。\r\n"
            "例外エラーコード：C0000005H\r\n"
            "例外エラーの種類：ページアクセス例外\r\n"
            "\r\n\r\n"
            "レジスタダンプ；\r\n"
            "CS:EIP  = 0033:00001234\r\n"
            "EAX = 00000001, EBX = 00000002, ECX = 00000003, EDX = 00000004\r\n"
            "ESI = 00000005, EDI = 00000006, EBP = 00000007, ESP = 00005678\r\n"
            "DS = 002B, ES = 002B, FS = 0053, GS = 002B, SS = 002B\r\n"
            "\r\n\r\n"
            "コードダンプ；\r\n\r\n\r\n"
            "スタックダンプ；\r\n\r\n\r\n"
            "データダンプ；\r\n");
}

TEST(CrashLog, HeaderAndRegistersInThe64BitLayout) {
  StringSink sink;
  CrashContext c = SmallRegisterContext();
  // 0xFFFF is still below the limit at which a register's target is dumped.
  c.Bp = 0xFFFF;
  WriteCrashLog(sink, c, 0x1A2B, "/opt/patch", CrashLayout::Registers64);
  EXPECT_EQ(sink.Text,
            "モジュール：/opt/patch\r\n"
            "例外エラーがスレッド 00001A2BH で発生しました。\r\n"
            "例外エラーコード：C0000005H\r\n"
            "例外エラーの種類：ページアクセス例外\r\n"
            "\r\n\r\n"
            "レジスタダンプ；\r\n"
            "CS:RIP  = 0033:0000000000001234\r\n"
            "RAX = 0000000000000001, RBX = 0000000000000002, RCX = 0000000000000003, RDX = 0000000000000004\r\n"
            "RSI = 0000000000000005, RDI = 0000000000000006, RBP = 000000000000FFFF, RSP = 0000000000005678\r\n"
            "DS = 002B, ES = 002B, FS = 0053, GS = 002B, SS = 002B\r\n"
            "\r\n\r\n"
            "コードダンプ；\r\n\r\n\r\n"
            "スタックダンプ；\r\n\r\n\r\n"
            "データダンプ；\r\n");
}

// Builds readable code, stack and data areas and checks which registers and stored words get their
// own data dump.
TEST(CrashLog, DumpsCodeStackRegisterTargetsAndTheAddressesStoredThere) {
  constexpr CrashLayout layout = CrashLayout::Registers64;
  GuardedPages pages;
  ASSERT_NE(pages.Base, nullptr);
  struct alignas(16) Memory {
    unsigned char Code[768];
    unsigned char Stack[512];
    std::uint64_t Data[32];  // 256 bytes
    unsigned char Pointed[128];
  };
  auto memory = std::make_unique<Memory>();
  std::memset(memory.get(), 0x41, sizeof(Memory));
  // Only Data is zeroed so that its words are small except the ones set below.
  std::memset(memory->Data, 0, sizeof memory->Data);
  const auto pointed = reinterpret_cast<std::uintptr_t>(memory->Pointed);
  const auto unreadable = reinterpret_cast<std::uintptr_t>(pages.UnreadableAfter());
  memory->Data[0] = pointed;
  memory->Data[1] = 0xFFFF;      // too small to be an address
  memory->Data[2] = unreadable;  // dumped as far as it can be read: not at all
  memory->Data[8] = pointed;     // beyond the eight words looked at

  CrashContext c{};
  c.ExceptionCode = 0xC0000005;
  c.Ip = reinterpret_cast<std::uintptr_t>(memory->Code + 256);
  c.Sp = reinterpret_cast<std::uintptr_t>(memory->Stack);
  c.Ax = reinterpret_cast<std::uintptr_t>(memory->Data);
  c.Bx = 0xFFFF;   // not dumped
  c.Cx = 0x10000;  // dumped (as far as readable)
  StringSink sink;
  WriteCrashLog(sink, c, 1, "m", layout);

  const std::string data = "データダンプ；\r\n";
  const std::size_t codeAt = sink.Text.find("コードダンプ；\r\n");
  ASSERT_NE(codeAt, std::string::npos);
  // Dump order: code around Ip, stack from Sp, then each qualifying register's 256 bytes (RAX,
  // RCX), then each address stored in RAX's first words for 128 bytes, labelled by the address
  // itself.
  const std::string expectedBody =
      "コードダンプ；\r\n" + Dump(c.Ip, "RIP+0000H", -256, 256, layout) + "スタックダンプ；\r\n" +
      Dump(c.Sp, "RSP+0000H", 0, 512, layout) + data + Dump(c.Ax, "RAX+0000H", 0, 256, layout) +
      Dump(c.Cx, "RCX+0000H", 0, 256, layout) + Dump(pointed, Hex(pointed, layout) + "H", 0, 128, layout) +
      Dump(unreadable, Hex(unreadable, layout) + "H", 0, 128, layout);
  EXPECT_EQ(sink.Text.substr(codeAt), expectedBody);
  // The code area is fully readable, so its dump has all 32 lines.
  EXPECT_EQ(Lines(Dump(c.Ip, "RIP+0000H", -256, 256, layout)).size(), 34u);
  // 0xFFFF in RBX gets no data dump.
  EXPECT_EQ(sink.Text.find("RBX+0000H"), std::string::npos);
}

// ---- the filter's decisions --------------------------------------------------

struct Box {
  std::string Caption, Text;
  platform::MessageButtons Buttons;
  bool Foreground;
};

// Records every call the handler makes through its services and supplies their answers.
struct FakeSystem {
  int Sleeps = 0;
  unsigned LastSleep = 0;
  std::string LogPath;  // empty: the user cancels the save dialog
  int Exits = 0;
  int ExitCode = 0;
  std::uint32_t Thread = 0x1A2B;
  // Runs once, on the next thread lookup, then clears itself; used to fault while a decision is
  // being taken.
  std::function<void()> DuringThreadLookup;
  std::vector<Box> Boxes;
  std::deque<int> Answers;
};

// The service lambdas capture nothing, so they reach the current test's state through this
// pointer.
FakeSystem* Fake = nullptr;

// Services in order: sleep, choose a log path, exit the process, get the current thread.
const CrashServices FakeServices = {
    [](unsigned ms) {
      ++Fake->Sleeps;
      Fake->LastSleep = ms;
    },
    [](char* path, std::size_t capacity) {
      // Fails when the user cancelled (empty path) or the path and its terminating zero do not
      // fit.
      if (Fake->LogPath.empty() || Fake->LogPath.size() >= capacity) return false;
      std::strcpy(path, Fake->LogPath.c_str());
      return true;
    },
    [](int code) {
      ++Fake->Exits;
      Fake->ExitCode = code;
    },
    []() -> std::uint32_t {
      if (auto hook = std::exchange(Fake->DuringThreadLookup, nullptr)) hook();
      return Fake->Thread;
    },
};

// Records each box and answers from the queue, or No once the queue is empty.
int AnswerFromFake(const platform::MessageBoxRequest& r, void*) {
  Fake->Boxes.push_back({r.Caption, r.Text, r.Buttons, r.Foreground});
  if (Fake->Answers.empty()) return platform::AnswerNo;
  const int answer = Fake->Answers.front();
  Fake->Answers.pop_front();
  return answer;
}

constexpr const char* Caption = "◆　例外エラー情報　◆";

class CrashFilter : public testing::Test {
protected:
  // Points Fake at this fixture's System and routes message boxes to AnswerFromFake; TearDown
  // undoes both.
  void SetUp() override {
    Fake = &System;
    platform::SetMessageBoxHook(AnswerFromFake, nullptr);
  }
  void TearDown() override {
    platform::SetMessageBoxHook(nullptr, nullptr);
    Fake = nullptr;
  }

  // An access violation whose exception address and instruction pointer are the same.
  static CrashContext AccessViolation(std::uintptr_t ip = 0x401234) {
    CrashContext c{};
    c.ExceptionCode = 0xC0000005;
    c.ExceptionAddress = ip;
    c.Ip = ip;
    c.Cs = 0x33;
    return c;
  }

  // Calls the filter until a box appears; returns the number of retries.
  int RetriesBeforeDialog(CrashHandler& handler, CrashContext context, int limit = 50) {
    // Each call gets a fresh copy so changes Filter makes to the context do not carry over;
    // returns -1 if no box appears within the limit.
    const std::size_t boxes = System.Boxes.size();
    for (int retries = 0; retries < limit; ++retries) {
      CrashContext copy = context;
      const int result = handler.Filter(copy);
      if (System.Boxes.size() != boxes) return retries;
      // Every call that shows no box must resume execution.
      EXPECT_EQ(result, platform::CrashContinueExecution);
    }
    return -1;
  }

  FakeSystem System;
};

TEST_F(CrashFilter, SingleStepClearsOnlyTheTrapFlag) {
  CrashHandler handler(FakeServices);
  CrashContext c{};
  c.ExceptionCode = 0x80000004;
  // 0x346 to 0x246 clears bit 0x100 and leaves the rest.
  c.Flags = 0x346;
  EXPECT_EQ(handler.Filter(c), platform::CrashContinueExecution);
  EXPECT_EQ(c.Flags, 0x246u);
  EXPECT_TRUE(System.Boxes.empty());
  EXPECT_EQ(System.Sleeps, 0);
}

TEST_F(CrashFilter, InPageErrorIsRetriedAtOnce) {
  CrashHandler handler(FakeServices);
  CrashContext c = AccessViolation();
  c.ExceptionCode = 0xC0000006;
  // Twenty in a row never sleep nor ask.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(handler.Filter(c), platform::CrashContinueExecution);
  EXPECT_EQ(System.Sleeps, 0);
  EXPECT_TRUE(System.Boxes.empty());
}

TEST_F(CrashFilter, BreakpointAsksAndYesSkipsTheBreakpointInstruction) {
  // Yes over 0xCC moves Ip past that one byte; Yes over any other byte leaves Ip; No hands the
  // exception on.
  const struct {
    int Answer;
    unsigned char Instruction;
    int Result;
    std::uintptr_t Advance;
  } cases[] = {
      {platform::AnswerYes, 0xCC, platform::CrashContinueExecution, 1},
      {platform::AnswerYes, 0x90, platform::CrashContinueExecution, 0},
      {platform::AnswerNo, 0xCC, platform::CrashContinueSearch, 0},
  };
  for (const auto& k : cases) {
    CrashHandler handler(FakeServices, CrashLayout::Registers64);
    unsigned char code[2] = {k.Instruction, 0x90};
    CrashContext c{};
    c.ExceptionCode = 0x80000003;
    c.ExceptionAddress = 0x401000;
    c.Ip = reinterpret_cast<std::uintptr_t>(code);
    System.Boxes.clear();
    System.Answers = {k.Answer};
    EXPECT_EQ(handler.Filter(c), k.Result);
    EXPECT_EQ(c.Ip, reinterpret_cast<std::uintptr_t>(code) + k.Advance);
    ASSERT_EQ(System.Boxes.size(), 1u);
    EXPECT_EQ(System.Boxes[0].Caption, Caption);
    // The 64-bit layout prints the exception address in 16 digits.
    EXPECT_EQ(System.Boxes[0].Text, "ブレークポイント例外が 0000000000401000H で発生しました。\n処理を続行しますか？");
    EXPECT_EQ(System.Boxes[0].Buttons, platform::MessageButtons::YesNo);
    EXPECT_TRUE(System.Boxes[0].Foreground);
  }

  CrashHandler classic(FakeServices, CrashLayout::Registers32);
  CrashContext c{};
  c.ExceptionCode = 0x80000003;
  c.ExceptionAddress = 0x401000;
  // With no answer queued the box is answered No; the 32-bit layout prints 8 digits.
  System.Boxes.clear();
  classic.Filter(c);
  ASSERT_EQ(System.Boxes.size(), 1u);
  EXPECT_EQ(System.Boxes[0].Text, "ブレークポイント例外が 00401000H で発生しました。\n処理を続行しますか？");
}

TEST_F(CrashFilter, ARepeatedFaultIsRetriedNineTimesAndTheTenthAsks) {
  CrashHandler handler(FakeServices, CrashLayout::Registers64);
  // Nine calls sleep 10 ms and resume; the tenth asks, and the empty queue answers No.
  EXPECT_EQ(RetriesBeforeDialog(handler, AccessViolation()), 9);
  EXPECT_EQ(System.Sleeps, 9);
  EXPECT_EQ(System.LastSleep, 10u);
  ASSERT_EQ(System.Boxes.size(), 1u);
  EXPECT_EQ(System.Boxes[0].Caption, Caption);
  EXPECT_EQ(System.Boxes[0].Buttons, platform::MessageButtons::YesNoCancel);
  EXPECT_TRUE(System.Boxes[0].Foreground);
  EXPECT_EQ(System.Boxes[0].Text,
            "▼ プログラム実行中に以下の例外エラーが発生しました。\n"
            "    ページアクセス例外\n"
            "    CS:RIP = 0033:0000000000401234\n\n"
            "詳細をログファイルに保存しますか？\n\n"
            "※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもしれません。\n\n"
            "≫ログを保存して実行を継続する場合には「はい」を、\n"
            "≫ログを保存せずに実行を継続する場合には「いいえ」を、\n"
            "≫ログを保存せずに終了する場合には「キャンセル」を選択してください。");

  // No continues at the fault, which comes back and is retried nine more times.
  EXPECT_EQ(RetriesBeforeDialog(handler, AccessViolation()), 9);
  // The count starts over after the dialog, so nine more sleeps follow.
  EXPECT_EQ(System.Sleeps, 18);
  EXPECT_EQ(System.Exits, 0);
}

TEST_F(CrashFilter, TheDialogShowsTheClassicRegisterNames) {
  CrashHandler handler(FakeServices, CrashLayout::Registers32);
  CrashContext c = AccessViolation();
  c.Cs = 0x1B;
  // 0xC0000094 is named ゼロ除算例外 and the segment is printed in 4 digits.
  c.ExceptionCode = 0xC0000094;
  ASSERT_EQ(RetriesBeforeDialog(handler, c), 9);
  EXPECT_NE(System.Boxes[0].Text.find("\n    ゼロ除算例外\n    CS:EIP = 001B:00401234\n\n"), std::string::npos)
      << System.Boxes[0].Text;
}

TEST_F(CrashFilter, AnotherPlaceCodeOrThreadStartsTheCountOver) {
  enum Change { Ip, Code, Thread };
  for (Change change : {Ip, Code, Thread}) {
    CrashHandler handler(FakeServices);
    System.Boxes.clear();
    CrashContext same = AccessViolation();
    // Five identical faults, one that differs in Ip, code or thread, then the first fault again
    // needs all nine retries: the difference reset the count.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(handler.Filter(same), platform::CrashContinueExecution);
    CrashContext other = same;
    if (change == Ip) other.Ip += 1;
    if (change == Code) other.ExceptionCode = 0xC000001D;
    if (change == Thread) System.Thread = 0x2222;
    EXPECT_EQ(handler.Filter(other), platform::CrashContinueExecution);
    System.Thread = 0x1A2B;
    EXPECT_EQ(RetriesBeforeDialog(handler, same), 9) << "change " << change;
  }
}

TEST_F(CrashFilter, AFaultDuringTheDecisionGoesStraightToTheDialog) {
  CrashHandler handler(FakeServices);
  int nestedResult = 1;
  // The fault raised inside the thread lookup goes to the dialog at once, without sleeping.
  System.DuringThreadLookup = [&] {
    CrashContext nested = AccessViolation(0x500000);
    nestedResult = handler.Filter(nested);
  };
  CrashContext outer = AccessViolation();
  EXPECT_EQ(handler.Filter(outer), platform::CrashContinueExecution);
  EXPECT_EQ(nestedResult, platform::CrashContinueExecution);  // answered No
  EXPECT_EQ(System.Boxes.size(), 1u);
  // The outer call sleeps once and resumes; the nested one made no retry.
  EXPECT_EQ(System.Sleeps, 1) << "only the outer activation retries";
}

TEST_F(CrashFilter, CancelEndsTheProcessWithMinusOne) {
  CrashHandler handler(FakeServices);
  // Cancel exits the process with -1 instead of returning a decision that matters.
  System.Answers = {platform::AnswerCancel};
  ASSERT_EQ(RetriesBeforeDialog(handler, AccessViolation()), 9);
  EXPECT_EQ(System.Exits, 1);
  EXPECT_EQ(System.ExitCode, -1);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses TMPDIR when set and non-empty, else /tmp; the process id keeps parallel runs apart.
std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "-" + std::to_string(getpid()) + ".log";
}

TEST_F(CrashFilter, YesSavesTheLogAndAsksWhetherToContinue) {
  const struct {
    int Last;
    int Result;
  } cases[] = {{platform::AnswerYes, platform::CrashContinueExecution},
               {platform::AnswerNo, platform::CrashContinueSearch}};
  for (const auto& k : cases) {
    CrashHandler handler(FakeServices);
    System.Boxes.clear();
    System.LogPath = TempPath("kura-crash-filter");
    System.Answers = {platform::AnswerYes, k.Last};
    CrashContext c = AccessViolation();
    // Nine retries, then the tenth call shows the dialog.
    for (int i = 0; i < 9; ++i) handler.Filter(c);
    EXPECT_EQ(handler.Filter(c), k.Result);
    ASSERT_EQ(System.Boxes.size(), 2u);
    EXPECT_EQ(System.Boxes[1].Text, "ログファイルを保存しました。\n処理を続行しますか？");
    EXPECT_EQ(System.Boxes[1].Caption, Caption);
    EXPECT_EQ(System.Boxes[1].Buttons, platform::MessageButtons::YesNo);

    char module[2048];
    platform::ModuleFileName(module, sizeof module);
    StringSink expected;
    // The file must equal WriteCrashLog for the same context, thread and module in the default
    // layout.
    WriteCrashLog(expected, c, System.Thread, module);
    EXPECT_EQ(ReadFile(System.LogPath), expected.Text);
    // The log starts with the module line.
    EXPECT_EQ(expected.Text.rfind(std::string("モジュール：") + module + "\r\n", 0), 0u);
    std::remove(System.LogPath.c_str());
  }
}

TEST_F(CrashFilter, ACancelledOrFailedSaveLeavesItToTheSystem) {
  // An empty path is a cancelled save dialog; a path in a missing directory is a failed write.
  for (const std::string& path : {std::string(), std::string("/nonexistent-kura-dir/crash.log")}) {
    CrashHandler handler(FakeServices);
    System.Boxes.clear();
    System.LogPath = path;
    System.Answers = {platform::AnswerYes};
    CrashContext c = AccessViolation();
    for (int i = 0; i < 9; ++i) handler.Filter(c);
    // Either way the exception is handed on and no "saved" box follows.
    EXPECT_EQ(handler.Filter(c), platform::CrashContinueSearch) << path;
    EXPECT_EQ(System.Boxes.size(), 1u) << "no saved-log box";
  }
}

}  // namespace
