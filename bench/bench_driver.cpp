// The default tune rendered through BRIO, the sound driver and the virtual card: BRIO is
// started through the shell on a fresh machine, then the machine clock runs for 30 s of
// machine time in one-frame steps, as a show's retrace waits would move it. The card
// hands every sample frame to a sink that only sums it up.
//
// "x_realtime" is machine seconds per wall-clock second of that rendering (the start-up
// of the machine and of BRIO is not timed).
//
// The tune is the package's DEMO.MOD, looked for in the folder named by
// DEMOPACK_DRIVE_C, else in generated/content/drive_c of the build folder this
// benchmark lives in (bench/..). The driver module is packed here from the driver's
// own image.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "brio/brio.h"
#include "brio/module_file.h"
#include "dos/dos.h"
#include "driver/driver_image.h"
#include "driver/sound_driver.h"
#include "driver/virtual_gus.h"
#include "machine/machine.h"
#include "package/facts/facts.h"
#include "package/rig.h"
#include "shell/shell.h"

namespace demopack::driver {
namespace {

namespace fs = std::filesystem;

constexpr int kMachineSeconds = 30;

fs::path DefaultTunePath() {
  if (const char* drive = std::getenv("DEMOPACK_DRIVE_C")) return fs::path(drive) / "TUNES" / "DEMO.MOD";
  std::error_code error;
  const auto exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().parent_path() / "generated" / "content" / "drive_c" / "TUNES" / "DEMO.MOD";
}

// A drive C: with SOUND\MUSIC.INF and TUNES\DEMO.MOD, removed when it goes.
class BenchDrive {
 public:
  explicit BenchDrive(const fs::path& tune) {
    path_ = fs::temp_directory_path() / ("demopack_bench_driver_" + std::to_string(::getpid()));
    fs::create_directories(path_ / "SOUND");
    fs::create_directories(path_ / "TUNES");
    fs::copy_file(tune, path_ / "TUNES" / "DEMO.MOD", fs::copy_options::overwrite_existing);
    const auto module = brio::PackModule(image::BuildDriverImage());
    std::ofstream out(path_ / "SOUND" / "MUSIC.INF", std::ios::binary);
    out.write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
  }
  ~BenchDrive() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  BenchDrive(const BenchDrive&) = delete;
  BenchDrive& operator=(const BenchDrive&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One machine with the card at 220h, the driver and a shell, BRIO already started.
struct BrioRun {
  explicit BrioRun(const fs::path& drive) : rig(Options(drive, console)) {
    sink = card.AddSink([this](std::span<const std::int16_t> s) {
      for (auto v : s) sum += static_cast<std::uint64_t>(v < 0 ? -v : v);
    });
    shell->set_echo(false);
    shell->SetVariable("ORPHEA", package::PackageOrphea());
    code = shell->RunLine("BRIO " + std::string(package::kDefaultTune));
  }

  static package::RigOptions Options(const fs::path& drive, std::string& console) {
    package::RigOptions options;
    options.drives = {{'C', drive}};
    options.console_out = [&console](std::string_view text) { console.append(text); };
    return options;
  }

  std::string console;
  package::Rig rig;
  Machine& machine = rig.machine();
  VirtualGus& card = *rig.card();
  SoundDriver& driver = rig.driver();
  Shell* shell = &rig.shell();
  std::uint64_t sum = 0;
  int code = -1;
  Registration sink;
};

void BM_DriverRendersDefaultTune(benchmark::State& state) {
  const auto tune = DefaultTunePath();
  if (tune.empty() || !fs::is_regular_file(tune)) {
    state.SkipWithError("DEMO.MOD not found (build the default drive or set DEMOPACK_DRIVE_C)");
    return;
  }
  const BenchDrive drive(tune);
  const Ticks end = timing::kDotClockHz * kMachineSeconds;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<BrioRun>(drive.path());
    if (rig->code != 0 || !rig->console.empty() || rig->driver.live_instances() != 1) {
      state.SkipWithError("BRIO did not start the default tune");
      break;
    }
    state.ResumeTiming();
    for (Ticks t = rig->machine.clock().Now(); t < end;) {
      t = std::min(end, t + timing::kTicksPerFrame);
      rig->machine.AdvanceTo(t);
    }
    state.PauseTiming();
    if (rig->sum == 0 || rig->card.frames_produced() != SampleFramesAt(end)) {
      state.SkipWithError("the card did not play 30 s of music");
      break;
    }
    benchmark::DoNotOptimize(rig->sum);
    rig.reset();
    state.ResumeTiming();
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kMachineSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DriverRendersDefaultTune)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace demopack::driver
