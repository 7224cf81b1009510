// kura list: every entry of an archive with its full path.
#include <cinttypes>
#include <cstdio>

#include "tools/archive_input.h"
#include "tools/tool.h"

namespace kura_tool {

namespace {

// Lister is the visitor WalkArchive drives: it prints one line for each file it is given and one
// for each folder it enters, folders ending in '/', and it never stops the walk.
class Lister : public ArchiveVisitor {
public:
  explicit Lister(bool longFormat) : Long(longFormat) {}

  // Returning true lets the walk go on to the next entry.
  bool VisitFile(EKURAArchive&, const WalkItem& item, std::string*) override {
    Print(item, "");
    return true;
  }
  bool EnterDirectory(const WalkItem& item, std::string*) override {
    Print(item, "/");
    return true;
  }

private:
  // With --long the line starts with the size, the encode type ("-" for folders) and the time
  // fields from FileTime.
  void Print(const WalkItem& item, const char* suffix) {
    if (Long) {
      const std::uint8_t* t = item.Entry->FileTime;
      // The year takes two bytes, low byte first: t[6]=0x01 and t[7]=0x02 give 513.
      unsigned year = unsigned(t[6]) | unsigned(t[7]) << 8;
      std::printf("%12" PRIu64 "  %-13s  %04u-%02u-%02u %02u:%02u:%02u  ", item.Entry->Length,
                  item.Entry->IsDirectory() ? "-" : EncodeTypeName(item.Entry->EncodeType).c_str(), year, t[5], t[4],
                  t[2], t[1], t[0]);
    }
    // A name is outside text: one entry, one line, and nothing for the terminal to obey.
    std::printf("%s%s\n", Printable(item.Path).c_str(), suffix);
  }
  bool Long;
};

int RunList(const Arguments& arguments) {
  if (arguments.Positional.size() != 1) return UsageError("list", "expected one ARCHIVE or PATCH.EXE");
  ArchiveInput input;
  std::string error;
  if (!input.Open(arguments.Positional[0], &error)) return Fail(error);
  Lister lister(arguments.Has("--long"));
  if (!WalkArchive(input.Get(), lister, &error)) return Fail(error);
  return ExitSuccess;
}

}  // namespace

const Command ListCommand = {
    "list",
    "ARCHIVE|PATCH.EXE [--long]",
    "list every entry with its full path",
    "  --long   also show size, encode type and modification time\n"
    "Directories end with '/'.\n",
    {{"--long", false}},
    RunList,
};

}  // namespace kura_tool
