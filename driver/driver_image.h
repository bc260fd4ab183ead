#pragma once
// The sound driver's image: what MUSIC.INF decompresses to and a music program loads
// into a memory block of its own.
//
//   000h  gate naming the built-in driver that serves calls to the image (12 bytes)
//   00Ch  descriptor: "DPSD", format version word, image size word, checksum word
//   020h  four 54-byte channel records (level at 2Ch, pan at 2Fh)
//   100h  2,048-byte transfer buffer the driver reads tune files through
//
// The checksum is the 16-bit sum of all image bytes, taken with the checksum word
// itself as zero. A damaged image fails the driver's init.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "machine/memory.h"

namespace demopack::driver::image {

inline constexpr std::string_view kDriverName = "ULTRAPLAY";
inline constexpr std::string_view kMagic = "DPSD";
inline constexpr std::uint16_t kVersion = 1;

namespace offset {
inline constexpr std::uint16_t kGate = 0x000;
inline constexpr std::uint16_t kMagic = 0x00C;
inline constexpr std::uint16_t kVersion = 0x010;
inline constexpr std::uint16_t kImageSize = 0x012;
inline constexpr std::uint16_t kChecksum = 0x014;
inline constexpr std::uint16_t kChannelRecords = 0x020;
inline constexpr std::uint16_t kTransferBuffer = 0x100;
}  // namespace offset

inline constexpr std::uint16_t kTransferBytes = 2048;
inline constexpr std::uint16_t kImageBytes = offset::kTransferBuffer + kTransferBytes;

// The image of the built-in driver named `driver_name` (the default one normally).
std::vector<std::uint8_t> BuildDriverImage(std::string_view driver_name = kDriverName);

// The checksum as the descriptor stores it.
std::uint16_t ImageChecksum(std::span<const std::uint8_t> image);

// Checks a loaded image in guest memory at `segment`: descriptor and checksum.
bool ImageIsIntact(const Memory& memory, std::uint16_t segment);

}  // namespace demopack::driver::image
