// The recorder without its video encoder module: VideoModuleError's one line, no file
// left behind, and the module loaded again once it is there.

#include "host/video_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frontend_support.h"
#include "host/recorder.h"

namespace demopack::host {
namespace {

using frontend_test::ScratchFolder;

VideoOptions Small() {
  VideoOptions o;
  o.width = 320;
  o.height = 240;
  o.audio = false;
  return o;
}

// Points the loader at `folder` for one test, then back at the build's module.
class ModuleFolder {
 public:
  explicit ModuleFolder(const std::filesystem::path& folder) {
    SetVideoModuleFolderForTesting(folder);
  }
  ~ModuleFolder() { SetVideoModuleFolderForTesting(DEMOPACK_BINARY_DIR "/app"); }
  ModuleFolder(const ModuleFolder&) = delete;
  ModuleFolder& operator=(const ModuleFolder&) = delete;
};

// Two folders of one test's scratch folder: one for the loader, one for the outputs.
struct Folders {
  ScratchFolder scratch;
  std::filesystem::path module = Made(scratch.File("module"));
  std::filesystem::path out = Made(scratch.File("out"));
  static std::filesystem::path Made(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    return path;
  }
};

std::string RecorderError(const std::filesystem::path& path) {
  try {
    Recorder recorder(path.string(), Small());
  } catch (const VideoModuleError& e) {
    return e.what();
  }
  return "no error";
}

TEST(VideoModuleTest, AMissingModuleStopsTheRecorderWithOneLineAndNoFile) {
  const Folders f;
  const ModuleFolder folder(f.module);
  const std::string line = RecorderError(f.out / "clip.mp4");
  EXPECT_EQ(line, "the video encoder module demopack-video.so could not be loaded: it is not in " +
                      f.module.string() + " (only videos need it)");
  // The same outcome every time, and nothing written, not even a temporary file.
  EXPECT_EQ(RecorderError(f.out / "clip.webm"), line);
  EXPECT_TRUE(std::filesystem::is_empty(f.out));
}

TEST(VideoModuleTest, AFileThatIsNotALibraryIsRefusedWithTheLoadersReason) {
  const Folders f;
  std::ofstream(f.module / "demopack-video.so") << "not a library\n";
  const ModuleFolder folder(f.module);
  const std::string line = RecorderError(f.out / "clip.mp4");
  EXPECT_EQ(line.rfind("the video encoder module " + (f.module / "demopack-video.so").string() +
                           " could not be loaded: ",
                       0),
            0u)
      << line;
  EXPECT_GT(line.size(), line.find(": ") + 2) << "a reason follows";
  EXPECT_TRUE(std::filesystem::is_empty(f.out));
}

TEST(VideoModuleTest, TheModuleLoadsOnceItIsThere) {
  const Folders f;
  {
    const ModuleFolder folder(f.module);
    EXPECT_THROW(LoadVideoModule(), VideoModuleError);
  }
  // Back at the build's module: the earlier failure is not remembered.
  Recorder recorder((f.out / "clip.mp4").string(), Small());
  recorder.Finish();
  EXPECT_EQ(recorder.encoder().video_encoder_name(), "libx264");
  EXPECT_GT(std::filesystem::file_size(f.out / "clip.mp4"), 0u);
}

}  // namespace
}  // namespace demopack::host
