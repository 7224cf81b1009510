// Searching and extending an uninstall log: the scanning functions on a
// document in memory, and a level's indexed form on a real file.
#include "patch/uninstall_log.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "patch/path_separator.h"
#include "core/utf8.h"
#include "files/memory_file.h"
#include "support/archive_builder.h"

namespace {

using kura::test::Bytes;

// Paths in the cases are written with '/'; the procedure's separator is the
// platform's own.
std::string Native(std::string text) {
  // On a platform whose separator is already '/', the text comes back unchanged.
  for (char& c : text) {
    if (c == '/') c = PathSeparator;
  }
  return text;
}

EWideString Wide(const std::string& utf8) { return UTF8ToUnicode(utf8.c_str()); }

std::string Utf8(const EWideString& text) {
  const EString bytes = UnicodeToUTF8(text);
  // An empty conversion yields an empty std::string without reading GetText.
  return bytes.IsEmpty() ? std::string() : std::string(bytes.GetText());
}

void Load(EDescription& root, const std::string& text) {
  auto file = kura::test::MemoryFile(Bytes(text.begin(), text.end()));
  // ASSERT inside a helper only returns from Load, so the calling test carries on with whatever
  // root holds; the log text is printed on failure.
  ASSERT_EQ(LoadUninstallLog(root, file.get()), 0) << text;
}

struct LookupCase {
  const char* Name;
  const char* Log;
  const char* Path;
  const char* Expected;  // the `id` of the node found; "" for none
};

class FindInstallDirectoryNodeTest : public testing::TestWithParam<LookupCase> {};

TEST_P(FindInstallDirectoryNodeTest, FindsTheSpecifiedNode) {
  const LookupCase& c = GetParam();
  EDescription root;
  Load(root, Native(c.Log));
  // The log and the searched path both pass through Native, so separators agree on every platform.
  const EDescription* node = FindInstallDirectoryNode(root, Wide(Native(c.Path)));
  // A missing node maps to "", the same value the cases use for none.
  const std::string found = node ? Utf8(node->GetAttribute(u"id", nullptr)) : "";
  EXPECT_EQ(found, c.Expected);
}

// The cases give the search's rules: paths compare ignoring ASCII case, the directory tag must be
// lower case while setup may be either case, and a nested node's path continues its parent's, so
// "/ga" is a prefix of "/game" and the child "me" matches the rest, while "/x" leaves "/game" and
// its leading separator is dropped before "game" matches. The search is depth first: a matching
// prefix's subtree is tried before later siblings, a fruitless one falls through to them, the
// first of equal siblings wins, and a node matching the whole path is returned before its
// children.
const LookupCase LookupCases[] = {
    {"Exact", R"(<setup><directory path="/game" id="1"/></setup>)", "/game", "1"},
    {"LowerCaseInLog", R"(<setup><directory path="/GAME" id="1"/></setup>)", "/game", "1"},
    {"NestedBelowRoot", R"(<setup><directory path="/" id="0"><directory path="game" id="1"/></directory></setup>)",
     "/game", "1"},
    {"NestedAfterSeparator", R"(<setup><directory path="/x"><directory path="game" id="1"/></directory></setup>)",
     "/x/game", "1"},
    {"PrefixWithoutSeparator", R"(<setup><directory path="/ga"><directory path="me" id="1"/></directory></setup>)",
     "/game", "1"},
    // An empty path is a prefix of everything: the path goes on unchanged
    // unless it starts with a separator, which is dropped.
    {"NoPathAttribute", R"(<setup><directory><directory path="d:/game" id="1"/></directory></setup>)", "d:/game",
     "1"},
    {"NoPathAttributeLeadingSeparator", R"(<setup><directory><directory path="game" id="1"/></directory></setup>)",
     "/game", "1"},
    {"UpperCaseDirectoryTag", R"(<setup><DIRECTORY path="/game" id="1"/></setup>)", "/game", ""},
    {"UpperCaseSetupTag", R"(<SETUP><directory path="/game" id="1"/></SETUP>)", "/game", "1"},
    {"NoSetup", R"(<other><directory path="/game" id="1"/></other>)", "/game", ""},
    {"NoMatch", R"(<setup><directory path="/games" id="1"/></setup>)", "/game", ""},
    {"PrefixSubtreeFirst",
     R"(<setup><directory path="/" id="0"><directory path="game" id="1"/></directory><directory path="/game" id="2"/></setup>)",
     "/game", "1"},
    {"LaterSiblingAfterFruitlessPrefix",
     R"(<setup><directory path="/g"><directory path="x" id="1"/></directory><directory path="/game" id="2"/></setup>)",
     "/game", "2"},
    {"FirstOfEqualSiblings", R"(<setup><directory path="/game" id="1"/><directory path="/game" id="2"/></setup>)",
     "/game", "1"},
    {"PrefixNodeItselfWhenExact",
     R"(<setup><directory path="/game" id="1"><directory path="" id="2"/></directory></setup>)", "/game", "1"},
};

// The last argument names each instance after its case, so names must stay letters, digits and
// underscores as gtest requires.
INSTANTIATE_TEST_SUITE_P(Logs, FindInstallDirectoryNodeTest, testing::ValuesIn(LookupCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The file records of the first directory node, in document order.
std::string FileRecords(const EDescription& directory) {
  std::string out;
  for (int i = 0; i < directory.GetChildCount(); ++i) {
    const EDescription* child = directory.GetChildAt(i);
    out += Utf8(child->GetTag()) + "=" + Utf8(child->GetAttribute(u"path", nullptr)) + ";";
  }
  return out;
}

struct AddCase {
  const char* Name;
  const char* Existing;  // children of the directory node
  const char* Added;     // names added, separated by '|'
  const char* Expected;  // FileRecords afterwards
};

// A name already listed is matched ignoring ASCII case only (A.TXT absorbs a.txt, full-width
// letters are not folded), only lower-case file elements count, and a match adds nothing.
const AddCase AddCases[] = {
    {"NewName", R"(<file path="a.txt"/>)", "b.txt", "file=a.txt;file=b.txt;"},
    {"ListedInUpperCase", R"(<file path="A.TXT"/>)", "a.txt", "file=A.TXT;"},
    {"UpperCaseFileTagNotMatched", R"(<FILE path="a.txt"/>)", "a.txt", "FILE=a.txt;file=a.txt;"},
    {"OtherElementsIgnored", R"(<directory path="a.txt"/>)", "a.txt", "directory=a.txt;file=a.txt;"},
    {"AddedTwice", "", "x|X|x", "file=x;"},
    {"NonAsciiNotFolded", R"(<file path="ａ"/>)", "Ａ", "file=ａ;file=Ａ;"},
};

// The scanning form and the indexed form must agree, record for record.
class AddFileEntryTest : public testing::TestWithParam<AddCase> {};

TEST_P(AddFileEntryTest, ScanningForm) {
  const AddCase& c = GetParam();
  EDescription root;
  // The directory node's path is "/d" and the existing children are inserted as written.
  Load(root, std::string("<setup><directory path=\"/d\">") + c.Existing + "</directory></setup>");
  EDescription* directory = FindInstallDirectoryNode(root, Wide(Native("/d")));
  ASSERT_NE(directory, nullptr);
  std::string names = c.Added;
  // Names are split at '|': "x|X|x" gives x, X and x; for the last piece find returns npos, and
  // substr clamps the overlong count to the end of the string.
  for (std::size_t start = 0;;) {
    const std::size_t bar = names.find('|', start);
    // Every add must return true, including one that finds the name already listed and adds
    // nothing.
    ASSERT_TRUE(AddFileEntry(*directory, Wide(names.substr(start, bar - start))));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  EXPECT_EQ(FileRecords(*directory), c.Expected);
}

TEST_P(AddFileEntryTest, IndexedFormOfALevel) {
  const AddCase& c = GetParam();
  std::string pattern = (std::filesystem::temp_directory_path() / "kura-log-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string directory = pattern;
  {
    // The log file's directory path is the temporary folder without a trailing separator.
    std::ofstream(directory + "/" + UninstallLogName)
        << "<setup><directory path=\"" << directory << "\">" << c.Existing << "</directory></setup>";
  }
  EUninstallLog log;
  // The level is the same folder with '/' appended, as passed to Open and FindDirectory.
  const EWideString level = EWideString((directory + "/").c_str());
  ASSERT_TRUE(log.Open(level).IsOk());
  // FindDirectory's own result is not checked; HasDirectoryNode tells whether the node was found.
  log.FindDirectory(level);
  ASSERT_TRUE(log.HasDirectoryNode());
  std::string names = c.Added;
  for (std::size_t start = 0;;) {
    const std::size_t bar = names.find('|', start);
    ASSERT_TRUE(log.AddFile(Wide(names.substr(start, bar - start))));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  EMemoryFile written;
  written.Create(0);
  // The records are written out and read back through LoadUninstallLog, so this form's result is
  // compared through the same loader the scanning form uses.
  ASSERT_TRUE(log.Write(written).IsOk());
  // Rewinding lets the load read from the first byte written.
  written.Seek(0, seekBegin);
  EDescription root;
  ASSERT_EQ(LoadUninstallLog(root, &written), 0);
  log.Close();
  // The folder is deleted before the lookup, which only reads the reloaded root in memory.
  std::filesystem::remove_all(directory);
  // The search uses no trailing '/', matching the path as it stands in the file.
  const EDescription* node = FindInstallDirectoryNode(root, Wide(directory));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(FileRecords(*node), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Records, AddFileEntryTest, testing::ValuesIn(AddCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
