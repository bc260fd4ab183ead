/*
 * Checks byte for byte that ComposeCaptureFrame puts 768 palette bytes ahead of 64,000 pixel
 * bytes, and that it throws when the pixel input is not exactly vga::kFrameBytes long.
 */
#include "display/capture_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace demopack::display {
namespace {

TEST(CaptureFrame, IsTheDacInPortOrderThenTheFrameBuffer) {
  Dac dac{};
  for (int i = 0; i < 256; ++i) {
    // The mask keeps each component within six bits, and the offsets 0, 1 and 2 make the three
    // differ, so swapped components would show: entry 63 holds 63, 0, 1.
    dac[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i & 63),
                                        static_cast<std::uint8_t>((i + 1) & 63),
                                        static_cast<std::uint8_t>((i + 2) & 63)};
  }
  std::vector<std::uint8_t> frame_buffer(vga::kFrameBytes);
  for (std::size_t i = 0; i < frame_buffer.size(); ++i) {
    // The cast wraps at 256; neighbouring pixels still differ, so a copy shifted by one byte fails
    // the comparison.
    frame_buffer[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  // Storage left from a longer frame is reused, not appended to.
  std::vector<std::uint8_t> bytes(kCaptureFrameBytes + 100, 0xEE);
  ComposeCaptureFrame(frame_buffer, dac, bytes);

  ASSERT_EQ(bytes.size(), 768u + 64'000u);
  for (std::size_t entry = 0; entry < 256; ++entry) {
    EXPECT_EQ(bytes[3 * entry], dac[entry].red) << entry;
    EXPECT_EQ(bytes[3 * entry + 1], dac[entry].green) << entry;
    EXPECT_EQ(bytes[3 * entry + 2], dac[entry].blue) << entry;
  }
  EXPECT_TRUE(std::equal(frame_buffer.begin(), frame_buffer.end(), bytes.begin() + 768));
}

TEST(CaptureFrame, RefusesAFrameBufferOfAnotherSize) {
  std::vector<std::uint8_t> bytes;
  // Empty, one byte short and one byte long: both sides of the exact length are refused.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{vga::kFrameBytes - 1}, std::size_t{vga::kFrameBytes + 1}}) {
    const std::vector<std::uint8_t> frame_buffer(size);
    EXPECT_THROW(ComposeCaptureFrame(frame_buffer, Dac{}, bytes), std::invalid_argument) << size;
  }
}

}  // namespace
}  // namespace demopack::display
