// Our Shift_JIS and EUC-JP conversions against glibc's CP932 and EUC-JP
// converters on real Japanese text: the manual pages of Debian's
// manpages-ja. Both directions must agree character for character, except
// where our tables deliberately follow other rules; every such difference
// is classified below with its reason, and anything unclassified fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "iconv_helper.h"
#include "text/encoding/encoding.h"

namespace {

using kura_test::Iconv;
using kura_test::LEFromUnits;
using kura_test::UnitsFromLE;

constexpr const char* kManualRoot = "/usr/share/man/ja";
constexpr size_t kPageStride = 17;             // every 17th page, in name order
// The cap is checked before each page is read, so the sample can exceed it by up to one page; it
// counts decompressed UTF-8 bytes, not UTF-16 units.
constexpr size_t kMaxSampleBytes = 1 << 19;    // keeps the run short under ASan
constexpr size_t kMaxReportedFailures = 20;

// Runs gzip -dc through a shell pipe and collects its whole standard output. If popen fails the
// result is empty, and if gzip fails partway the result holds whatever it wrote before stopping.
std::string ReadCompressedPage(const std::filesystem::path& path) {
  std::string text;
  const std::string command = "gzip -dc -- '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[1 << 15];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// A sample of the pages as UTF-16, one string per page.
std::vector<std::u16string> SamplePages() {
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  // The error_code form of the constructor reports an unreadable root through error instead of
  // throwing.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kManualRoot, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".gz") paths.push_back(entry.path());
  }
  // Sorting makes the stride pick the same pages regardless of the order the directory walk
  // returns them in.
  std::sort(paths.begin(), paths.end());
  Iconv fromUTF8("UTF-16LE", "UTF-8");
  std::vector<std::u16string> pages;
  size_t total = 0;
  // Takes the pages at indices 0, 17, 34 and so on of the sorted list, stopping once the bytes
  // read reach kMaxSampleBytes.
  for (size_t i = 0; i < paths.size() && total < kMaxSampleBytes; i += kPageStride) {
    const std::string text = ReadCompressedPage(paths[i]);
    size_t skipped = 0;
    // iconv turns the page's UTF-8 into UTF-16LE bytes, which UnitsFromLE then turns into char16_t
    // units.
    std::u16string units = UnitsFromLE(fromUTF8.ConvertSkipping(text, 1, skipped));
    total += text.size();
    pages.push_back(std::move(units));
  }
  return pages;
}

// The function-local static reads and converts the pages once per test process, on first use, and
// every test then shares the same vector.
const std::vector<std::u16string>& Pages() {
  static const std::vector<std::u16string> pages = SamplePages();
  return pages;
}

// Each byte becomes two uppercase hex digits; digits holds two digits plus the terminator. An
// empty input prints as "-" so that it stays visible in failure messages.
std::string Hex(const std::string& bytes) {
  std::string out;
  char digits[4];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", c);
    out += digits;
  }
  return out.empty() ? "-" : out;
}

// Calls DecodeBytes twice: first with a null buffer and zero capacity to learn the unit count,
// then again to fill a string of exactly that size.
std::u16string Decode(int index, const std::string& bytes) {
  const auto n = DecodeBytes(index, bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()), nullptr, 0);
  std::u16string units(static_cast<size_t>(n), u'\0');
  DecodeBytes(index, bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()), units.data(), n);
  return units;
}

// Uses the same two-pass pattern with EncodeUnits: a size query with null output, then the call
// that fills the buffer.
std::string Encode(int index, const std::u16string& units) {
  const auto n = EncodeUnits(index, units.data(), static_cast<std::ptrdiff_t>(units.size()), nullptr, 0);
  std::string bytes(static_cast<size_t>(n), '\0');
  EncodeUnits(index, units.data(), static_cast<std::ptrdiff_t>(units.size()), bytes.data(), n);
  return bytes;
}

// An empty string gives 0, which never matches any lead byte the classifiers test for.
unsigned char Lead(const std::string& bytes) { return bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]); }

// One difference between us and glibc, and why it is right.
struct Listed {
  char16_t unit;
  // The reason text is also the key under which Compare counts and prints accepted differences,
  // and the message ListedUnitsDiffer prints when an entry is wrong.
  const char* reason;
};

// Units whose encoding differs from glibc's on purpose (by unit).
const Listed kCP932ListedUnits[] = {
    {0x0080, "Windows writes U+0080 as the single byte 0x80; glibc's CP932 has no single 0x80"},
    {0xF8F0, "Windows' single byte 0xA0, which glibc's CP932 lacks"},
    {0xF8F1, "Windows' single byte 0xFD, which glibc's CP932 lacks"},
    {0xF8F2, "Windows' single byte 0xFE, which glibc's CP932 lacks"},
    {0xF8F3, "Windows' single byte 0xFF, which glibc's CP932 lacks"},
    {0x2014, "glibc best-fits EM DASH onto 0x815C (U+2015); our table maps only what 0x815C decodes to"},
    {0x2212, "glibc best-fits MINUS SIGN onto 0x817C (U+FF0D); our table maps only what 0x817C decodes to"},
};

// The EUC-JP counterpart of the CP932 list; ListedUnitsDiffer checks that every entry really
// encodes differently on the two sides.
const Listed kEUCListedUnits[] = {
    {0xF8F0, "Windows' single byte 0xA0 (written 0x8E 0xA0); glibc's EUC-JP lacks it"},
    {0xF8F1, "Windows' single byte 0xFD; glibc's EUC-JP lacks it"},
    {0xF8F2, "Windows' single byte 0xFE; glibc's EUC-JP lacks it"},
    {0xF8F3, "Windows' single byte 0xFF; glibc's EUC-JP lacks it"},
    {0xFF5E, "code page 932 decodes 0x2141 as U+FF5E; glibc writes U+FF5E as JIS X 0212 0x2237"},
    {0x2212, "code page 932 decodes 0x215D as U+FF0D, so MINUS SIGN has no cell; glibc uses 0x215D"},
    {0x2225, "code page 932 decodes 0x2142 as U+2225; glibc's EUC-JP has U+2016 there"},
    {0xFF0D, "code page 932 decodes 0x215D as U+FF0D; glibc's EUC-JP has U+2212 there"},
    {0xFFE0, "code page 932 decodes 0x2171 as U+FFE0; glibc's EUC-JP has U+00A2 there"},
    {0xFFE1, "code page 932 decodes 0x2172 as U+FFE1; glibc's EUC-JP has U+00A3 there"},
    {0xFFE2, "code page 932 decodes 0x224C as U+FFE2; glibc's EUC-JP has U+00AC there"},
};

// Cells whose decoding differs from glibc's EUC-JP on purpose (ours, glibc).
struct ListedCell {
  // A null-terminated two-byte EUC-JP cell, compared against whole decoded pieces; ours and glibc
  // are the units each decoder yields for it.
  const char* bytes;
  char16_t ours;
  char16_t glibc;
};
// ClassifyDecoding accepts a decoding difference only when the bytes and both units match one of
// these entries exactly.
const ListedCell kEUCListedCells[] = {
    {"\xA1\xC1", 0xFF5E, 0x301C}, {"\xA1\xC2", 0x2225, 0x2016}, {"\xA1\xDD", 0xFF0D, 0x2212},
    {"\xA1\xF1", 0xFFE0, 0x00A2}, {"\xA1\xF2", 0xFFE1, 0x00A3}, {"\xA2\xCC", 0xFFE2, 0x00AC},
};

// A linear search that returns the first matching entry's reason, or null when the unit is not
// listed.
template <size_t N>
const char* FindListed(const Listed (&list)[N], char16_t unit) {
  for (const Listed& entry : list) {
    if (entry.unit == unit) return entry.reason;
  }
  return nullptr;
}

class EncodingAgainstIconvTest : public ::testing::Test {
 protected:
  // Skipping before the assertion means a machine without the pages reports skips, not failures.
  // The assertion then stops the test if iconv lacks any of the four conversions.
  void SetUp() override {
    if (!std::filesystem::exists(kManualRoot)) GTEST_SKIP() << "manpages-ja is not installed";
    ASSERT_TRUE(toCP932_.valid() && fromCP932_.valid() && toEUC_.valid() && fromEUC_.valid());
  }

  // Per-unit results, filled on first use.
  struct UnitCache {
    // Both vectors are indexed directly by the 16-bit unit. known separates "not yet asked" from
    // "glibc cannot write it", and the second case is stored as an empty optional.
    std::vector<bool> known = std::vector<bool>(0x10000);
    std::vector<std::optional<std::string>> bytes = std::vector<std::optional<std::string>>(0x10000);
  };

  // glibc's bytes for one unit.
  const std::optional<std::string>& Glibc(Iconv& converter, UnitCache& cache, char16_t unit) {
    // Each unit is converted at most once per cache, and a failed conversion is remembered too.
    // The returned reference stays valid because the vectors are never resized.
    if (!cache.known[unit]) {
      cache.bytes[unit] = converter.Convert(LEFromUnits(std::u16string(1, unit)));
      cache.known[unit] = true;
    }
    return cache.bytes[unit];
  }

  // Whether `ours` is the JIS X 0212 row/cell that glibc's EUC-JP gives the
  // unit in its three-byte form: we write those characters in the two-byte
  // cells (JISToShiftJIS / JISToEUC of the JIS X 0212 code).
  bool IsJIS0212Cell(char16_t unit) {
    // A code below 0x100 is a single byte and never qualifies. Otherwise both bytes get their high
    // bit set: a code of 0x2237 gives 0xA2B7, so glibc's bytes must be 8F A2 B7.
    const int jis = UnicodeToJIS(unit);
    const auto& euc = Glibc(toEUC_, eucCache_, unit);
    if (jis < 0x100 || !euc || euc->size() != 3 || Lead(*euc) != 0x8F) return false;
    const auto expected = static_cast<std::uint16_t>(jis | 0x8080);
    return static_cast<unsigned char>((*euc)[1]) == expected >> 8 &&
           static_cast<unsigned char>((*euc)[2]) == (expected & 0xFF);
  }

  // The checks run in order: listed units first, then the JIS X 0212 case, then ranges of glibc's
  // lead byte where we write "?". A null result means the difference is unexplained and counts as
  // a failure.
  const char* ClassifyCP932Encoding(char16_t unit, const std::optional<std::string>& glibc,
                                    const std::string& ours) {
    if (const char* reason = FindListed(kCP932ListedUnits, unit)) return reason;
    if (ours != "?" && IsJIS0212Cell(unit)) return "JIS X 0212 character in its two-byte cell";
    // When glibc has no bytes the lead is 0, which fails both range tests below.
    const unsigned char lead = glibc ? Lead(*glibc) : 0;
    if (ours == "?" && (lead == 0xED || lead == 0xEE || (lead >= 0xFA && lead <= 0xFC))) {
      return "NEC-selected and IBM extensions lie outside our rows";
    }
    if (ours == "?" && lead >= 0xF0 && lead <= 0xF9) return "user-defined area beyond its first row";
    return nullptr;
  }

  const char* ClassifyEUCEncoding(char16_t unit, const std::optional<std::string>& glibc, const std::string& ours) {
    if (const char* reason = FindListed(kEUCListedUnits, unit)) return reason;
    if (ours != "?" && IsJIS0212Cell(unit)) return "JIS X 0212 character in its two-byte cell";
    // 0x2D | 0x80 is 0xAD, the EUC-JP lead byte of JIS row 13.
    if (Lead(ours) == (0x2D | 0x80)) return "NEC row 13, which glibc's EUC-JP lacks";
    // The 0xFF lead byte is accepted only when glibc cannot write the unit at all.
    if (Lead(ours) == (0x7F | 0x80) && !glibc) return "first user-defined row, which glibc's EUC-JP lacks";
    return nullptr;
  }

  // Encodes every page with us and with glibc (unit by unit) and checks the
  // differences; then decodes glibc's bytes with both and checks those.
  void Compare(int index, Iconv& to, Iconv& from, UnitCache& cache) {
    ASSERT_FALSE(Pages().empty());
    // Counts encoding and decoding differences together. All of them are counted, but only the
    // first kMaxReportedFailures produce messages, and the final check requires zero.
    size_t failures = 0;
    std::map<std::string, size_t> encodeReasons;
    std::map<std::string, size_t> decodeReasons;
    size_t units = 0;
    // Our single-unit encoding, cached per unit; an empty entry is encoded again on each
    // occurrence.
    std::vector<std::string> oursCache(0x10000);
    for (const std::u16string& page : Pages()) {
      units += page.size();
      const std::string ours = Encode(index, page);
      std::string expected;
      std::string glibcBytes;                  // what glibc writes for the page, skipping what it cannot
      std::vector<std::string> glibcPieces;
      for (char16_t unit : page) {
        std::string& oursOne = oursCache[unit];
        if (oursOne.empty()) oursOne = Encode(index, std::u16string(1, unit));
        expected += oursOne;
        const auto& glibc = Glibc(to, cache, unit);
        // Leaving a unit out of both glibcBytes and glibcPieces keeps exactly one piece per
        // character of the decode input, which the size assertions below rely on.
        if (glibc && !(index == encEUCJP && Lead(*glibc) == 0x8F)) {
          // Our EUC-JP decoder does not read the three-byte form.
          glibcBytes += *glibc;
          glibcPieces.push_back(*glibc);
        }
        // A unit agrees when glibc's bytes equal ours, or when glibc has none and we wrote "?".
        if (glibc ? *glibc == oursOne : oursOne == "?") continue;
        const char* reason = index == encShiftJIS ? ClassifyCP932Encoding(unit, glibc, oursOne)
                                                  : ClassifyEUCEncoding(unit, glibc, oursOne);
        if (reason != nullptr) {
          ++encodeReasons[reason];
        } else if (failures++ < kMaxReportedFailures) {
          ADD_FAILURE() << "encoding U+" << std::hex << static_cast<unsigned>(unit) << ": ours " << Hex(oursOne)
                        << ", glibc " << (glibc ? Hex(*glibc) : "none");
        }
      }
      // The whole-text conversion is the unit-by-unit one.
      ASSERT_EQ(Hex(ours), Hex(expected));

      // Feeds glibc's own bytes to both decoders. Because each piece is one character, unit i of
      // each result belongs to glibcPieces[i], which the two size assertions confirm before the
      // loop indexes them.
      const auto reference = from.Convert(glibcBytes);
      ASSERT_TRUE(reference.has_value());
      const std::u16string glibcUnits = UnitsFromLE(*reference);
      const std::u16string oursUnits = Decode(index, glibcBytes);
      ASSERT_EQ(oursUnits.size(), glibcPieces.size());
      ASSERT_EQ(glibcUnits.size(), glibcPieces.size());
      for (size_t i = 0; i < oursUnits.size(); ++i) {
        if (oursUnits[i] == glibcUnits[i]) continue;
        const char* reason = ClassifyDecoding(index, glibcPieces[i], oursUnits[i], glibcUnits[i]);
        if (reason != nullptr) {
          ++decodeReasons[reason];
        } else if (failures++ < kMaxReportedFailures) {
          ADD_FAILURE() << "decoding " << Hex(glibcPieces[i]) << ": ours U+" << std::hex
                        << static_cast<unsigned>(oursUnits[i]) << ", glibc U+" << static_cast<unsigned>(glibcUnits[i]);
        }
      }
    }
    EXPECT_EQ(failures, 0u);
    // The counts are printed even on a passing run, showing how many units each deliberate
    // difference covered.
    std::printf("%zu pages, %zu units\n", Pages().size(), units);
    for (const auto& [reason, count] : encodeReasons) std::printf("  encode, %zu units: %s\n", count, reason.c_str());
    for (const auto& [reason, count] : decodeReasons) std::printf("  decode, %zu units: %s\n", count, reason.c_str());
  }

  // For Shift_JIS the only accepted case is our "?" for lead bytes 0xED, 0xEE or 0xF0 and above.
  // For EUC-JP the only accepted cases are the exact cells in kEUCListedCells.
  static const char* ClassifyDecoding(int index, const std::string& piece, char16_t ours, char16_t glibc) {
    if (index == encShiftJIS) {
      const unsigned char lead = Lead(piece);
      if (ours == u'?' && (lead == 0xED || lead == 0xEE || lead >= 0xF0)) {
        return "NEC-selected/IBM extensions and user-defined cells outside our rows";
      }
      return nullptr;
    }
    for (const ListedCell& cell : kEUCListedCells) {
      if (piece == cell.bytes && ours == cell.ours && glibc == cell.glibc) {
        return "code page 932's character for a disputed JIS X 0208 cell";
      }
    }
    return nullptr;
  }

  // The arguments follow iconv_open's order, target first: toCP932_ turns UTF-16LE into CP932, and
  // fromCP932_ turns CP932 into UTF-16LE.
  Iconv toCP932_{"CP932", "UTF-16LE"};
  Iconv fromCP932_{"UTF-16LE", "CP932"};
  Iconv toEUC_{"EUC-JP", "UTF-16LE"};
  Iconv fromEUC_{"UTF-16LE", "EUC-JP"};
  UnitCache cp932Cache_;
  UnitCache eucCache_;
};

TEST_F(EncodingAgainstIconvTest, ShiftJISAgreesWithCP932) { Compare(encShiftJIS, toCP932_, fromCP932_, cp932Cache_); }

TEST_F(EncodingAgainstIconvTest, EUCJPAgreesWithGlibc) { Compare(encEUCJP, toEUC_, fromEUC_, eucCache_); }

// The listed units really are differences: each entry states glibc's side.
TEST_F(EncodingAgainstIconvTest, ListedUnitsDiffer) {
  for (const Listed& entry : kCP932ListedUnits) {
    const auto& glibc = Glibc(toCP932_, cp932Cache_, entry.unit);
    // value_or("?") makes "glibc cannot write it" compare equal to our unmappable mark, so an
    // entry that neither side can write fails here.
    EXPECT_NE(glibc.value_or("?"), Encode(encShiftJIS, std::u16string(1, entry.unit))) << entry.reason;
  }
  for (const Listed& entry : kEUCListedUnits) {
    const auto& glibc = Glibc(toEUC_, eucCache_, entry.unit);
    EXPECT_NE(glibc.value_or("?"), Encode(encEUCJP, std::u16string(1, entry.unit))) << entry.reason;
  }
  for (const ListedCell& cell : kEUCListedCells) {
    // Both decoders are run on the raw cell bytes, and each must give exactly the single unit
    // listed for its side.
    EXPECT_EQ(Decode(encEUCJP, cell.bytes), std::u16string(1, cell.ours));
    EXPECT_EQ(UnitsFromLE(fromEUC_.Convert(cell.bytes).value_or("")), std::u16string(1, cell.glibc));
  }
}

}  // namespace
