#pragma once
// BRIO with the real sound driver and the virtual card on the machine clock, over a
// copy of the package's default drive C:. The card's output is collected in full so
// that tests can look at its energy per stretch of time and per side.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brio/module_file.h"
#include "dos/dos.h"
#include "driver/sound_driver.h"
#include "driver/virtual_gus.h"
#include "machine/machine.h"
#include "package/facts/facts.h"
#include "package/rig.h"
#include "shell/shell.h"
#include "testing/mod_builder.h"
#include "testing/scratch_folder.h"

namespace demopack::sound_test {

namespace fs = std::filesystem;

inline constexpr std::string_view kDriveC = DEMOPACK_BINARY_DIR "/generated/content/drive_c";
inline const std::string kOrphea = package::PackageOrphea();

// Energy of the left and right halves of a stretch of interleaved stereo.
struct Energy {
  double left = 0;
  double right = 0;
  double total() const { return left + right; }
};

inline Energy EnergyOf(std::span<const std::int16_t> stereo) {
  Energy e;
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
    e.left += double(stereo[i]) * stereo[i];
    e.right += double(stereo[i + 1]) * stereo[i + 1];
  }
  return e;
}

// A tune with one looping square-wave note held on one channel from the first row.
inline std::vector<std::uint8_t> OneChannelTune(std::size_t channel) {
  test::ModBuilder mod;
  const auto sample = mod.AddSample({test::SquareWave(512, 32, 100), 64, true});
  mod.SetCell(0, 0, channel, {sample, test::kPeriodC, 0, 0});
  return mod.Build();
}

class SoundScenario : public ::testing::Test {
 protected:
  SoundScenario() : folder_(scratch_.path()) {
    fs::copy(fs::path(kDriveC), folder_, fs::copy_options::recursive);
    Build(0x220);
  }

  // A fresh machine with a card at `card_port`, or none, over the test's drive C:.
  void Build(std::optional<std::uint16_t> card_port) {
    sink.Reset();
    rig_.reset();
    package::RigOptions options;
    options.card_port = card_port;
    options.drives = {{'C', folder_}};
    options.console_out = [this](std::string_view text) { console.append(text); };
    rig_ = std::make_unique<package::Rig>(std::move(options));
    machine = &rig_->machine();
    dos = &rig_->dos();
    card = rig_->card();
    driver = &rig_->driver();
    shell = &rig_->shell();
    if (card != nullptr) {
      sink = card->AddSink([this](std::span<const std::int16_t> s) {
        samples.insert(samples.end(), s.begin(), s.end());
      });
    }
    shell->set_echo(false);
    samples.clear();
  }

  void WriteFile(const fs::path& relative, std::span<const std::uint8_t> bytes) {
    const auto file = folder_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  const fs::path& folder() const { return folder_; }
  std::vector<std::uint8_t> ReadFile(const fs::path& relative) const {
    std::ifstream in(folder_ / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  int Run(std::string_view line) {
    console.clear();
    return shell->RunLine(line);
  }
  int StartBrio(std::string_view tune) {
    shell->SetVariable("ORPHEA", kOrphea);
    return Run("BRIO " + std::string(tune));
  }

  // Lets `seconds` of machine time pass and returns what the card played meanwhile.
  std::vector<std::int16_t> Play(double seconds) {
    const std::size_t from = samples.size();
    const auto ticks = static_cast<Ticks>(seconds * static_cast<double>(timing::kDotClockHz));
    machine->AdvanceTo(machine->clock().Now() + ticks);
    return {samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end()};
  }

  static bool Silent(std::span<const std::int16_t> stereo) {
    for (auto s : stereo) {
      if (s != 0) return false;
    }
    return true;
  }

  std::string console;
  std::vector<std::int16_t> samples;

 private:
  test::ScratchFolder scratch_;
  fs::path folder_;
  std::unique_ptr<package::Rig> rig_;
  Registration sink;  // what the card played goes to `samples`

 public:
  // The parts of the rig built last.
  Machine* machine = nullptr;
  Dos* dos = nullptr;
  driver::VirtualGus* card = nullptr;
  driver::SoundDriver* driver = nullptr;
  Shell* shell = nullptr;
};

}  // namespace demopack::sound_test
