#include "tools/tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/archive_name.h"
#include "tools/archive_input.h"

namespace kura_tool {

int Fail(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", ToolName, text.c_str());
  return ExitFailure;
}

int UsageError(const std::string& command, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", ToolName, text.c_str());
  if (command.empty()) {
    std::fprintf(stderr, "Try '%s --help' for more information.\n", ToolName);
  } else {
    std::fprintf(stderr, "Try '%s %s --help' for more information.\n", ToolName, command.c_str());
  }
  return ExitUsage;
}

int FinishStandardOutput(int status) {
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed || status != ExitSuccess) return status;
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

int PasswordOption(const Arguments& arguments, const char* command, std::string* password, bool* given) {
  password->clear();
  const std::string* text = arguments.Value("--password");
  *given = text != nullptr;
  if (!text) return ExitSuccess;
  if (!archive_name::FromSystemName(text->c_str(), password)) {
    return UsageError(command, "the password cannot be represented in the ANSI code page");
  }
  return ExitSuccess;
}

}  // namespace kura_tool
