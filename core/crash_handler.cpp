/*
 * Turns a processor exception into a report and a decision. WriteCrashLog writes, through any
 * CrashLogSink, a header with the module path, thread, exception code, name and registers. It then
 * writes hex dumps around the instruction pointer, above the stack pointer, at each register that
 * looks like an address, and at the address-like words stored there. Every memory read goes
 * through ReadMemoryGuarded, and a failed read ends a dump early or skips a word.
 * CrashHandler::Filter chooses, by exception code, among continuing, a breakpoint prompt, a
 * delayed retry and the crash dialog, whose answers lead to saving the log, continuing or exiting.
 * Sleep, the path prompt, exit and the thread id come from a CrashServices table, and one
 * process-wide handler built with the default table serves TopLevelExceptionFilter.
 */
#include "core/crash_handler.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/atomic.h"
#include "platform/fault_guard.h"
#include "platform/message_box.h"
#include "platform/thread_local_slot.h"

namespace {

using platform::CrashContext;

struct ExceptionNameEntry {
  std::uint32_t Code;
  const char* Name;
};

// Looked up in this order.
constexpr ExceptionNameEntry ExceptionNames[] = {
    {platform::ExceptionAccessViolation, "ページアクセス例外"},
    {platform::ExceptionDatatypeMisalignment, "アライメント例外"},
    {platform::ExceptionArrayBoundsExceeded, "配列境界例外"},
    {platform::ExceptionFltDenormalOperand, "FPU デノーマルオペランド例外"},
    {platform::ExceptionFltDivideByZero, "FPU ゼロ除算例外"},
    {platform::ExceptionFltInexactResult, "FPU 精度例外"},
    {platform::ExceptionFltInvalidOperation, "FPU 不正オペランド例外"},
    {platform::ExceptionFltOverflow, "FPU オーバーフロー例外"},
    {platform::ExceptionFltStackCheck, "FPU スタックチェック例外"},
    {platform::ExceptionFltUnderflow, "FPU アンダーフロー例外"},
    {platform::ExceptionIntDivideByZero, "ゼロ除算例外"},
    {platform::ExceptionIntOverflow, "オーバーフロー例外"},
    {platform::ExceptionPrivilegedInstruction, "特権命令例外"},
    {platform::ExceptionInPageError, "ページ例外"},
    {platform::ExceptionIllegalInstruction, "無効命令例外"},
    {platform::ExceptionStackOverflow, "スタックオーバーフロー例外"},
    {platform::ExceptionInvalidDisposition, "不正ディスポジション例外"},
    {platform::ExceptionGuardPage, "保護ページ例外"},
};
// The name given to any code missing from the table.
constexpr const char* UnknownExceptionName = "無効例外";

constexpr const char* DialogCaption = "◆　例外エラー情報　◆";
constexpr const char* BreakpointText32 = "ブレークポイント例外が %08XH で発生しました。\n処理を続行しますか？";
constexpr const char* BreakpointText64 = "ブレークポイント例外が %016" PRIX64 "H で発生しました。\n処理を続行しますか？";
// Shared by the 32- and 64-bit dialog texts, which differ only in the address format spliced in;
// %s takes the exception name.
#define KURA_CRASH_DIALOG_TEXT(ADDRESS)                                                                  \
  "▼ プログラム実行中に以下の例外エラーが発生しました。\n    %s\n    " ADDRESS                             \
  "\n\n詳細をログファイルに保存しますか？\n\n"                                                           \
  "※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもしれません。\n\n"            \
  "≫ログを保存して実行を継続する場合には「はい」を、\n≫ログを保存せずに実行を継続する場合には「いいえ」を、\n" \
  "≫ログを保存せずに終了する場合には「キャンセル」を選択してください。"
constexpr const char* CrashDialogText32 = KURA_CRASH_DIALOG_TEXT("CS:EIP = %04X:%08X");
constexpr const char* CrashDialogText64 = KURA_CRASH_DIALOG_TEXT("CS:RIP = %04X:%016" PRIX64);
#undef KURA_CRASH_DIALOG_TEXT
constexpr const char* LogSavedText = "ログファイルを保存しました。\n処理を続行しますか？";

#define KURA_CRASH_LOG_HEADER                                                                             \
  "モジュール：%s\r\n例外エラーがスレッド %08XH で発生しました。\r\n例外エラーコード：%08XH\r\n例外エラーの種類：%s\r\n" \
  "\r\n\r\nレジスタダンプ；\r\n"
// The 32- and 64-bit headers take their arguments in the same order and differ only in width, so
// WriteHeader must cast each register to match its layout.
constexpr const char* LogHeader32 = KURA_CRASH_LOG_HEADER
    "CS:EIP  = %04X:%08X\r\n"
    "EAX = %08X, EBX = %08X, ECX = %08X, EDX = %08X\r\n"
    "ESI = %08X, EDI = %08X, EBP = %08X, ESP = %08X\r\n"
    "DS = %04X, ES = %04X, FS = %04X, GS = %04X, SS = %04X\r\n\r\n\r\n";
#define X64 "%016" PRIX64
constexpr const char* LogHeader64 = KURA_CRASH_LOG_HEADER
    "CS:RIP  = %04X:" X64 "\r\n"
    "RAX = " X64 ", RBX = " X64 ", RCX = " X64 ", RDX = " X64 "\r\n"
    "RSI = " X64 ", RDI = " X64 ", RBP = " X64 ", RSP = " X64 "\r\n"
    "DS = %04X, ES = %04X, FS = %04X, GS = %04X, SS = %04X\r\n\r\n\r\n";
#undef X64
#undef KURA_CRASH_LOG_HEADER

constexpr const char* CodeDumpTitle = "コードダンプ；\r\n";
constexpr const char* StackDumpTitle = "スタックダンプ；\r\n";
constexpr const char* DataDumpTitle = "データダンプ；\r\n";

constexpr const char* Newline = "\r\n";
constexpr std::size_t DumpBytesPerLine = 16;
// Dump windows relative to each base, in 16-byte lines: 256 bytes on either side of the
// instruction pointer (32 lines), 512 bytes of stack (32), 256 bytes per register (16), and 128
// bytes per pointed word (8).
constexpr std::ptrdiff_t CodeDumpFirst = -256, CodeDumpEnd = 256;
constexpr std::ptrdiff_t StackDumpFirst = 0, StackDumpEnd = 512;
constexpr std::ptrdiff_t DataDumpFirst = 0, DataDumpEnd = 256;
constexpr std::ptrdiff_t PointedDumpFirst = 0, PointedDumpEnd = 128;
constexpr int PointedWordsPerRegister = 8;
constexpr std::uintptr_t SmallValueLimit = 0xFFFF;  // register values up to this are not addresses
// The one-byte int3 opcode, looked for at the instruction pointer before stepping past it.
constexpr unsigned char BreakpointInstruction = 0xCC;
constexpr unsigned RetryDelayMilliseconds = 10;
// ReachesDialog counts repeats of one fault up to this value before letting the dialog through.
constexpr int RepeatsBeforeDialog = 8;
constexpr std::size_t LogPathCapacity = 1024;
// The exit status used when the user picks Cancel in the crash dialog.
constexpr int CancelExitCode = -1;

constexpr std::size_t ModulePathCapacity = 2048;
constexpr std::size_t TextCapacity = 4096;

// Only Registers64 gets 16-digit addresses and 64-bit register names; every other layout is
// printed as 32-bit.
bool Wide(CrashLayout layout) { return layout == CrashLayout::Registers64; }
int AddressDigits(CrashLayout layout) { return Wide(layout) ? 16 : 8; }

void WriteText(CrashLogSink& out, const char* text) { out.Write(text, std::strlen(text)); }

// snprintf into `buffer`, clamped to what was actually stored.
template <std::size_t N, class... Args>
std::size_t Format(char (&buffer)[N], const char* format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // snprintf returns the length it wanted, which may exceed the buffer, or a negative value on
  // error. The result is clamped so callers never pass Write more than was stored: wanting 20
  // characters in 16 bytes yields 15.
  const int n = std::snprintf(buffer, N, format, args...);
#pragma GCC diagnostic pop
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return static_cast<std::size_t>(n) < N ? static_cast<std::size_t>(n) : N - 1;
}

// An address in the layout's digits, "%08X" or "%016X".
std::size_t FormatAddress(char* buffer, std::size_t capacity, std::uintptr_t address, CrashLayout layout) {
  // Unlike Format, this returns snprintf's count unclamped; the callers leave room for all 16
  // digits.
  const int n = Wide(layout) ? std::snprintf(buffer, capacity, "%016" PRIX64, static_cast<std::uint64_t>(address))
                             : std::snprintf(buffer, capacity, "%08X", static_cast<unsigned>(address));
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// Adapts a platform log file to the sink interface that WriteCrashLog writes to.
class FileSink final : public CrashLogSink {
public:
  explicit FileSink(platform::CrashLogFile& file) : File(file) {}
  void Write(const char* data, std::size_t size) override { File.Write(data, size); }

private:
  platform::CrashLogFile& File;
};

// Pairs a register's 32- and 64-bit names with a pointer to its CrashContext field, so one table
// serves both layouts.
struct RegisterRef {
  const char* Name32;
  const char* Name64;
  std::uintptr_t CrashContext::*Value;
};

// The registers whose targets are dumped, in this order.
constexpr RegisterRef DataRegisters[] = {
    {"EAX", "RAX", &CrashContext::Ax}, {"EBX", "RBX", &CrashContext::Bx}, {"ECX", "RCX", &CrashContext::Cx},
    {"EDX", "RDX", &CrashContext::Dx}, {"ESI", "RSI", &CrashContext::Si}, {"EDI", "RDI", &CrashContext::Di},
    {"EBP", "RBP", &CrashContext::Bp},
};

void RegisterLabel(char (&label)[16], const char* name) {
  // The label shown instead of the address on the base line of a dump, for example "EAX+0000H".
  std::snprintf(label, sizeof label, "%s+0000H", name);
}

void WriteHeader(CrashLogSink& out, const CrashContext& c, std::uint32_t threadId, const char* modulePath,
                 CrashLayout layout) {
  char text[TextCapacity];
  const char* name = ExceptionName(c.ExceptionCode);
  std::size_t n;
  // Each value is cast to match its conversion: %X takes unsigned and PRIX64 takes uint64_t, so a
  // raw uintptr_t would mismatch one of the two layouts.
  if (Wide(layout)) {
    n = Format(text, LogHeader64, modulePath, threadId, c.ExceptionCode, name, unsigned{c.Cs}, std::uint64_t{c.Ip},
               std::uint64_t{c.Ax}, std::uint64_t{c.Bx}, std::uint64_t{c.Cx}, std::uint64_t{c.Dx}, std::uint64_t{c.Si},
               std::uint64_t{c.Di}, std::uint64_t{c.Bp}, std::uint64_t{c.Sp}, unsigned{c.Ds}, unsigned{c.Es},
               unsigned{c.Fs}, unsigned{c.Gs}, unsigned{c.Ss});
  } else {
    auto r = [](std::uintptr_t v) { return static_cast<unsigned>(v); };
    n = Format(text, LogHeader32, modulePath, threadId, c.ExceptionCode, name, unsigned{c.Cs}, r(c.Ip), r(c.Ax),
               r(c.Bx), r(c.Cx), r(c.Dx), r(c.Si), r(c.Di), r(c.Bp), r(c.Sp), unsigned{c.Ds}, unsigned{c.Es},
               unsigned{c.Fs}, unsigned{c.Gs}, unsigned{c.Ss});
  }
  out.Write(text, n);
}

// For each register holding an address, the words stored there that look
// like addresses themselves.
void DumpPointedWords(CrashLogSink& out, std::uintptr_t address, CrashLayout layout) {
  // Reads eight words of the layout's width from the register's address; each one that is readable
  // and above SmallValueLimit gets its own 128-byte dump.
  const std::size_t wordSize = Wide(layout) ? 8 : 4;
  for (int i = 0; i < PointedWordsPerRegister; ++i) {
    // Zeroed first because a 32-bit read fills only four of its eight bytes.
    std::uint64_t word = 0;
    if (!platform::ReadMemoryGuarded(&word, reinterpret_cast<const void*>(address + i * wordSize), wordSize)) continue;
    if (word <= SmallValueLimit) continue;
    char label[24];
    // Keeps one byte in reserve so the "H" appended next still fits after the 16 digits, with the
    // terminator.
    FormatAddress(label, sizeof label - 1, static_cast<std::uintptr_t>(word), layout);
    std::strcat(label, "H");
    DumpMemory(out, static_cast<std::uintptr_t>(word), label, PointedDumpFirst, PointedDumpEnd, layout);
  }
}

}  // namespace

const char* ExceptionName(std::uint32_t code) {
  // A linear search in which the first entry with a matching code wins.
  for (const ExceptionNameEntry& entry : ExceptionNames)
    if (entry.Code == code) return entry.Name;
  return UnknownExceptionName;
}

void DumpMemory(CrashLogSink& out, std::uintptr_t base, const char* label, std::ptrdiff_t first, std::ptrdiff_t end,
                CrashLayout layout) {
  const int digits = AddressDigits(layout);
  // Offsets run from first up to end in 16-byte lines, and offset 0 is the base itself.
  for (std::ptrdiff_t offset = first; offset < end; offset += DumpBytesPerLine) {
    const std::uintptr_t address = base + static_cast<std::uintptr_t>(offset);
    unsigned char bytes[DumpBytesPerLine];
    // The first unreadable line ends the dump. A code dump whose lowest line is unmapped therefore
    // shows nothing, not even the label line.
    if (!platform::ReadMemoryGuarded(bytes, reinterpret_cast<const void*>(address), sizeof bytes)) break;

    // Prefix, 16 "XX " columns, four spaces, 16 characters, " ", CR LF.
    char line[160];
    std::size_t n;
    if (offset == 0) {
      // The label is right-aligned over the address digits and the "H".
      const int width = digits + 1;
      // Width and precision are both digits + 1, so the label is padded or cut to exactly an
      // address plus "H". That is 9 columns for 32-bit, which "EIP+0000H" fills exactly, and 17
      // for 64-bit.
      n = static_cast<std::size_t>(std::snprintf(line, sizeof line, "%*.*s : ", width, width, label));
    } else {
      n = FormatAddress(line, sizeof line, address, layout);
      std::memcpy(line + n, "H : ", 4);
      n += 4;
    }
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (unsigned char b : bytes) {
      line[n++] = Hex[b >> 4];
      line[n++] = Hex[b & 15];
      line[n++] = ' ';
    }
    std::memcpy(line + n, "    ", 4);
    n += 4;
    // Control bytes print as dots; bytes of 0x20 and above, including 0x80 and higher, are written
    // unchanged.
    for (unsigned char b : bytes) line[n++] = b < 0x20 ? '.' : static_cast<char>(b);
    std::memcpy(line + n, " \r\n", 3);
    n += 3;
    out.Write(line, n);
  }
  // Two line breaks end every dump, even one cut short on its first line.
  WriteText(out, Newline);
  WriteText(out, Newline);
}

void WriteCrashLog(CrashLogSink& out, const CrashContext& context, std::uint32_t threadId, const char* modulePath,
                   CrashLayout layout) {
  // A null module path is logged as an empty one.
  WriteHeader(out, context, threadId, modulePath ? modulePath : "", layout);

  char label[16];
  WriteText(out, CodeDumpTitle);
  RegisterLabel(label, Wide(layout) ? "RIP" : "EIP");
  DumpMemory(out, context.Ip, label, CodeDumpFirst, CodeDumpEnd, layout);

  WriteText(out, StackDumpTitle);
  RegisterLabel(label, Wide(layout) ? "RSP" : "ESP");
  DumpMemory(out, context.Sp, label, StackDumpFirst, StackDumpEnd, layout);

  WriteText(out, DataDumpTitle);
  // First come 256 bytes at each register that may hold an address, in table order; a second pass
  // then dumps the words those registers point to.
  for (const RegisterRef& reg : DataRegisters) {
    const std::uintptr_t value = context.*reg.Value;
    if (value <= SmallValueLimit) continue;
    RegisterLabel(label, Wide(layout) ? reg.Name64 : reg.Name32);
    DumpMemory(out, value, label, DataDumpFirst, DataDumpEnd, layout);
  }
  for (const RegisterRef& reg : DataRegisters) {
    const std::uintptr_t value = context.*reg.Value;
    if (value > SmallValueLimit) DumpPointedWords(out, value, layout);
  }
}

void WriteCrashLogFile(platform::CrashLogFile& file, const CrashContext& context) {
  char module[ModulePathCapacity];
  platform::ModuleFileName(module, sizeof module);
  FileSink sink(file);
  // Takes WriteCrashLog's default layout and the platform's thread id directly, not a handler's
  // services.
  WriteCrashLog(sink, context, platform::CurrentThreadId(), module);
}

namespace {
// Plain functions that fit the service slots, wrapping the platform's sleep and exit.
void SleepThenReturn(unsigned milliseconds) { platform::SleepMilliseconds(milliseconds); }
void ExitProcessThenReturn(int code) { platform::ExitProcessNow(code); }
}  // namespace

// The table holds only function pointers, so it is a constant and the handler below can be
// constant-initialized.
constexpr CrashServices DefaultCrashServices = {SleepThenReturn, platform::AskCrashLogPath, ExitProcessThenReturn,
                                            platform::CurrentThreadId};

int CrashHandler::Filter(CrashContext& context) {
  switch (context.ExceptionCode) {
    case platform::ExceptionSingleStep:
      // Clearing the trap flag stops further single-step traps once execution resumes.
      context.Flags &= ~platform::TrapFlag;
      return platform::CrashContinueExecution;
    case platform::ExceptionBreakpoint:
      return OnBreakpoint(context);
    case platform::ExceptionInPageError:
      return platform::CrashContinueExecution;  // the access is simply retried
    default:
      break;
  }
  // Other faults are retried after a short sleep until ReachesDialog reports that the same fault
  // has repeated enough.
  if (!ReachesDialog(context)) {
    Services.Sleep(RetryDelayMilliseconds);
    return platform::CrashContinueExecution;
  }
  return ShowCrashDialog(context);
}

// Shows the exception address in the layout's width and asks Yes or No whether to continue.
int CrashHandler::OnBreakpoint(CrashContext& context) {
  char text[512];
  if (Wide(Layout))
    Format(text, BreakpointText64, std::uint64_t{context.ExceptionAddress});
  else
    Format(text, BreakpointText32, static_cast<unsigned>(context.ExceptionAddress));
  const platform::MessageBoxRequest request{DialogCaption, text, platform::MessageButtons::YesNo,
                                            platform::MessageIcon::None, true};
  // Any answer but Yes passes the breakpoint on to other handlers.
  if (platform::ShowMessageBox(request) != platform::AnswerYes) return platform::CrashContinueSearch;
  unsigned char instruction = 0;
  // Ip moves past the breakpoint only if the byte there is int3, so that continuing does not trap
  // again; otherwise Ip stays as reported.
  if (platform::ReadMemoryGuarded(&instruction, reinterpret_cast<const void*>(context.Ip), 1) &&
      instruction == BreakpointInstruction)
    context.Ip += 1;
  return platform::CrashContinueExecution;
}

// A fault seen for the first time, or again at the same instruction of the
// same thread, is retried: often another thread or a paging delay clears it.
// The tenth occurrence in a row, or a fault inside a running activation,
// reaches the dialog. After a dialog the count starts over, so a persistent
// fault that the user continues is again retried nine times.
bool CrashHandler::ReachesDialog(const CrashContext& context) {
  bool dialog = true;
  // The atomic counter guards the Last fields: only the entry that raised it to 1 reads or writes
  // them.
  if (platform::AtomicIncrement(&Nesting) == 1) {
    const std::uint32_t thread = Services.CurrentThreadId();
    if (HaveLast && context.Ip == LastIp && context.ExceptionCode == LastCode && thread == LastThread) {
      if (RepeatCount < RepeatsBeforeDialog) {
        ++RepeatCount;
        dialog = false;
      } else {
        RepeatCount = 0;
        HaveLast = false;
      }
    } else {
      HaveLast = true;
      LastIp = context.Ip;
      LastCode = context.ExceptionCode;
      LastThread = thread;
      RepeatCount = 0;
      dialog = false;
    }
  }
  // Decremented on every path, so the next fault finds the counter back at its earlier value.
  platform::AtomicDecrement(&Nesting);
  return dialog;
}

// Shows the exception name and CS:IP with Yes, No and Cancel. No continues without saving, and Yes
// saves a log and then asks again.
int CrashHandler::ShowCrashDialog(const CrashContext& context) {
  char text[2048];
  const char* name = ExceptionName(context.ExceptionCode);
  if (Wide(Layout))
    Format(text, CrashDialogText64, name, unsigned{context.Cs}, std::uint64_t{context.Ip});
  else
    Format(text, CrashDialogText32, name, unsigned{context.Cs}, static_cast<unsigned>(context.Ip));
  const platform::MessageBoxRequest request{DialogCaption, text, platform::MessageButtons::YesNoCancel,
                                            platform::MessageIcon::None, true};
  const int answer = platform::ShowMessageBox(request);
  // Cancel exits, and ContinueSearch is returned only if the exit service comes back.
  if (answer == platform::AnswerCancel) {
    Services.ExitProcess(CancelExitCode);
    return platform::CrashContinueSearch;
  }
  if (answer != platform::AnswerYes) return platform::CrashContinueExecution;

  char path[LogPathCapacity] = {};
  // A declined path prompt or a file that cannot be created hands the exception on to other
  // handlers.
  if (!Services.AskLogPath(path, sizeof path)) return platform::CrashContinueSearch;
  if (!SaveLog(context, path)) return platform::CrashContinueSearch;

  const platform::MessageBoxRequest saved{DialogCaption, LogSavedText, platform::MessageButtons::YesNo,
                                          platform::MessageIcon::None, true};
  // After a save, Yes continues execution and No hands the exception on.
  return platform::ShowMessageBox(saved) == platform::AnswerYes ? platform::CrashContinueExecution
                                                                : platform::CrashContinueSearch;
}

// Returns false only when the file cannot be created, and logs in the handler's own layout.
bool CrashHandler::SaveLog(const CrashContext& context, const char* path) {
  platform::CrashLogFile file;
  if (!file.Create(path)) return false;
  char module[ModulePathCapacity];
  platform::ModuleFileName(module, sizeof module);
  FileSink sink(file);
  WriteCrashLog(sink, context, Services.CurrentThreadId(), module, Layout);
  file.Close();
  return true;
}

namespace {
// constinit forces constant initialization, so the handler is ready even for faults raised while
// other objects are being dynamically initialized.
constinit CrashHandler ProcessCrashHandler{DefaultCrashServices};
}

// Forwards every exception to the single process-wide handler.
int TopLevelExceptionFilter(CrashContext& context) { return ProcessCrashHandler.Filter(context); }
