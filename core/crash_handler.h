// The process-wide handler for processor exceptions that nothing else
// handled: lets the user continue, stop, or save a crash log with the
// registers and hexadecimal dumps of the code, the stack and the memory the
// registers point at. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/crash_hooks.h"

// The name shown for an exception code ("無効例外" for codes not in the table).
const char* ExceptionName(std::uint32_t code);

// How registers and addresses are written. A 32-bit process writes the
// classic layout (EAX.., 8 hex digits); a 64-bit process the same layout
// with RAX.. and 16 hex digits, its address labels widened to match.
enum class CrashLayout { Registers32, Registers64 };
constexpr CrashLayout NativeCrashLayout = sizeof(void*) == 8 ? CrashLayout::Registers64 : CrashLayout::Registers32;

// Where the log text goes.
class CrashLogSink {
public:
  virtual void Write(const char* data, std::size_t size) = 0;

protected:
  ~CrashLogSink() = default;
};

// Hexadecimal dump lines of base+first .. base+end (end exclusive), 16 bytes
// per line, the line of base itself labelled with `label`; then CR LF CR LF.
// Every read is guarded: the first unreadable line ends the dump.
void DumpMemory(CrashLogSink& out, std::uintptr_t base, const char* label, std::ptrdiff_t first, std::ptrdiff_t end,
                CrashLayout layout = NativeCrashLayout);

// The whole log: header and registers, code dump, stack dump, data dumps.
void WriteCrashLog(CrashLogSink& out, const platform::CrashContext& context, std::uint32_t threadId,
                   const char* modulePath, CrashLayout layout = NativeCrashLayout);

// Writes the log of the current process and thread into `file`.
void WriteCrashLogFile(platform::CrashLogFile& file, const platform::CrashContext& context);

// What the handler needs from the system besides the message box (which has
// its own test hook), replaceable so that its decisions can be tested.
struct CrashServices {
  void (*Sleep)(unsigned milliseconds);
  bool (*AskLogPath)(char* path, std::size_t capacity);
  void (*ExitProcess)(int code);  // does not return, except in tests
  std::uint32_t (*CurrentThreadId)();
};

extern const CrashServices DefaultCrashServices;

// The filter's decisions and its process-wide memory of the last exception.
class CrashHandler {
public:
  explicit constexpr CrashHandler(const CrashServices& services, CrashLayout layout = NativeCrashLayout)
      : Services(services), Layout(layout) {}

  // platform::CrashContinueExecution or platform::CrashContinueSearch; may
  // change context.Ip and context.Flags.
  int Filter(platform::CrashContext& context);

private:
  int OnBreakpoint(platform::CrashContext& context);
  bool ReachesDialog(const platform::CrashContext& context);
  int ShowCrashDialog(const platform::CrashContext& context);
  bool SaveLog(const platform::CrashContext& context, const char* path);

  CrashServices Services;
  CrashLayout Layout;
  volatile std::int32_t Nesting = 0;
  bool HaveLast = false;
  std::uintptr_t LastIp = 0;
  std::uint32_t LastCode = 0;
  std::uint32_t LastThread = 0;
  int RepeatCount = 0;
};

// The filter the library installs for every thread it starts.
int TopLevelExceptionFilter(platform::CrashContext& context);
