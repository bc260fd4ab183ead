/*
 * Joins the palette and the pixels of one picture into a flat byte record, refusing a pixel span
 * of the wrong size before the output is touched.
 */
#include "display/capture_frame.h"

#include <algorithm>
#include <stdexcept>

namespace demopack::display {

void ComposeCaptureFrame(std::span<const std::uint8_t> frame_buffer, const Dac& dac,
                         std::vector<std::uint8_t>& out) {
  if (frame_buffer.size() != vga::kFrameBytes) {
    throw std::invalid_argument("a capture frame holds the 64,000 bytes of the frame buffer");
  }
  const auto dac_bytes = DacBytes(dac);
  static_assert(dac_bytes.size() == kCaptureDacBytes);
  // Sized first so both copies have room: the DAC fills bytes 0 to 767, the pixels 768 to 64,767.
  out.resize(kCaptureFrameBytes);
  std::copy(dac_bytes.begin(), dac_bytes.end(), out.begin());
  std::copy(frame_buffer.begin(), frame_buffer.end(), out.begin() + kCaptureDacBytes);
}

}  // namespace demopack::display
