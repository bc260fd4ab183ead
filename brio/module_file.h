#pragma once
// The sound driver module file "MUSIC.INF": an 8-byte header, then an LZSS stream
// (brio/lzss.h) that decodes to the driver image. All words are little-endian.
//
//   offset 0  word  imageSize    bytes of the driver image; sizes the image block
//   offset 2  word  (kept)       not interpreted
//   offset 4  word  streamSize   bytes of the compressed stream; at most 7FFEh
//   offset 6  word  (kept)       not interpreted
//   offset 8  streamSize bytes   the compressed stream; bytes after it are never read
//
// The loader decodes into a DOS block of ImageBlockParagraphs(imageSize) paragraphs,
// using a ring block of kRingBlockParagraphs and an input block of
// InputBlockParagraphs(streamSize) that holds the whole stream.
//
// Errors: PackModule, UnpackModule and the file helpers throw ModuleError, whose
// problem() names the rule that was broken and whose what() is a one-line message
// fit for a user. FindModuleProblem reports the same without throwing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace demopack::brio {

inline constexpr std::size_t kModuleHeaderSize = 8;
inline constexpr std::size_t kMaxImageSize = 0xFFFF;
inline constexpr std::size_t kMaxStreamSize = 0x7FFE;
inline constexpr std::size_t kParagraphSize = 16;
inline constexpr std::uint16_t kRingBlockParagraphs = 0x405;  // only 4,096 bytes are used

struct ModuleHeader {
  std::uint16_t imageSize = 0;
  std::uint16_t word2 = 0;  // not interpreted; kept as read
  std::uint16_t streamSize = 0;
  std::uint16_t word6 = 0;  // not interpreted; kept as read

  friend bool operator==(const ModuleHeader&, const ModuleHeader&) = default;
};

ModuleHeader ParseModuleHeader(std::span<const std::uint8_t, kModuleHeaderSize> bytes) noexcept;
std::array<std::uint8_t, kModuleHeaderSize> SerialiseModuleHeader(
    const ModuleHeader& header) noexcept;

// Block sizes in paragraphs. A multiple of 16 still gets the extra paragraph.
constexpr std::uint16_t ImageBlockParagraphs(std::uint16_t imageSize) noexcept {
  return static_cast<std::uint16_t>((imageSize >> 4) + 1);
}
constexpr std::uint16_t InputBlockParagraphs(std::uint16_t streamSize) noexcept {
  return static_cast<std::uint16_t>((streamSize >> 4) + 1);
}
constexpr std::size_t ParagraphsToBytes(std::uint16_t paragraphs) noexcept {
  return std::size_t{paragraphs} * kParagraphSize;
}
// Bytes the image block holds: the most a stream may decode to.
constexpr std::size_t ImageBlockBytes(std::uint16_t imageSize) noexcept {
  return ParagraphsToBytes(ImageBlockParagraphs(imageSize));
}

enum class ModuleProblem {
  kImageTooLarge,             // pack: image above 65,535 bytes
  kStreamTooLarge,            // pack: compressed stream above 7FFEh bytes
  kTruncatedFile,             // unpack: shorter than 8 + streamSize bytes
  kStreamSizeOutOfRange,      // unpack: streamSize 7FFFh or more
  kStreamOverrunsImageBlock,  // unpack: decodes past ImageBlockBytes(imageSize)
  kFileAccess,                // file helpers: cannot read or write a file
};

std::string_view DescribeModuleProblem(ModuleProblem problem) noexcept;

class ModuleError : public std::runtime_error {
 public:
  ModuleError(ModuleProblem problem, const std::string& message)
      : std::runtime_error(message), problem_(problem) {}
  ModuleProblem problem() const noexcept { return problem_; }

 private:
  ModuleProblem problem_;
};

// The header-level refusals for a module file of fileSize bytes (streamSize range, then
// truncation); nullopt when the header fits the file. Decoding may still overrun.
std::optional<ModuleProblem> FindModuleProblem(const ModuleHeader& header,
                                               std::size_t fileSize) noexcept;

// Image bytes -> module file bytes (header with words 2 and 6 zero, then the stream).
std::vector<std::uint8_t> PackModule(std::span<const std::uint8_t> image);

// Module file bytes -> the imageSize bytes of the image. A stream that decodes to fewer
// bytes leaves the rest zero; bytes it decodes into the block's slack beyond imageSize
// are dropped. Refuses every file outside the format (see ModuleProblem).
std::vector<std::uint8_t> UnpackModule(std::span<const std::uint8_t> file);

struct ModuleSizes {
  std::size_t imageSize = 0;
  std::size_t streamSize = 0;
};

// The same on files, for the packer tool and the application's command line.
ModuleSizes PackModuleFile(const std::filesystem::path& imagePath,
                           const std::filesystem::path& modulePath);
ModuleSizes UnpackModuleFile(const std::filesystem::path& modulePath,
                             const std::filesystem::path& imagePath);

}  // namespace demopack::brio
