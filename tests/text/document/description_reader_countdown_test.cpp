// The reader while memory runs out: a document reads whole, or the read
// fails. A header whose encoding name was lost would decode the document
// in another encoding; a lost comment tag or piece of text would be
// written back as something else.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/stream_buffer.h"
#include "support/failing_requests.h"
#include "tests/text/document/description_fixture.h"
#include "text/encoding/encoding.h"

namespace {

struct Reading {
  EStreamBuffer Buffer;
  EDescription Root;
};

std::string ShiftJIS(const char* utf8) {
  EString bytes;
  EXPECT_EQ(EncodeText(bytes, EWideString(texttest::Utf16(utf8).c_str()), encShiftJIS), oslErrorSuccess);
  return std::string(bytes.GetText(), bytes.GetLength());
}

TEST(ReaderCountdown, ADocumentReadsWholeOrTheReadFails) {
  const std::string document = ShiftJIS(
      "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\n<setup>\n<!-- インストール記録 -->\n"
      "<directory path=\"C:\\ゲーム\">\nメモ &amp; more text\n<file path=\"a.txt\"/>\n</directory>\n</setup>\n");
  EDescription reference;
  ASSERT_EQ(texttest::Read(reference, document, formatDocument, encUTF8), 0);
  const std::string expected = texttest::Dump(reference);
  const std::uint64_t failing = kura::test::ForEachFailingRequest(
      [&] {
        auto reading = std::make_unique<Reading>();
        document.copy(reinterpret_cast<char*>(reading->Buffer.PutBuffer(static_cast<std::uint32_t>(document.size()))),
                      document.size());
        reading->Buffer.Flush(static_cast<std::uint32_t>(document.size()));
        return reading;
      },
      [](std::unique_ptr<Reading>& reading) {
        return reading->Root.ReadDescription(reading->Buffer, formatDocument, encUTF8);
      },
      [&](const std::unique_ptr<Reading>& reading, OSLResult result, bool failed) {
        if (result == 0) {
          EXPECT_EQ(texttest::Dump(reading->Root), expected);
        } else {
          EXPECT_TRUE(failed);
        }
      });
  EXPECT_GE(failing, 10u);
}

}  // namespace
