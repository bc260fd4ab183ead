#pragma once
// The hyperbolic zoom: the product table built once at start-up, the divisor that runs
// from 1 to 128 and back, and the per-frame render of the mirrored field.
//
// Screen layout (row-major, 320 bytes a row):
//   rows 99-148, columns 80-239   upper field, computed every frame
//   row 149                       axis row, never written
//   rows 150-199, columns 80-239  lower field, the upper field copied upside down
// Everything else belongs to the logo or stays index 0.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "machine/vga.h"

namespace demopack::hypzoom {

namespace field {
inline constexpr int kTableRows = 50;     // upper field rows 99-148
inline constexpr int kTableColumns = 80;  // left quarter, columns 80-159
inline constexpr int kTopRow = 99;
inline constexpr int kAxisRow = 149;
inline constexpr int kBottomRow = 199;
inline constexpr int kLeftColumn = 80;
inline constexpr int kRightColumn = 239;
inline constexpr int kWidth = 2 * kTableColumns;                   // 160
inline constexpr int kCentreColumn = kLeftColumn + kTableColumns;  // first of the right half
inline constexpr std::uint8_t kIndexMask = 0x7F;  // colour index = quotient mod 128
}  // namespace field

// 4 * (c - 80) * (r - 50) for r = 0..49, c = 0..79, row by row: 16,000 at (0, 0)
// falling to 4 at (49, 79). Every entry is positive.
inline constexpr std::size_t kTableEntries =
    static_cast<std::size_t>(field::kTableRows) * field::kTableColumns;
using ProductTable = std::array<std::int16_t, kTableEntries>;

inline constexpr std::int16_t kLargestProduct = 16'000;
inline constexpr std::int16_t kSmallestProduct = 4;

ProductTable BuildProductTable();

// The zoom divisor and which way it moves.
inline constexpr std::uint16_t kMinDivisor = 1;
inline constexpr std::uint16_t kMaxDivisor = 128;

enum class Direction : std::uint8_t { kRising = 0, kFalling = 1 };

struct ZoomState {
  std::uint16_t divisor = kMinDivisor;
  Direction direction = Direction::kRising;
  friend constexpr bool operator==(ZoomState, ZoomState) = default;
};

// The divisor and direction for the next frame: up by one to 128, then down by one to
// 1, each end value held for a single frame (a cycle of 254 frames).
ZoomState StepDivisor(ZoomState state);

using FrameBytes = std::span<std::uint8_t, vga::kFrameBytes>;

// Draws the field for divisor k (1..128): the upper field with its right-hand mirror,
// then the lower field copied from it row by row (row 99 to 199 first, row 148 to 150
// last). Reads only the table and the upper field rows it has just written; touches no
// byte outside the field and never row 149.
// Draws with the fastest kernel this processor runs (ChosenKernel), picked once.
void RenderFrame(const ProductTable& table, std::uint16_t divisor, FrameBytes frame);

// The ways RenderFrame can work out the field, all writing the same bytes in the same
// order of rows: plain C++ for any target, and on x86 one for each instruction set.
enum class RenderKernel : std::uint8_t { kPlain, kSse2, kSsse3, kAvx2 };

// "plain", "sse2", "ssse3", "avx2".
std::string_view KernelName(RenderKernel kernel);

// The kernels this processor can run, plainest first; kPlain is always among them.
std::span<const RenderKernel> RunnableKernels();

// The last of RunnableKernels: the one RenderFrame uses.
RenderKernel ChosenKernel();

// RenderFrame with the given kernel. Draws nothing and returns false when this
// processor cannot run it.
bool RenderFrameWith(RenderKernel kernel, const ProductTable& table, std::uint16_t divisor,
                     FrameBytes frame);

}  // namespace demopack::hypzoom
