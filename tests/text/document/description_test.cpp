/*
 * Unit tests for EDescription, a tree node that holds a tag, text content, owned children and a
 * sorted attribute list. Trees are built directly with AppendChild, or through the fixture's Read.
 * The tests then check child lookup, attribute storage, and the number formats that the integer,
 * hex and real attribute accessors write and read. They also check that deleting a node, or
 * clearing its children, destroys the whole subtree. The two local helpers make element children,
 * which have a tag, and text children, which have Content and no tag.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/text/document/description_fixture.h"

using texttest::Dump;
using texttest::Utf8;

namespace {

// Allocates a tagged child and hands it to parent; the tests never delete these themselves, since
// the parent's destruction frees them, as the counting tests below show.
EDescription* AddElement(EDescription& parent, const char16_t* tag) {
  auto* node = new EDescription;
  node->SetTag(tag);
  parent.AppendChild(node);
  return node;
}

// A text node is one with Content and no tag; FindChild with a null tag matches only nodes like
// this.
EDescription* AddText(EDescription& parent, const char16_t* text) {
  auto* node = new EDescription;
  node->Content = text;
  parent.AppendChild(node);
  return node;
}

TEST(Description, ClassIdentity) {
  EDescription node;
  EXPECT_STREQ(node.GetClassName(), "EDescription");
  EXPECT_TRUE(node.IsKindOf(&EDescription::ClassRecord));
  EXPECT_TRUE(node.IsKindOf(&OSLObject::ClassRecord));
  // Casting through the OSLObject base must give back the same address, so the class record lookup
  // has to agree with IsKindOf.
  EXPECT_EQ(oslDynamicCast<EDescription>(static_cast<OSLObject*>(&node)), &node);
}

TEST(Description, NewNodeIsEmpty) {
  EDescription node;
  EXPECT_EQ(node.Parent, nullptr);
  EXPECT_EQ(node.GetTag().GetLength(), 0u);
  EXPECT_EQ(node.Content.GetLength(), 0u);
  EXPECT_EQ(node.GetChildCount(), 0);
  EXPECT_EQ(node.GetAttributeCount(), 0);
}

TEST(Description, SetTag) {
  EDescription node;
  node.SetTag(u"file");
  EXPECT_EQ(Utf8(node.GetTag()), "file");
  // The source here aliases the tag's own storage, so SetTag must not clear it before copying; a
  // null tag then empties it.
  node.SetTag(node.GetTag().GetBuffer());  // its own buffer: unchanged
  EXPECT_EQ(Utf8(node.GetTag()), "file");
  node.SetTag(nullptr);
  EXPECT_EQ(node.GetTag().GetLength(), 0u);
}

TEST(Description, AppendChildSetsParentAndKeepsOrder) {
  EDescription root;
  EDescription* a = AddElement(root, u"a");
  EDescription* b = AddElement(root, u"b");
  EXPECT_EQ(a->Parent, &root);
  EXPECT_EQ(root.GetChildCount(), 2);
  EXPECT_EQ(root.GetChildAt(0), a);
  EXPECT_EQ(root.GetChildAt(1), b);
  // Indices past the end or below zero give null instead of failing.
  EXPECT_EQ(root.GetChildAt(2), nullptr);
  EXPECT_EQ(root.GetChildAt(-1), nullptr);
}

TEST(Description, FindChildFoldsOnlyAsciiLetters) {
  EDescription root;
  AddElement(root, u"intro");
  AddElement(root, u"setup");
  AddElement(root, u"\u00e9t\u00e9");
  int next = 0;
  // Matching folds ASCII case, so "SETUP" finds child 1, and next is set to the index after the
  // match, 2, so a later search can resume there.
  EXPECT_EQ(root.FindChild(0, u"SETUP", &next), root.GetChildAt(1));
  EXPECT_EQ(next, 2);
  // The search begins at the given index, so starting at 2 cannot see the "setup" at 1.
  EXPECT_EQ(root.FindChildIndex(2, u"setup"), -1);
  EXPECT_EQ(root.FindChildIndex(0, u"\u00c9T\u00c9"), -1);  // É is not folded
  // Only the ASCII T differs in case, so this folds to child 2.
  EXPECT_EQ(root.FindChildIndex(0, u"\u00e9T\u00e9"), 2);
}

TEST(Description, FindChildWithNullTagFindsTextNodes) {
  EDescription root;
  AddElement(root, u"a");
  AddElement(root, descriptionCommentTag);
  AddText(root, u"t");
  AddText(root, u"u");
  int next = 0;
  // A null tag skips the element and the comment node, which carries descriptionCommentTag, and
  // returns the first text node at index 2.
  EXPECT_EQ(root.FindChild(0, nullptr, &next), root.GetChildAt(2));
  EXPECT_EQ(next, 3);
  EXPECT_EQ(root.FindChild(next, nullptr, &next), root.GetChildAt(3));
  // With nothing more to match, null comes back and next becomes -1.
  EXPECT_EQ(root.FindChild(next, nullptr, &next), nullptr);
  EXPECT_EQ(next, -1);

  EDescription bare;
  AddElement(bare, u"a");
  EXPECT_EQ(bare.FindChild(0, nullptr, &next), nullptr);
  EXPECT_EQ(next, -1);
  // A null next pointer is accepted.
  EXPECT_EQ(bare.FindChild(0, nullptr, nullptr), nullptr);
}

TEST(Description, AttributesStaySortedAndUnique) {
  EDescription node;
  node.SetAttribute(u"z", u"1");
  node.SetAttribute(u"ab", u"2");
  node.SetAttribute(u"a", u"3");
  node.SetAttribute(u"B", u"4");  // upper case sorts first
  node.SetAttribute(u"ab", u"5");  // replaced in place
  node.SetAttribute(u"n", nullptr);
  // Dump lists attributes in stored order, which is ordinal: 'B' (0x42) comes before every
  // lowercase name and "a" before "ab". A null value is stored as empty text.
  EXPECT_EQ(Dump(node), "{B=4,a=3,ab=5,n=,z=1}");
  EXPECT_EQ(Utf8(node.GetAttribute(u"ab", nullptr)), "5");
  EXPECT_EQ(Utf8(node.GetAttribute(u"missing", u"dflt")), "dflt");
  EXPECT_EQ(node.GetAttribute(u"missing", nullptr).GetLength(), 0u);
  // The default applies only to a missing name; a present empty value such as n wins over it.
  EXPECT_EQ(Utf8(node.GetAttribute(u"n", u"dflt")), "");
  node.RemoveAllAttributes();
  EXPECT_EQ(node.GetAttributeCount(), 0);
}

struct IntegerText {
  int Value;
  const char* Text;
};

class SetAttrIntegerCases : public testing::TestWithParam<IntegerText> {};

// Values from -32768 to 32768 are written in decimal. Larger magnitudes are written as eight hex
// digits and an H, with a 0 in front when the first digit is a letter: -32769 is FFFF7FFF, written
// 0FFFF7FFFH, while INT32_MIN starts with 8 and gets none.
TEST_P(SetAttrIntegerCases, WritesTextAndReadsItBack) {
  EDescription node;
  node.SetAttrInteger(u"v", GetParam().Value);
  EXPECT_EQ(Utf8(node.GetAttribute(u"v", nullptr)), GetParam().Text);
  EXPECT_EQ(node.GetAttrInteger(u"v", 7), GetParam().Value);
}

INSTANTIATE_TEST_SUITE_P(Description, SetAttrIntegerCases,
                         testing::Values(IntegerText{0, "0"}, IntegerText{-5, "-5"}, IntegerText{32768, "32768"},
                                         IntegerText{-32768, "-32768"}, IntegerText{32769, "00008001H"},
                                         IntegerText{-32769, "0FFFF7FFFH"}, IntegerText{100000, "000186A0H"},
                                         IntegerText{-1, "-1"}, IntegerText{-100000, "0FFFE7960H"}, IntegerText{INT32_MIN, "80000000H"},
                                         IntegerText{0x7FFFFFFF, "7FFFFFFFH"}));

struct ReadText {
  const char16_t* Text;  // null: the attribute is missing
  int Integer;           // GetAttrInteger with default -7
  int Hex;               // GetAttrHex with default -7
};

class AttrNumberCases : public testing::TestWithParam<ReadText> {};

TEST_P(AttrNumberCases, ReadsIntegerAndHex) {
  EDescription node;
  if (GetParam().Text) node.SetAttribute(u"v", GetParam().Text);
  // Per the table, blanks are skipped even inside the text ("1 2" is 12), and a trailing H or O
  // picks hex or octal ("1AH" is 26, "17O" is 15). Text it cannot take gives the default, such as
  // "FF" without H, "9O" or "+-1", while "12x" still reads 12.
  EXPECT_EQ(node.GetAttrInteger(u"v", -7), GetParam().Integer);
  // GetAttrHex returns the default only for a missing attribute; present text it rejects, such as
  // "-5", " +42 " or "", gives INT32_MIN. Only the last eight digits are kept, so "123456789"
  // reads 0x23456789.
  EXPECT_EQ(node.GetAttrHex(u"v", -7), GetParam().Hex);
}

INSTANTIATE_TEST_SUITE_P(Description, AttrNumberCases,
                         testing::Values(ReadText{u"12", 12, 0x12}, ReadText{u"1AH", 26, 0x1A}, ReadText{u"17O", 15, 0x17},
                                         ReadText{u"-5", -5, INT32_MIN}, ReadText{u" +42 ", 42, INT32_MIN},
                                         ReadText{u"9O", -7, 9}, ReadText{u"x1", -7, INT32_MIN},
                                         ReadText{u"FF", -7, 0xFF}, ReadText{u"", -7, INT32_MIN},
                                         ReadText{u"1f", -7, 31}, ReadText{u"1 2", 12, 0x12},
                                         ReadText{u"+-1", -7, INT32_MIN}, ReadText{u"12x", 12, 0x12},
                                         ReadText{u"123456789", 123456789, 0x23456789},
                                         ReadText{nullptr, -7, -7}));

TEST(Description, RealRoundTripsAndReadsRadixes) {
  EDescription node;
  for (double x : {0.0, 1.5, -2.25, 1234.125, 0.001}) {
    node.SetAttrReal(u"r", x);
    EXPECT_DOUBLE_EQ(node.GetAttrReal(u"r", 99.0), x) << Utf8(node.GetAttribute(u"r", nullptr));
  }
  // Fractions also take the radix suffix: 1.8H is 1 + 8/16 = 1.5 and -.4O is -4/8 = -0.5. A 9 in
  // octal, or a lone point, gives the default.
  node.SetAttribute(u"r", u"1.8H");
  EXPECT_DOUBLE_EQ(node.GetAttrReal(u"r", 99.0), 1.5);
  node.SetAttribute(u"r", u"-.4O");
  EXPECT_DOUBLE_EQ(node.GetAttrReal(u"r", 99.0), -0.5);
  node.SetAttribute(u"r", u"1.9O");
  EXPECT_DOUBLE_EQ(node.GetAttrReal(u"r", 99.0), 99.0);
  node.SetAttribute(u"r", u".");
  EXPECT_DOUBLE_EQ(node.GetAttrReal(u"r", 99.0), 99.0);
  EXPECT_DOUBLE_EQ(node.GetAttrReal(u"missing", 99.0), 99.0);
}

TEST(Description, SetAttrHexWritesEightDigits) {
  EDescription node;
  node.SetAttrHex(u"h", 0x1F);
  // SetAttrHex writes eight digits with no H suffix; a negative value is written as its 32-bit
  // two's complement, which GetAttrHex reads back as -2.
  EXPECT_EQ(Utf8(node.GetAttribute(u"h", nullptr)), "0000001F");
  node.SetAttrHex(u"h", -2);
  EXPECT_EQ(Utf8(node.GetAttribute(u"h", nullptr)), "FFFFFFFE");
  EXPECT_EQ(node.GetAttrHex(u"h", 0), -2);
}

// A derived node that counts live instances, to see the whole tree go.
class CountedDescription : public EDescription {
public:
  explicit CountedDescription(int* live) : Live(live) { ++*Live; }
  ~CountedDescription() override { --*Live; }
  // Overriding CreateInstance also makes the nodes the reader builds counted, and the count of 6
  // below depends on that.
  EDescription* CreateInstance() const override { return new CountedDescription(Live); }
  int* Live;
};

TEST(Description, DeletingRootDeletesDerivedNodes) {
  int live = 0;
  auto* root = new CountedDescription(&live);
  ASSERT_EQ(texttest::Read(*root, "<a x=\"1\"><b>t</b><c/></a><d/>", formatXML, 1), 0);
  EXPECT_EQ(live, 6);  // root, a, b, the text, c, d
  // Deleting the root must free every descendant, including those Read created, bringing live back
  // to 0.
  delete root;
  EXPECT_EQ(live, 0);
}

TEST(Description, RemoveAllChildrenDeletesThem) {
  int live = 0;
  EDescription root;
  // AppendChild takes ownership, so RemoveAllChildren has to delete both nodes, not just detach
  // them, for live to reach 0.
  root.AppendChild(new CountedDescription(&live));
  root.AppendChild(new CountedDescription(&live));
  root.RemoveAllChildren();
  EXPECT_EQ(live, 0);
  EXPECT_EQ(root.GetChildCount(), 0);
}

}  // namespace
