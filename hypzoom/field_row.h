#pragma once
// One row of the upper field: the 80 products of a table row divided by the divisor
// (through its reciprocal), reduced to colour indices 0-127, written to the left half
// in column order and to the right half mirrored.
//
// Two versions that must agree byte for byte (tests/hypzoom checks every divisor):
//  - WriteFieldRowPlain: straight loops, for any target;
//  - WriteFieldRow: SSE2 when the target has it. GCC's vectoriser neither keeps the
//    16-bit high multiply once a variable shift follows it, nor reverses bytes without
//    SSSE3, so the row is done by hand in 16-byte blocks: eight products per register,
//    a shift, a high multiply, a shift and a mask, two registers packed to 16 indices,
//    stored once as they are and once reversed.

#include <cstddef>
#include <cstdint>

#include "hypzoom/reciprocal.h"
#include "hypzoom/render.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace demopack::hypzoom {

inline constexpr std::size_t kRowIndices = field::kTableColumns;  // 80

// left[c] and right[79 - c] get the index of products[c].
inline void WriteFieldRowPlain(const std::int16_t* products, Reciprocal reciprocal,
                               std::uint8_t* left, std::uint8_t* right) {
  for (std::size_t c = 0; c < kRowIndices; ++c) {
    const auto n = static_cast<std::uint16_t>(products[c]);
    const auto index = static_cast<std::uint8_t>(DivideBy(n, reciprocal) & field::kIndexMask);
    left[c] = index;
    right[kRowIndices - 1 - c] = index;
  }
}

#if defined(__SSE2__)
inline void WriteFieldRow(const std::int16_t* products, Reciprocal reciprocal, std::uint8_t* left,
                          std::uint8_t* right) {
  constexpr std::size_t kBlock = 16;
  static_assert(kRowIndices % kBlock == 0);
  const __m128i multiplier = _mm_set1_epi16(static_cast<short>(reciprocal.multiplier));
  const __m128i post_shift = _mm_cvtsi32_si128(reciprocal.post_shift);
  const __m128i mask = _mm_set1_epi16(field::kIndexMask);
  const auto quotients = [&](const std::int16_t* p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    v = _mm_mulhi_epu16(_mm_slli_epi16(v, 2), multiplier);
    return _mm_and_si128(_mm_srl_epi16(v, post_shift), mask);
  };
  for (std::size_t c = 0; c < kRowIndices; c += kBlock) {
    __m128i bytes = _mm_packus_epi16(quotients(products + c), quotients(products + c + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(left + c), bytes);
    // Reverse the 16 bytes: within each word, then the words of each half, then halves.
    bytes = _mm_or_si128(_mm_slli_epi16(bytes, 8), _mm_srli_epi16(bytes, 8));
    bytes = _mm_shufflelo_epi16(bytes, _MM_SHUFFLE(0, 1, 2, 3));
    bytes = _mm_shufflehi_epi16(bytes, _MM_SHUFFLE(0, 1, 2, 3));
    bytes = _mm_shuffle_epi32(bytes, _MM_SHUFFLE(1, 0, 3, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(right + (kRowIndices - kBlock - c)), bytes);
  }
}
#else
inline void WriteFieldRow(const std::int16_t* products, Reciprocal reciprocal, std::uint8_t* left,
                          std::uint8_t* right) {
  WriteFieldRowPlain(products, reciprocal, left, right);
}
#endif

}  // namespace demopack::hypzoom
