// Shared pieces of the kura command-line tool: exit codes, messages,
// arguments and the command table. Each command lives in its own
// cmd_<name>.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/pass_phrase.h"

class OSLFileObject;

namespace kura_tool {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;  // the operation failed
constexpr int ExitUsage = 2;    // the command line was wrong

constexpr char ToolName[] = "kura";
constexpr char ToolVersion[] = "0.1.0";

// "kura: <text>" on stderr; returns ExitFailure.
int Fail(const std::string& text);
// "kura: <text>" and a hint at --help on stderr; returns ExitUsage.
int UsageError(const std::string& command, const std::string& text);
// The exit status once standard output is flushed: a command that
// succeeded fails when its output could not be written (a full disk, a
// closed pipe), with a message on stderr; any other status stays.
int FinishStandardOutput(int status);

// One command's parsed arguments.
struct Arguments {
  std::vector<std::string> Positional;
  std::map<std::string, std::string> Values;  // options with a value
  std::vector<std::string> Flags;              // options without one
  bool Quiet = false;

  bool Has(const std::string& flag) const;
  const std::string* Value(const std::string& option) const;
};

// The options a command accepts.
struct OptionSpec {
  const char* Name;   // "--long", "-C"
  bool TakesValue;
};

struct Command {
  const char* Name;
  const char* Usage;    // the synopsis after "kura NAME "
  const char* Summary;  // one line for the overview
  const char* Help;     // further lines for `kura NAME --help`
  std::vector<OptionSpec> Options;
  int (*Run)(const Arguments& arguments);
};

// The commands, one per file.
extern const Command CreateCommand;
extern const Command ListCommand;
extern const Command TestCommand;
extern const Command ExtractCommand;
extern const Command ApplyCommand;
extern const Command BuildPatchCommand;
extern const Command ConvertCommand;

// How a new archive stores its files.
struct CreateOptions {
  std::uint32_t EncodeType = 0;  // raw
  PassPhrase Password;           // none unless given
  bool Quiet = false;
};

// Stores the tree under `source` as an archive in `file`, a new file open
// for writing. False with a message in *error.
bool CreateArchiveFile(const std::filesystem::path& source, OSLFileObject& file, const CreateOptions& options,
                       std::string* error);

// The --encode option (raw when absent) into *encodeType. ExitSuccess, or
// the usage error it reported.
int EncodeOption(const Arguments& arguments, const char* command, std::uint32_t* encodeType);
// A --password as the ciphers key on it: the bytes of the password in
// the code page --password-codepage names (cp932 unless it says utf-8),
// and the text those bytes stand for in that code page, which is what the
// word cipher keys on. Keyed so whatever the locale, an archive opens on
// Windows terms (its ANSI code page is 932) with the same password.
struct KeyedPassword {
  bool Given = false;
  std::string Bytes;
  std::u16string Text;

  // The pass phrase of the archive calls; none unless given.
  PassPhrase Get() const { return Given ? PassPhrase(Bytes.c_str(), Text.c_str()) : PassPhrase(); }
};

// The --password option (UTF-8) and --password-codepage into *password.
// ExitSuccess, or the usage error it reported (a password that is no valid
// UTF-8, or has a character without a form in the code page); no message
// ever shows the password.
int PasswordOption(const Arguments& arguments, const char* command, KeyedPassword* password);

}  // namespace kura_tool
