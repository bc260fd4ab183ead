#pragma once
// The simulated PC's 1 MiB of real-mode memory.
//
// Addresses are segment:offset pairs; linear = segment * 16 + offset, wrapping at
// 1 MiB as on an 8086. Multi-byte values are little-endian and are read and written
// byte by byte, so a word at offset FFFFh wraps within the segment's linear space
// exactly like the bytes would. Nothing outside this class ever holds a pointer into
// guest memory except through the bounds-checked views below.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace demopack {

struct FarPtr {
  std::uint16_t offset = 0;
  std::uint16_t segment = 0;

  constexpr std::uint32_t Linear() const {
    return ((static_cast<std::uint32_t>(segment) << 4) + offset) & 0xFFFFFu;
  }
  constexpr FarPtr operator+(std::uint16_t delta) const {
    return FarPtr{static_cast<std::uint16_t>(offset + delta), segment};
  }
  friend constexpr bool operator==(FarPtr, FarPtr) = default;
  std::string ToString() const;  // "SSSS:OOOO"
};

// One access made through Memory's accessors: `count` bytes from `linear` (wrapped).
struct MemoryAccess {
  std::uint32_t linear = 0;
  std::uint32_t count = 1;
  bool write = false;
};

// Told of every access after it is made, byte by byte for the byte and word
// accessors, once per run for Write and Fill. View spans are raw and not watched.
// For tests that look between two accesses; with none installed an access costs one
// test of a null pointer.
class MemoryWatcher {
 public:
  virtual ~MemoryWatcher() = default;
  virtual void AfterAccess(const MemoryAccess& access) = 0;
};

class Memory {
 public:
  static constexpr std::uint32_t kSize = 1u << 20;
  static constexpr std::uint32_t kMask = kSize - 1;

  Memory();

  static constexpr std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset) {
    return FarPtr{offset, segment}.Linear();
  }

  std::uint8_t Read8(std::uint32_t linear) const {
    const std::uint8_t value = bytes_[linear & kMask];
    if (watcher_ != nullptr) [[unlikely]] watcher_->AfterAccess({linear & kMask, 1, false});
    return value;
  }
  void Write8(std::uint32_t linear, std::uint8_t value) {
    bytes_[linear & kMask] = value;
    if (watcher_ != nullptr) [[unlikely]] watcher_->AfterAccess({linear & kMask, 1, true});
  }
  std::uint16_t Read16(std::uint32_t linear) const;
  void Write16(std::uint32_t linear, std::uint16_t value);
  std::uint32_t Read32(std::uint32_t linear) const;
  void Write32(std::uint32_t linear, std::uint32_t value);

  // Segment:offset forms; the offset wraps within the segment for every byte.
  std::uint8_t Read8(FarPtr p) const { return Read8(p.Linear()); }
  void Write8(FarPtr p, std::uint8_t v) { Write8(p.Linear(), v); }
  std::uint16_t Read16(FarPtr p) const;
  void Write16(FarPtr p, std::uint16_t v);
  FarPtr ReadFarPtr(FarPtr p) const;  // offset word, then segment word
  void WriteFarPtr(FarPtr p, FarPtr value);

  // Byte runs; linear addresses wrap at 1 MiB.
  void Read(std::uint32_t linear, std::span<std::uint8_t> out) const;
  void Write(std::uint32_t linear, std::span<const std::uint8_t> in);
  void Fill(std::uint32_t linear, std::uint32_t count, std::uint8_t value);
  std::vector<std::uint8_t> ReadVector(std::uint32_t linear, std::uint32_t count) const;
  // NUL-terminated text from p, at most max_len bytes (not counting the NUL).
  std::string ReadAsciiz(FarPtr p, std::size_t max_len) const;

  // Contiguous view of [linear, linear + count); throws std::out_of_range when the
  // range would run past 1 MiB. Used for the frame buffer and bulk copies.
  std::span<std::uint8_t> View(std::uint32_t linear, std::uint32_t count);
  std::span<const std::uint8_t> View(std::uint32_t linear, std::uint32_t count) const;

  void Clear();

  // At most one watcher; nullptr removes it. Not thread-safe: install it before the
  // machine runs and remove it after.
  void SetWatcher(MemoryWatcher* watcher) { watcher_ = watcher; }
  MemoryWatcher* watcher() const { return watcher_; }

 private:
  void Notify(std::uint32_t linear, std::uint32_t count, bool write) const {
    if (watcher_ != nullptr && count != 0) [[unlikely]] watcher_->AfterAccess({linear, count, write});
  }

  std::vector<std::uint8_t> bytes_;
  MemoryWatcher* watcher_ = nullptr;
};

}  // namespace demopack
