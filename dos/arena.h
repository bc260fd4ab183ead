#pragma once
// The DOS memory arena: a chain of memory control blocks (MCBs) in conventional memory.
//
// Every block is preceded by one paragraph, its MCB:
//
//   offset  size  field
//   00h     1     kind: 'M' (another block follows) or 'Z' (the last block)
//   01h     2     owner: PSP segment of the owning process, 0 = free, 8 = DOS
//   03h     2     size of the block in paragraphs, not counting the MCB
//   05h     3     (unused)
//   08h     8     owner's name, NUL-padded (set for program blocks)
//
// The block itself starts at MCB segment + 1; the next MCB is at MCB segment + size + 1.
// The chain starts at a fixed low segment and its 'Z' block ends exactly at the end of
// conventional memory (A000h, 640 KiB).
//
// Allocation is first fit. Free neighbours are merged while scanning and after every
// release and resize, so a consistent arena never holds two free blocks side by side
// once a service has run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "machine/memory.h"

namespace demopack {

// DOS error codes: the value in AX when a service fails with the carry flag set.
enum class DosError : std::uint16_t {
  kNone = 0x00,
  kInvalidFunction = 0x01,
  kFileNotFound = 0x02,
  kPathNotFound = 0x03,
  kTooManyOpenFiles = 0x04,
  kAccessDenied = 0x05,
  kInvalidHandle = 0x06,
  kArenaDamaged = 0x07,
  kInsufficientMemory = 0x08,
  kInvalidBlock = 0x09,
  kInvalidAccessCode = 0x0C,
};

constexpr std::uint16_t Code(DosError e) { return static_cast<std::uint16_t>(e); }

enum class BlockKind : std::uint8_t {
  kMore = 'M',  // another block follows
  kLast = 'Z',  // the last block of the chain
};

namespace mcb {
inline constexpr std::uint16_t kKind = 0x00;
inline constexpr std::uint16_t kOwner = 0x01;
inline constexpr std::uint16_t kSize = 0x03;
inline constexpr std::uint16_t kName = 0x08;
inline constexpr std::size_t kNameBytes = 8;

inline constexpr std::uint16_t kFreeOwner = 0x0000;
inline constexpr std::uint16_t kDosOwner = 0x0008;
}  // namespace mcb

// Typed view of one MCB in guest memory. `Mem` is Memory or const Memory.
template <typename Mem>
class BasicMcbView {
 public:
  static constexpr bool kWritable = !std::is_const_v<Mem>;

  BasicMcbView(Mem& memory, std::uint16_t mcb_segment) : memory_(memory), segment_(mcb_segment) {}

  std::uint16_t mcb_segment() const { return segment_; }
  // Segment of the block this MCB describes.
  std::uint16_t block_segment() const { return static_cast<std::uint16_t>(segment_ + 1); }
  // MCB segment of the next block (32-bit: a damaged size may point past 1 MiB).
  std::uint32_t next_mcb() const { return std::uint32_t{segment_} + size() + 1; }

  std::uint8_t kind_byte() const { return memory_.Read8(At(mcb::kKind)); }
  bool has_valid_kind() const {
    const auto k = kind_byte();
    return k == static_cast<std::uint8_t>(BlockKind::kMore) ||
           k == static_cast<std::uint8_t>(BlockKind::kLast);
  }
  BlockKind kind() const { return static_cast<BlockKind>(kind_byte()); }
  bool is_last() const { return kind_byte() == static_cast<std::uint8_t>(BlockKind::kLast); }
  std::uint16_t owner() const { return memory_.Read16(At(mcb::kOwner)); }
  bool is_free() const { return owner() == mcb::kFreeOwner; }
  std::uint16_t size() const { return memory_.Read16(At(mcb::kSize)); }
  std::string name() const {
    std::string text;
    for (std::uint16_t i = 0; i < mcb::kNameBytes; ++i) {
      const auto c = memory_.Read8(At(static_cast<std::uint16_t>(mcb::kName + i)));
      if (c == 0) break;
      text.push_back(static_cast<char>(c));
    }
    return text;
  }

  void set_kind(BlockKind k)
    requires kWritable
  {
    memory_.Write8(At(mcb::kKind), static_cast<std::uint8_t>(k));
  }
  void set_owner(std::uint16_t owner)
    requires kWritable
  {
    memory_.Write16(At(mcb::kOwner), owner);
  }
  void set_size(std::uint16_t paragraphs)
    requires kWritable
  {
    memory_.Write16(At(mcb::kSize), paragraphs);
  }
  // Writes at most 8 characters, NUL-padded.
  void set_name(std::string_view text)
    requires kWritable
  {
    for (std::uint16_t i = 0; i < mcb::kNameBytes; ++i) {
      memory_.Write8(At(static_cast<std::uint16_t>(mcb::kName + i)),
                     i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{0});
    }
  }
  // A fresh MCB: kind, owner, size, empty name, unused bytes cleared.
  void Init(BlockKind k, std::uint16_t owner, std::uint16_t paragraphs)
    requires kWritable
  {
    memory_.Fill(Memory::Linear(segment_, 0), 16, 0);
    set_kind(k);
    set_owner(owner);
    set_size(paragraphs);
  }

 private:
  FarPtr At(std::uint16_t offset) const { return FarPtr{offset, segment_}; }

  Mem& memory_;
  std::uint16_t segment_;
};

using McbView = BasicMcbView<Memory>;
using ConstMcbView = BasicMcbView<const Memory>;

// One block as Arena::Walk reports it.
struct ArenaBlock {
  std::uint16_t segment = 0;  // the block (its MCB is one paragraph lower)
  std::uint16_t size = 0;     // paragraphs
  std::uint16_t owner = 0;    // PSP segment, 0 free, 8 DOS
  std::string name;           // from the MCB, may be empty
  BlockKind kind = BlockKind::kMore;
  bool is_free() const { return owner == mcb::kFreeOwner; }
  friend bool operator==(const ArenaBlock&, const ArenaBlock&) = default;
};

// Outcome of an allocation or resize: the block's segment, or the error with the
// largest size that would have succeeded.
struct ArenaResult {
  DosError error = DosError::kNone;
  std::uint16_t segment = 0;
  std::uint16_t largest = 0;  // set with kInsufficientMemory
  bool ok() const { return error == DosError::kNone; }
};

// What Arena::Check finds; `problem` says what is wrong when not consistent.
struct ArenaCheck {
  bool consistent = true;
  std::string problem;
  explicit operator bool() const { return consistent; }
};

class Arena {
 public:
  static constexpr std::uint16_t kFirstMcb = 0x0100;
  static constexpr std::uint16_t kEnd = 0xA000;  // first segment past conventional memory

  explicit Arena(Memory& memory, std::uint16_t first_mcb = kFirstMcb,
                 std::uint16_t end_segment = kEnd);

  // One free block from the first MCB to the end of conventional memory.
  void Reset();

  std::uint16_t first_mcb() const { return first_mcb_; }
  std::uint16_t end_segment() const { return end_; }

  // 48h: first fit. Failure: kInsufficientMemory with the largest free size, or
  // kArenaDamaged.
  ArenaResult Allocate(std::uint16_t paragraphs, std::uint16_t owner);
  // The whole of the largest free block (how DOS places a program); fails when that is
  // smaller than `at_least`.
  ArenaResult AllocateLargest(std::uint16_t at_least, std::uint16_t owner);
  // 49h. kInvalidBlock for anything but an allocated block of the chain.
  DosError Release(std::uint16_t segment);
  // 4Ah. kInvalidBlock, kArenaDamaged, or kInsufficientMemory with the largest size
  // the block can have (its own size and the free blocks right after it); a failed
  // resize leaves the block as it was.
  ArenaResult Resize(std::uint16_t segment, std::uint16_t paragraphs);
  // Releases every block `owner` owns; returns how many.
  std::size_t ReleaseOwnedBy(std::uint16_t owner);

  void SetOwner(std::uint16_t segment, std::uint16_t owner);
  void SetName(std::uint16_t segment, std::string_view name);

  // The blocks in chain order, up to the first damaged MCB.
  std::vector<ArenaBlock> Walk() const;
  // The allocated or free block starting at `segment`, if it is one of the chain.
  std::optional<ArenaBlock> BlockAt(std::uint16_t segment) const;
  // Largest free run (adjacent free blocks count as one, as an allocation would merge).
  std::uint16_t LargestFree() const;
  // The chain reaches 'Z' exactly at the end of conventional memory, every MCB has a
  // valid kind, and the sizes with their MCBs add up to the arena.
  ArenaCheck Check() const;

 private:
  // Merges every run of adjacent free blocks; false when the chain is damaged.
  bool MergeFree();
  // Whether `mcb_segment` is an MCB of the chain; false also when damaged.
  bool InChain(std::uint16_t mcb_segment, bool* damaged) const;
  // Cuts `mcb_segment`'s block to `paragraphs`; the rest becomes a free block.
  void Split(std::uint16_t mcb_segment, std::uint16_t paragraphs);

  Memory& memory_;
  std::uint16_t first_mcb_;
  std::uint16_t end_;
};

}  // namespace demopack
