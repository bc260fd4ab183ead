#pragma once
// One frame of a raw capture, as every front end composes it (the capture file, the
// page's picked frames and its picture shown): the 768 DAC bytes (256 entries of red,
// green, blue, 6-bit values, machine/vga.h's DacBytes) and then the 64,000
// frame-buffer bytes of mode 13h.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/vga.h"

namespace demopack::display {

inline constexpr std::size_t kCaptureDacBytes = 768;
inline constexpr std::size_t kCaptureFrameBytes = kCaptureDacBytes + vga::kFrameBytes;

// Fills `out` with the frame's bytes, reusing its storage. `frame_buffer` is the
// 64,000 bytes at A000:0000.
void ComposeCaptureFrame(std::span<const std::uint8_t> frame_buffer, const Dac& dac,
                         std::vector<std::uint8_t>& out);

}  // namespace demopack::display
