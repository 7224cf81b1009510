/*
 * Catches fatal signals and, when KURA_CRASH_LOG names a file, has the installed writer record a
 * crash log there before the process ends as it would have anyway. InstallCrashHandler keeps the
 * writer and points SIGSEGV, SIGBUS, SIGILL and SIGFPE at OnCrash. OnCrash turns the signal into
 * an exception code, copies registers from the signal context into a CrashContext and hands both,
 * with a newly created CrashLogFile, to the writer. It then restores the default action and raises
 * the signal again.
 */
#include "platform/crash_hooks.h"

#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform {
namespace {

// Unset or empty means OnCrash writes no log and AskCrashLogPath finds no path.
constexpr const char* CrashLogVariable = "KURA_CRASH_LOG";
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// POSIX has no dialog to show: only the log writer is used here.
CrashLogWriter Writer = nullptr;

// A null info counts as si_code 0. For example, SIGBUS with BUS_ADRALN gives misalignment and any
// other SIGBUS an in-page error; an unlisted SIGFPE code falls back to invalid operation. Signals
// outside the four give 0.
std::uint32_t ExceptionCodeOf(int signal, const siginfo_t* info) {
  const int code = info ? info->si_code : 0;
  switch (signal) {
    case SIGSEGV:
      return ExceptionAccessViolation;
    case SIGBUS:
      return code == BUS_ADRALN ? ExceptionDatatypeMisalignment : ExceptionInPageError;
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? ExceptionPrivilegedInstruction : ExceptionIllegalInstruction;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return ExceptionIntDivideByZero;
        case FPE_INTOVF: return ExceptionIntOverflow;
        case FPE_FLTDIV: return ExceptionFltDivideByZero;
        case FPE_FLTOVF: return ExceptionFltOverflow;
        case FPE_FLTUND: return ExceptionFltUnderflow;
        case FPE_FLTRES: return ExceptionFltInexactResult;
        case FPE_FLTINV: return ExceptionFltInvalidOperation;
        case FPE_FLTSUB: return ExceptionArrayBoundsExceeded;
        default: return ExceptionFltInvalidOperation;
      }
    default:
      return 0;
  }
}

#if defined(__x86_64__)
// The x86_64 signal context has no DS and ES: read them here. (The i386
// context carries every segment register.)
std::uint16_t DataSegment() {
  std::uint16_t value;
  asm("movw %%ds, %0" : "=r"(value));
  return value;
}
std::uint16_t ExtraSegment() {
  std::uint16_t value;
  asm("movw %%es, %0" : "=r"(value));
  return value;
}
#endif

// Other architectures leave every register 0, so the exception address is 0 too.
void FillContext(CrashContext& c, const ucontext_t* uc) {
#if defined(__x86_64__)
  const greg_t* r = uc->uc_mcontext.gregs;
  c.Ip = static_cast<std::uintptr_t>(r[REG_RIP]);
  c.Flags = static_cast<std::uintptr_t>(r[REG_EFL]);
  c.Ax = static_cast<std::uintptr_t>(r[REG_RAX]);
  c.Bx = static_cast<std::uintptr_t>(r[REG_RBX]);
  c.Cx = static_cast<std::uintptr_t>(r[REG_RCX]);
  c.Dx = static_cast<std::uintptr_t>(r[REG_RDX]);
  c.Si = static_cast<std::uintptr_t>(r[REG_RSI]);
  c.Di = static_cast<std::uintptr_t>(r[REG_RDI]);
  c.Bp = static_cast<std::uintptr_t>(r[REG_RBP]);
  c.Sp = static_cast<std::uintptr_t>(r[REG_RSP]);
  // CS, GS, FS and (on kernels that save it) SS share one slot, 16 bits each.
  const auto segments = static_cast<std::uint64_t>(r[REG_CSGSFS]);
  // Example: a slot of 0x002B000000000033 gives Cs 0x33, Gs 0, Fs 0 and Ss 0x2B.
  c.Cs = static_cast<std::uint16_t>(segments);
  c.Gs = static_cast<std::uint16_t>(segments >> 16);
  c.Fs = static_cast<std::uint16_t>(segments >> 32);
  c.Ss = static_cast<std::uint16_t>(segments >> 48);
  c.Ds = DataSegment();
  c.Es = ExtraSegment();
#elif defined(__i386__)
  const greg_t* r = uc->uc_mcontext.gregs;
  c.Ip = static_cast<std::uintptr_t>(r[REG_EIP]);
  c.Flags = static_cast<std::uintptr_t>(r[REG_EFL]);
  c.Ax = static_cast<std::uintptr_t>(r[REG_EAX]);
  c.Bx = static_cast<std::uintptr_t>(r[REG_EBX]);
  c.Cx = static_cast<std::uintptr_t>(r[REG_ECX]);
  c.Dx = static_cast<std::uintptr_t>(r[REG_EDX]);
  c.Si = static_cast<std::uintptr_t>(r[REG_ESI]);
  c.Di = static_cast<std::uintptr_t>(r[REG_EDI]);
  c.Bp = static_cast<std::uintptr_t>(r[REG_EBP]);
  c.Sp = static_cast<std::uintptr_t>(r[REG_ESP]);
  c.Cs = static_cast<std::uint16_t>(r[REG_CS]);
  c.Ds = static_cast<std::uint16_t>(r[REG_DS]);
  c.Es = static_cast<std::uint16_t>(r[REG_ES]);
  c.Fs = static_cast<std::uint16_t>(r[REG_FS]);
  c.Gs = static_cast<std::uint16_t>(r[REG_GS]);
  c.Ss = static_cast<std::uint16_t>(r[REG_SS]);
#else
  (void)c;
  (void)uc;
#endif
}

void OnCrash(int signal, siginfo_t* info, void* rawContext) {
  // Restored before raising, so writing the log leaves errno as the faulting code had it.
  const int savedErrno = errno;
  const char* path = std::getenv(CrashLogVariable);
  if (Writer && path && *path) {
    CrashContext context{};
    context.ExceptionCode = ExceptionCodeOf(signal, info);
    FillContext(context, static_cast<const ucontext_t*>(rawContext));
    context.ExceptionAddress = context.Ip;
    CrashLogFile file;
    if (file.Create(path)) Writer(file, context);
  }
  // Let the system end the process as it would have without us.
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  errno = savedErrno;
  // The signal stays blocked while this handler runs, so it arrives on return, now with the
  // default action.
  raise(signal);
}

}  // namespace

bool CrashLogFile::Create(const char* path) {
  Close();
  // O_TRUNC makes each crash replace the previous log; O_CLOEXEC keeps the descriptor from
  // programs started by exec.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  Handle = fd;
  return true;
}

// Loops past short writes and EINTR; false when closed, on an error, or when write returns 0.
bool CrashLogFile::Write(const void* data, std::size_t size) {
  if (Handle < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size) {
    const ssize_t n = ::write(static_cast<int>(Handle), p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void CrashLogFile::Close() {
  if (Handle < 0) return;
  ::close(static_cast<int>(Handle));
  Handle = -1;
}

// Calling again replaces the writer; the previous signal actions are not kept.
void InstallCrashHandler(CrashFilter filter, CrashLogWriter writer) {
  (void)filter;
  Writer = writer;
  struct sigaction action{};
  action.sa_sigaction = OnCrash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  for (int signal : CrashSignals) sigaction(signal, &action, nullptr);
}

// readlink writes no terminator, so it gets capacity-1 bytes and the terminator follows them; on
// failure the buffer becomes empty.
void ModuleFileName(char* buffer, std::size_t capacity) {
  if (!buffer || capacity == 0) return;
  const ssize_t n = ::readlink("/proc/self/exe", buffer, capacity - 1);
  buffer[n > 0 ? n : 0] = '\0';
}

void SleepMilliseconds(unsigned milliseconds) {
  // Example: 2500 ms gives 2 s and 500000000 ns. An interrupted sleep resumes with the remaining
  // time nanosleep wrote back.
  timespec delay{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

// The terminator must fit too: a 10-character path needs capacity 11.
bool AskCrashLogPath(char* path, std::size_t capacity) {
  const char* chosen = std::getenv(CrashLogVariable);
  if (!chosen || !*chosen || std::strlen(chosen) >= capacity) return false;
  std::strcpy(path, chosen);
  return true;
}

// _exit runs no atexit handlers and flushes no stdio buffers.
void ExitProcessNow(int code) { _exit(code); }

}  // namespace platform
