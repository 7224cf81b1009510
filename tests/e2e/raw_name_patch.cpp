// Writes a patch executable whose archive stores its names as raw bytes
// (no UTF-8 flag: code page 932 to the patcher), which kura build-patch
// refuses to make. The Wine tests use it to show how patch.exe itself
// treats names such as \x81/x, bytes that are no text of code page 932.
//
//   kura_raw_name_patch STUB OUT NAME...
//
// Every NAME becomes one file at the root, in the order given, holding the
// line "file NAME\r\n". The digest resource is written as kura writes it.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/sha256.h"
#include "files/pe_resource_writer.h"
#include "patch/patch_data.h"
#include "support/archive_builder.h"

namespace {

using kura::test::Bytes;
using kura::test::FixtureEntry;

EPEResourceKey ResourceName(const char* ascii) {
  return EPEResourceKey::FromName(std::u16string(ascii, ascii + std::strlen(ascii)));
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "kura_raw_name_patch: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Fail("usage: kura_raw_name_patch STUB OUT NAME...");
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> stub{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) return Fail(std::string("cannot read ") + argv[1]);

  std::vector<FixtureEntry> entries;
  for (int i = 3; i < argc; ++i) {
    const std::string line = std::string("file ") + argv[i] + "\r\n";
    FixtureEntry entry = FixtureEntry::File(argv[i], Bytes(line.begin(), line.end()));
    entry.UTF8Name = false;
    entries.push_back(std::move(entry));
  }
  Bytes archive = kura::test::Archive(entries);

  EPEResourceWriter writer;
  if (const char* message = writer.Parse(stub.data(), stub.size())) return Fail(std::string("stub: ") + message);
  const ZededuZU::SHA256Context::Digest digest = ZededuZU::sha256Compute(archive.data(), archive.size());
  writer.SetResource(ResourceName(PatchDataResourceType), ResourceName(PatchDigestResourceName),
                     PatchDataWrittenLanguage, Bytes(digest.begin(), digest.end()));
  writer.SetResource(ResourceName(PatchDataResourceType), ResourceName(PatchDataResourceName),
                     PatchDataWrittenLanguage, std::move(archive));
  std::vector<std::uint8_t> image;
  if (const char* message = writer.Write(&image)) return Fail(std::string("image: ") + message);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) return Fail(std::string("cannot write ") + argv[2]);
  return 0;
}
