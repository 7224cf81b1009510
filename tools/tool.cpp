/*
 * Shared helpers of the tool. Fail and UsageError print prefixed messages and return the exit
 * code, so commands can return their result directly. FinishStandardOutput settles the final
 * status. EncodeOption and PasswordOption turn option strings into archive settings and report bad
 * input through UsageError.
 */
#include "tools/tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/archive_name.h"
#include "text/encoding/code_page_932.h"
#include "tools/archive_input.h"

namespace kura_tool {

int Fail(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", ToolName, text.c_str());
  return ExitFailure;
}

int UsageError(const std::string& command, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", ToolName, text.c_str());
  // An empty command means the hint points at the top-level help.
  if (command.empty()) {
    std::fprintf(stderr, "Try '%s --help' for more information.\n", ToolName);
  } else {
    std::fprintf(stderr, "Try '%s %s --help' for more information.\n", ToolName, command.c_str());
  }
  return ExitUsage;
}

int FinishStandardOutput(int status) {
  // Flushing brings out buffered write errors, and ferror catches writes that failed earlier.
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  // A command that already failed keeps its own status and message; only a success becomes a
  // failure.
  if (!failed || status != ExitSuccess) return status;
  // errno is read before Fail's own output can change it; when it is zero the message gives no
  // reason.
  const int error = errno;
  return Fail(std::string("write error on standard output") + (error ? std::string(": ") + std::strerror(error) : ""));
}

bool Arguments::Has(const std::string& flag) const {
  return std::find(Flags.begin(), Flags.end(), flag) != Flags.end();
}

const std::string* Arguments::Value(const std::string& option) const {
  auto it = Values.find(option);
  return it == Values.end() ? nullptr : &it->second;
}

int EncodeOption(const Arguments& arguments, const char* command, std::uint32_t* encodeType) {
  *encodeType = EncodeRaw;
  const std::string* name = arguments.Value("--encode");
  if (name && !ParseEncodeType(*name, encodeType)) {
    return UsageError(command, "unknown encode type '" + Printable(*name) +
                                   "' (raw, vuzer_code, bshf_crypt, vuzer_crypt, crypt32 or vuzer_crypt32)");
  }
  return ExitSuccess;
}

int PasswordOption(const Arguments& arguments, const char* command, KeyedPassword* password) {
  *password = KeyedPassword();
  // Archives that kura keyed on UTF-8 bytes before it keyed in code page
  // 932 still open.
  bool utf8 = false;
  // Only the exact strings "cp932" and "utf-8" pass; "UTF-8" is a usage error. The code page is
  // checked even when no password is given.
  if (const std::string* codePage = arguments.Value("--password-codepage")) {
    if (*codePage == "utf-8") {
      utf8 = true;
    } else if (*codePage != "cp932") {
      return UsageError(command, "unknown code page " + InQuotes(*codePage) + " for --password-codepage (cp932 or utf-8)");
    }
  }
  const std::string* given = arguments.Value("--password");
  if (!given) return ExitSuccess;
  std::u16string text;
  // The password must be valid UTF-8 in both modes.
  if (!archive_name::DecodeUTF8(*given, &text)) return UsageError(command, "the password is no valid UTF-8");
  if (utf8) {
    // In utf-8 mode the given bytes key as they are.
    password->Bytes = *given;
    password->Text = text;
  } else {
    std::optional<std::string> bytes = code_page_932::EncodeKeyText(text);
    if (!bytes) {
      return UsageError(command, "the password has a character that code page 932, in which the ciphers key, lacks");
    }
    password->Bytes = *bytes;
    // The text a Windows of code page 932 reads these bytes as: 〜 keys as ～.
    password->Text = code_page_932::Decode(*bytes).value_or(text);
  }
  password->Given = true;
  return ExitSuccess;
}

}  // namespace kura_tool
