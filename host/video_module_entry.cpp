// The video encoder module's entry (the MODULE library demopack-video.so): VideoEncoder
// behind the entry of host/video_module_abi.h, the only symbol the module exports.

#include <memory>
#include <string>

#include "host/video_encoder.h"
#include "host/video_module_abi.h"
#include "host/video_sink.h"

namespace {

std::unique_ptr<demopack::VideoSink> Open(const std::string& path,
                                          const demopack::VideoOptions& options) {
  return std::make_unique<demopack::VideoEncoder>(path, options);
}

const demopack::host::VideoModuleEntry kEntry{
    demopack::host::kVideoModuleInterface, sizeof(demopack::VideoOptions), sizeof(std::string),
    &Open, &demopack::ProbeVideoFile};

}  // namespace

extern "C" __attribute__((visibility("default"))) const demopack::host::VideoModuleEntry*
demopack_video_module() {
  return &kEntry;
}
