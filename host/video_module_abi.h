#pragma once
// What the demopack binary and its video encoder module agree on: the file's name, its
// one exported symbol, and the entry it returns (host/video_module.h loads it,
// host/video_module_entry.cpp is the module's side).
//
// The entry's first member is the interface number, read before anything else of it:
// raise kVideoModuleInterface whenever VideoSink, this entry or the meaning of a
// VideoOptions field changes. The size of VideoOptions and of std::string are checked
// as well, so that a module built from other sources than the binary is refused
// instead of misreading the options.

#include <cstddef>
#include <memory>
#include <string>

#include "host/video_encoder.h"
#include "host/video_sink.h"

namespace demopack::host {

inline constexpr int kVideoModuleInterface = 3;
inline constexpr char kVideoModuleFile[] = "demopack-video.so";
inline constexpr char kVideoModuleSymbol[] = "demopack_video_module";

struct VideoModuleEntry {
  int interface_number;  // kVideoModuleInterface of the module's build
  std::size_t options_size;  // sizeof(VideoOptions) there
  std::size_t string_size;   // sizeof(std::string) there
  // Opens `path` as VideoEncoder's constructor does, throwing what it throws.
  std::unique_ptr<VideoSink> (*open)(const std::string& path, const VideoOptions& options);
  // Reads a video file back as ProbeVideoFile does, throwing what it throws.
  VideoFileFacts (*probe)(const std::string& path);
};

// The type of the module's exported function (extern "C", named kVideoModuleSymbol).
using VideoModuleEntryFunction = const VideoModuleEntry* (*)();

}  // namespace demopack::host
