#pragma once
// The built-in sound driver served through driver images (driver/driver_image.h).
//
// A program far-calls a loaded image; the image's first bytes are a gate naming this
// driver, so the call lands here with the image's segment, and each loaded image gets
// a driver instance of its own. Functions (BX):
//   0  init: checks the image, finds the card at DX (0: searches 210h-270h); carry
//      set when the image is damaged or no card answers there
//   3  load tune: CX:DX names the file; it is read through DOS (so drives, paths and
//      confinement apply) and parsed as a module; carry set when it is missing or
//      not a module
//   9  attach: SI:DI names the program's control block
//   10 apply: stereo separation from `selector` (percent), interpolation from
//      `option` (0 default, 1 none, 2 linear, 4 cubic, 8 windowed sinc); sets
//      `channelTable` to the image's four channel records
//   4  start playback (the tune loops until stopped), 5 stop playback
//   1  shut down: the instance is forgotten; the image may be released
// At interrupt time (whenever the card renders) the instance reads `level` (percent,
// above 100 as 100) and `pan` (0-15 from left to right, above 15 as 15) of each record
// and applies them to the tune's first four channels.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>

#include "driver/virtual_gus.h"
#include "machine/machine.h"

namespace demopack::driver {

class DriverInstance;

// The largest tune file function 3 reads (16 MiB, far beyond any MOD).
inline constexpr std::size_t kMaxTuneBytes = 16u << 20;

// What the test of function 3 says of a tune file's whole contents, and why.
enum class TuneVerdict {
  kPlayable,
  kTooLarge,     // over kMaxTuneBytes
  kNotATune,     // not a module the tune player can play
  kDamaged,      // a module's header, cut short or broken after it
  kOutOfMemory,  // the host ran out of memory while the player parsed it
};
TuneVerdict JudgeTune(std::span<const std::uint8_t> bytes);

// Whether `bytes`, a tune file's whole contents, are a tune that function 3 accepts
// once it has read the file: not too large, and a module the tune player can play.
bool IsPlayableTune(std::span<const std::uint8_t> bytes);

class SoundDriver {
 public:
  // Registers the driver's gate on `machine`, until the driver is destroyed: from then
  // on a call into a loaded image stops the run with MachineFault. `card` may be null
  // (a machine without a sound card): init then fails.
  SoundDriver(Machine& machine, VirtualGus* card);
  ~SoundDriver();
  SoundDriver(const SoundDriver&) = delete;
  SoundDriver& operator=(const SoundDriver&) = delete;

  // Number of images currently initialised (for tests and diagnostics).
  std::size_t live_instances() const { return instances_.size(); }

 private:
  void Call(Registers& regs, std::uint16_t image_segment);

  Machine& machine_;
  VirtualGus* card_;
  std::map<std::uint16_t, std::unique_ptr<DriverInstance>> instances_;
  Registration gate_;
};

}  // namespace demopack::driver
