/*
 * Tests the defaults of OSLFileObject's non-abstract methods through a minimal subclass, then
 * OpenRelativeFile's forwarding to a base file set with SetBaseFile, and the fixed values of the
 * mode, share and seek constants. CountingFile returns distinctive values from its overrides, so
 * the test can see that GetLargeLength, GetLargePosition and SeekLarge only widen or narrow those
 * values.
 */
#include "files/file_object.h"

#include <gtest/gtest.h>

#include <memory>

#include "files/memory_file.h"

namespace {

// The smallest file object: only the abstract slots, so that the base
// class's defaults are what is tested.
class CountingFile : public OSLFileObject {
public:
  OSLFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void*, std::uint32_t) override { return 0; }
  std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
  // The high bits set in these returns would reveal sign extension; the wide getters must
  // zero-extend them.
  std::uint32_t GetLength() override { return 0xFFFFFFF0u; }
  std::uint32_t Seek(std::int32_t offset, int origin) override {
    // Records the arguments so the test can check what SeekLarge passes down.
    LastOffset = offset;
    LastOrigin = origin;
    return 0xFFFFFFFEu;
  }
  std::uint32_t GetPosition() override { return 0x80000001u; }

  std::int32_t LastOffset = 0;
  int LastOrigin = -1;
};

TEST(FileObject, DefaultsOfTheBaseSlots) {
  CountingFile file;
  EXPECT_EQ(file.SetEndOfFile(), 1);
  EXPECT_EQ(file.GetLargeLength(), 0xFFFFFFF0u);  // widened with a zero high half
  EXPECT_EQ(file.GetLargePosition(), 0x80000001u);
  // The offset 0x5_FFFFFFFF keeps only its low 32 bits, 0xFFFFFFFF, which is -1 as an int32; the
  // result is passed through unchanged.
  EXPECT_EQ(file.SeekLarge((std::int64_t{5} << 32) | 0xFFFFFFFF, seekEnd), 0xFFFFFFFEu);
  EXPECT_EQ(file.LastOffset, -1);  // the low 32 bits
  EXPECT_EQ(file.LastOrigin, seekEnd);
  EXPECT_EQ(file.OpenRelativeFile(u"x", modeRead), nullptr);
  EXPECT_EQ(file.GetAttributes(), 0u);
  EXPECT_STREQ(file.GetClassName(), "OSLFileObject");
}

// A base file that answers relative opens with a memory file.
class Opener : public CountingFile {
public:
  OSLFileObject* OpenRelativeFile(const char16_t* name, std::uint32_t flags) override {
    LastName = name;
    LastFlags = flags;
    // The caller owns the new file; the test holds it in a unique_ptr.
    auto* file = new EMemoryFile;
    file->Create(0);
    return file;
  }
  std::u16string LastName;
  std::uint32_t LastFlags = 0;
};

TEST(FileObject, RelativeOpensGoToTheBaseFile) {
  Opener base;
  CountingFile file;
  // Without a base file the default returns null, as the previous test shows; with one, it
  // forwards the name and flags unchanged.
  file.SetBaseFile(&base);
  std::unique_ptr<OSLFileObject> opened(file.OpenRelativeFile(u"name.bin", modeRead | shareRead));
  ASSERT_NE(opened, nullptr);
  EXPECT_STREQ(opened->GetClassName(), "EMemoryFile");
  EXPECT_EQ(base.LastName, u"name.bin");
  EXPECT_EQ(base.LastFlags, modeRead | shareRead);
}

TEST(FileObject, FlagAndOriginValues) {
  // The mode and share values are distinct bits that callers combine, for example modeRead |
  // shareRead = 0x12.
  EXPECT_EQ(modeCreate, 0x01u);
  EXPECT_EQ(modeRead, 0x02u);
  EXPECT_EQ(modeWrite, 0x04u);
  EXPECT_EQ(shareRead, 0x10u);
  EXPECT_EQ(shareWrite, 0x20u);
  EXPECT_EQ(seekBegin, 0);
  EXPECT_EQ(seekCurrent, 1);
  EXPECT_EQ(seekEnd, 2);
}

}  // namespace
