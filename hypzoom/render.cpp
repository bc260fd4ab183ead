#include "hypzoom/render.h"

#include <algorithm>
#include <cstring>

#include "hypzoom/field_row.h"
#include "hypzoom/reciprocal.h"

namespace demopack::hypzoom {

namespace {
constexpr std::size_t kRowBytes = vga::kWidth;

constexpr std::size_t Offset(int row, int column) {
  return static_cast<std::size_t>(row) * kRowBytes + static_cast<std::size_t>(column);
}

// Every divisor's reciprocal, worked out at compile time.
constexpr std::array<Reciprocal, kMaxDivisor + 1> kReciprocals = [] {
  std::array<Reciprocal, kMaxDivisor + 1> table{};
  for (std::uint16_t k = kMinDivisor; k <= kMaxDivisor; ++k) table[k] = ReciprocalFor(k);
  return table;
}();
}  // namespace

ProductTable BuildProductTable() {
  ProductTable table{};
  for (int r = 0; r < field::kTableRows; ++r) {
    for (int c = 0; c < field::kTableColumns; ++c) {
      const int x = c - field::kTableColumns;  // -80 .. -1
      const int y = r - field::kTableRows;     // -50 .. -1
      table[static_cast<std::size_t>(r * field::kTableColumns + c)] =
          static_cast<std::int16_t>(4 * x * y);
    }
  }
  return table;
}

ZoomState StepDivisor(ZoomState state) {
  if (state.direction == Direction::kRising) {
    ++state.divisor;
    if (state.divisor >= kMaxDivisor) state.direction = Direction::kFalling;
  } else {
    --state.divisor;
    if (state.divisor <= kMinDivisor) state.direction = Direction::kRising;
  }
  return state;
}

void RenderFrame(const ProductTable& table, std::uint16_t divisor, FrameBytes frame) {
  // The divisor is fetched once; the frame only multiplies and shifts.
  const Reciprocal reciprocal = kReciprocals[std::clamp(divisor, kMinDivisor, kMaxDivisor)];
  std::uint8_t* const fb = frame.data();

  // Upper field, left half and its mirror, row 99 to row 148.
  for (int r = 0; r < field::kTableRows; ++r) {
    WriteFieldRow(table.data() + static_cast<std::size_t>(r) * kRowIndices, reciprocal,
                  fb + Offset(field::kTopRow + r, field::kLeftColumn),
                  fb + Offset(field::kTopRow + r, field::kCentreColumn));
  }

  // Lower field: row 99 + j to row 199 - j, row 99 first, row 148 last.
  for (int j = 0; j < field::kTableRows; ++j) {
    std::memcpy(fb + Offset(field::kBottomRow - j, field::kLeftColumn),
                fb + Offset(field::kTopRow + j, field::kLeftColumn),
                static_cast<std::size_t>(field::kWidth));
  }
}

}  // namespace demopack::hypzoom
