// kura test: read every entry to its end and verify what can be verified.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "tools/archive_input.h"
#include "tools/progress.h"
#include "tools/tool.h"

namespace kura_tool {

namespace {

// Totals is a first walk that only sums entry lengths, so the progress bar knows its total before
// any entry is read.
class Totals : public ArchiveVisitor {
public:
  bool VisitFile(EKURAArchive&, const WalkItem& item, std::string*) override {
    Bytes += item.Entry->Length;
    return true;
  }
  std::uint64_t Bytes = 0;
};

// Tester reads each entry to its end, checks the byte count against the stored length and then the
// CloseEntry status, and counts files, bytes and failures. A failing entry is reported and
// counted, but VisitFile still returns true, so the walk reaches every entry.
class Tester : public ArchiveVisitor {
public:
  Tester(const PassPhrase& password, Progress& progress) : Password(password), Bar(progress), Buffer(CopyBufferSize) {}

  bool VisitFile(EKURAArchive& archive, const WalkItem& item, std::string*) override {
    ++Files;
    // An entry that will not open counts as one failure and is not read.
    if (archive.OpenEntry(*item.Entry, Password, 1).Failed()) {
      Report(item, "cannot open the entry (encode type " + EncodeTypeName(item.Entry->EncodeType) + ")");
      return true;
    }
    std::uint64_t done = 0;
    for (;;) {
      std::uint32_t n = archive.Read(Buffer.data(), CopyBufferSize);
      // A zero read ends the entry whether it reached its end or stopped early; the length check
      // below tells the two apart.
      if (n == 0) break;
      done += n;
      Bar.Advance(n);
    }
    const Status check = archive.CloseEntry();
    // A short entry is reported in place of a check mismatch, so each entry gives at most one
    // report: 4096 bytes read of 8192 reads "short entry: 4096 of 8192 bytes".
    if (done != item.Entry->Length) {
      Report(item, "short entry: " + std::to_string(done) + " of " + std::to_string(item.Entry->Length) + " bytes" +
                       DamageHint(item.Entry->EncodeType));
    } else if (check.Failed()) {
      Report(item, "check value does not match" + DamageHint(item.Entry->EncodeType));
    }
    // Bytes counts what was actually read, so partly read entries add to the summary.
    Bytes += done;
    return true;
  }

  void Report(const WalkItem& item, const std::string& what) {
    ++Failures;
    Fail(InQuotes(item.Path) + ": " + what);
  }

  PassPhrase Password;
  Progress& Bar;
  std::vector<std::uint8_t> Buffer;
  std::uint64_t Files = 0;
  std::uint64_t Bytes = 0;
  std::uint64_t Failures = 0;
};

int RunTest(const Arguments& arguments) {
  KeyedPassword password;
  // The password options are checked before the positional argument, so their usage errors come
  // first.
  if (int bad = PasswordOption(arguments, "test", &password)) return bad;
  if (arguments.Positional.size() != 1) return UsageError("test", "expected one ARCHIVE or PATCH.EXE");
  const std::string& path = arguments.Positional[0];
  ArchiveInput input;
  std::string error;
  if (!input.Open(path, &error)) return Fail(error);
  Totals totals;
  if (!WalkArchive(input.Get(), totals, &error)) return Fail(error);
  bool walked = false;
  // The counters are copied out of the block because the bar and the tester end with it.
  std::uint64_t files = 0, bytes = 0, failures = 0;
  {
    // The bar ends its line before any summary is printed.
    Progress bar("test", totals.Bytes, !arguments.Quiet);
    Tester tester(password.Get(), bar);
    walked = WalkArchive(input.Get(), tester, &error);
    files = tester.Files;
    bytes = tester.Bytes;
    failures = tester.Failures;
  }
  // A failed walk is reported in place of the entry failures.
  if (!walked) return Fail(error);
  if (failures) return Fail(std::to_string(failures) + " of " + std::to_string(files) + " entries failed");
  if (!arguments.Quiet) std::printf("ok: %" PRIu64 " files, %" PRIu64 " bytes\n", files, bytes);
  return ExitSuccess;
}

}  // namespace

const Command TestCommand = {
    "test",
    "ARCHIVE|PATCH.EXE [--password P [--password-codepage CP]]",
    "read every entry to its end and verify it",
    "  --password P   the pass phrase of enciphered entries\n"
    "  --password-codepage CP\n"
    "                 the code page the ciphers key P in: cp932 (the default, as\n"
    "                 on Windows) or utf-8 (as kura did before it keyed in cp932)\n",
    {{"--password", true}, {"--password-codepage", true}},
    RunTest,
};

}  // namespace kura_tool
