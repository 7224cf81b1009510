/*
 * Tests for WriteDescription and the escaping helpers it uses. Trees are built by hand or with the
 * fixture's Read, then written through the fixture's Write in the XML, escaped or document format
 * and a chosen encoding. The bytes are compared exactly: CR LF line ends, one tab per level, the
 * XML declaration naming the encoding in document format, and long start tags broken near 70
 * units. Failure cases check that a short write, an allocation failure while escaping and an
 * unknown encoding index are reported. Round-trip suites read the written bytes back and compare
 * the Dump of both trees.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/heap.h"
#include "platform/memory.h"
#include "tests/text/document/description_fixture.h"
#include "text/document/markup_escape.h"
#include "text/encoding/encoding.h"

using texttest::Dump;
using texttest::Read;
using texttest::Utf8;
using texttest::Write;

namespace {

EDescription* AddElement(EDescription& parent, const char16_t* tag) {
  auto* node = new EDescription;
  node->SetTag(tag);
  parent.AppendChild(node);
  return node;
}

EDescription* AddText(EDescription& parent, const std::u16string& text) {
  auto* node = new EDescription;
  node->Content = text.c_str();
  // Assigning from c_str stops at the first zero unit, so text with an embedded zero is rebuilt
  // unit by unit to keep its full length, which the &#0; in MarkupAndControls needs.
  if (text.find(u'\0') != std::u16string::npos) {  // keep embedded zeros
    node->Content = u"";
    for (char16_t c : text) node->Content += c;
  }
  parent.AppendChild(node);
  return node;
}

TEST(Writer, UninstallLogShape) {
  EDescription root;
  // The tree's root writes no tag of its own; setup, its child, is the document element in the
  // output.
  EDescription* directory = AddElement(*AddElement(root, u"setup"), u"directory");
  directory->SetAttribute(u"path", u"C:\\Game");
  AddElement(*directory, u"file")->SetAttribute(u"path", u"a.dat");
  // Document format starts with the declaration; each level adds one tab, and the backslash in the
  // path is written unchanged in XML form.
  EXPECT_EQ(Write(root, 0, formatDocument, encUTF8),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<setup>\r\n"
            "\t<directory path=\"C:\\Game\">\r\n"
            "\t\t<file path=\"a.dat\"/>\r\n"
            "\t</directory>\r\n"
            "</setup>\r\n");
}

TEST(Writer, EmptyRootWritesHeaderAndEmptyLine) {
  EDescription root;
  // With no children the body is a single empty line, so the document form is the declaration plus
  // one CR LF, and formatXML writes just that CR LF.
  EXPECT_EQ(Write(root, 0, formatDocument, encUTF8), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n\r\n");
  EXPECT_EQ(Write(root, 0, formatXML, encUTF8), "\r\n");
}

TEST(Writer, HeaderNamesEachEncoding) {
  EDescription root;
  // The declaration's encoding name follows the encoding index passed to the write.
  EXPECT_EQ(Write(root, 0, formatDocument, encShiftJIS), "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\r\n\r\n");
  EXPECT_EQ(Write(root, 0, formatDocument, encISO2022JP), "<?xml version=\"1.0\" encoding=\"iso-2022-jp\"?>\r\n\r\n");
  EXPECT_EQ(Write(root, 0, formatDocument, encEUCJP), "<?xml version=\"1.0\" encoding=\"euc-jp\"?>\r\n\r\n");
}

struct ElementCase {
  const char* Name;
  std::u16string Text;  // the single text child; empty: no child
  int Indent;
  std::string Output;
};

class SingleChildCases : public testing::TestWithParam<ElementCase> {};

TEST_P(SingleChildCases, WritesLines) {
  EDescription a;
  a.SetTag(u"a");
  if (!GetParam().Text.empty()) AddText(a, GetParam().Text);
  EXPECT_EQ(Write(a, GetParam().Indent, formatXML, encUTF8), GetParam().Output);
}

// A lone text stays between the tags, with a blank written as &#32;. A line feed ends the output
// line after its &#10;, and the text then goes one level deeper than the tags; a trailing line
// feed adds no empty line. A carriage return stays on its line as &#13;, and a zero unit and a tab
// become &#0; and &#9;.
INSTANTIATE_TEST_SUITE_P(
    Writer, SingleChildCases,
    testing::Values(ElementCase{"NoChildren", u"", 1, "\t<a/>\r\n"},
                    ElementCase{"TextOnOneLine", u"a b<", 1, "\t<a>a&#32;b&lt;</a>\r\n"},
                    ElementCase{"LineFeedSplitsLines", u"x\ny", 1, "\t<a>\r\n\t\tx&#10;\r\n\t\ty\r\n\t</a>\r\n"},
                    ElementCase{"TrailingLineFeedNoBreak", u"x\n", 0, "<a>\r\n\tx&#10;\r\n</a>\r\n"},
                    ElementCase{"CarriageReturnKeepsOwnLine", u"x\ry", 0, "<a>\r\n\tx&#13;y\r\n</a>\r\n"},
                    ElementCase{"MarkupAndControls", std::u16string(u"\"&>\t\0\u3042", 6), 0,
                                "<a>&quot;&amp;&gt;&#9;&#0;\xE3\x81\x82</a>\r\n"}),
    [](const testing::TestParamInfo<ElementCase>& info) { return std::string(info.param.Name); });

// Once an element sits among the texts, every child takes its own indented line, and x and y are
// no longer kept inside the tags.
TEST(Writer, TwoTextChildrenTakeOwnLines) {
  EDescription a;
  a.SetTag(u"a");
  AddText(a, u"x");
  AddElement(a, u"b");
  AddText(a, u"y");
  EXPECT_EQ(Write(a, 0, formatXML, encUTF8), "<a>\r\n\tx\r\n\t<b/>\r\n\ty\r\n</a>\r\n");
}

// Attributes come out in sorted order, a before z. formatXML turns the blank and the quotes into
// references, while formatEscaped keeps the blank and escapes the quotes with backslashes.
TEST(Writer, AttributesInNameOrderEscapedPerFormat) {
  EDescription a;
  a.SetTag(u"a");
  a.SetAttribute(u"z", u"say \"hi\"");
  a.SetAttribute(u"a", u"1");
  EXPECT_EQ(Write(a, 0, formatXML, encUTF8), "<a a=\"1\" z=\"say&#32;&quot;hi&quot;\"/>\r\n");
  EXPECT_EQ(Write(a, 0, formatEscaped, encUTF8), "<a a=\"1\" z=\"say \\\"hi\\\"\"/>\r\n");
}

TEST(Writer, CommentWrittenBackAtItsLevel) {
  EDescription root;
  // The comment's text, inner -- included, is kept and written on its own line one level below a.
  ASSERT_EQ(Read(root, "<a><!-- x -- y --></a>", formatXML, encUTF8), 0);
  EXPECT_EQ(Write(root, 0, formatXML, encUTF8), "<a>\r\n\t<!-- x -- y -->\r\n</a>\r\n");
}

TEST(Writer, LongStartTagBreaksBeforeCrossingAttribute) {
  // With indent 10 a line may reach 69 units; the break goes before the
  // attribute that would bring it to 70.
  EDescription a;
  a.SetTag(u"a");
  a.SetAttribute(u"p", std::u16string(40, u'x').c_str());  // line: 10 + 2 + 45 = 57
  a.SetAttribute(u"q", u"123456");   // 57 + 6 + 1 + 4 = 68: fits
  a.SetAttribute(u"r", u"1");        // 57 + 11 = 68 + 1 + 1 + 4 = 74: breaks
  const std::string tabs(10, '\t');
  // The continuation line repeats the ten tabs and indents the attribute by two blanks, and />
  // follows the last attribute.
  EXPECT_EQ(Write(a, 10, formatXML, encUTF8),
            tabs + "<a p=\"" + std::string(40, 'x') + "\" q=\"123456\"\r\n" + tabs + "  r=\"1\"/>\r\n");

  EDescription b;
  b.SetTag(u"b");
  b.SetAttribute(u"p", std::u16string(40, u'x').c_str());
  b.SetAttribute(u"q", u"1234567");  // 57 + 7 + 1 + 4 = 69: still fits
  EXPECT_EQ(Write(b, 10, formatXML, encUTF8), tabs + "<b p=\"" + std::string(40, 'x') + "\" q=\"1234567\"/>\r\n");

  EDescription c;
  c.SetTag(u"c");
  c.SetAttribute(u"p", std::u16string(41, u'x').c_str());
  c.SetAttribute(u"q", u"1234567");  // 58 + 12 = 70: breaks
  EXPECT_EQ(Write(c, 10, formatXML, encUTF8),
            tabs + "<c p=\"" + std::string(41, 'x') + "\"\r\n" + tabs + "  q=\"1234567\"/>\r\n");
}

struct EscapeCase {
  std::u16string Text;
  const char* C;
};

class EscapeCCases : public testing::TestWithParam<EscapeCase> {};

// Besides matching the expected text, each escaped form must come back unchanged through
// UnescapeC.
TEST_P(EscapeCCases, EscapesAndReadsBack) {
  EWideString text;
  for (char16_t c : GetParam().Text) text += c;
  const EWideString escaped = EscapeC(text);
  EXPECT_EQ(Utf8(escaped), GetParam().C);
  EXPECT_EQ(Utf8(UnescapeC(escaped)), Utf8(text));
}

// A control unit becomes \x with two hex digits, or three when the next unit is a hex digit: \x01
// before A gives \x001A, before G only \x01G, and \x1F before f gives \x01Ff. Plain text, blanks
// and markup characters pass through unchanged.
INSTANTIATE_TEST_SUITE_P(Writer, EscapeCCases,
                         testing::Values(EscapeCase{u"\x01" u"A", "\\x001A"}, EscapeCase{u"\x01" u"G", "\\x01G"},
                                         EscapeCase{u"\"'\\\n\r\t", "\\\"\\'\\\\\\n\\r\\t"},
                                         EscapeCase{std::u16string(u"\0", 1), "\\x00"},
                                         EscapeCase{u"\x1f" u"f", "\\x01Ff"}, EscapeCase{u"a b&<", "a b&<"}));

// UnescapeC accepts the letter escapes, turns an unknown one like \q into the letter itself and
// reads at most three octal digits, so \1018 is A then 8. It turns \x with no digits into a zero
// unit and drops a lone trailing backslash, giving 12 units here.
TEST(Writer, UnescapeCForms) {
  EXPECT_EQ(Utf8(UnescapeC(EWideString(u"\\v\\b\\a\\f\\?\\q\\101\\1018\\x\\x41G\\"))),
            std::string("\v\b\a\f?qAA8\0AG", 12));
}

TEST(Writer, UnescapeXMLForms) {
  // UnescapeXML allows blanks inside a reference ("& amp ;" is &), turns "&#;" into a zero unit,
  // and keeps an unknown entity or a lone & as written, giving 11 units.
  EXPECT_EQ(Utf8(UnescapeXML(EWideString(u"&lt;&#65;& amp ;&#;&foo;&x"))), std::string("<A&\0&foo;&x", 11));
  EXPECT_EQ(Utf8(UnescapeXML(EWideString(u"&#x41;"))), std::string("\0", 1));
}

TEST(Writer, ShortWriteIsReported) {
  EDescription root;
  AddElement(root, u"a");
  texttest::StringFile file;
  file.Limit = 10;
  // With file.Limit set to 10, fewer bytes than the declaration alone, the write ends short and
  // WriteDescription returns 1.
  EXPECT_EQ(root.WriteDescription(&file, 0, formatDocument, encUTF8), 1);
}

// A text or value too large to escape in the memory left fails the write
// instead of coming out without it, in both attribute forms.
TEST(Writer, WhatCannotBeEscapedFailsTheWrite) {
  const std::u16string big = std::u16string(40000, u'x') + u"\ny";
  EDescription text;
  AddText(*AddElement(text, u"a"), big);
  EDescription value;
  AddElement(value, u"a")->SetAttribute(u"v", big.c_str());
  const std::pair<const EDescription*, int> cases[] = {
      {&text, formatXML}, {&value, formatXML}, {&value, formatEscaped}};
  oslHeapHookNoMemory([](int) { return 1; });  // do not retry
  for (const auto& [root, format] : cases) {
    texttest::StringFile file;
    // Region commits are made to fail only around the write and are restored right after, so the
    // check and the next case run normally.
    platform::FailRegionCommits(-1);
    const OSLResult result = root->WriteDescription(&file, 0, format, encUTF8);
    platform::FailRegionCommits(0);
    EXPECT_EQ(result, 1) << format;
  }
  // The no-memory hook is removed so it does not carry over into other tests.
  oslHeapHookNoMemory(nullptr);
}

TEST(Writer, BadEncodingIndexIsReportedAndWritesNothing) {
  EDescription root;
  AddElement(root, u"a");
  texttest::StringFile file;
  // Index 9 names no encoding, so the result, read unsigned, is above 0xFFFF, unlike the status 1
  // of the other failures; the empty file shows the encoding is checked before anything is
  // written.
  EXPECT_GT(static_cast<unsigned>(root.WriteDescription(&file, 0, formatXML, 9)), 0xFFFFu);
  EXPECT_TRUE(file.Bytes.empty());
}

// Writer → reader keeps the tree, in every format and encoding.
struct RoundTrip {
  int Format;
  int Encoding;
  int ReadFormat;
};

class RoundTrips : public testing::TestWithParam<RoundTrip> {};

// The source covers escaped quotes and blanks in values, an empty value, a comment with inner --,
// non-ASCII in a value, leading and trailing blanks, repeated line feeds, mixed content and
// control units.
TEST_P(RoundTrips, KeepTheTree) {
  EDescription source;
  const char* document =
      "<setup version=\"1.01\" empty=\"\">"
      "<!-- kept -- as is -->"
      "<directory path=\"C:\\Program&#32;Files\\&quot;x&quot;\" note=\"tab&#9;line&#10;end&#13;\">"
      "<file path=\"a.dat\"/><file path=\"\xE3\x81\x82.txt\" q=\"&apos;&amp;&lt;&gt;\"/>"
      "</directory>"
      "<text>&#32;lead and trail&#32;</text>"
      "<multi>one&#10;two&#10;&#10;three&#10;</multi>"
      "<mixed>a<b/>&#9;c<d>e</d></mixed>"
      "<ctl>&#1;&#31;&#0;x</ctl>"
      "</setup>";
  ASSERT_EQ(Read(source, document, formatXML, encUTF8), 0);
  const std::string expected = Dump(source);
  const std::string bytes = Write(source, 0, GetParam().Format, GetParam().Encoding);
  EDescription copy;
  // The read format may differ from the write format: escaped UTF-8 output must read as a
  // document, and UTF-16 document output as plain XML.
  EXPECT_EQ(Read(copy, bytes, GetParam().ReadFormat, GetParam().Encoding), 0) << bytes;
  EXPECT_EQ(Dump(copy), expected) << bytes;
}

INSTANTIATE_TEST_SUITE_P(Writer, RoundTrips,
                         testing::Values(RoundTrip{formatDocument, encUTF8, formatDocument},
                                         RoundTrip{formatDocument, encShiftJIS, formatDocument},
                                         RoundTrip{formatDocument, encEUCJP, formatDocument},
                                         RoundTrip{formatDocument, encISO2022JP, formatDocument},
                                         RoundTrip{formatXML, encUTF8, formatXML},
                                         RoundTrip{formatEscaped, encUTF8, formatDocument},
                                         RoundTrip{formatEscaped, encShiftJIS, formatEscaped},
                                         RoundTrip{formatXML, encUTF16, formatXML},
                                         RoundTrip{formatDocument, encUTF16, formatXML}));

}  // namespace

// Read → write → read gives the tree that was read: every text, attribute
// value and comment the model holds comes back unchanged.
TEST(Writer, RewriteKeepsEveryTextTheModelHolds) {
  struct Case {
    const char* Name;
    std::string Document;  // the body of <setup>, UTF-8
  };
  const Case cases[] = {
      {"line feed in text", "<a>x&#10;y</a>"},
      {"line feed first", "<a>&#10;y</a>"},
      {"line feed last", "<a>x&#10;</a>"},
      {"line feeds only", "<a>&#10;&#10;</a>"},
      {"line feed then blanks", "<a>x&#10; &#9;y</a>"},
      {"carriage return", "<a>x&#13;y</a>"},
      {"carriage return in hex", "<a>x&#xD;y</a>"},
      {"CR LF", "<a>x&#13;&#10;y</a>"},
      {"tab in hex", "<a>x&#x9;y</a>"},
      {"no-break space", "<a>x&#160;y</a>"},
      {"astral reference", "<a>x&#x1F600;y</a>"},
      {"surrogate pair references", "<a>&#xD83D;&#xDE00;</a>"},
      {"line feed beside an element", "<a>x&#10;<b/>y&#10;</a>"},
      {"line feed in an attribute", "<a v=\"x&#10;y\"/>"},
      {"carriage return in an attribute", "<a v=\"x&#13;&#10;y\"/>"},
      {"CDATA", "<a><![CDATA[x < y & z]]></a>"},
      {"CDATA with a line break and blanks", "<a><![CDATA[ x\n\ty ]]></a>"},
      {"CDATA with a bracket", "<a><![CDATA[a>b]]></a>"},
      {"CDATA beside text", "<a>t <![CDATA[<c>]]> u</a>"},
      {"processing instruction between texts", "<a>x <?pi?>y&#10;</a>"},
      {"comment with a line break", "<!-- one\ntwo -->"},
      {"zero unit", "<a>x&#0;y</a>"},
  };
  // Each body is wrapped in a declared document and read. The tree is then written and read again,
  // and both Dumps must match, so whatever the writer splits or re-escapes has to read back
  // unchanged: a CDATA section, a line feed beside an element, a reference to a character outside
  // the BMP, or a zero unit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string document = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<setup>" + c.Document + "</setup>\n";
    EDescription first;
    ASSERT_EQ(Read(first, document, formatDocument, encUTF8), 0);
    const std::string written = Write(first, 0, formatDocument, encUTF8);
    EDescription second;
    EXPECT_EQ(Read(second, written, formatDocument, encUTF8), 0) << written;
    EXPECT_EQ(Dump(second), Dump(first)) << written;
  }
}
