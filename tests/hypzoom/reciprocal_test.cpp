#include "hypzoom/reciprocal.h"

#include <gtest/gtest.h>

#include <vector>

#include "hypzoom/field_row.h"
#include "hypzoom/render.h"

namespace demopack::hypzoom {
namespace {

// The proof that the frame may multiply instead of divide: every divisor against every
// value up to 2^14 - 1, which covers all table entries (4 to 16,000).
TEST(ReciprocalDivision, ExactForEveryDivisorAndEveryTableValue) {
  int failures = 0;
  for (std::uint16_t k = kMinDivisor; k <= kMaxDivisor; ++k) {
    const Reciprocal r = ReciprocalFor(k);
    for (std::uint32_t n = 0; n < (1u << 14); ++n) {
      const auto got = DivideBy(static_cast<std::uint16_t>(n), r);
      if (got != n / k && ++failures <= 5) {
        ADD_FAILURE() << n << " / " << k << " gave " << got << ", not " << n / k;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(ReciprocalDivision, SixteenBitMultiplierAndAShortShift) {
  for (std::uint16_t k = kMinDivisor; k <= kMaxDivisor; ++k) {
    const Reciprocal r = ReciprocalFor(k);
    EXPECT_GE(r.multiplier, 1u << 15) << "k " << k;
    EXPECT_GE(r.post_shift, 1) << "k " << k;
    EXPECT_LE(r.post_shift, 8) << "k " << k;
  }
}

// Every row writer the processor runs writes the same bytes as the plain one, for every
// row and divisor, and nothing beyond its 80 bytes a half.
TEST(FieldRow, EveryRunnableWriterAgreesWithThePlainRow) {
  const ProductTable table = BuildProductTable();
  constexpr std::uint8_t kCanary = 0xEE;
  for (const RenderKernel kernel : RunnableKernels()) {
    const FieldRowWriter write = RowWriterFor(kernel);
    ASSERT_NE(write, nullptr) << KernelName(kernel);
    for (std::uint16_t k = kMinDivisor; k <= kMaxDivisor; ++k) {
      const Reciprocal r = ReciprocalFor(k);
      for (std::size_t row = 0; row < static_cast<std::size_t>(field::kTableRows); ++row) {
        // Each half has a canary byte on either side.
        std::vector<std::uint8_t> fast(2 * (kRowIndices + 2), kCanary);
        std::vector<std::uint8_t> plain(fast);
        const std::int16_t* products = table.data() + row * kRowIndices;
        write(products, r, fast.data() + 1, fast.data() + kRowIndices + 3);
        WriteFieldRowPlain(products, r, plain.data() + 1, plain.data() + kRowIndices + 3);
        ASSERT_EQ(fast, plain) << KernelName(kernel) << " k " << k << " row " << row;
        for (std::size_t i :
             {std::size_t{0}, kRowIndices + 1, kRowIndices + 2, 2 * kRowIndices + 3}) {
          ASSERT_EQ(fast[i], kCanary) << KernelName(kernel) << " k " << k << " byte " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace demopack::hypzoom
