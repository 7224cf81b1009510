/*
 * Exercises ERegistryKey against a registry kept on disk: the fixture points KURA_REGISTRY at a
 * scratch directory, where each key is a directory named after its root and path and its values
 * sit in one text file called values. Keys are opened or created under a root with access flags;
 * queries fall back to a given default when the key or value is missing, and setters return 0 on
 * success and 1 on failure. Some tests reach the same data through the lower platform::Registry
 * calls to check what was actually stored, and ScopedEnvironment puts the environment back after
 * each test.
 */
#include "files/registry_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "files/scratch_directory.h"

namespace {

using kura::test::ScratchDirectory;

// The last path component is non-ASCII, so key names go through as UTF-8.
const char ProductKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ミルトゥーナ";

// Points the registry stand-in at a private directory for one test and
// restores the environment afterwards.
class ScopedEnvironment {
public:
  ScopedEnvironment(const char* name, const char* value) : Name(name) {
    // Old stays empty when the variable was unset, which keeps an unset variable apart from one
    // set to an empty string.
    if (const char* old = std::getenv(name)) Old = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // The variable is restored to its earlier value, or removed if it had none.
  ~ScopedEnvironment() {
    if (Old)
      setenv(Name.c_str(), Old->c_str(), 1);
    else
      unsetenv(Name.c_str());
  }

private:
  std::string Name;
  std::optional<std::string> Old;
};

class RegistryKeyTest : public testing::Test {
protected:
  RegistryKeyTest() : Registry("KURA_REGISTRY", Root.path().c_str()) {}

  // A key with one value of each kind the tests read.
  void MakeProductKey() {
    ERegistryKey key;
    ASSERT_EQ(key.Create(ERegistryKey::Root::LocalMachine, ProductKey, platform::KeyAllAccess), 0);
    ASSERT_EQ(key.SetString("InstallLocation", "C:\\Games\\ミルトゥーナ\\"), 0);
    ASSERT_EQ(key.SetString("Empty", ""), 0);
    ASSERT_EQ(key.SetString("DisplayVersion", "1.00"), 0);
  }

  // Root is declared before Registry, so it is built first and its path exists when Registry's
  // initializer reads it; in reverse, the variable is restored before the directory goes away.
  ScratchDirectory Root;
  ScopedEnvironment Registry;
};

TEST_F(RegistryKeyTest, MissingKeysAndClosedKeysGiveTheDefault) {
  ERegistryKey key;
  // The key was never created, so Open fails with 1 and the key stays closed.
  EXPECT_EQ(key.Open(ERegistryKey::Root::LocalMachine, ProductKey, platform::KeyAllAccess), 1);
  EXPECT_FALSE(key.IsOpen());
  const EString value = key.QueryString("InstallLocation", "none");
  EXPECT_STREQ(value.GetBuffer(), "none");
  // A closed key accepts no writes and reports 1.
  EXPECT_EQ(key.SetString("InstallLocation", "x"), 1);
  EXPECT_STREQ(key.GetClassName(), "ERegistryKey");
}

TEST_F(RegistryKeyTest, QueriesStringsAndDefaults) {
  MakeProductKey();
  ERegistryKey key;
  ASSERT_EQ(key.Open(ERegistryKey::Root::LocalMachine, ProductKey, platform::KeyAllAccess), 0);
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"InstallLocation", "C:\\Games\\ミルトゥーナ\\"},
      {"installlocation", "C:\\Games\\ミルトゥーナ\\"},  // value names ignore ASCII case
      {"Empty", ""},
      {"Missing", "default"},
  };
  // Tracing the cases: a name in a different ASCII case finds the same value, an empty value comes
  // back empty rather than as the default, and only a missing name gives "default".
  for (const Case& c : cases) {
    const EString value = key.QueryString(c.name, "default");
    EXPECT_STREQ(value.GetText(), c.expected) << c.name;
  }
}

TEST_F(RegistryKeyTest, SetStringStoresTextAndTerminator) {
  MakeProductKey();
  ERegistryKey key;
  ASSERT_EQ(key.Open(ERegistryKey::Root::LocalMachine, ProductKey, platform::KeyAllAccess), 0);
  ASSERT_EQ(key.SetString("DisplayVersion", "1.01"), 0);

  platform::RegistryHandle raw = platform::RegistryOpenKey(platform::RegistryRoot::LocalMachine, ProductKey,
                                                            platform::KeyRead);
  ASSERT_NE(raw, nullptr);
  char data[16] = {};
  std::uint32_t size = sizeof data, type = 0;
  ASSERT_TRUE(platform::RegistryQueryValue(raw, "DisplayVersion", data, &size, &type));
  EXPECT_EQ(type, platform::RegSz);
  // Five bytes are stored: the four characters of "1.01" and the terminating zero.
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::string(data, 5), std::string("1.01\0", 5));
  std::uint32_t largest = 0;
  ASSERT_TRUE(platform::RegistryQueryMaxValueDataSize(raw, &largest));
  // The largest data is the install location: sizeof its literal counts its UTF-8 bytes plus the
  // terminator, which is what was stored.
  EXPECT_EQ(largest, sizeof("C:\\Games\\ミルトゥーナ\\"));
  EXPECT_TRUE(platform::RegistryCloseKey(raw));
}

// The value's type is not examined: any data count up to the first zero.
TEST_F(RegistryKeyTest, QueryStringIsBlindToTheValueType) {
  ERegistryKey key;
  ASSERT_EQ(key.Create(ERegistryKey::Root::CurrentUser, "Software\\kura\\types", platform::KeyAllAccess), 0);
  struct Case {
    const char* name;
    std::uint32_t dword;
    const char* expected;
  } cases[] = {
      {"abc", 0x00434241, "ABC"},
      {"full", 0x44434241, "ABCD"},
      {"cut", 0x41004241, "AB"},
      {"zero", 0, ""},
  };
  // Each number is stored as four bytes, and QueryString reads them as text, low byte first as the
  // cases expect; for "cut" the bytes are 'A', 'B', 0, 'A', so the text ends at the zero as "AB",
  // and for "full" there is no zero, so the text ends with the data as "ABCD".
  for (const Case& c : cases) ASSERT_EQ(key.SetDword(c.name, c.dword), 0);
  for (const Case& c : cases) EXPECT_STREQ(key.QueryString(c.name, "default").GetText(), c.expected) << c.name;

  platform::RegistryHandle raw =
      platform::RegistryOpenKey(platform::RegistryRoot::CurrentUser, "Software\\kura\\types", platform::KeyAllAccess);
  ASSERT_NE(raw, nullptr);
  // Three bytes with no terminator still read back as "xyz", so the end of the data also ends the
  // text.
  ASSERT_TRUE(platform::RegistrySetValue(raw, "binary", platform::RegBinary, "xyz", 3));
  platform::RegistryCloseKey(raw);
  EXPECT_STREQ(key.QueryString("binary", "default").GetText(), "xyz");
}

TEST_F(RegistryKeyTest, SecondOpenReplacesTheFirst) {
  MakeProductKey();
  ERegistryKey other;
  ASSERT_EQ(other.Create(ERegistryKey::Root::LocalMachine, "SOFTWARE\\Other", platform::KeyAllAccess), 0);
  ASSERT_EQ(other.SetString("InstallLocation", "elsewhere"), 0);

  ERegistryKey key;
  ASSERT_EQ(key.Open(ERegistryKey::Root::LocalMachine, ProductKey, platform::KeyAllAccess), 0);
  // The key was created as SOFTWARE\Other; opening it by another case shows key paths ignore ASCII
  // case too, and the second open replaces the first.
  ASSERT_EQ(key.Open(ERegistryKey::Root::LocalMachine, "software\\OTHER", platform::KeyAllAccess), 0);
  EXPECT_STREQ(key.QueryString("InstallLocation", "").GetText(), "elsewhere");
  // A failed open leaves the key closed, so the earlier open does not survive it.
  EXPECT_EQ(key.Open(ERegistryKey::Root::LocalMachine, "SOFTWARE\\Absent", platform::KeyAllAccess), 1);
  EXPECT_FALSE(key.IsOpen());
  key.Close();  // closing a closed key is harmless
}

TEST_F(RegistryKeyTest, ReadOnlyAccessCannotWrite) {
  MakeProductKey();
  ERegistryKey key;
  ASSERT_EQ(key.Open(ERegistryKey::Root::LocalMachine, ProductKey, platform::KeyRead | platform::KeyWow64_32Key), 0);
  EXPECT_STREQ(key.QueryString("DisplayVersion", "").GetText(), "1.00");
  // The key was opened for reading only, so SetString returns 1 and the value keeps "1.00".
  EXPECT_EQ(key.SetString("DisplayVersion", "1.01"), 1);
  EXPECT_STREQ(key.QueryString("DisplayVersion", "").GetText(), "1.00");
}

TEST_F(RegistryKeyTest, KeyWithoutWriteRightsRefusesFullAccess) {
  // Root ignores directory permission bits, so the write-protection check below cannot fail there.
  if (geteuid() == 0) GTEST_SKIP() << "running as root: directory permissions are not enforced";
  MakeProductKey();
  const std::string directory =
      Root.path() + "/HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/ミルトゥーナ";
  // With the key directory's owner write bit removed, KeyAllAccess is refused while KeyRead still
  // opens; the bit is added back afterwards so the scratch directory can be removed.
  std::filesystem::permissions(directory, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  ERegistryKey key;
  EXPECT_EQ(key.Open(ERegistryKey::Root::LocalMachine, ProductKey, platform::KeyAllAccess), 1);
  EXPECT_EQ(key.Open(ERegistryKey::Root::LocalMachine, ProductKey, platform::KeyRead), 0);
  std::filesystem::permissions(directory, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

TEST_F(RegistryKeyTest, KeyPathsCannotLeaveTheRegistry) {
  ERegistryKey key;
  // ".." parts would lead from HKEY_LOCAL_MACHINE/SOFTWARE up to the scratch root, and "/" inside
  // a name would add a path level, so both are refused and no "escape" directory appears.
  EXPECT_EQ(key.Create(ERegistryKey::Root::LocalMachine, "SOFTWARE\\..\\..\\escape", platform::KeyAllAccess), 1);
  EXPECT_EQ(key.Create(ERegistryKey::Root::LocalMachine, "SOFTWARE\\a/b", platform::KeyAllAccess), 1);
  EXPECT_FALSE(std::filesystem::exists(Root.path() + "/escape"));
}

TEST_F(RegistryKeyTest, StandInFileIsOneTextLinePerValueAndReplacedWhole) {
  ERegistryKey key;
  ASSERT_EQ(key.Create(ERegistryKey::Root::LocalMachine, "SOFTWARE\\Format", platform::KeyAllAccess), 0);
  ASSERT_EQ(key.SetString("Two Words", "line\nbreak\\ and space"), 0);
  ASSERT_EQ(key.SetString(nullptr, "-@default"), 0);
  ASSERT_EQ(key.SetString("@", "at"), 0);
  EXPECT_STREQ(key.QueryString("Two Words", "").GetText(), "line\nbreak\\ and space");
  EXPECT_STREQ(key.QueryString("", "").GetText(), "-@default");
  EXPECT_STREQ(key.QueryString("@", "").GetText(), "at");

  const std::string directory = Root.path() + "/HKEY_LOCAL_MACHINE/SOFTWARE/Format";
  std::ifstream in(directory + "/values");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields are separated by spaces, so the space, newline and backslash inside the name and data
  // are written as \x escapes, and the terminator is written as \x00.
  EXPECT_NE(text.find("1 Two\\x20Words line\\x0abreak\\x5c\\x20and\\x20space\\x00\n"), std::string::npos) << text;
  // The default value, set with a null name, is written under the name "@", and its leading "-" is
  // escaped.
  EXPECT_NE(text.find("1 @ \\x2d@default\\x00\n"), std::string::npos) << text;
  // A value really named "@" has its name escaped so it cannot be taken for the default value.
  EXPECT_NE(text.find("1 \\x40 at\\x00\n"), std::string::npos) << text;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) files += entry.is_regular_file();
  // Exactly one regular file must remain in the key directory, so any temporary file used while
  // replacing the values file must be gone.
  EXPECT_EQ(files, 1) << "no temporary file is left behind";
}

TEST(RegistryStandIn, DefaultsUnderTheConfigDirectory) {
  ScratchDirectory config;
  // With KURA_REGISTRY unset, the registry goes under XDG_CONFIG_HOME, in kura/registry.
  ScopedEnvironment registry("KURA_REGISTRY", nullptr);
  ScopedEnvironment xdg("XDG_CONFIG_HOME", config.path().c_str());
  ERegistryKey key;
  ASSERT_EQ(key.Create(ERegistryKey::Root::LocalMachine, "SOFTWARE\\kura", platform::KeyAllAccess), 0);
  ASSERT_EQ(key.SetString("v", "1"), 0);
  EXPECT_TRUE(std::filesystem::exists(config.path() + "/kura/registry/HKEY_LOCAL_MACHINE/SOFTWARE/kura/values"));
}

}  // namespace
