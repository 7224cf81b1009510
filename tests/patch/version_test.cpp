// Versions as patches and the uninstall entry write them: what is a version,
// how they compare, and the numbers of the version resource.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "patch/product.h"
#include "patch/version.h"
#include "patch/version_check.h"

namespace {

using Numbers = std::array<std::uint16_t, 4>;

VersionNumber V(const char* text) {
  Expected<VersionNumber> version = VersionNumber::Parse(text);
  EXPECT_TRUE(version.IsOk()) << text;
  // EXPECT does not stop the test, so an unparseable text yields a default VersionNumber and the
  // checks go on.
  return version.IsOk() ? version.Take() : VersionNumber();
}

TEST(VersionNumber, ParsesOneToFourDecimalParts) {
  // The cases show how parts fill the four resource numbers: the first part goes first, the last
  // goes fourth, and middle parts fill the second and then the third, so "1.2.3" gives 1, 2, 0, 3.
  struct Case {
    const char* text;
    Numbers resource;
    const char* resourceText;
  } cases[] = {
      {"1.01", {1, 0, 0, 1}, "1, 0, 0, 1"},  // the stub's own: as patch.rc states it
      {"1.02", {1, 0, 0, 2}, "1, 0, 0, 2"},
      {"1.10", {1, 0, 0, 10}, "1, 0, 0, 10"},
      {"2", {2, 0, 0, 0}, "2, 0, 0, 0"},
      {"1.2.3", {1, 2, 0, 3}, "1, 2, 0, 3"},
      {"1.2.3.4", {1, 2, 3, 4}, "1, 2, 3, 4"},
      {"65535.0", {65535, 0, 0, 0}, "65535, 0, 0, 0"},
      {"00001.1", {1, 0, 0, 1}, "1, 0, 0, 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const VersionNumber version = V(c.text);
    // GetText keeps the text as written, leading zeros included, as "00001.1" shows.
    EXPECT_EQ(version.GetText(), c.text);
    EXPECT_EQ(version.ResourceNumbers(), c.resource);
    EXPECT_EQ(version.ResourceNumbersText(), c.resourceText);
  }
}

TEST(VersionNumber, RefusesWhatIsNoVersion) {
  // Refused are empty parts, a fifth part, any surrounding or foreign character, a part above
  // 65535, a sign, a full-width digit, and a six-digit part even when its value is zero, while
  // five digits pass in "00001.1".
  for (const char* text : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5", "v1.01", "1.01 ", " 1.01", "1,01", "65536",
                           "1.000000", "-1", "1.0a", "１.01"}) {
    SCOPED_TRACE(text);
    const Expected<VersionNumber> version = VersionNumber::Parse(text);
    ASSERT_FALSE(version.IsOk());
    EXPECT_EQ(version.GetStatus().GetCode(), StatusCode::InvalidArgument);
  }
}

TEST(VersionNumber, ComparesPartsAsNumbers) {
  // Parts compare as numbers and a missing part counts as zero, so "1.01" equals "1.1", "1.9" is
  // below "1.10" and "1.01" is below "1.01.1".
  EXPECT_EQ(V("1.01"), V("1.1"));
  EXPECT_EQ(V("1"), V("1.0.0.0"));
  EXPECT_LT(V("1.9"), V("1.10"));
  EXPECT_LT(V("1.01"), V("1.02"));
  EXPECT_LT(V("1.01"), V("1.01.1"));
  EXPECT_GT(V("2"), V("1.65535"));
  EXPECT_LT(V("0.99"), V("1.00"));
}

TEST(VersionNumber, TheStubsConstantIsAVersion) {
  EXPECT_TRUE(VersionNumber::Parse(PatchVersion).IsOk());
}

PatchVersions Patch(const char* version, const char* required = nullptr) {
  PatchVersions patch;
  patch.Version = V(version);
  // Without required, Required keeps whatever value PatchVersions starts with.
  if (required) patch.Required = V(required);
  return patch;
}

TEST(JudgeInstalledVersion, RefusesNewerAndOlderThanRequired) {
  // Without a required version, only an installed version newer than the patch is refused, and an
  // empty or unparseable one passes; with one, the installed version must parse and lie between
  // the required and the patch version inclusive.
  struct Case {
    const char* patch;
    const char* required;  // null: none
    const char* installed;
    std::optional<VersionRefusalReason> refusal;
  } cases[] = {
      {"1.01", nullptr, "1.00", std::nullopt},
      {"1.01", nullptr, "1.01", std::nullopt},  // equal applies again
      {"1.01", nullptr, "1.1", std::nullopt},   // equal by number
      {"1.01", nullptr, "1.02", VersionRefusalReason::InstalledNewer},
      {"1.9", nullptr, "1.10", VersionRefusalReason::InstalledNewer},
      {"1.01", nullptr, "", std::nullopt},          // unknown: as today
      {"1.01", nullptr, "beta", std::nullopt},
      {"1.02", "1.01", "1.01", std::nullopt},
      {"1.02", "1.01", "1.02", std::nullopt},
      {"1.02", "1.01", "1.00", VersionRefusalReason::InstalledOlder},
      {"1.02", "1.01", "1.03", VersionRefusalReason::InstalledNewer},
      {"1.02", "1.01", "", VersionRefusalReason::InstalledUnknown},
      {"1.02", "1.01", "1.0x", VersionRefusalReason::InstalledUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.patch) + " requiring " + (c.required ? c.required : "-") + ", installed '" +
                 c.installed + "'");
    const std::optional<VersionRefusal> refusal = JudgeInstalledVersion(Patch(c.patch, c.required), c.installed);
    // ASSERT keeps refusal from being dereferenced when absent, and a case without a refusal skips
    // the remaining checks.
    ASSERT_EQ(refusal.has_value(), c.refusal.has_value());
    if (!refusal) continue;
    EXPECT_EQ(refusal->Reason, *c.refusal);
    EXPECT_EQ(refusal->Installed, c.installed);
    EXPECT_EQ(refusal->Patch, c.patch);
    // The refusal carries the three texts as given, with "" when no version is required.
    EXPECT_EQ(refusal->Required, c.required ? c.required : "");
    // The texts name the versions concerned.
    const std::string reason = VersionRefusalReasonText(*refusal);
    // For an unknown installed version the text need not contain it.
    if (*c.refusal != VersionRefusalReason::InstalledUnknown) {
      EXPECT_NE(reason.find(c.installed), std::string::npos) << reason;
    }
    // A newer refusal must name the patch version and the others the required one; only cases with
    // a required version reach InstalledOlder or InstalledUnknown, so c.required is not null
    // there.
    EXPECT_NE(reason.find(*c.refusal == VersionRefusalReason::InstalledNewer ? c.patch : c.required),
              std::string::npos)
        << reason;
  }
}

}  // namespace
