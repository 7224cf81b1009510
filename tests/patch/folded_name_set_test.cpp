// The name index of the uninstall log: equal exactly when CompareNoCase
// says so.
#include "patch/folded_name_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string.h"

namespace {

// Two names the set must treat as one exactly when CompareNoCase returns 0.
struct PairCase {
  std::u16string A;
  std::u16string B;
};

TEST(FoldedNameSet, AgreesWithCompareNoCase) {
  const std::vector<PairCase> cases = {
      {u"readme.txt", u"README.TXT"},
      {u"a", u"b"},
      {u"a", u"ab"},
      {u"", u""},
      {u"", u"x"},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9"},    // only ASCII letters fold
      {u"\uff41", u"\uff21"},                  // full-width letters do not
      {u"[", u"{"},                            // neighbours of the letter ranges
      {u"@", u"`"},
      {std::u16string(u"ab\0cd", 5), u"AB"},  // a zero unit ends the text
      {std::u16string(u"ab\0cd", 5), std::u16string(u"ab\0xy", 5)},
  };
  for (const PairCase& c : cases) {
    // Each char16_t is narrowed to a char here, so non-ASCII units print garbled; this only labels
    // failures.
    SCOPED_TRACE(std::string(c.A.begin(), c.A.end()) + " / " + std::string(c.B.begin(), c.B.end()));
    EFoldedNameSet set;
    // Insert gets the full length, embedded zero included, while CompareNoCase gets c_str and
    // stops at the first zero: "ab\0cd" and "AB" compare equal, and the set must agree.
    set.Insert(c.A.data(), static_cast<std::uint32_t>(c.A.size()));
    const bool equal = CompareNoCase(c.A.c_str(), c.B.c_str()) == 0;
    EXPECT_EQ(set.Contains(c.B.data(), static_cast<std::uint32_t>(c.B.size())), equal);
    set.Insert(c.B.data(), static_cast<std::uint32_t>(c.B.size()));
    // Inserting B after A must not add a second entry when the two are equal, so the count is 1
    // then and 2 otherwise.
    EXPECT_EQ(set.GetCount(), equal ? 1u : 2u);
  }
}

TEST(FoldedNameSet, NullIsTheEmptyNameAndGrowingKeepsEveryName) {
  EFoldedNameSet set;
  // A null pointer with length 0 is not found in an empty set, yet inserting it makes the empty
  // name a member.
  EXPECT_FALSE(set.Contains(nullptr, 0));
  set.Insert(nullptr, 0);
  EXPECT_TRUE(set.Contains(u"", 0));

  std::vector<std::u16string> names;
  // "file", a letter cycling a to z, then one unit from 0x3000 + i, so all 5000 names differ; with
  // the empty name that makes 5001, enough to make the set grow.
  for (int i = 0; i < 5000; ++i) names.push_back(u"file" + std::u16string(1, char16_t(u'a' + i % 26)) + char16_t(0x3000 + i));
  for (const std::u16string& name : names) set.Insert(name.data(), static_cast<std::uint32_t>(name.size()));
  EXPECT_EQ(set.GetCount(), 5001u);
  for (std::u16string name : names) {
    for (char16_t& unit : name) {
      // Only ASCII letters are raised, so "filea" plus its last unit is looked up as "FILEA" plus
      // the same unit.
      if (unit >= u'a' && unit <= u'z') unit = char16_t(unit - 32);
    }
    ASSERT_TRUE(set.Contains(name.data(), static_cast<std::uint32_t>(name.size())));
  }
  // A prefix of stored names is not itself a member.
  EXPECT_FALSE(set.Contains(u"filea", 5));
  set.Clear();
  EXPECT_EQ(set.GetCount(), 0u);
  // After Clear no earlier name is found.
  EXPECT_FALSE(set.Contains(names[0].data(), static_cast<std::uint32_t>(names[0].size())));
}

}  // namespace
