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
#include "text/encoding/strict_conversion.h"
#include "tools/output_file.h"
#include "tools/tool.h"

namespace kura_tool {

namespace {

// The name "-" stands for standard input or output, and so does an empty name (see
// IsStandardStream); both are the defaults when IN or OUT is not given.
constexpr char kStandardStream[] = "-";
// ReadAll asks for 65536 bytes first, then doubles the request after each full read: 65536,
// 131072, 262144, and so on.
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
  // Linear scan of the encoding table; the index returned is the encoding number passed to
  // DecodeStrict, EncodeStrict and the loss finders, and the first name that matches wins.
  for (int i = 0; i < encCount; ++i)
    if (CompareNoCase(name.c_str(), EncodingNameTable[i]) == 0) return i;
  return -1;
}

// Builds "a, b, c" in table order, for the unknown-encoding usage message.
std::string KnownEncodings() {
  std::string list;
  for (int i = 0; i < encCount; ++i) list += (i ? ", " : "") + std::string(EncodingNameTable[i]);
  return list;
}

// Zero takes the plural form: Plural(1, "character", "characters") gives "1 character", and
// Plural(0, ...) gives "0 characters".
std::string Plural(std::ptrdiff_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Pads to at least four hex digits: 0x41 gives "U+0041" and 0x1F600 gives "U+1F600". Sixteen bytes
// hold "U+" plus eight digits and the terminator.
std::string UnitName(char32_t unit) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(unit));
  return text;
}

// Every byte of `file` up to its end.
bool ReadAll(std::FILE* file, EString* bytes, std::string* error) {
  // length counts the bytes read so far; capacity is the size asked of the buffer in this round.
  std::uint32_t length = 0;
  std::uint32_t capacity = kFirstReadSize;
  for (;;) {
    bytes->Reserve(capacity);
    // Reserve reports nothing itself, so a missing buffer or a smaller capacity than asked is
    // taken as running out of memory.
    if (bytes->GetBuffer() == nullptr || bytes->GetCapacity() < capacity) {
      *error = "not enough memory";
      return false;
    }
    // Reads only into the unfilled part of the buffer. A read that fills it completely may have
    // more behind it, so the loop grows the buffer and reads again.
    const std::size_t wanted = capacity - length;
    const std::size_t got = std::fread(bytes->GetBuffer() + length, 1, wanted, file);
    length += static_cast<std::uint32_t>(got);
    // The length is set after every read, so the string covers exactly the bytes read, even when
    // an error return follows.
    bytes->SetLength(length);
    // A short read means either end of file or an error, and ferror tells which. Only an error
    // turns the read into a failure.
    if (got < wanted) {
      if (!std::ferror(file)) return true;
      *error = std::strerror(errno);
      return false;
    }
    // A full read at the largest capacity leaves no room to grow, so the input is refused.
    if (capacity == kMaxInputSize) {
      *error = "larger than 4 GiB";
      return false;
    }
    // Once capacity passes half the limit, the next step is the limit itself. For example,
    // 0x80000000 becomes 0xFFFFFFFE, where doubling would wrap to 0.
    capacity = capacity > kMaxInputSize / 2 ? kMaxInputSize : capacity * 2;
  }
}

bool ReadInput(const std::string& name, EString* bytes, std::string* error) {
  // Standard input is used as it is and never closed; only a file this function opened is closed,
  // after the read.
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
  // Named outputs go through WriteFileReplacing. Standard output is also flushed, so a failure
  // that shows only at the flush is still reported.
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
  // Skips zero counts and joins with ", ". For example, Replaced 2, Misread 1 and Dropped give "(2
  // become '?', 1 is read as another character, the odd last byte is dropped)".
  auto add = [&](std::ptrdiff_t count, const char* one, const char* many) {
    if (count == 0) return;
    parts += (parts.empty() ? "" : ", ") + std::to_string(count) + " " + (count == 1 ? one : many);
  };
  add(loss.Replaced, "becomes '?'", "become '?'");
  add(loss.Misread, misread[0], misread[1]);
  // Dropped is a flag and carries no count: at most one odd last byte.
  if (loss.Dropped) parts += std::string(parts.empty() ? "" : ", ") + "the odd last byte is dropped";
  return "(" + parts + ")";
}

// The phrases for misread pieces when decoding; the next pair is for encoding.
constexpr const char* kReadAsOther[2] = {"is read as another character", "are read as other characters"};
constexpr const char* kWrittenAsOther[2] = {"becomes an 8-bit byte that reads back as another character",
                                            "become 8-bit bytes that read back as other characters"};

// The bytes of a sequence as "0x81 0x7F".
std::string ByteValues(const EString& bytes, std::ptrdiff_t offset, std::ptrdiff_t length) {
  std::string text;
  // Stops at the end of the bytes as well as after length bytes, so a sequence reported near the
  // end never reads past the string. Each value takes at most " 0xFF" plus the terminator, which
  // fits in eight bytes.
  for (std::ptrdiff_t i = offset; i < offset + length && i < static_cast<std::ptrdiff_t>(bytes.GetLength()); ++i) {
    char value[8];
    std::snprintf(value, sizeof value, "%s0x%02X", text.empty() ? "" : " ",
                  static_cast<unsigned>(static_cast<unsigned char>(bytes[static_cast<std::uint32_t>(i)])));
    text += value;
  }
  return text;
}

// The invalid bytes, the first by place and value; what the lenient rules
// make of them where they say (--lossy applies those rules).
std::string DescribeInvalidBytes(const ConversionFault& fault, const EString& bytes, const std::string& input,
                                 int encoding) {
  // The loss is counted by a separate scan of the same bytes with the lenient rules. It is
  // appended only when that scan finds something.
  const EncodingLoss loss = FindDecodingLoss(encoding, bytes.GetText(), bytes.GetLength());
  return InputLabel(input) + ": " + Plural(fault.Count, "byte sequence is", "byte sequences are") + " not valid " +
         EncodingNameTable[encoding] + ", the first at byte " + std::to_string(fault.First) + ": " +
         ByteValues(bytes, fault.First, fault.FirstLength) + (loss.Total() != 0 ? " " + Consequences(loss, kReadAsOther) : "");
}

std::string DescribeMissingForms(const ConversionFault& fault, const EWideString& text, int encoding) {
  const char16_t* units = text.GetText();
  std::ptrdiff_t line = 1;
  for (std::ptrdiff_t i = 0; i < fault.First; ++i) line += units[i] == u'\n';
  const EncodingLoss loss = FindEncodingLoss(encoding, units, text.GetLength());
  return Plural(fault.Count, "character", "characters") + " cannot be written in " + EncodingNameTable[encoding] +
         ", the first " + UnitName(fault.Character) + " on line " + std::to_string(line) +
         (loss.Total() != 0 ? " " + Consequences(loss, kWrittenAsOther) : "");
}

// Refuses the loss, or with --lossy reports it (unless quiet) and goes on.
bool AcceptLoss(const std::string& description, const Arguments& arguments) {
  // Without --lossy the message goes out through Fail and the caller exits before anything is
  // written.
  if (!arguments.Has("--lossy")) {
    Fail(description + "; nothing was written (--lossy converts anyway)");
    return false;
  }
  // With --lossy the same description becomes a warning on standard error, silenced by Quiet.
  if (!arguments.Quiet) std::fprintf(stderr, "%s: warning: %s\n", ToolName, description.c_str());
  return true;
}

int RunGuess(const Arguments& arguments) {
  // Options that only a conversion uses are refused, not ignored.
  if (arguments.Value("--from") || arguments.Value("--to") || arguments.Has("--lossy"))
    return UsageError("convert", "--guess takes no --from, --to or --lossy");
  if (arguments.Positional.size() > 1) return UsageError("convert", "--guess reads one IN at most");
  const std::string input = arguments.Positional.empty() ? kStandardStream : arguments.Positional[0];
  // The streams are switched to binary before reading, so that standard input bytes reach the
  // guesser untranslated.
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
  // --guess takes precedence: with it present, the conversion options are checked only by
  // RunGuess.
  if (arguments.Has("--guess")) return RunGuess(arguments);
  const std::string* fromName = arguments.Value("--from");
  const std::string* toName = arguments.Value("--to");
  if (!fromName || !toName) return UsageError("convert", "expected --from ENC and --to ENC (or --guess)");
  if (arguments.Positional.size() > 2) return UsageError("convert", "expected at most IN and OUT");
  // Both names are checked before any input is read, so an unknown encoding is a usage error and
  // not a read.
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

  // Any failure of the decode or encode steps other than Damaged is reported with this message.
  const std::string noMemory = "not enough memory to convert " + InputLabel(input);
  // Valid input is converted exactly; input that is not is refused, or with
  // --lossy decoded by the encodings' own rules.
  EWideString text;
  ConversionFault invalid;
  // Damaged means the bytes are not valid in the source encoding. Any other failure ends the run.
  const Status decoded = DecodeStrict(from, bytes.GetText(), bytes.GetLength(), text, &invalid);
  if (decoded == StatusCode::Damaged) {
    if (!AcceptLoss(DescribeInvalidBytes(invalid, bytes, input, from), arguments)) return ExitFailure;
    // With the loss accepted, the input is decoded again with DecodeText, the lenient path, and
    // its result replaces text.
    if (DecodeText(text, bytes, from) != oslErrorSuccess) return Fail(noMemory);
  } else if (decoded.Failed()) {
    return Fail(noMemory);
  }

  EString converted;
  ConversionFault missing;
  const bool lossy = arguments.Has("--lossy");
  // Damaged here means characters with no code in the target encoding; the --lossy flag is passed
  // along.
  const Status encoded = EncodeStrict(to, text, converted, &missing, lossy);
  if (encoded == StatusCode::Damaged) {
    if (!AcceptLoss(DescribeMissingForms(missing, text, to), arguments)) return ExitFailure;
    // The lenient encoder rewrites converted from the same text once the loss is accepted.
    if (EncodeText(converted, text, to) != oslErrorSuccess) return Fail(noMemory);
  } else if (encoded.Failed()) {
    return Fail(noMemory);
  }
  // The output is written only after both steps succeed, so a refused conversion leaves OUT as it
  // was.
  if (!WriteOutput(output, converted, &error)) return Fail(error);
  return ExitSuccess;
}

}  // namespace

// In the option list, true marks the options read with Value (they take an argument), and false
// marks those only tested with Has.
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
    "Characters beyond U+FFFF are four-byte sequences in utf-8 and surrogate\n"
    "pairs in utf-16; iso-2022-jp is read with the ASCII, JIS-Roman and\n"
    "JIS X 0208 escapes only.\n"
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
