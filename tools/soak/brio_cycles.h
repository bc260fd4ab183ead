#pragma once
// BRIO started, replaced and removed over and over on one machine, with the real sound
// driver and card over the package's default drive C:. The soak program runs it for
// thousands of cycles; the test suite runs a short version.
//
// One cycle: BRIO with the default tune (it stays resident), BRIO again with the same
// tune (it replaces the first copy), BRIO with a tune that is not there (it removes
// the copy and ends with "File not found and uninstalled from memory."). A few frames
// of machine time pass after each start, so the card plays while a driver is loaded.
// After every cycle the machine must be as it was at boot: the same memory arena
// block for block, vector 50h as before, no file open, no driver instance, and the
// card silent.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brio/image.h"
#include "dos/dos.h"
#include "driver/sound_driver.h"
#include "driver/virtual_gus.h"
#include "machine/machine.h"
#include "package/facts/facts.h"
#include "package/rig.h"
#include "shell/shell.h"

namespace demopack::soak {

class BrioCycles {
 public:
  static constexpr std::string_view kTune = package::kDefaultTune;
  static constexpr std::string_view kMissingTune = "C:\\TUNES\\NOSUCH.MOD";
  static constexpr int kFramesAfterEachStart = 2;

  BrioCycles() : rig_(Options(console_)) {
    sink_ = card_.AddSink([this](std::span<const std::int16_t> samples) {
      for (auto s : samples) heard_ = heard_ || s != 0;
    });
    shell_.set_echo(false);
    if (!shell_.SetVariable("ORPHEA", package::PackageOrphea())) {
      throw std::runtime_error("no room for ORPHEA");
    }
    boot_arena_ = dos_.arena().Walk();
    boot_vector50_ = machine_.Vector(0x50);
  }

  std::uint64_t cycles() const { return cycles_; }
  const Dos& dos() const { return dos_; }
  const driver::SoundDriver& driver() const { return driver_; }

  // Runs one cycle and checks the machine afterwards; returns what went wrong.
  std::optional<std::string> Cycle() {
    ++cycles_;
    if (auto problem = Start(kTune, 0, "")) return Join("first start: ", *problem);
    if (auto problem = Start(kTune, 0, "")) return Join("second start: ", *problem);
    if (driver_.live_instances() != 1) return "the replaced copy's driver is still there";
    const std::string not_found(brio::image::MessageText(brio::image::Message::kTuneNotFound));
    if (auto problem = Start(kMissingTune, 1, not_found)) {
      return Join("start without tune: ", *problem);
    }
    return CheckBootState();
  }

  // The machine as at boot (see the top of this file).
  std::optional<std::string> CheckBootState() {
    if (const auto check = dos_.arena().Check(); !check) return Join("arena damaged: ", check.problem);
    const auto blocks = dos_.arena().Walk();
    if (blocks != boot_arena_) {
      return "the arena holds " + std::to_string(blocks.size()) + " blocks, at boot " +
             std::to_string(boot_arena_.size()) + Describe(blocks);
    }
    if (machine_.Vector(0x50) != boot_vector50_) {
      return "vector 50h is " + machine_.Vector(0x50).ToString();
    }
    if (dos_.open_files() != 0) return std::to_string(dos_.open_files()) + " files left open";
    if (driver_.live_instances() != 0) {
      return std::to_string(driver_.live_instances()) + " driver instances left";
    }
    heard_ = false;
    Advance(kFramesAfterEachStart);
    if (heard_) return "the card still plays";
    return std::nullopt;
  }

 private:
  std::optional<std::string> Start(std::string_view tune, int code, const std::string& output) {
    console_.clear();
    const int got = shell_.RunLine("BRIO " + std::string(tune));
    Advance(kFramesAfterEachStart);
    if (got != code) {
      return "return code " + std::to_string(got) + " instead of " + std::to_string(code);
    }
    if (console_ != output) return "printed \"" + console_ + "\"";
    return std::nullopt;
  }

  void Advance(int frames) {
    machine_.AdvanceTo(machine_.clock().Now() +
                       static_cast<Ticks>(frames) * timing::kTicksPerFrame);
  }

  static std::string Join(std::string_view head, std::string_view tail) {
    std::string text(head);
    text.append(tail);
    return text;
  }

  static std::string Describe(const std::vector<ArenaBlock>& blocks) {
    std::string text = ":";
    for (const auto& b : blocks) {
      text += ' ';
      text += FarPtr{0, b.segment}.ToString().substr(0, 4);
      text += '/';
      text += std::to_string(b.size);
      text += '/';
      text += b.is_free() ? std::string("free") : b.name;
    }
    return text;
  }

  // The package's machine with its card, driver and drive C:; what DOS prints is kept.
  static package::RigOptions Options(std::string& console) {
    package::RigOptions options;
    options.console_out = [&console](std::string_view text) { console.append(text); };
    return options;
  }

  std::string console_;
  bool heard_ = false;
  package::Rig rig_;
  Machine& machine_ = rig_.machine();
  Dos& dos_ = rig_.dos();
  driver::VirtualGus& card_ = *rig_.card();
  driver::SoundDriver& driver_ = rig_.driver();
  Shell& shell_ = rig_.shell();
  std::vector<ArenaBlock> boot_arena_;
  FarPtr boot_vector50_;
  std::uint64_t cycles_ = 0;
  Registration sink_;  // last: ends before the card
};

}  // namespace demopack::soak
