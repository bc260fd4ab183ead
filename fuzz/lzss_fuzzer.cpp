// The LZSS coder of the module file, both ways.
//
// Properties, for any bytes x: decode(encode(x)) == x, decoding into a block of
// exactly x's size without an overflow; and the module file round-trips:
// UnpackModule(PackModule(x)) == x for any image that packs (an image packs unless
// its stream would pass the format's limit).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "brio/lzss.h"
#include "brio/module_file.h"
#include "fuzz/fuzz_support.h"

using namespace demopack;
using namespace demopack::brio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::Bytes(data, size);
  const auto encoded = EncodeModuleStream(input);
  std::vector<std::uint8_t> decoded(size);
  const auto result = DecodeModuleStream(encoded, decoded);
  fuzz::Require(!result.overflowed && result.bytesWritten == size, "decode(encode(x)) has x's size");
  fuzz::Require(std::equal(decoded.begin(), decoded.end(), input.begin()), "decode(encode(x)) == x");

  if (size > kMaxImageSize || encoded.size() > kMaxStreamSize) return 0;
  std::vector<std::uint8_t> file;
  const auto header = SerialiseModuleHeader(ModuleHeader{static_cast<std::uint16_t>(size), 0,
                                                         static_cast<std::uint16_t>(encoded.size()), 0});
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), encoded.begin(), encoded.end());
  const auto image = UnpackModule(file);
  fuzz::Require(std::equal(image.begin(), image.end(), input.begin(), input.end()),
                "UnpackModule of the encoded stream gives x back");
  return 0;
}
