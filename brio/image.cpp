/*
 * Builds BRIO's load image once, on first use, and hands out views of it. Build starts from a
 * zeroed block that reaches up to the messages, writes each field at its fixed offset from
 * brio/image.h, then appends the messages and records where each one landed. The size of the
 * finished image also determines how much memory BRIO keeps when it stays resident.
 */
#include "brio/image.h"

#include <algorithm>
#include <array>
#include <vector>

#include "brio/settings.h"
#include "machine/machine.h"
#include "sound_abi/sound_driver_abi.h"

namespace demopack::brio::image {

namespace {

// Indexed by the Message enum, so the order here must match it.
constexpr std::string_view kMessages[] = {
    "Could not detect a Gravis Ultrasound card.\r\n",
    "Usage: BRIO filename.mod\r\n",
    "File not found and uninstalled from memory.\r\n",
    "The environment variable ORPHEA was not found.  Please add it to your\r\n"
    "AUTOEXEC.BAT file.  Please read ORPHEA.DOC for more information.\r\n",
    "Illegal environment variable.\r\n",
    "Sound driver not found.\r\n",
};

struct Built {
  std::vector<std::uint8_t> bytes;
  std::array<std::uint16_t, 6> message_offsets{};
};

// Writes the characters without a terminator and grows the image if the text runs past its end.
void Put(std::vector<std::uint8_t>& b, std::size_t at, std::string_view text) {
  if (b.size() < at + text.size()) b.resize(at + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) b[at + i] = static_cast<std::uint8_t>(text[i]);
}

void PutGate(std::vector<std::uint8_t>& b, std::size_t at, std::string_view name) {
  const auto bytes = gate::Bytes(name);
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

Built Build() {
  Built built;
  auto& b = built.bytes;
  // Bytes not written below stay zero, which gives the file name fields their padding.
  b.assign(offset::kMessages, 0);

  // Channel settings defaults: reserved, pans 3 12 12 3, selector 100, levels 100,
  // option value 0.
  constexpr std::uint8_t kDefaults[11] = {0, 3, 12, 12, 3, 100, 100, 100, 100, 100, 0};
  for (std::size_t i = 0; i < 11; ++i) b[sound_abi::offset::kChannelSettings + i] = kDefaults[i];

  // The marker's first nine bytes: jmp far cs:[0009h], then the signature.
  constexpr std::uint8_t kJump[5] = {0x2E, 0xFF, 0x2E, marker::kPreviousVector, 0x00};
  for (std::size_t i = 0; i < 5; ++i) b[offset::kMarker + i] = kJump[i];
  Put(b, offset::kMarker + marker::kSignature, marker::kSignatureText);

  PutGate(b, offset::kRemoveDriverGate, kRemoveDriverGateName);
  PutGate(b, offset::kNoDriverGate, kNoDriverGateName);

  for (std::size_t i = 0; i < brio::kIrqTable.size(); ++i)
    b[offset::kIrqTable + i] = brio::kIrqTable[i];
  // The length byte must match the name after it, since ReadSoundSettings reads exactly that many
  // characters.
  b[offset::kVariableName] = 6;
  Put(b, offset::kVariableName + 1u, "ORPHEA");
  Put(b, offset::kMusicName, "MUSIC.INF");
  Put(b, offset::kBrioName, "BRIO.INF");

  // Messages are packed without gaps, each followed by the "$" that ends a DOS string. The first
  // takes 44 bytes from 1B0h, so its "$" is at 1DCh and the second message starts at 1DDh.
  std::size_t at = offset::kMessages;
  for (std::size_t i = 0; i < 6; ++i) {
    built.message_offsets[i] = static_cast<std::uint16_t>(at);
    Put(b, at, kMessages[i]);
    at += kMessages[i].size();
    Put(b, at, "$");
    at += 1;
  }
  return built;
}

const Built& TheImage() {
  // Being static, the bytes last until the program ends, so the span from LoadImage stays valid.
  static const Built built = Build();
  return built;
}

}  // namespace

std::uint16_t MessageOffset(Message message) {
  return TheImage().message_offsets[static_cast<std::size_t>(message)];
}

std::string_view MessageText(Message message) {
  return kMessages[static_cast<std::size_t>(message)];
}

std::span<const std::uint8_t> LoadImage() {
  return TheImage().bytes;
}

std::uint16_t ResidentParagraphs() {
  // Counted from the PSP, as resizing and staying resident need it: a 700-byte image would take 16
  // + 44 + 2 = 62 paragraphs.
  return static_cast<std::uint16_t>(16 + (LoadImage().size() + 15) / 16 + 2);
}

}  // namespace demopack::brio::image
