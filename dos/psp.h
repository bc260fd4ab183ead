#pragma once
// The program segment prefix (PSP) and the environment block, as byte layouts in guest
// memory.
//
// PSP, 256 bytes at the start of a program's block:
//
//   offset  size  field
//   00h     2     CD 20 (int 20h, the old exit)
//   02h     2     segment just past the program's block (top of its memory)
//   16h     2     parent's PSP segment
//   18h     20    handle table: one byte per handle, the system file number, FFh unused
//   2Ch     2     environment segment (0 when released)
//   32h     2     number of entries in the handle table (20)
//   34h     4     far pointer to the handle table (this PSP, offset 18h)
//   80h     1     command tail length, not counting the CR
//   81h     127   command tail, ended by 0Dh
//
// The program's load image follows at PSP segment + 10h.
//
// Environment block, paragraph-aligned: "NAME=value" strings, each ended by a NUL,
// then one more NUL; after it the word 0001h and the program's full path, NUL-ended.
// An environment without strings is two NULs (an empty string, then the end mark).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/memory.h"

namespace demopack {

namespace psp {
inline constexpr std::uint16_t kExitCall = 0x00;
inline constexpr std::uint16_t kMemoryTop = 0x02;
inline constexpr std::uint16_t kParent = 0x16;
inline constexpr std::uint16_t kHandleTable = 0x18;
inline constexpr std::uint16_t kEnvironment = 0x2C;
inline constexpr std::uint16_t kHandleCount = 0x32;
inline constexpr std::uint16_t kHandlePointer = 0x34;
inline constexpr std::uint16_t kTailLength = 0x80;
inline constexpr std::uint16_t kTailText = 0x81;

inline constexpr std::uint16_t kBytes = 0x100;
inline constexpr std::uint16_t kParagraphs = 0x10;
inline constexpr std::size_t kHandles = 20;
inline constexpr std::uint8_t kUnusedHandle = 0xFF;
inline constexpr std::size_t kMaxTail = 126;  // characters; the CR makes 127
inline constexpr std::uint8_t kTailEnd = 0x0D;
inline constexpr std::uint8_t kInt = 0xCD;
inline constexpr std::uint8_t kExitVector = 0x20;
}  // namespace psp

// What a new PSP carries.
struct PspFields {
  std::uint16_t memory_top = 0;
  std::uint16_t parent = 0;
  std::uint16_t environment = 0;
  std::string_view tail;  // cut to psp::kMaxTail characters
  // System file numbers of the first handles (the standard devices); the rest unused.
  std::span<const std::uint8_t> handles;
};

class PspView {
 public:
  PspView(Memory& memory, std::uint16_t segment) : memory_(memory), segment_(segment) {}

  std::uint16_t segment() const { return segment_; }

  // Clears the 256 bytes and writes every field.
  void Build(const PspFields& fields);

  std::uint16_t memory_top() const { return memory_.Read16(At(psp::kMemoryTop)); }
  std::uint16_t parent() const { return memory_.Read16(At(psp::kParent)); }
  std::uint16_t environment() const { return memory_.Read16(At(psp::kEnvironment)); }
  void set_environment(std::uint16_t segment) { memory_.Write16(At(psp::kEnvironment), segment); }

  std::uint8_t handle(std::size_t n) const;
  void set_handle(std::size_t n, std::uint8_t system_file);

  std::uint8_t tail_length() const { return memory_.Read8(At(psp::kTailLength)); }
  // The tail text (without the CR), at most psp::kMaxTail characters whatever the
  // length byte says.
  std::string tail() const;

 private:
  FarPtr At(std::uint16_t offset) const { return FarPtr{offset, segment_}; }

  Memory& memory_;
  std::uint16_t segment_;
};

namespace environment {
inline constexpr std::size_t kMaxBytes = 0x8000;  // 32 KiB, the DOS limit
inline constexpr std::uint16_t kPathMarker = 0x0001;

// The contents of an environment block.
struct Contents {
  std::vector<std::string> strings;         // "NAME=value"
  std::optional<std::string> program_path;  // after the 0001h word, when present
  bool terminated = false;                  // the end mark was found within the limit
};

// Bytes of a block: the strings, the end mark, and when given, 0001h and the path.
std::vector<std::uint8_t> Encode(std::span<const std::string> strings,
                                 std::optional<std::string_view> program_path);
// Size Encode would produce.
std::size_t EncodedSize(std::span<const std::string> strings,
                        std::optional<std::string_view> program_path);
// Reads at most `limit` bytes (and never more than kMaxBytes) of the block at segment.
Contents Read(const Memory& memory, std::uint16_t segment, std::size_t limit);

// Name part of "NAME=value" (all of it when there is no "=").
std::string_view NameOf(std::string_view entry);
}  // namespace environment

}  // namespace demopack
