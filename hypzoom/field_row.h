#pragma once
// One row of the upper field: the 80 products of a table row divided by the divisor
// (through its reciprocal), reduced to colour indices 0-127, written to the left half
// in column order and to the right half mirrored.
//
// Versions that must agree byte for byte (tests/hypzoom checks every kernel, row and
// divisor):
//  - WriteFieldRowPlain: straight loops, for any target, and the fallback everywhere;
//  - on x86 only, each built for its own instruction set through a target attribute so
//    that the rest of the build stays baseline; the caller picks one the processor runs:
//    - WriteFieldRowSse2: 16-byte blocks, eight products per register, a shift, a high
//      multiply, a shift and a mask, two registers packed to 16 indices, stored once as
//      they are and once reversed with word shifts and shuffles (SSE2 has no byte
//      shuffle, and GCC's vectoriser neither keeps the 16-bit high multiply once a
//      variable shift follows it nor reverses bytes without SSSE3);
//    - WriteFieldRowSsse3: the same blocks, reversed by one byte shuffle (pshufb);
//    - WriteFieldRowAvx2: two 32-byte blocks and one 16-byte block a row; a block's
//      packed bytes come out lane by lane, so one quadword permute puts them in column
//      order and a byte shuffle plus a lane swap gives the mirror; its lower field is
//      copied in 32-byte moves (CopyFieldRowAvx2).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hypzoom/reciprocal.h"
#include "hypzoom/render.h"

#if defined(__x86_64__) || defined(__i386__)
#define DEMOPACK_HYPZOOM_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace demopack::hypzoom {

inline constexpr std::size_t kRowIndices = field::kTableColumns;  // 80

// left[c] and right[79 - c] get the index of products[c].
using FieldRowWriter = void (*)(const std::int16_t* products, Reciprocal reciprocal,
                                std::uint8_t* left, std::uint8_t* right);

// The 160 bytes of a finished upper row to its lower row.
using FieldRowCopier = void (*)(const std::uint8_t* from, std::uint8_t* to);

inline void CopyFieldRow(const std::uint8_t* from, std::uint8_t* to) {
  std::memcpy(to, from, static_cast<std::size_t>(field::kWidth));
}

inline void WriteFieldRowPlain(const std::int16_t* products, Reciprocal reciprocal,
                               std::uint8_t* left, std::uint8_t* right) {
  for (std::size_t c = 0; c < kRowIndices; ++c) {
    const auto n = static_cast<std::uint16_t>(products[c]);
    const auto index = static_cast<std::uint8_t>(DivideBy(n, reciprocal) & field::kIndexMask);
    left[c] = index;
    right[kRowIndices - 1 - c] = index;
  }
}

#if defined(DEMOPACK_HYPZOOM_X86_KERNELS)

namespace row_detail {

inline constexpr std::size_t kNarrowBlock = 16;
inline constexpr std::size_t kWideBlock = 32;

// The divisor's constants, spread across a register once per row.
struct NarrowConstants {
  __m128i multiplier, post_shift, mask;
};

__attribute__((target("sse2"))) inline NarrowConstants NarrowConstantsFor(Reciprocal r) {
  return {_mm_set1_epi16(static_cast<short>(r.multiplier)), _mm_cvtsi32_si128(r.post_shift),
          _mm_set1_epi16(field::kIndexMask)};
}

// Eight products to eight indices, one per 16-bit lane.
__attribute__((target("sse2"))) inline __m128i NarrowIndices(const std::int16_t* p,
                                                             const NarrowConstants& k) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  v = _mm_mulhi_epu16(_mm_slli_epi16(v, 2), k.multiplier);
  return _mm_and_si128(_mm_srl_epi16(v, k.post_shift), k.mask);
}

// Sixteen products to sixteen index bytes in column order.
__attribute__((target("sse2"))) inline __m128i NarrowBlock(const std::int16_t* p,
                                                           const NarrowConstants& k) {
  return _mm_packus_epi16(NarrowIndices(p, k), NarrowIndices(p + 8, k));
}

__attribute__((target("ssse3"))) inline __m128i ReverseBytes(__m128i bytes) {
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm_shuffle_epi8(bytes, reverse);
}

struct WideConstants {
  __m256i multiplier, mask;
  __m128i post_shift;
};

__attribute__((target("avx2"))) inline WideConstants WideConstantsFor(Reciprocal r) {
  return {_mm256_set1_epi16(static_cast<short>(r.multiplier)), _mm256_set1_epi16(field::kIndexMask),
          _mm_cvtsi32_si128(r.post_shift)};
}

__attribute__((target("avx2"))) inline __m256i WideIndices(const std::int16_t* p,
                                                           const WideConstants& k) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  v = _mm256_mulhi_epu16(_mm256_slli_epi16(v, 2), k.multiplier);
  return _mm256_and_si256(_mm256_srl_epi16(v, k.post_shift), k.mask);
}

}  // namespace row_detail

__attribute__((target("sse2"))) inline void WriteFieldRowSse2(const std::int16_t* products,
                                                              Reciprocal reciprocal,
                                                              std::uint8_t* left,
                                                              std::uint8_t* right) {
  using namespace row_detail;
  static_assert(kRowIndices % kNarrowBlock == 0);
  const NarrowConstants k = NarrowConstantsFor(reciprocal);
  for (std::size_t c = 0; c < kRowIndices; c += kNarrowBlock) {
    __m128i bytes = NarrowBlock(products + c, k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(left + c), bytes);
    // Reverse the 16 bytes: within each word, then the words of each half, then halves.
    bytes = _mm_or_si128(_mm_slli_epi16(bytes, 8), _mm_srli_epi16(bytes, 8));
    bytes = _mm_shufflelo_epi16(bytes, _MM_SHUFFLE(0, 1, 2, 3));
    bytes = _mm_shufflehi_epi16(bytes, _MM_SHUFFLE(0, 1, 2, 3));
    bytes = _mm_shuffle_epi32(bytes, _MM_SHUFFLE(1, 0, 3, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(right + (kRowIndices - kNarrowBlock - c)), bytes);
  }
}

__attribute__((target("ssse3"))) inline void WriteFieldRowSsse3(const std::int16_t* products,
                                                                Reciprocal reciprocal,
                                                                std::uint8_t* left,
                                                                std::uint8_t* right) {
  using namespace row_detail;
  const NarrowConstants k = NarrowConstantsFor(reciprocal);
  for (std::size_t c = 0; c < kRowIndices; c += kNarrowBlock) {
    const __m128i bytes = NarrowBlock(products + c, k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(left + c), bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(right + (kRowIndices - kNarrowBlock - c)),
                     ReverseBytes(bytes));
  }
}

__attribute__((target("avx2"))) inline void WriteFieldRowAvx2(const std::int16_t* products,
                                                              Reciprocal reciprocal,
                                                              std::uint8_t* left,
                                                              std::uint8_t* right) {
  using namespace row_detail;
  static_assert(kRowIndices == 2 * kWideBlock + kNarrowBlock);
  const WideConstants wide = WideConstantsFor(reciprocal);
  const __m256i reverse_lanes =
      _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10,
                       9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  for (std::size_t c = 0; c < 2 * kWideBlock; c += kWideBlock) {
    // Packing works per 128-bit lane: quadwords come out as columns 0-7, 16-23, 8-15,
    // 24-31 of the block.
    const __m256i packed =
        _mm256_packus_epi16(WideIndices(products + c, wide), WideIndices(products + c + 16, wide));
    const __m256i bytes = _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(left + c), bytes);
    const __m256i mirrored = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes, reverse_lanes),
                                                      _MM_SHUFFLE(1, 0, 3, 2));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(right + (kRowIndices - kWideBlock - c)),
                        mirrored);
  }
  constexpr std::size_t c = 2 * kWideBlock;
  const __m128i bytes = NarrowBlock(products + c, NarrowConstantsFor(reciprocal));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(left + c), bytes);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(right), ReverseBytes(bytes));
}

// The 160 bytes of a finished upper row to its lower row, in five 32-byte moves (the
// compiler's own copy takes ten 16-byte ones).
__attribute__((target("avx2"))) inline void CopyFieldRowAvx2(const std::uint8_t* from,
                                                             std::uint8_t* to) {
  constexpr std::size_t kBlock = row_detail::kWideBlock;
  static_assert(field::kWidth % kBlock == 0);
  for (std::size_t c = 0; c < field::kWidth; c += kBlock) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + c),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + c)));
  }
}

#endif  // DEMOPACK_HYPZOOM_X86_KERNELS

// The row writer of a kernel; nullptr for one this build does not have. Call it only
// for a kernel in RunnableKernels().
inline FieldRowWriter RowWriterFor(RenderKernel kernel) {
  switch (kernel) {
    case RenderKernel::kPlain:
      return &WriteFieldRowPlain;
#if defined(DEMOPACK_HYPZOOM_X86_KERNELS)
    case RenderKernel::kSse2:
      return &WriteFieldRowSse2;
    case RenderKernel::kSsse3:
      return &WriteFieldRowSsse3;
    case RenderKernel::kAvx2:
      return &WriteFieldRowAvx2;
#endif
    default:
      return nullptr;
  }
}

}  // namespace demopack::hypzoom
