// The reader: bytes → encoding → UTF-16 → the parser (description_parser.h).
#include <cstring>

#include "core/heap_failures.h"
#include "core/result.h"
#include "core/status.h"
#include "core/stream_buffer.h"
#include "text/document/description.h"
#include "text/document/description_scanner.h"
#include "text/encoding/encoding.h"
#include "text/encoding/encoding_loss.h"

namespace {

constexpr char kHeaderOpen[] = "<?xml";
constexpr std::uint32_t kHeaderOpenLength = 5;
constexpr char kHeaderClose[] = "?>";
constexpr char16_t kEncodingName[] = u"encoding";

// The encoding a "<?xml ... ?>" header names; `encoding` is left as it is
// when it names none.
void ReadHeaderEncoding(const char* header, std::uint32_t length, int* encoding) {
  EDescriptionScanner scanner;
  scanner.Assign(header, length);
  while (!scanner.IsEOF()) {
    const EWideString name = scanner.GetToken(nullptr);
    if (scanner.CheckChar(u"=") != u'=') return;
    const EWideString value = scanner.CheckChar(u"\"") ? scanner.GetUntil(u'"', scanModeXML) : scanner.GetWord();
    if (name.Compare(kEncodingName) == 0) *encoding = GetEncodingIndex(EString(value).GetText());
  }
}

// Where "?>" first occurs in `bytes`, or -1.
std::int64_t FindHeaderClose(const char* bytes, std::uint32_t length) {
  for (std::uint32_t i = 0; i + 1 < length; ++i)
    if (bytes[i] == kHeaderClose[0] && bytes[i + 1] == kHeaderClose[1]) return i;
  return -1;
}

// Decodes `length` bytes into the scanner in one pass: no encoding makes
// more units than bytes, so a buffer of that many units always suffices.
// With `lossless`, also finds whether every byte sequence decoded to a
// character of its own.
Status DecodeInto(EDescriptionScanner& scanner, const char* bytes, std::uint32_t length, int encoding,
                  bool* lossless) {
  if (encoding < 0 || encoding >= encCount) return InvalidEncodingStatus();
  scanner.Reserve(length);
  if (scanner.GetBuffer() == nullptr || scanner.GetCapacity() < length) return Status(StatusCode::OutOfMemory);
  const std::ptrdiff_t units = DecodeBytes(encoding, bytes, length, scanner.GetBuffer(), length);
  scanner.SetLength(static_cast<std::uint32_t>(units));
  if (lossless) *lossless = FindDecodingLoss(encoding, bytes, length).Total() == 0;
  return Status::Ok();
}

bool StartsWithHeader(const char* bytes, std::uint32_t length) {
  return length >= kHeaderOpenLength && std::memcmp(bytes, kHeaderOpen, kHeaderOpenLength) == 0;
}

}  // namespace

int GetDocumentEncoding(const char* bytes, std::uint32_t length, int format, int defaultEncoding) {
  int encoding = defaultEncoding;
  if ((format == formatXML || format == formatDocument) && bytes && StartsWithHeader(bytes, length)) {
    const std::int64_t close = FindHeaderClose(bytes, length);
    if (close >= 0)
      ReadHeaderEncoding(bytes + kHeaderOpenLength, static_cast<std::uint32_t>(close) - kHeaderOpenLength, &encoding);
  }
  return encoding;
}

OSLResult EDescription::ReadDescription(EStreamBuffer& buffer, int format, int defaultEncoding) {
  return ReadDescription(buffer, format, defaultEncoding, nullptr);
}

OSLResult EDescription::ReadDescription(EStreamBuffer& buffer, int format, int defaultEncoding, bool* lossless) {
  if (lossless) *lossless = false;
  // The queued bytes are decoded where they lie and consumed afterwards.
  std::uint32_t size = 0;
  const char* view = reinterpret_cast<const char*>(buffer.GetBuffer(0, &size));
  // Queued bytes that could not be joined into one block (no memory) must
  // not read as an empty document.
  if (!view && buffer.GetLength() != 0) return oslErrorGeneral;
  const char* data = view ? view : "";
  if (!view) size = 0;

  const std::uint64_t failures = HeapFailureCount();
  const int encoding = GetDocumentEncoding(data, size, format, defaultEncoding);
  // A header whose encoding name was lost for want of memory would have the
  // document decoded in another encoding.
  if (HeapFailureCount() != failures) return oslErrorGeneral;
  if (format == formatXML || format == formatDocument) {
    if (StartsWithHeader(data, size))
      format = formatXML;
    else if (format == formatDocument)
      format = formatEscaped;
  }

  EDescriptionScanner scanner;
  const Status decoded = DecodeInto(scanner, data, size, encoding, lossless);
  buffer.Consume(size);
  if (decoded.Failed()) return EncodingResult(decoded);
  scanner.SetPosition(0);
  RemoveAllAttributes();
  RemoveAllChildren();
  return Parse(scanner, format);
}
