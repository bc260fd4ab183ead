/*
 * Builds the sound driver's image and checks a copy loaded into guest memory. Both directions
 * share ImageChecksum, so the sum taken at build time can be compared with one taken over guest
 * bytes.
 */
#include "driver/driver_image.h"

#include <algorithm>

#include "machine/machine.h"
#include "sound_abi/sound_driver_abi.h"

namespace demopack::driver::image {

namespace {
void PutWord(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
}  // namespace

std::uint16_t ImageChecksum(std::span<const std::uint8_t> image) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < image.size(); ++i) {
    // Skipping the word gives the same sum before and after the checksum is stored.
    if (i == offset::kChecksum || i == offset::kChecksum + 1u) continue;
    sum += image[i];
  }
  return static_cast<std::uint16_t>(sum);
}

std::vector<std::uint8_t> BuildDriverImage(std::string_view driver_name) {
  std::vector<std::uint8_t> b(kImageBytes, 0);
  const auto gate_bytes = gate::Bytes(driver_name);
  std::copy(gate_bytes.begin(), gate_bytes.end(), b.begin() + offset::kGate);
  for (std::size_t i = 0; i < kMagic.size(); ++i) {
    b[offset::kMagic + i] = static_cast<std::uint8_t>(kMagic[i]);
  }
  PutWord(b, offset::kVersion, kVersion);
  PutWord(b, offset::kImageSize, kImageBytes);
  // On the scale of 0 to 15 these place the channels left, right, right, left.
  constexpr std::uint8_t kAmigaPans[4] = {3, 12, 12, 3};
  for (int i = 0; i < sound_abi::kChannelRecords; ++i) {
    const std::size_t record = offset::kChannelRecords + sound_abi::kChannelRecordBytes * i;
    b[record + sound_abi::kRecordLevel] = 100;
    b[record + sound_abi::kRecordPan] = kAmigaPans[i];
  }
  // This comes last, because a byte changed afterwards would no longer match the sum.
  PutWord(b, offset::kChecksum, ImageChecksum(b));
  return b;
}

bool ImageIsIntact(const Memory& memory, std::uint16_t segment) {
  const FarPtr base{0, segment};
  for (std::size_t i = 0; i < kMagic.size(); ++i) {
    if (memory.Read8(base + static_cast<std::uint16_t>(offset::kMagic + i)) !=
        static_cast<std::uint8_t>(kMagic[i])) {
      return false;
    }
  }
  if (memory.Read16(base + offset::kVersion) != kVersion) return false;
  const std::uint16_t size = memory.Read16(base + offset::kImageSize);
  // A size below 100h + 800h = 900h would leave the transfer buffer partly outside the image. A
  // larger size is accepted, and the sum then covers all of it.
  if (size < offset::kTransferBuffer + kTransferBytes) return false;
  const auto bytes = memory.ReadVector(base.Linear(), size);
  return ImageChecksum(bytes) == memory.Read16(base + offset::kChecksum);
}

}  // namespace demopack::driver::image
