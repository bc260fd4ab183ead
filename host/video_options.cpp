// What the binary knows of videos without FFmpeg (declared in host/video_encoder.h):
// the container a file name asks for, which containers hold lossless recordings, where
// the 4:3 picture sits inside an output size, the default number of encoder threads and
// of stretches.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "host/video_encoder.h"

namespace demopack {

std::optional<Container> ContainerForPath(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".mp4") return Container::kMp4;
  if (ext == ".mkv") return Container::kMatroska;
  if (ext == ".webm") return Container::kWebm;
  if (ext == ".nut") return Container::kNut;
  return std::nullopt;
}

const char* ContainerName(Container container) {
  switch (container) {
    case Container::kMp4:
      return "MP4";
    case Container::kMatroska:
      return "Matroska";
    case Container::kWebm:
      return "WebM";
    case Container::kNut:
      return "NUT";
  }
  return "?";
}

bool HoldsLossless(Container container) {
  return container == Container::kMatroska || container == Container::kNut;
}

PictureArea LetterboxArea(int width, int height) {
  // 4:3 at the full height, or at the full width, whichever fits; sides rounded down
  // to even numbers, offsets too, so 4:2:0 chroma starts on a whole sample.
  const auto even = [](std::int64_t v) { return static_cast<int>(v - v % 2); };
  // The frames' own shape: filled, its pixels marked 5:6 wide.
  if (std::int64_t{width} * 5 == std::int64_t{height} * 8) return {0, 0, width, height};
  PictureArea area;
  if (std::int64_t{width} * 3 >= std::int64_t{height} * 4) {
    area.height = height;
    area.width = std::min(width, even(std::int64_t{height} * 4 / 3));
  } else {
    area.width = width;
    area.height = std::min(height, even(std::int64_t{width} * 3 / 4));
  }
  area.width = std::max(area.width, std::min(width, 2));
  area.height = std::max(area.height, std::min(height, 2));
  area.x = even((width - area.width) / 2);
  area.y = even((height - area.height) / 2);
  return area;
}

namespace {

unsigned Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// The memory the system can still give, from /proc/meminfo; 0 when unknown.
std::uint64_t AvailableMemory() {
  std::ifstream info("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (info >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

}  // namespace

int DefaultStretches(std::uint64_t frames, const VideoOptions& options) {
  std::uint64_t count = std::min<std::uint64_t>(kMostDefaultStretches, Cores() / 2);
  count = std::min(count, frames / kShortestDefaultStretch);
  // Each stretch holds its pictures in flight and its encoder's own (measured: about
  // 110 MB a stretch at 1600x1200); half of what is free goes to them at most.
  const std::uint64_t picture = std::uint64_t{static_cast<unsigned>(options.width)} *
                                static_cast<unsigned>(options.height) *
                                (options.lossless ? 4 : options.chroma == ChromaLayout::k444 ? 3 : 2);
  const std::uint64_t each = 38 * picture + (16u << 20);
  if (const auto free = AvailableMemory(); free != 0) count = std::min(count, free / 2 / each);
  return static_cast<int>(std::max<std::uint64_t>(count, 1));
}

int StretchEncoderThreads(int stretches) {
  return static_cast<int>(std::clamp(Cores() / static_cast<unsigned>(std::max(stretches, 1)), 1u, 4u));
}

int DefaultEncoderThreads() {
  return static_cast<int>(std::min(4u, Cores()));
}

}  // namespace demopack
