#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ptr_array.h"

namespace {

int Slot[16];
void* P(int i) { return &Slot[i]; }

std::vector<void*> Items(const EPtrArray& a) {
  std::vector<void*> items;
  for (std::uint32_t i = 0; i < a.GetSize(); ++i) items.push_back(a.GetAt(i));
  return items;
}

TEST(PtrArray, GrowsByHalfItsSizeWithoutAStep) {
  EPtrArray a;
  EXPECT_STREQ(a.GetClassName(), "EPtrArray");
  struct Step {
    std::int32_t Index;
    std::uint32_t Capacity;
  } steps[] = {{0, 2}, {1, 2}, {2, 4}, {3, 4}, {4, 6}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a.Add(P(i)), steps[i].Index);
    EXPECT_EQ(a.GetCapacity(), steps[i].Capacity) << "after add " << i;
  }
  EXPECT_EQ(Items(a), (std::vector<void*>{P(0), P(1), P(2), P(3), P(4)}));
  EXPECT_EQ(a.GetAt(5), nullptr);
}

TEST(PtrArray, AStoredStepRoundsUpToTheNextMultiple) {
  EPtrArray a;
  EXPECT_TRUE(a.SetSize(3, 4));
  EXPECT_EQ(a.GetCapacity(), 4u);
  EXPECT_TRUE(a.SetSize(8));  // a full step is added to a multiple
  EXPECT_EQ(a.GetCapacity(), 12u);
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(a.GetAt(i), nullptr);
  EXPECT_TRUE(a.SetCapacity(20));
  EXPECT_EQ(a.GetCapacity(), 20u);
  EXPECT_TRUE(a.SetCapacity(2));  // below the count: ignored
  EXPECT_EQ(a.GetCapacity(), 20u);
}

TEST(PtrArray, InsertRemoveAndClipping) {
  EPtrArray a;
  a.Add(P(0));
  a.Add(P(1));
  a.InsertAt(5, P(5));
  EXPECT_EQ(Items(a), (std::vector<void*>{P(0), P(1), nullptr, nullptr, nullptr, P(5)}));
  a.InsertAt(1, P(9));
  EXPECT_EQ(Items(a), (std::vector<void*>{P(0), P(9), P(1), nullptr, nullptr, nullptr, P(5)}));

  EPtrArray b;
  for (int i = 0; i < 3; ++i) b.Add(P(i));
  b.RemoveAt(1, 10);
  EXPECT_EQ(Items(b), (std::vector<void*>{P(0)}));
  b.RemoveAt(1);  // not below the count
  b.RemoveAt(0, 0);
  EXPECT_EQ(Items(b), (std::vector<void*>{P(0)}));

  // The largest index cannot extend the array: index + 1 has no room.
  EPtrArray d;
  d.Add(P(0));
  EXPECT_FALSE(d.InsertAt(0xFFFFFFFF, P(1)));
  EXPECT_EQ(Items(d), (std::vector<void*>{P(0)}));

  EPtrArray c;
  for (int i = 0; i < 4; ++i) c.Add(P(i));
  c.RemoveAt(1, 2);
  EXPECT_EQ(Items(c), (std::vector<void*>{P(0), P(3)}));
  c.RemoveAll();
  EXPECT_EQ(c.GetSize(), 0u);
  EXPECT_EQ(c.GetCapacity(), 0u);
  EXPECT_EQ(c.GetData(), nullptr);
}

TEST(PtrArray, InsertArray) {
  EPtrArray source;
  for (int i = 10; i < 14; ++i) source.Add(P(i - 10 + 4));  // P(4)..P(7)
  struct Case {
    std::uint32_t Index, Start, Count;
    std::vector<void*> Want;
  } cases[] = {
      {1, 0, 0xFFFFFFFF, {P(0), P(4), P(5), P(6), P(7), P(1)}},
      {2, 2, 1, {P(0), P(1), P(6)}},
      {0, 3, 10, {P(7), P(0), P(1)}},
      {1, 4, 1, {P(0), P(1)}},  // start not below the other's count
  };
  for (const Case& c : cases) {
    EPtrArray a;
    a.Add(P(0));
    a.Add(P(1));
    a.InsertArray(c.Index, source, c.Start, c.Count);
    EXPECT_EQ(Items(a), c.Want) << c.Index << " " << c.Start << " " << c.Count;
  }
  EPtrArray self;
  self.Add(P(0));
  self.Add(P(1));
  self.InsertArray(1, self);
  EXPECT_EQ(Items(self), (std::vector<void*>{P(0), P(0), P(1), P(1)}));
}

// Records its destruction; optionally removes the element before it from
// its array, the way a child can unlink a sibling.
struct Tracked {
  std::string* Log;
  char Name;
  EPtrArray* Array = nullptr;
  std::uint32_t RemoveIndex = 0;
  ~Tracked() {
    *Log += Name;
    if (Array) Array->RemoveAt(RemoveIndex, 2);
  }
};

TEST(OwningPtrArray, DeletesFromLastToFirst) {
  std::string log;
  {
    EOwningPtrArray<Tracked> a;
    for (char n : std::string("abcd")) a.Add(new Tracked{&log, n});
    EXPECT_EQ(a.GetAt(2)->Name, 'c');
    EXPECT_STREQ(a.GetClassName(), "EPtrArray");
  }
  EXPECT_EQ(log, "dcba");
}

TEST(OwningPtrArray, AnElementThatShortensTheArrayIsNotVisitedTwiceOrMissed) {
  std::string log;
  Tracked* b = nullptr;
  {
    EOwningPtrArray<Tracked> a;
    for (char n : std::string("abcde")) a.Add(new Tracked{&log, n});
    // Deleting d drops d and e's slots (indices 3 and 4): the loop goes on
    // at index 2, not at a slot past the new end.
    a.GetAt(3)->Array = &a;
    a.GetAt(3)->RemoveIndex = 3;
    // Deleting c drops b and c: b is no longer the array's, so it is skipped.
    a.GetAt(2)->Array = &a;
    a.GetAt(2)->RemoveIndex = 1;
    b = a.GetAt(1);
  }
  EXPECT_EQ(log, "edca");
  delete b;
  EXPECT_EQ(log, "edcab");
}

}  // namespace
