/*
 * Checks the description reader by feeding byte strings through texttest::Read and comparing the
 * compact Dump of the tree, the result code and, with a RecordingDescription root, the exact log
 * of messages. Table-driven suites (ReadCase, TruncatedCases, DocumentCase, LossCase) run each row
 * as a parameterized test named after the row. The standalone tests cover parent links, which
 * nodes come from CreateInstance, editing a read tree, replacing an earlier tree, nesting limits
 * and reads that run out of memory. Memory-failure tests set a no-retry heap hook and
 * platform::FailRegionCommits through global calls and undo both afterwards, so later tests do not
 * inherit them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/heap.h"
#include "platform/memory.h"
#include "tests/text/document/description_fixture.h"
#include "text/document/description_scanner.h"
#include "text/encoding/encoding.h"

using texttest::Dump;
using texttest::Read;
using texttest::RecordingDescription;

namespace {

// One row of a reader suite: Tree is the expected Dump of the root, whose empty tag makes it start
// at "["; Result is what Read returns; Messages must match the log entry for entry, in order, with
// the E:/W: prefix RecordingDescription adds.
struct ReadCase {
  const char* Name;
  std::string Input;
  int Format;
  std::string Tree;
  int Result;
  std::vector<std::string> Messages;
};

// Warnings reused by several rows; they keep the trailing line break the reader passes to
// OnWarning, while the E: messages carry none.
const std::string kUnknownEntity = "W:& 記号は &amp; と記述しなければなりません。\n";
const std::string kBadNumeric = "W:&#xxx; 構文で文字コードの指定が不正です。\n";
const std::string kUnclosedNumeric = "W:&#xxx; 構文がセミコロンで閉じられていません。\n";
const std::string kUnclosedEntity = "W:特殊文字の終端はセミコロンで終わらなければなりません。\n";
const std::string kUnclosedA = "E:<a> タグが閉じられていません。";

// Worked rows: in NumericRadixes, 41H is hex 0x41 = 65, 101O is octal 64 + 1 = 65, 65T is decimal
// and 1000001b is binary 64 + 1 = 65, so each becomes 'A'. NumericWrapsTo16Bits: 65601 - 65536 =
// 65, again 'A'. FiveEntities shows &nbsp; as a plain space. UnquotedValueTakesSlash: an unquoted
// value swallows "/>", so the tag is never closed and the result is 1.
const ReadCase kReadCases[] = {
    // Text nodes, blanks and line breaks.
    {"TextAroundElement", "<a>x<b/>y</a>", formatXML, "[a[\"x\",b,\"y\"]]", 0, {}},
    {"IndentAndLineBreaksVanish", "<a>\n\tHello  world\n</a>", formatXML, "[a[\"Hello  world\"]]", 0, {}},
    {"LineBreakJoinsWithoutSpace", "<a>x\r\n  y</a>", formatXML, "[a[\"xy\"]]", 0, {}},
    {"BlanksAfterTagsAloneVanish", "<a> <b/> x </a>", formatXML, "[a[b,\"x \"]]", 0, {}},
    {"BlanksStayAfterTextAcrossTags", "<a>x<b/> y</a>", formatXML, "[a[\"x\",b,\" y\"]]", 0, {}},
    {"ControlsAreDropped", std::string("<a>x\x01y\0z</a>", 12), formatXML, "[a[\"xyz\"]]", 0, {}},
    {"NonAsciiIsText", "<a>あ い</a>", formatXML, "[a[\"あ い\"]]", 0, {}},
    // References of every kind.
    {"NumericLineFeed", "<a>A&#10;B</a>", formatXML, "[a[\"A\nB\"]]", 0, {}},
    {"FiveEntities", "<a>&lt;&amp;&gt;&quot;&nbsp;</a>", formatXML, "[a[\"<&>\" \"]]", 0, {}},
    {"UnknownEntityStays", "<a>&foo;</a>", formatXML, "[a[\"&foo;\"]]", 0, {kUnknownEntity}},
    {"NumericRadixes", "<a>&#65;&#41H;&#101O;&#65T;&#1000001b;</a>", formatXML, "[a[\"AAAAA\"]]", 0, {}},
    {"NumericWithoutNumber", "<a>&#x41;</a>", formatXML, "[a[\"&#x41;\"]]", 0, {kBadNumeric}},
    {"NumericWithoutSemicolon", "<a>&#65 x</a>", formatXML, "[a[\"Ax\"]]", 0, {kUnclosedNumeric}},
    {"NumericWrapsTo16Bits", "<a>&#65601;</a>", formatXML, "[a[\"A\"]]", 0, {}},
    {"EntityWithoutSemicolon", "<a>&lt b</a>", formatXML, "[a[\"<b\"]]", 0, {kUnclosedEntity}},
    {"AmpersandAtEnd", "x&", formatXML, "[\"x&\"]", 0, {kUnknownEntity}},
    // Attributes.
    {"AttributeForms", "<a x=\"1 &amp; 2\" y=3 z></a>", formatXML, "[a{x=1 & 2,y=3,z=}]", 0, {}},
    {"AttributesSortedLastWins", "<a z=1 b=2 z=3 ab=4 />", formatXML, "[a{ab=4,b=2,z=3}]", 0, {}},
    {"SingleQuotesAreNotQuotes", "<a x='1' y=\"2\"></a>", formatXML, "[a{x='1',y=2}]", 0, {}},
    {"UnquotedValueTakesSlash", "<a x=1/>", formatXML, "[a{x=1/>}]", 1, {kUnclosedA}},
    {"SpacesAroundEquals", "<a x = \"v\" />", formatXML, "[a{x=v}]", 0, {}},
    {"EscapedQuoteInEscapedFormat", "<a v=\"a\\\"b\" w=\"\\x41\" n=\"1\\n2\"/>", formatEscaped,
     "[a{n=1\n2,v=a\"b,w=A}]", 0, {}},
    {"XMLFormatKeepsBackslash", "<a v=\"C:\\dir\\\"/>", formatXML, "[a{v=C:\\dir\\}]", 0, {}},
    // Tags, comments, declarations.
    {"EndTagFoldsCase", "<a></A>", formatXML, "[a]", 0, {}},
    {"TagWithDashesAndColons", "<x-y:z.w/>", formatXML, "[x-y:z.w]", 0, {}},
    {"EmptyTagIsDropped", "<>x", formatXML, "[\"x\"]", 0, {}},
    {"CommentWithInnerDashes", "<!-- x -- y --><a/>", formatXML, "[<!-- x -- y -->,a]", 0, {}},
    {"CommentNotClosedByOpenerDashes", "<!--->x-->", formatXML, "[<!--->x-->]", 0, {}},
    {"DeclarationsLeaveNoNode", "<?xml version=\"1.0\"?><!DOCTYPE a><?pi x?><a/>", formatXML, "[a]", 0, {}},
    {"DeclarationBetweenTextsLeavesOneText", "<a>x<?pi y?>z<!DOCTYPE b>w</a>", formatXML, "[a[\"xzw\"]]", 0, {}},
    {"CDataIsTextAsItStands", "<a>x <![CDATA[ <b> &amp;\n\t]]> y</a>", formatXML, "[a[\"x  <b> &amp;\n\t y\"]]", 0,
     {}},
    {"CDataAloneAndWithBracket", "<a><![CDATA[a>b]]]]><![CDATA[>]]></a>", formatXML, "[a[\"a>b]]>\"]]", 0, {}},
    // Errors.
    {"WrongEndTag", "<a></b>", formatXML, "[a[\">\"]]", 1, {"E:</b> に対応するタグがありません。"}},
    {"EndTagWithoutBracket", "<a></a <b/>", formatXML, "[a]", 1, {"E:</a> の閉じ括弧がありません。"}},
    {"StraySlash", "<a/b>x", formatXML, "[a,\"b>x\"]", 1, {"E:書式中に不正な / 記号を見つけました。"}},
    {"BadAttributeName", "<a =x>y</a>", formatXML, "[a[\">y\"]]", 1,
     {"E:<a> タグに不正なタグ属性 '=' が指定されています。"}},
};

class ReadCases : public testing::TestWithParam<ReadCase> {};

// The RecordingDescription root hands its log to every element it creates, so messages raised
// while reading nested elements also land in root.Log.
TEST_P(ReadCases, BuildsTreeAndReports) {
  const ReadCase& c = GetParam();
  RecordingDescription root;
  EXPECT_EQ(Read(root, c.Input, c.Format, encUTF8), c.Result);
  EXPECT_EQ(Dump(root), c.Tree);
  EXPECT_EQ(*root.Log, c.Messages);
}

// A plain EDescription root makes its elements itself (tags in the nodes'
// own blocks) instead of through an overridden CreateInstance: the tree
// and the result must not differ.
TEST_P(ReadCases, PlainNodesBuildTheSameTree) {
  const ReadCase& c = GetParam();
  EDescription root;
  EXPECT_EQ(Read(root, c.Input, c.Format, encUTF8), c.Result);
  EXPECT_EQ(Dump(root), c.Tree);
}

// Row names become test names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Reader, ReadCases, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.Name); });

// A document cut short anywhere is not read as a complete one: what was
// built stays, and one error says where the text ran out.
const ReadCase kTruncatedCases[] = {
    {"Complete", "<a x=\"1\"><b/><!--c--></a>\r\n", formatXML, "[a{x=1}[b,<!--c-->]]", 0, {}},
    {"InsideQuotedValue", "<a x=\"abc", formatXML, "[a{x=abc}]", 1, {"E:<a> タグの属性 'x' の値が閉じられていません。"}},
    {"InsideEscapedQuotedValue", "<a y=1 x=\"ab\\\"", formatEscaped, "[a{x=ab\",y=1}]", 1,
     {"E:<a> タグの属性 'x' の値が閉じられていません。"}},
    {"AfterUnquotedValue", "<a x=1", formatXML, "[a{x=1}]", 1, {kUnclosedA}},
    {"AfterAttributeName", "<b><a x", formatXML, "[b[a{x=}]]", 1, {kUnclosedA}},
    {"AfterTagName", "<a", formatXML, "[a]", 1, {kUnclosedA}},
    {"AfterLessThan", "<a>x< ", formatXML, "[a[\"x\"]]", 1, {"E:< の後にタグ名がありません。"}},
    {"InsideComment", "<a><!-- x -", formatXML, "[a[<!-- x -]]", 1, {"E:コメントが閉じられていません。"}},
    {"InsideProcessingInstruction", "<?xml version=\"1.0\"", formatXML, "\"\"", 1,
     {"E:処理命令または宣言が閉じられていません。"}},
    {"InsideDeclaration", "<a><!DOCTYPE a", formatXML, "[a]", 1, {"E:処理命令または宣言が閉じられていません。"}},
    {"InsideCData", "<a>x<![CDATA[y]]", formatXML, "[a[\"x\"]]", 1, {"E:処理命令または宣言が閉じられていません。"}},
    {"InsideElement", "<a><b>x", formatXML, "[a[b[\"x\"]]]", 1, {"E:<b> に対応する終了タグがありません。"}},
    {"AfterChildElement", "<setup><directory path=\"C:\\x\"><file path=\"a\"/>", formatXML,
     "[setup[directory{path=C:\\x}[file{path=a}]]]", 1, {"E:<directory> に対応する終了タグがありません。"}},
    {"InsideEndTag", "<a>x</a", formatXML, "[a[\"x\"]]", 1, {"E:</a> の閉じ括弧がありません。"}},
    {"AfterReportedError", "<a></b>", formatXML, "[a[\">\"]]", 1, {"E:</b> に対応するタグがありません。"}},
};

// InsideProcessingInstruction expects "\"\"" because a root with no tag, children or attributes
// takes Dump's text-node branch.
class TruncatedCases : public testing::TestWithParam<ReadCase> {};

// Same checks as BuildsTreeAndReports; every truncated row expects exactly one message, even where
// several constructs are left open.
TEST_P(TruncatedCases, ReportOneError) {
  const ReadCase& c = GetParam();
  RecordingDescription root;
  EXPECT_EQ(Read(root, c.Input, c.Format, encUTF8), c.Result);
  EXPECT_EQ(Dump(root), c.Tree);
  EXPECT_EQ(*root.Log, c.Messages);
}

INSTANTIATE_TEST_SUITE_P(Reader, TruncatedCases, testing::ValuesIn(kTruncatedCases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.Name); });

TEST(Reader, ParentsPointToContainingNode) {
  EDescription root;
  // The children are a text node, an element and a comment, so the parent link is checked for each
  // kind of node.
  ASSERT_EQ(Read(root, "<a>t<b/><!--c--></a>", formatXML, encUTF8), 0);
  const EDescription* a = root.GetChildAt(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Parent, &root);
  for (int i = 0; i < a->GetChildCount(); ++i) EXPECT_EQ(a->GetChildAt(i)->Parent, a);
}

TEST(Reader, ElementsAndTextComeFromCreateInstanceCommentsDoNot) {
  RecordingDescription root;
  // Child 0 is the text "t" and child 1 the comment; only the element and the text should have the
  // RecordingDescription type.
  ASSERT_EQ(Read(root, "<a>t<!--c--></a>", formatXML, encUTF8), 0);
  const EDescription* a = root.GetChildAt(0);
  EXPECT_NE(dynamic_cast<const RecordingDescription*>(a), nullptr);
  EXPECT_NE(dynamic_cast<const RecordingDescription*>(a->GetChildAt(0)), nullptr);
  EXPECT_EQ(dynamic_cast<const RecordingDescription*>(a->GetChildAt(1)), nullptr);
}

// Tags, names and values of a read tree share blocks with their nodes and
// records; editing them must neither lose text nor free what is shared.
TEST(Reader, ReadTreeCanBeEdited) {
  EDescription root;
  ASSERT_EQ(Read(root, "<a y=\"2\" x=\"1\"><b p=q r=s t=\"u\"/></a>", formatXML, encUTF8), 0);
  EDescription* a = root.GetChildAt(0);
  ASSERT_NE(a, nullptr);
  EDescription* b = a->GetChildAt(0);
  ASSERT_NE(b, nullptr);
  // A longer tag than the one read, so the new text cannot reuse the old space.
  a->SetTag(u"longer-tag");
  a->SetAttribute(u"y", u"22");  // replaced in place
  a->SetAttribute(u"a", u"0");   // a third record: the slots move to the heap
  // After "a" is inserted, attributes sort as a, x, y, so index 2 is "y"; the name and value
  // passed point into the very record SetAttribute replaces.
  a->SetAttribute(a->GetAttributeAt(2)->Name.GetText(), a->GetAttributeAt(2)->Value->GetText());
  // The tag is set from its own text, which again points into storage being replaced.
  b->SetTag(b->GetTag().GetText());
  b->SetAttribute(u"r", nullptr);
  // "r=" rather than "r=(null)": Dump prints (null) only for a null Value pointer, so setting a
  // null value leaves an empty one.
  EXPECT_EQ(Dump(root), "[longer-tag{a=0,x=1,y=22}[b{p=q,r=,t=u}]]");
  // Once every record is removed, a new attribute must be stored without leftovers from the shared
  // blocks.
  b->RemoveAllAttributes();
  b->SetAttribute(u"n", u"v");
  EXPECT_EQ(Dump(root), "[longer-tag{a=0,x=1,y=22}[b{n=v}]]");
}

TEST(Reader, ReplacesPreviousTreeButKeepsOwnTag) {
  EDescription root;
  root.SetTag(u"keep");
  root.SetAttribute(u"old", u"1");
  ASSERT_EQ(Read(root, "<a/>", formatXML, encUTF8), 0);
  // The second read drops child a and attribute "old" from the first; only the root tag "keep"
  // survives.
  ASSERT_EQ(Read(root, "<b/><c/>", formatXML, encUTF8), 0);
  EXPECT_EQ(Dump(root), "keep[b,c]");
}

TEST(Reader, BadEncodingIndexLeavesTreeUntouched) {
  EDescription root;
  ASSERT_EQ(Read(root, "<a/>", formatXML, encUTF8), 0);
  // Encoding index 9 is rejected before parsing; the code is checked only to exceed 0xFFFF, and
  // the tree from the first read must stay.
  EXPECT_GT(static_cast<unsigned>(Read(root, "<b/>", formatEscaped, 9)), 0xFFFFu);
  EXPECT_EQ(Dump(root), "[a]");
}

// Bytes queued in more than one block are joined before reading; when the
// memory for that cannot be had, the read fails and the tree stays.
TEST(Reader, BytesThatCannotBeJoinedFailTheRead) {
  EDescription root;
  ASSERT_EQ(Read(root, "<a/>", formatXML, encUTF8), 0);
  EStreamBuffer buffer;
  // Each piece is 3 + 40000 + 4 = 40007 bytes, and two separate Flush calls queue them as two
  // blocks that must be joined.
  const std::string piece = "<b>" + std::string(40000, 'x') + "</b>";
  for (int i = 0; i < 2; ++i) {
    std::uint8_t* room = buffer.PutBuffer(static_cast<std::uint32_t>(piece.size()));
    ASSERT_NE(room, nullptr);
    piece.copy(reinterpret_cast<char*>(room), piece.size());
    buffer.Flush(static_cast<std::uint32_t>(piece.size()));
  }
  // Both failures are switched on just for this read and undone right after, before any check
  // runs.
  oslHeapHookNoMemory([](int) { return 1; });  // do not retry
  platform::FailRegionCommits(-1);
  const OSLResult result = root.ReadDescription(buffer, formatXML, encUTF8);
  platform::FailRegionCommits(0);
  oslHeapHookNoMemory(nullptr);
  EXPECT_NE(result, 0);
  EXPECT_EQ(Dump(root), "[a]");
}

// Makes every region commit fail from the moment the reader creates an
// element, so that what the element needs afterwards cannot be had.
class StarvingDescription : public RecordingDescription {
public:
  using RecordingDescription::RecordingDescription;
  // The element is allocated before failures start, so creating it succeeds and only what it needs
  // afterwards fails; the test must call FailRegionCommits(0) after each read.
  EDescription* CreateInstance() const override {
    EDescription* element = new StarvingDescription(Log);
    platform::FailRegionCommits(-1);
    return element;
  }
};

// An attribute too large for the memory left is not silently dropped: the
// read fails, so that nobody writes the shortened tree back as the document.
TEST(Reader, AnAttributeThatCannotBeStoredFailsTheRead) {
  const std::string big(40000, 'v');
  // A 40000-byte value quoted, unquoted, and quoted after an entity, which sends the value through
  // reference decoding first.
  const std::string cases[] = {"<a n=\"" + big + "\"/>", "<a n=" + big + "/>", "<a n=\"&amp;" + big + "\"/>"};
  oslHeapHookNoMemory([](int) { return 1; });  // do not retry
  for (const std::string& input : cases) {
    SCOPED_TRACE(input.substr(0, 12));
    StarvingDescription root;
    const OSLResult result = Read(root, input, formatXML, encUTF8);
    // CreateInstance switched failures on during the read, so they are reset before the checks and
    // before the next input.
    platform::FailRegionCommits(0);
    EXPECT_EQ(result, 1);
    ASSERT_FALSE(root.Log->empty());
    // Other messages may come first; only the last one must be the out-of-memory error.
    EXPECT_EQ(root.Log->back(), "E:メモリが不足しています。");
  }
  oslHeapHookNoMemory(nullptr);
}

// Text too large for the memory left is not silently dropped either.
TEST(Reader, TextThatCannotBeHeldFailsTheRead) {
  const std::string big(40000, 'x');
  // Large text inside a closed element, after an entity reference, and running to the end of input
  // in an element that is never closed.
  const std::string cases[] = {"<a>" + big + "</a>", "<a>&amp;" + big + "</a>", "<a>" + big};
  oslHeapHookNoMemory([](int) { return 1; });  // do not retry
  for (const std::string& input : cases) {
    SCOPED_TRACE(input.substr(0, 12));
    StarvingDescription root;
    const OSLResult result = Read(root, input, formatXML, encUTF8);
    platform::FailRegionCommits(0);
    EXPECT_EQ(result, 1);
    ASSERT_FALSE(root.Log->empty());
    EXPECT_EQ(root.Log->back(), "E:メモリが不足しています。");
  }
  oslHeapHookNoMemory(nullptr);
}

TEST(Reader, NestingUpToTheLimitIsRead) {
  std::string input;
  for (int i = 0; i < descriptionMaxDepth; ++i) input += "<a>";
  for (int i = 0; i < descriptionMaxDepth; ++i) input += "</a>";
  RecordingDescription root;
  EXPECT_EQ(Read(root, input, formatXML, encUTF8), 0);
  EXPECT_TRUE(root.Log->empty());
  int depth = 0;
  // The root counts as level 0, so following first children down from it counts exactly the nested
  // "a" elements.
  for (const EDescription* node = &root; node->GetChildCount() != 0; node = node->GetChildAt(0)) ++depth;
  EXPECT_EQ(depth, descriptionMaxDepth);
}

TEST(Reader, NestingBeyondTheLimitIsAnErrorNotACrash) {
  std::string input;
  // 100000 unclosed tags; exactly one message is expected, so the reader stops at the depth error
  // instead of also reporting each unclosed level.
  for (int i = 0; i < 100000; ++i) input += "<a>";
  RecordingDescription root;
  EXPECT_EQ(Read(root, input, formatXML, encUTF8), 1);
  ASSERT_EQ(root.Log->size(), 1u);
  EXPECT_EQ(root.Log->front(), "E:<a> タグの入れ子が深すぎます。");
}

// The header decides format and encoding in formatDocument.
struct DocumentCase {
  const char* Name;
  std::string Input;
  int Format;
  int DefaultEncoding;
  std::string Tree;
};

// ByteOrderMarkIsNoHeader: the mark bytes come before "<?xml", so the header is not first; they
// become a text node and the format stays escaped, making \" a quote. HeaderMakesXMLFormat keeps
// the backslash and turns &quot; into the quote. UnterminatedHeaderKeepsDefault lacks "?>", so
// decoding stays UTF-8.
const DocumentCase kDocumentCases[] = {
    {"HeaderNamesEncoding", "<?xml version=\"1.0\" encoding=\"shift_jis\"?><a>\x82\xA0</a>", formatDocument, encUTF8,
     "[a[\"あ\"]]"},
    {"HeaderEncodingFoldsCase", "<?xml encoding=\"EUC-JP\"?><a>\xA4\xA2</a>", formatDocument, encUTF8, "[a[\"あ\"]]"},
    {"HeaderWithoutEncodingKeepsDefault", "<?xml version=\"1.0\"?><a>\xE3\x81\x82</a>", formatDocument, encUTF8,
     "[a[\"あ\"]]"},
    {"HeaderMakesXMLFormat", "<?xml?><a v=\"\\&quot;\"/>", formatDocument, encUTF8, "[a{v=\\\"}]"},
    {"NoHeaderMeansEscaped", "<a v=\"\\\"\"/>", formatDocument, encUTF8, "[a{v=\"}]"},
    {"ByteOrderMarkIsNoHeader", "\xEF\xBB\xBF<?xml?><a v=\"\\\"\"/>", formatDocument, encUTF8,
     "[\"\xEF\xBB\xBF\",a{v=\"}]"},
    {"EscapedFormatIgnoresHeader", "<?xml encoding=\"shift_jis\"?><a>\xE3\x81\x82</a>", formatEscaped, encUTF8,
     "[a[\"あ\"]]"},
    {"UnterminatedHeaderKeepsDefault", "<?xml encoding=\"shift_jis\" ><a>\xE3\x81\x82</a>", formatDocument, encUTF8,
     "[a[\"あ\"]]"},
};

class DocumentCases : public testing::TestWithParam<DocumentCase> {};

// The result of Read is not checked here; only the tree shows which format and encoding were
// chosen.
TEST_P(DocumentCases, ChoosesFormatAndEncoding) {
  const DocumentCase& c = GetParam();
  EDescription root;
  Read(root, c.Input, c.Format, c.DefaultEncoding);
  EXPECT_EQ(Dump(root), c.Tree);
}

INSTANTIATE_TEST_SUITE_P(Reader, DocumentCases, testing::ValuesIn(kDocumentCases),
                         [](const testing::TestParamInfo<DocumentCase>& info) { return std::string(info.param.Name); });

// The reader tells whether the bytes decoded without loss in the encoding
// it chose, and reads the same tree as without being asked: per encoding
// one input that keeps every byte's meaning and one that does not.
struct LossCase {
  // Lossless is the flag the reader is expected to report for the row.
  const char* Name;
  std::string Input;
  int Format;
  int DefaultEncoding;
  bool Lossless;
};

// UTF-16 text as little-endian bytes.
std::string LittleEndian(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// UTF16OddLastByte adds one byte that cannot complete a UTF-16 unit. HeaderNamesShiftJIS and
// SameBytesInTheDefaultUTF8 share the text bytes, so only the header decides which encoding judges
// them. Empty input counts as lossless.
const LossCase kLossCases[] = {
    {"ShiftJIS", "<a>\x82\xA0\xB1</a>", formatXML, encShiftJIS, true},
    {"ShiftJISUnmappedPair", "<a>\xFA\x40</a>", formatXML, encShiftJIS, false},
    {"UTF8", "<a>\xE3\x81\x82</a>", formatXML, encUTF8, true},
    {"UTF8Overlong", "<a>\xC0\xAF</a>", formatXML, encUTF8, false},
    {"ISO2022JP", "<a>\x1B$B$\"\x1B(B</a>", formatXML, encISO2022JP, true},
    {"ISO2022JPEightBitByte", "<a>\xB1</a>", formatXML, encISO2022JP, false},
    {"EUCJP", "<a>\xA4\xA2\x8E\xB1</a>", formatXML, encEUCJP, true},
    {"EUCJPPairWithASCIITrail", "<a>\xA4" "A</a>", formatXML, encEUCJP, false},
    {"UTF16", LittleEndian(u"<a>\u3042</a>"), formatXML, encUTF16, true},
    {"UTF16OddLastByte", LittleEndian(u"<a>\u3042</a>") + "\n", formatXML, encUTF16, false},
    // The encoding the header names is the one the bytes are judged in.
    {"HeaderNamesShiftJIS", "<?xml encoding=\"shift_jis\"?><a>\x82\xA0</a>", formatDocument, encUTF8, true},
    {"SameBytesInTheDefaultUTF8", "<a>\x82\xA0</a>", formatDocument, encUTF8, false},
    {"Empty", "", formatDocument, encUTF8, true},
};

class LossCases : public testing::TestWithParam<LossCase> {};

TEST_P(LossCases, AreToldWithTheSameTree) {
  const LossCase& c = GetParam();
  EDescription told;
  // Starts at the opposite of the expected value, so a reader that never writes the flag fails the
  // check.
  bool lossless = !c.Lossless;
  EXPECT_EQ(Read(told, c.Input, c.Format, c.DefaultEncoding, &lossless), 0);
  EXPECT_EQ(lossless, c.Lossless);
  // A second read without the flag must build the same tree.
  EDescription plain;
  EXPECT_EQ(Read(plain, c.Input, c.Format, c.DefaultEncoding), 0);
  EXPECT_EQ(Dump(told), Dump(plain));
}

INSTANTIATE_TEST_SUITE_P(Reader, LossCases, testing::ValuesIn(kLossCases),
                         [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.Name); });

// Bytes that were not decoded at all are never called lossless.
TEST(Reader, UndecodedBytesAreNotLossless) {
  EDescription root;
  // Starts true, so leaving the flag untouched on the failed decode would fail the test.
  bool lossless = true;
  EXPECT_GT(static_cast<unsigned>(Read(root, "<a/>", formatXML, 9, &lossless)), 0xFFFFu);
  EXPECT_FALSE(lossless);
}

TEST(Reader, SingleQuotedEncodingNameSelectsShiftJIS) {
  // The quotes are part of the looked-up name, which matches nothing.
  EDescription quoted;
  Read(quoted, "<?xml encoding='utf-8'?><a>\xE3\x81\x82</a>", formatDocument, encUTF8);
  EDescription shiftJIS;
  // The same bytes read as Shift_JIS with the default formatXML; matching that tree shows which
  // encoding the quoted name fell back to, and the next check rules out a UTF-8 decode.
  Read(shiftJIS, "<a>\xE3\x81\x82</a>", formatXML, encShiftJIS);
  EXPECT_EQ(Dump(quoted), Dump(shiftJIS));
  EXPECT_NE(Dump(quoted), "[a[\"あ\"]]");
}

}  // namespace
