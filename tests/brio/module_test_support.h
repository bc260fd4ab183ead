#pragma once
// Small helpers shared by the module codec tests.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace demopack::brio::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes BytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes Repeat(std::uint8_t value, std::size_t count) {
  return Bytes(count, value);
}

// Deterministic noise: the same seed always gives the same bytes.
inline Bytes Noise(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes out(count);
  for (auto& b : out) b = static_cast<std::uint8_t>(byte(generator));
  return out;
}

// English-like text from a small vocabulary, compressible the way real data is.
inline Bytes Prose(std::size_t count, std::uint32_t seed) {
  static constexpr std::string_view kWords[] = {
      "the ",       "sound ",   "driver ", "plays ", "a ",     "tune ",      "under ",
      "interrupt ", "while ",   "ring ",   "of ",    "bytes ", "reference ", "copies ",
      "card\r\n",   "channel ", "level ",  "pan ",   "and ",   "module "};
  std::mt19937 generator(seed);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  Bytes out;
  while (out.size() < count) {
    const std::string_view word = kWords[pick(generator)];
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(count);
  return out;
}

}  // namespace demopack::brio::testing
