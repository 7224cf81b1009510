#include "text/encoding/encoding_loss.h"

#include "text/encoding/encoding.h"
#include "text/encoding/encoding_blocks.h"
#include "text/encoding/jis_code.h"

namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned kFollowerMask = 0xC0;
constexpr unsigned kFollowerBits = 0x80;

enum class Loss { kReplaced, kMisread, kDropped };

void Note(EncodingLoss& loss, Loss kind, std::ptrdiff_t offset) {
  switch (kind) {
    case Loss::kReplaced: ++loss.Replaced; break;
    case Loss::kMisread: ++loss.Misread; break;
    case Loss::kDropped: ++loss.Dropped; break;
  }
  if (loss.First < 0) loss.First = offset;
}

bool IsShiftJISLeadByte(unsigned byte) { return byte >= 0x80 && !(byte >= 0xA0 && byte <= 0xDF); }

// At a character boundary in Shift_JIS, EUC-JP or UTF-8, a block of ASCII
// bytes is that many characters of their own: the bulk of most text is
// passed over a block at a time.
bool StartsASCIIBlock(const unsigned char* s, std::ptrdiff_t i, std::ptrdiff_t n) {
  return n - i >= encoding_detail::kUnitBlock && encoding_detail::block_ops::IsASCIIBytes(s + i);
}

// The walks below consume bytes exactly as the decoders of encoding.cpp do,
// so that each finding is one unit of their output.

void CheckShiftJIS(const unsigned char* s, std::ptrdiff_t n, EncodingLoss& loss) {
  for (std::ptrdiff_t i = 0; i < n;) {
    if (StartsASCIIBlock(s, i, n)) {
      i += encoding_detail::kUnitBlock;
      continue;
    }
    const std::ptrdiff_t start = i;
    unsigned code = s[i++];
    if (IsShiftJISLeadByte(code)) code = code << 8 | (i < n ? s[i++] : 0);
    if (JISToUnicode(ShiftJISToJIS(static_cast<std::uint16_t>(code))) < 0) Note(loss, Loss::kReplaced, start);
  }
}

void CheckEUC(const unsigned char* s, std::ptrdiff_t n, EncodingLoss& loss) {
  for (std::ptrdiff_t i = 0; i < n;) {
    if (StartsASCIIBlock(s, i, n)) {
      i += encoding_detail::kUnitBlock;
      continue;
    }
    const std::ptrdiff_t start = i;
    const unsigned byte = s[i++];
    if (byte < 0x80) continue;
    if (i == n) {  // a lead byte without its trail stands for itself
      Note(loss, Loss::kMisread, start);
      continue;
    }
    const unsigned code = byte << 8 | s[i++];
    if (JISToUnicode(EUCToJIS(static_cast<std::uint16_t>(code))) < 0) Note(loss, Loss::kReplaced, start);
  }
}

bool IsShift(const unsigned char* p, std::ptrdiff_t available, bool* toTwoByte) {
  if (available < 3 || p[0] != kEscape) return false;
  if (p[1] == '$' && (p[2] == 'B' || p[2] == '@')) {
    *toTwoByte = true;
    return true;
  }
  if (p[1] == '(' && (p[2] == 'J' || p[2] == 'B')) {
    *toTwoByte = false;
    return true;
  }
  return false;
}

void CheckISO2022JP(const unsigned char* s, std::ptrdiff_t n, EncodingLoss& loss) {
  bool twoByte = false;
  for (std::ptrdiff_t i = 0; i < n;) {
    if (IsShift(s + i, n - i, &twoByte)) {
      i += 3;
      continue;
    }
    const std::ptrdiff_t start = i;
    if (!twoByte) {
      if (s[i++] >= 0x80) Note(loss, Loss::kMisread, start);
      continue;
    }
    const unsigned high = s[i++];
    const unsigned low = i < n ? s[i++] : 0;
    if (JISToUnicode(static_cast<std::uint16_t>(high << 8 | low)) < 0) Note(loss, Loss::kReplaced, start);
  }
}

// Bytes the UTF-8 rule takes for a sequence opened by `lead`: 1 + the run of
// set bits from bit 5 downwards following bytes, at most five.
std::ptrdiff_t UTF8SequenceLength(unsigned lead) {
  if (lead < 0x80) return 1;
  std::ptrdiff_t followers = 1;
  for (unsigned bit = 0x20; followers < 5 && (lead & bit) != 0; bit >>= 1) ++followers;
  return 1 + followers;
}

// A sequence that the 16-bit rule reads as the character it encodes: two
// bytes from 0xC2, or three from 0xE0 (not overlong), with all followers.
// Three-byte surrogate halves are accepted: they are how the encoder
// writes characters beyond U+FFFF, and they read back to the same units.
bool IsSoundUTF8(const unsigned char* p, std::ptrdiff_t length, std::ptrdiff_t available) {
  if (length > available) return false;
  for (std::ptrdiff_t k = 1; k < length; ++k)
    if ((p[k] & kFollowerMask) != kFollowerBits) return false;
  if (length == 2) return p[0] >= 0xC2;
  if (length == 3) return (p[0] & 0xF0) == 0xE0 && (p[0] != 0xE0 || p[1] >= 0xA0);
  return false;
}

void CheckUTF8(const unsigned char* s, std::ptrdiff_t n, EncodingLoss& loss) {
  for (std::ptrdiff_t i = 0; i < n;) {
    if (StartsASCIIBlock(s, i, n)) {
      i += encoding_detail::kUnitBlock;
      continue;
    }
    const std::ptrdiff_t length = UTF8SequenceLength(s[i]);
    if (length > 1 && !IsSoundUTF8(s + i, length, n - i)) Note(loss, Loss::kMisread, i);
    i += length;
  }
}

// Whether the code goes out as one byte that the decoder takes for the lead
// byte of a pair, so that reading back swallows the next byte (U+0080 and
// U+F8F1 to U+F8F3 in Shift_JIS and EUC-JP).
bool IsWrittenAsLeadByte(int index, int code) {
  if (code < 0x80 || code > 0xFF) return false;
  if (index == encShiftJIS) {
    const unsigned written = JISToShiftJIS(static_cast<std::uint16_t>(code));
    return written <= 0xFF && IsShiftJISLeadByte(written);
  }
  if (index == encEUCJP) return JISToEUC(static_cast<std::uint16_t>(code)) <= 0xFF;
  return false;
}

}  // namespace

EncodingLoss FindDecodingLoss(int index, const char* bytes, std::ptrdiff_t length) {
  EncodingLoss loss;
  if (bytes == nullptr || length <= 0) return loss;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  switch (index) {
    case encShiftJIS: CheckShiftJIS(s, length, loss); break;
    case encUTF8: CheckUTF8(s, length, loss); break;
    case encISO2022JP: CheckISO2022JP(s, length, loss); break;
    case encEUCJP: CheckEUC(s, length, loss); break;
    case encUTF16:
      if (length % 2 != 0) Note(loss, Loss::kDropped, length - 1);
      break;
    default: break;
  }
  return loss;
}

EncodingLoss FindEncodingLoss(int index, const char16_t* units, std::ptrdiff_t length) {
  EncodingLoss loss;
  if (units == nullptr || length <= 0) return loss;
  if (index != encShiftJIS && index != encISO2022JP && index != encEUCJP) return loss;
  for (std::ptrdiff_t i = 0; i < length; ++i) {
    const int code = UnicodeToJIS(units[i]);
    if (code < 0) {
      Note(loss, Loss::kReplaced, i);
    } else if (index == encISO2022JP && code >= 0x80 && code <= 0xFF && code != units[i]) {
      Note(loss, Loss::kMisread, i);
    } else if (IsWrittenAsLeadByte(index, code)) {
      Note(loss, Loss::kMisread, i);
    }
  }
  return loss;
}
