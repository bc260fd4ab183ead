#pragma once
// The 16-bit samples of a WAV file as `--wav` writes it (a 44-byte header, then
// little-endian samples, stereo interleaved); empty for a file shorter than its header.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace demopack::test {

inline std::vector<std::int16_t> WavSamples(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::int16_t> samples;
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
    const auto lo = static_cast<std::uint8_t>(bytes[at]);
    const auto hi = static_cast<std::uint8_t>(bytes[at + 1]);
    samples.push_back(static_cast<std::int16_t>(lo | hi << 8));
  }
  return samples;
}

}  // namespace demopack::test
