// The sound driver module file: header, loader and LZSS decoder (the coder's round
// trip has a harness of its own, lzss_fuzzer.cpp, as encoding is slow).
//
// Properties:
//   - decoding any stream into a block writes inside the block only (the bytes after
//     it keep their canary), never reports more bytes than the block holds, and
//     reports an overflow only with the block full;
//   - the block BRIO decodes into is the one the header sizes: a stream accepted by
//     the loader fits ImageBlockBytes(imageSize);
//   - UnpackModule either refuses a file with a ModuleError or gives imageSize bytes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "brio/lzss.h"
#include "brio/module_file.h"
#include "fuzz/fuzz_support.h"

using namespace demopack;
using namespace demopack::brio;

namespace {

constexpr std::uint8_t kCanary = 0xA5;
constexpr std::size_t kCanaryBytes = 64;

// Decodes into a block of `block_bytes` followed by canaries; checks the block's edges.
DecodeResult DecodeChecked(std::span<const std::uint8_t> stream, std::size_t block_bytes) {
  std::vector<std::uint8_t> memory(block_bytes + kCanaryBytes, kCanary);
  const auto result = DecodeModuleStream(stream, std::span(memory).first(block_bytes));
  fuzz::Require(std::all_of(memory.begin() + static_cast<std::ptrdiff_t>(block_bytes), memory.end(),
                            [](std::uint8_t b) { return b == kCanary; }),
                "nothing is written past the block");
  fuzz::Require(result.bytesWritten <= block_bytes, "written bytes fit the block");
  fuzz::Require(!result.overflowed || result.bytesWritten == block_bytes,
                "an overflow is reported only with the block full");
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::Bytes(data, size);

  // The input as a module file, as BRIO's loader takes it.
  if (size >= kModuleHeaderSize) {
    const auto header = ParseModuleHeader(input.first<kModuleHeaderSize>());
    const auto serialised = SerialiseModuleHeader(header);
    fuzz::Require(std::equal(serialised.begin(), serialised.end(), input.begin()),
                  "the header is kept as read");
    const auto stream = input.subspan(kModuleHeaderSize);
    if (header.streamSize <= kMaxStreamSize && stream.size() >= header.streamSize) {
      DecodeChecked(stream.first(header.streamSize), ImageBlockBytes(header.imageSize));
    }
    try {
      const auto image = UnpackModule(input);
      fuzz::Require(image.size() == header.imageSize, "an unpacked image has imageSize bytes");
      fuzz::Require(!FindModuleProblem(header, size).has_value(),
                    "an unpacked file has a header that fits it");
    } catch (const ModuleError&) {
    }
  }

  // The input as any stream, into a block sized by its first byte.
  const std::size_t block = size > 0 ? std::size_t{data[0]} * 16 : 0;
  DecodeChecked(input, block);

  return 0;
}
