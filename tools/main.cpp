// kura: create, list, test and extract archives; build patch executables;
// convert text between the document encodings.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/process_signals.h"
#include "text/encoding/code_page_932.h"
#include "tools/tool.h"

namespace kura_tool {

namespace {

const Command* const Commands[] = {&CreateCommand, &ListCommand,       &TestCommand,
                                   &ExtractCommand, &BuildPatchCommand, &ApplyCommand,
                                   &ConvertCommand};

void PrintOverview(std::FILE* out) {
  std::fprintf(out, "Usage: %s COMMAND [OPTION]... ARGUMENT...\n\nCommands:\n", ToolName);
  for (const Command* c : Commands) std::fprintf(out, "  %-11s %s\n", c->Name, c->Summary);
  std::fprintf(out,
               "\nOptions:\n"
               "  -q, --quiet    print nothing but errors\n"
               "  -h, --help     show this help (or a command's, after the command)\n"
               "  --version      show the version\n"
               "\nExit status: 0 success, 1 failed operation, 2 bad usage.\n");
}

void PrintCommandHelp(const Command& c) {
  std::printf("Usage: %s %s %s\n%s\n", ToolName, c.Name, c.Usage, c.Summary);
  if (c.Help && *c.Help) std::printf("\n%s", c.Help);
}

const Command* FindCommand(const char* name) {
  for (const Command* c : Commands) {
    if (std::strcmp(c->Name, name) == 0) return c;
  }
  return nullptr;
}

const OptionSpec* FindOption(const Command& c, const std::string& name) {
  for (const OptionSpec& o : c.Options) {
    if (name == o.Name) return &o;
  }
  return nullptr;
}

// Options may come anywhere after the command; "--" ends them; "--opt=value"
// and "-C value" / "-Cvalue" are both accepted.
int Parse(const Command& c, int argc, char** argv, Arguments* out, bool* help) {
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out->Positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return ExitSuccess;
    }
    if (arg == "-q" || arg == "--quiet") {
      out->Quiet = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool inlineValue = false;
    if (arg.compare(0, 2, "--") == 0) {
      std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inlineValue = true;
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);
      value = arg.substr(2);
      inlineValue = true;
    }
    const OptionSpec* spec = FindOption(c, name);
    // Only the option's name: its value may be a password.
    if (!spec) return UsageError(c.Name, "unknown option '" + name + "'");
    if (!spec->TakesValue) {
      if (inlineValue) return UsageError(c.Name, "option '" + name + "' takes no value");
      out->Flags.push_back(name);
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) return UsageError(c.Name, "option '" + name + "' needs a value");
      value = argv[++i];
    }
    out->Values[name] = value;
  }
  return ExitSuccess;
}

}  // namespace

int Main(int argc, char** argv) {
  // A write past the file-size limit fails and is reported like a full
  // disk, instead of killing the process without a word.
  platform::IgnoreFileSizeSignal();
  bool quiet = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintOverview(stdout);
      return ExitSuccess;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", ToolName, ToolVersion);
      return ExitSuccess;
    }
    if (arg == "-q" || arg == "--quiet") {
      quiet = true;
      continue;
    }
    return UsageError("", "unknown option '" + arg + "'");
  }
  if (i >= argc) {
    PrintOverview(stderr);
    return ExitUsage;
  }
  const Command* command = FindCommand(argv[i]);
  if (!command) return UsageError("", std::string("unknown command '") + argv[i] + "'");
  Arguments arguments;
  arguments.Quiet = quiet;
  bool help = false;
  int parsed = Parse(*command, argc - i - 1, argv + i + 1, &arguments, &help);
  if (parsed != ExitSuccess) return parsed;
  if (help) {
    PrintCommandHelp(*command);
    return ExitSuccess;
  }
  return command->Run(arguments);
}

}  // namespace kura_tool

int main(int argc, char** argv) {
  // Under a Shift_JIS locale names convert as on the player's Windows, not
  // as iconv has them (which lacks what Windows maps to U+0080 and
  // U+F8F0-U+F8F3).
  platform::InstallAnsiConverter(932, &code_page_932::Converter);
  return kura_tool::FinishStandardOutput(kura_tool::Main(argc, argv));
}
