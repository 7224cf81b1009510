/*
 * Tests the class records behind the stream interfaces: each record's name and parent link, and
 * that a minimal concrete SInputStream answers GetClassName, IsKindOf and oslDynamicCast from its
 * bases' records.
 */
#include "files/streams.h"

#include <gtest/gtest.h>

namespace {

TEST(StreamInterfaces, ClassRecordsFormTheFamilyTree) {
  struct Case {
    const OSLClassRecord* Record;
    const char* Name;
    const OSLClassRecord* Parent;
  };
  // Parents form the chain SFileInterface, SFileOpener, SObject, OSLObject; both stream interfaces
  // hang directly off OSLObject.
  const Case cases[] = {
      {&OSystem::SInputStream::ClassRecord, "OSystem::SInputStream", &OSLObject::ClassRecord},
      {&OSystem::SOutputStream::ClassRecord, "OSystem::SOutputStream", &OSLObject::ClassRecord},
      {&OSystem::SObject::ClassRecord, "OSystem::SObject", &OSLObject::ClassRecord},
      {&OSystem::SFileOpener::ClassRecord, "OSystem::SFileOpener", &OSystem::SObject::ClassRecord},
      {&OSystem::SFileInterface::ClassRecord, "OSystem::SFileInterface", &OSystem::SFileOpener::ClassRecord},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.Record->ClassName, c.Name);
    // The name is streamed along because two failing pointers alone do not say which case failed.
    EXPECT_EQ(c.Record->Parent, c.Parent) << c.Name;
  }
}

// The smallest concrete stream: answers its own and its bases' records.
class ZeroStream : public OSystem::SInputStream {
public:
  std::uint32_t Read(void*, std::uint32_t) override { return 0; }
};

TEST(StreamInterfaces, AStreamIsKindOfItsBasesOnly) {
  ZeroStream s;
  // ZeroStream declares no record of its own, so it reports the name of SInputStream.
  EXPECT_STREQ(s.GetClassName(), "OSystem::SInputStream");
  EXPECT_TRUE(s.IsKindOf(&OSLObject::ClassRecord));
  EXPECT_TRUE(s.IsKindOf(&OSystem::SInputStream::ClassRecord));
  EXPECT_FALSE(s.IsKindOf(&OSystem::SOutputStream::ClassRecord));
  // The cast goes through OSLObject* so the answer comes from the record check, and SOutputStream
  // is not among the records ZeroStream is a kind of.
  EXPECT_EQ(oslDynamicCast<OSystem::SOutputStream>(static_cast<OSLObject*>(&s)), nullptr);
}

}  // namespace
