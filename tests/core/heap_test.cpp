/*
 * Checks the general heap, the stack heap and the region layer through both the public calls and
 * the internal headers: field offsets, how blocks are carved, merged, moved and zero-filled, when
 * requests get regions of their own, and how the region chain is ordered, cached and released. The
 * Heap fixture points the global Script at its own Recorded record and installs a message-box hook
 * that answers from it, so out-of-memory questions never reach a real dialog. TearDown resets
 * every process-wide setting a test may change: commit failures, the no-memory hook, the global
 * flag, both output hooks and the table switch. Without that reset one failing test would carry
 * its state into the next. Most tests end with CheckHeapConsistency, which returns an empty string
 * when the heap's structure holds together. The later tests build twin heaps, one with tables and
 * one without, and require both to make the same choices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/heap.h"
#include "core/heap_internal.h"
#include "core/heap_region_index.h"
#include "core/heap_tables.h"
#include "platform/debug_output.h"
#include "platform/memory.h"
#include "platform/message_box.h"

namespace {

using namespace heap_internal;

// Picks between the two expected values in each layout table: a 4-byte pointer means the 32-bit
// header layout, anything else the layout with 8-byte pointers.
constexpr bool Is32Bit = sizeof(void*) == 4;

// Lets std::unique_ptr end a heap through oslHeapDestroy, so a test that stops at a failed ASSERT
// still gives its heap back.
struct HeapDeleter {
  void operator()(OSLHeapRegion* heap) const { oslHeapDestroy(heap); }
};
using HeapHandle = std::unique_ptr<OSLHeapRegion, HeapDeleter>;

// Zero for the sizes asks for the defaults; the fresh-region test shows 0 and 0 becoming a 0x10000
// region with a 0x10000 grow size. The handle is null when oslHeapCreate fails, so callers check
// it before use.
HeapHandle MakeHeap(std::size_t initial = 0, std::size_t grow = 0, std::uint32_t flags = 0, OSLHeap parent = nullptr) {
  return HeapHandle(oslHeapCreate(initial, grow, flags, parent));
}

// Byte view of any pointer, for address arithmetic; const is cast away so tests can also write
// payloads and header images through it.
unsigned char* At(const void* p) { return const_cast<unsigned char*>(static_cast<const unsigned char*>(p)); }

// Half-open range test: a pointer equal to the region's start counts as inside, and one equal to
// start plus RegionSize does not.
bool Inside(const OSLHeapRegion* region, const void* p) {
  return At(p) >= At(region) && At(p) < At(region) + region->RegionSize;
}

// A block's header sits directly below its payload, so stepping back BlockHeaderSize bytes (8 or
// 16) reaches its size field and back link.
BlockHeader* Header(const void* p) { return reinterpret_cast<BlockHeader*>(At(p) - BlockHeaderSize); }

// Follows Next from the heap's main region to null, so the main region counts; a heap with no
// extra regions gives 1.
int RegionCount(OSLHeap heap) {
  int n = 0;
  for (OSLHeapRegion* r = heap; r; r = r->Next) ++n;
  return n;
}

// The same walk as RegionCount, keeping the pointers in chain order so tests can compare whole
// orderings.
std::vector<OSLHeapRegion*> Regions(OSLHeap heap) {
  std::vector<OSLHeapRegion*> regions;
  for (OSLHeapRegion* r = heap; r; r = r->Next) regions.push_back(r);
  return regions;
}

// Records what the out-of-memory machinery is asked, and answers from a script.
struct OutOfMemoryScript {
  // ScriptedHook picks its answer by how many calls it has recorded; once that count passes the
  // list's end, the last answer is reused.
  std::vector<int> HookAnswers;  // per attempt; the last repeats
  // The attempt numbers the heap passed to the hook, in call order; the tests expect them to count
  // up from 0.
  std::vector<int> Attempts;
  // Answers handed out by successive message boxes; like the hook answers, the last one repeats.
  std::vector<int> BoxAnswers;
  // Number of boxes shown; a test expecting no dialog checks that this stays 0.
  int Boxes = 0;
  // Caption, text and buttons keep only the most recent box's request.
  std::string Caption;
  std::string Text;
  platform::MessageButtons Buttons = platform::MessageButtons::Ok;
};
// The hooks are plain functions with no context of their own, so they reach the script through
// this global; SetUp points it at the fixture's Recorded and TearDown clears it.
OutOfMemoryScript* Script = nullptr;

// Assigning the result to Recorded replaces every field, including the recorded attempts and the
// box count, so each case starts from zero.
OutOfMemoryScript Scripted(std::vector<int> hookAnswers, std::vector<int> boxAnswers) {
  OutOfMemoryScript script;
  script.HookAnswers = std::move(hookAnswers);
  script.BoxAnswers = std::move(boxAnswers);
  return script;
}

// Records the attempt, then answers at index min(calls - 1, answers - 1); with answers {0, 6, 7}
// the third call returns 7, and with {6} every call returns 6.
int ScriptedHook(int attempt) {
  Script->Attempts.push_back(attempt);
  std::size_t i = std::min(Script->Attempts.size() - 1, Script->HookAnswers.size() - 1);
  return Script->HookAnswers[i];
}

// Keeps the request's caption, text and buttons, then answers with entry min(Boxes, size - 1):
// with {AnswerFailed, AnswerYes} the first box gets AnswerFailed and every later box AnswerYes.
int ScriptedBox(const platform::MessageBoxRequest& request, void*) {
  Script->Caption = request.Caption;
  Script->Text = request.Text;
  Script->Buttons = request.Buttons;
  std::size_t i = std::min<std::size_t>(Script->Boxes, Script->BoxAnswers.size() - 1);
  ++Script->Boxes;
  return Script->BoxAnswers[i];
}

// The context is a std::string owned by the test; each piece of debug output is appended, so one
// string holds a whole dump.
void CollectOutput(const char* text, void* context) { *static_cast<std::string*>(context) += text; }

// Fixture shared by every test in this file; the out-of-memory machinery and the output hooks are
// process-wide, so all setup and cleanup of them happens here.
class Heap : public ::testing::Test {
protected:
  // By default every box answers No, so an out-of-memory question a test did not expect ends in
  // failure instead of endless retries.
  void SetUp() override {
    Script = &Recorded;
    Recorded.BoxAnswers = {platform::AnswerNo};
    platform::SetMessageBoxHook(ScriptedBox, nullptr);
  }
  // Each reset undoes a setting some test changes; tables are switched back on because MakeTwins
  // turns them off while building its second heap.
  void TearDown() override {
    platform::FailRegionCommits(0);
    oslHeapHookNoMemory(nullptr);
    oslHeapSetGlobalFlag(0);
    platform::SetMessageBoxHook(nullptr, nullptr);
    platform::SetDebugOutputHook(nullptr, nullptr);
    SetHeapTablesEnabled(true);
    Script = nullptr;
  }
  // The script the hooks read and write; tests replace it whole with Scripted when they need other
  // answers.
  OutOfMemoryScript Recorded;
};

// --- Layout --------------------------------------------------------------------

// Every header field at its offset: the 32-bit layout (an 80-byte region
// header, 8-byte block headers, a 32-byte stack heap header), or the same
// order with 8-byte pointers and a 40-byte lock.
TEST_F(Heap, HeaderFieldsSitAtTheirOffsets) {
  // Offset is what this build measures; Offset32 and Offset64 are what the two layouts require.
  struct Field {
    const char* Name;
    std::size_t Offset, Offset32, Offset64;
  };
  // The region header's fields run in one order in both layouts, so only the widths differ; the
  // tables pointer sits in the padding before the end of the region header.
  const Field fields[] = {
      {"next region", offsetof(OSLHeapRegion, Next), 0, 0},
      {"previous region", offsetof(OSLHeapRegion, Previous), 4, 8},
      {"free-list head", offsetof(OSLHeapRegion, FreeHead), 8, 16},
      {"free bytes", offsetof(OSLHeapRegion, FreeBytes), 12, 24},
      {"largest-free bound", offsetof(OSLHeapRegion, LargestFree), 16, 28},
      {"grow size", offsetof(OSLHeapRegion, GrowSize), 20, 32},
      {"last region", offsetof(OSLHeapRegion, Last), 24, 40},
      {"flags", offsetof(OSLHeapRegion, Flags), 28, 48},
      {"region size", offsetof(OSLHeapRegion, RegionSize), 32, 52},
      {"reference count", offsetof(OSLHeapRegion, ReferenceCount), 36, 56},
      {"parent heap", offsetof(OSLHeapRegion, Parent), 40, 64},
      {"parent block", offsetof(OSLHeapRegion, ParentBlock), 44, 72},
      {"lock", offsetof(OSLHeapRegion, Lock), 48, 80},
      {"tables, in the padding", offsetof(OSLHeapRegion, Tables), 72, 120},
      {"region header", RegionHeaderSize, 80, 128},
      {"first payload", FirstPayloadOffset, 88, 144},
      {"block size and flags", offsetof(BlockHeader, SizeAndFlags), 0, 0},
      {"previous block", offsetof(BlockHeader, Previous), 4, 8},
      {"block header", BlockHeaderSize, 8, 16},
      {"previous free", offsetof(FreeLinks, PreviousFree), 0, 0},
      {"next free", offsetof(FreeLinks, NextFree), 4, 8},
      {"stack: next region", offsetof(OSLStackHeapRegion, Next), 0, 0},
      {"stack: current region", offsetof(OSLStackHeapRegion, Current), 4, 8},
      {"stack: grow size", offsetof(OSLStackHeapRegion, GrowSize), 8, 16},
      {"stack: data", offsetof(OSLStackHeapRegion, Data), 12, 24},
      {"stack: capacity", offsetof(OSLStackHeapRegion, Capacity), 16, 32},
      {"stack: used", offsetof(OSLStackHeapRegion, Used), 20, 40},
      {"stack header", StackHeaderSize, 32, 48},
  };
  // Each field is compared on its own and named in the message, so a single moved field is
  // reported by name.
  for (const Field& f : fields) EXPECT_EQ(f.Offset, Is32Bit ? f.Offset32 : f.Offset64) << f.Name;
}

TEST_F(Heap, FreshRegionOffersOneFreeBlockBehindTheHeaders) {
  // The first payload lies one region header plus one block header from the region's start: 80 + 8
  // = 88, or 128 + 16 = 144.
  EXPECT_EQ(FirstPayloadOffset, Is32Bit ? 88u : 144u);
  EXPECT_EQ(BlockHeaderSize, Is32Bit ? 8u : 16u);

  // Initial and Grow go to oslHeapCreate; Size and GrowSize are the region size and grow size
  // expected back.
  struct Case {
    std::size_t Initial, Grow, Size, GrowSize;
  };
  // Zero sizes give 0x10000 for both; an initial 5000 comes out as 0x2000 while the grow size
  // 0x3000 is kept; an initial 4096 stays 4096 and a zero grow size still becomes 0x10000.
  for (Case c : {Case{0, 0, 0x10000, 0x10000}, Case{5000, 0x3000, 0x2000, 0x3000}, Case{4096, 0, 4096, 0x10000}}) {
    HeapHandle heap = MakeHeap(c.Initial, c.Grow);
    ASSERT_TRUE(heap);
    EXPECT_EQ(heap->RegionSize, c.Size);
    EXPECT_EQ(heap->GrowSize, c.GrowSize);
    EXPECT_EQ(heap->ReferenceCount, 1);
    // A fresh region is one free block covering everything past the headers, so the free total and
    // the largest-free bound both equal RegionSize - FirstPayloadOffset.
    EXPECT_EQ(heap->FreeBytes, c.Size - FirstPayloadOffset);
    EXPECT_EQ(heap->LargestFree, c.Size - FirstPayloadOffset);
    // The free block's header follows the region header directly, which puts its payload at
    // FirstPayloadOffset.
    EXPECT_EQ(At(heap->FreeHead), At(heap.get()) + RegionHeaderSize);
    // The size field holds the payload in SizeUnit units, with all flag bits set for this first
    // block.
    EXPECT_EQ(heap->FreeHead->SizeAndFlags, FlagBits | (c.Size - FirstPayloadOffset) / SizeUnit);
    EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
  }
}

// Each request rounds up to a whole granule of 8 or 16 bytes; a request of 0 still gets one
// granule.
TEST_F(Heap, RequestsAreRoundedToTheGranule) {
  struct Case {
    std::size_t Request, Length32, Length64;
  };
  HeapHandle heap = MakeHeap();
  // In the 32-bit layout 13 becomes 16 and 17 becomes 24; in the 64-bit layout 17 becomes 32 and
  // 1000 becomes 1008.
  for (Case c : {Case{0, 8, 16}, Case{1, 8, 16}, Case{13, 16, 16}, Case{16, 16, 16}, Case{17, 24, 32},
                 Case{1000, 1000, 1008}}) {
    void* p = oslHeapAllocate(heap.get(), c.Request, 0);
    ASSERT_NE(p, nullptr);
    // oslHeapGetLength is called with a null heap here and elsewhere; the length comes from the
    // block's own header.
    EXPECT_EQ(oslHeapGetLength(nullptr, p), static_cast<std::ptrdiff_t>(Is32Bit ? c.Length32 : c.Length64))
        << c.Request;
    // Every payload address is a multiple of Granule, because headers and payloads are both whole
    // granules.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % Granule, 0u);
  }
  EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
}

// Allocation carves from the high end of the free block, so the first block ends where the region
// ends and each later one lies just below.
TEST_F(Heap, BlocksAreCarvedFromTheTopOfTheFirstBlock) {
  HeapHandle heap = MakeHeap();
  const std::uint32_t freeBefore = heap->FreeBytes;
  void* a = oslHeapAllocate(heap.get(), 40, 0);
  void* b = oslHeapAllocate(heap.get(), 8, 0);
  const std::size_t lengthA = oslHeapGetLength(nullptr, a);
  const std::size_t lengthB = oslHeapGetLength(nullptr, b);
  // The first block's payload ends exactly at the region's last byte.
  EXPECT_EQ(At(a) + lengthA, At(heap.get()) + heap->RegionSize);
  // The second block's payload ends one header below the first block's payload, that header being
  // the first block's.
  EXPECT_EQ(At(b) + lengthB + BlockHeaderSize, At(a));
  // Each carve costs its payload plus a header: with 40 and 8 bytes in the 32-bit layout the free
  // total drops by 40 + 8 + 2 * 8 = 64.
  EXPECT_EQ(heap->FreeBytes, freeBefore - lengthA - lengthB - 2 * BlockHeaderSize);
  // The last-block mark went to the first carved block.
  EXPECT_TRUE(Header(a)->SizeAndFlags & LastBit);
  EXPECT_FALSE(Header(b)->SizeAndFlags & LastBit);
  // Previous links run downward in address: a points back to b, and b back to the free first block
  // it was cut from.
  EXPECT_EQ(Header(a)->Previous, Header(b));
  EXPECT_EQ(Header(b)->Previous, heap->FreeHead);
  EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
}

// --- Freeing -------------------------------------------------------------------

TEST_F(Heap, AdjacentFreesMergeAndCountTheHeaderBack) {
  // The free total of a fresh region; once every block is freed the heap must come back to exactly
  // this figure.
  HeapHandle heap = MakeHeap();
  const std::uint32_t empty = heap->RegionSize - FirstPayloadOffset;
  void* a = oslHeapAllocate(heap.get(), 64, 0);
  void* b = oslHeapAllocate(heap.get(), 64, 0);  // right below a
  void* c = oslHeapAllocate(heap.get(), 64, 0);  // right below b
  const std::uint32_t before = heap->FreeBytes;

  // b's neighbours are both live, so nothing merges: only its payload goes back and its header
  // stays in use.
  oslHeapFree(heap.get(), b, 0);
  EXPECT_EQ(heap->FreeBytes, before + 64);
  // A freed block is no longer live, so its length reads as -1.
  EXPECT_EQ(oslHeapGetLength(nullptr, b), -1);
  // a merges into the free b below it, so a's header becomes free space too: the gain is 64 + 64 +
  // BlockHeaderSize over the figure before either free.
  oslHeapFree(heap.get(), a, 0);
  EXPECT_EQ(heap->FreeBytes, before + 128 + BlockHeaderSize);
  // The merged block keeps b's header and takes over a's last-block mark; its size is 128 +
  // BlockHeaderSize in SizeUnit units.
  EXPECT_EQ(Header(b)->SizeAndFlags, MarkerBit | LastBit | FreeBit | (128 + BlockHeaderSize) / SizeUnit);
  EXPECT_EQ(CheckHeapConsistency(heap.get()), "");

  // The last live block joins both the first block and the merged pair.
  oslHeapFree(heap.get(), c, 0);
  // Freeing c joins the first block below it and the merged pair above it, giving back one free
  // block the size of a fresh region.
  EXPECT_EQ(heap->FreeBytes, empty);
  EXPECT_EQ(heap->FreeHead->SizeAndFlags, FlagBits | empty / SizeUnit);
  EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
}

// Freeing, measuring or reallocating anything that is not a live block's payload must change
// nothing in the region.
TEST_F(Heap, PointersThatAreNotLiveBlocksAreIgnored) {
  HeapHandle heap = MakeHeap();
  void* live = oslHeapAllocate(heap.get(), 32, 0);
  void* freed = oslHeapAllocate(heap.get(), 32, 0);
  oslHeapAllocate(heap.get(), 32, 0);  // keeps `freed` a block of its own
  oslHeapFree(heap.get(), freed, 0);
  // A zeroed stack buffer whose would-be header carries none of the block marks; it lies outside
  // the heap entirely.
  alignas(16) unsigned char unmarked[64] = {};
  // The payload address of the region's first free block, which is not a live block.
  void* firstBlock = At(heap->FreeHead) + BlockHeaderSize;

  // A byte copy of the whole region, compared after each bad call to show that not one byte was
  // written.
  const std::vector<unsigned char> image(At(heap.get()), At(heap.get()) + heap->RegionSize);
  // In turn: an address one byte into a live block, a fake block outside the heap, an already
  // freed block, and the free first block.
  for (void* p : {static_cast<void*>(At(live) + 1), static_cast<void*>(unmarked + BlockHeaderSize), freed, firstBlock}) {
    oslHeapFree(heap.get(), p, 0);
    EXPECT_EQ(oslHeapGetLength(nullptr, p), -1);
    EXPECT_EQ(oslHeapReallocate(heap.get(), p, 100, 0), nullptr);
    EXPECT_EQ(std::memcmp(image.data(), heap.get(), image.size()), 0);
  }
  // A null pointer is ignored as well, and its length reads as -1.
  oslHeapFree(heap.get(), nullptr, 0);
  EXPECT_EQ(oslHeapGetLength(nullptr, nullptr), -1);
  EXPECT_EQ(std::memcmp(image.data(), heap.get(), image.size()), 0);
  EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
}

// --- Large blocks ----------------------------------------------------------------

TEST_F(Heap, HalfTheGrowSizeGetsARegionOfItsOwn) {
  // Request is the allocation size; OwnRegion says whether it must end up in a region of its own.
  struct Case {
    std::size_t Request;
    bool OwnRegion;
  };
  // With a 0x10000 grow size the boundary is 0x8000; 0x7FF8 (0x7FF0 where
  // the granule is 16) stays in the main region.
  for (Case c : {Case{0x8000, true}, Case{0x8000 - Granule, false}, Case{0x20000, true}}) {
    HeapHandle heap = MakeHeap();
    void* p = oslHeapAllocate(heap.get(), c.Request, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(RegionCount(heap.get()), c.OwnRegion ? 2 : 1) << c.Request;
    if (c.OwnRegion) {
      OSLHeapRegion* region = heap->Next;
      EXPECT_EQ(region->FreeHead, nullptr);
      // The large region's size is the request plus LargeRegionRounding, rounded down to a whole
      // page.
      EXPECT_EQ(region->RegionSize, AlignDown(c.Request + LargeRegionRounding, PageSize));
      const std::size_t length = oslHeapGetLength(nullptr, p);
      EXPECT_GE(length, c.Request);
      // The payload is the whole region minus LargeRegionOverhead; in the 32-bit layout that
      // overhead is 128 bytes.
      EXPECT_EQ(length, region->RegionSize - LargeRegionOverhead);
      if (Is32Bit) {
        EXPECT_EQ(region->RegionSize - length, 128u);
      }
      // As in the main region, the payload ends at the region's last byte.
      EXPECT_EQ(At(p) + length, At(region) + region->RegionSize);
      // Large payloads meet a stricter alignment, LargeBlockAlign, than the granule.
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % LargeBlockAlign, 0u);
    } else {
      EXPECT_TRUE(Inside(heap.get(), p));
    }
    EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
    oslHeapFree(heap.get(), p, 0);
    EXPECT_EQ(RegionCount(heap.get()), 1);  // a large-block region goes back at once
    EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
  }
}

// A 0x9000 block is large under a 0x10000 grow size; shrinking it to 200 moves it into the main
// region, shrinking it to 0x2000 keeps it where it is.
TEST_F(Heap, ShrinkingALargeBlockMovesOnlyWhenSmall) {
  struct Case {
    std::size_t NewSize;
    bool Moves;
  };
  for (Case c : {Case{200, true}, Case{0x2000, false}}) {
    HeapHandle heap = MakeHeap();
    auto* p = static_cast<unsigned char*>(oslHeapAllocate(heap.get(), 0x9000, 0));
    ASSERT_NE(p, nullptr);
    // A position-dependent pattern, so content shifted by a copy would be caught as well as
    // content lost.
    for (std::size_t i = 0; i < 0x9000; ++i) p[i] = static_cast<unsigned char>(i * 7);
    const std::ptrdiff_t length = oslHeapGetLength(nullptr, p);
    auto* q = static_cast<unsigned char*>(oslHeapReallocate(heap.get(), p, c.NewSize, 0));
    ASSERT_NE(q, nullptr);
    if (c.Moves) {
      EXPECT_TRUE(Inside(heap.get(), q));
      EXPECT_EQ(RegionCount(heap.get()), 1);
    } else {
      // Kept in place, the block keeps its full large-region length; it is not trimmed.
      EXPECT_EQ(q, p);
      EXPECT_EQ(oslHeapGetLength(nullptr, q), length);
      EXPECT_EQ(RegionCount(heap.get()), 2);
    }
    // Whether moved or not, every byte up to the new size must still hold the pattern.
    for (std::size_t i = 0; i < c.NewSize; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7)) << i;
    EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
  }
}

// --- Reallocation ------------------------------------------------------------------

TEST_F(Heap, ReallocateTakesEveryPathAndKeepsTheContent) {
  // Top is the first block carved, at the highest address; Middle is the 128-byte block just below
  // it, so Top is Middle's follower.
  enum Target { Middle, Top };
  struct Case {
    const char* Name;
    std::size_t TopSize;
    bool FreeTop;
    Target Block;
    std::size_t NewSize;
    bool Moves;
    std::size_t Length32, Length64;
    bool AbsorbsHeader;  // the follower's header became payload
  };
  // Tracing the absorbing case in the 32-bit layout: the freed top block offers 256 bytes plus its
  // 8-byte header, so Middle grows to 128 + 8 + 256 = 392; in the 64-bit layout it grows to 128 +
  // 16 + 256 = 400.
  const Case cases[] = {
      {"grow taking part of the free follower", 256, true, Middle, 192, false, 192, 192, false},
      {"grow absorbing the free follower", 256, true, Middle, 328, false, 392, 400, true},
      {"grow past a live follower", 256, false, Middle, 300, true, 304, 304, false},
      {"shrink into the free follower", 256, true, Middle, 64, false, 64, 64, false},
      {"shrink before a live follower", 256, false, Middle, 64, false, 128, 128, false},
      {"same rounded size", 256, false, Middle, 125, false, 128, 128, false},
      {"shrink the last block to 256 or less", 512, false, Top, 200, true, 200, 208, false},
      {"shrink the last block to a sixteenth of the grow size", 0x3000, false, Top, 0x1000, true, 0x1000, 0x1000, false},
      {"shrink the last block, still large", 0x3000, false, Top, 0x1800, false, 0x3000, 0x3000, false},
  };
  // Each case builds a fresh heap laid out the same way, so the paths do not interfere.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HeapHandle heap = MakeHeap();
    void* top = oslHeapAllocate(heap.get(), c.TopSize, 0);
    void* middle = oslHeapAllocate(heap.get(), 128, 0);
    // A third block below Middle, so Middle never has a free block beneath it and only its
    // follower matters.
    oslHeapAllocate(heap.get(), 128, 0);
    if (c.FreeTop) oslHeapFree(heap.get(), top, 0);
    auto* block = static_cast<unsigned char*>(c.Block == Top ? top : middle);
    const std::size_t oldLength = oslHeapGetLength(nullptr, block);
    // Fills the whole old length, not just the request, so content is checked up to the smaller of
    // old length and new size.
    for (std::size_t i = 0; i < oldLength; ++i) block[i] = static_cast<unsigned char>(i * 13 + 5);
    const std::uint32_t freeBefore = heap->FreeBytes;

    auto* result = static_cast<unsigned char*>(oslHeapReallocate(heap.get(), block, c.NewSize, 0));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result != block, c.Moves);
    EXPECT_EQ(oslHeapGetLength(nullptr, result), static_cast<std::ptrdiff_t>(Is32Bit ? c.Length32 : c.Length64));
    for (std::size_t i = 0; i < std::min(oldLength, c.NewSize); ++i) {
      ASSERT_EQ(result[i], static_cast<unsigned char>(i * 13 + 5)) << i;
    }
    if (!c.Moves) {
      // In place: whatever the block gained or gave up came from or went to the free follower.
      const std::size_t newLength = oslHeapGetLength(nullptr, result);
      // In place, bytes only move between the block and its follower: with absorption at 32 bits,
      // freeBefore + 128 equals (freeBefore - 256) + 392 - 8, the absorbed header being the 8.
      EXPECT_EQ(freeBefore + oldLength, heap->FreeBytes + newLength - (c.AbsorbsHeader ? BlockHeaderSize : 0));
    }
    EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
  }
}

// A null pointer makes reallocation a plain allocation: 40 bytes stays 40 in the 32-bit layout and
// becomes 48 in the 64-bit one.
TEST_F(Heap, ReallocateOfNullAllocates) {
  HeapHandle heap = MakeHeap();
  void* p = oslHeapReallocate(heap.get(), nullptr, 40, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(oslHeapGetLength(nullptr, p), 40 + (Is32Bit ? 0 : 8));
  EXPECT_TRUE(Inside(heap.get(), p));
}

// --- Zero-fill --------------------------------------------------------------------

bool AllZero(const void* p, std::size_t from, std::size_t to) {
  // Tests the half-open byte range from from to to; an empty range counts as all zero.
  for (std::size_t i = from; i < to; ++i) {
    if (At(p)[i] != 0) return false;
  }
  return true;
}

// Zero-fill may come from the heap's flags, the call's flags or the global flag; with None the new
// bytes must keep the old 0xAA.
TEST_F(Heap, ZeroFillClearsNewAndGrownBytes) {
  enum Source { None, HeapFlag, CallFlag, GlobalFlag };
  for (Source source : {None, HeapFlag, CallFlag, GlobalFlag}) {
    SCOPED_TRACE(source);
    // Each source is switched on for its own pass only, and the global flag is set every pass so
    // that it is cleared again for the others.
    HeapHandle heap = MakeHeap(0, 0, source == HeapFlag ? oslHeapZeroFill : 0);
    const std::uint32_t flags = source == CallFlag ? oslHeapZeroFill : 0;
    oslHeapSetGlobalFlag(source == GlobalFlag ? oslHeapZeroFill : 0);
    const bool zeroed = source != None;

    // Dirty the top of the region, then take it again.
    void* dirty = oslHeapAllocate(heap.get(), 1024, 0);
    // Dirty bytes left in the free space; because carving starts at the top, the next allocations
    // reuse exactly these bytes.
    std::memset(dirty, 0xAA, 1024);
    oslHeapFree(heap.get(), dirty, 0);
    // top takes the highest bytes again and block the bytes just below, both over the 0xAA
    // pattern.
    void* top = oslHeapAllocate(heap.get(), 256, flags);
    void* block = oslHeapAllocate(heap.get(), 64, flags);
    EXPECT_EQ(AllZero(top, 0, 256), zeroed);
    EXPECT_EQ(AllZero(block, 0, 64), zeroed);

    // Grow in place twice: into part of the free follower, then over all of it.
    std::memset(top, 0xAA, 256);
    // Freeing top makes block's follower free, so the following reallocations can grow in place.
    oslHeapFree(heap.get(), top, 0);
    // The first size takes part of the free follower and the second, per the comment above, covers
    // the rest of it.
    for (std::size_t size : {164, 320}) {
      const std::size_t before = oslHeapGetLength(nullptr, block);
      ASSERT_EQ(oslHeapReallocate(heap.get(), block, size, flags), block);
      const std::size_t after = oslHeapGetLength(nullptr, block);
      EXPECT_GE(after, size);
      // Only the bytes gained beyond the old length are checked, since the earlier ones hold the
      // 0x55 written next.
      EXPECT_EQ(AllZero(block, before, after), zeroed) << size;
      // Refilling the whole block ensures the next grow's zero bytes can only come from clearing.
      std::memset(block, 0x55, after);
    }
    // A block that stays in place on shrinking is cleared from the requested
    // size to its end (`other` sits right below `block`, so it stays).
    void* other = oslHeapAllocate(heap.get(), 200, 0);
    // 200 bytes becomes 200 or 208; all of it is dirtied so that the clearing below is visible.
    std::memset(other, 0x55, 200);
    ASSERT_EQ(oslHeapReallocate(heap.get(), other, 100, flags), other);
    // The block keeps its old length on this shrink, and the bytes from 100 to its end must be
    // cleared when zero-fill applies.
    EXPECT_EQ(oslHeapGetLength(nullptr, other), Is32Bit ? 200 : 208);
    EXPECT_EQ(AllZero(other, 100, oslHeapGetLength(nullptr, other)), zeroed);
    EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
  }
}

// --- Out of memory ----------------------------------------------------------------

// A heap whose main region cannot hold 0x2000 bytes, so that such a request
// needs a new region from the system.
HeapHandle SmallHeap(std::uint32_t flags = 0) { return MakeHeap(PageSize, 0, flags); }
// Larger than what a one-page main region can hold, so serving it needs a region committed from
// the system.
constexpr std::size_t NeedsNewRegion = 0x2000;

// Failures is how many region commits fail in a row, Answers what the hook returns per call,
// Attempts the numbers it must be called with.
TEST_F(Heap, OutOfMemoryHookDecidesWhetherToTryAgain) {
  struct Case {
    int Failures;
    std::vector<int> Answers;
    bool Succeeds;
    std::vector<int> Attempts;
  };
  // As traced here, answers 0 and 6 lead to another try and 1 and 7 end in failure; with three
  // failures and {0, 6, 7} the third call stops it.
  const Case cases[] = {
      {1, {1}, false, {0}},
      {1, {0}, true, {0}},
      {2, {6}, true, {0, 1}},
      {3, {0, 6, 7}, false, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    HeapHandle heap = SmallHeap();
    Recorded = Scripted(c.Answers, {platform::AnswerYes});
    oslHeapHookNoMemory(ScriptedHook);
    // Makes the next Failures commits fail; it is reset to 0 straight after the allocation so
    // later steps can commit.
    platform::FailRegionCommits(c.Failures);
    void* p = oslHeapAllocate(heap.get(), NeedsNewRegion, 0);
    platform::FailRegionCommits(0);
    EXPECT_EQ(p != nullptr, c.Succeeds);
    EXPECT_EQ(Recorded.Attempts, c.Attempts);
    // With a hook installed the decision is the hook's alone, so no box is shown even though the
    // box would answer Yes.
    EXPECT_EQ(Recorded.Boxes, 0);
    // A failed attempt must not leave a half-made region in the chain.
    EXPECT_EQ(RegionCount(heap.get()), c.Succeeds ? 2 : 1);
    EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
  }

  // Creating a heap follows the same rule.
  Recorded = Scripted({1}, {platform::AnswerYes});
  platform::FailRegionCommits(1);
  // A heap that cannot commit its first region is null, after one hook call whose answer 1 ended
  // it.
  EXPECT_EQ(oslHeapCreate(0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(Recorded.Attempts, std::vector<int>{0});
}

// The no-dialog flag, from any of its three sources, fails a request at the first failed commit;
// no hook is installed in this test.
TEST_F(Heap, NoDialogFlagFailsAtOnceWithoutAHook) {
  enum Source { HeapFlag, CallFlag, GlobalFlag };
  for (Source source : {HeapFlag, CallFlag, GlobalFlag}) {
    HeapHandle heap = SmallHeap(source == HeapFlag ? oslHeapNoDialog : 0);
    oslHeapSetGlobalFlag(source == GlobalFlag ? oslHeapNoDialog : 0);
    const std::uint32_t flags = source == CallFlag ? oslHeapNoDialog : 0;
    // One commit fails; without the flag the fixture's box would be asked, so Boxes staying 0
    // shows the flag was honoured.
    platform::FailRegionCommits(1);
    EXPECT_EQ(oslHeapAllocate(heap.get(), NeedsNewRegion, flags), nullptr) << source;
    platform::FailRegionCommits(1);
    EXPECT_EQ(oslHeapAllocate(heap.get(), 0x10000, flags), nullptr) << source;  // a large-block region
    // With commits working again the same heap serves the request, so the failures left it usable.
    platform::FailRegionCommits(0);
    EXPECT_EQ(Recorded.Boxes, 0);
    EXPECT_NE(oslHeapAllocate(heap.get(), NeedsNewRegion, flags), nullptr);
  }
}

// With no hook the heap asks through the message box; Yes, or a box that failed to show, leads to
// another try.
TEST_F(Heap, OutOfMemoryQuestionRetriesOnYesOrAFailedBox) {
  struct Case {
    int Failures;
    std::vector<int> Answers;
    bool Succeeds;
    int Boxes;
  };
  // With five failures and answers {Yes, No} the first box retries, the second commit fails too,
  // and the second box ends it.
  const Case cases[] = {
      {1, {platform::AnswerNo}, false, 1},
      {1, {platform::AnswerYes}, true, 1},
      {2, {platform::AnswerFailed, platform::AnswerYes}, true, 2},
      {5, {platform::AnswerYes, platform::AnswerNo}, false, 2},
  };
  for (const Case& c : cases) {
    HeapHandle heap = SmallHeap();
    // The empty hook list is never read, because TearDown removed the hook and this test installs
    // none.
    Recorded = Scripted({}, c.Answers);
    platform::FailRegionCommits(c.Failures);
    void* p = oslHeapAllocate(heap.get(), NeedsNewRegion, 0);
    platform::FailRegionCommits(0);
    EXPECT_EQ(p != nullptr, c.Succeeds);
    EXPECT_EQ(Recorded.Boxes, c.Boxes);
    // Checked after every case, so each one shows the same caption, text and Yes/No buttons.
    EXPECT_EQ(Recorded.Caption, "◆ OSL メモリアロケーション ◆");
    EXPECT_EQ(Recorded.Text,
              "メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放してください。\n"
              "メモリ確保を再実行しますか？");
    EXPECT_EQ(Recorded.Buttons, platform::MessageButtons::YesNo);
  }
}

// Sizes the headers cannot express fail at once: neither the hook nor the box is asked, and no
// region is added.
TEST_F(Heap, SizesBeyondTheHeaderFieldFailWithoutAsking) {
  HeapHandle heap = MakeHeap();
  // Both the hook and the box would retry, so if either were consulted the recorded attempts or
  // box count would show it.
  Recorded = Scripted({1}, {platform::AnswerYes});
  oslHeapHookNoMemory(ScriptedHook);
  // A live block whose content and length must survive every refused reallocation.
  auto* live = static_cast<unsigned char*>(oslHeapAllocate(heap.get(), 24, 0));
  std::memset(live, 0x3C, 24);
  const std::size_t huge = static_cast<std::size_t>(-1);
  // MaxPayload itself is refused as well as values above it; huge - 3 is a size whose rounding
  // would overflow, and the last is one past what the size field can count.
  for (std::size_t size : {MaxPayload + 1, MaxPayload, huge, huge - 3, std::size_t{SizeMask} * SizeUnit + 1}) {
    EXPECT_EQ(oslHeapAllocate(heap.get(), size, 0), nullptr) << size;
    EXPECT_EQ(oslHeapReallocate(heap.get(), live, size, 0), nullptr) << size;
    // A refused reallocation leaves the length at 24 or 32 and the 0x3C content unchanged.
    EXPECT_EQ(oslHeapGetLength(nullptr, live), Is32Bit ? 24 : 32);
    EXPECT_TRUE(std::all_of(live, live + 24, [](unsigned char b) { return b == 0x3C; }));
  }
  // Heap creation refuses an initial or grow size that is too large; the stack heap does the same.
  EXPECT_EQ(oslHeapCreate(huge, 0, 0, nullptr), nullptr);
  EXPECT_EQ(oslHeapCreate(0, huge, 0, nullptr), nullptr);
  EXPECT_EQ(oslHeapCreate(MaxRegionSize + 1, 0, 0, nullptr), nullptr);
  EXPECT_EQ(oslStackHeapCreate(huge, 0, 0), nullptr);
  EXPECT_TRUE(Recorded.Attempts.empty());
  EXPECT_EQ(Recorded.Boxes, 0);
  EXPECT_EQ(RegionCount(heap.get()), 1);
  EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
}

// --- Reports ------------------------------------------------------------------------

std::string Hex(const void* p) {
  // At least eight uppercase hex digits, matching the addresses in the dump lines; longer
  // addresses print in full.
  char text[32];
  std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return text;
}

// The dump lists live blocks from the lowest address up, at most Limit of them, each with its
// length and its first 16 bytes.
TEST_F(Heap, DumpReportsLiveBlocksInAddressOrderUpToTheLimit) {
  HeapHandle heap = MakeHeap();
  void* a = oslHeapAllocate(heap.get(), 16, 0);
  void* b = oslHeapAllocate(heap.get(), 16, 0);
  void* c = oslHeapAllocate(heap.get(), 48, 0);
  // Allocated and freed again, so it must not appear in the dump.
  void* gone = oslHeapAllocate(heap.get(), 16, 0);
  oslHeapFree(heap.get(), gone, 0);
  for (int i = 0; i < 16; ++i) {
    At(a)[i] = static_cast<unsigned char>(0xA0 + i);
    At(b)[i] = static_cast<unsigned char>(0xB0 + i);
    At(c)[i] = static_cast<unsigned char>(0x0C * i);
  }
  const std::string heading = "OSL の解放されていないメモリブロックがあります\n";
  // c lies lowest because it was carved last, so it comes first; only 16 of its 48 bytes are
  // shown.
  const std::string lineC = "block " + Hex(c) + "H (48 bytes) : 00 0C 18 24 30 3C 48 54 60 6C 78 84 90 9C A8 B4\n";
  const std::string lineB = "block " + Hex(b) + "H (16 bytes) : B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF\n";
  const std::string lineA = "block " + Hex(a) + "H (16 bytes) : A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF\n";
  struct Case {
    int Limit;
    std::string Expected;
  };
  // A limit of 2 drops a; a limit of 0 prints nothing, not even the heading.
  for (const Case& x : {Case{2, heading + lineC + lineB}, Case{100, heading + lineC + lineB + lineA}, Case{0, ""}}) {
    std::string output;
    platform::SetDebugOutputHook(CollectOutput, &output);
    oslHeapDump(heap.get(), x.Limit);
    EXPECT_EQ(output, x.Expected) << x.Limit;
  }
  for (void* p : {a, b, c}) oslHeapFree(heap.get(), p, 0);
  std::string output;
  platform::SetDebugOutputHook(CollectOutput, &output);
  oslHeapDump(heap.get(), 100);
  // A heap with no live blocks prints nothing, heading included.
  EXPECT_EQ(output, "");
}

// oslGetGlobalHeap makes the heap on its first call and returns the same one after; a null heap
// argument means that heap.
TEST_F(Heap, GlobalHeapIsMadeOnFirstUseAndReportedWhenFreed) {
  OSLHeap global = oslGetGlobalHeap();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(oslGetGlobalHeap(), global);
  void* p = oslHeapAllocate(nullptr, 24, 0);
  EXPECT_TRUE(Inside(global, p));
  std::memset(p, 0x11, 24);
  const std::uint32_t freeBytes = global->FreeBytes;
  // An allocate-free pair must leave the free total exactly where it was.
  oslHeapFree(nullptr, oslHeapAllocate(nullptr, 8, 0), 0);
  EXPECT_EQ(global->FreeBytes, freeBytes);

  std::string output;
  platform::SetDebugOutputHook(CollectOutput, &output);
  oslFreeGlobalHeap();
  // Freeing the global heap dumps the block still live; 24 bytes read as 32 in the 64-bit layout.
  EXPECT_EQ(output, "OSL の解放されていないメモリブロックがあります\nblock " + Hex(p) + "H (" +
                        (Is32Bit ? "24" : "32") + " bytes) : 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11\n");
  output.clear();
  oslFreeGlobalHeap();  // none left: nothing happens
  // After being freed the global heap can be made again on demand.
  OSLHeap again = oslGetGlobalHeap();
  ASSERT_NE(again, nullptr);
  oslFreeGlobalHeap();
  EXPECT_EQ(output, "");
}

TEST_F(Heap, VerifyChainFindsBrokenLinks) {
  // With a one-page grow size each 0x1000 request gets its own region, giving the main region plus
  // three.
  HeapHandle heap = MakeHeap(PageSize, PageSize);
  for (int i = 0; i < 3; ++i) oslHeapAllocate(heap.get(), 0x1000, 0);  // three large-block regions
  std::vector<OSLHeapRegion*> r = Regions(heap.get());
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(oslVerifyHeapChain(heap.get()), 0);

  struct Case {
    OSLHeapRegion** Field;
    OSLHeapRegion* Broken;
  };
  // The damage in turn: a Previous link skipping a region, a wrong Last, a Next looping back to
  // the main region, and a Next skipping a region.
  for (Case c : {Case{&r[2]->Previous, r[0]}, Case{&heap->Last, r[2]}, Case{&r[3]->Next, heap.get()},
                 Case{&r[1]->Next, r[3]}}) {
    OSLHeapRegion* saved = *c.Field;
    *c.Field = c.Broken;
    // Each break is reported as 1, and restoring the saved link brings the result back to 0.
    EXPECT_EQ(oslVerifyHeapChain(heap.get()), 1);
    *c.Field = saved;
    EXPECT_EQ(oslVerifyHeapChain(heap.get()), 0);
  }
}

// --- Region chain -------------------------------------------------------------------

TEST_F(Heap, RegionsAreOrderedCachedAndReleased) {
  HeapHandle heap = MakeHeap(PageSize, PageSize);  // requests of 0x800 and more are large
  constexpr std::size_t Half = 0x700;               // two fit in a region
  // 0x900 is over half the grow size, so this block gets a large-block region, which stays at the
  // chain's end.
  void* large = oslHeapAllocate(heap.get(), 0x900, 0);
  std::vector<void*> blocks;
  // The main region takes blocks 0 and 1; each later pair needs a new region, which goes in right
  // after the main region.
  for (int i = 0; i < 8; ++i) blocks.push_back(oslHeapAllocate(heap.get(), Half, 0));
  // main, then the normal regions newest first, the large-block region last
  std::vector<OSLHeapRegion*> r = Regions(heap.get());
  ASSERT_EQ(r.size(), 5u);
  EXPECT_TRUE(Inside(r[4], large));
  EXPECT_TRUE(Inside(r[3], blocks[2]) && Inside(r[3], blocks[3]));
  EXPECT_TRUE(Inside(r[1], blocks[6]) && Inside(r[1], blocks[7]));
  EXPECT_EQ(CheckHeapConsistency(heap.get()), "");

  // A region that gains free space moves ahead of a fuller one.
  oslHeapFree(heap.get(), blocks[2], 0);
  // Freeing blocks[2] gives r[3] free space, so it moves ahead of the fuller r[2].
  EXPECT_EQ(Regions(heap.get()), (std::vector<OSLHeapRegion*>{r[0], r[1], r[3], r[2], r[4]}));
  // Empty, it becomes the cached region at the front.
  oslHeapFree(heap.get(), blocks[3], 0);
  // With both its blocks freed, r[3] is empty and moves to just after the main region.
  EXPECT_EQ(Regions(heap.get()), (std::vector<OSLHeapRegion*>{r[0], r[3], r[1], r[2], r[4]}));
  // A second empty region takes its place; the older one goes back.
  oslHeapFree(heap.get(), blocks[4], 0);
  oslHeapFree(heap.get(), blocks[5], 0);
  // r[2] empties next and takes the cached place, and r[3] is released from the chain.
  EXPECT_EQ(Regions(heap.get()), (std::vector<OSLHeapRegion*>{r[0], r[2], r[1], r[4]}));
  EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
  // The main region is never moved or released.
  oslHeapFree(heap.get(), blocks[0], 0);
  oslHeapFree(heap.get(), blocks[1], 0);
  oslHeapFree(heap.get(), large, 0);
  // The large block's region goes at once; r[2] stays cached, and Last tracks the new tail r[1].
  EXPECT_EQ(Regions(heap.get()), (std::vector<OSLHeapRegion*>{r[0], r[2], r[1]}));
  EXPECT_EQ(heap->Last, r[1]);
  EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
}

TEST_F(Heap, SubHeapsLiveInsideTheirParent) {
  HeapHandle parent = MakeHeap();
  // A child heap's region is carved from a block of its parent, so its memory lies inside the
  // parent's region.
  OSLHeap child = oslHeapCreate(0x2000, 0x2000, 0, parent.get());
  ASSERT_NE(child, nullptr);
  // The child's region holds a reference on the parent, raising its count from 1 to 2.
  EXPECT_EQ(parent->ReferenceCount, 2);
  EXPECT_EQ(child->Parent, parent.get());
  EXPECT_EQ(child->RegionSize, 0x2000u);
  EXPECT_TRUE(Inside(parent.get(), child));
  // The child region is aligned to RegionAlign, so the parent block holding it is at least that
  // much larger than 0x2000.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(child) % RegionAlign, 0u);
  EXPECT_GE(oslHeapGetLength(nullptr, child->ParentBlock), static_cast<std::ptrdiff_t>(0x2000 + RegionAlign));

  // More than the child holds: a region from the parent, sized to the
  // request rather than the grow size; no large-block region for a sub-heap.
  void* big = oslHeapAllocate(child, 0x3000, 0);
  // Bigger than the child's region can hold; since a sub-heap gets no large-block region, this
  // goes to an ordinary region taken from the parent.
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(RegionCount(child), 2);
  EXPECT_NE(child->Next->FreeHead, nullptr);
  // That region is the request plus NewRegionSlack rounded up to a page, not the child's grow
  // size.
  EXPECT_EQ(child->Next->RegionSize, AlignUp(0x3000 + NewRegionSlack, PageSize));
  EXPECT_TRUE(Inside(parent.get(), child->Next));
  // Every region the child takes from the parent adds one to the parent's count.
  EXPECT_EQ(parent->ReferenceCount, 3);
  EXPECT_EQ(CheckHeapConsistency(child), "");
  EXPECT_EQ(CheckHeapConsistency(parent.get()), "");

  // Emptied, that region stays cached in the child.
  oslHeapFree(child, big, 0);
  // The emptied region stays cached in the child's chain, so the parent's count stays at 3.
  EXPECT_EQ(RegionCount(child), 2);
  EXPECT_EQ(parent->ReferenceCount, 3);

  // The parent outlives its own destruction while the child holds regions.
  OSLHeap parentHandle = parent.release();
  // Destroying the parent only drops its own reference, leaving 2 held by the child's regions, so
  // it stays usable.
  oslHeapDestroy(parentHandle);
  EXPECT_EQ(parentHandle->ReferenceCount, 2);
  void* small = oslHeapAllocate(child, 100, 0);
  ASSERT_NE(small, nullptr);
  std::memset(small, 1, 100);
  EXPECT_EQ(CheckHeapConsistency(parentHandle), "");
  oslHeapDestroy(child);  // returns both regions; the parent goes with the last
}

// --- Locking ------------------------------------------------------------------------

TEST_F(Heap, ConcurrentCallsAreSerialisedByTheHeapLock) {
  // The 0x8000 grow size makes the threads add regions, so chain changes race with ordinary
  // allocation.
  HeapHandle heap = MakeHeap(0, 0x8000);
  // Each thread keeps up to 40 blocks filled with its own seed byte; a byte of another thread's
  // seed on free would mean two callers shared memory.
  auto work = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<unsigned char*, std::size_t>> live;
    for (int i = 0; i < 4000; ++i) {
      // Allocates on about two calls in three while fewer than 40 blocks are live, and frees the
      // newest block otherwise.
      if (live.size() < 40 && rng() % 3 != 0) {
        std::size_t size = 1 + rng() % 600;
        auto* p = static_cast<unsigned char*>(oslHeapAllocate(heap.get(), size, 0));
        ASSERT_NE(p, nullptr);
        std::memset(p, static_cast<int>(seed), size);
        live.emplace_back(p, size);
      } else if (!live.empty()) {
        auto [p, size] = live.back();
        live.pop_back();
        ASSERT_TRUE(std::all_of(p, p + size, [&](unsigned char b) { return b == static_cast<unsigned char>(seed); }));
        oslHeapFree(heap.get(), p, 0);
      }
    }
    // Whatever is still live at the end is freed, so the heap must come back to empty.
    for (auto [p, size] : live) oslHeapFree(heap.get(), p, 0);
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t <= 4; ++t) threads.emplace_back(work, t);
  // The heap's lock is recursive and can hold several calls together.
  oslHeapLock(heap.get());
  oslHeapLock(heap.get());
  void* p = oslHeapAllocate(heap.get(), 64, 0);
  oslHeapFree(heap.get(), p, 0);
  oslHeapUnlock(heap.get());
  oslHeapUnlock(heap.get());
  // After every thread has finished, nothing may be left allocated.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
  // All blocks freed, the main region is one free block again.
  EXPECT_EQ(heap->FreeBytes, heap->RegionSize - FirstPayloadOffset);
}

// --- Stress -------------------------------------------------------------------------

unsigned char PatternByte(std::uint32_t seed, std::size_t i) { return static_cast<unsigned char>(seed + i * 31); }

TEST_F(Heap, RandomOperationsAgreeWithAShadowModel) {
  HeapHandle heap = MakeHeap(PageSize * 4, PageSize * 4);  // requests from 0x2000 get their own region
  struct Live {
    unsigned char* Pointer;
    std::size_t Size;
    std::uint32_t Seed;
  };
  std::vector<Live> live;
  // A fixed seed, so any failing step repeats exactly.
  std::mt19937 rng(20261215);
  // About 70 in 100 sizes fall in 0 to 256, 25 in 257 to 0x17FF + 257, and 5 in 0x1800 to 0x4FFF,
  // the last reaching the separate-region size.
  auto randomSize = [&]() -> std::size_t {
    std::uint32_t kind = rng() % 100;
    if (kind < 70) return rng() % 257;
    if (kind < 95) return 257 + rng() % 0x1800;
    return 0x1800 + rng() % 0x3800;
  };
  auto fill = [](const Live& b, std::size_t from) {
    for (std::size_t i = from; i < b.Size; ++i) b.Pointer[i] = PatternByte(b.Seed, i);
  };
  auto intact = [](const Live& b, std::size_t upTo) {
    for (std::size_t i = 0; i < upTo; ++i) {
      if (b.Pointer[i] != PatternByte(b.Seed, i)) return false;
    }
    return true;
  };
  std::size_t peakRegions = 0;
  for (int step = 0; step < 40000; ++step) {
    const std::uint32_t op = rng() % 100;
    // About one call in eight asks for zero-fill.
    const std::uint32_t flags = rng() % 8 == 0 ? oslHeapZeroFill : 0;
    // Past 2500 live blocks every step frees, keeping the live set bounded.
    const bool mustFree = live.size() > 2500;
    if (live.empty() || (op < 50 && !mustFree)) {
      Live b{nullptr, randomSize(), static_cast<std::uint32_t>(rng())};
      b.Pointer = static_cast<unsigned char*>(oslHeapAllocate(heap.get(), b.Size, flags));
      ASSERT_NE(b.Pointer, nullptr);
      // The length may exceed the request because of rounding, never fall short of it.
      ASSERT_GE(oslHeapGetLength(nullptr, b.Pointer), static_cast<std::ptrdiff_t>(b.Size));
      if (flags) {
        // A zero-filled block is clear over its whole length, rounding included.
        ASSERT_TRUE(AllZero(b.Pointer, 0, oslHeapGetLength(nullptr, b.Pointer)));
      }
      fill(b, 0);
      live.push_back(b);
    } else if (op < 80 || mustFree) {
      std::size_t i = rng() % live.size();
      ASSERT_TRUE(intact(live[i], live[i].Size)) << step;
      oslHeapFree(heap.get(), live[i].Pointer, 0);
      // Swap-remove: the last entry replaces the freed one, so the order of live blocks changes.
      live[i] = live.back();
      live.pop_back();
    } else {
      Live& b = live[rng() % live.size()];
      const std::size_t newSize = randomSize();
      // Taken before the call, since afterwards the old pointer may no longer be a block.
      const std::size_t oldLength = oslHeapGetLength(nullptr, b.Pointer);
      auto* moved = static_cast<unsigned char*>(oslHeapReallocate(heap.get(), b.Pointer, newSize, flags));
      ASSERT_NE(moved, nullptr);
      // Updated before the checks, so the model follows the block even when it moved.
      b.Pointer = moved;
      ASSERT_TRUE(intact(b, std::min(b.Size, newSize))) << step;
      ASSERT_GE(oslHeapGetLength(nullptr, moved), static_cast<std::ptrdiff_t>(newSize));
      // Only the bytes past the old length are checked for zero, and only when the block grew.
      if (flags && newSize > oldLength) {
        ASSERT_TRUE(AllZero(moved, oldLength, newSize)) << step;
      }
      // Bytes up to the smaller size are already correct; fill rewrites the pattern only past
      // them.
      const std::size_t kept = std::min(b.Size, newSize);
      b.Size = newSize;
      fill(b, kept);
    }
    // The full checks cost a walk over the whole heap, so they run every 500 steps.
    if (step % 500 == 0) {
      ASSERT_EQ(CheckHeapConsistency(heap.get()), "") << step;
      ASSERT_EQ(oslVerifyHeapChain(heap.get()), 0);
      peakRegions = std::max<std::size_t>(peakRegions, RegionCount(heap.get()));
    }
  }
  EXPECT_GT(peakRegions, 64u);  // enough regions for the address table and a long chain table
  for (const Live& b : live) {
    ASSERT_TRUE(intact(b, b.Size));
    oslHeapFree(heap.get(), b.Pointer, 0);
  }
  EXPECT_EQ(CheckHeapConsistency(heap.get()), "");
  EXPECT_LE(RegionCount(heap.get()), 2);  // the main region and at most one cached region
  // With all blocks freed the main region is whole again, as when it was made.
  EXPECT_EQ(heap->FreeBytes, heap->RegionSize - FirstPayloadOffset);
}

// The heap's tables only save time: the same requests on two heaps, one made
// with tables and one without (which walks the chain and every free list),
// must pick the same blocks and leave the same bounds after every call.
struct TwinHeaps {
  // Heap made with tables switched on.
  HeapHandle Tabled;
  // Heap made with tables switched off; its Tables pointer stays null.
  HeapHandle Walked;
};

// The switch is read when a heap is created, so turning it off only around the second creation
// gives one heap of each kind.
TwinHeaps MakeTwins(std::size_t initial, std::size_t grow) {
  TwinHeaps twins{MakeHeap(initial, grow), nullptr};
  SetHeapTablesEnabled(false);
  twins.Walked = MakeHeap(initial, grow);
  SetHeapTablesEnabled(true);
  return twins;
}

// Where `p` lies: the region's place in the chain and the offset in it.
std::pair<int, std::ptrdiff_t> Position(OSLHeap heap, const void* p) {
  // The region's index in the chain and the offset within it; a pointer in no region, such as
  // null, gives {-1, 0}. Equal results on the twins mean both picked the same block.
  int i = 0;
  for (OSLHeapRegion* r = heap; r; r = r->Next, ++i) {
    if (Inside(r, p)) return {i, At(p) - At(r)};
  }
  return {-1, 0};
}

// Each region's free total and largest-free bound, in chain order, so the twins can be compared
// whole after each call.
std::vector<std::pair<std::uint32_t, std::uint32_t>> RegionFigures(OSLHeap heap) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> figures;
  for (OSLHeapRegion* r = heap; r; r = r->Next) figures.emplace_back(r->FreeBytes, r->LargestFree);
  return figures;
}

TEST_F(Heap, TablesChooseTheSameBlocksAsWalking) {
  TwinHeaps heaps = MakeTwins(PageSize * 4, PageSize * 4);
  ASSERT_NE(heaps.Tabled->Tables, nullptr);
  ASSERT_EQ(heaps.Walked->Tables, nullptr);
  std::vector<std::pair<void*, void*>> live;
  std::mt19937 rng(7);
  std::size_t peakRegions = 0;
  for (int step = 0; step < 12000; ++step) {
    const std::uint32_t op = rng() % 100;
    const std::uint32_t kind = rng() % 16;
    // About 1 in 16 sizes is 0x2000 or more, taking a region of its own; 2 in 16 are middle sizes
    // and the rest 1 to 256.
    const std::size_t size = kind == 0 ? 0x2000 + rng() % 0x2000 : kind < 3 ? 257 + rng() % 0x1800 : 1 + rng() % 256;
    // Allocates on 55 in 100 steps while under 1500 blocks are live.
    if (live.empty() || (op < 55 && live.size() < 1500)) {
      void* a = oslHeapAllocate(heaps.Tabled.get(), size, 0);
      void* b = oslHeapAllocate(heaps.Walked.get(), size, 0);
      ASSERT_EQ(Position(heaps.Tabled.get(), a), Position(heaps.Walked.get(), b)) << step;
      live.emplace_back(a, b);
    } else if (op < 90) {
      std::size_t i = rng() % live.size();
      oslHeapFree(heaps.Tabled.get(), live[i].first, 0);
      oslHeapFree(heaps.Walked.get(), live[i].second, 0);
      live[i] = live.back();
      live.pop_back();
    } else {
      auto& [a, b] = live[rng() % live.size()];
      a = oslHeapReallocate(heaps.Tabled.get(), a, size, 0);
      b = oslHeapReallocate(heaps.Walked.get(), b, size, 0);
      ASSERT_EQ(Position(heaps.Tabled.get(), a), Position(heaps.Walked.get(), b)) << step;
    }
    // Compared after every step, so the first step where the bounds diverge is the one reported.
    ASSERT_EQ(RegionFigures(heaps.Tabled.get()), RegionFigures(heaps.Walked.get())) << step;
    if (step % 300 == 0) {
      ASSERT_EQ(CheckHeapConsistency(heaps.Tabled.get()), "") << step;
      peakRegions = std::max<std::size_t>(peakRegions, RegionCount(heaps.Tabled.get()));
    }
  }
  EXPECT_GT(peakRegions, 16u);  // enough regions for the address table
  // With enough regions the tabled heap has built its address table.
  EXPECT_NE(heaps.Tabled->Tables->Addresses, nullptr);
  for (auto [a, b] : live) {
    oslHeapFree(heaps.Tabled.get(), a, 0);
    oslHeapFree(heaps.Walked.get(), b, 0);
  }
  EXPECT_EQ(RegionFigures(heaps.Tabled.get()), RegionFigures(heaps.Walked.get()));
  EXPECT_EQ(CheckHeapConsistency(heaps.Tabled.get()), "");
}

// Regions come and go in an order that moves every entry of the chain table,
// past the table's first capacity.
TEST_F(Heap, ChainTableFollowsAGrowingAndShrinkingChain) {
  // With one-page regions two blocks of 0x700 fit in each, so 600 blocks need about 300 regions,
  // past 256.
  TwinHeaps heaps = MakeTwins(PageSize, PageSize);  // two blocks of 0x700 per region
  std::vector<std::pair<void*, void*>> live;
  for (int i = 0; i < 600; ++i) {
    live.emplace_back(oslHeapAllocate(heaps.Tabled.get(), 0x700, 0), oslHeapAllocate(heaps.Walked.get(), 0x700, 0));
    ASSERT_EQ(Position(heaps.Tabled.get(), live.back().first), Position(heaps.Walked.get(), live.back().second)) << i;
  }
  EXPECT_GT(RegionCount(heaps.Tabled.get()), 256);
  std::mt19937 rng(11);
  // Freeing in random order empties regions all over the chain, moving and removing entries
  // throughout the table.
  std::shuffle(live.begin(), live.end(), rng);
  for (std::size_t i = 0; i < live.size(); ++i) {
    oslHeapFree(heaps.Tabled.get(), live[i].first, 0);
    oslHeapFree(heaps.Walked.get(), live[i].second, 0);
    ASSERT_EQ(RegionFigures(heaps.Tabled.get()), RegionFigures(heaps.Walked.get())) << i;
    // Every third free a small block is allocated, and both heaps must serve it from the same
    // region and offset.
    if (i % 3 == 0) {
      // Refill now and then, from whichever region comes first.
      void* a = oslHeapAllocate(heaps.Tabled.get(), 0x300, 0);
      void* b = oslHeapAllocate(heaps.Walked.get(), 0x300, 0);
      ASSERT_EQ(Position(heaps.Tabled.get(), a), Position(heaps.Walked.get(), b)) << i;
    }
    if (i % 50 == 0) {
      ASSERT_EQ(CheckHeapConsistency(heaps.Tabled.get()), "") << i;
    }
  }
  EXPECT_EQ(CheckHeapConsistency(heaps.Tabled.get()), "");
}

// A free list longer than its record holds is walked, and recorded again once
// it has shrunk; a region too large for the record is always walked. Either
// way the choices are the walk's.
TEST_F(Heap, LongFreeListsAndLargeRegionsAreWalkedWithTheSameResult) {
  // A main region of exactly MaxRecordedRegion still has a record; one twice that size is never
  // recorded.
  for (std::size_t initial : {MaxRecordedRegion, 2 * MaxRecordedRegion}) {
    SCOPED_TRACE(initial);
    TwinHeaps heaps = MakeTwins(initial, 0);
    // A reference into the tabled heap, so the checks below see the record as the calls change it.
    const RegionRecord& record = heaps.Tabled->Tables->MainRecord;
    EXPECT_EQ(record.Recordable, initial <= MaxRecordedRegion);
    std::vector<std::pair<void*, void*>> blocks;
    // Three times as many 8-byte blocks as the record has slots, packed together with nothing
    // between them.
    for (int i = 0; i < 3 * static_cast<int>(RecordSlots); ++i) {
      blocks.emplace_back(oslHeapAllocate(heaps.Tabled.get(), 8, 0), oslHeapAllocate(heaps.Walked.get(), 8, 0));
    }
    // Every other block freed: none can merge, so the list outgrows the record.
    for (std::size_t i = 0; i < blocks.size(); i += 2) {
      // Only even blocks are freed; their live odd neighbours keep them apart, so the free list
      // becomes longer than the record holds.
      oslHeapFree(heaps.Tabled.get(), blocks[i].first, 0);
      oslHeapFree(heaps.Walked.get(), blocks[i].second, 0);
    }
    // The record gives up once the list outgrows it.
    EXPECT_FALSE(record.Valid);
    ASSERT_EQ(CheckHeapConsistency(heaps.Tabled.get()), "");
    std::mt19937 rng(3);
    for (int step = 0; step < 2000; ++step) {
      const std::size_t size = 1 + rng() % 40;
      void* a = oslHeapAllocate(heaps.Tabled.get(), size, 0);
      void* b = oslHeapAllocate(heaps.Walked.get(), size, 0);
      ASSERT_EQ(Position(heaps.Tabled.get(), a), Position(heaps.Walked.get(), b)) << step;
      oslHeapFree(heaps.Tabled.get(), a, 0);
      oslHeapFree(heaps.Walked.get(), b, 0);
      if (step % 4 == 0) {
        // Merging the odd blocks away shortens the list again.
        const std::size_t i = 1 + 2 * (rng() % (blocks.size() / 2));
        // A slot already freed is nulled, so choosing it again does nothing.
        if (blocks[i].first) {
          oslHeapFree(heaps.Tabled.get(), blocks[i].first, 0);
          oslHeapFree(heaps.Walked.get(), blocks[i].second, 0);
          blocks[i] = {nullptr, nullptr};
        }
      }
      ASSERT_EQ(RegionFigures(heaps.Tabled.get()), RegionFigures(heaps.Walked.get())) << step;
    }
    // The record comes back once the list has shrunk, but only where the region is recordable.
    EXPECT_EQ(record.Valid, record.Recordable);
    EXPECT_EQ(CheckHeapConsistency(heaps.Tabled.get()), "");
  }
}

// A released region may be kept for the heap's next region of the same
// size; the failure hook reaches it all the same, and what it serves is a
// region like any other.
TEST_F(Heap, KeptRegionsServeAgainAndStillFailOnDemand) {
  HeapHandle heap = MakeHeap();
  void* large = oslHeapAllocate(heap.get(), 0x9000, 0);
  ASSERT_NE(large, nullptr);
  // The first region after the main one belongs to the 0x9000 block.
  OSLHeapRegion* region = heap->Next;
  std::memset(large, 0xAB, 0x9000);
  oslHeapFree(heap.get(), large, 0);
  ASSERT_EQ(RegionCount(heap.get()), 1);
  // Freeing the large block takes the region out of the chain but keeps its memory in the tables.
  ASSERT_EQ(heap->Tables->KeptCount, 1u);

  // The kept region could serve this request, yet the forced failure still makes it fail.
  platform::FailRegionCommits(1);
  EXPECT_EQ(oslHeapAllocate(heap.get(), 0x9000, oslHeapNoDialog), nullptr);
  // The failed request did not use up the kept region.
  EXPECT_EQ(heap->Tables->KeptCount, 1u);
  // The kept memory still holds 0xAB, so zero bytes here show the region was set up afresh.
  auto* again = static_cast<unsigned char*>(oslHeapAllocate(heap.get(), 0x9000, oslHeapZeroFill));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(heap->Next, region);  // the same memory, set up afresh
  EXPECT_EQ(heap->Tables->KeptCount, 0u);
  EXPECT_TRUE(AllZero(again, 0, oslHeapGetLength(nullptr, again)));
  EXPECT_EQ(CheckHeapConsistency(heap.get()), "");

  // Kept memory is bounded: many large blocks released at once mostly go back.
  std::vector<void*> blocks;
  // Twice the kept-region limit of 0x20000 blocks, all freed at once below.
  for (std::size_t i = 0; i < 2 * MaxKeptRegions; ++i) blocks.push_back(oslHeapAllocate(heap.get(), 0x20000, 0));
  for (void* p : blocks) oslHeapFree(heap.get(), p, 0);
  EXPECT_LE(heap->Tables->KeptCount, MaxKeptRegions);
  // Both the number of kept regions and their total size stay within their limits.
  EXPECT_LE(heap->Tables->KeptBytes, MaxKeptBytes);
  oslHeapFree(heap.get(), again, 0);
  // With again freed no large blocks remain, leaving only the main region.
  EXPECT_EQ(RegionCount(heap.get()), 1);
}

// --- Stack heap ---------------------------------------------------------------------

struct StackHeapDeleter {
  // Lets std::unique_ptr end a stack heap through oslStackHeapDestroy.
  void operator()(OSLStackHeapRegion* heap) const { oslStackHeapDestroy(heap); }
};
using StackHeapHandle = std::unique_ptr<OSLStackHeapRegion, StackHeapDeleter>;

TEST_F(Heap, StackHeapHandsOutMemoryInOrder) {
  StackHeapHandle stack(oslStackHeapCreate(0, 0, 12345));
  ASSERT_TRUE(stack);
  EXPECT_EQ(StackHeaderSize, Is32Bit ? 32u : 48u);
  EXPECT_EQ(stack->Data, At(stack.get()) + StackHeaderSize);
  // With zero sizes the first region is 0x10000 bytes, the header taking the start.
  EXPECT_EQ(stack->Capacity, 0x10000 - StackHeaderSize);
  EXPECT_EQ(stack->Current, stack.get());
  // Requests round to 16 bytes: 1 takes 16 and 17 takes 32.
  auto* a = static_cast<unsigned char*>(oslStackHeapAllocate(stack.get(), 1));
  auto* b = static_cast<unsigned char*>(oslStackHeapAllocate(stack.get(), 17));
  // A zero-byte request takes no space, so c and d share an address.
  auto* c = static_cast<unsigned char*>(oslStackHeapAllocate(stack.get(), 0));
  auto* d = static_cast<unsigned char*>(oslStackHeapAllocate(stack.get(), 16));
  EXPECT_EQ(a, stack->Data);
  EXPECT_EQ(b, a + 16);
  EXPECT_EQ(c, b + 32);
  EXPECT_EQ(d, c);
  // 16 + 32 + 0 + 16 = 64 bytes in use.
  EXPECT_EQ(stack->Used, 64u);

  // Leave releases from the pointer on, when it is aligned and in use.
  for (void* ignored : {static_cast<void*>(b + 8), static_cast<void*>(d + 32), static_cast<void*>(a - 16)}) {
    // b + 8 is not on a 16-byte step, d + 32 lies past the 64 bytes in use, and a - 16 lies before
    // the data, so none of them changes Used.
    oslStackHeapLeave(stack.get(), ignored);
    EXPECT_EQ(stack->Used, 64u);
  }
  // Leaving at b gives back everything from b on, leaving only a's 16 bytes.
  oslStackHeapLeave(stack.get(), b);
  EXPECT_EQ(stack->Used, 16u);
  // The next request starts where b did.
  EXPECT_EQ(oslStackHeapAllocate(stack.get(), 5), b);

  // Resets the whole stack heap, so the next request lands at the start of the data again.
  oslStackHeapFree(stack.get());
  EXPECT_EQ(stack->Used, 0u);
  EXPECT_EQ(oslStackHeapAllocate(stack.get(), 5), a);
}

TEST_F(Heap, StackHeapExtendsWithFurtherRegions) {
  // A one-page first region with extensions of two pages.
  StackHeapHandle stack(oslStackHeapCreate(PageSize, 2 * PageSize, 0));
  ASSERT_TRUE(stack);
  // 1000 rounds to 1008, the figure the first region keeps as used below.
  auto* first = static_cast<unsigned char*>(oslStackHeapAllocate(stack.get(), 1000));
  // Does not fit what is left: an extension region of the grow size.
  auto* second = static_cast<unsigned char*>(oslStackHeapAllocate(stack.get(), PageSize - 1000));
  // PageSize - 1000 no longer fits behind the 1008 used bytes, so the request went to an
  // extension.
  OSLStackHeapRegion* extension = stack->Current;
  ASSERT_NE(extension, stack.get());
  EXPECT_EQ(stack->Next, extension);
  EXPECT_EQ(second, extension->Data);
  EXPECT_EQ(extension->Capacity, 2 * PageSize - StackHeaderSize);
  EXPECT_EQ(stack->Used, 1008u);  // the rest of the first region is abandoned

  // A pointer from the earlier region does nothing.
  oslStackHeapLeave(stack.get(), first);
  // Leave with a pointer from the earlier region leaves the current region's use as it was.
  EXPECT_EQ(extension->Used, AlignUp(PageSize - 1000, StackGranule));

  // Larger than the grow size: an extension sized to the request.
  oslStackHeapAllocate(stack.get(), 0x5000);
  // For a request larger than the grow size, the extension is the request plus its header, rounded
  // up to a page.
  EXPECT_EQ(stack->Current->Capacity, AlignUp(0x5000 + StackHeaderSize, PageSize) - StackHeaderSize);
  // Each extension is linked after the one before it.
  EXPECT_EQ(extension->Next, stack->Current);

  // No extension to be had: null, and nothing changes.
  OSLStackHeapRegion* current = stack->Current;
  // Saved to show that a failed extension leaves the current region untouched.
  const std::size_t used = current->Used;
  platform::FailRegionCommits(1);
  // 0x10000 does not fit the current region and its extension's commit fails, so the result is
  // null.
  EXPECT_EQ(oslStackHeapAllocate(stack.get(), 0x10000), nullptr);
  EXPECT_EQ(stack->Current, current);
  EXPECT_EQ(current->Used, used);
  EXPECT_EQ(current->Next, nullptr);

  // Free drops every extension and makes the first region current again.
  oslStackHeapFree(stack.get());
  EXPECT_EQ(stack->Current, stack.get());
  EXPECT_EQ(stack->Next, nullptr);
  // The first region starts over from its data start, where first was.
  EXPECT_EQ(oslStackHeapAllocate(stack.get(), 8), first);
  // A null stack heap is accepted by destroy.
  oslStackHeapDestroy(nullptr);
}

}  // namespace
