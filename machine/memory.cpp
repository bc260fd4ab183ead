/*
 * Holds the guest's memory as one flat byte array and builds wider and block accesses on it. Words
 * and doublewords are little-endian and composed of single-byte accesses, by linear address or by
 * stepping a far pointer. Block writes that fit copy directly and report the range with one
 * Notify, while views give direct access to the bytes.
 */
#include "machine/memory.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace demopack {

std::string FarPtr::ToString() const {
  // Nine characters and the NUL, as in F000:0100.
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
  return text;
}

Memory::Memory() : bytes_(kSize, 0) {}

std::uint16_t Memory::Read16(std::uint32_t linear) const {
  return static_cast<std::uint16_t>(Read8(linear) | (Read8(linear + 1) << 8));
}

void Memory::Write16(std::uint32_t linear, std::uint16_t value) {
  Write8(linear, static_cast<std::uint8_t>(value));
  Write8(linear + 1, static_cast<std::uint8_t>(value >> 8));
}

std::uint32_t Memory::Read32(std::uint32_t linear) const {
  // Widened before the shift, since a high word of 8000h or more would otherwise be shifted into
  // the sign bit of an int.
  return static_cast<std::uint32_t>(Read16(linear)) |
         (static_cast<std::uint32_t>(Read16(linear + 2)) << 16);
}

void Memory::Write32(std::uint32_t linear, std::uint32_t value) {
  Write16(linear, static_cast<std::uint16_t>(value));
  Write16(linear + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint16_t Memory::Read16(FarPtr p) const {
  return static_cast<std::uint16_t>(Read8(p) | (Read8(p + 1) << 8));
}

void Memory::Write16(FarPtr p, std::uint16_t v) {
  Write8(p, static_cast<std::uint8_t>(v));
  Write8(p + 1, static_cast<std::uint8_t>(v >> 8));
}

// The offset word comes first and the segment two bytes after it, the order the interrupt vectors
// use.
FarPtr Memory::ReadFarPtr(FarPtr p) const { return FarPtr{Read16(p), Read16(p + 2)}; }

void Memory::WriteFarPtr(FarPtr p, FarPtr value) {
  Write16(p, value.offset);
  Write16(p + 2, value.segment);
}

void Memory::Read(std::uint32_t linear, std::span<std::uint8_t> out) const {
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = Read8(linear + static_cast<std::uint32_t>(i));
  }
}

void Memory::Write(std::uint32_t linear, std::span<const std::uint8_t> in) {
  linear &= kMask;
  // A block may end exactly at the top of memory. One that runs past it goes through Write8 byte
  // by byte, because a direct copy would leave the array.
  if (linear + in.size() <= kSize) {
    std::copy(in.begin(), in.end(), bytes_.begin() + linear);
    Notify(linear, static_cast<std::uint32_t>(in.size()), true);
    return;
  }
  for (std::size_t i = 0; i < in.size(); ++i) {
    Write8(linear + static_cast<std::uint32_t>(i), in[i]);
  }
}

void Memory::Fill(std::uint32_t linear, std::uint32_t count, std::uint8_t value) {
  linear &= kMask;
  if (linear + count <= kSize) {
    std::fill_n(bytes_.begin() + linear, count, value);
    Notify(linear, count, true);
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) Write8(linear + i, value);
}

std::vector<std::uint8_t> Memory::ReadVector(std::uint32_t linear, std::uint32_t count) const {
  std::vector<std::uint8_t> out(count);
  Read(linear, out);
  return out;
}

std::string Memory::ReadAsciiz(FarPtr p, std::size_t max_len) const {
  std::string text;
  // Without a NUL in reach the text ends after max_len characters.
  for (std::size_t i = 0; i < max_len; ++i) {
    const auto c = Read8(p + static_cast<std::uint16_t>(i));
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

std::span<std::uint8_t> Memory::View(std::uint32_t linear, std::uint32_t count) {
  // Subtracting instead of adding avoids a 32-bit overflow with a huge count. An address equal to
  // kSize passes with a count of zero only. Unlike Write, the address is not masked, since a span
  // cannot wrap.
  if (linear > kSize || count > kSize - linear) {
    throw std::out_of_range("memory view past 1 MiB");
  }
  return {bytes_.data() + linear, count};
}

std::span<const std::uint8_t> Memory::View(std::uint32_t linear, std::uint32_t count) const {
  if (linear > kSize || count > kSize - linear) {
    throw std::out_of_range("memory view past 1 MiB");
  }
  return {bytes_.data() + linear, count};
}

// Zeroes in place, so earlier views stay valid. Interrupt vectors and gates stored in memory are
// wiped too.
void Memory::Clear() { std::fill(bytes_.begin(), bytes_.end(), std::uint8_t{0}); }

}  // namespace demopack
