#pragma once
// The package's default drive C:, embedded in every front end. The build makes its
// files (tools/content: SOUND\MUSIC.INF, TUNES\DEMO.MOD, DEMO.BAT, ORPHEA.DOC) and
// writes them as the source of DefaultDrive, compiled into this room's library.

#include <span>
#include <string_view>

namespace demopack::package {

struct DefaultDriveFile {
  std::string_view dos_path;  // e.g. "SOUND\\MUSIC.INF"
  std::span<const unsigned char> bytes;
};

std::span<const DefaultDriveFile> DefaultDrive();

}  // namespace demopack::package
