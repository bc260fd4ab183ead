#pragma once
// The 16-bit samples of a WAV file as `--wav` writes it (a 44-byte header, then
// little-endian samples, stereo interleaved); empty for a file shorter than its header.
// SamplesAfter reads the same from any file of such samples after `header` bytes (0 for
// the raw output of SDL's disk audio driver).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace demopack::test {

inline std::vector<std::int16_t> SamplesAfter(const std::filesystem::path& path, std::size_t header) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::int16_t> samples;
  for (std::size_t at = header; at + 1 < bytes.size(); at += 2) {
    const auto lo = static_cast<std::uint8_t>(bytes[at]);
    const auto hi = static_cast<std::uint8_t>(bytes[at + 1]);
    samples.push_back(static_cast<std::int16_t>(lo | hi << 8));
  }
  return samples;
}

inline std::vector<std::int16_t> WavSamples(const std::filesystem::path& path) { return SamplesAfter(path, 44); }

}  // namespace demopack::test
