// Encoded entries: written through the archive's encoder chains and read
// back through its decoder chains, streamed and in memory; checks, wrong
// passwords, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/simple_crypt32.h"
#include "codec/cipher_key.h"
#include "core/little_endian.h"
#include "files/memory_file.h"
#include "support/archive_builder.h"
#include "support/code_page_scope.h"
#include "support/codec_streams.h"

using kura::test::FixtureEntry;

namespace {

// Pairs a label for SCOPED_TRACE with an encode type; the tests loop over this table for each
// encoded type.
struct EncodeCase {
  const char* Name;
  std::uint32_t Type;
};

// The five encoded types; the raw type appears only as the trailing entry z that WriteArchive
// adds.
const EncodeCase EncodedTypes[] = {
    {"vuzer_code", EncodeVUZERCode}, {"bshf_crypt", EncodeBshfCrypt}, {"vuzer_crypt", EncodeVUZERCrypt},
    {"crypt32", EncodeCrypt32},      {"vuzer_crypt32", EncodeVUZERCrypt32},
};

const char Password[] = "pass phrase";

// Only enciphered types get a password, so the plain code types are written and read with null.
const char* PasswordFor(std::uint32_t type) { return ekuraIsEncipheredType(type) ? Password : nullptr; }

Bytes Runs() {
  Bytes b;
  // Forty runs of one letter, cycling through a to e, with lengths 50, 57, … up to 323: 50·40 +
  // 7·780 = 7,460 bytes.
  for (int i = 0; i < 40; ++i) b.insert(b.end(), std::size_t(50 + i * 7), std::uint8_t('a' + i % 5));
  return b;
}

// Text and random bytes past the 65,536-byte window.
Bytes Large() {
  // 50,000 + 20,000 = 70,000 bytes, so the random part straddles the 65,536 mark.
  Bytes b = EnglishText(50000, 3);
  Bytes r = RandomBytes(20000, 4);
  b.insert(b.end(), r.begin(), r.end());
  return b;
}

struct Input {
  const char* Name;
  Bytes Data;
};

const std::vector<Input>& Inputs() {
  // Built once on first use; the cases go from empty and one byte up past the window.
  static const std::vector<Input> inputs = {
      {"empty", {}},
      {"one byte", {0x5A}},
      {"runs", Runs()},
      {"random", RandomBytes(3000, 1)},
      {"text", EnglishText(6000, 2)},
      {"large", Large()},
  };
  return inputs;
}

// An archive with the encoded entry "e" and, behind it, a raw entry "z",
// written through the library. `data` goes in with two Write calls.
Bytes WriteArchive(std::uint32_t type, const Bytes& data, const char* password) {
  auto file = kura::test::MemoryFile({});
  EKURAArchive::EFileList root;
  for (const char* name : {"e", "z"}) {
    std::unique_ptr<EKURAArchive::EFileEntry> entry(new EKURAArchive::EFileEntry);
    entry->SetName(name, 1);
    // Only e gets the tested type. z stays raw, so a later read shows whether the bytes after e's
    // record are intact.
    entry->EncodeType = name[0] == 'e' ? type : EncodeRaw;
    EXPECT_TRUE(root.InsertSorted(name, std::move(entry)));
  }
  EKURAArchive archive;
  EXPECT_EQ(archive.Open(file.get(), &root), 0);
  EXPECT_EQ(archive.OpenFile("e", password, 1), 0);
  // The data goes in two calls: a size of 5 gives 2 then 3, and empty input gives two zero-byte
  // writes.
  const std::uint32_t half = std::uint32_t(data.size() / 2);
  EXPECT_EQ(archive.Write(data.data(), half), half);
  EXPECT_EQ(archive.Write(data.data() + half, std::uint32_t(data.size()) - half), data.size() - half);
  EXPECT_EQ(archive.CloseFile(), 0);
  EXPECT_EQ(archive.OpenFile("z", nullptr, 1), 0);
  EXPECT_EQ(archive.Write("raw!", 4), 4u);
  EXPECT_EQ(archive.CloseFile(), 0);
  archive.Close();
  EXPECT_FALSE(archive.HasWriteFailed());
  return kura::test::FileContents(*file);
}

struct ReadResult {
  int Open = -1;
  Bytes Data;
  int Close = -1;
};

// Reads "e" whole, streamed in pieces of 1000 bytes or in memory mode.
ReadResult ReadEntry(EKURAArchive& archive, const char* password, int streamed) {
  ReadResult r;
  // A nonzero Open leaves Data empty and Close at -1, which tells a refused open from a failed
  // check at close.
  r.Open = archive.OpenFile("e", password, streamed);
  if (r.Open != 0) return r;
  std::uint8_t piece[1000];
  for (;;) {
    const std::uint32_t n = archive.Read(piece, sizeof piece);
    if (n == 0) break;
    r.Data.insert(r.Data.end(), piece, piece + n);
  }
  r.Close = archive.CloseFile();
  return r;
}

ReadResult ReadArchive(const Bytes& bytes, const char* password, int streamed) {
  auto file = kura::test::MemoryFile(bytes);
  EKURAArchive archive;
  // A failed archive open returns a default ReadResult, whose Open of -1 differs from the 0 and 1
  // that OpenFile returns in these tests.
  if (archive.Open(file.get(), nullptr) != 0) return {};
  return ReadEntry(archive, password, streamed);
}

// The stored record of an entry.
Bytes RecordOf(EKURAArchive& archive, const char16_t* name) {
  // OpenRelativeFile gives the stored, still encoded bytes of the entry as a file object, or null.
  std::unique_ptr<OSLFileObject> record(archive.OpenRelativeFile(name, 0));
  return record ? kura::test::FileContents(*record) : Bytes{};
}

TEST(ArchiveChains, EveryTypeRoundTripsInBothModes) {
  for (const EncodeCase& type : EncodedTypes) {
    for (const Input& input : Inputs()) {
      SCOPED_TRACE(std::string(type.Name) + ", " + input.Name);
      const Bytes stored = WriteArchive(type.Type, input.Data, PasswordFor(type.Type));
      auto file = kura::test::MemoryFile(stored);
      EKURAArchive archive;
      ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
      const EKURAArchive::EFileEntry* entry = archive.FindFile("e");
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->EncodeType, type.Type);
      EXPECT_EQ(entry->Length, input.Data.size());

      ASSERT_EQ(archive.OpenFile("e", PasswordFor(type.Type), 1), 0);
      EXPECT_EQ(archive.GetLargeLength(), input.Data.size());
      Bytes streamed;
      std::uint8_t piece[777];
      // With pieces of 777 bytes, reads end away from 4- or 32-byte boundaries. After each read,
      // the position must equal the bytes read so far.
      for (std::uint32_t n; (n = archive.Read(piece, sizeof piece)) != 0;) {
        streamed.insert(streamed.end(), piece, piece + n);
        EXPECT_EQ(archive.GetLargePosition(), streamed.size());
      }
      EXPECT_EQ(streamed, input.Data);
      EXPECT_EQ(archive.CloseFile(), 0);

      // The same archive object reopens e in memory mode, so closing a streamed entry must leave
      // it reusable.
      ReadResult memory = ReadEntry(archive, PasswordFor(type.Type), 0);
      EXPECT_EQ(memory.Open, 0);
      EXPECT_EQ(memory.Data, input.Data);
      EXPECT_EQ(memory.Close, 0);

      // The chains read past the entry's record; the next entry is intact.
      ASSERT_EQ(archive.OpenFile("z", nullptr, 1), 0);
      char raw[8];
      // Read returns 4 of the 8 bytes asked for, the whole of z.
      EXPECT_EQ(std::string(raw, archive.Read(raw, sizeof raw)), "raw!");
    }
  }
}

// The records hold what the codec pieces make of the data, independently
// of the archive's chains: VUZER-I code, cipher blocks, word-cipher words.
TEST(ArchiveChains, RecordsDecodeWithTheCodecAlone) {
  const Bytes data = EnglishText(5000, 9);
  for (const EncodeCase& type : EncodedTypes) {
    SCOPED_TRACE(type.Name);
    auto file = kura::test::MemoryFile(WriteArchive(type.Type, data, "pw"));
    EKURAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    const EKURAArchive::EFileEntry* entry = archive.FindFile("e");
    Bytes record = RecordOf(archive, u"e");
    Bytes code;
    // Types with the CRC-checked bit go through the 32-bit word cipher, whose multiplier is read
    // little-endian from bytes 4 to 7 of the entry's extra data.
    if (type.Type & EncodeCRCCheckedBit) {
      MemoryInputStream source(record);
      EKURA::SKLDecrypt32InputStream decipher(&source);
      decipher.SetKey(u"pw");
      decipher.SetMultiplier(le::Load32(entry->ExtraData.get() + 4));
      code.resize(record.size());
      code.resize(decipher.Read(code.data(), std::uint32_t(code.size())));
      // The word cipher pads its output to whole 4-byte words.
      EXPECT_EQ(record.size() % 4, 0u);
    } else {
      // The 4 check bytes end the record: the XOR of the data's words.
      ASSERT_GE(record.size(), 4u);
      Bytes check(4, 0);
      // Byte i goes to lane i % 4: the bytes 1 to 5 give 1^5, 2, 3, 4, that is 4, 2, 3, 4.
      for (std::size_t i = 0; i < data.size(); ++i) check[i % 4] ^= data[i];
      EXPECT_EQ(Bytes(record.end() - 4, record.end()), check);
      code.assign(record.begin(), record.end() - 4);
      if (type.Type != EncodeVUZERCode) {
        // Block-ciphered code comes in whole 32-byte blocks.
        EXPECT_EQ(code.size() % 32, 0u);
        MemoryDecodeContext decipher(code);
        ASSERT_TRUE(decipher.InitCipherDecoding("pw"));
        Bytes plain(code.size());
        ASSERT_EQ(decipher.DecodeCipherBlocks(plain.data(), std::uint32_t(plain.size())), plain.size());
        code = plain;
      }
      code.insert(code.end(), 4, 0);  // the older decoder wants input past its last word
    }
    // The test takes bit 0x10 to mark VUZER code. The other types store the data as it is, so the
    // first data.size() bytes are the data.
    const bool vuzer = (type.Type & 0x10) != 0;
    // Only vuzer_crypt32 uses the newer decoder; the other VUZER types use the older one.
    Bytes plain = !vuzer                          ? Bytes(code.begin(), code.begin() + std::ptrdiff_t(data.size()))
                  : type.Type == EncodeVUZERCrypt32 ? DecodeVUZERNew(code, data.size())
                                                    : DecodeVUZEROld(code, data.size());
    EXPECT_EQ(plain, data);
    if (vuzer) {
      // The VUZER records must take less than half the text's size.
      EXPECT_LT(record.size(), data.size() / 2);
    }
  }
}

TEST(ArchiveChains, WordCipherEntryOfFiveBytesOccupiesEight) {
  const Bytes data = {1, 2, 3, 4, 5};
  auto file = kura::test::MemoryFile(WriteArchive(EncodeCrypt32, data, Password));
  EKURAArchive archive;
  ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
  // Five bytes round up to two 4-byte words; for this type the check lives in the extra data, not
  // in the record.
  EXPECT_EQ(RecordOf(archive, u"e").size(), 8u);
  EXPECT_EQ(ReadEntry(archive, Password, 1).Data, data);
}

TEST(ArchiveChains, NoPasswordMeansTheDefaultPassPhraseForTheBlockCipher) {
  const Bytes data = EnglishText(300, 5);
  ASSERT_STREQ(ekuraGetDefaultPassPhrase(), "K");
  const Bytes stored = WriteArchive(EncodeBshfCrypt, data, nullptr);
  // Null, empty and K must all open what was written with no password, while lowercase k must not,
  // so the phrase is case-sensitive.
  for (const char* password : {static_cast<const char*>(nullptr), "", "K"}) {
    ReadResult r = ReadArchive(stored, password, 1);
    EXPECT_EQ(r.Data, data);
    EXPECT_EQ(r.Close, 0);
  }
  // A streamed read hands out bytes before the check, so the wrong key shows only as a close of 1.
  EXPECT_EQ(ReadArchive(stored, "k", 1).Close, 1);
}

// Flips one byte of the archive: `at` counts from the end of the entry's
// record, or, with `inExtra`, from the start of its extra data.
Bytes Damaged(const Bytes& stored, bool inExtra) {
  auto file = kura::test::MemoryFile(stored);
  EKURAArchive archive;
  EXPECT_EQ(archive.Open(file.get(), nullptr), 0);
  const EKURAArchive::EFileEntry* entry = archive.FindFile("e");
  Bytes damaged = stored;
  if (inExtra) {
    const std::uint8_t* extra = entry->ExtraData.get();
    // The extra data is found by searching the archive bytes for it, and the first match is taken
    // as the stored copy.
    auto at = std::search(damaged.begin(), damaged.end(), extra, extra + entry->ExtraLength);
    EXPECT_NE(at, damaged.end());
    *at ^= 0x01;  // the CRC-32's low byte
  } else {
    // The root's records follow the 64-byte header; each record has a 16-byte head.
    const std::size_t start = 64 + std::size_t(entry->Offset);
    // Bytes 8 to 15 of the record head hold the stored length, little-endian, so the record's last
    // byte is at start + 16 + length - 1.
    const std::size_t length = std::size_t(le::Load64(stored.data() + start + 8));
    damaged[start + 16 + length - 1] ^= 0x01;  // the last check byte
  }
  return damaged;
}

TEST(ArchiveChains, MismatchesAndWrongPasswordsFail) {
  const Bytes data = RandomBytes(5000, 11);
  for (const EncodeCase& type : EncodedTypes) {
    SCOPED_TRACE(type.Name);
    const Bytes stored = WriteArchive(type.Type, data, PasswordFor(type.Type));
    std::vector<std::pair<std::string, ReadResult>> streamed, memory;
    // CRC-checked types keep their check in the extra data and the others in the record's last 4
    // bytes, so each is damaged where its check lives.
    const Bytes damaged = Damaged(stored, (type.Type & EncodeCRCCheckedBit) != 0);
    streamed.emplace_back("damaged check", ReadArchive(damaged, PasswordFor(type.Type), 1));
    memory.emplace_back("damaged check", ReadArchive(damaged, PasswordFor(type.Type), 0));
    if (ekuraIsEncipheredType(type.Type)) {
      streamed.emplace_back("wrong password", ReadArchive(stored, "pass phrasf", 1));
      memory.emplace_back("wrong password", ReadArchive(stored, "pass phrasf", 0));
    }
    // Streamed reads open and may hand out as much as all of the data; the damage or the wrong key
    // shows only as a close of 1.
    for (const auto& [what, r] : streamed) {
      EXPECT_EQ(r.Open, 0) << what;
      EXPECT_EQ(r.Close, 1) << what;
      EXPECT_LE(r.Data.size(), data.size()) << what;
    }
    // Memory mode decodes and checks the whole entry while opening, so the same faults make the
    // open itself return 1.
    for (const auto& [what, r] : memory) EXPECT_EQ(r.Open, 1) << what;
  }
}

TEST(ArchiveChains, EntryNotReadToItsEndClosesWithOne) {
  // The unread half is zeros: it would change no check byte.
  Bytes data = RandomBytes(2000, 12);
  data.resize(4000, 0);
  for (const EncodeCase& type : EncodedTypes) {
    SCOPED_TRACE(type.Name);
    auto file = kura::test::MemoryFile(WriteArchive(type.Type, data, PasswordFor(type.Type)));
    EKURAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    ASSERT_EQ(archive.OpenFile("e", PasswordFor(type.Type), 1), 0);
    Bytes half(2000);
    ASSERT_EQ(archive.Read(half.data(), 2000), 2000u);
    // The unread zeros would not change the check, so this 1 comes from the early close alone; the
    // entry is closed anyway.
    EXPECT_EQ(archive.CloseFile(), 1);
    EXPECT_FALSE(archive.HasOpenEntry());
  }
}

TEST(ArchiveChains, SeeksOnStreamedEntriesAreRefusedInMemoryAllowed) {
  const Bytes data = EnglishText(3000, 13);
  auto file = kura::test::MemoryFile(WriteArchive(EncodeVUZERCode, data, nullptr));
  EKURAArchive archive;
  ASSERT_EQ(archive.Open(file.get(), nullptr), 0);

  ASSERT_EQ(archive.OpenFile("e", nullptr, 1), 0);
  Bytes got(100);
  ASSERT_EQ(archive.Read(got.data(), 100), 100u);
  // Seeks on a streamed entry have no effect: the position stays at 100 and the call returns it.
  EXPECT_EQ(archive.SeekLarge(0, seekBegin), 100u);
  EXPECT_EQ(archive.Seek(-10, seekEnd), 100u);
  EXPECT_EQ(archive.GetPosition(), 100u);
  got.resize(3000);
  // Asking for 5000 yields the remaining 2900, so the refused seeks changed nothing.
  ASSERT_EQ(archive.Read(got.data() + 100, 5000), 2900u);
  EXPECT_EQ(got, data);
  EXPECT_EQ(archive.CloseFile(), 0);

  ASSERT_EQ(archive.OpenFile("e", nullptr, 0), 0);
  // In memory mode, seeking 10 back from the 3000-byte end lands on 2990, and only 10 bytes
  // remain.
  EXPECT_EQ(archive.Seek(-10, seekEnd), 2990u);
  char tail[20];
  ASSERT_EQ(archive.Read(tail, sizeof tail), 10u);
  EXPECT_EQ(Bytes(tail, tail + 10), Bytes(data.end() - 10, data.end()));
  // The duplicate holds the whole decoded entry, separate from the open one.
  std::unique_ptr<OSLFileObject> copy(archive.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(kura::test::FileContents(*copy), data);
  EXPECT_EQ(archive.CloseFile(), 0);
}

TEST(ArchiveChains, OpeningRefusals) {
  // These fixture entries are built directly, not through the writer, to give the reader records
  // the writer never makes.
  FixtureEntry noExtra = FixtureEntry::File("noextra", Bytes(8, 0));
  noExtra.EncodeType = EncodeCrypt32;
  FixtureEntry shortExtra = FixtureEntry::File("shortextra", Bytes(8, 0));
  shortExtra.EncodeType = EncodeVUZERCrypt32;
  // Seven bytes, one short of the CRC-32 at offset 0 plus the multiplier at offset 4.
  shortExtra.Extra = Bytes(7, 0);
  FixtureEntry huge = FixtureEntry::File("huge", Bytes(8, 0));
  huge.EncodeType = EncodeVUZERCode;
  huge.HasLength = true;
  // 2^32 bytes, one past what a 32-bit length can hold.
  huge.Length = std::uint64_t(1) << 32;
  auto file = kura::test::MemoryFile(
      kura::test::Archive({noExtra, shortExtra, huge, FixtureEntry::File("plain", {'o', 'k'})}));
  EKURAArchive archive;
  ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
  for (int streamed : {1, 0}) {
    EXPECT_EQ(archive.OpenFile("noextra", Password, streamed), 1);
    EXPECT_EQ(archive.OpenFile("shortextra", Password, streamed), 1);
  }
  // 4 GiB and more cannot be held in memory; streamed they open.
  EXPECT_EQ(archive.OpenFile("huge", nullptr, 0), 1);
  EXPECT_FALSE(archive.HasOpenEntry());
  EXPECT_EQ(archive.OpenFile("huge", nullptr, 1), 0);
  EXPECT_EQ(archive.GetLargeLength(), std::uint64_t(1) << 32);
  // Closed without being read to its end, the entry returns 1.
  EXPECT_EQ(archive.CloseFile(), 1);
  // The directory is still read right.
  ASSERT_EQ(archive.OpenFile("plain", nullptr, 1), 0);
  char text[4];
  EXPECT_EQ(std::string(text, archive.Read(text, sizeof text)), "ok");
}

// Records each progress report and can stop a memory-mode load by returning nonzero on a chosen
// call.
class ProgressArchive : public EKURAArchive {
public:
  int OnProgress(std::uint64_t done, std::uint64_t total) override {
    Calls.emplace_back(done, total);
    // The StopAt-th call returns 7 to stop the load. With StopAt at 0 nothing stops, since Calls
    // holds at least one report by then.
    return Calls.size() == StopAt ? 7 : 0;
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Calls;
  std::size_t StopAt = 0;
};

TEST(ArchiveChains, MemoryModeReportsProgressAndStopsWhenAsked) {
  const Bytes data = EnglishText(40000, 14);
  auto file = kura::test::MemoryFile(WriteArchive(EncodeVUZERCode, data, nullptr));
  ProgressArchive archive;
  ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
  ASSERT_EQ(archive.OpenFile("e", nullptr, 0), 0);
  using Call = std::pair<std::uint64_t, std::uint64_t>;
  // Progress comes every 16,384 bytes and once at the end: 16,384, then 32,768, then 40,000 of
  // 40,000.
  EXPECT_EQ(archive.Calls, (std::vector<Call>{{16384, 40000}, {32768, 40000}, {40000, 40000}}));
  EXPECT_EQ(archive.CloseFile(), 0);

  archive.Calls.clear();
  archive.StopAt = 2;
  // The nonzero progress return becomes OpenFile's result after exactly two reports, and no entry
  // stays open.
  EXPECT_EQ(archive.OpenFile("e", nullptr, 0), 7);
  EXPECT_EQ(archive.Calls.size(), 2u);
  EXPECT_FALSE(archive.HasOpenEntry());
  // The stopped load leaves the archive usable: a streamed read still gets all the data.
  EXPECT_EQ(ReadEntry(archive, nullptr, 1).Data, data);
}

// The reasons behind a 1: what OpenEntry and CloseEntry say of damage, a
// wrong password and a stopped load.
TEST(ArchiveChains, OpenEntryAndCloseEntrySayWhy) {
  const Bytes data = RandomBytes(5000, 15);
  for (const EncodeCase& type : EncodedTypes) {
    SCOPED_TRACE(type.Name);
    const Bytes stored = WriteArchive(type.Type, data, PasswordFor(type.Type));
    const Bytes damaged = Damaged(stored, (type.Type & EncodeCRCCheckedBit) != 0);
    auto file = kura::test::MemoryFile(damaged);
    ProgressArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    const EKURAArchive::EFileEntry& entry = *archive.FindFile("e");

    // Streamed, the damaged entry opens and yields every byte; only CloseEntry reports the damage.
    ASSERT_TRUE(archive.OpenEntry(entry, PasswordFor(type.Type), 1).IsOk());
    Bytes all(data.size());
    EXPECT_EQ(archive.Read(all.data(), std::uint32_t(all.size())), data.size());
    EXPECT_EQ(archive.CloseEntry().GetCode(), StatusCode::Damaged);
    EXPECT_EQ(archive.OpenEntry(entry, PasswordFor(type.Type), 0).GetCode(), StatusCode::Damaged);
    EXPECT_FALSE(archive.HasOpenEntry());

    archive.Close();
    file = kura::test::MemoryFile(stored);
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    const EKURAArchive::EFileEntry& good = *archive.FindFile("e");
    ASSERT_TRUE(archive.OpenEntry(good, PasswordFor(type.Type), 1).IsOk());
    EXPECT_EQ(archive.Read(all.data(), 100), 100u);
    EXPECT_EQ(archive.CloseEntry().GetCode(), StatusCode::Damaged);  // not read to its end
    if (ekuraIsEncipheredType(type.Type)) {
      EXPECT_EQ(archive.OpenEntry(good, "pass phrasf", 0).GetCode(), StatusCode::Damaged);
    }
    archive.Calls.clear();
    archive.StopAt = 1;
    // Stopping at the first progress report gives Cancelled, not Damaged.
    EXPECT_EQ(archive.OpenEntry(good, PasswordFor(type.Type), 0).GetCode(), StatusCode::Cancelled);
    EXPECT_FALSE(archive.HasOpenEntry());
    archive.StopAt = 0;
    ASSERT_TRUE(archive.OpenEntry(good, PasswordFor(type.Type), 0).IsOk());
    EXPECT_EQ(archive.Read(all.data(), std::uint32_t(all.size())), data.size());
    EXPECT_EQ(all, data);
    EXPECT_TRUE(archive.CloseEntry().IsOk());
  }
}

// A pass phrase given as bytes and text keys the bit-shuffle cipher on the
// bytes and the word cipher on the text, as the ANSI password keys them
// where the bytes are that text in the system code page: here code page
// 932's 0x81 0x60, which is ～ (U+FF5E), read while the process's own code
// page is UTF-8.
TEST(ArchiveChains, APassPhraseKeysEachCipherAsItsCodePageWould) {
  const Bytes data = EnglishText(500, 5);
  for (const EncodeCase& c : EncodedTypes) {
    if (!ekuraIsEncipheredType(c.Type)) continue;
    SCOPED_TRACE(c.Name);
    Bytes stored;
    {
      kura::test::CodePageScope windows("CP932");
      // Written under CP932 and read under UTF-8, so the narrow bytes alone no longer name the
      // same text.
      stored = WriteArchive(c.Type, data, "\x81\x60");
    }
    kura::test::CodePageScope utf8("UTF-8");
    auto file = kura::test::MemoryFile(stored);
    EKURAArchive archive;
    ASSERT_EQ(archive.Open(file.get(), nullptr), 0);
    const EKURAArchive::EFileEntry* entry = archive.FindFile("e");
    ASSERT_NE(entry, nullptr);
    // Only the word cipher keys on the text. The bit-shuffle cipher keys on the bytes, which all
    // three phrases share.
    const bool wordCipher = ekuraEntryStorage(c.Type) == EntryStorage::WordCipherChain;
    struct Key {
      const char* Label;
      PassPhrase Phrase;
      bool Opens;
    };
    const Key keys[] = {
        {"bytes and their text", PassPhrase("\x81\x60", u"\uFF5E"), true},
        // The JIS wave dash is another text: the word cipher tells.
        {"JIS text", PassPhrase("\x81\x60", u"\u301C"), !wordCipher},
        // The bytes alone are no UTF-8: converted, they are another text.
        {"bytes alone", PassPhrase("\x81\x60"), !wordCipher},
    };
    for (const Key& key : keys) {
      SCOPED_TRACE(key.Label);
      // A wrong key still opens when streamed, so success needs the full length, equal bytes and
      // an OK close together.
      ASSERT_TRUE(archive.OpenEntry(*entry, key.Phrase, 1).IsOk());
      Bytes read(data.size());
      const std::uint32_t n = archive.Read(read.data(), std::uint32_t(read.size()));
      const Status closed = archive.CloseEntry();
      EXPECT_EQ(n == data.size() && read == data && closed.IsOk(), key.Opens);
    }
  }
}

}  // namespace
