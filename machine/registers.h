/*
 * Keeps the general registers as 16-bit words and works out their byte halves by shifts and casts,
 * so a half has no storage of its own.
 */
#pragma once
// The register set handed to interrupt services, gate routines and far calls.

#include <cstdint>

namespace demopack {

struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  std::uint16_t si = 0, di = 0;
  std::uint16_t ds = 0, es = 0;
  bool carry = false;

  static constexpr std::uint8_t Hi(std::uint16_t r) { return static_cast<std::uint8_t>(r >> 8); }
  static constexpr std::uint8_t Lo(std::uint16_t r) { return static_cast<std::uint8_t>(r); }
  static constexpr std::uint16_t Word(std::uint8_t hi, std::uint8_t lo) {
    return static_cast<std::uint16_t>((hi << 8) | lo);
  }

  std::uint8_t ah() const { return Hi(ax); }
  std::uint8_t al() const { return Lo(ax); }
  std::uint8_t bh() const { return Hi(bx); }
  std::uint8_t bl() const { return Lo(bx); }
  std::uint8_t dl() const { return Lo(dx); }
  // Rebuilds ax around the half that stays, so AL survives: with ax 1234h, set_ah(4Ch) leaves
  // 4C34h.
  void set_ah(std::uint8_t v) { ax = Word(v, al()); }
  void set_al(std::uint8_t v) { ax = Word(ah(), v); }
};

}  // namespace demopack
