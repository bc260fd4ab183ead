#pragma once
// The package's default drive C:, embedded in the demopack command.

#include <cstdint>
#include <span>
#include <string_view>

namespace demopack::content {

struct EmbeddedFile {
  std::string_view dos_path;  // e.g. "SOUND\\MUSIC.INF"
  std::span<const unsigned char> bytes;
};

std::span<const EmbeddedFile> DefaultDrive();

}  // namespace demopack::content
