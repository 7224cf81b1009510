// The countdown over reading archives: opening one and reading every entry
// of every encode type, expanded while read and expanded whole into memory,
// through the library; and `kura extract` of the same archive.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "countdown/countdown.h"
#include "countdown/in_process_tool.h"
#include "files/memory_file.h"
#include "files/raw_file.h"
#include "support/archive_builder.h"
#include "support/tool_run.h"

namespace kura::test {
namespace {

namespace fs = std::filesystem;

// The same phrase is passed when files are written, when entries are opened for reading, and to
// extract's --password.
const char Password[] = "pass phrase";

struct StoredFile {
  std::string Name;
  std::uint32_t EncodeType;
};

// One file of each encode type at the root (one with a name outside
// ASCII), and a subdirectory holding one more.
const StoredFile RootFiles[] = {
    {"raw.txt", EncodeRaw},         {"vuzer_code.txt", EncodeVUZERCode}, {"bshf_crypt.txt", EncodeBshfCrypt},
    {"vuzer_crypt.txt", EncodeVUZERCrypt}, {"crypt32.txt", EncodeCrypt32}, {"vuzer_crypt32.txt", EncodeVUZERCrypt32},
    {"日本語.txt", EncodeRaw},
};
const StoredFile SubdirectoryFiles[] = {{"inner.dat", EncodeVUZERCode}};
const char SubdirectoryName[] = "sub";

// Text that the codecs compress: repeated phrases with a varying part.
Bytes Contents(const std::string& name) {
  std::string text;
  // line * 7 % 5 gives 0, 2, 4, 1, 3, 0, ... so the phrase repeats with a varying digit.
  for (int line = 0; line < 12; ++line) text += name + ": line " + std::to_string(line * 7 % 5) + " of the patch\n";
  return Bytes(text.begin(), text.end());
}

std::unique_ptr<EKURAArchive::EFileEntry> Entry(const std::string& name, std::uint32_t attribute,
                                                std::uint32_t encodeType) {
  // Attribute is 0 for plain files; the subdirectory's entry is given AttributeDirectory.
  std::unique_ptr<EKURAArchive::EFileEntry> entry(new EKURAArchive::EFileEntry);
  entry->SetName(name.data(), static_cast<std::uint32_t>(name.size()));
  entry->Attribute = attribute;
  entry->EncodeType = encodeType;
  return entry;
}

template <std::size_t N>
void FillList(EKURAArchive::EFileList& list, const StoredFile (&files)[N]) {
  // An ASSERT failure in this helper returns only from the helper, so the caller goes on and its
  // own EXPECTs report the result.
  for (const StoredFile& f : files) ASSERT_TRUE(list.InsertSorted(f.Name.c_str(), Entry(f.Name, 0, f.EncodeType)));
}

template <std::size_t N>
void WriteFiles(EKURAArchive& archive, const StoredFile (&files)[N]) {
  for (const StoredFile& f : files) {
    // Files are written in array order, each between OpenFile and CloseFile.
    ASSERT_EQ(archive.OpenFile(f.Name.c_str(), Password, 1), 0) << f.Name;
    const Bytes data = Contents(f.Name);
    ASSERT_EQ(archive.Write(data.data(), static_cast<std::uint32_t>(data.size())), data.size());
    ASSERT_EQ(archive.CloseFile(), 0) << f.Name;
  }
}

// The archive, made by the library's own writer.
Bytes MixedArchive() {
  EMemoryFile file;
  file.Create(0);
  EKURAArchive archive;
  EKURAArchive::EFileList root;
  FillList(root, RootFiles);
  EXPECT_TRUE(root.InsertSorted(SubdirectoryName, Entry(SubdirectoryName, AttributeDirectory, EncodeRaw)));
  // The root list, with the directory's entry in it, goes to Open before any file is written. The
  // subdirectory's list is handed over only at DescendDirectory, and its files are written between
  // descending and ascending.
  EXPECT_EQ(archive.Open(&file, &root), 0);
  WriteFiles(archive, RootFiles);
  EKURAArchive::EFileList sub;
  FillList(sub, SubdirectoryFiles);
  EXPECT_EQ(archive.DescendDirectory(SubdirectoryName, &sub), 0);
  WriteFiles(archive, SubdirectoryFiles);
  EXPECT_EQ(archive.AscendDirectory(), 0);
  archive.Close();
  // Close comes first, so the memory file holds the finished archive when its bytes are copied
  // out.
  return FileContents(file);
}

// What reading the archive through gave: the bytes of every entry read each
// way, and the first failure.
struct ReadOutcome {
  std::map<std::string, Bytes> Entries;  // "path streamed" / "path whole"
  std::string Failure;                   // empty when all went well
  bool Corrupt = false;                  // the library said nothing, but what it gave was wrong

  // Returns false so that callers can return its result directly; each caller stops at the first
  // false, so Failure holds the first failure.
  bool Fail(const std::string& what) {
    Failure = what;
    return false;
  }
  // Marks output that came back wrong without any reported error, which the test rejects even in
  // runs with an injected failure.
  bool Wrong(const std::string& what) {
    Corrupt = true;
    return Fail(what);
  }
};

bool ReadEntry(EKURAArchive& archive, const EKURAArchive::EFileEntry& entry, const std::string& path, int streamed,
               ReadOutcome& outcome) {
  // The same path is read twice, so the way it was read is part of the key, for example
  // "sub/inner.dat streamed".
  const std::string key = path + (streamed ? " streamed" : " whole");
  if (Status opened = archive.OpenEntry(entry, Password, streamed); opened.Failed())
    return outcome.Fail(key + ": open: " + opened.Describe());
  // The key is added before reading, so a failed close can leave partial bytes in Entries; the
  // tests compare Entries only when Failure is empty.
  Bytes& bytes = outcome.Entries[key];
  std::uint8_t piece[100];
  while (std::uint32_t n = archive.Read(piece, sizeof piece)) bytes.insert(bytes.end(), piece, piece + n);
  if (Status closed = archive.CloseEntry(); closed.Failed()) return outcome.Fail(key + ": close: " + closed.Describe());
  return true;
}

bool ReadLevel(EKURAArchive& archive, const std::string& prefix, ReadOutcome& outcome) {
  const EKURAArchive::EFileList* level = archive.GetCurrentDirectory();
  if (!level) return outcome.Fail(prefix + ": no level");
  for (std::uint32_t i = 0; i < level->GetSize(); ++i) {
    const EKURAArchive::EFileName* item = level->GetAt(i);
    // Items without an entry are skipped rather than treated as failures.
    if (!item || !item->Entry) continue;
    const EKURAArchive::EFileEntry& entry = *item->Entry;
    const std::string path = prefix + entry.GetName();
    // What the level says must hold whole: an item that lost its name is
    // found by no name.
    if (std::strcmp(item->GetText(), entry.GetName()) != 0) return outcome.Wrong(path + ": the item lost its name");
    if (entry.IsDirectory()) {
      // Descends into the directory, checks the new level's name, reads it recursively with
      // "name/" added to the prefix, and then ascends.
      if (Status entered = archive.DescendInto(entry); entered.Failed())
        return outcome.Fail(path + ": enter: " + entered.Describe());
      if (std::strcmp(archive.GetCurrentDirectory()->Name.GetText(), entry.GetName()) != 0)
        return outcome.Wrong(path + ": the level lost its name");
      const bool read = ReadLevel(archive, path + "/", outcome);
      // Ascends even when the recursive read failed, so the archive is back at this level before
      // returning.
      archive.AscendDirectory();
      if (!read) return false;
      continue;
    }
    // Each file is read streamed first, then whole.
    for (int streamed : {1, 0}) {
      if (!ReadEntry(archive, entry, path, streamed, outcome)) return false;
    }
  }
  return true;
}

ReadOutcome ReadArchive(const std::string& path) {
  ReadOutcome outcome;
  ERawFile file;
  if (file.Open(path.c_str(), modeRead | shareRead) != 0) {
    outcome.Fail("the file does not open");
    return outcome;
  }
  EKURAArchive archive;
  // A null list opens the archive for reading, unlike the writer's Open in MixedArchive.
  if (archive.Open(&file, nullptr) != 0) {
    outcome.Fail("the archive does not open");
    return outcome;
  }
  // The result is not needed; outcome already carries any failure.
  ReadLevel(archive, "", outcome);
  return outcome;
}

std::map<std::string, Bytes> Expected() {
  std::map<std::string, Bytes> expected;
  for (const StoredFile& f : RootFiles) {
    // Both ways of reading must give the same contents.
    for (const char* way : {" streamed", " whole"}) expected[f.Name + way] = Contents(f.Name);
  }
  for (const StoredFile& f : SubdirectoryFiles) {
    for (const char* way : {" streamed", " whole"})
      expected[std::string(SubdirectoryName) + "/" + f.Name + way] = Contents(f.Name);
  }
  return expected;
}

class ArchiveCountdown : public ::testing::Test {
protected:
  void SetUp() override {
    // The archive is rebuilt for each test outside any countdown, so its allocations are never
    // armed or counted.
    WriteFile(Box / "mixed.kar", [] {
      const Bytes bytes = MixedArchive();
      return std::string(bytes.begin(), bytes.end());
    }());
  }
  Sandbox Box;
};

TEST_F(ArchiveCountdown, ReadingEveryEntryOfEveryTypeFailsCleanly) {
  const std::map<std::string, Bytes> expected = Expected();
  for (const CountdownPlan& plan : PlansFor(1)) {
    const CountdownTally tally = RunCountdown(plan, [&](CountdownRun& run) {
      // Only the read is armed. The file path string is built inside, so its allocation is counted
      // too.
      const ReadOutcome outcome = run.Armed([&] { return ReadArchive((Box / "mixed.kar").string()); });
      run.Outcome(!outcome.Failure.empty());
      // Corrupt must never be set, even when an injected failure was reported.
      EXPECT_FALSE(outcome.Corrupt) << run.Describe() << ": " << outcome.Failure;
      if (outcome.Failure.empty()) {
        EXPECT_EQ(outcome.Entries, expected) << run.Describe();
      }
    });
    std::printf("%s\n", Summary(plan, tally).c_str());
    // Stops at the first plan that fails, so later plans do not repeat its failures.
    if (HasFailure()) return;
  }
}

// kura extract writes each file under its name only when complete: after a
// failure every file there is whole, and nothing lands outside the target.
TEST_F(ArchiveCountdown, ExtractLeavesOnlyWholeFiles) {
  // Filled from the reference run (N = 0), which RunCountdown runs before any armed run.
  std::map<std::string, std::string> complete;
  kura_tool::Arguments arguments;
  arguments.Positional = {(Box / "mixed.kar").string()};
  arguments.Values["-C"] = (Box / "out").string();
  arguments.Values["--password"] = Password;
  arguments.Quiet = true;
  for (const CountdownPlan& plan : PlansFor(1)) {
    const CountdownTally tally = RunCountdown(plan, [&](CountdownRun& run) {
      // The target is emptied before each run, so what a run leaves is only its own.
      fs::remove_all(Box / "out");
      fs::create_directory(Box / "out");
      const CommandRun result = run.Armed([&] { return RunInProcess(kura_tool::ExtractCommand, arguments, Box.Root()); });
      run.Outcome(result.Status != 0);
      const auto tree = Tree(Box / "out");
      if (run.GetN() == 0) complete = tree;
      if (result.Status == 0) {
        EXPECT_EQ(tree, complete) << run.Describe();
      } else {
        EXPECT_EQ(result.Status, 1) << run.Describe();
        EXPECT_NE(result.Err.find("kura: "), std::string::npos) << run.Describe() << ": " << result.Err;
        // After a failure, every file present must equal the same file in the reference tree:
        // partial files fail this check.
        for (const auto& [path, contents] : tree) {
          const auto found = complete.find(path);
          EXPECT_TRUE(found != complete.end() && found->second == contents) << run.Describe() << ": " << path;
        }
      }
      // Outside the target, the archive must be the only file, with its bytes unchanged.
      EXPECT_EQ(Box.Stray("out"), (std::map<std::string, std::string>{{"mixed.kar", Slurp(Box / "mixed.kar")}}))
          << run.Describe();
    });
    std::printf("%s\n", Summary(plan, tally).c_str());
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kura::test
