/*
 * Draws the zoom by dividing a prebuilt table of products by the current divisor, with a stored
 * multiplier and shift in place of each division. RenderFrame and RenderFrameWith both end in a
 * FrameRenderer, which is DrawField built around one instruction set's row writer. The renderers
 * that may run are found on first use and kept in one static Runnable, which the kernel queries
 * share. The caller builds the table once and steps the divisor between frames.
 */
#include "hypzoom/render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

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
  // Entry 0 stays blank because ReciprocalFor would divide by zero there. For k = 3 the entry is
  // multiplier 43,691 and shift 3: 16,000 becomes 64,000, the high word of the product is 42,666,
  // and shifting by 3 gives 5,333, which is 16,000 / 3 rounded down.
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
      // Both factors are negative, so the product is positive. A larger table or factor must stay
      // below 16,384, the limit of DivideBy.
      table[static_cast<std::size_t>(r * field::kTableColumns + c)] =
          static_cast<std::int16_t>(4 * x * y);
    }
  }
  return table;
}

// The direction flips in the step that reaches an end: 127 rising gives 128 falling, and the next
// call gives 127. Flipping a step later would produce 129.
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

namespace {

// One kernel's whole frame: the upper field row by row through its row writer, then
// the lower field copied from it, row 99 to row 199 first and row 148 to row 150 last.
using FrameRenderer = void (*)(const ProductTable& table, Reciprocal reciprocal, std::uint8_t* fb);

// Forced inline so that the loops are compiled inside each Draw function, under that function's
// target attribute.
template <FieldRowWriter kWriteRow, FieldRowCopier kCopyRow = &CopyFieldRow>
[[gnu::always_inline]] inline void DrawField(const ProductTable& table, Reciprocal reciprocal,
                                             std::uint8_t* fb) {
  for (int r = 0; r < field::kTableRows; ++r) {
    // The table holds only the left quarter, so each call gets two destinations in one screen row,
    // at columns 80 and 160.
    kWriteRow(table.data() + static_cast<std::size_t>(r) * kRowIndices, reciprocal,
              fb + Offset(field::kTopRow + r, field::kLeftColumn),
              fb + Offset(field::kTopRow + r, field::kCentreColumn));
  }
  // Needs the finished upper field, since it reads those rows back. The last pass reads row 148
  // and writes row 150, so no source row is overwritten.
  for (int j = 0; j < field::kTableRows; ++j) {
    kCopyRow(fb + Offset(field::kTopRow + j, field::kLeftColumn),
             fb + Offset(field::kBottomRow - j, field::kLeftColumn));
  }
}

void DrawPlain(const ProductTable& table, Reciprocal reciprocal, std::uint8_t* fb) {
  DrawField<WriteFieldRowPlain>(table, reciprocal, fb);
}

struct KernelEntry {
  RenderKernel kernel;
  FrameRenderer draw;
  bool (*runnable)();
};

#if defined(DEMOPACK_HYPZOOM_X86_KERNELS)
// The target attribute allows these instructions whatever the build's baseline is, so call this
// only once HasSse2 has returned true.
__attribute__((target("sse2"))) void DrawSse2(const ProductTable& table, Reciprocal reciprocal,
                                              std::uint8_t* fb) {
  DrawField<WriteFieldRowSse2>(table, reciprocal, fb);
}
__attribute__((target("ssse3"))) void DrawSsse3(const ProductTable& table, Reciprocal reciprocal,
                                                std::uint8_t* fb) {
  DrawField<WriteFieldRowSsse3>(table, reciprocal, fb);
}
__attribute__((target("avx2"))) void DrawAvx2(const ProductTable& table, Reciprocal reciprocal,
                                              std::uint8_t* fb) {
  // This kernel replaces the row copier too; the others keep the default CopyFieldRow.
  DrawField<WriteFieldRowAvx2, CopyFieldRowAvx2>(table, reciprocal, fb);
}

// What the processor offers. __builtin_cpu_supports("avx2") also requires that the
// operating system saves the 256-bit registers.
bool HasSse2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") != 0;
}
bool HasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") != 0;
}
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#endif

// Gives the plain kernel the same kind of test as the rest and ensures that at least one kernel is
// runnable.
bool Always() {
  return true;
}

// Plainest first; the last one the processor runs is the fastest.
constexpr KernelEntry kKernels[] = {
    {RenderKernel::kPlain, &DrawPlain, &Always},
#if defined(DEMOPACK_HYPZOOM_X86_KERNELS)
    {RenderKernel::kSse2, &DrawSse2, &HasSse2},
    {RenderKernel::kSsse3, &DrawSsse3, &HasSsse3},
    {RenderKernel::kAvx2, &DrawAvx2, &HasAvx2},
#endif
};

// Null means that this build has no code for the kernel, although the enumerator exists.
const KernelEntry* EntryFor(RenderKernel kernel) {
  for (const KernelEntry& entry : kKernels) {
    if (entry.kernel == kernel) return &entry;
  }
  return nullptr;
}

// The kernels this processor runs, found once.
struct Runnable {
  // Only the first count entries are valid. The rest are zero, which reads as kPlain, so searches
  // must stop at count.
  std::array<RenderKernel, std::size(kKernels)> kernels{};
  std::size_t count = 0;
  FrameRenderer fastest = &DrawPlain;
  bool Has(RenderKernel kernel) const {
    return std::find(kernels.begin(), kernels.begin() + count, kernel) != kernels.begin() + count;
  }
};

const Runnable& RunnableOnThisProcessor() {
  static const Runnable runnable = [] {
    Runnable r;
    for (const KernelEntry& entry : kKernels) {
      if (!entry.runnable()) continue;
      r.kernels[r.count++] = entry.kernel;
      // Each runnable entry overwrites the one before, so the order of kKernels decides. With
      // SSSE3 but no AVX2, this ends on DrawSsse3.
      r.fastest = entry.draw;
    }
    return r;
  }();
  return runnable;
}

// Clamping keeps the index inside the table and off blank entry 0: a divisor of 0 is drawn as 1,
// and 300 as 128.
Reciprocal ReciprocalOf(std::uint16_t divisor) {
  // The divisor is fetched once; the frame only multiplies and shifts.
  return kReciprocals[std::clamp(divisor, kMinDivisor, kMaxDivisor)];
}

}  // namespace

void RenderFrame(const ProductTable& table, std::uint16_t divisor, FrameBytes frame) {
  RunnableOnThisProcessor().fastest(table, ReciprocalOf(divisor), frame.data());
}

std::string_view KernelName(RenderKernel kernel) {
  // Every kernel has its name, whether or not this build has its code.
  switch (kernel) {
    case RenderKernel::kPlain:
      return "plain";
    case RenderKernel::kSse2:
      return "sse2";
    case RenderKernel::kSsse3:
      return "ssse3";
    case RenderKernel::kAvx2:
      return "avx2";
  }
  return "unknown";
}

std::span<const RenderKernel> RunnableKernels() {
  const Runnable& r = RunnableOnThisProcessor();
  // The span points into the static Runnable, so it stays valid after the return.
  return {r.kernels.data(), r.count};
}

RenderKernel ChosenKernel() {
  return RunnableKernels().back();
}

bool RenderFrameWith(RenderKernel kernel, const ProductTable& table, std::uint16_t divisor,
                     FrameBytes frame) {
  if (!RunnableOnThisProcessor().Has(kernel)) return false;
  // Has returned true, so the kernel came from kKernels and EntryFor cannot return null.
  EntryFor(kernel)->draw(table, ReciprocalOf(divisor), frame.data());
  return true;
}

}  // namespace demopack::hypzoom
