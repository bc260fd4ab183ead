/*
 * Converts between a driver image and module file bytes, in memory and on disk. Packing encodes
 * the image, puts the header in front and decodes the stream again before the bytes are handed
 * out. Unpacking checks the header against the file's size, decodes into a zeroed buffer as large
 * as the loader's block and trims it to the image size. The file helpers wrap these two with a
 * bounded read and a full rewrite of the target, which is opened only once the conversion has
 * succeeded.
 */
#include "brio/module_file.h"

#include <algorithm>
#include <fstream>

#include "brio/lzss.h"

namespace demopack::brio {

namespace {

constexpr std::size_t kImageSizeOffset = 0;
constexpr std::size_t kWord2Offset = 2;
constexpr std::size_t kStreamSizeOffset = 4;
constexpr std::size_t kWord6Offset = 6;

// Low byte first: 34h 12h gives 1234h. The bytes widen to int before the shift, so the high byte
// is not lost. The offset may be at most 6, as the byte after it is read too.
std::uint16_t ReadWord(std::span<const std::uint8_t, kModuleHeaderSize> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void WriteWord(std::array<std::uint8_t, kModuleHeaderSize>& bytes, std::size_t offset,
               std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The message is the problem's fixed sentence with the detail in brackets, so callers pass only
// the particulars. It never returns, so code after a call may rely on the refused condition being
// false.
[[noreturn]] void Refuse(ModuleProblem problem, const std::string& detail) {
  throw ModuleError(problem, std::string(DescribeModuleProblem(problem)) + " (" + detail + ")");
}

// Reads at most maxBytes + 1 bytes, so that a caller can tell "too large" without
// reading a huge file in full.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path, std::size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse(ModuleProblem::kFileAccess, "cannot open " + path.string() + " for reading");
  // The extra byte is the signal: with a limit of 65,535, a larger file yields 65,536 bytes and
  // fails the caller's size test.
  std::vector<std::uint8_t> bytes(maxBytes + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the end and fail bits, which is the normal case here. Only
  // the bad bit means a read error, and gcount() then gives the real length.
  if (in.bad()) Refuse(ModuleProblem::kFileAccess, "cannot read " + path.string());
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Refuse(ModuleProblem::kFileAccess, "cannot open " + path.string() + " for writing");
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a full disk may show only now. The state must be tested
  // after this call, not before it.
  out.close();
  if (!out) Refuse(ModuleProblem::kFileAccess, "cannot write " + path.string());
}

}  // namespace

ModuleHeader ParseModuleHeader(std::span<const std::uint8_t, kModuleHeaderSize> bytes) noexcept {
  return ModuleHeader{
      .imageSize = ReadWord(bytes, kImageSizeOffset),
      .word2 = ReadWord(bytes, kWord2Offset),
      .streamSize = ReadWord(bytes, kStreamSizeOffset),
      .word6 = ReadWord(bytes, kWord6Offset),
  };
}

std::array<std::uint8_t, kModuleHeaderSize> SerialiseModuleHeader(
    const ModuleHeader& header) noexcept {
  std::array<std::uint8_t, kModuleHeaderSize> bytes{};
  WriteWord(bytes, kImageSizeOffset, header.imageSize);
  WriteWord(bytes, kWord2Offset, header.word2);
  WriteWord(bytes, kStreamSizeOffset, header.streamSize);
  WriteWord(bytes, kWord6Offset, header.word6);
  return bytes;
}

std::string_view DescribeModuleProblem(ModuleProblem problem) noexcept {
  switch (problem) {
    case ModuleProblem::kImageTooLarge:
      return "driver image is larger than 65535 bytes";
    case ModuleProblem::kStreamTooLarge:
      return "compressed stream is larger than 32766 bytes (7FFEh)";
    case ModuleProblem::kTruncatedFile:
      return "module file is shorter than its header and stream";
    case ModuleProblem::kStreamSizeOutOfRange:
      return "module header gives a stream size of 7FFFh or more";
    case ModuleProblem::kStreamOverrunsImageBlock:
      return "compressed stream decodes past the image block";
    case ModuleProblem::kFileAccess:
      return "file access failed";
  }
  return "unknown module problem";
}

// The range test comes first, so a stream size of 7FFFh in a short file is reported as out of
// range, not as truncated. With a stream size of 100, a file of 107 bytes is refused and one of
// 108 or more passes.
std::optional<ModuleProblem> FindModuleProblem(const ModuleHeader& header,
                                               std::size_t fileSize) noexcept {
  if (header.streamSize > kMaxStreamSize) return ModuleProblem::kStreamSizeOutOfRange;
  if (fileSize < kModuleHeaderSize + header.streamSize) return ModuleProblem::kTruncatedFile;
  return std::nullopt;
}

std::vector<std::uint8_t> PackModule(std::span<const std::uint8_t> image) {
  if (image.size() > kMaxImageSize) {
    Refuse(ModuleProblem::kImageTooLarge, std::to_string(image.size()) + " bytes");
  }
  std::vector<std::uint8_t> stream = EncodeModuleStream(image);
  if (stream.size() > kMaxStreamSize) {
    Refuse(
        ModuleProblem::kStreamTooLarge,
        std::to_string(image.size()) + " image bytes compress to " + std::to_string(stream.size()));
  }

  // Both casts are lossless because the two refusals above bound the sizes to 16 bits.
  const ModuleHeader header{.imageSize = static_cast<std::uint16_t>(image.size()),
                            .streamSize = static_cast<std::uint16_t>(stream.size())};
  const auto headerBytes = SerialiseModuleHeader(header);
  std::vector<std::uint8_t> file(kModuleHeaderSize + stream.size());
  std::copy(headerBytes.begin(), headerBytes.end(), file.begin());
  std::copy(stream.begin(), stream.end(), file.begin() + kModuleHeaderSize);

  // A module that does not load back must never leave the build.
  std::vector<std::uint8_t> check(ImageBlockBytes(header.imageSize));
  const DecodeResult decoded = DecodeModuleStream(stream, check);
  // The length has to be compared as well as the overflow flag, because the block has slack. An
  // image of 100 bytes gets 7 paragraphs, 112 bytes, so a stream up to 12 bytes too long would not
  // overflow.
  if (decoded.overflowed || decoded.bytesWritten != image.size() ||
      !std::equal(image.begin(), image.end(), check.begin())) {
    // This is a std::logic_error, not a ModuleError, so a handler for refused input does not catch
    // it.
    throw std::logic_error("LZSS encoder produced a stream that does not decode to its input");
  }
  return file;
}

std::vector<std::uint8_t> UnpackModule(std::span<const std::uint8_t> file) {
  // Must come before first<kModuleHeaderSize>(), which requires that many bytes to be present.
  if (file.size() < kModuleHeaderSize) {
    Refuse(ModuleProblem::kTruncatedFile, std::to_string(file.size()) + " bytes, header needs " +
                                              std::to_string(kModuleHeaderSize));
  }
  const ModuleHeader header = ParseModuleHeader(file.first<kModuleHeaderSize>());
  if (const auto problem = FindModuleProblem(header, file.size())) {
    Refuse(*problem, "stream size " + std::to_string(header.streamSize) + ", file " +
                         std::to_string(file.size()) + " bytes");
  }

  // Sized by the block, not by the image, so a stream may run a little past imageSize: 32 gives 3
  // paragraphs, 48 bytes, and even 0 gives 16.
  std::vector<std::uint8_t> image(ImageBlockBytes(header.imageSize), 0);
  const DecodeResult decoded =
      DecodeModuleStream(file.subspan(kModuleHeaderSize, header.streamSize), image);
  if (decoded.overflowed) {
    Refuse(ModuleProblem::kStreamOverrunsImageBlock,
           "block holds " + std::to_string(image.size()) + " bytes");
  }
  image.resize(header.imageSize);
  return image;
}

ModuleSizes PackModuleFile(const std::filesystem::path& imagePath,
                           const std::filesystem::path& modulePath) {
  const std::vector<std::uint8_t> image = ReadFileBytes(imagePath, kMaxImageSize);
  // PackModule would refuse this too, but at most 65,536 bytes were read, so the size it reports
  // could be wrong. The path is given instead.
  if (image.size() > kMaxImageSize) {
    Refuse(ModuleProblem::kImageTooLarge, imagePath.string());
  }
  const std::vector<std::uint8_t> file = PackModule(image);
  WriteFileBytes(modulePath, file);
  return {image.size(), file.size() - kModuleHeaderSize};
}

ModuleSizes UnpackModuleFile(const std::filesystem::path& modulePath,
                             const std::filesystem::path& imagePath) {
  // Bytes after the longest possible stream are never read.
  const std::vector<std::uint8_t> file =
      ReadFileBytes(modulePath, kModuleHeaderSize + kMaxStreamSize);
  const std::vector<std::uint8_t> image = UnpackModule(file);
  WriteFileBytes(imagePath, image);
  // Parsing again needs no length test: UnpackModule has already thrown for a file shorter than
  // the header.
  const std::size_t streamSize =
      ParseModuleHeader(std::span(file).first<kModuleHeaderSize>()).streamSize;
  return {image.size(), streamSize};
}

}  // namespace demopack::brio
