#pragma once
// Division of product table entries by the zoom divisor without a hardware divide.
//
// For a divisor k in 1..128 let l = ceil(log2 k), s = 15 + l and m = ceil(2^s / k).
// Then floor(n / k) == floor(n * m / 2^s) for every n from 0 to 16,383: the rounding
// error of m is below 1, so n * (m - 2^s / k) < 2^14 < 2^s / k, which keeps the scaled
// product inside the same integer step as n / k. m always fits in 16 bits (2^15 for a
// power of two, below 2^16 otherwise).
//
// The product is formed the way a 16-bit SIMD high multiply wants it: n is shifted
// left by 2 (entries are at most 16,000, so 4n still fits in 16 bits), the high word
// of 4n * m is taken, and the rest of the shift, l + 1, follows. tests/hypzoom checks
// the identity for every table value and every divisor.

#include <cstdint>

namespace demopack::hypzoom {

struct Reciprocal {
  std::uint16_t multiplier = 0;
  std::uint8_t post_shift = 0;  // applied after taking the high word
};

constexpr Reciprocal ReciprocalFor(std::uint16_t divisor) {
  unsigned log2_ceil = 0;
  while ((1u << log2_ceil) < divisor) ++log2_ceil;
  const std::uint32_t scale = 1u << (15 + log2_ceil);
  const std::uint32_t multiplier = (scale + divisor - 1) / divisor;
  return Reciprocal{static_cast<std::uint16_t>(multiplier),
                    static_cast<std::uint8_t>(log2_ceil + 1)};
}

// floor(n / divisor) for 0 <= n < 16,384.
constexpr std::uint16_t DivideBy(std::uint16_t n, Reciprocal r) {
  const auto scaled = static_cast<std::uint16_t>(n << 2);
  const auto high = static_cast<std::uint16_t>((std::uint32_t{scaled} * r.multiplier) >> 16);
  return static_cast<std::uint16_t>(high >> r.post_shift);
}

}  // namespace demopack::hypzoom
