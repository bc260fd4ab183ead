/*
 * Hands out and takes back paragraphs of guest memory by editing a chain of headers that lives in
 * that same memory. No copy of the chain is kept, so each operation walks it again from first_mcb_
 * and sees whatever has been written there since. Allocate, AllocateLargest and Resize run
 * MergeFree before they pick or grow a block, which joins free runs and also proves that the links
 * lead to a last block. Release and Resize first ask InChain whether the given segment is a real
 * block. Split undoes what a merge does, and both carry the last-block mark along.
 */
#include "dos/arena.h"

#include <algorithm>
#include <cstdio>

namespace demopack {

namespace {

// Pads to four digits. A larger value, such as a link past FFFFh, prints with more digits and
// still fits the buffer.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04Xh", static_cast<unsigned>(value));
  return text;
}

}  // namespace

Arena::Arena(Memory& memory, std::uint16_t first_mcb, std::uint16_t end_segment)
    : memory_(memory), first_mcb_(first_mcb), end_(end_segment) {
  Reset();
}

void Arena::Reset() {
  // The size leaves out the MCB's own paragraph: with the default bounds it is A000h - 0100h - 1 =
  // 9EFFh, and 0100h + 9EFFh + 1 leads back to A000h.
  McbView(memory_, first_mcb_)
      .Init(BlockKind::kLast, mcb::kFreeOwner, static_cast<std::uint16_t>(end_ - first_mcb_ - 1));
}

// Stays on a block while it can absorb its neighbour and moves on otherwise, so a run of three
// free blocks becomes one. Merges made before a damaged MCB is met stay in place.
bool Arena::MergeFree() {
  std::uint32_t at = first_mcb_;
  while (true) {
    McbView block(memory_, static_cast<std::uint16_t>(at));
    if (!block.has_valid_kind()) return false;
    if (block.is_last()) return true;
    const std::uint32_t next = block.next_mcb();
    // A block that is not the last must lead to an MCB below the end. This also keeps the address
    // within 16 bits for the casts.
    if (next >= end_) return false;
    McbView following(memory_, static_cast<std::uint16_t>(next));
    if (!following.has_valid_kind()) return false;
    if (block.is_free() && following.is_free()) {
      // The absorbed MCB becomes part of the block, hence the extra paragraph: 10h and 20h join to
      // 31h. The sum is 32 bits wide so that the overflow test can see it.
      const std::uint32_t merged = std::uint32_t{block.size()} + following.size() + 1;
      if (merged > 0xFFFF) {
        // A block's size is a word; a run longer than that stays two blocks.
        at = next;
        continue;
      }
      // The neighbour may be the last block, and that mark must survive the merge.
      block.set_kind(following.kind());
      block.set_size(static_cast<std::uint16_t>(merged));
      block.set_name("");
      continue;  // look at the new neighbour of the grown block
    }
    at = next;
  }
}

// Each link adds at least one paragraph, so addresses rise and the walk can stop once it has
// passed the target. A segment in the middle of a block is therefore refused with *damaged still
// false.
bool Arena::InChain(std::uint16_t mcb_segment, bool* damaged) const {
  *damaged = false;
  std::uint32_t at = first_mcb_;
  while (true) {
    ConstMcbView block(memory_, static_cast<std::uint16_t>(at));
    if (!block.has_valid_kind()) {
      *damaged = true;
      return false;
    }
    if (at == mcb_segment) return true;
    if (at > mcb_segment || block.is_last()) return false;
    at = block.next_mcb();
    if (at >= end_) {
      *damaged = true;
      return false;
    }
  }
}

void Arena::Split(std::uint16_t mcb_segment, std::uint16_t paragraphs) {
  McbView block(memory_, mcb_segment);
  const auto old_size = block.size();
  // An exact fit needs no cut. One paragraph less leaves a free block of size 0: cutting 10h to
  // 0Fh gives a rest of 10h - 0Fh - 1 = 0.
  if (paragraphs >= old_size) return;
  const auto rest_mcb = static_cast<std::uint16_t>(mcb_segment + paragraphs + 1);
  McbView rest(memory_, rest_mcb);
  // The rest inherits the old kind, so this must come before the block itself is marked as having
  // a follower.
  rest.Init(block.kind(), mcb::kFreeOwner, static_cast<std::uint16_t>(old_size - paragraphs - 1));
  block.set_kind(BlockKind::kMore);
  block.set_size(paragraphs);
}

ArenaResult Arena::Allocate(std::uint16_t paragraphs, std::uint16_t owner) {
  if (!MergeFree()) return {DosError::kArenaDamaged, 0, 0};
  std::uint16_t largest = 0;
  std::uint32_t at = first_mcb_;
  // MergeFree has just checked each link, so this loop follows them without testing again. A
  // request for 0 paragraphs is met by the first free block.
  while (true) {
    McbView block(memory_, static_cast<std::uint16_t>(at));
    if (block.is_free()) {
      if (block.size() >= paragraphs) {
        Split(block.mcb_segment(), paragraphs);
        block.set_owner(owner);
        block.set_name("");
        return {DosError::kNone, block.block_segment(), 0};
      }
      largest = std::max(largest, block.size());
    }
    if (block.is_last()) break;
    at = block.next_mcb();
  }
  return {DosError::kInsufficientMemory, 0, largest};
}

ArenaResult Arena::AllocateLargest(std::uint16_t at_least, std::uint16_t owner) {
  if (!MergeFree()) return {DosError::kArenaDamaged, 0, 0};
  // Empty means that no free block was seen, which best_size alone could not tell from a free
  // block of size 0. The strict comparison below keeps the lowest of equally large blocks.
  std::optional<std::uint16_t> best;
  std::uint16_t best_size = 0;
  std::uint32_t at = first_mcb_;
  while (true) {
    McbView block(memory_, static_cast<std::uint16_t>(at));
    if (block.is_free() && (!best || block.size() > best_size)) {
      best = block.mcb_segment();
      best_size = block.size();
    }
    if (block.is_last()) break;
    at = block.next_mcb();
  }
  if (!best || best_size < at_least) return {DosError::kInsufficientMemory, 0, best_size};
  McbView block(memory_, *best);
  block.set_owner(owner);
  block.set_name("");
  return {DosError::kNone, block.block_segment(), 0};
}

DosError Arena::Release(std::uint16_t segment) {
  bool damaged = false;
  // Segment 0 wraps to MCB FFFFh here; the test below rejects it before the chain is searched.
  const auto mcb_segment = static_cast<std::uint16_t>(segment - 1);
  if (segment == 0 || !InChain(mcb_segment, &damaged)) {
    return damaged ? DosError::kArenaDamaged : DosError::kInvalidBlock;
  }
  McbView block(memory_, mcb_segment);
  if (block.is_free()) return DosError::kInvalidBlock;
  block.set_owner(mcb::kFreeOwner);
  block.set_name("");
  // The result is dropped because the block is free by now, whatever the state of the chain
  // further up.
  MergeFree();
  return DosError::kNone;
}

ArenaResult Arena::Resize(std::uint16_t segment, std::uint16_t paragraphs) {
  bool damaged = false;
  const auto mcb_segment = static_cast<std::uint16_t>(segment - 1);
  if (segment == 0 || !InChain(mcb_segment, &damaged)) {
    return {damaged ? DosError::kArenaDamaged : DosError::kInvalidBlock, 0, 0};
  }
  if (McbView(memory_, mcb_segment).is_free()) return {DosError::kInvalidBlock, 0, 0};
  // Merging cannot absorb the block being resized, as it is allocated, so mcb_segment stays valid.
  if (!MergeFree()) return {DosError::kArenaDamaged, 0, 0};

  McbView block(memory_, mcb_segment);
  if (paragraphs <= block.size()) {
    Split(mcb_segment, paragraphs);
    // The piece just cut off may lie directly before another free block.
    MergeFree();
    return {DosError::kNone, segment, 0};
  }
  // Growing: only into the free block right after (free runs are merged by now).
  std::uint32_t available = block.size();
  if (!block.is_last()) {
    McbView following(memory_, static_cast<std::uint16_t>(block.next_mcb()));
    if (following.is_free()) available += std::uint32_t{following.size()} + 1;
  }
  if (available > 0xFFFF) available = 0xFFFF;
  if (paragraphs > available) {
    return {DosError::kInsufficientMemory, 0, static_cast<std::uint16_t>(available)};
  }
  // Getting here means the next block is free: otherwise available would equal the block's own
  // size, which is less than the request.
  McbView following(memory_, static_cast<std::uint16_t>(block.next_mcb()));
  const auto following_size = following.size();
  block.set_kind(following.kind());
  // Takes in the whole neighbour and then cuts back. For a block of 10h, a neighbour of 20h and a
  // request for 18h, the block grows to 31h and Split leaves 31h - 18h - 1 = 18h free.
  block.set_size(static_cast<std::uint16_t>(block.size() + following_size + 1));
  Split(mcb_segment, paragraphs);
  return {DosError::kNone, segment, 0};
}

std::size_t Arena::ReleaseOwnedBy(std::uint16_t owner) {
  // Free blocks carry this owner, so they would match and be counted.
  if (owner == mcb::kFreeOwner) return 0;
  std::size_t count = 0;
  // Walk returns a copy, so MCBs can be edited during the loop. Merging waits until the end, since
  // it would remove MCBs that the copy still lists.
  for (const auto& block : Walk()) {
    if (block.owner == owner) {
      McbView view(memory_, static_cast<std::uint16_t>(block.segment - 1));
      view.set_owner(mcb::kFreeOwner);
      view.set_name("");
      ++count;
    }
  }
  MergeFree();
  return count;
}

void Arena::SetOwner(std::uint16_t segment, std::uint16_t owner) {
  // The segment is not looked up in the chain, so the caller must pass one that is known to start
  // a block.
  McbView(memory_, static_cast<std::uint16_t>(segment - 1)).set_owner(owner);
}

void Arena::SetName(std::uint16_t segment, std::string_view name) {
  McbView(memory_, static_cast<std::uint16_t>(segment - 1)).set_name(name);
}

std::vector<ArenaBlock> Arena::Walk() const {
  std::vector<ArenaBlock> blocks;
  std::uint32_t at = first_mcb_;
  while (at < end_) {
    ConstMcbView block(memory_, static_cast<std::uint16_t>(at));
    if (!block.has_valid_kind()) break;
    blocks.push_back(
        {block.block_segment(), block.size(), block.owner(), block.name(), block.kind()});
    if (block.is_last()) break;
    at = block.next_mcb();
  }
  return blocks;
}

std::optional<ArenaBlock> Arena::BlockAt(std::uint16_t segment) const {
  for (auto& block : Walk()) {
    if (block.segment == segment) return block;
  }
  return std::nullopt;
}

// Adds up neighbours without touching memory: free blocks of 10h and 20h side by side count as
// 31h.
std::uint16_t Arena::LargestFree() const {
  std::uint32_t largest = 0;
  std::uint32_t run = 0;
  bool in_run = false;
  for (const auto& block : Walk()) {
    if (block.is_free()) {
      run = in_run ? run + block.size + 1 : block.size;
      in_run = true;
      largest = std::max(largest, run);
    } else {
      in_run = false;
    }
  }
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(largest, 0xFFFF));
}

ArenaCheck Arena::Check() const {
  std::uint32_t at = first_mcb_;
  std::uint32_t paragraphs = 0;
  while (true) {
    if (at >= end_) {
      return {false, "MCB at " + Hex(at) + " lies past the end of conventional memory"};
    }
    ConstMcbView block(memory_, static_cast<std::uint16_t>(at));
    if (!block.has_valid_kind()) {
      return {false, "MCB at " + Hex(at) + " has kind byte " + Hex(block.kind_byte())};
    }
    paragraphs += std::uint32_t{block.size()} + 1;
    const std::uint32_t next = block.next_mcb();
    if (block.is_last()) {
      // A last block that ends early would hide memory from the arena, and one that ends late
      // would claim memory beyond it.
      if (next != end_) {
        return {false, "last block ends at " + Hex(next) + ", not at " + Hex(end_)};
      }
      break;
    }
    at = next;
  }
  if (paragraphs != std::uint32_t{end_} - first_mcb_) {
    return {false, "blocks add up to " + Hex(paragraphs) + " paragraphs"};
  }
  return {};
}

}  // namespace demopack
