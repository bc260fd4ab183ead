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

#include "brio/brio.h"
#include "brio/module_file.h"
#include "dos/dos.h"
#include "driver/sound_driver.h"
#include "driver/virtual_gus.h"
#include "machine/machine.h"
#include "player/mod_builder.h"
#include "shell/program_table.h"
#include "shell/shell.h"
#include "shows/shows.h"
#include "support/scratch_folder.h"

namespace demopack::sound_test {

namespace fs = std::filesystem;

inline constexpr std::string_view kDriveC = DEMOPACK_BINARY_DIR "/generated/content/drive_c";
inline constexpr std::string_view kOrphea = "2511100,C:\\SOUND";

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
    programs_.Add(brio::MakeBrio());
    programs_.Add(shows::MakeRecfill());
    Build(0x220);
  }
  ~SoundScenario() override { TearDownMachine(); }

  // A fresh machine with a card at `card_port`, or none.
  void Build(std::optional<std::uint16_t> card_port) {
    TearDownMachine();
    machine = std::make_unique<Machine>();
    dos = std::make_unique<Dos>(*machine);
    machine->SetConsoleSink([this](std::string_view text) { console.append(text); });
    dos->drives().Map('C', folder_);
    if (card_port) {
      card = std::make_unique<driver::VirtualGus>(*machine, *card_port);
      sink = card->AddSink([this](std::span<const std::int16_t> s) { samples.insert(samples.end(), s.begin(), s.end()); });
    }
    driver = std::make_unique<driver::SoundDriver>(*machine, card.get());
    shell = std::make_unique<Shell>(*dos, programs_);
    shell->set_echo(false);
    samples.clear();
  }
  void TearDownMachine() {
    shell.reset();
    driver.reset();
    sink.Reset();
    card.reset();
    dos.reset();
    machine.reset();
  }

  void WriteFile(const fs::path& relative, std::span<const std::uint8_t> bytes) {
    const auto file = folder_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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

  std::unique_ptr<Machine> machine;
  std::unique_ptr<Dos> dos;
  std::unique_ptr<driver::VirtualGus> card;
  Registration sink;  // what the card played goes to `samples`
  std::unique_ptr<driver::SoundDriver> driver;
  std::unique_ptr<Shell> shell;
  std::string console;
  std::vector<std::int16_t> samples;

 private:
  test::ScratchFolder scratch_;
  fs::path folder_;
  ProgramTable programs_;
};

}  // namespace demopack::sound_test
