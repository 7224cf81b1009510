// Writes the seed corpora of the fuzz targets, made by the project's own
// writers and builders: archives of every encode type, PE images carrying
// resources, documents and logs in every encoding and format, VUZER-I code
// of both generations, command lines. Each seed is a few hundred bytes to a
// few KiB.
//
//   make_fuzz_seeds DIR   writes DIR/TARGET/seed-NAME for every target
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "codec/encode_context.h"
#include "core/string.h"
#include "files/memory_file.h"
#include "patch/patch_journal.h"
#include "support/archive_builder.h"
#include "support/codec_streams.h"
#include "support/pe_builder.h"
#include "text/document/description.h"
#include "text/encoding/encoding.h"

namespace {

namespace fs = std::filesystem;
using kura::test::PEFormat;
using kura::test::PEImageBuilder;

// The output directory, set from the command line before any seed is written; every seed lands
// under Root/TARGET.
fs::path Root;
// Seeds written so far, printed at the end; Journal also uses it to give each of its calls a
// temporary folder name of its own.
int Written = 0;

// Writes one seed as Root/TARGET/seed-NAME, creating the target directory when needed and
// truncating any earlier file of that name.
void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path directory = Root / target;
  fs::create_directories(directory);
  std::ofstream out(directory / ("seed-" + name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ++Written;
}

// Concatenates the parts in order; used mostly to put a form or selector byte in front of a
// payload.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Four little-endian bytes of v, the order in which archive_open reads a built entry's length;
// 0x12345 gives 45 23 01 00.
Bytes Le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

// Text with repeats, for the codecs.
Bytes Sample(int variant) {
  // Variant 0 gives 8 lines whose numbers run 0,1,2,0,1,2,0,1; each further variant adds four
  // lines and widens the cycle by one, so the codecs meet repeats at different distances.
  std::string text;
  for (int line = 0; line < 8 + variant * 4; ++line)
    text += "line " + std::to_string(line % (3 + variant)) + ": the patch mends scenario " + std::to_string(variant) + "\n";
  return ToBytes(text);
}

// Mixes full-width kana and kanji, half-width katakana, circled digits and ASCII, so every encoder
// meets characters of several byte widths.
const char JapaneseSample[] =
    "ミルトゥーナ 1.01 パッチ\n変更点: シナリオ02 を追加しました。\nｶﾀｶﾅ ①② 髙 ASCII text\n";

// --- Archives -----------------------------------------------------------

const char ArchivePassword[] = "fuzz";  // what archive_open passes

// Pairs the suffix of a seed's name with the encode type its archive uses.
struct TypeName {
  const char* Name;
  std::uint32_t Type;
};
// In the order of archive_open's table of built entries.
const TypeName BuiltTypes[] = {{"vuzer_code", EncodeVUZERCode},     {"bshf_crypt", EncodeBshfCrypt},
                               {"vuzer_crypt", EncodeVUZERCrypt},   {"crypt32", EncodeCrypt32},
                               {"vuzer_crypt32", EncodeVUZERCrypt32}, {"raw", EncodeRaw}};

// The entry is handed to the caller through unique_ptr, and the callers pass it straight on to a
// list's InsertSorted.
std::unique_ptr<EKURAArchive::EFileEntry> Entry(const char* name, std::uint32_t attribute, std::uint32_t type) {
  std::unique_ptr<EKURAArchive::EFileEntry> entry(new EKURAArchive::EFileEntry);
  entry->SetName(name, static_cast<std::uint32_t>(std::strlen(name)));
  entry->Attribute = attribute;
  entry->EncodeType = type;
  return entry;
}

// An archive by the library's writer: files "a" and "b" of `type` at the
// root and "c" in subdirectory "d".
Bytes WrittenArchive(std::uint32_t type, int variant) {
  EMemoryFile file;
  file.Create(0);
  EKURAArchive archive;
  EKURAArchive::EFileList root, sub;
  root.InsertSorted("a", Entry("a", 0, type));
  root.InsertSorted("b", Entry("b", 0, type));
  root.InsertSorted("d", Entry("d", AttributeDirectory, EncodeRaw));
  sub.InsertSorted("c", Entry("c", 0, type));
  // The archive is opened on the empty memory file with root as the layout; the entries only get
  // their data through the write calls below.
  archive.Open(&file, &root);
  auto write = [&](const char* name, const Bytes& data) {
    // Each file is opened with the password archive_open passes and the same mode flag its
    // streamed read uses, written in one call, then closed.
    archive.OpenFile(name, ArchivePassword, 1);
    archive.Write(data.data(), static_cast<std::uint32_t>(data.size()));
    archive.CloseFile();
  };
  write("a", Sample(variant));
  // Gives the archive an entry of length zero.
  write("b", Bytes{});
  // Descending with sub must come before writing "c", so that "c" lands in "d"; ascending returns
  // to the root before Close.
  archive.DescendDirectory("d", &sub);
  write("c", Sample(variant + 1));
  archive.AscendDirectory();
  archive.Close();
  return kura::test::FileContents(file);
}

// archive_open's built form: a form byte, the entry's length, its 8 extra
// bytes and its record, taken from an archive the writer made.
Bytes BuiltEntry(int index, std::uint32_t type) {
  // The archive for variant index is written, then read back to take entry "a" as the library
  // stored it; an empty seed results whenever the reopen or the lookup fails.
  const Bytes archiveBytes = WrittenArchive(type, index);
  auto file = kura::test::MemoryFile(archiveBytes);
  EKURAArchive archive;
  if (archive.Open(file.get(), nullptr) != 0) return {};
  const EKURAArchive::EFileEntry* entry = archive.FindFile("a");
  if (!entry) return {};
  Bytes extra(8, 0);
  // The built form carries exactly 8 extra bytes, so at most 8 are copied and a shorter extra
  // field stays zero-padded.
  if (entry->ExtraData) std::memcpy(extra.data(), entry->ExtraData.get(), std::min<std::uint32_t>(8, entry->ExtraLength));
  // The stored record of "a" is read through OpenRelativeFile.
  std::unique_ptr<OSLFileObject> record(archive.OpenRelativeFile(u"a", 0));
  if (!record) return {};
  const Bytes stored = kura::test::FileContents(*record);
  // Bit 0 selects the built form, bits 1-3 carry index as the position in archive_open's
  // EncodedTypes table, and 0x10 turns the password on; index 3 gives 0x17, which selects
  // EncodeCrypt32.
  const std::uint8_t form = static_cast<std::uint8_t>(1 | index << 1 | 0x10);
  // archive_open keeps only the low 20 bits of this length.
  return Join({{form}, Le32(static_cast<std::uint32_t>(entry->Length)), extra, stored});
}

void ArchiveSeeds() {
  // The form byte 0x10 is even, so archive_open opens the rest as an archive as it is, with the
  // password bit set.
  for (const TypeName& t : BuiltTypes) Seed("archive_open", std::string("archive-") + t.Name, Join({{0x10}, WrittenArchive(t.Type, 1)}));
  // Only the first six of archive_open's eight table positions are seeded; the last two repeat
  // earlier types.
  for (int i = 0; i < 6; ++i) Seed("archive_open", std::string("entry-") + BuiltTypes[i].Name, BuiltEntry(i, BuiltTypes[i].Type));
  // A layout the writer never makes: names out of order, an empty level.
  using kura::test::FixtureEntry;
  const Bytes unusual = kura::test::Archive({FixtureEntry::File("z", Sample(0)), FixtureEntry::File("A", {}),
                                             FixtureEntry::Dir("e", {})});
  // Form byte 0x00: taken as an archive as it is, with no password.
  Seed("archive_open", "unusual-order", Join({{0x00}, unusual}));
}

// --- PE images ----------------------------------------------------------

Bytes Image(PEFormat format, bool named, bool decoy) {
  PEImageBuilder builder(format);
  // The image gets a code section of 64 bytes of 0xC3 alongside its resources.
  builder.AddRawSection(".text", Bytes(64, 0xC3));
  if (named) {
    builder.AddResource("RT_RCDATA", "IDR_ARCHIVE", 0, WrittenArchive(EncodeRaw, 0));
  } else {
    // Type 10, name 1, language 1041 is one of the lookups pe_resource makes.
    builder.AddResource(10, 1, 1041, Sample(0));
  }
  if (decoy) {
    // These three match the remaining lookups of pe_resource, so each of its lookups finds
    // something in some seed.
    builder.AddResource(16, 1, 0, Bytes(40, 1));
    builder.AddResource("A", 1, 0, Bytes(8, 2));
    builder.AddResource(3, "B", 1033, Bytes(8, 3));
  }
  return builder.Build().Bytes;
}

void ImageSeeds() {
  for (PEFormat format : {PEFormat::PE32, PEFormat::PE32Plus}) {
    const std::string kind = format == PEFormat::PE32 ? "pe32" : "pe32plus";
    Seed("pe_resource", kind + "-archive", Image(format, true, false));
    Seed("pe_resource", kind + "-numeric", Image(format, false, true));
    Seed("pe_resource", kind + "-several", Image(format, true, true));
    // The writer gets a stub without the named archive resource and an image that already carries
    // it.
    Seed("pe_resource_writer", kind + "-stub", Image(format, false, false));
    Seed("pe_resource_writer", kind + "-patch", Image(format, true, true));
  }
}

// --- Text -----------------------------------------------------------------

Bytes Encoded(const char* utf8, int encoding) {
  // Converts the UTF-8 text to a wide string and encodes that in encoding.
  EString bytes;
  EncodeText(bytes, EWideString(utf8), encoding);
  return Bytes(bytes.GetText(), bytes.GetText() + bytes.GetLength());
}

// A log as an installer leaves it, written by the library's writer.
Bytes Document(int format, int encoding, const char* directory) {
  // The tree is setup holding a comment tag and a directory with the given path, which holds three
  // files and a subdirectory; the file names bring non-ASCII text and the characters & < > into
  // the attributes.
  EDescription root;
  EDescription* setup = new EDescription;
  setup->SetTag(u"setup");
  root.AppendChild(setup);
  EDescription* comment = new EDescription;
  comment->SetTag(u"!--");
  setup->AppendChild(comment);
  EDescription* dir = new EDescription;
  dir->SetTag(u"directory");
  dir->SetAttribute(u"path", EWideString(directory).GetText());
  setup->AppendChild(dir);
  for (const char* name : {"readme.txt", "データ.dat", "a&b <c>.txt"}) {
    EDescription* file = new EDescription;
    file->SetTag(u"file");
    file->SetAttribute(u"path", EWideString(name).GetText());
    dir->AppendChild(file);
  }
  EDescription* sub = new EDescription;
  sub->SetTag(u"directory");
  sub->SetAttribute(u"path", u"sub");
  dir->AppendChild(sub);
  EMemoryFile file;
  file.Create(0);
  // Written with the library's own writer into memory, so the seed is in the exact form the reader
  // is expected to meet.
  root.WriteDescription(&file, 0, format, encoding);
  return kura::test::FileContents(file);
}

void TextSeeds() {
  for (int encoding = 0; encoding < encCount; ++encoding) {
    // Seed names come from the encoding's table name, one set of seeds per encoding index.
    const std::string name = EncodingNameTable[encoding];
    Seed("decode_text", name, Encoded(JapaneseSample, encoding));
    Seed("encoding_guess", name, Encoded(JapaneseSample, encoding));
    // strict_conversion reads its first byte as the encoding index.
    Seed("strict_conversion", name, Join({{static_cast<std::uint8_t>(encoding)}, Encoded(JapaneseSample, encoding)}));
    for (int format : {formatXML, formatEscaped, formatDocument}) {
      Seed("read_description", name + "-format" + std::to_string(format), Document(format, encoding, "C:\\Game"));
    }
  }
  Seed("decode_text", "ascii", ToBytes("plain ASCII text\r\nwith a second line\n"));
  Seed("encoding_guess", "ascii", ToBytes("plain ASCII text\r\n"));
  // ESC $ B followed by ESC ( B, with every byte below 0x80, the only kind of input encoding_guess
  // lets be guessed iso-2022-jp.
  Seed("encoding_guess", "iso-2022-jp-escape-only", ToBytes("\x1b$B\x1b(B"));
  // Beyond 16 bits: a four-byte UTF-8 sequence and its surrogate pair.
  Seed("strict_conversion", "utf-8-four-byte", Join({{encUTF8}, ToBytes("a\xF0\x9F\x98\x80" "b")}));
  // Little-endian UTF-16: 'a', then a high surrogate 0xD83D and a low surrogate 0xDE00.
  Seed("strict_conversion", "utf-16-pair", Join({{encUTF16}, {0x61, 0x00, 0x3D, 0xD8, 0x00, 0xDE}}));
  // Malformed on purpose: the directory element is never closed and the final closing tag lacks
  // its '>'.
  Seed("read_description", "broken", ToBytes("<?xml version=\"1.0\"?>\n<setup><directory path=\"a\"><file path='x'/></setup"));
}

// --- Uninstall log lookups -------------------------------------------------

void LookupSeeds() {
  // Each seed is the path looked up, a newline, then a log listing the directory; the cases cover
  // an exact match, different case, a nested path, a name that only shares a prefix, an empty path
  // and an unlisted one.
  const struct {
    const char* Name;
    const char* Path;
    const char* Directory;
  } cases[] = {
      {"exact", "/game", "/game"},           {"case", "/GAME", "/game"},
      {"nested", "/game/sub", "/game"},      {"prefix-without-separator", "/gamesub", "/game"},
      {"empty-path", "", "/game"},           {"not-listed", "/other", "/game"},
  };
  for (const auto& c : cases) {
    Seed("uninstall_log_lookup", c.Name, Join({ToBytes(std::string(c.Path) + "\n"), Document(formatDocument, encUTF8, c.Directory)}));
  }
  // The same lookup with the log itself in Shift_JIS.
  Seed("uninstall_log_lookup", "shift_jis", Join({ToBytes("/ゲーム\n"), Document(formatDocument, encShiftJIS, "/ゲーム")}));
}

// --- Code -------------------------------------------------------------------

// The older generation behind the cipher block mode with "fuzz", as
// vuzer_decode_old deciphers it.
Bytes EncodeVUZEROldCiphered(const Bytes& plain) {
  // The upper context encodes the older VUZER generation and hands its output to the lower
  // context, which ciphers it in blocks keyed with "fuzz"; an empty seed results when either setup
  // fails.
  auto lower = std::make_unique<MemoryEncodeContext>();
  auto upper = std::make_unique<EKURAEncodeContext>(16384);
  if (!lower->InitCipherEncoding("fuzz") || !upper->InitVUZEREncoding(1)) return {};
  upper->SetDestinationContext(lower.get());
  upper->EncodeVUZER(plain.data(), static_cast<std::uint32_t>(plain.size()));
  // The upper stage is finished first so that its final bytes reach the lower stage before the
  // cipher blocks are closed.
  upper->FinishVUZER();
  lower->FinishCipherBlocks();
  return lower->Output.Data;
}

void CodeSeeds() {
  for (int variant = 0; variant < 4; ++variant) {
    // Variant 3 feeds Shift_JIS bytes of the Japanese sample instead of ASCII text.
    const Bytes plain = variant == 3 ? Encoded(JapaneseSample, encShiftJIS) : Sample(variant);
    // The first byte: bit 0 ciphered, the rest the read size.
    const std::uint8_t chunk = static_cast<std::uint8_t>(variant * 40);
    Seed("vuzer_decode_new", "plain-" + std::to_string(variant), Join({{chunk}, EncodeVUZERNew(plain)}));
    Seed("vuzer_decode_old", "plain-" + std::to_string(variant), Join({{chunk}, EncodeVUZEROld(plain)}));
    Seed("vuzer_decode_old", "ciphered-" + std::to_string(variant),
         Join({{static_cast<std::uint8_t>(chunk | 1)}, EncodeVUZEROldCiphered(plain)}));
  }
}

// --- patch.exe's command line ----------------------------------------------

Bytes Arguments(std::initializer_list<const char16_t*> arguments) {
  // Each argument becomes little-endian 16-bit units with one zero unit between arguments and none
  // after the last, as patch_command_line splits them; {u"/S"} gives 2F 00 53 00.
  Bytes out;
  bool first = true;
  for (const char16_t* argument : arguments) {
    if (!first) out.insert(out.end(), {0, 0});
    first = false;
    for (const char16_t* u = argument; *u; ++u) out.insert(out.end(), {std::uint8_t(*u), std::uint8_t(*u >> 8)});
  }
  return out;
}

void CommandLineSeeds() {
  Seed("patch_command_line", "silent", Arguments({u"/S"}));
  Seed("patch_command_line", "log", Arguments({u"/log=C:\\temp\\パッチ.log"}));
  Seed("patch_command_line", "both", Arguments({u"/s", u"/LOG=run.log", u"extra"}));
  // Each is one step off an option: too long, an empty /LOG= value, the wrong prefix, no '=', and
  // two log options of which the last must win.
  Seed("patch_command_line", "near-misses", Arguments({u"/SS", u"/LOG=", u"-S", u"/LOG", u"/Log=a", u"/LOG=b"}));
}

// --- The patch run's journal -------------------------------------------------

// A journal as the writer leaves it after `steps` (each: the change marked
// done, or undone when negative, or the commit mark when `commit`), read
// back from the file it wrote.
Bytes Journal(const JournalContents& plan, std::initializer_list<int> steps, bool commit) {
  // Named after Written so each call gets a fresh folder; anything left there is removed first.
  const fs::path folder = fs::temp_directory_path() / ("kura-seed-journal-" + std::to_string(Written));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path path = folder / "journal";
  {
    // The journal lives in this block so that it is destroyed before its file is read back.
    EPatchJournal journal;
    if (journal.Create(EWideString(path.string().c_str()), EWideString(folder.string().c_str()), plan).Failed()) return {};
    for (int step : steps) {
      // A negative step -k undoes change k-1: -2 undoes change 1, -1 undoes change 0.
      const Status marked = step >= 0 ? journal.MarkDone(std::uint32_t(step)) : journal.MarkUndone(std::uint32_t(-step - 1));
      if (marked.Failed()) return {};
    }
    if (commit && journal.MarkCommitted().Failed()) return {};
  }
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The temporary folder is removed once its bytes are read.
  fs::remove_all(folder);
  return bytes;
}

void JournalSeeds() {
  JournalContents plan;
  plan.InstallDirectory = EWideString(u"/opt/ミルトゥーナ/");
  plan.Changes = {{JournalChangeKind::Replace, EWideString(u"readme.txt")},
                  {JournalChangeKind::Create, EWideString(u"data/シナリオ02.txt")},
                  {JournalChangeKind::Replace, EWideString(u"uninst.log")}};
  Seed("patch_journal", "planned", Journal(plan, {}, false));
  Seed("patch_journal", "midway", Journal(plan, {0, 1}, false));
  // Marks changes 0 and 1 done, then undoes them in reverse order.
  Seed("patch_journal", "rolled-back", Journal(plan, {0, 1, -2, -1}, false));
  Seed("patch_journal", "committed", Journal(plan, {0, 1, 2}, true));
  Bytes cut = Journal(plan, {0, 1}, false);
  // Dropping the last two bytes leaves the final record incomplete.
  if (!cut.empty()) cut.resize(cut.size() - 2);  // the last record cut short
  Seed("patch_journal", "cut-short", cut);
  ERegistryKey::SavedValue version;
  version.Present = true;
  version.Type = 1;
  // UTF-16LE "1.01" with a terminating zero unit.
  version.Data = {'1', 0, '.', 0, '0', 0, '1', 0, 0, 0};
  plan.Version = version;
  Seed("patch_journal", "version", Journal(plan, {0}, false));
  // A default saved value with no changes, committed at once, for the empty edge of the plan.
  plan.Version = ERegistryKey::SavedValue();
  plan.Changes.clear();
  Seed("patch_journal", "version-absent-empty", Journal(plan, {}, true));
}

}  // namespace

// Takes exactly one argument, the output directory, and exits with 2 otherwise; Root must be set
// before any generator runs.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  Root = argv[1];
  ArchiveSeeds();
  ImageSeeds();
  TextSeeds();
  LookupSeeds();
  CodeSeeds();
  CommandLineSeeds();
  JournalSeeds();
  std::printf("%d seeds under %s\n", Written, Root.c_str());
  return 0;
}
