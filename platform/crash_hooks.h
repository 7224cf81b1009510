// The operating system's side of the crash handler: catching faults nothing
// else handled, the processor context as a portable record, and the few
// services the handler needs while the process is in trouble (sleep, the
// save dialog, process exit, the module path, a log file that needs no heap).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Exception codes in the Windows numbering; POSIX signals are mapped onto them.
constexpr std::uint32_t ExceptionAccessViolation = 0xC0000005;
constexpr std::uint32_t ExceptionDatatypeMisalignment = 0x80000002;
constexpr std::uint32_t ExceptionBreakpoint = 0x80000003;
constexpr std::uint32_t ExceptionSingleStep = 0x80000004;
constexpr std::uint32_t ExceptionArrayBoundsExceeded = 0xC000008C;
constexpr std::uint32_t ExceptionFltDenormalOperand = 0xC000008D;
constexpr std::uint32_t ExceptionFltDivideByZero = 0xC000008E;
constexpr std::uint32_t ExceptionFltInexactResult = 0xC000008F;
constexpr std::uint32_t ExceptionFltInvalidOperation = 0xC0000090;
constexpr std::uint32_t ExceptionFltOverflow = 0xC0000091;
constexpr std::uint32_t ExceptionFltStackCheck = 0xC0000092;
constexpr std::uint32_t ExceptionFltUnderflow = 0xC0000093;
constexpr std::uint32_t ExceptionIntDivideByZero = 0xC0000094;
constexpr std::uint32_t ExceptionIntOverflow = 0xC0000095;
constexpr std::uint32_t ExceptionPrivilegedInstruction = 0xC0000096;
constexpr std::uint32_t ExceptionInPageError = 0xC0000006;
constexpr std::uint32_t ExceptionIllegalInstruction = 0xC000001D;
constexpr std::uint32_t ExceptionStackOverflow = 0xC00000FD;
constexpr std::uint32_t ExceptionInvalidDisposition = 0xC0000026;
constexpr std::uint32_t ExceptionGuardPage = 0x80000001;

constexpr std::uintptr_t TrapFlag = 0x100;  // flags register bit 8

// The faulting thread's registers, natural width: EAX.. on a 32-bit
// process, RAX.. on a 64-bit one. The handler may change Ip and Flags; the
// platform writes those two back before execution continues.
struct CrashContext {
  std::uint32_t ExceptionCode;
  std::uintptr_t ExceptionAddress;
  std::uintptr_t Ip, Flags;
  std::uintptr_t Ax, Bx, Cx, Dx, Si, Di, Bp, Sp;
  std::uint16_t Cs, Ds, Es, Fs, Gs, Ss;
};

// Filter results, in the Windows numbering.
constexpr int CrashContinueExecution = -1;  // resume at the (possibly changed) context
constexpr int CrashContinueSearch = 0;      // the system's default handling follows

// A file written with plain system calls: usable inside a signal handler.
class CrashLogFile {
public:
  CrashLogFile() = default;
  ~CrashLogFile() { Close(); }
  CrashLogFile(const CrashLogFile&) = delete;
  CrashLogFile& operator=(const CrashLogFile&) = delete;

  // Creates or truncates `path` (UTF-8) for writing.
  bool Create(const char* path);
  bool Write(const void* data, std::size_t size);
  void Close();

private:
  std::intptr_t Handle = -1;
};

using CrashFilter = int (*)(CrashContext& context);
using CrashLogWriter = void (*)(CrashLogFile& file, const CrashContext& context);

// Windows: SetUnhandledExceptionFilter with a filter that converts the
// CONTEXT for `filter` and writes Ip and Flags back. POSIX: SIGSEGV, SIGBUS,
// SIGILL and SIGFPE handlers that, when KURA_CRASH_LOG names a file, write the
// log there with `writer`, then restore the default action and re-raise.
// Installing again replaces the functions.
void InstallCrashHandler(CrashFilter filter, CrashLogWriter writer);

// The full path of the running executable (UTF-8) into `buffer`; empty when
// unknown. Never allocates.
void ModuleFileName(char* buffer, std::size_t capacity);

void SleepMilliseconds(unsigned milliseconds);

// Asks where to save a crash log: the common save dialog on Windows ("*.log",
// overwrite prompt). POSIX has no dialog: the path in KURA_CRASH_LOG, if any.
// False when the user cancels.
bool AskCrashLogPath(char* path, std::size_t capacity);

[[noreturn]] void ExitProcessNow(int code);

}  // namespace platform
