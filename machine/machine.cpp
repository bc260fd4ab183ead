/*
 * Ties the simulated PC together: port accesses, interrupts and far calls, the clock, keys,
 * console output and video modes. A port access, interrupt or far call first checks for a stop,
 * then lets Sync fire the frame events and run the devices that are due, so the program meets
 * hardware that has caught up with the clock. Calls are resolved by reading simulated memory until
 * a gate leads to a C++ routine. Time moves only in AdvanceClockTo, which status polling, key
 * waits and outside callers reach, and stop or break requests surface as exceptions there and in
 * CheckStop.
 */
#include "machine/machine.h"

#include <algorithm>
#include <cstdio>

#include "machine/text_console.h"

namespace demopack {

namespace {
constexpr std::uint8_t kStatusBits = vga::kStatusDisplayInactive | vga::kStatusVerticalRetrace;
constexpr FarPtr kDefaultHandler{0x0000, bios::kRomSegment};  // holds an IRET
}  // namespace

// Runs the interrupt probe after the accesses the program makes with interrupts enabled.
class Machine::ProbeWatcher : public MemoryWatcher {
 public:
  ProbeWatcher(Machine& m, InterruptProbe probe) : m_(m), probe_(std::move(probe)) {}
  void AfterAccess(const MemoryAccess& access) override {
    // The probe's own memory accesses come back here, and running_ stops that recursion. Accesses
    // made while interrupts are off or while devices are being advanced do not set it off either.
    if (running_ || m_.interrupts_disabled_ || m_.devices_running_ > 0) return;
    running_ = true;
    try {
      std::lock_guard lock(m_.interrupt_lock_);
      probe_(m_, access);
    } catch (...) {
      // Without this reset an exception from the probe would leave it silent for good.
      running_ = false;
      throw;
    }
    running_ = false;
  }

 private:
  Machine& m_;
  InterruptProbe probe_;
  bool running_ = false;
};

Machine::Machine() {
  dac_.Load(DefaultPalette());
  // The first frame event is the first retrace start counted from tick 0; later ones follow at
  // fixed steps of kTicksPerFrame.
  next_frame_ = vga::NextRetraceStart(0);
  InstallBios();
}

Machine::~Machine() {
  // The kept registrations are ended first, while the gate table they remove themselves from still
  // exists.
  kept_.clear();
  if (probe_watcher_ != nullptr) memory_.SetWatcher(nullptr);
  // A program may have ended with interrupts disabled, and a mutex must not be destroyed while
  // locked.
  if (interrupts_disabled_) interrupt_lock_.unlock();
}

void Machine::SetInterruptProbe(InterruptProbe probe) {
  // The memory lets go of the old watcher before it is destroyed, so it never holds a dangling
  // pointer. An empty probe ends here with none installed.
  memory_.SetWatcher(nullptr);
  probe_watcher_.reset();
  if (!probe) return;
  probe_watcher_ = std::make_unique<ProbeWatcher>(*this, std::move(probe));
  memory_.SetWatcher(probe_watcher_.get());
}

void Machine::InstallBios() {
  memory_.Write8(kDefaultHandler.Linear(), gate::kIret);
  // Every vector gets a handler that returns at once, so an interrupt nobody serves leaves the
  // registers as they were. The two BIOS vectors below must be set after this loop, which would
  // overwrite them.
  for (int n = 0; n < 256; ++n) SetVector(static_cast<std::uint8_t>(n), kDefaultHandler);

  KeepForLife(RegisterGate(bios::kVideoGate, [](Machine& m, Registers& r, std::uint16_t) {
    if (r.ah() == 0x00) m.SetVideoMode(r.al());
  }));
  KeepForLife(RegisterGate(bios::kKeysGate, [](Machine& m, Registers& r, std::uint16_t) {
    if (r.ah() == 0x00 || r.ah() == 0x10) r.ax = m.WaitKey();
  }));
  SetVector(0x10, InstallRomGate(bios::kVideoGate));
  SetVector(0x16, InstallRomGate(bios::kKeysGate));
}

// --- Ports ---------------------------------------------------------------------

std::uint8_t Machine::In(std::uint16_t port) {
  CheckStop();
  // Status reads branch off before NoteAccess, which would end the stretch of polls that
  // ReadStatus recognises.
  if (port == vga::kInputStatus1Port) return ReadStatus();
  NoteAccess();
  Sync();
  if (port == vga::kDacDataPort) return dac_.ReadData();
  if (const auto* range = MappedRange(port)) return range->device->In(port);
  return 0xFF;  // nothing answers: an open bus reads all ones
}

void Machine::Out(std::uint16_t port, std::uint8_t value) {
  CheckStop();
  NoteAccess();
  Sync();
  switch (port) {
    case vga::kDacWriteIndexPort:
      dac_.WriteIndex(value);
      return;
    case vga::kDacReadIndexPort:
      dac_.ReadIndex(value);
      return;
    case vga::kDacDataPort:
      dac_.WriteData(value);
      return;
    default:
      break;
  }
  // A write to a port no device has mapped is dropped.
  if (const auto* range = MappedRange(port)) range->device->Out(port, value);
}

const Machine::PortRange* Machine::MappedRange(std::uint16_t port) {
  return port_devices_.Find(
      [port](const PortRange& range) { return port >= range.first && port <= range.last; });
}

std::uint8_t Machine::ReadStatus() {
  // A status read with no other noted access since the previous one counts as polling. The clock
  // stands still while a program computes, so a wait loop would never end unless such a read moved
  // time to the next status change.
  const bool poll = status_read_serial_ == access_serial_;
  ++access_serial_;
  status_read_serial_ = access_serial_;
  Sync();
  if (poll) {
    // Which bits the program is not waiting for: a bit that has changed twice while
    // the program kept polling (a wait for one value of a bit ends at its first
    // change; a wait for the other value right after it ends at the second). A change
    // of a bit the poll was aimed at may end one wait and begin the next, so it
    // clears what was learnt.
    if (poll_changed_ != 0) {
      // Once the mask has been narrowed, a change in a bit it still watches may mean the wait is
      // over, and the next wait may be for the other bit.
      if (poll_mask_ != kStatusBits && (poll_changed_ & poll_mask_) != 0) {
        poll_ignored_ = 0;
        poll_changed_once_ = 0;
      } else {
        // The ignored bits are taken before this change joins poll_changed_once_, so a bit must
        // change twice to be dropped. In a wait for vertical retrace the display bit changes
        // twice, the mask shrinks to the retrace bit, and the next poll jumps straight to its
        // change.
        poll_ignored_ |= static_cast<std::uint8_t>(poll_changed_ & poll_changed_once_);
        poll_changed_once_ |= poll_changed_;
      }
    }
    poll_mask_ = static_cast<std::uint8_t>(kStatusBits & ~poll_ignored_);
    // With both bits ignored there would be no change left to wait for, so the learning starts
    // over.
    if (poll_mask_ == 0) {
      poll_mask_ = kStatusBits;
      poll_ignored_ = 0;
      poll_changed_once_ = 0;
    }
    const Ticks change = vga::NextStatusChange(clock_.Now(), poll_mask_);
    AdvanceClockTo(change);
    status_time_ = change;
  } else {
    poll_ignored_ = 0;
    poll_changed_once_ = 0;
    poll_mask_ = kStatusBits;
    status_time_ = clock_.Now();
  }
  const std::uint8_t status = vga::StatusAt(status_time_);
  // The first read of a stretch records no change: its difference from an older status says
  // nothing about what the program waits for.
  poll_changed_ = poll ? static_cast<std::uint8_t>(status ^ last_status_) : 0;
  last_status_ = status;
  return status;
}

Registration Machine::MapPorts(std::uint16_t first, std::uint16_t last, PortDevice* device) {
  return port_devices_.Add({first, last, device});
}

// --- Code: interrupts, far calls, gates ----------------------------------------------

FarPtr Machine::Vector(std::uint8_t n) const {
  // Each vector is a 4-byte far pointer from 0000:0000 on, so vector 10h lies at 0000:0040.
  return memory_.ReadFarPtr(FarPtr{static_cast<std::uint16_t>(n * 4), 0});
}

void Machine::SetVector(std::uint8_t n, FarPtr target) {
  memory_.WriteFarPtr(FarPtr{static_cast<std::uint16_t>(n * 4), 0}, target);
}

void Machine::Int(std::uint8_t vector, Registers& regs) {
  CheckStop();
  NoteAccess();
  Sync();
  Execute(Vector(vector), regs);
}

void Machine::FarCall(FarPtr target, Registers& regs) {
  CheckStop();
  NoteAccess();
  Sync();
  Execute(target, regs);
}

void Machine::Execute(FarPtr target, Registers& regs) {
  FarPtr at = target;
  // A chain of handlers is followed jump by jump; the limit of 64 turns one that loops back on
  // itself into a fault instead of a hang.
  for (int hop = 0; hop < 64; ++hop) {
    const std::uint8_t b0 = memory_.Read8(at);
    const std::uint8_t b1 = memory_.Read8(at + 1);
    if (b0 == gate::kOpcode0 && b1 == gate::kOpcode1) {
      const auto name = GateNameAt(at).value_or("");
      const auto it = gates_.find(name);
      if (it == gates_.end()) {
        throw MachineFault("call into " + at.ToString() + " reached the gate \"" + name +
                           "\", which has no built-in routine");
      }
      // back() is the newest registration of this name. The copied shared_ptr keeps the routine
      // alive while it runs, even if its registration ends meanwhile.
      const std::shared_ptr<const GateRoutine> routine = it->second.back().routine;
      (*routine)(*this, regs, at.segment);
      return;
    }
    if (b0 == gate::kIret || b0 == gate::kRetf) return;
    if (b0 == 0x2E && b1 == 0xFF && memory_.Read8(at + 2) == 0x2E) {
      // jmp far cs:[disp16]
      const std::uint16_t disp = memory_.Read16(at + 3);
      // The pointer is read from the code segment of the jump itself: 2E FF 2E 34 12 continues at
      // the address stored at cs:1234h.
      at = memory_.ReadFarPtr(FarPtr{disp, at.segment});
      continue;
    }
    char bytes[16];
    std::snprintf(bytes, sizeof bytes, "%02X %02X %02X", b0, b1, memory_.Read8(at + 2));
    throw MachineFault("call into " + at.ToString() + " found no code the machine follows (" +
                       bytes + ")");
  }
  throw MachineFault("far jumps from " + target.ToString() + " never reach a routine");
}

Registration Machine::RegisterGate(std::string_view name, GateRoutine routine) {
  // The name is stored in the gate's own bytes, so it must fit there for GateNameAt to read it
  // back whole.
  if (name.empty() || name.size() > gate::kNameBytes) {
    throw std::invalid_argument("gate name must have 1 to 10 characters");
  }
  const std::uint64_t id = next_gate_id_++;
  // Registrations of one name stack up: the newest answers, and when it ends the one before it
  // answers again.
  gates_[std::string(name)].push_back(
      Gate{id, std::make_shared<const GateRoutine>(std::move(routine))});
  return Registration([this, alive = std::weak_ptr<const int>(alive_), key = std::string(name), id] {
    // The registration may outlive the machine; the expired pointer then keeps it from touching a
    // destroyed table.
    if (alive.expired()) return;
    const auto it = gates_.find(key);
    if (it == gates_.end()) return;
    std::erase_if(it->second, [id](const Gate& g) { return g.id == id; });
    // An empty list must go, since Execute calls back() on any entry it finds and HasGate takes
    // the entry's presence as its answer.
    if (it->second.empty()) gates_.erase(it);
  });
}

void Machine::KeepForLife(Registration registration) {
  kept_.push_back(std::move(registration));
}

bool Machine::HasGate(std::string_view name) const {
  return gates_.find(name) != gates_.end();
}

void Machine::WriteGate(FarPtr at, std::string_view name) {
  const auto bytes = gate::Bytes(name);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    memory_.Write8(at + static_cast<std::uint16_t>(i), bytes[i]);
  }
}

FarPtr Machine::InstallRomGate(std::string_view name) {
  const FarPtr at{next_rom_gate_, bios::kRomSegment};
  // Gates are laid 16 bytes apart, which holds the two opcode bytes and the longest name.
  next_rom_gate_ = static_cast<std::uint16_t>(next_rom_gate_ + 16);
  WriteGate(at, name);
  return at;
}

std::optional<std::string> Machine::GateNameAt(FarPtr at) const {
  if (memory_.Read8(at) != gate::kOpcode0 || memory_.Read8(at + 1) != gate::kOpcode1) {
    return std::nullopt;
  }
  std::string name;
  for (std::size_t i = 0; i < gate::kNameBytes; ++i) {
    const auto c = memory_.Read8(at + static_cast<std::uint16_t>(2 + i));
    // A shorter name ends at a zero byte; one of full length has no terminator and ends with the
    // loop.
    if (c == 0) break;
    name.push_back(static_cast<char>(c));
  }
  return name;
}

// --- Interrupt lock ---------------------------------------------------------------------

void Machine::DisableInterrupts() {
  NoteAccess();
  // Disabling does not nest: the lock is taken once however often this is called, and a single
  // EnableInterrupts releases it.
  if (interrupts_disabled_) return;
  interrupt_lock_.lock();
  interrupts_disabled_ = true;
}

void Machine::EnableInterrupts() {
  NoteAccess();
  if (!interrupts_disabled_) return;
  interrupts_disabled_ = false;
  interrupt_lock_.unlock();
}

// --- Time ----------------------------------------------------------------------------------

Registration Machine::AddFrameObserver(FrameObserver observer) {
  return frame_observers_.Add(std::move(observer));
}

Registration Machine::AddVideoModeObserver(VideoModeObserver observer) {
  return video_mode_observers_.Add(std::move(observer));
}

Registration Machine::AddTimedDevice(TimedDevice* device) {
  // Devices are advanced under this lock, so the list does not change from another thread during a
  // pass.
  std::lock_guard lock(interrupt_lock_);
  return timed_devices_.Add(device);
}

void Machine::AdvanceDevicesTo(Ticks at) {
  std::lock_guard lock(interrupt_lock_);
  // Counted so that ProbeWatcher can tell device accesses from the program's; the count is also
  // taken back when a device throws.
  ++devices_running_;
  try {
    timed_devices_.ForEach([at](TimedDevice* d) { d->AdvanceTo(at); });
  } catch (...) {
    --devices_running_;
    throw;
  }
  --devices_running_;
}

void Machine::FireFrame(Ticks at) {
  // Devices reach the frame's tick before the observers run, so an observer finds their output
  // complete up to that moment.
  if (!timed_devices_.empty()) AdvanceDevicesTo(at);
  synced_to_ = at;
  if (!frame_observers_.empty()) {
    FrameEvent event;
    event.number = frames_started_;
    event.at = at;
    event.video_mode = video_mode_;
    event.frame_buffer = memory_.View(vga::kFrameBase, vga::kFrameBytes);
    // The event points at the live palette and memory, so an observer that needs this frame later
    // has to copy it.
    event.dac = &dac_.entries();
    event.memory = &memory_;
    frame_observers_.ForEach([&event](FrameObserver& observer) { observer(event); });
  }
  ++frames_started_;
}

void Machine::Sync() {
  const Ticks now = clock_.Now();
  // Frame events that are due fire in order, each at its own tick, and only then do devices cover
  // the rest. With the clock 100 ticks past a frame event, they run to the event first and then
  // the last 100 ticks.
  while (next_frame_ <= now) {
    FireFrame(next_frame_);
    next_frame_ += timing::kTicksPerFrame;
  }
  if (now > synced_to_ && !timed_devices_.empty()) AdvanceDevicesTo(now);
  synced_to_ = std::max(synced_to_, now);
}

void Machine::AdvanceTo(Ticks target) {
  NoteAccess();  // time passing from outside ends a poll stretch
  AdvanceClockTo(target);
}

void Machine::AdvanceClockTo(Ticks target) {
  // The clock stops at each frame event on the way, so observers read the event's own tick from it
  // rather than the target.
  while (next_frame_ <= target) {
    clock_.AdvanceTo(next_frame_);
    FireFrame(next_frame_);
    next_frame_ += timing::kTicksPerFrame;
    // An input at this frame (a stop, a break into the program) takes effect here,
    // also in the middle of a long wait.
    CheckStop();
  }
  clock_.AdvanceTo(target);
  Sync();
}

void Machine::CheckStop() {
  // A stop request stays set, so each later check throws again. A break counts only inside an open
  // scope, and the exchange uses it up, so one request throws once.
  if (stop_requested_.load(std::memory_order_relaxed)) throw MachineStopped{};
  if (break_scopes_ > 0 && break_requested_.load(std::memory_order_relaxed) &&
      break_requested_.exchange(false)) {
    throw ProgramBreak{};
  }
}

void Machine::RequestStop() {
  stop_requested_ = true;
}

void Machine::RequestBreak() {
  break_requested_ = true;
}

void Machine::OpenBreakScope() {
  // A break requested before the scope opened is dropped, so it cannot hit the program that is
  // just starting.
  break_requested_ = false;
  ++break_scopes_;
}

void Machine::CloseBreakScope() {
  if (break_scopes_ > 0) --break_scopes_;
}

// --- Keyboard and console -----------------------------------------------------------

void Machine::PushKey(std::uint16_t key) {
  std::lock_guard lock(key_mutex_);
  keys_.push_back(key);
}

void Machine::SetLiveKeyboard(bool live) {
  std::lock_guard lock(key_mutex_);
  if (live) {
    // A count rather than a flag: the keyboard stays live until each caller that turned it on has
    // turned it off.
    ++live_keyboard_;
  } else if (live_keyboard_ > 0) {
    --live_keyboard_;
  }
}

Registration Machine::AddKeySource(KeySource source) { return key_sources_.Add(std::move(source)); }

std::uint16_t Machine::WaitKey() {
  // With key sources present, queued keys go first, then the newest source is asked, and if it has
  // none the machine moves on one frame and tries again.
  if (!key_sources_.empty()) {
    while (true) {
      {
        // The lock covers only the queue. It is released before a source or a frame event runs,
        // since either may call PushKey.
        std::lock_guard lock(key_mutex_);
        if (!keys_.empty()) {
          const auto key = keys_.front();
          keys_.pop_front();
          return key;
        }
      }
      KeySource newest;  // a copy: a source may end its own registration
      key_sources_.ForEach([&newest](const KeySource& source) { newest = source; });
      const auto key = newest ? newest() : std::nullopt;
      if (key) return *key;
      CheckStop();
      // On to the next frame event, where a front end's inputs reach the keyboard, as
      // with a live keyboard below: the same keys at the same frames, the same run.
      AdvanceClockTo(next_frame_);
    }
  }
  std::unique_lock lock(key_mutex_);
  // A live key source: the wait goes on frame by frame (a paced front end waits at
  // each frame event, and inputs reach the keyboard there) until a key comes.
  while (live_keyboard_ > 0 && keys_.empty()) {
    // Released while time advances, as PushKey needs this lock to deliver the key being waited
    // for.
    lock.unlock();
    AdvanceClockTo(next_frame_);  // throws MachineStopped or ProgramBreak on request
    lock.lock();
  }
  // With no live keyboard no key can be expected, so the wait is answered with Enter instead of
  // hanging.
  if (keys_.empty()) return bios::kEnterKey;
  const auto key = keys_.front();
  keys_.pop_front();
  return key;
}

void Machine::SetConsoleSink(std::function<void(std::string_view)> sink) {
  console_sink_ = std::move(sink);
}

Registration Machine::AddConsole(std::function<void(std::string_view)> console) {
  const std::uint64_t id = next_console_id_++;
  consoles_.push_back(
      Console{id, std::make_shared<const std::function<void(std::string_view)>>(std::move(console))});
  return Registration([this, alive = std::weak_ptr<const int>(alive_), id] {
    if (alive.expired()) return;
    std::erase_if(consoles_, [id](const Console& c) { return c.id == id; });
  });
}

void Machine::ConsoleWrite(std::string_view text) {
  // The newest console gets the text alone; without one it goes to the sink, and without a sink to
  // standard output.
  if (!consoles_.empty()) {
    const auto write = consoles_.back().write;  // kept while it runs, even if it leaves
    (*write)(text);
    return;
  }
  if (console_sink_) {
    console_sink_(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// --- Video BIOS ---------------------------------------------------------------------

void Machine::SetVideoMode(std::uint8_t mode_byte) {
  // Bit 7 of the mode byte asks to keep video memory and the rest is the mode: 93h means mode 13h
  // without clearing. The palette is reloaded either way.
  const auto mode = static_cast<std::uint8_t>(mode_byte & 0x7F);
  const bool keep_memory = (mode_byte & 0x80) != 0;
  video_mode_ = mode;
  if (mode == vga::kVideoMode) {
    if (!keep_memory) memory_.Fill(vga::kFrameBase, vga::kFrameBytes, 0);
    dac_.Load(DefaultPalette());
  } else if (mode == text::kVideoMode) {
    if (!keep_memory) text::ClearScreen(memory_);
    dac_.Load(DefaultPalette());  // entries 0-15 are the text colours
  }
  // Observers are told last, when the mode, memory and palette are already in place.
  video_mode_observers_.ForEach([mode](VideoModeObserver& observer) { observer(mode); });
}

}  // namespace demopack
