// Linked into the test programs and benchmarks of the build tree (never into demopack):
// they are not beside the binary, so the loader is pointed at the module the build made
// before main runs.

#include "host/video_module.h"

namespace {

[[maybe_unused]] const bool kModuleOfTheBuild = [] {
  demopack::host::SetVideoModuleFolderForTesting(DEMOPACK_VIDEO_MODULE_DIR);
  return true;
}();

}  // namespace
