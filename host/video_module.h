#pragma once
// The video encoder module: FFmpeg and VideoEncoder live in demopack-video.so, which
// the demopack binary loads the first time a video is written, so that every other
// command (list, --help, run, a PNG record) starts without loading FFmpeg's libraries.
//
// Where it is looked for, relative to the running binary (/proc/self/exe), never through
// LD_LIBRARY_PATH or the current folder: beside the binary (the build tree), then in
// the binary's install prefix, where cmake/Install.cmake puts it
// (<prefix>/lib/<triplet>/demopack/, host/CMakeLists.txt says why). The
// first of the two that exists is the one loaded. It is opened once, walking from the
// root one folder at a time without following links, and refused unless every folder
// on the way belongs to root or the user running demopack and nobody else can write it
// (unless it is sticky, as /tmp is), and the file itself, checked on the open
// descriptor, is a regular file that root or the user owns and nobody else can write.
// That descriptor is what is loaded (/proc/self/fd/N), so a file renamed into its place
// after the checks is never run. Loaded once and never unloaded.
//
// A module that is missing, broken or of another build makes OpenVideo throw
// VideoModuleError, one line: "the video encoder module PATH could not be loaded:
// REASON".

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/video_encoder.h"
#include "host/video_sink.h"

namespace demopack::host {

class VideoModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads the module (once; later calls give the first call's outcome). Throws
// VideoModuleError.
void LoadVideoModule();

// Opens `path` for writing through the module's VideoEncoder (see there for what it
// throws), loading the module first.
std::unique_ptr<VideoSink> OpenVideo(const std::string& path, const VideoOptions& options);

// Reads a video file back through the module's ProbeVideoFile (video_encoder.h),
// loading the module first.
VideoFileFacts ProbeVideo(const std::string& path);

// For test programs and benchmarks, which are not beside the binary: the module is
// looked for in `folder` alone from now on (and loaded again from there). An empty
// path goes back to the places above.
void SetVideoModuleFolderForTesting(const std::filesystem::path& folder);

}  // namespace demopack::host
