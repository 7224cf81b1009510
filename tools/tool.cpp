#include "tools/tool.h"

#include <algorithm>
#include <cstdio>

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

bool Arguments::Has(const std::string& flag) const {
  return std::find(Flags.begin(), Flags.end(), flag) != Flags.end();
}

const std::string* Arguments::Value(const std::string& option) const {
  auto it = Values.find(option);
  return it == Values.end() ? nullptr : &it->second;
}

namespace {

// The encode type names of the format; only raw can be written so far.
constexpr const char* EncodeTypeNames[] = {"raw", "vuzer_code", "bshf_crypt", "vuzer_crypt", "crypt32", "vuzer_crypt32"};

}  // namespace

int RefuseEncodingOptions(const Arguments& arguments, bool allowRawEncode) {
  if (const std::string* encode = arguments.Value("--encode")) {
    bool known = std::find_if(std::begin(EncodeTypeNames), std::end(EncodeTypeNames),
                              [&](const char* n) { return *encode == n; }) != std::end(EncodeTypeNames);
    if (!known) return UsageError("create", "unknown encode type '" + *encode + "'");
    if (!(allowRawEncode && *encode == "raw")) {
      return Fail("encode type '" + *encode + "' is not supported yet (only raw)");
    }
  }
  if (arguments.Value("--password")) return Fail("--password is not supported yet: no enciphered entry types");
  return ExitSuccess;
}

}  // namespace kura_tool
