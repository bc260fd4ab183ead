#pragma once
// BRIO's load image: everything BRIO keeps lives in its own program block, laid out
// here with each field's offset from the start of the image (the PSP's segment + 10h).
// The whole image stays resident.
//
//   000h  shared layout with the sound driver (control block, driver entry, channel
//         settings), paragraph-aligned
//   040h  resident marker, 19 bytes, paragraph-aligned (found through vector 50h)
//   060h  gate: RemoveDriver       070h  gate: NoDriverEntry (both paragraph-aligned,
//         so each is reached at offset 0 of its own segment)
//   080h  sound settings, five words
//   090h  IRQ table, 8 bytes
//   098h  variable name, length-prefixed ("\x06ORPHEA")
//   0A0h  name field "MUSIC.INF"     0B0h  name field "BRIO.INF"   (12 bytes each)
//   0C0h  value buffer, 96 bytes (80 characters, backslash, 12-byte name, NUL)
//   120h  tune name buffer, 131 bytes
//   1A4h  PSP segment   1A6h  resident size   1A8h  module header, 8 bytes
//   1B0h  the six messages, each ended by CR LF and "$"

#include <cstdint>
#include <span>
#include <string_view>

namespace demopack::brio::image {

namespace offset {
inline constexpr std::uint16_t kSharedLayout = 0x000;
inline constexpr std::uint16_t kMarker = 0x040;
inline constexpr std::uint16_t kRemoveDriverGate = 0x060;
inline constexpr std::uint16_t kNoDriverGate = 0x070;
inline constexpr std::uint16_t kSoundSettings = 0x080;
inline constexpr std::uint16_t kIrqTable = 0x090;
inline constexpr std::uint16_t kVariableName = 0x098;
inline constexpr std::uint16_t kMusicName = 0x0A0;
inline constexpr std::uint16_t kBrioName = 0x0B0;
inline constexpr std::uint16_t kValueBuffer = 0x0C0;
inline constexpr std::uint16_t kTuneName = 0x120;
inline constexpr std::uint16_t kPspSegment = 0x1A4;
inline constexpr std::uint16_t kResidentSize = 0x1A6;
inline constexpr std::uint16_t kModuleHeader = 0x1A8;
inline constexpr std::uint16_t kMessages = 0x1B0;
}  // namespace offset

inline constexpr std::size_t kValueBufferBytes = 96;
inline constexpr std::size_t kTuneNameBytes = 131;
inline constexpr std::size_t kNameFieldBytes = 12;

// Marker layout (offsets inside the marker).
namespace marker {
inline constexpr std::uint16_t kJump = 0x00;  // 2Eh FFh 2Eh 09h 00h
inline constexpr std::uint16_t kSignature = 0x05;  // "BRIO"
inline constexpr std::uint16_t kPreviousVector = 0x09;
inline constexpr std::uint16_t kRemoveDriver = 0x0D;
inline constexpr std::uint16_t kPsp = 0x11;
inline constexpr std::uint16_t kBytes = 19;
inline constexpr std::string_view kSignatureText = "BRIO";
}  // namespace marker

inline constexpr std::string_view kRemoveDriverGateName = "BRIO.RMDRV";
inline constexpr std::string_view kNoDriverGateName = "BRIO.NODRV";

enum class Message { kNoCard, kUsage, kTuneNotFound, kNoOrphea, kIllegalVariable, kNoDriver };

// Offset of a message inside the image, and its text as printed (without the "$").
std::uint16_t MessageOffset(Message message);
std::string_view MessageText(Message message);

// The complete load image.
std::span<const std::uint8_t> LoadImage();

// Resident size in paragraphs: PSP (16) + the image rounded up to a paragraph + 2.
std::uint16_t ResidentParagraphs();

}  // namespace demopack::brio::image
