/*
 * Passes Windows unhandled exceptions to a portable crash filter. The installed handler copies the
 * exception code, address and registers into a CrashContext and calls the registered filter. When
 * the filter asks to continue, the handler writes the instruction pointer and flags back and
 * resumes. The other functions serve that filter: a log file over a Win32 handle, a save dialog
 * for the log's path, the module path, a sleep and an immediate exit. Text passed in or out is
 * UTF-8, converted to and from UTF-16 here.
 */
#include "platform/crash_hooks.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <cstring>

#include "platform/win32/wide_text.h"

namespace platform {
namespace {

CrashFilter Filter = nullptr;

constexpr DWORD SaveDialogPathCapacity = 1024;
constexpr wchar_t SaveDialogTitle[] = L"ログファイル保存";
constexpr wchar_t SaveDialogFilter[] = L"error log file (*.log)\0*.log\0";
constexpr wchar_t SaveDialogDefaultExtension[] = L"log";

CrashContext FromContext(const EXCEPTION_RECORD& record, const CONTEXT& x) {
  CrashContext c{};
  c.ExceptionCode = record.ExceptionCode;
  c.ExceptionAddress = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
#if defined(_WIN64)
  c.Ip = x.Rip;
  c.Ax = x.Rax, c.Bx = x.Rbx, c.Cx = x.Rcx, c.Dx = x.Rdx;
  c.Si = x.Rsi, c.Di = x.Rdi, c.Bp = x.Rbp, c.Sp = x.Rsp;
#else
  c.Ip = x.Eip;
  c.Ax = x.Eax, c.Bx = x.Ebx, c.Cx = x.Ecx, c.Dx = x.Edx;
  c.Si = x.Esi, c.Di = x.Edi, c.Bp = x.Ebp, c.Sp = x.Esp;
#endif
  c.Flags = x.EFlags;
  c.Cs = static_cast<std::uint16_t>(x.SegCs);
  c.Ds = static_cast<std::uint16_t>(x.SegDs);
  c.Es = static_cast<std::uint16_t>(x.SegEs);
  c.Fs = static_cast<std::uint16_t>(x.SegFs);
  c.Gs = static_cast<std::uint16_t>(x.SegGs);
  c.Ss = static_cast<std::uint16_t>(x.SegSs);
  return c;
}

// The handler may move the instruction pointer (past a breakpoint) and
// clear the trap flag; nothing else is written back.
void ToContext(const CrashContext& c, CONTEXT& x) {
#if defined(_WIN64)
  x.Rip = c.Ip;
#else
  x.Eip = static_cast<DWORD>(c.Ip);
#endif
  x.EFlags = static_cast<DWORD>(c.Flags);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  // With no filter, or with an incomplete report, the exception passes to the next handler or to
  // the default crash.
  if (!Filter || !info || !info->ExceptionRecord || !info->ContextRecord) return EXCEPTION_CONTINUE_SEARCH;
  CrashContext context = FromContext(*info->ExceptionRecord, *info->ContextRecord);
  const int result = Filter(context);
  // Any other answer from the filter also passes the exception on.
  if (result == CrashContinueExecution) {
    ToContext(context, *info->ContextRecord);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

bool Utf8FromWide(const wchar_t* wide, char* buffer, std::size_t capacity) {
  if (!buffer || capacity == 0) return false;
  buffer[0] = '\0';
  // A length of -1 includes the terminator. A path too long for the buffer fails the conversion
  // and leaves an empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, buffer, static_cast<int>(capacity), nullptr, nullptr);
  if (n <= 0) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace

bool CrashLogFile::Create(const char* path) {
  // Any earlier file is closed first. CREATE_ALWAYS truncates an existing log, and other processes
  // may read it while it is written.
  Close();
  const std::wstring wide = WideFromUtf8(path);
  if (wide.empty()) return false;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  Handle = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool CrashLogFile::Write(const void* data, std::size_t size) {
  if (Handle == -1) return false;
  const char* p = static_cast<const char*>(data);
  while (size) {
    // WriteFile takes a DWORD count, so large blocks go out in 1 GiB chunks. A partial write is
    // continued, and a write of zero bytes fails instead of looping forever.
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(Handle), p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    size -= written;
  }
  return true;
}

void CrashLogFile::Close() {
  if (Handle == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(Handle));
  Handle = -1;
}

void InstallCrashHandler(CrashFilter filter, CrashLogWriter writer) {
  (void)writer;  // the filter writes the log itself, after asking where
  Filter = filter;
  SetUnhandledExceptionFilter(OnUnhandledException);
}

void ModuleFileName(char* buffer, std::size_t capacity) {
  if (!buffer || capacity == 0) return;
  wchar_t wide[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, wide, MAX_PATH * 4);
  // A result equal to the buffer size means the path was cut, so the buffer is left empty instead.
  if (n == 0 || n >= MAX_PATH * 4) {
    buffer[0] = '\0';
    return;
  }
  Utf8FromWide(wide, buffer, capacity);
}

void SleepMilliseconds(unsigned milliseconds) { Sleep(milliseconds); }

bool AskCrashLogPath(char* path, std::size_t capacity) {
  InitCommonControls();
  // The buffer starts empty, so the dialog suggests no file name.
  wchar_t file[SaveDialogPathCapacity] = {};
  OPENFILENAMEW request{};
  request.lStructSize = sizeof request;
  request.lpstrFilter = SaveDialogFilter;
  request.lpstrFile = file;
  request.nMaxFile = SaveDialogPathCapacity;
  request.lpstrTitle = SaveDialogTitle;
  request.lpstrDefExt = SaveDialogDefaultExtension;
  // The dialog asks before overwriting an existing file and requires the chosen folder to exist.
  request.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  // Cancelling returns false, and so does a dialog error.
  if (!GetSaveFileNameW(&request)) return false;
  return Utf8FromWide(file, path, capacity);
}

// Ends the process at once; the call does not return.
void ExitProcessNow(int code) { ExitProcess(static_cast<UINT>(code)); }

}  // namespace platform
