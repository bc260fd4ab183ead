/*
 * Serves far calls made into loaded driver images, playing a tune for each image through the
 * virtual card. Call receives the registers and the image's segment, uses that segment as the key
 * of the instance, and reports failure in the carry flag. Init has to come first, then load tune,
 * and attach has to precede apply for apply to have an effect. The card pulls sound through
 * RenderVoices, which first picks up level and pan from guest memory. Parsing a tune, changing
 * playback and creating or removing an instance happen under the machine's interrupt lock.
 */
#include "driver/sound_driver.h"

#include <array>
#include <cmath>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include "dos/dos_calls.h"
#include "driver/driver_image.h"
#include "driver/tune_player.h"
#include "sound_abi/sound_driver_abi.h"

namespace demopack::driver {

namespace {
// Equals DriveMap::kMaxPathLength, so a name that passes here is not too long for the drive layer.
constexpr std::size_t kMaxTuneNameChars = 127;
}  // namespace

class DriverInstance : public VoiceSource {
 public:
  DriverInstance(Machine& m, VirtualGus& card, std::uint16_t segment)
      : m_(m), card_(card), seg_(segment) {
    player_.SetMasterGain(kCardMasterLevelMillibel);
    // Registration comes after the gain is set, so the first rendering already uses the card's
    // master level.
    voice_ = card_.AddVoiceSource(this);
  }

  bool LoadTune(FarPtr name);
  void Attach(FarPtr control_block) { control_block_ = control_block; }
  void Apply();
  void Start() { player_.Start(); }
  void Stop() {
    FadeOut();
    player_.Stop();
  }
  // Hands the card the next few milliseconds of the music, fading to silence, so
  // that stopping, shutting down or replacing the voice never cuts it in one sample.
  void FadeOut();

  void RenderVoices(std::span<std::int16_t> out) override {
    ReadChannelRecords();
    player_.Render(out);
  }

 private:
  void ReadChannelRecords();
  FarPtr Records() const { return {image::offset::kChannelRecords, seg_}; }

  Machine& m_;
  VirtualGus& card_;
  std::uint16_t seg_;
  TunePlayer player_;
  std::optional<FarPtr> control_block_;
  // Last values handed to the player. A record byte is 0 to 255, so -1 matches none and the first
  // read passes on all four channels.
  std::array<int, 4> level_{-1, -1, -1, -1};
  std::array<int, 4> pan_{-1, -1, -1, -1};
  Registration voice_;  // last, so the card stops rendering this voice before it goes
};

// The test LoadTune below makes, on bytes in hand.
TuneVerdict JudgeTune(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxTuneBytes) return TuneVerdict::kTooLarge;
  try {
    // Parses into a throwaway player, so the verdict needs neither machine nor card and leaves
    // running music alone.
    const auto loaded = TunePlayer().Load(bytes);
    if (loaded.ok()) return TuneVerdict::kPlayable;
    // The player turns what its parser throws into the message: an allocation that
    // failed reads "std::bad_alloc" or "out of memory".
    const auto& why = loaded.message();
    // Tested before damaged(), so that a host short of memory is not blamed on the tune file.
    if (why.find("bad_alloc") != std::string::npos ||
        why.find("out of memory") != std::string::npos) {
      return TuneVerdict::kOutOfMemory;
    }
    return loaded.damaged() ? TuneVerdict::kDamaged : TuneVerdict::kNotATune;
  } catch (const std::bad_alloc&) {
    return TuneVerdict::kOutOfMemory;
  }
}

bool IsPlayableTune(std::span<const std::uint8_t> bytes) {
  return JudgeTune(bytes) == TuneVerdict::kPlayable;
}

// Collects the file in chunks through the image's transfer buffer in guest memory, then parses it
// in one go. The DOS calls run before the interrupt lock is taken; only the parse holds it.
bool DriverInstance::LoadTune(FarPtr name) {
  // Open, read and close through DOS, like any program on the machine.
  const auto handle = dos_call::OpenReadOnly(m_, name);
  if (!handle) return false;

  std::vector<std::uint8_t> bytes;
  const FarPtr buffer{image::offset::kTransferBuffer, seg_};
  bool too_large = false;
  while (const auto got = dos_call::Read(m_, *handle, buffer, image::kTransferBytes)) {
    if (*got == 0) break;
    // The count is capped at the buffer size, so the copy never runs into guest memory past the
    // image.
    const auto chunk = m_.memory().ReadVector(buffer.Linear(),
                                              std::min<std::uint16_t>(*got, image::kTransferBytes));
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    // Checked after each chunk, so the vector exceeds the limit by at most one buffer, 2,048
    // bytes.
    if (bytes.size() > kMaxTuneBytes) {
      too_large = true;
      break;
    }
  }
  dos_call::Close(m_, *handle);
  if (too_large) return false;

  std::lock_guard lock(m_.interrupt_lock());
  return player_.Load(bytes).ok();
}

// Renders the next frames ahead of time, scales them and leaves them with the card, so the tail
// outlives this instance. Callers hold the interrupt lock, since this advances the player.
void DriverInstance::FadeOut() {
  if (!player_.IsPlaying()) return;
  std::vector<std::int16_t> tail(kFadeOutFrames * 2);
  ReadChannelRecords();
  player_.Render(tail);
  for (std::size_t frame = 0; frame < kFadeOutFrames; ++frame) {
    // A raised cosine from just below 1 to just above 0.
    const double gain =
        0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(frame + 1) /
                              static_cast<double>(kFadeOutFrames + 1)));
    for (std::size_t side = 0; side < 2; ++side) {
      auto& sample = tail[2 * frame + side];
      // The gain stays below 1, so the rounded product still fits 16 bits.
      sample = static_cast<std::int16_t>(std::lround(sample * gain));
    }
  }
  card_.AddFadingTail(std::move(tail));
}

// Without an attached control block this does nothing, and Call still returns with carry clear.
void DriverInstance::Apply() {
  if (!control_block_) return;
  Memory& mem = m_.memory();
  const FarPtr cb = *control_block_;
  std::lock_guard lock(m_.interrupt_lock());
  player_.SetStereoSeparation(mem.Read8(cb + sound_abi::offset::kSelector));
  player_.SetInterpolation(mem.Read8(cb + sound_abi::offset::kOption));
  // Tells the program where the channel records are, so it can write the level and pan that
  // rendering reads.
  mem.WriteFarPtr(cb + sound_abi::offset::kChannelTable, Records());
}

// Polls the guest's records and calls the player only for values that changed since the last poll.
void DriverInstance::ReadChannelRecords() {
  const Memory& mem = m_.memory();
  for (int i = 0; i < 4; ++i) {
    const FarPtr record = sound_abi::ChannelRecord(Records(), i);
    const int level = mem.Read8(record + sound_abi::kRecordLevel);
    const int pan = mem.Read8(record + sound_abi::kRecordPan);
    const auto ch = static_cast<std::size_t>(i);
    if (level != level_[ch]) {
      player_.SetChannelLevel(ch, ChannelLevel{static_cast<unsigned>(level)});
      level_[ch] = level;
    }
    if (pan != pan_[ch]) {
      player_.SetChannelPan(ch, ChannelPan{static_cast<unsigned>(pan)});
      pan_[ch] = pan;
    }
  }
}

SoundDriver::SoundDriver(Machine& machine, VirtualGus* card) : machine_(machine), card_(card) {
  gate_ = machine_.RegisterGate(image::kDriverName,
                                [this](Machine&, Registers& r, std::uint16_t cs) { Call(r, cs); });
}

SoundDriver::~SoundDriver() {
  // The gate goes first so that no new call can reach instances_ while it is being emptied.
  gate_.Reset();
  std::lock_guard lock(machine_.interrupt_lock());
  instances_.clear();
}

namespace {
// A card answers at `port` when its voice select register reads back what was written.
bool CardAnswers(Machine& m, std::uint16_t port) {
  const auto reg = static_cast<std::uint16_t>(port + 0x102);
  // 55h and AAh are complements, so each bit must read back both as 0 and as 1; a port stuck at
  // one value fails.
  for (std::uint8_t probe : {std::uint8_t{0x55}, std::uint8_t{0xAA}}) {
    m.Out(reg, probe);
    if (m.In(reg) != probe) return false;
  }
  return true;
}
}  // namespace

void SoundDriver::Call(Registers& regs, std::uint16_t seg) {
  regs.carry = false;
  auto it = instances_.find(seg);
  DriverInstance* instance = it == instances_.end() ? nullptr : it->second.get();
  switch (regs.bx) {
    case sound_abi::kInit: {
      bool found = false;
      if (card_ != nullptr && image::ImageIsIntact(machine_.memory(), seg)) {
        if (regs.dx == 0) {
          // Tries seven bases, 210h to 270h in steps of 10h, and stops at the first that answers.
          for (std::uint16_t port = 0x210; port <= 0x270 && !found; port += 0x10) {
            found = CardAnswers(machine_, port);
          }
        } else {
          found = VirtualGus::ValidBasePort(regs.dx) && CardAnswers(machine_, regs.dx);
        }
      }
      // Returns before the old instance is touched, so a failed second init leaves the earlier one
      // playing.
      if (!found) {
        regs.carry = true;
        return;
      }
      std::lock_guard lock(machine_.interrupt_lock());
      if (instance != nullptr) {  // init again starts afresh
        instance->FadeOut();
        instances_.erase(it);
      }
      instances_[seg] = std::make_unique<DriverInstance>(machine_, *card_, seg);
      return;
    }
    case sound_abi::kShutDown: {
      // Shutting down an image that was never initialised counts as success: carry stays clear.
      if (instance == nullptr) return;
      std::lock_guard lock(machine_.interrupt_lock());
      instance->FadeOut();
      instances_.erase(it);
      return;
    }
    default:
      break;
  }
  if (instance == nullptr) {  // not initialised
    regs.carry = true;
    return;
  }
  switch (regs.bx) {
    case sound_abi::kLoadTune: {
      const FarPtr name{regs.dx, regs.cx};
      // Reads one character beyond the limit, so a 128-character name shows up as too long instead
      // of being cut to 127 and accepted.
      const auto text = machine_.memory().ReadAsciiz(name, kMaxTuneNameChars + 1);
      if (text.empty() || text.size() > kMaxTuneNameChars || !instance->LoadTune(name)) {
        regs.carry = true;
      }
      return;
    }
    case sound_abi::kAttach:
      instance->Attach(FarPtr{regs.di, regs.si});
      return;
    case sound_abi::kApply:
      instance->Apply();
      return;
    case sound_abi::kStartPlayback: {
      std::lock_guard lock(machine_.interrupt_lock());
      instance->Start();
      return;
    }
    case sound_abi::kStopPlayback: {
      std::lock_guard lock(machine_.interrupt_lock());
      instance->Stop();
      return;
    }
    default:
      regs.carry = true;
      return;
  }
}

}  // namespace demopack::driver
