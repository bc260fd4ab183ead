// What the binary knows of videos without FFmpeg (declared in host/video_encoder.h):
// the container a file name asks for and the default number of encoder threads.

#include <algorithm>
#include <cctype>
#include <filesystem>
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
  }
  return "?";
}

int DefaultEncoderThreads() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(std::min(4u, cores));
}

}  // namespace demopack
