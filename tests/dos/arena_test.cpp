/*
 * Checks the chain of memory control blocks (MCBs) that DOS keeps in front of its memory blocks,
 * here held in emulated memory. The SmallArena tests call the arena directly on a 100-paragraph
 * range, with the chain walked after an operation to compare sizes, owners and free flags. The
 * DosMemory tests reach allocate, release and resize through int 21h registers instead. Because
 * the chain lives in plain emulated bytes, some tests forge or damage it by writing there.
 * SmallArena's teardown checks the chain again, so a test that damages it has to put the old bytes
 * back first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "dos/arena.h"
#include "testing/dos_fixture.h"

namespace demopack {
namespace {

using test::ArenaIsSound;

// A small arena: MCB at 1000h, end at 1064h, so one free block of 99 paragraphs.
constexpr std::uint16_t kFirst = 0x1000;
// Exclusive end: the first paragraph that no longer belongs to the arena.
constexpr std::uint16_t kEnd = 0x1064;
// The range holds 64h = 100 paragraphs, and the single MCB takes one of them.
constexpr std::uint16_t kAll = kEnd - kFirst - 1;
constexpr std::uint16_t kOwner = 0x0777;
constexpr std::uint8_t kCanary = 0xA5;

// Arena on a small range of its own memory, so that exact sizes and both edges can be checked by
// hand.
class SmallArena : public ::testing::Test {
 protected:
  SmallArena() : arena(memory, kFirst, kEnd) {
    // Canaries in the paragraphs on both sides of the arena.
    memory.Fill(Memory::Linear(kFirst - 1, 0), 16, kCanary);
    // kEnd is exclusive, so a block or MCB that reaches one paragraph too far lands on these 16
    // bytes.
    memory.Fill(Memory::Linear(kEnd, 0), 16, kCanary);
  }
  // Runs after each test: the chain must be consistent at the end, and nothing may have been
  // written just outside the arena.
  void TearDown() override {
    EXPECT_TRUE(ArenaIsSound(arena));
    for (std::uint16_t i = 0; i < 16; ++i) {
      EXPECT_EQ(memory.Read8(Memory::Linear(kFirst - 1, i)), kCanary);
      EXPECT_EQ(memory.Read8(Memory::Linear(kEnd, i)), kCanary);
    }
  }
  // Allocates for kOwner and returns the data segment, one paragraph above the block's MCB. On a
  // fresh arena consecutive calls give neighbouring blocks, and the tests build their layouts on
  // that. A failure is recorded but doesn't stop the test.
  std::uint16_t Take(std::uint16_t paragraphs) {
    const auto r = arena.Allocate(paragraphs, kOwner);
    EXPECT_TRUE(r.ok());
    return r.segment;
  }
  // Sizes in chain order, free and allocated blocks alike. In a sound chain the sizes plus one MCB
  // per block add up to 100, as in 10 + 10 + 77 + 3.
  std::vector<std::uint16_t> Sizes() const {
    std::vector<std::uint16_t> sizes;
    for (const auto& b : arena.Walk()) sizes.push_back(b.size);
    return sizes;
  }
  // Runs parallel to Sizes(): entry i tells whether block i of the chain is free.
  std::vector<bool> FreeFlags() const {
    std::vector<bool> flags;
    for (const auto& b : arena.Walk()) flags.push_back(b.is_free());
    return flags;
  }

  // Must be declared before the arena, since members are constructed in this order and the arena's
  // constructor receives this memory.
  Memory memory;
  Arena arena;
};

TEST_F(SmallArena, StartsAsOneFreeLastBlock) {
  const auto blocks = arena.Walk();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], (ArenaBlock{kFirst + 1, kAll, mcb::kFreeOwner, "", BlockKind::kLast}));
  EXPECT_EQ(memory.Read8(Memory::Linear(kFirst, mcb::kKind)), 'Z');
}

// Walks the request size through the edges of a single free block: zero, exact fit, and one more
// than fits.
TEST_F(SmallArena, AllocateResults) {
  struct Case {
    std::uint16_t request;
    DosError error;
    std::uint16_t largest;
    std::vector<std::uint16_t> sizes_after;
  };
  // A split costs one paragraph for the new MCB: a request of 1 leaves 99 - 1 - 1 = 97, and a
  // request of 98 leaves a free block of size 0. A request of 0 succeeds and yields an empty block
  // that still has its own MCB.
  const Case cases[] = {
      {0, DosError::kNone, 0, {0, kAll - 1}},
      {1, DosError::kNone, 0, {1, kAll - 2}},
      {kAll - 1, DosError::kNone, 0, {kAll - 1, 0}},  // leaves an empty free block
      {kAll, DosError::kNone, 0, {kAll}},             // the whole block, no split
      {kAll + 1, DosError::kInsufficientMemory, kAll, {kAll}},
      {0xFFFF, DosError::kInsufficientMemory, kAll, {kAll}},
  };
  for (const auto& c : cases) {
    arena.Reset();
    const auto r = arena.Allocate(c.request, kOwner);
    EXPECT_EQ(r.error, c.error) << c.request;
    EXPECT_EQ(Sizes(), c.sizes_after) << c.request;
    // The largest size is compared only on failure, where it tells the caller what would have fit.
    if (r.ok()) {
      EXPECT_EQ(r.segment, kFirst + 1);
      EXPECT_EQ(arena.BlockAt(r.segment)->owner, kOwner);
    } else {
      EXPECT_EQ(r.largest, c.largest);
    }
    EXPECT_TRUE(ArenaIsSound(arena)) << c.request;
  }
}

TEST_F(SmallArena, SplitWritesKindsOwnersAndSizes) {
  const auto a = Take(10);
  const auto blocks = arena.Walk();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], (ArenaBlock{a, 10, kOwner, "", BlockKind::kMore}));
  // The rest starts at a + 11, after 10 data paragraphs and the new MCB, and keeps 99 - 11 = 88
  // paragraphs. It also takes over the end-of-chain kind, while the first block changes to kMore.
  EXPECT_EQ(blocks[1], (ArenaBlock{static_cast<std::uint16_t>(a + 11), kAll - 11, mcb::kFreeOwner,
                                   "", BlockKind::kLast}));
  // The next MCB is at segment + size (+ the MCB's own paragraph).
  EXPECT_EQ(memory.Read8(Memory::Linear(static_cast<std::uint16_t>(a + 10), 0)), 'Z');
}

TEST_F(SmallArena, FirstFitTakesTheFirstHoleThatIsLargeEnough) {
  // The blocks of 5 stay allocated to keep the two holes apart; without them a release would merge
  // its hole with the free space after it.
  const auto a = Take(20);
  Take(5);
  const auto c = Take(8);
  Take(5);
  ASSERT_EQ(arena.Release(a), DosError::kNone);
  ASSERT_EQ(arena.Release(c), DosError::kNone);
  // A best fit would take the 8-paragraph hole; first fit takes the 20 one.
  EXPECT_EQ(arena.Allocate(8, kOwner).segment, a);
  // The first request leaves 20 - 8 - 1 = 11 paragraphs here, and this one leaves 11 - 8 - 1 = 2.
  // The third request no longer fits, so it goes on to c's hole, which it fills exactly.
  EXPECT_EQ(arena.Allocate(8, kOwner).segment, a + 9);  // the rest of that hole
  EXPECT_EQ(arena.Allocate(8, kOwner).segment, c);
}

TEST_F(SmallArena, ReleaseMergesNeighboursInEveryOrder) {
  // Has to start sorted, because next_permutation stops after the last ordering; from here it
  // visits all six.
  std::array<int, 3> order = {0, 1, 2};
  do {
    arena.Reset();
    const std::array<std::uint16_t, 3> blocks = {Take(4), Take(5), Take(6)};
    for (int i : order) {
      EXPECT_EQ(arena.Release(blocks[static_cast<std::size_t>(i)]), DosError::kNone);
      EXPECT_TRUE(ArenaIsSound(arena));
    }
    // Each merge also regains an MCB: 4 + 5 + 6 + 81 paragraphs and three absorbed MCBs make 99
    // again.
    EXPECT_EQ(Sizes(), std::vector<std::uint16_t>{kAll})
        << order[0] << order[1] << order[2];
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(SmallArena, ReleaseBetweenTwoFreeBlocksMakesOne) {
  const auto a = Take(4);
  const auto b = Take(5);
  const auto c = Take(6);
  // Keeps c from merging with the free rest, so that c is a separate free block when b is
  // released.
  Take(3);
  arena.Release(a);
  arena.Release(c);
  EXPECT_EQ(FreeFlags(), (std::vector<bool>{true, false, true, false, true}));
  arena.Release(b);
  // The MCBs of b and c become ordinary paragraphs of the merged block, giving 17.
  EXPECT_EQ(Sizes()[0], 4 + 1 + 5 + 1 + 6);
  EXPECT_EQ(FreeFlags(), (std::vector<bool>{true, false, true}));
}

TEST_F(SmallArena, AllocationMergesFreeNeighboursWhileScanning) {
  // Two free blocks side by side, as a program writing MCBs itself could leave them.
  const auto a = Take(10);
  // Writes the owner straight into the MCB, which skips the merging that Release would do.
  McbView(memory, static_cast<std::uint16_t>(a - 1)).set_owner(mcb::kFreeOwner);
  ASSERT_EQ(FreeFlags(), (std::vector<bool>{true, true}));
  // 10 + 1 + 88 = 99: the MCB between the two free blocks counts as usable space.
  EXPECT_EQ(arena.LargestFree(), kAll);  // counted as the merged run
  const auto r = arena.Allocate(kAll, kOwner);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.segment, a);
  EXPECT_EQ(Sizes(), std::vector<std::uint16_t>{kAll});
}

// A segment is accepted only if it is the data segment of an allocated block in the chain; bytes
// that merely look like an MCB are not enough.
TEST_F(SmallArena, ReleaseRefusesWhatIsNoAllocatedBlock) {
  const auto a = Take(10);
  const auto b = Take(10);
  arena.Release(b);
  // An 'M' byte inside a's data that looks like an MCB but is not one of the chain.
  McbView(memory, static_cast<std::uint16_t>(a + 3)).Init(BlockKind::kMore, kOwner, 2);
  struct Case {
    std::uint16_t segment;
    DosError error;
  };
  // The cases run in order on one arena. Only the next to last one changes it, and the last one
  // depends on that release having happened.
  const Case cases[] = {
      {0x0000, DosError::kInvalidBlock},
      {static_cast<std::uint16_t>(a + 1), DosError::kInvalidBlock},  // inside a block
      {static_cast<std::uint16_t>(a + 4), DosError::kInvalidBlock},  // forged MCB
      {b, DosError::kInvalidBlock},                                  // already free
      {kEnd + 1, DosError::kInvalidBlock},                           // past the arena
      {kFirst, DosError::kInvalidBlock},                             // below it
      {a, DosError::kNone},
      {a, DosError::kInvalidBlock},  // twice
  };
  for (const auto& c : cases) {
    EXPECT_EQ(arena.Release(c.segment), c.error) << std::hex << c.segment;
  }
}

TEST_F(SmallArena, ResizeResults) {
  // Layout before each case: A (10), B (10, allocated or free), rest free.
  struct Case {
    const char* what;
    bool b_free;
    std::uint16_t new_size;
    DosError error;
    std::uint16_t largest;
    std::vector<std::uint16_t> sizes_after;
  };
  // Two blocks of 10 with their MCBs take 22 paragraphs, leaving 77.
  constexpr std::uint16_t kRest = kAll - 22;
  // Shrinking turns the cut-off part into a free block less one paragraph for its MCB: 10 to 4
  // leaves 5, and 10 to 9 leaves 0. Growing takes from the following free block: with B free, 15
  // paragraphs leave 99 - 15 - 1 = 83. A refused resize reports the largest possible size and
  // leaves the block at 10.
  const Case cases[] = {
      {"same size", false, 10, DosError::kNone, 0, {10, 10, kRest}},
      {"shrink", false, 4, DosError::kNone, 0, {4, 5, 10, kRest}},
      {"shrink to 0", false, 0, DosError::kNone, 0, {0, 9, 10, kRest}},
      {"shrink by one", false, 9, DosError::kNone, 0, {9, 0, 10, kRest}},
      {"grow into allocated B", false, 11, DosError::kInsufficientMemory, 10, {10, 10, kRest}},
      {"grow into free B", true, 15, DosError::kNone, 0, {15, kAll - 16}},
      {"grow over all of B and rest", true, kAll, DosError::kNone, 0, {kAll}},
      {"grow leaving an empty block", true, kAll - 1, DosError::kNone, 0, {kAll - 1, 0}},
      {"grow past the end", true, kAll + 1, DosError::kInsufficientMemory, kAll,
       {10, 10 + 1 + kRest}},
  };
  for (const auto& c : cases) {
    arena.Reset();
    const auto a = Take(10);
    const auto b = Take(10);
    // B merges with the free rest, so A is followed by one free block of 10 + 1 + 77 = 88
    // paragraphs.
    if (c.b_free) arena.Release(b);
    const auto r = arena.Resize(a, c.new_size);
    EXPECT_EQ(r.error, c.error) << c.what;
    if (!r.ok()) {
      EXPECT_EQ(r.largest, c.largest) << c.what;
    }
    EXPECT_EQ(Sizes(), c.sizes_after) << c.what;
    EXPECT_EQ(arena.BlockAt(a)->owner, kOwner) << c.what;
    EXPECT_TRUE(ArenaIsSound(arena)) << c.what;
  }
}

TEST_F(SmallArena, ResizeOfTheLastBlockReachesTheEndExactly) {
  Take(10);
  const auto b = Take(20);
  // What remains after the first block's 10 paragraphs and its MCB: 88.
  const std::uint16_t largest = kAll - 11;
  EXPECT_EQ(arena.Resize(b, largest).error, DosError::kNone);
  // Growing b swallowed the free block that ended the chain, so b itself must now carry the end
  // mark.
  EXPECT_EQ(arena.Walk().back().kind, BlockKind::kLast);
  const auto too_far = arena.Resize(b, largest + 1);
  EXPECT_EQ(too_far.error, DosError::kInsufficientMemory);
  // The reported limit includes the block's present size; with nothing free behind it, that is
  // simply the 88 it already has.
  EXPECT_EQ(too_far.largest, largest);
}

TEST_F(SmallArena, ResizeRefusesInvalidBlocks) {
  const auto a = Take(10);
  const auto b = Take(10);
  arena.Release(b);
  EXPECT_EQ(arena.Resize(0, 1).error, DosError::kInvalidBlock);
  EXPECT_EQ(arena.Resize(b, 1).error, DosError::kInvalidBlock);  // free
  EXPECT_EQ(arena.Resize(static_cast<std::uint16_t>(a + 2), 1).error, DosError::kInvalidBlock);
}

TEST_F(SmallArena, DamagedChainIsReported) {
  const auto a = Take(10);
  const auto b = Take(10);
  const auto b_mcb = static_cast<std::uint16_t>(b - 1);
  // Kept for the end of the test, since TearDown expects a sound chain.
  const auto saved = memory.Read8(Memory::Linear(b_mcb, mcb::kKind));
  memory.Write8(Memory::Linear(b_mcb, mcb::kKind), 'X');

  EXPECT_FALSE(arena.Check());
  EXPECT_NE(arena.Check().problem.find("kind"), std::string::npos);
  EXPECT_EQ(arena.Walk().size(), 1u);  // the walk stops before the damage
  // The operations report the damage even where the requested block is intact, as with the shrink
  // of a below.
  EXPECT_EQ(arena.Allocate(1, kOwner).error, DosError::kArenaDamaged);
  EXPECT_EQ(arena.Resize(a, 1).error, DosError::kArenaDamaged);
  EXPECT_EQ(arena.Release(b), DosError::kArenaDamaged);

  memory.Write8(Memory::Linear(b_mcb, mcb::kKind), saved);
}

TEST_F(SmallArena, CheckFindsEveryKindOfDamage) {
  struct Case {
    const char* what;
    std::uint16_t offset;
    std::uint8_t value;
  };
  // Each case changes one byte of the first MCB, whose size is 10. A low size byte of 3 puts the
  // next MCB at 1004h instead of 100Bh, a high byte of 80h makes the size 800Ah, and an early 'Z'
  // ends the chain before kEnd.
  const Case cases[] = {
      {"kind byte", mcb::kKind, 'X'},
      {"'Z' too early", mcb::kKind, 'Z'},
      {"size too small", mcb::kSize, 3},
      {"size past the end", mcb::kSize + 1, 0x80},
  };
  for (const auto& c : cases) {
    arena.Reset();
    Take(10);
    const auto mcb = kFirst;
    const auto saved = memory.Read8(Memory::Linear(mcb, c.offset));
    memory.Write8(Memory::Linear(mcb, c.offset), c.value);
    const auto check = arena.Check();
    EXPECT_FALSE(check.consistent) << c.what;
    EXPECT_FALSE(check.problem.empty()) << c.what;
    memory.Write8(Memory::Linear(mcb, c.offset), saved);
    EXPECT_TRUE(arena.Check()) << c.what;
  }
}

TEST_F(SmallArena, ReleaseOwnedByFreesOnlyThatOwner) {
  Take(3);
  const auto other = arena.Allocate(4, 0x0999).segment;
  Take(5);
  EXPECT_EQ(arena.ReleaseOwnedBy(kOwner), 2u);
  // The freed block of 5 merges with the rest, while the other owner's block keeps the first one
  // apart, so three blocks remain.
  EXPECT_EQ(FreeFlags(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(arena.BlockAt(other)->owner, 0x0999);
}

TEST_F(SmallArena, CanariesInsideNeighbouringBlocksSurvive) {
  const auto a = Take(4);
  const auto b = Take(4);
  const auto c = Take(4);
  memory.Fill(Memory::Linear(a, 0), 4 * 16, 0x11);
  memory.Fill(Memory::Linear(c, 0), 4 * 16, 0x33);
  // b's hole is reused and split between two filled neighbours, then a is resized to its present
  // size. The MCB writes this causes must stay out of the data of a and c.
  arena.Release(b);
  Take(2);
  arena.Resize(a, 4);
  for (std::uint16_t i = 0; i < 64; ++i) {
    EXPECT_EQ(memory.Read8(Memory::Linear(a, i)), 0x11);
    EXPECT_EQ(memory.Read8(Memory::Linear(c, i)), 0x33);
  }
}

// --- Through int 21h -----------------------------------------------------------------

using DosMemory = test::DosTest;

TEST_F(DosMemory, ConventionalMemoryEndsAt640K) {
  const auto blocks = arena().Walk();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].segment, Arena::kFirstMcb + 1);
  // A000h paragraphs of 16 bytes are 655,360 bytes, which is 640K.
  EXPECT_EQ(std::uint32_t{blocks[0].segment} + blocks[0].size, 0xA000u);
}

TEST_F(DosMemory, AllocateReleaseResizeRegisters) {
  Registers r;
  r.ax = 0x4800;
  r.bx = 0x0100;
  // Set on entry, so that the check below proves a successful call clears it.
  r.carry = true;
  r = test::Dos21(machine, r);
  ASSERT_FALSE(r.carry);
  const auto segment = r.ax;
  EXPECT_EQ(segment, Arena::kFirstMcb + 1);
  EXPECT_EQ(arena().BlockAt(segment)->owner, Dos::kSystemPsp);  // the current process

  r = {};
  r.ax = 0x4800;
  // More than can exist: the call fails with error 8 and returns the largest free size in BX, the
  // usual way for a program to ask for it.
  r.bx = 0xFFFF;
  r = test::Dos21(machine, r);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, 0x0008);
  EXPECT_EQ(r.bx, arena().LargestFree());

  r = {};
  r.ax = 0x4A00;
  r.es = segment;
  r.bx = 0xFFFF;
  r = test::Dos21(machine, r);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, 0x0008);
  // The limit is the block's own 100h paragraphs, the following MCB, and the free block behind it.
  EXPECT_EQ(r.bx, 0x0100 + 1 + arena().LargestFree());

  r = {};
  r.ax = 0x4A00;
  r.es = segment;
  r.bx = 0x0010;
  r = test::Dos21(machine, r);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(arena().BlockAt(segment)->size, 0x0010);

  r = {};
  r.ax = 0x4900;
  r.es = segment;
  r = test::Dos21(machine, r);
  EXPECT_FALSE(r.carry);
  // Passes in the registers that just came back, so it relies on the call leaving AH and ES
  // unchanged.
  r = test::Dos21(machine, r);  // again
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, 0x0009);

  r = {};
  r.ax = 0x4A00;
  r.es = segment;
  r.bx = 1;
  r = test::Dos21(machine, r);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, 0x0009);
}

}  // namespace
}  // namespace demopack
