/*
 * Tests the adapter that puts a memory file behind the OSystem file, input-stream and
 * output-stream interfaces. Reads, writes, seeks and truncation act directly on the wrapped file
 * and share its position. Type queries and casts answer for every base class from any of the
 * adapter's faces. The adapter deletes a file only when it made that file itself through
 * Duplicate.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "files/memory_file.h"
#include "files/osl_file_interface.h"

namespace {

// A memory file that counts its own destruction, to see who deletes it.
class CountedFile : public EMemoryFile {
public:
  // Deaths points at a counter owned by the test, and every copy shares it. The counter must
  // outlive every copy, because each destructor increments it.
  explicit CountedFile(int* deaths) : Deaths(deaths) {}
  ~CountedFile() override { ++*Deaths; }
  // The copy shares the same counter, so deleting the duplicate's file shows in the test's count.
  // The copy is sized with Create from the original's length.
  OSLFileObject* Duplicate() override {
    auto* copy = new CountedFile(Deaths);
    copy->Create(GetLength());
    return copy;
  }

private:
  int* Deaths;
};

TEST(SOSLFileInterface, ReadsAndWritesPassStraightThroughAtTheFilesPosition) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), 0);
  SOSLFileInterface adapter(&file);

  const char text[31] = "abcdefghijklmnopqrstuvwxyz0123";
  EXPECT_EQ(adapter.Write(text, 30), 30u);
  EXPECT_EQ(file.GetLength(), 30u);
  EXPECT_EQ(adapter.GetPosition(), 30u);

  // Seek's second argument picks the origin: 0 counts from the start here, and 2 below counts from
  // the end. On the 30-byte file, -10 from the end lands at 20.
  EXPECT_EQ(adapter.Seek(0, 0), 0u);
  char buffer[100] = {};
  EXPECT_EQ(adapter.Read(buffer, 100), 30u);
  EXPECT_EQ(std::memcmp(buffer, text, 30), 0);
  // At the end of the data, a further read returns 0 rather than failing.
  EXPECT_EQ(adapter.Read(buffer, 100), 0u);

  EXPECT_EQ(adapter.Seek(-10, 2), 20u);
  EXPECT_EQ(file.GetPosition(), 20u);
  // SetEndOfFile cuts the file at the shared position, 20, so the length drops from 30 to 20.
  EXPECT_EQ(adapter.SetEndOfFile(), 0);
  EXPECT_EQ(adapter.GetLength(), 20u);
}

TEST(SOSLFileInterface, AnswersForEveryBaseAndCastsToTheMatchingFace) {
  EMemoryFile file;
  file.Create(0);
  SOSLFileInterface adapter(&file);
  OSystem::SInputStream* input = &adapter;
  OSystem::SOutputStream* output = &adapter;
  OSystem::SFileInterface* face = &adapter;

  for (const OSLClassRecord* record :
       {&SOSLFileInterface::ClassRecord, &OSystem::SFileInterface::ClassRecord, &OSystem::SFileOpener::ClassRecord,
        &OSystem::SObject::ClassRecord, &OSLObject::ClassRecord, &OSystem::SInputStream::ClassRecord,
        &OSystem::SOutputStream::ClassRecord}) {
    EXPECT_TRUE(adapter.IsKindOf(record)) << record->ClassName;
    EXPECT_TRUE(input->IsKindOf(record)) << record->ClassName;  // from any face
  }
  EXPECT_FALSE(adapter.IsKindOf(&EMemoryFile::ClassRecord));
  EXPECT_STREQ(output->GetClassName(), "SOSLFileInterface");

  EXPECT_EQ(oslDynamicCast<OSystem::SInputStream>(static_cast<OSystem::SFileInterface*>(&adapter)), input);
  EXPECT_EQ(oslDynamicCast<OSystem::SOutputStream>(static_cast<OSystem::SFileInterface*>(&adapter)), output);
  EXPECT_EQ(oslDynamicCast<OSystem::SFileInterface>(static_cast<OSystem::SInputStream*>(&adapter)), face);
  EXPECT_EQ(oslDynamicCast<SOSLFileInterface>(static_cast<OSystem::SOutputStream*>(&adapter)), &adapter);
  // A class outside the adapter's hierarchy yields nullptr, from any face.
  EXPECT_EQ(oslDynamicCast<EMemoryFile>(static_cast<OSystem::SInputStream*>(&adapter)), nullptr);
}

TEST(SOSLFileInterface, OwnsOnlyTheFilesItMadeItself) {
  int deaths = 0;
  auto* file = new CountedFile(&deaths);
  file->Create(0);
  {
    SOSLFileInterface adapter(file);
    EXPECT_FALSE(adapter.OwnsTheFile());
    // The duplicate wraps the CountedFile copy made by Duplicate, so it owns that file and its
    // deletion counts exactly one death.
    OSystem::SFileInterface* copy = adapter.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(static_cast<SOSLFileInterface*>(copy)->OwnsTheFile());
    delete copy;
    EXPECT_EQ(deaths, 1);  // the duplicate's file went with it
  }
  EXPECT_EQ(deaths, 1);  // the caller's file outlives its adapter
  EXPECT_EQ(file->Write("x", 1), 1u);
  delete file;
  EXPECT_EQ(deaths, 2);

  EMemoryFile memory;  // no base file: no relative file can be opened
  memory.Create(0);
  SOSLFileInterface adapter(&memory);
  EXPECT_EQ(adapter.OpenRelativeFile(u"other", 0x02), nullptr);
}

}  // namespace
