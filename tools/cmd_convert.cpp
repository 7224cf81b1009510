// kura convert: text from one of the five document encodings into another,
// through the system's own code tables (text/encoding/), or --guess: which
// encoding the bytes look like. A conversion that would lose text — bytes
// not valid in the source encoding, characters the target has no code for —
// is refused unless --lossy accepts what the encodings do with them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/string.h"
#include "platform/standard_streams.h"
#include "text/encoding/encoding.h"
#include "text/encoding/encoding_guess.h"
#include "text/encoding/encoding_loss.h"
#include "tools/output_file.h"
#include "tools/tool.h"

namespace kura_tool {

namespace {

constexpr char kStandardStream[] = "-";
constexpr std::uint32_t kFirstReadSize = 1u << 16;
// The longest text a byte string holds.
constexpr std::uint32_t kMaxInputSize = 0xFFFFFFFEu;

bool IsStandardStream(const std::string& name) { return name.empty() || name == kStandardStream; }

std::string InputLabel(const std::string& name) {
  return IsStandardStream(name) ? std::string("standard input") : "'" + name + "'";
}

// The index of an encoding name as the document header names it (ASCII
// letters folded), or -1.
int LookUpEncoding(const std::string& name) {
  for (int i = 0; i < encCount; ++i)
    if (CompareNoCase(name.c_str(), EncodingNameTable[i]) == 0) return i;
  return -1;
}

std::string KnownEncodings() {
  std::string list;
  for (int i = 0; i < encCount; ++i) list += (i ? ", " : "") + std::string(EncodingNameTable[i]);
  return list;
}

std::string Plural(std::ptrdiff_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string UnitName(char16_t unit) {
  char text[8];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(unit));
  return text;
}

// Every byte of `file` up to its end.
bool ReadAll(std::FILE* file, EString* bytes, std::string* error) {
  std::uint32_t length = 0;
  std::uint32_t capacity = kFirstReadSize;
  for (;;) {
    bytes->Reserve(capacity);
    if (bytes->GetBuffer() == nullptr || bytes->GetCapacity() < capacity) {
      *error = "not enough memory";
      return false;
    }
    const std::size_t wanted = capacity - length;
    const std::size_t got = std::fread(bytes->GetBuffer() + length, 1, wanted, file);
    length += static_cast<std::uint32_t>(got);
    bytes->SetLength(length);
    if (got < wanted) {
      if (!std::ferror(file)) return true;
      *error = std::strerror(errno);
      return false;
    }
    if (capacity == kMaxInputSize) {
      *error = "larger than 4 GiB";
      return false;
    }
    capacity = capacity > kMaxInputSize / 2 ? kMaxInputSize : capacity * 2;
  }
}

bool ReadInput(const std::string& name, EString* bytes, std::string* error) {
  std::FILE* file = IsStandardStream(name) ? stdin : std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot read " + InputLabel(name) + ": " + std::strerror(errno);
    return false;
  }
  std::string why;
  const bool read = ReadAll(file, bytes, &why);
  if (file != stdin) std::fclose(file);
  if (!read) *error = "cannot read " + InputLabel(name) + ": " + why;
  return read;
}

bool WriteOutput(const std::string& name, const EString& bytes, std::string* error) {
  if (!IsStandardStream(name)) return WriteFileReplacing(name, bytes.GetText(), bytes.GetLength(), error);
  const bool written = std::fwrite(bytes.GetText(), 1, bytes.GetLength(), stdout) == bytes.GetLength();
  if (written && std::fflush(stdout) == 0) return true;
  *error = std::string("cannot write to standard output: ") + std::strerror(errno);
  return false;
}

// What the conversion does with the lost pieces, as "(2 become '?', ...)";
// `misread` is the phrase for one such piece and for several.
std::string Consequences(const EncodingLoss& loss, const char* const misread[2]) {
  std::string parts;
  auto add = [&](std::ptrdiff_t count, const char* one, const char* many) {
    if (count == 0) return;
    parts += (parts.empty() ? "" : ", ") + std::to_string(count) + " " + (count == 1 ? one : many);
  };
  add(loss.Replaced, "becomes '?'", "become '?'");
  add(loss.Misread, misread[0], misread[1]);
  if (loss.Dropped) parts += std::string(parts.empty() ? "" : ", ") + "the odd last byte is dropped";
  return "(" + parts + ")";
}

constexpr const char* kReadAsOther[2] = {"is read as another character", "are read as other characters"};
constexpr const char* kWrittenAsOther[2] = {"becomes an 8-bit byte that reads back as another character",
                                            "become 8-bit bytes that read back as other characters"};

std::string DescribeDecodingLoss(const EncodingLoss& loss, const std::string& input, int encoding) {
  return InputLabel(input) + ": " + Plural(loss.Total(), "byte sequence is", "byte sequences are") + " not valid " +
         EncodingNameTable[encoding] + ", the first at byte " + std::to_string(loss.First) + " " +
         Consequences(loss, kReadAsOther);
}

std::string DescribeEncodingLoss(const EncodingLoss& loss, const EWideString& text, int encoding) {
  const char16_t* units = text.GetText();
  std::ptrdiff_t line = 1;
  for (std::ptrdiff_t i = 0; i < loss.First; ++i) line += units[i] == u'\n';
  return Plural(loss.Total(), "character", "characters") + " cannot be written in " + EncodingNameTable[encoding] +
         ", the first " + UnitName(units[loss.First]) + " on line " + std::to_string(line) + " " +
         Consequences(loss, kWrittenAsOther);
}

// Refuses the loss, or with --lossy reports it (unless quiet) and goes on.
bool AcceptLoss(const std::string& description, const Arguments& arguments) {
  if (!arguments.Has("--lossy")) {
    Fail(description + "; nothing was written (--lossy converts anyway)");
    return false;
  }
  if (!arguments.Quiet) std::fprintf(stderr, "%s: warning: %s\n", ToolName, description.c_str());
  return true;
}

int RunGuess(const Arguments& arguments) {
  if (arguments.Value("--from") || arguments.Value("--to") || arguments.Has("--lossy"))
    return UsageError("convert", "--guess takes no --from, --to or --lossy");
  if (arguments.Positional.size() > 1) return UsageError("convert", "--guess reads one IN at most");
  const std::string input = arguments.Positional.empty() ? kStandardStream : arguments.Positional[0];
  platform::UseBinaryStandardStreams();
  EString bytes;
  std::string error;
  if (!ReadInput(input, &bytes, &error)) return Fail(error);
  const int guess = GuessEncoding(bytes);
  if (guess < 0) return Fail(InputLabel(input) + ": the bytes fit none of shift_jis, utf-8, iso-2022-jp, euc-jp");
  std::printf("%s\n", EncodingNameTable[guess]);
  return ExitSuccess;
}

int RunConvert(const Arguments& arguments) {
  if (arguments.Has("--guess")) return RunGuess(arguments);
  const std::string* fromName = arguments.Value("--from");
  const std::string* toName = arguments.Value("--to");
  if (!fromName || !toName) return UsageError("convert", "expected --from ENC and --to ENC (or --guess)");
  if (arguments.Positional.size() > 2) return UsageError("convert", "expected at most IN and OUT");
  for (const std::string* name : {fromName, toName}) {
    if (LookUpEncoding(*name) < 0)
      return UsageError("convert", "unknown encoding '" + *name + "' (known: " + KnownEncodings() + ")");
  }
  const int from = LookUpEncoding(*fromName);
  const int to = LookUpEncoding(*toName);
  const std::string input = arguments.Positional.empty() ? kStandardStream : arguments.Positional[0];
  const std::string output = arguments.Positional.size() < 2 ? kStandardStream : arguments.Positional[1];

  platform::UseBinaryStandardStreams();
  EString bytes;
  std::string error;
  if (!ReadInput(input, &bytes, &error)) return Fail(error);

  const EncodingLoss invalid = FindDecodingLoss(from, bytes.GetText(), bytes.GetLength());
  if (invalid.Total() != 0 && !AcceptLoss(DescribeDecodingLoss(invalid, input, from), arguments)) return ExitFailure;
  EWideString text;
  if (DecodeText(text, bytes, from) != oslErrorSuccess) return Fail("not enough memory to convert " + InputLabel(input));

  const EncodingLoss unmapped = FindEncodingLoss(to, text.GetText(), text.GetLength());
  if (unmapped.Total() != 0 && !AcceptLoss(DescribeEncodingLoss(unmapped, text, to), arguments)) return ExitFailure;
  EString converted;
  if (EncodeText(converted, text, to) != oslErrorSuccess)
    return Fail("not enough memory to convert " + InputLabel(input));
  if (!WriteOutput(output, converted, &error)) return Fail(error);
  return ExitSuccess;
}

}  // namespace

const Command ConvertCommand = {
    "convert",
    "--from ENC --to ENC [--lossy] [IN [OUT]] | --guess [IN]",
    "convert text between the document encodings, or guess one",
    "  --from ENC   the encoding of IN\n"
    "  --to ENC     the encoding to write\n"
    "  --lossy      convert even where text is lost (see below)\n"
    "  --guess      print the encoding IN looks like (shift_jis, utf-8,\n"
    "               iso-2022-jp or euc-jp; pure ASCII counts as shift_jis,\n"
    "               utf-16 is never guessed)\n"
    "ENC is one of shift_jis, utf-8, iso-2022-jp, euc-jp, utf-16 (any case).\n"
    "IN and OUT default to standard input and output, as does '-'; OUT\n"
    "appears only when complete, replacing a file of that name in one step.\n"
    "The Japanese encodings use kura's own JIS tables (code page 932 with the\n"
    "JIS X 0212 additions), not the system's converters. utf-16 is\n"
    "little-endian; a byte-order mark is neither added nor removed.\n"
    "Bytes not valid in the --from encoding, and characters the --to encoding\n"
    "has no code for, fail the conversion and name the first one. With\n"
    "--lossy the encodings' own rules apply: unmapped codes and characters\n"
    "become '?', malformed UTF-8 and 8-bit bytes in iso-2022-jp read as other\n"
    "characters, half-width katakana go into iso-2022-jp as such 8-bit bytes,\n"
    "an odd last byte of utf-16 is dropped; a warning still says how many.\n",
    {{"--from", true}, {"--to", true}, {"--lossy", false}, {"--guess", false}},
    RunConvert,
};

}  // namespace kura_tool
