/*
 * Computes the default colours, the status bits of the display and the state behind the colour
 * ports. The status functions keep nothing: each reduces a tick to its place in the frame and
 * derives the answer from that, so ticks may be asked about in any order. PaletteDac does hold
 * state, with an index and a phase each for reading and writing, so neither sequence disturbs the
 * other.
 */
#include "machine/vga.h"

#include <algorithm>

namespace demopack {

namespace {

// The BIOS default palette, built from its structure: 16 EGA colours, 16 greys, nine
// blocks of 24 hues round the colour circle, and eight black entries.
Dac BuildDefaultPalette() {
  Dac dac{};
  for (int i = 0; i < 16; ++i) {
    const int bright = i >= 8 ? 21 : 0;
    // Bit 2 of i drives red, bit 1 green and bit 0 blue. A set bit gives 42 and the upper eight
    // entries add 21 throughout, so entry 12 is {63, 21, 21}.
    auto level = [&](int bit) { return static_cast<std::uint8_t>(((i >> bit) & 1) * 42 + bright); };
    dac[static_cast<std::size_t>(i)] = {level(2), level(1), level(0)};
  }
  // The formula gives {42, 42, 0} here; halving the green turns dark yellow into brown.
  dac[6] = {42, 21, 0};
  static constexpr std::uint8_t kGreys[16] = {0, 5, 8, 11, 14, 17, 20, 24,
                                              28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) {
    dac[static_cast<std::size_t>(16 + i)] = {kGreys[i], kGreys[i], kGreys[i]};
  }
  // One row per block, low level to high. Each group of three rows shares a peak, and its rising
  // low level makes the hues paler.
  static constexpr std::uint8_t kLevels[9][5] = {
      {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  for (int block = 0; block < 9; ++block) {
    const auto* l = kLevels[block];
    std::size_t index = static_cast<std::size_t>(32 + 24 * block);
    // Six legs of four entries round the hue circle, as level indices (r, g, b).
    for (int leg = 0; leg < 6; ++leg) {
      // Each leg stops one step short of its end, where the next leg begins, so no hue is repeated
      // at the joins.
      for (int i = 0; i < 4; ++i) {
        int r = 0, g = 0, b = 0;
        switch (leg) {
          case 0: r = i, g = 0, b = 4; break;
          case 1: r = 4, g = 0, b = 4 - i; break;
          case 2: r = 4, g = i, b = 0; break;
          case 3: r = 4 - i, g = 4, b = 0; break;
          case 4: r = 0, g = 4, b = i; break;
          default: r = 0, g = 4 - i, b = 4; break;
        }
        dac[index++] = {l[r], l[g], l[b]};
      }
    }
  }
  return dac;  // 248-255 stay black
}

constexpr Ticks kLine = timing::kDotsPerLine;
constexpr Ticks kFrame = timing::kTicksPerFrame;
constexpr Ticks kRetraceStart = timing::kRetraceStartLine * kLine;
constexpr Ticks kRetraceEnd = timing::kRetraceEndLine * kLine;

}  // namespace

std::array<std::uint8_t, 768> DacBytes(const Dac& dac) {
  std::array<std::uint8_t, 768> bytes{};
  for (std::size_t i = 0; i < dac.size(); ++i) {
    bytes[3 * i] = dac[i].red;
    bytes[3 * i + 1] = dac[i].green;
    bytes[3 * i + 2] = dac[i].blue;
  }
  return bytes;
}

const Dac& DefaultPalette() {
  static const Dac palette = BuildDefaultPalette();
  return palette;
}

namespace vga {

std::uint8_t StatusAt(Ticks t) {
  const Ticks f = t % kFrame;
  const Ticks line = f / kLine;
  const Ticks dot = f % kLine;
  std::uint8_t status = 0;
  if (line >= timing::kActiveLines || dot >= timing::kActiveDots) status |= kStatusDisplayInactive;
  if (f >= kRetraceStart && f < kRetraceEnd) status |= kStatusVerticalRetrace;
  return status;
}

// Finds the next edge of each requested bit, counted from the start of the current frame, and
// returns the earliest. A mask with neither bit leaves ~Ticks{0}.
Ticks NextStatusChange(Ticks t, std::uint8_t mask) {
  const Ticks frame_start = t - t % kFrame;
  const Ticks f = t % kFrame;
  Ticks best = ~Ticks{0};
  if (mask & kStatusDisplayInactive) {
    const Ticks line = f / kLine;
    const Ticks dot = f % kLine;
    Ticks next;
    if (line < timing::kActiveLines) {
      if (dot < timing::kActiveDots) {
        next = line * kLine + timing::kActiveDots;
      } else if (line + 1 < timing::kActiveLines) {
        // In the right-hand blank of an active line the bit clears when the next line starts.
        next = (line + 1) * kLine;
      } else {
        next = kFrame;  // the last active line runs into the vertical blank
      }
    } else {
      next = kFrame;
    }
    best = std::min(best, frame_start + next);
  }
  if (mask & kStatusVerticalRetrace) {
    Ticks next;
    if (f < kRetraceStart) {
      next = kRetraceStart;
    } else if (f < kRetraceEnd) {
      next = kRetraceEnd;
    } else {
      // This frame's retrace is over, so the next edge lies in the following frame.
      next = kFrame + kRetraceStart;
    }
    best = std::min(best, frame_start + next);
  }
  return best;
}

Ticks NextRetraceStart(Ticks t) {
  const Ticks frame_start = t - t % kFrame;
  const Ticks candidate = frame_start + kRetraceStart;
  // A tick exactly on the start is returned itself, whereas NextStatusChange would give the end of
  // that retrace.
  return candidate >= t ? candidate : candidate + kFrame;
}

}  // namespace vga

// Resetting the phase makes the next data byte a red one, even after an unfinished triple;
// components already written stay in their entry.
void PaletteDac::WriteIndex(std::uint8_t index) {
  write_index_ = index;
  write_phase_ = 0;
}

void PaletteDac::ReadIndex(std::uint8_t index) {
  read_index_ = index;
  read_phase_ = 0;
}

void PaletteDac::WriteData(std::uint8_t value) {
  auto& e = entries_[write_index_];
  const auto v = static_cast<std::uint8_t>(value & 0x3F);
  switch (write_phase_) {
    case 0: e.red = v; break;
    case 1: e.green = v; break;
    default: e.blue = v; break;
  }
  if (++write_phase_ == 3) {
    write_phase_ = 0;
    // The 8-bit index wraps from 255 to 0, so a long run of writes carries on at the first entry.
    ++write_index_;
  }
}

std::uint8_t PaletteDac::ReadData() {
  const auto& e = entries_[read_index_];
  const std::uint8_t v = read_phase_ == 0 ? e.red : read_phase_ == 1 ? e.green : e.blue;
  if (++read_phase_ == 3) {
    read_phase_ = 0;
    ++read_index_;
  }
  return v;
}

void PaletteDac::Load(const Dac& entries) {
  entries_ = entries;
  write_index_ = read_index_ = 0;
  write_phase_ = read_phase_ = 0;
}

}  // namespace demopack
